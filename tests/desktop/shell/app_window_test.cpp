// The real app under Xvfb against the service double, driven with xdotool:
// sign-in, the restored session, registration, the update badge, closing
// during a request that hangs, and screenshots of both modes at 1.0 and 1.5.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/appdrive.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using namespace ink;
using testing::appdrive::AppDrive;
namespace fs = std::filesystem;

// Sanitizer builds run several times slower: every wait stretches alike.
#ifdef KELVARO_SLOW_BUILD
constexpr int slow = 5;
#else
constexpr int slow = 1;
#endif

// The sign-in card as found on a screenshot: the card, its fields (top to
// bottom), the button and the link.
struct Card {
  Rect card;
  std::vector<Rect> fields;
  Rect button;
  std::optional<Rect> link;
};

std::optional<Card> findCard(const Shot& s, Rect win) {
  Card c;
  auto box = boxOf(s, win, white, 0);
  if (!box) return std::nullopt;
  c.card = *box;
  auto edges = bandsOf(s, c.card, fieldBorder, c.card.width() / 2, 3);
  for (size_t i = 0; i + 1 < edges.size(); i += 2)
    c.fields.push_back({c.card.x0, edges[i].y1, c.card.x1, edges[i + 1].y0});
  auto buttons = bandsOf(s, c.card, accent, c.card.width() / 2, 3);
  auto hovered = bandsOf(s, c.card, accentHover, c.card.width() / 2, 3);
  if (buttons.empty() && hovered.empty()) return std::nullopt;
  Rect b = !buttons.empty() ? buttons.front() : hovered.front();
  for (const auto& r : buttons) b.y1 = std::max(b.y1, r.y1);
  for (const auto& r : hovered) b.y1 = std::max(b.y1, r.y1);
  for (const auto& r : buttons) b.x0 = std::min(b.x0, r.x0), b.x1 = std::max(b.x1, r.x1);
  for (const auto& r : hovered) b.x0 = std::min(b.x0, r.x0), b.x1 = std::max(b.x1, r.x1);
  c.button = b;
  c.link = boxOf(s, {c.card.x0, c.button.y1 + 2, c.card.x1, c.card.y1}, accent, 40);
  return c;
}

class AppWindow : public ::testing::Test {
 protected:
  // The demo data; the app's configuration folder stays across its starts.
  void SetUp() override {
    service.loadDemo();
    ASSERT_TRUE(service.Start());
    config = d.config();
  }

