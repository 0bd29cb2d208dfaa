// The real app under Xvfb against the service double, signed in through the
// sign-in screen and driven with xdotool: the home header with its gradient
// and avatar, the account menu opened and closed, signing out from it, the
// error toast that goes away on its own, and the brand lockup of a user
// without a team, at 1.0 and 1.5. Screenshots go to artifacts/home.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "servicedouble.h"
#include "tests/support/appdrive.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using testing::appdrive::AppDrive;
namespace fs = std::filesystem;
using namespace ink;

constexpr Rgb headerTo{12, 110, 138};
constexpr Rgb lineFrom{246, 196, 83};
constexpr Rgb lineTo{94, 234, 212};
constexpr Rgb avatar{199, 62, 50};
constexpr Rgb splitTab{31, 78, 140};
constexpr Rgb toastFill{255, 248, 248};
constexpr Rgb toastBorder{232, 180, 180};
constexpr Rgb outlineBorder{213, 219, 227};
constexpr Rgb gold{246, 196, 83};
constexpr Rgb cursorMark{58, 212, 255};

// The diagonal gradient's colour at (x, y) of a w×h band.
Rgb bandAt(int x, int y, int w, int h) {
  const double t = std::clamp((double(x) * w + double(y) * h) / (double(w) * w + double(h) * h), 0.0, 1.0);
  auto mix = [t](int a, int b) { return uint8_t(std::lround(a + (b - a) * t)); };
  return {mix(headerFrom.r, headerTo.r), mix(headerFrom.g, headerTo.g), mix(headerFrom.b, headerTo.b)};
}

class HomeWindow : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    scale = GetParam();
    service.loadDemo();
    service.addUser("solo@kelvaro.test", "独行", "solo1234");
    ASSERT_TRUE(service.Start());
    if (scale != 1.0) {
      ASSERT_TRUE(setResources("Xft.dpi:\t" + std::to_string(int(96 * scale)) + "\n"));
    }
  }
  void TearDown() override {
    if (scale != 1.0) setResources("");
  }
  int dp(double v) const { return int(std::lround(v * scale)); }
  std::string tag() const { return scale == 1.0 ? "1.0" : "1.5"; }

  void start() {
    ASSERT_NO_FATAL_FAILURE(d.startByEnv());
    win = d.win;
    rect = d.rect;
  }
  Shot shot(const std::string& keep = "") { return d.shot(keep); }
  Rgb at(const Shot& s, int x, int y) { return s.at(rect.x0 + x, rect.y0 + y); }
  Rect area(int x0, int y0, int x1, int y1) { return d.area(x0, y0, x1, y1); }
  void signIn(const std::string& email, const std::string& password) {
    d.signIn(email, password);
  }
  bool headerShows() {
    Shot s = shot();
    return at(s, 2, 2).near(headerFrom, 8);
  }
  void closeApp() {
    // Room for a loaded machine: the app ends on its own, nothing hangs.
    auto st = d.session().close(15s * waitScale());
    if (!st) d.keepStacks("close-stacks.txt");
    ASSERT_TRUE(st) << "the app did not end within 15 s (times " << waitScale() << ") of the close (its stacks: "
                    << "close-stacks.txt)";
    EXPECT_EQ(*st, 0);
  }

  double scale = 1.0;
  AppDrive d{"home"};
  testing::ServiceDouble& service = d.service;
  unsigned long win = 0;
  Rect rect;
};

