/*
 * Starts the app in an X session, works it with synthetic mouse and key input, and judges the
 * outcome by screenshot pixels and by what a service double recorded. prepare has to run before
 * start or startByEnv, which hand the app the double's address and fill win and rect; the
 * window-relative coordinates here are computed from rect. From there the usual path is sign-in,
 * finding a card by its fill colour, clicking a place derived from that card, and typing into the
 * window that opens. Waiting is done by polling, and several waits save a screenshot when they
 * give up.
 */
#include "appdrive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kelvaro::testing::appdrive {

using namespace std::chrono_literals;
using namespace xdrive;
using namespace xdrive::ink;
namespace fs = std::filesystem;

int timeoutScale() { return waitScale(); }

namespace {
// Whether r holds a pixel well off black: a prompt's glyphs.
bool bright(const Shot& s, const Rect& r) {
  // Bounds are half-open, and the three channels are summed: (90,90,90) gives 270 and counts,
  // while (80,80,80) gives exactly 240 and does not.
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      const Rgb c = s.at(x, y);
      if (c.r + c.g + c.b > 240) return true;
    }
  return false;
}

// The terminal's caret as drawn while the terminal has the keyboard: a solid
// white cell (without it, the caret is an outline) on the terminal's black.
// Glyphs hold no such block; a window not drawn yet is all light grey.
bool solidCaret(const Shot& s, const Rect& r) {
  constexpr int w = 5, h = 10;
  // Probes three pixels in from the bottom right corner. Without near-black there, a light area
  // could pass for the caret block in the scan below.
  if (!s.at(r.x1 - 3, r.y1 - 3).near({0, 0, 0}, 8)) return false;
  const auto white = [&](int x, int y) {
    const Rgb c = s.at(x, y);
    return c.r >= 250 && c.g >= 250 && c.b >= 250;
  };
  // The top left corner stops where the 5 by 10 block would leave r, so a smaller rectangle yields
  // false. The inner loops end at the first pixel that is not white, which keeps a mostly black
  // pane cheap to scan.
  for (int y = r.y0; y + h <= r.y1; ++y)
    for (int x = r.x0; x + w <= r.x1; ++x) {
      bool all = true;
      for (int dy = 0; all && dy < h; ++dy)
        for (int dx = 0; all && dx < w; ++dx) all = white(x + dx, y + dy);
      if (all) return true;
    }
  return false;
}
}  // namespace

// session_ is built from folder_, as the parameter has been moved from by then; this depends on
// folder_ being declared before session_.
AppDrive::AppDrive(std::string folder)
    : folder_(std::move(folder)), session_(std::string(KELVARO_ARTIFACTS "/") + folder_) {}

AppDrive::~AppDrive() {
  // The app goes first, so that it is not still running while the servers it talks to are taken
  // down.
  session_.process().kill();
  service.Stop();
  sshd.reset();
}

// Returns the reason why the SSH server is unavailable, or an empty string once set up. With n of
// 0 no SSH server is started and sshd stays unset.
std::string AppDrive::prepare(const std::string& email, const std::string& name, const std::string& password,
                              const std::string& teamName, int n, const std::string& prefix) {
  if (n > 0) {
    if (auto why = testsupport::Sshd::unavailableReason(); !why.empty()) return why;
    sshd = std::make_unique<testsupport::Sshd>(sshdOptions);
  }
  user = service.addUser(email, name, password);
  team = service.addTeam(user, teamName);
  for (int i = 0; i < n; ++i) {
    const auto& u = testsupport::Sshd::user();
    // Hosts differ by name only and share one server and login: prefix "web" with n of 3 gives
    // web-a, web-b and web-c.
    hosts.push_back(service.addTerm(team, prefix + "-" + char('a' + i), "127.0.0.1", sshd->port(), u.name, u.password));
  }
  EXPECT_TRUE(service.Start()) << "the service double starts";
  return "";
}

void AppDrive::start() {
  std::string why;
  ASSERT_TRUE(session_.start({KELVARO_APP, "--service", service.url()}, {}, &why)) << why;
  win = session_.window();
  rect = session_.rect();
}