  // Starts the app; waits for its window.
  void start() {
    ASSERT_NO_FATAL_FAILURE(d.start());
    win = d.win;
    rect = d.rect;
  }
  // Closes the window; the process must end with status 0 within the limit.
  // (5 s: "at once" against requests that hang for 60 s, stretched by the
  // run's load factor as every wait, and kept well short of the hang.)
  void closeAndExpectZero(std::chrono::milliseconds limit = 5000ms) {
    limit = std::min<std::chrono::milliseconds>(limit * slow * loadScale(), 45s);
    const auto t0 = std::chrono::steady_clock::now();
    auto st = d.session().close(limit);
    if (!st) d.keepStacks("close-stacks.txt");
    ASSERT_TRUE(st) << "the app did not end within " << limit.count() << " ms of the close (its stacks: close-stacks.txt)";
    EXPECT_EQ(*st, 0);
    std::printf("ended %lld ms after the close\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                    .count());
  }
  Shot shot(const std::string& keep = "") {
    Shot s = d.shot(keep);
    EXPECT_GT(s.w, 0) << "no screenshot of the X server";
    return s;
  }
  // The sign-in card once it is drawn with the wanted number of fields and
  // stays put (the first frames may still wait for glyphs).
  Card card(size_t fields) {
    Card c;
    std::optional<Rect> last;
    int same = 0;
    bool ok = eventually(
        [&] {
          Shot s = shot();
          auto f = findCard(s, rect);
          if (!f || f->fields.size() != fields) return false;
          same = last && last->y0 == f->card.y0 && last->y1 == f->card.y1 ? same + 1 : 0;
          last = f->card;
          c = *f;
          return same >= 2;
        },
        // A window busy with its glyphs shows the same frame a while: looks
        // this far apart.
        30s * slow, 250ms * slow);
    EXPECT_TRUE(ok) << "waited 30 s for the sign-in card with " << fields << " fields";
    return c;
  }
  // The home screen: its header at the top left, the page white below.
  bool homeShows() {
    Shot s = shot();
    return s.at(rect.x0 + 2, rect.y0 + 2).near(Rgb{58, 47, 158}, 8) && s.at(rect.x1 - 5, rect.y1 - 5).near(white);
  }
  bool windowShows(Rgb col) {
    Shot s = shot();
    return s.at(rect.x0 + 5, rect.y0 + 5).near(col) && s.at(rect.x1 - 5, rect.y1 - 5).near(col);
  }
  size_t count(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const auto& r : service.requests()) n += r.method == method && r.path == path;
    return n;
  }
  std::string seenLog() {
    std::string out;
    for (const auto& r : service.requests()) out += r.method + " " + r.path + "; ";
    return out;
  }
  void fill(const Rect& field, const std::string& text) {
    // There is no window manager under Xvfb to give the focus on a click.
    focus(win);
    click(field.cx(), field.cy());
    // Type once the caret shows: keys that reach a frame together with the
    // click go to whoever held the focus before it.
    const Rect strip{field.x0, field.y0 + 4, field.x0 + field.width() / 4, field.y1 - 4};
    EXPECT_TRUE(eventually([&] { return has(shot(), strip, {34, 34, 34}, 12); }, 5s * slow, 20ms))
        << "waited for the caret in the field";
    typeText(text);
  }
  void signIn() {
    Card c = card(2);
    ASSERT_EQ(c.fields.size(), 2u);
    fill(c.fields[0], "demo@kelvaro.test");
    fill(c.fields[1], "demo1234");
    key("Return");
  }

  AppDrive d{"shell"};
  testing::ServiceDouble& service = d.service;
  std::string config;
  unsigned long win = 0;
  Rect rect;
};

TEST_F(AppWindow, SignInWithEnterThenTheSessionIsRestoredSilently) {
  start();
  // The screen's colours: background, card, button at rest and hovered.
  card(2);
  Shot s = shot("login-1.0.png");
  auto found = findCard(s, rect);
  ASSERT_TRUE(found);
  Card c = *found;
  EXPECT_TRUE(s.at(rect.x0 + 3, rect.y0 + 3).near(loginBg));
  EXPECT_TRUE(s.at(c.card.cx(), c.card.y0 + 3).near(white))
      << "card " << c.card.x0 << "," << c.card.y0 << "-" << c.card.x1 << "," << c.card.y1;
  EXPECT_TRUE(s.at(c.button.x0 + 30, c.button.cy()).near(accent));
  EXPECT_EQ(c.card.width(), 380 - 2) << "the card is 380 dp wide, its border outside the white";
  move(c.button.x0 + 30, c.button.cy());
  EXPECT_TRUE(eventually([&] { return shot().at(c.button.x0 + 30, c.button.cy()).near(accentHover); }, 5s * slow))
      << "the hovered button turns (0,102,230)";

  // The start-up tasks ran: the visit report and the version check.
  EXPECT_TRUE(eventually([&] { return count("POST", "/visit") == 1 && count("GET", "/version") == 1; }, 10s * slow))
      << "waited for the visit report and the version check";
  signIn();
  ASSERT_TRUE(eventually([&] { return count("POST", "/login") == 1; }, 10s * slow)) << "waited for the sign-in request";
  ASSERT_TRUE(eventually([&] { return homeShows(); }, 10s * slow)) << "waited for the signed-in screen";
  // The session is written behind the screen (the keyring can be slow), so
  // the home screen may show before the file is there.
  EXPECT_TRUE(eventually([&] { return fs::exists(config + "/kelvaro/session.json"); }, 10s * slow))
      << "waited for the stored session";
  closeAndExpectZero();

  // Restart: no input, the stored session signs in again.
  service.clearRequests();
  start();
  ASSERT_TRUE(eventually([&] { return homeShows(); }, 10s * slow)) << "waited for the restored session";
  EXPECT_EQ(count("POST", "/login"), 0u);
  EXPECT_GE(count("GET", "/teams"), 1u);
  closeAndExpectZero();
}

