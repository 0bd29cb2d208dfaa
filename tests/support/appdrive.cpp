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

AppDrive::AppDrive(std::string folder)
    : folder_(std::move(folder)), session_(std::string(KELVARO_ARTIFACTS "/") + folder_) {}

AppDrive::~AppDrive() {
  session_.process().kill();
  service.Stop();
  sshd.reset();
}

std::string AppDrive::prepare(const std::string& email, const std::string& name, const std::string& password,
                              const std::string& teamName, int n, const std::string& prefix) {
  if (n > 0) {
    if (auto why = testsupport::Sshd::unavailableReason(); !why.empty()) return why;
    sshd = std::make_unique<testsupport::Sshd>();
  }
  user = service.addUser(email, name, password);
  team = service.addTeam(user, teamName);
  for (int i = 0; i < n; ++i) {
    const auto& u = testsupport::Sshd::user();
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

Shot AppDrive::shot(const std::string& keep) { return session_.shot(keep); }

std::string AppDrive::artefact(const std::string& name) {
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
  move(x, y);
  std::this_thread::sleep_for(150ms);
  click(x, y);
  auto term = findWindow(title, 0, 30s);
  if (!term) {
    ADD_FAILURE() << "waited 30 s for the terminal window \"" << title << "\"";
    return std::nullopt;
  }
  const std::string cred = teamPath("/terms/" + std::to_string(host) + "/credential");
  if (!eventually([&] { return count("GET", cred) >= 1; }, 30s)) {
    ADD_FAILURE() << "waited 30 s for the page to ask for the host's credential";
    return std::nullopt;
  }
  return term;
}

void AppDrive::typeInTerminal(unsigned long term, const std::string& line) {
  auto tr = windowRect(term);
  ASSERT_TRUE(tr) << "the terminal window's rectangle";
  // Type once the shell had time to draw its prompt.
  std::this_thread::sleep_for(3s * timeoutScale());
  // No window manager here: give the window the keyboard as one would.
  run({"xdotool", "windowfocus", "--sync", std::to_string(term)});
  click(tr->cx(), tr->cy());
  std::this_thread::sleep_for(300ms);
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

void AppDrive::closeTerminal(unsigned long term) {
  run({"xdotool", "windowkill", std::to_string(term)});
  std::this_thread::sleep_for(500ms);
  run({"xdotool", "windowfocus", "--sync", std::to_string(win)});
}

}  // namespace kelvaro::testing::appdrive
