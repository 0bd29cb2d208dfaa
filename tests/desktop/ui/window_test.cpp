// Real windows under Xvfb: the host loop sleeps when idle, wakes for
// requests from other threads and at requested times, and renders pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <thread>

#include <SDL.h>
#include <imgui.h>

#include "desktop/ui/ui.h"
#include "platform/screen.h"
#include "xdrive.h"

namespace kelvaro::ui {
namespace {

using namespace std::chrono_literals;
using testing::xdrive::eventually;

std::unique_ptr<Host> makeHost(float scale = 1.0f) {
  HostOptions o;
  o.title = "ui window test";
  o.widthDp = 320;
  o.heightDp = 240;
  o.minWidthDp = 200;
  o.minHeightDp = 150;
  o.scale = scale;
  auto h = Host::create(o);
  if (!h) ADD_FAILURE() << h.error().message();
  return h ? std::move(*h) : nullptr;
}

// The desktop's Xft.dpi as a session publishes it, and the scale the host
// takes from it when the monitor's own DPI is below 96.
TEST(Window, DesktopDpiComesFromTheResourceDatabase) {
  ASSERT_EQ(std::system("xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t144\n'"), 0);
  EXPECT_EQ(platform::DesktopDpi(), 144.0);
  auto disp = Host::queryDisplay();
  ASSERT_TRUE(disp) << disp.error().message();
  float monitor = 0;
  if (SDL_GetDisplayDPI(0, &monitor, nullptr, nullptr) != 0) monitor = 0;
  EXPECT_EQ(disp->scale, Host::scaleForDpi(platform::EffectiveDpi(monitor, 144)));
  ASSERT_EQ(std::system("xprop -root -remove RESOURCE_MANAGER"), 0);
  EXPECT_EQ(platform::DesktopDpi(), 0.0);
}

TEST(Window, IdleWindowDoesNotRedrawInALoop) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  std::atomic<int> frames{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(2s);
    host->quit();
  });
  auto t0 = std::chrono::steady_clock::now();
  clock_t c0 = std::clock();
  host->run([&](Ctx& ctx) {
    ++frames;
    layoutInkText(ctx, ctx.fonts, Weight::Regular, {0, 0, 0, 255}, "\xE7\xA9\xBA\xE9\x97\xB2", 16);
  });
  stopper.join();
  const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2s);
  // The first frame, the one after the glyph rebuild, and window events
  // (map/expose) at most; no loop.
  EXPECT_LE(frames.load(), 6) << frames.load();
  EXPECT_LT(cpu, 1.0) << "cpu seconds while idle";
}

// A glyph new to the atlas is rasterised off the frame: the frame that asks
// for it draws without it and asks for no frame itself; the glyph's
// landing asks for the frame that shows it, and nothing loops after.
TEST(Window, NewGlyphsAskForTheFrameThatShowsThem) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  std::atomic<bool> add{false};
  std::atomic<int> frames{0}, asked{0}, shown{0};
  std::thread driver([&] {
    std::this_thread::sleep_for(300ms);
    add = true;
    host->requestRedraw();
    EXPECT_TRUE(eventually([&] { return shown.load() > 0; }, 10s, 5ms)) << "the new glyph never showed";
    std::this_thread::sleep_for(1s);
    host->quit();
  });
  std::string text = "abc";
  host->run([&](Ctx& ctx) {
    const int n = ++frames;
    if (add && !asked) {
      text += "\xE9\xBE\x98";  // 龘: new to the atlas
      asked = n;
    }
    layoutInkText(ctx, ctx.fonts, Weight::Regular, {0, 0, 0, 255}, text, 16);
    const FontRun r = ctx.fonts->run(Font{}, 16);
    if (asked && !shown && r.font && r.font->FindGlyphNoFallback(0x9F98)) shown = n;
  });
  driver.join();
  ASSERT_GT(asked.load(), 0);
  EXPECT_GT(shown.load(), asked.load()) << "the asking frame rasterised the glyph itself";
  EXPECT_LE(shown.load(), asked.load() + 2) << "frames went by before the glyph showed";
  EXPECT_LE(frames.load(), shown.load() + 2) << "frames drawn after the glyph showed, idle";
}