void AppDrive::startByEnv(const std::map<std::string, std::string>& env) {
  auto all = env;
  // Set after the copy, so it wins over an entry of the same name from the caller.
  all["KELVARO_SERVICE_URL"] = service.url();
  std::string why;
  ASSERT_TRUE(session_.start({KELVARO_APP}, all, &why)) << why;
  win = session_.window();
  rect = session_.rect();
}

void AppDrive::signInHome(const std::string& email, const std::string& password) {
  // A fatal assertion inside signIn returns from signIn only; this wrapper makes it end this
  // method too.
  ASSERT_NO_FATAL_FAILURE(signIn(email, password));
  const bool home = eventually([&] { return shot().at(rect.x0 + 2, rect.y0 + 2).near(headerFrom, 8); }, 30s);
  if (!home) shot("signin-failed.png");
  ASSERT_TRUE(home) << "waited 30 s for the home screen's header (signin-failed.png)";
}

std::optional<Rect> AppDrive::waitNextCard(const Rect& card) {
  std::optional<Rect> next;
  if (eventually(
          [&] {
            // Searches the strip to the right at the same height, starting 4 pixels past the
            // card's edge. The height check below turns down a card that is only partly drawn.
            next = boxOf(shot(), {card.x1 + 4, card.y0, rect.x1, card.y1}, cardFill, 2);
            return next && next->height() >= card.height() - 4;
          },
          30s, 150ms))
    return next;
  shot("next-card-missing.png");
  return std::nullopt;
}

void AppDrive::openFiles(const Rect& card) {
  // The right one of the two buttons at the card's bottom.
  const int pad = 14, btnH = 32;
  // For a card 280 wide each button is (280 - 28 - 8) / 2 = 122 wide, so the centre lies 14 + 61 =
  // 75 pixels left of the card's right edge and 30 above its bottom.
  hoverClick(card.x1 - pad - (card.width() - 2 * pad - 8) / 4, card.y1 - pad - btnH / 2);
}

// n counts from 0, and the area watched has room for three rows. Item 1 is clicked at 64 + 37 + 38
// + 19 = 158 pixels below the window's top.
void AppDrive::menuItem(int n) {
  const int W = rect.width();
  const Rect menu = area(W - 240, 64, W - 20, 64 + 37 + 38 * 3 + 20);
  // The screenshot in the streamed message is taken only when the assertion fails, since the
  // message is not evaluated otherwise.
  ASSERT_TRUE(session_.clickAndSee(rect.x0 + W - 20 - 22, rect.y0 + 36, menu))
      << "waited for the account menu (menu-missing.png)" << (shot("menu-missing.png"), "");
  ASSERT_TRUE(still(menu, "the account menu"));
  shot("menu.png");
  click(rect.x0 + W - 20 - 110, rect.y0 + 64 + 37 + 38 * n + 19);
}

bool AppDrive::still(const Rect& r, const std::string& what, std::chrono::milliseconds limit) {
  Shot last;
  const bool ok = eventually(
      [&] {
        Shot now = shot();
        bool same = now.w > 0 && last.w == now.w && last.h == now.h;
        // Compares every second pixel both ways, with no tolerance, so two successive looks must
        // agree exactly on the sampled points.
        for (int y = r.y0; same && y < r.y1; y += 2)
          for (int x = r.x0; same && x < r.x1; x += 2) same = now.at(x, y).near(last.at(x, y), 0);
        last = std::move(now);
        return same;
      },
      limit, 150ms);
  if (!ok) ADD_FAILURE() << "waited " << limit.count() << " ms (times " << waitScale() << ") for " << what
                         << " to stay still";
  return ok;
}

Shot AppDrive::keep(const std::string& name) {
  // The result is not needed: a window that keeps moving has already been recorded as a failure,
  // and the picture is still worth having.
  still(rect, "the window before " + name);
  return shot(name);
}

// hover's result is ignored, so a target with no hover look costs the whole wait and is then
// clicked anyway.
void AppDrive::hoverClick(int x, int y) {
  hover(x, y);
  click(x, y);
}