TEST_P(HomeWindow, HeaderMenuSignOutAndTheToast) {
  // The first host list fails: its error shows as the toast.
  testing::Reply fail = testing::Reply::Status(500, "主机列表暂时无法读取");
  fail.times = 1;
  service.script("GET", "/teams/*/terms", fail);
  start();
  signIn("demo@kelvaro.test", "demo1234");
  const int W = rect.width(), H = rect.height(), band = dp(72);

  // The toast at the bottom right, 20 dp in, watched from the sign-in on
  // pixel by pixel: a whole screenshot takes long against its 4 s.
  const auto inToast = [&] {
    auto p = windowPixel(win, W - dp(20) - dp(6), H - dp(20) - dp(6));
    return p && p->near(toastFill, 1);
  };
  ASSERT_TRUE(eventually(inToast, 20s, 20ms)) << "waited 20 s for the toast";
  const auto seen = std::chrono::steady_clock::now();
  // Its corner, pixel by pixel, at once (before any whole screenshot): the
  // first border pixel left of the window's right edge and above its bottom
  // edge, 20 dp in.
  auto firstBorder = [&](int x, int y, int dx, int dy) {
    for (int i = 0; i < dp(40); ++i, x += dx, y += dy) {
      auto p = windowPixel(win, x, y);
      if (p && p->near(toastBorder, 12)) return i;
    }
    return -1;
  };
  EXPECT_NEAR(firstBorder(W - 1, H - dp(20) - dp(12), -1, 0), dp(20), 2) << "20 dp from the right edge";
  EXPECT_NEAR(firstBorder(W - dp(20) - dp(12), H - 1, 0, -1), dp(20), 2) << "20 dp from the bottom edge";
  EXPECT_TRUE(headerShows()) << "the home header under the toast";
  Rect corner = area(W - dp(340), H - dp(200), W, H);
  Shot s = shot("window-toast-" + tag() + ".png");
  // A slow screenshot may come after the toast's 4 s.
  if (auto card = boxOf(s, corner, toastBorder, 6)) {
    EXPECT_GE(card->width(), dp(180) - 2);
    EXPECT_LE(card->width(), dp(320) + 2);
  } else {
    EXPECT_GT(std::chrono::steady_clock::now() - seen, 3s) << "the toast left the screenshot early";
  }

  // The header: the gradient's corners against the formula, the line's ends.
  EXPECT_TRUE(at(s, 1, 1).near(bandAt(1, 1, W, band), 6));
  EXPECT_TRUE(at(s, W - 2, 1).near(bandAt(W - 2, 1, W, band), 6)) << "the top-right corner is nearly the end colour";
  EXPECT_TRUE(at(s, 1, band - dp(2) - 1).near(bandAt(1, band - dp(2) - 1, W, band), 6))
      << "the bottom-left corner is nearly the start colour";
  EXPECT_TRUE(at(s, 1, band - 1).near(lineFrom, 8));
  EXPECT_TRUE(at(s, W - 2, band - 1).near(lineTo, 8));
  // The avatar disc left of its initial, the split tab left of the avatar.
  const int avCx = W - dp(20) - dp(22), avCy = band / 2;
  EXPECT_TRUE(at(s, avCx - dp(15), avCy).near(avatar, 6));
  EXPECT_TRUE(has(s, area(W - dp(20) - dp(44) - dp(16) - dp(140), dp(18), avCx - dp(22) - dp(16), dp(54)), splitTab, 3))
      << "the split tab";

  // The toast goes away on its own, without any input, after its 4 s.
  EXPECT_TRUE(eventually([&] { return !inToast(); }, 6s, 20ms)) << "waited 6 s for the toast to end";
  // (Its last frame may come late in the slower sanitizer builds.)
  EXPECT_LE(std::chrono::steady_clock::now() - seen, 4s + 800ms * waitScale()) << "gone once its 4 s are up";
  EXPECT_FALSE(has(shot(), corner, toastFill, 1));

  // The avatar opens the menu under it: its card 64 dp down, 20 dp in.
  click(rect.x0 + avCx, rect.y0 + avCy);
  // Below the page's tool bar, whose search field's border would read as the
  // card's in the card's upper part.
  const Rect cardEdge = area(W - dp(20) - dp(220) - 1, dp(150), W - dp(20) - dp(220) + 2, dp(250));
  ASSERT_TRUE(eventually([&] { return has(shot(), cardEdge, fieldBorder, 3); }, 5s))
      << "waited 5 s for the menu card's left border";
  s = shot("window-menu-" + tag() + ".png");
  const Rect menu = area(W - dp(20) - dp(220), dp(64), W - dp(20), H / 2 + dp(120));
  auto out = bandsOf(s, menu, outlineBorder, dp(150), 0);
  ASSERT_FALSE(out.empty()) << "the sign-out button's border";

  // A click outside the card closes it and opens nothing.
  click(rect.x0 + W / 3, rect.y0 + H / 2);
  EXPECT_TRUE(eventually([&] { return !has(shot(), cardEdge, fieldBorder, 3); }, 5s)) << "waited for the menu to close";
  EXPECT_TRUE(headerShows());

  // Open again and sign out: back to the sign-in screen, the service told.
  click(rect.x0 + avCx, rect.y0 + avCy);
  ASSERT_TRUE(eventually([&] { return has(shot(), cardEdge, fieldBorder, 3); }, 5s));
  s = shot();
  out = bandsOf(s, menu, outlineBorder, dp(150), 0);
  ASSERT_FALSE(out.empty());
  click(out.front().cx(), out.front().y1 + dp(10));
  EXPECT_TRUE(eventually([&] { return shot().at(rect.x0 + 3, rect.y0 + 3).near(loginBg); }, 5s))
      << "waited for the sign-in screen";
  bool told = false;
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& r : service.requests()) told = told || (r.method == "POST" && r.path == "/logout");
        return told;
      },
      5s))
      << "waited for the sign-out notice";
  closeApp();
}

TEST_P(HomeWindow, AUserWithoutATeamSeesTheLockup) {
  start();
  signIn("solo@kelvaro.test", "solo1234");
  ASSERT_TRUE(eventually([&] { return headerShows(); }, 20s)) << "waited 20 s for the home header";
  const Rect title = area(dp(20), dp(16), dp(200), dp(56));
  ASSERT_TRUE(eventually([&] { return has(shot(), title, cursorMark, 6); }, 5s)) << "waited for the cursor mark";
  Shot s = shot("window-lockup-" + tag() + ".png");
  auto k = boxOf(s, title, gold, 20);
  ASSERT_TRUE(k) << "the gold first letter";
  EXPECT_NEAR(k->x0, rect.x0 + dp(20), dp(3)) << "the lockup starts at the 20-dp margin";
  auto mark = boxOf(s, title, cursorMark, 6);
  ASSERT_TRUE(mark);
  EXPECT_NEAR(mark->y1, k->y1, 2) << "the mark stands on the words' ink bottom";
  closeApp();
}

INSTANTIATE_TEST_SUITE_P(Scales, HomeWindow, ::testing::Values(1.0, 1.5),
                         [](const auto& info) { return info.param == 1.0 ? std::string("x1") : std::string("x1_5"); });

}  // namespace
}  // namespace kelvaro
