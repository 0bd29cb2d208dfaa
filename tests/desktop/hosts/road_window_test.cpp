// The main road end to end, driven like a person under Xvfb: the real app
// against the service double whose hosts point at a real sshd; sign in, the
// cards show, a card's terminal button opens a terminal window (WebKitGTK),
// a command typed there reaches the service with its output; the add form
// and the split dialog, whose connect opens one window with two shells.
// Screenshots go to artifacts/hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "servicedouble.h"
#include "sshd/sshd.h"
#include "tests/desktop/shell/xdrive.h"

namespace kelvaro {
// Terminal windows of an earlier case may go away while a search looks at
// them: such an X error is no failure of ours (xerrors.cpp).
void ignoreXErrors();
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
namespace fs = std::filesystem;
using namespace ink;


class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    ignoreXErrors();
    if (!testsupport::Sshd::unavailableReason().empty()) GTEST_SKIP() << testsupport::Sshd::unavailableReason();
    sshd = std::make_unique<testsupport::Sshd>();
    const auto& u = testsupport::Sshd::user();
    user = service.addUser("road@kelvaro.test", "路人", "road1234");
    team = service.addTeam(user, "运维");
    hostA = service.addTerm(team, "e2e-a", "127.0.0.1", sshd->port(), u.name, u.password);
    hostB = service.addTerm(team, "e2e-b", "127.0.0.1", sshd->port(), u.name, u.password);
    ASSERT_TRUE(service.Start());
  }
  void TearDown() override {
    for (auto& p : others) p.kill();
    drive.process().kill();
    service.Stop();
    sshd.reset();
  }
  void start() {
    std::string why;
    ASSERT_TRUE(drive.start({KELVARO_APP, "--service", service.url()}, {}, &why)) << why;
    win = drive.window();
    rect = drive.rect();
  }
  Shot shot(const std::string& keep = "") { return drive.shot(keep); }
  size_t count(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const auto& r : service.requests()) n += r.method == method && r.path == path;
    return n;
  }
  std::string teamPath(const std::string& rest) { return "/teams/" + std::to_string(team) + rest; }
  // The first card's box: the card colour in the grid's first column.
  std::optional<Rect> firstCard(const Shot& s, float scale) {
    const int x = rect.x0 + int(24 * scale);
    return boxOf(s, {x, rect.y0 + int(100 * scale), x + int(280 * scale), rect.y1}, cardFill, 2);
  }
  void signIn() {
    std::string why;
    ASSERT_TRUE(drive.signIn("road@kelvaro.test", "road1234", &why)) << why;
  }

  testing::ServiceDouble service;
  std::unique_ptr<testsupport::Sshd> sshd;
  uint64_t user = 0, team = 0, hostA = 0, hostB = 0;
  AppSession drive{KELVARO_ARTIFACTS "/hosts"};
  std::vector<Process> others;
  unsigned long win = 0;
  Rect rect;
};