bool AppDrive::clickShows(int x, int y, const Rect& r, int b) {
  // Taken before the pointer moves, so a hover change inside r counts as a change as well.
  const Shot before = shot();
  move(x, y);
  run({"xdotool", "click", std::to_string(b)});
  const bool changed = eventually(
      [&] {
        Shot now = shot();
        if (now.w == 0 || before.w == 0) return false;
        for (int yy = r.y0; yy < r.y1; ++yy)
          for (int xx = r.x0; xx < r.x1; ++xx)
            if (!now.at(xx, yy).near(before.at(xx, yy), 6)) return true;
        return false;
      },
      10s, 100ms);
  // Stillness is checked only after a change; otherwise an untouched area would pass at once.
  return changed && still(r, "what the click showed");
}

bool AppDrive::hover(int x, int y, std::chrono::milliseconds limit) {
  // Already there: its hover is drawn (no change to wait for). A motion
  // away and back still comes first, as a hand's would, so the app has seen
  // the pointer over what is drawn there now.
  if (pointerAt(x, y)) {
    move(x + 6, y);
    move(x, y);
    return true;
  }
  const Rect around{x - 24, y - 12, x + 24, y + 12};
  const Shot before = shot();
  move(x, y);
  return eventually(
      [&] {
        Shot now = shot();
        if (now.w == 0 || before.w == 0) return false;
        for (int yy = around.y0; yy < around.y1; ++yy)
          for (int xx = around.x0; xx < around.x1; ++xx)
            if (!now.at(xx, yy).near(before.at(xx, yy), 6)) return true;
        return false;
      },
      limit, 50ms);
}

Shot AppDrive::shot(const std::string& keep) { return session_.shot(keep); }

std::string AppDrive::artefact(const std::string& name) {
  // The folder is made here because callers may hand the path to something that cannot create it,
  // such as the shell redirect in keepStacks.
  fs::create_directories(std::string(KELVARO_ARTIFACTS "/") + folder_);
  return std::string(KELVARO_ARTIFACTS "/") + folder_ + "/" + name;
}

size_t AppDrive::count(const std::string& method, const std::string& path) {
  size_t n = 0;
  for (const auto& r : service.requests()) n += r.method == method && r.path == path;
  return n;
}

std::string AppDrive::teamPath(const std::string& rest) const { return "/teams/" + std::to_string(team) + rest; }

Rect AppDrive::area(int x0, int y0, int x1, int y1) const {
  return {rect.x0 + x0, rect.y0 + y0, rect.x0 + x1, rect.y0 + y1};
}

void AppDrive::signIn(const std::string& email, const std::string& password) {
  std::string why;
  ASSERT_TRUE(session_.signIn(email, password, &why)) << why;
}

std::optional<Rect> AppDrive::waitFirstCard(float scale) {
  std::optional<Rect> card;
  const int x = rect.x0 + int(24 * scale);
  // At a scale of 1.5 the column runs from x 36 to 456 and starts at y 150, and a card must be at
  // least 300 high. Waiting for the height matters because button positions are measured from the
  // card's bottom edge.
  const Rect col{x, rect.y0 + int(100 * scale), x + int(280 * scale), rect.y1};
  bool ok = eventually(
      [&] {
        card = boxOf(shot(), col, cardFill, 2);
        return card && card->height() >= int(200 * scale);
      },
      30s, 100ms);
  if (!ok) {
    shot("cards-missing.png");
    return std::nullopt;
  }
  return card;
}

std::optional<unsigned long> AppDrive::openTerminal(const Rect& card, const std::string& title, uint64_t host) {
  // The left one of the two buttons at the card's bottom.
  const int pad = 14, btnH = 32;
  const int x = card.x0 + pad + (card.width() - 2 * pad - 8) / 4;
  const int y = card.y1 - pad - btnH / 2;
  hoverClick(x, y);
  auto term = findWindow(title, 0, 30s);
  if (!term) {
    ADD_FAILURE() << "waited 30 s for the terminal window \"" << title << "\"";
    return std::nullopt;
  }
  const std::string cred = teamPath("/terms/" + std::to_string(host) + "/credential");
  // The window's presence does not show that its page is working; the credential request in the
  // double's log does.
  if (!eventually([&] { return count("GET", cred) >= 1; }, 30s)) {
    ADD_FAILURE() << "waited 30 s for the page to ask for the host's credential";
    return std::nullopt;
  }
  return term;
}

