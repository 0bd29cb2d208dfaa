// A native picker over the main window, with real input under Xvfb: the
// dialog names the window as its owner, a click on the window while the
// dialog is up does nothing, and the window takes clicks again once the
// dialog is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "desktop/ui/ui.h"
#include "desktop/window/window.h"
#include "platform/pick.h"
#include "xdrive.h"

namespace kelvaro::desktop {
namespace {

using namespace std::chrono_literals;
// The build's time scale stretches every wait (sanitizer builds are slower).
std::chrono::milliseconds scaled(std::chrono::milliseconds base) { return base * kelvaro::testing::xdrive::waitScale(); }

std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Whether pred holds all along the time given, looked at often.
bool holdsFor(const std::function<bool()>& pred, std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end)
    if (!pred()) return false;
    else std::this_thread::sleep_for(10ms);
  return pred();
}

// The visible window titled exactly title, in decimal; empty when none.
std::string windowNamed(const std::string& title) {
  return sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
}

struct geom {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

geom geometryOf(const std::string& win) {
  geom g;
  std::string s = sh("xdotool getwindowgeometry --shell " + win);
  std::sscanf(s.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.w, &g.h);
  return g;
}

void clickAt(int x, int y) { kelvaro::testing::xdrive::click(x, y); }

TEST(PickerOwner, TheWindowTakesNoInputWhileAPickerIsUp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  ui::HostOptions o;
  o.title = "picker owner";
  o.widthDp = 300;
  o.heightDp = 200;
  o.scale = 1;
  auto made = ui::Host::create(o);
  ASSERT_TRUE(made) << made.error().message();
  ui::Host& host = **made;
  ownPickers(host);
  const uint64_t xid = host.nativeWindow();
  ASSERT_NE(xid, 0u) << "no X11 window id";

  ui::Clickable button;
  std::atomic<int> clicks{0};
  std::thread driver([&] {
    struct quitter {
      ui::Host& h;
      ~quitter() { h.quit(); }
    } q{host};
    std::string win;
    ASSERT_TRUE(eventually([&] { return !(win = windowNamed("picker owner")).empty(); }, scaled(30s)))
        << "waited for the window \"picker owner\"";
    EXPECT_EQ(std::stoull(win), xid) << "the id the window gives is the one the X server knows";
    // Bottom right, away from where a dialog of a display without a window
    // manager opens.
    sh("xdotool windowmove --sync " + win + " 1500 800");
    geom g;
    ASSERT_TRUE(eventually(
        [&] {
          g = geometryOf(win);
          return g.x == 1500 && g.y == 800;
        },
        scaled(10s)))
        << "waited for the window at 1500,800; it is at " << g.x << "," << g.y;
    const int px = g.x + g.w - 40, py = g.y + g.h - 40;
    clickAt(px, py);
    ASSERT_TRUE(eventually([&] { return clicks.load() == 1; }, scaled(10s))) << "waited for the first click";

    auto pick = std::async(std::launch::async, [] { return platform::nativePicker().pickDownloadDir(); });
    std::string dlg;
    const bool up = eventually([&] { return !(dlg = windowNamed("下载到")).empty(); }, scaled(30s));
    if (!up) {
      ADD_FAILURE() << "waited for the picker \"下载到\"";
      std::abort();  // the dialog thread cannot be stopped, nor its call left behind
    }
    EXPECT_TRUE(eventually([] { return platform::pickerShowing(); }, scaled(10s))) << "the picker says it shows";
    const std::string owner = sh("xprop -id " + dlg + " WM_TRANSIENT_FOR");
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(xid));
    EXPECT_NE(owner.find(hex), std::string::npos) << "the dialog is not transient for the window: " << owner;
    ASSERT_FALSE(geometryOf(dlg).contains(px, py)) << "the dialog covers the point clicked";
    // Nothing to wait for: the window must stay as it is. It is watched for
    // a while (the build's time scale stretching it), failing at the first
    // click it counts.
    clickAt(px, py);
    clickAt(px, py);
    EXPECT_TRUE(holdsFor([&] { return clicks.load() == 1; }, scaled(700ms)))
        << "the window took clicks while the picker was up";

    sh("xdotool windowactivate --sync " + dlg + " >/dev/null 2>&1; xdotool windowfocus --sync " + dlg +
       " >/dev/null 2>&1; xdotool key Escape");
    if (pick.wait_for(scaled(20s)) != std::future_status::ready) {
      ADD_FAILURE() << "the picker did not close on Esc within 20 s";
      std::abort();
    }
    auto r = pick.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::pickCanceled(r.error()));
    EXPECT_FALSE(platform::pickerShowing());
    clickAt(px, py);
    EXPECT_TRUE(eventually([&] { return clicks.load() == 2; }, scaled(10s)))
        << "waited for a click once the picker was gone";
  });
  host.run([&](ui::Ctx& ctx) {
    while (button.clicked(ctx)) ++clicks;
    button.layoutArea(ctx, ctx.cs.max);
  });
  driver.join();
}

}  // namespace
}  // namespace kelvaro::desktop