// A caret-like timer every 500 ms: the loop draws what it asks, no more.
TEST(Window, TimersGetTheFramesTheyAskFor) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  int frames = 0;
  std::thread stopper([&] {
    std::this_thread::sleep_for(2s);
    host->quit();
  });
  std::optional<TimePoint> start;
  host->run([&](Ctx& ctx) {
    ++frames;
    if (!start) start = ctx.now;
    auto ticks = (ctx.now - *start) / 500ms + 1;
    ctx.invalidateAt(*start + ticks * 500ms);
  });
  stopper.join();
  EXPECT_GE(frames, 4);
  EXPECT_LE(frames, 4 + 4) << frames;  // 4 blinks in 2 s, plus start-up frames
}

TEST(Window, RedrawRequestsFromOtherThreadsAndAtATime) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  std::atomic<int> frames{0};
  std::vector<std::chrono::steady_clock::time_point> times;
  Redrawer redraw = host->redrawer();
  std::atomic<bool> timerDrawn{false};
  std::thread worker([&] {
    EXPECT_TRUE(eventually([&] { return timerDrawn.load(); }, 10s, 10ms)) << "waited for the timed frame";
    // Each request from this thread draws a frame of its own.
    for (int i = 0; i < 3; ++i) {
      const int before = frames.load();
      redraw();
      EXPECT_TRUE(eventually([&] { return frames.load() > before; }, 5s, 5ms)) << "waited for request " << i;
    }
    host->quit();
  });
  std::optional<TimePoint> due;
  std::chrono::steady_clock::time_point armedAt{};
  host->run([&](Ctx& ctx) {
    ++frames;
    times.push_back(std::chrono::steady_clock::now());
    // Once the fonts have settled: a timed redraw 250 ms later, asked by
    // every frame until it is due (as a caret asks for its next blink).
    if (!due && !ctx.fonts->dirty()) {
      due = ctx.now + 250ms;
      armedAt = ctx.now;
    }
    if (due && ctx.now < *due) ctx.invalidateAt(*due);
    if (due && ctx.now >= *due) timerDrawn = true;
  });
  worker.join();
  ASSERT_GE(times.size(), 2u);
  bool timerFrame = false;
  for (auto t : times) {
    auto dt = t - armedAt;
    if (dt >= 245ms && dt < 600ms) timerFrame = true;
  }
  EXPECT_TRUE(timerFrame) << [&] {
    std::string s;
    for (auto t : times) s += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - armedAt).count()) + " ";
    return s;
  }();
}

TEST(Window, RendersThroughOpenGL) {
  for (float scale : {1.0f, 1.5f}) {
    auto host = makeHost(scale);
    ASSERT_TRUE(host);
    host->setCapture(true);
    int n = 0;
    host->run([&](Ctx& ctx) {
      const float s = float(ctx.dp(40));
      ctx.ops->fillRect({float(ctx.dp(10)), float(ctx.dp(10)), float(ctx.dp(10)) + s, float(ctx.dp(10)) + s},
                        {255, 0, 0, 255});
      {
        ClipScope clip(ctx, {float(ctx.dp(100)), 0, float(ctx.dp(200)), float(ctx.dp(100))}, float(ctx.dp(20)));
        ctx.ops->fillRect({0, 0, float(ctx.dp(300)), float(ctx.dp(300))}, {0, 0, 255, 255});
      }
      if (++n >= 2)
        host->quit();
      else
        ctx.invalidate();
    });
    int w = 0, h = 0;
    auto px = host->readPixels(w, h);
    ASSERT_EQ(w, roundPx(320 * scale));
    ASSERT_EQ(h, roundPx(240 * scale));
    auto at = [&](int x, int y) { return px.data() + (size_t(y) * w + x) * 4; };
    const int c = roundPx(30 * scale);
    EXPECT_EQ(at(c, c)[0], 255);
    EXPECT_EQ(at(c, c)[2], 0);
    EXPECT_EQ(at(roundPx(150 * scale), roundPx(50 * scale))[2], 255);
    // The rounded clip leaves the corner white.
    EXPECT_EQ(at(roundPx(101 * scale), 1)[0], 255);
    EXPECT_EQ(at(roundPx(5 * scale), roundPx(200 * scale))[1], 255);
    auto disp = host->display();
    EXPECT_GT(disp.workArea.width(), 0);
    // Window sizes fit the work area (the screen of with-xvfb is 1920×1080).
    FPoint small = host->fitToWorkAreaDp(300, 200);
    EXPECT_EQ(small, (FPoint{300, 200}));
    FPoint big = host->fitToWorkAreaDp(5000, 5000);
    EXPECT_LE(big.x * scale, float(disp.workArea.width()));
    EXPECT_LE(big.y * scale, float(disp.workArea.height()));
    EXPECT_GT(big.x, 300);
  }
}

