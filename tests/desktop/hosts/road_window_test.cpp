// The main road end to end, driven like a person under Xvfb: the real app
// against the service double whose hosts point at a real sshd; sign in, the
// cards show, a card's terminal button opens a terminal window (WebKitGTK),
// a command typed there reaches the service with its output; the add form
// and the split dialog, whose connect opens one window with two shells.
// Screenshots go to artifacts/hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/appdrive.h"

namespace kelvaro {
// Terminal windows of an earlier case may go away while a search looks at
// them: such an X error is no failure of ours (xerrors.cpp).
void ignoreXErrors();
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
namespace fs = std::filesystem;
using namespace ink;
using testing::appdrive::AppDrive;


class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    ignoreXErrors();
    const std::string why = d.prepare("road@kelvaro.test", "路人", "road1234", "运维", 2, "e2e");
    if (!why.empty()) GTEST_SKIP() << why;
    hostA = d.hosts[0];
    hostB = d.hosts[1];
  }
  void start() {
    ASSERT_NO_FATAL_FAILURE(d.start());
    win = d.win;
    rect = d.rect;
  }
  Shot shot(const std::string& keep = "") { return d.shot(keep); }
  size_t count(const std::string& method, const std::string& path) { return d.count(method, path); }
  std::string teamPath(const std::string& rest) { return d.teamPath(rest); }
  void signIn() { d.signIn("road@kelvaro.test", "road1234"); }
  // The whole screen stays still (windows other than the main one).
  void keepScreen(const std::string& name) {
    const Shot s = shot();
    d.still({0, 0, s.w, s.h}, "the screen before " + name);
    shot(name);
  }

  AppDrive d{"hosts"};
  uint64_t hostA = 0, hostB = 0;
  unsigned long win = 0;
  Rect rect;
};

TEST_F(Road, SignInCardsTerminalCommandRecordedAndSplit) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(signIn());
  // The cards show.
  std::optional<Rect> card = d.waitFirstCard();
  ASSERT_TRUE(card) << "waited 30 s for the host cards (cards-missing.png)";
  d.keep("cards-1.0.png");
  EXPECT_EQ(count("GET", teamPath("/terms")), 1u);
  // The card's terminal button: the left one of the two at its bottom.
  auto term = d.openTerminal(*card, "e2e-a", hostA);
  ASSERT_TRUE(term);
  ASSERT_NO_FATAL_FAILURE(d.typeInTerminal(*term, "echo kelvaro-e2e"));
  const bool recorded = d.waitRecorded(hostA, "echo kelvaro-e2e", "kelvaro-e2e", 20s);
  shot("terminal.png");
  EXPECT_TRUE(recorded) << "waited 20 s for the command with its output at the service";
  if (!recorded) d.dump();
  d.closeTerminal(*term);

  // The add form over the cards, and its backdrop closing it.
  const auto backdrop = [&] { return shot().at(rect.x0 + 5, rect.y1 - 5); };
  // The window draws again after the terminal went: the add button shows
  // its hover.
  const int addX = rect.x0 + 24 + 40, addY = card->y0 - 44;
  EXPECT_TRUE(d.hover(addX, addY, 30s)) << "waited 30 s for the add button's hover after the terminal closed"
                                        << (shot("add-hover-missing.png"), "");
  click(addX, addY);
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
  d.still({rect.cx() - 300, dy0, rect.cx() + 300, rect.cy() + 260}, "the split dialog");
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
  keepScreen("split-window.png");
}

TEST_F(Road, CardsAndSplitAtScaleOnePointFive) {
  ASSERT_TRUE(setResources("Xft.dpi:\t144\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(signIn());
  std::optional<Rect> card = d.waitFirstCard(1.5f);
  EXPECT_TRUE(card) << "waited 30 s for the host cards (see cards-missing.png)";
  if (!card) {
    setResources("");
    return;
  }
  d.keep("cards-1.5.png");
  // 1800 px: four columns of (1728 - 81) / 4 = 411 px; the card's fill at its middle.
  EXPECT_TRUE(shot().at(rect.x0 + 36 + 10, card->y0 + 100).near(cardFill, 3));
  EXPECT_GE(card->height(), 300);
  click(rect.x1 - 200, rect.y0 + 54);
  EXPECT_TRUE(eventually([&] { return !shot().at(rect.x0 + 5, rect.y1 - 5).near(white); }, 10s, 100ms))
      << "waited 10 s for the split dialog's backdrop";
  d.keep("split-1.5.png");
  setResources("");
}

}  // namespace
}  // namespace kelvaro