void AppDrive::typeInTerminal(unsigned long term, const std::string& line) {
  auto tr = windowRect(term);
  ASSERT_TRUE(tr) << "the terminal window's rectangle";
  // Type once the shell's prompt shows under the window's title bar: ink
  // on the terminal's black, the same in two looks.
  const Rect top{tr->x0 + 2, tr->y0 + 34, tr->x0 + 600, tr->y0 + 34 + 40};
  ASSERT_TRUE(eventually([&] { return bright(shot(), top); }, 30s, 150ms))
      << "waited 30 s for the shell's prompt in the terminal (prompt-missing.png)"
      << (shot("prompt-missing.png"), "");
  ASSERT_TRUE(still(top, "the shell's prompt"));
  // No window manager here: give the window the keyboard as one would, and
  // type once the page has passed it on to the terminal (its caret turns
  // solid; it blinks, so a few looks may pass): keys sent before that go to
  // the page, not the shell. A click the page took before it was ready is
  // made again.
  run({"xdotool", "windowfocus", "--sync", std::to_string(term)});
  click(tr->cx(), tr->cy());
  const Rect pane{tr->x0 + 2, tr->y0 + 34, tr->x1 - 2, tr->y1 - 2};
  auto lastClick = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually(
      [&] {
        if (solidCaret(shot(), pane)) return true;
        // Looks come every 50 ms but clicks stay more than 3 s apart, which leaves a blinking
        // caret time to be seen before focus is given again.
        if (std::chrono::steady_clock::now() - lastClick > 3s) {
          run({"xdotool", "windowfocus", "--sync", std::to_string(term)});
          click(tr->cx(), tr->cy());
          lastClick = std::chrono::steady_clock::now();
        }
        return false;
      },
      20s, 50ms))
      << "waited 20 s for the terminal to take the keyboard (caret-missing.png)" << (shot("caret-missing.png"), "");
  typeText(line);
  key("Return");
}

bool AppDrive::waitRecorded(uint64_t host, const std::string& command, const std::string& echo,
                            std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        return service.withState([&](State& st) {
          for (const auto& c : st.commands)
            if (c.teamId == team && c.termId == host && c.command == command &&
                c.output.find(echo) != std::string::npos)
              return true;
          return false;
        });
      },
      limit, 100ms);
}

void AppDrive::dump() {
  service.withState([&](State& st) {
    for (const auto& c : st.commands)
      std::printf("recorded: team %llu host %llu [%s] output set %d [%s]\n", (unsigned long long)c.teamId,
                  (unsigned long long)c.termId, c.command.c_str(), int(c.outputSet), c.output.c_str());
    return 0;
  });
  for (const auto& r : service.requests())
    std::printf("request: %s %s %s\n", r.method.c_str(), r.path.c_str(), r.query.c_str());
}

bool AppDrive::keepStacks(const std::string& name) {
  const pid_t pid = session_.process().pid;
  if (pid <= 0) return false;
  // gdb halts the app while it prints and detaches at the end of the batch. Its error output goes
  // to the same file, so a failed attach leaves its reason there.
  const std::string cmd = "gdb -p " + std::to_string(pid) +
                          " -batch -nx -ex 'thread apply all bt' >'" + artefact(name) + "' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

void AppDrive::closeTerminal(unsigned long term) {
  run({"xdotool", "windowkill", std::to_string(term)});
  // A non-fatal check, so the keyboard goes back to the main window even if the terminal stays.
  // With no window manager, nothing else would hand it back.
  EXPECT_TRUE(eventually([&] { return !windowRect(term); }, 30s)) << "waited 30 s for the terminal window to go";
  run({"xdotool", "windowfocus", "--sync", std::to_string(win)});
}

}  // namespace kelvaro::testing::appdrive