// The first picture a window shows has its text's own glyphs and sizes,
// not replacement marks and a scaled stand-in size: it equals the frames
// after it (a glyph added later comes to the texture as rows of its own).
TEST(Window, FirstShownFrameAlreadyHasItsGlyphs) {
  for (float scale : {1.0f, 1.5f}) {
    auto host = makeHost(scale);
    ASSERT_TRUE(host);
    host->setCapture(true);
    std::string text = "\xE4\xB8\xBB\xE6\x9C\xBA\xE7\x94\xB1\xE6\x9C\xAC Kelvaro";  // 主机由本
    bool added = false;
    host->run([&](Ctx& ctx) {
      layoutInkText(ctx, ctx.fonts, Weight::Regular, {0, 0, 0, 255}, text, 21);
      const uint64_t shown = host->frameCount();
      if (shown == 1 && !added) {
        added = true;
        text += "\xE9\xBE\x98";  // 龘: new to the atlas
      }
      // Settled: the glyph added later is in (the worker has landed it).
      if (shown >= 4 && !ctx.fonts->dirty()) host->quit();
      ctx.invalidate();
    });
    int w = 0, h = 0, fw = 0, fh = 0;
    auto last = host->readPixels(w, h);
    auto first = host->readFirstPixels(fw, fh);
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, h);
    ASSERT_FALSE(first.empty());
    // The first shown frame draws the first text; compare its band left of
    // the glyph added later.
    const int band = roundPx(4 * 21 * scale);
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < std::min(w, band); ++x)
        for (int c = 0; c < 4; ++c) differ += first[(size_t(y) * w + x) * 4 + c] != last[(size_t(y) * w + x) * 4 + c];
    EXPECT_EQ(differ, 0) << "the first shown frame differs from the settled ones at scale " << scale;
  }
}

// The pointer moving over a still screen draws a frame only when what is
// under it changes: moves inside one area draw nothing, crossing into the
// next area draws, and the frame then sees the pointer where it ended.
TEST(Window, PointerMovesDrawOnlyWhenWhatIsUnderThemChanges) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  Clickable left, right;
  std::atomic<int> frames{0};
  std::atomic<bool> rightHovered{false};
  std::atomic<int> framesInside{-1};
  std::thread driver([&] {
    auto waitFor = [](auto&& ok, std::chrono::milliseconds limit, const char* what) {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!ok() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(ok()) << "waited for " << what;
    };
    waitFor([&] { return frames.load() > 0; }, 10s, "the first frame");
    const char* enter =
        "id=$(xdotool search --sync --name 'ui window test' | head -1) && xdotool mousemove --window $id 20 20";
    EXPECT_EQ(std::system(enter), 0);
    waitFor([&] { return frames.load() >= 2; }, 10s, "the frame of the pointer entering");
    // Settled: no frame in flight.
    int before = -1;
    waitFor([&] {
      const int f = frames.load();
      std::this_thread::sleep_for(200ms);
      if (f == frames.load()) before = f;
      return before >= 0;
    }, 10s, "a still screen");
    const char* inside =
        "id=$(xdotool search --sync --name 'ui window test' | head -1) && "
        "for x in 24 30 36 42 48 54 60 66 72 78 84 90; do xdotool mousemove --window $id $x 30; done";
    EXPECT_EQ(std::system(inside), 0);
    std::this_thread::sleep_for(300ms);  // frames would have come by now
    framesInside = frames.load() - before;
    const char* cross =
        "id=$(xdotool search --sync --name 'ui window test' | head -1) && xdotool mousemove --window $id 150 30";
    EXPECT_EQ(std::system(cross), 0);
    waitFor([&] { return rightHovered.load(); }, 10s, "the right area hovered");
    host->quit();
  });
  host->run([&](Ctx& ctx) {
    ++frames;
    rightHovered = right.hovered(ctx);
    left.layoutArea(ctx, {100, 100});
    Ctx k = ctx;
    Recorded r = record(k, [&](Ctx& c) { return right.layoutArea(c, {100, 100}); });
    place(ctx, r.rec, 120, 0);
  });
  driver.join();
  EXPECT_EQ(framesInside.load(), 0) << "moves inside one area drew frames";
  EXPECT_TRUE(rightHovered.load());
}