TEST_F(AppWindow, AWrongPasswordShowsTheErrorInRed) {
  start();
  Card c = card(2);
  fill(c.fields[0], "demo@kelvaro.test");
  fill(c.fields[1], "wrong");
  click(c.button.cx(), c.button.cy());
  EXPECT_TRUE(eventually([&] { return has(shot(), c.card, danger, 30); }, 10s * slow)) << "waited for the red error line";
  closeAndExpectZero();
}

TEST_F(AppWindow, RegistrationShowsTheGreenNoticeAndReturnsToSignIn) {
  start();
  Card c = card(2);
  ASSERT_TRUE(c.link);
  click(c.link->cx(), c.link->cy());
  Card r = card(3);
  ASSERT_EQ(r.fields.size(), 3u);
  shot("register-1.0.png");
  fill(r.fields[0], "new@kelvaro.test");
  fill(r.fields[1], "secret99");
  fill(r.fields[2], "New");
  key("Return");
  ASSERT_TRUE(eventually([&] { return count("POST", "/register") == 1; }, 10s * slow)) << "waited for the registration";
  Card back = card(2);
  EXPECT_EQ(back.fields.size(), 2u) << "back in the sign-in form";
  EXPECT_TRUE(eventually([&] { return has(shot(), back.card, success, 30); }, 10s * slow)) << "waited for the green notice";
  shot("registered-1.0.png");
  closeAndExpectZero();
}

TEST_F(AppWindow, ANewerPublishedVersionShowsTheBadgeWithoutInput) {
  service.setVersion("1.4.0");
  start();
  Card c = card(2);
  EXPECT_TRUE(eventually([&] { return has(shot(), c.card, badge, 2); }, 10s * slow)) << "waited for the red badge";
  shot("update-badge-1.0.png");
  closeAndExpectZero();
}

TEST_F(AppWindow, ClosingWhileTheSignInHangsEndsAtOnce) {
  service.script("POST", "/login", testing::Reply::Stall(60s));
  start();
  signIn();
  const bool seen = eventually([&] { return count("POST", "/login") == 1; }, 10s * slow);
  if (!seen) shot("hang-failed.png");
  ASSERT_TRUE(seen) << "waited for the hanging request; seen: " << seenLog();
  closeAndExpectZero();  // the request hangs for 60 s
}

TEST_F(AppWindow, BothModesAtScaleOnePointFive) {
  ASSERT_TRUE(setResources("Xft.dpi:\t144\n"));
  start();
  EXPECT_EQ(rect.width(), 1800) << "1200 dp at 1.5";
  Card c = card(2);
  EXPECT_EQ(c.card.width(), 570 - 4) << "the 380-dp card at 1.5, its 2-px border outside the white";
  Shot s = shot("login-1.5.png");
  EXPECT_TRUE(s.at(c.button.x0 + 40, c.button.cy()).near(accent));
  ASSERT_TRUE(c.link);
  click(c.link->cx(), c.link->cy());
  card(3);
  shot("register-1.5.png");
  closeAndExpectZero();
  setResources("");
}

TEST_F(AppWindow, ABadServiceURLEndsWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"a service URL that is no URL", {KELVARO_APP, "--service", "no url"}, {{"XDG_CONFIG_HOME", config}}},
  };
  for (const auto& c : cases) {
    Process p = Process::spawn(c.args, c.env);
    ASSERT_GT(p.pid, 0);
    auto st = p.wait(10s * slow * loadScale());
    if (!st) p.kill();
    ASSERT_TRUE(st) << c.name << ": still running after 10 s (times " << slow * loadScale() << ")";
    EXPECT_EQ(*st, 1) << c.name;
  }
}

}  // namespace
}  // namespace kelvaro