TEST_F(Road, SignInCardsTerminalCommandRecordedAndSplit) {
  start();
  signIn();
  // The cards show.
  std::optional<Rect> card;
  ASSERT_TRUE(eventually(
      [&] {
        Shot s = shot();
        card = firstCard(s, 1);
        return card && card->height() >= 200;
      },
      15s, 100ms))
      << "waited 15 s for the host cards";
  std::this_thread::sleep_for(300ms);
  shot("cards-1.0.png");
  EXPECT_EQ(count("GET", teamPath("/terms")), 1u);
  // The card's terminal button: the left one of the two at its bottom.
  const int pad = 14, btnH = 32;
  const int termX = card->x0 + pad + (card->width() - 2 * pad - 8) / 4;
  const int termY = card->y1 - pad - btnH / 2;
  move(termX, termY);
  std::this_thread::sleep_for(150ms);
  click(termX, termY);
  auto term = findWindow("e2e-a", 0, 30s);
  ASSERT_TRUE(term) << "waited 30 s for the terminal window \"e2e-a\"";
  ASSERT_TRUE(eventually([&] { return count("GET", teamPath("/terms/" + std::to_string(hostA) + "/credential")) >= 1; },
                         20s))
      << "waited 20 s for the page to ask for the host's credential";
  auto tr = windowRect(*term);
  ASSERT_TRUE(tr);
  // Type once the shell had time to draw its prompt.
  std::this_thread::sleep_for(3s);
  // No window manager here: give the window the keyboard as one would.
  run({"xdotool", "windowfocus", "--sync", std::to_string(*term)});
  click(tr->cx(), tr->cy());
  std::this_thread::sleep_for(300ms);
  typeText("echo kelvaro-e2e");
  key("Return");
  bool recorded = eventually(
      [&] {
        return service.withState([&](testing::State& st) {
          for (const auto& c : st.commands)
            if (c.teamId == team && c.termId == hostA && c.command == "echo kelvaro-e2e" &&
                c.output.find("kelvaro-e2e") != std::string::npos)
              return true;
          return false;
        });
      },
      20s, 100ms);
  shot("terminal.png");
  EXPECT_TRUE(recorded) << "waited 20 s for the command with its output at the service";
  if (!recorded) {
    service.withState([&](testing::State& st) {
      for (const auto& c : st.commands)
        std::printf("recorded: team %llu host %llu [%s] output set %d [%s]\n", (unsigned long long)c.teamId,
                    (unsigned long long)c.termId, c.command.c_str(), int(c.outputSet), c.output.c_str());
      return 0;
    });
    for (const auto& r : service.requests()) std::printf("request: %s %s\n", r.method.c_str(), r.path.c_str());
  }
  run({"xdotool", "windowkill", std::to_string(*term)});
  std::this_thread::sleep_for(500ms);
  run({"xdotool", "windowfocus", "--sync", std::to_string(win)});

  // The add form over the cards, and its backdrop closing it.
  const auto backdrop = [&] { return shot().at(rect.x0 + 5, rect.y1 - 5); };
  click(rect.x0 + 24 + 40, card->y0 - 44);
  EXPECT_TRUE(eventually([&] { return backdrop().near({170, 170, 170}, 12); }, 10s, 100ms))
      << "waited 10 s for the backdrop to darken the window";
  shot("host-form.png");
  click(rect.x0 + 5, rect.y1 - 5);
  EXPECT_TRUE(eventually([&] { return backdrop().near(white); }, 10s, 100ms))
      << "waited 10 s for the backdrop to close the form";

  // The split tab in the header, two rows in picking order, "进入分屏".
  click(rect.x1 - 133, rect.y0 + 36);
  EXPECT_TRUE(eventually([&] { return !backdrop().near(white); }, 10s, 100ms))
      << "waited 10 s for the split dialog's backdrop";
  const int dy0 = rect.cy() - 260;
  const int rowY = dy0 + 86 + 28;
  std::this_thread::sleep_for(300ms);
  click(rect.cx(), rowY + 56);  // e2e-b first
  EXPECT_TRUE(eventually([&] { return shot().at(rect.cx(), rowY + 56).near(picked); }, 10s, 100ms))
      << "waited 10 s for the second row to be picked";
  click(rect.cx(), rowY);
  EXPECT_TRUE(eventually([&] { return shot().at(rect.cx(), rowY).near(picked); }, 10s, 100ms))
      << "waited 10 s for the first row to be picked";
  shot("split.png");
  const std::string credA = teamPath("/terms/" + std::to_string(hostA) + "/credential");
  const std::string credB = teamPath("/terms/" + std::to_string(hostB) + "/credential");
  const size_t aBefore = count("GET", credA);
  click(rect.cx() + 107, rect.cy() + 260 - 32);
  EXPECT_TRUE(eventually([&] { return count("GET", credB) >= 1 && count("GET", credA) > aBefore; }, 30s))
      << "waited 30 s for both panes of the split window to open their shells";
  std::this_thread::sleep_for(2s);
  shot("split-window.png");
}

TEST_F(Road, CardsAndSplitAtScaleOnePointFive) {
  ASSERT_TRUE(setResources("Xft.dpi:\t144\n"));
  start();
  signIn();
  std::optional<Rect> card;
  EXPECT_TRUE(eventually(
      [&] {
        Shot s = shot();
        card = firstCard(s, 1.5f);
        return card && card->height() >= 300;
      },
      15s, 100ms))
      << "waited 15 s for the host cards (see cards-1.5-missing.png)";
  if (!card || card->height() < 300) {
    shot("cards-1.5-missing.png");
    setResources("");
    return;
  }
  std::this_thread::sleep_for(2s);
  shot("cards-1.5.png");
  // 1800 px: four columns of (1728 - 81) / 4 = 411 px; the card's fill at its middle.
  EXPECT_TRUE(shot().at(rect.x0 + 36 + 10, card->y0 + 100).near(cardFill, 3));
  EXPECT_GE(card->height(), 300);
  click(rect.x1 - 200, rect.y0 + 54);
  std::this_thread::sleep_for(2s);
  shot("split-1.5.png");
  setResources("");
}

}  // namespace
}  // namespace kelvaro