// Drag and drop is the window's own: it offers no drop target to the
// desktop (no XdndAware on its X window).
TEST(Window, OffersNoDropTargetToTheDesktop) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  std::string out;
  std::atomic<int> frames{0};
  std::thread driver([&] {
    EXPECT_TRUE(eventually([&] { return frames.load() > 0; }, 10s, 10ms)) << "waited for the first frame";
    if (FILE* p = popen("id=$(xdotool search --sync --name 'ui window test' | head -1) && xprop -id $id XdndAware 2>&1",
                        "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    host->quit();
  });
  host->run([&](Ctx& ctx) {
    ++frames;
    spacer(ctx, 10, 10);
  });
  driver.join();
  EXPECT_NE(out.find("XdndAware"), std::string::npos) << "xprop did not answer: " << out;
  EXPECT_NE(out.find("not found"), std::string::npos) << out;
}

// Real X input through xdotool: SDL events are translated into clicks,
// keys with modifiers and text for the focused tag.
TEST(Window, RealPointerAndKeyboardInput) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  Clickable button;
  std::atomic<int> clicks{0}, frames{0};
  std::string typed;
  std::vector<std::string> keys;
  std::atomic<bool> sawF5{false};
  std::thread driver([&] {
    EXPECT_TRUE(eventually([&] { return frames.load() > 0; }, 10s, 10ms)) << "waited for the first frame";
    const char* click =
        "id=$(xdotool search --sync --name 'ui window test' | head -1) && "
        "xdotool windowactivate --sync $id 2>/dev/null; xdotool windowfocus --sync $id 2>/dev/null; "
        "xdotool mousemove --window $id 40 40 click 1";
    EXPECT_EQ(std::system(click), 0);
    // The click has given the tag the focus before the keys come.
    EXPECT_TRUE(eventually([&] { return clicks.load() > 0; }, 10s, 10ms)) << "waited for the click";
    EXPECT_EQ(std::system("xdotool type --delay 30 'ab' && xdotool key ctrl+a F5"), 0);
    EXPECT_TRUE(eventually([&] { return sawF5.load(); }, 5s, 10ms)) << "waited for the last key";
    host->quit();
  });
  host->run([&](Ctx& ctx) {
    ++frames;
    while (button.clicked(ctx)) ++clicks;
    for (auto& e : ctx.in->events(&button)) {
      if (e.kind == Event::Kind::Text) typed += e.text;
      if (e.kind == Event::Kind::Key) keys.push_back(std::string(e.mods & ModCtrl ? "ctrl+" : "") + keyName(e.key));
      if (e.kind == Event::Kind::Key && e.key == Key::F5) sawF5 = true;
    }
    ctx.in->keyFilter(&button, {Key::Unknown, ModNone, ModCtrl | ModShift, true});
    button.layoutArea(ctx, {200, 200});
  });
  driver.join();
  EXPECT_EQ(clicks.load(), 1);
  EXPECT_EQ(typed, "ab");
  EXPECT_NE(std::find(keys.begin(), keys.end(), "ctrl+A"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "F5"), keys.end());
}

// Two clicks 90 ms apart are a double click even when a slow frame falls
// between them: the second is read only after the frame, so a click counts
// by when the X server saw it, not by when the loop got to it.
TEST(Window, ADoubleClickAcrossASlowFrameIsStillDouble) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  Clickable button;
  std::atomic<int> frames{0}, clicks{0};
  std::vector<int> counts;
  std::atomic<bool> hovered{false};
  bool slowed = false;
  std::thread driver([&] {
    EXPECT_TRUE(eventually([&] { return frames.load() > 0; }, 10s, 10ms)) << "waited for the first frame";
    const std::string win = "id=$(xdotool search --sync --name 'ui window test' | head -1) && ";
    EXPECT_EQ(std::system((win + "xdotool mousemove --window $id 40 40").c_str()), 0);
    EXPECT_TRUE(eventually([&] { return hovered.load(); }, 10s, 10ms)) << "waited for the pointer over the button";
    EXPECT_EQ(std::system("xdotool click --repeat 2 --delay 90 1"), 0);
    EXPECT_TRUE(eventually([&] { return clicks.load() >= 2; }, 20s, 10ms)) << "waited for both clicks";
    host->quit();
  });
  host->run([&](Ctx& ctx) {
    ++frames;
    if (button.hovered(ctx)) hovered = true;
    while (button.clicked(ctx)) {
      counts.push_back(button.lastClick().clicks);
      ++clicks;
      // The frame that takes the first click is slow: the second click
      // arrives while it draws.
      if (!slowed) {
        slowed = true;
        std::this_thread::sleep_for(1500ms);
      }
    }
    button.layoutArea(ctx, {200, 200});
  });
  driver.join();
  EXPECT_EQ(counts, (std::vector<int>{1, 2}));
}

// Typing that follows a click into a field at once reaches the field when
// the frame that takes the click is slow: the keys come before the field
// has asked for text input (it has the focus only from the next frame on).
TEST(Window, TypingRightAfterAClickOnASlowFrameReachesTheField) {
  auto host = makeHost();
  ASSERT_TRUE(host);
  Clickable field;
  std::atomic<int> frames{0}, clicks{0}, blurred{0};
  std::atomic<bool> focusedSeen{false};
  std::string typed;
  std::atomic<size_t> typedLen{0};
  std::thread driver([&] {
    const std::string win = "id=$(xdotool search --sync --name 'ui window test' | head -1) && ";
    EXPECT_TRUE(eventually([&] { return frames.load() > 0; }, 10s, 10ms)) << "waited for the first frame";
    // The field takes the keyboard and loses it: text input is off.
    EXPECT_EQ(std::system((win + "xdotool mousemove --window $id 40 40 click 1").c_str()), 0);
    EXPECT_TRUE(eventually([&] { return focusedSeen.load(); }, 10s, 10ms)) << "waited for the field's focus";
    EXPECT_EQ(std::system((win + "xdotool mousemove --window $id 300 220 click 1").c_str()), 0);
    EXPECT_TRUE(eventually([&] { return blurred.load() >= 2; }, 10s, 10ms)) << "waited for the focus to go";
    // A click into it and typing straight after.
    EXPECT_EQ(std::system((win + "xdotool mousemove --window $id 40 40 click 1 && xdotool type --delay 20 ab").c_str()), 0);
    EXPECT_TRUE(eventually([&] { return typedLen.load() >= 2; }, 10s, 10ms)) << "waited for the typing";
    host->quit();
  });
  host->run([&](Ctx& ctx) {
    ++frames;
    const bool focused = field.focused(ctx);
    if (focused) focusedSeen = true;
    if (focusedSeen && !focused) ++blurred;
    for (auto& e : ctx.in->events(&field))
      if (e.kind == Event::Kind::Text) typed += e.text;
    typedLen = typed.size();
    while (field.clicked(ctx))
      if (++clicks == 2) std::this_thread::sleep_for(1500ms);  // the slow frame
    if (focused) ctx.in->wantTextInput({0, 0, 2, 16});
    field.layoutArea(ctx, {200, 200});
  });
  driver.join();
  EXPECT_EQ(typed, "ab");
}

}  // namespace
}  // namespace kelvaro::ui
