// Headless frames for tests of the UI layer and of every page built on it:
// an ImGui context with the real fonts and no GPU. Each frame feeds input
// events, runs one frame of a layout function and keeps what it produced:
// the input areas (tag, rectangle, cursor, role, description), the focused
// tag, the returned dimensions, and the drawn texts and shapes. Tests assert
// behaviour on these, not on pixels; `rasterize` gives pixels where they
// matter (a small software rasteriser of ImGui's draw data).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/input.h"
#include "desktop/ui/runtime.h"

namespace kelvaro::ui::test {

// In-memory clipboard and cursor, visible to tests.
struct FakePlatform : Platform {
  std::string clipboard;
  Cursor cursor = Cursor::Default;
  bool textInput = false;
  IRect caret;
  std::string clipboardText() override { return clipboard; }
  void setClipboardText(const std::string& s) override { clipboard = s; }
  void setCursor(Cursor c) override { cursor = c; }
  void startTextInput(IRect c) override { textInput = true; caret = c; }
  void stopTextInput() override { textInput = false; }
};

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;  // straight RGBA, top row first
  Color at(int x, int y) const;
  bool writePng(const std::string& path) const;
};

class HeadlessUi {
 public:
  // Display of w×h pixels at the given scale (px per dp and per sp).
  explicit HeadlessUi(ISize size = {800, 600}, float scale = 1.0f);
  // With a font collection of the test's own (temp font dirs etc.).
  HeadlessUi(ISize size, float scale, FontCollection fonts);
  ~HeadlessUi();

  // Input for the next frame (queued, routed at the frame's start).
  void move(float x, float y);
  void press(float x, float y, Button b = Button::Primary);
  void release(float x, float y, Button b = Button::Primary);
  // press + release at one point (the same frame).
  void click(float x, float y, Button b = Button::Primary);
  void key(Key k, Mods m = ModNone);       // down + up
  void keyDown(Key k, Mods m = ModNone, bool repeat = false);
  void keyUp(Key k, Mods m = ModNone);
  void text(std::string_view utf8);
  // The wheel in pixels, and in notches as the host turns them into pixels.
  void wheel(float x, float y, float dx, float dy, Mods m = ModNone);
  void wheelNotches(float x, float y, float dx, float dy, Mods m = ModNone);
  void feed(RawEvent e);

  // The clock of the frames: starts at an arbitrary point, moves only here.
  void advance(int ms);
  TimePoint now() const { return clock; }

  // Runs one frame of `root` (laid out with tight constraints of the display).
  const FrameResult& frame(const FrameFn& root);
  // Runs frames until the fonts are stable (after on-demand glyphs), at most n.
  const FrameResult& settle(const FrameFn& root, int n = 4);

  // The last frame's results.
  const FrameResult& last() const { return result; }
  const std::vector<AreaInfo>& areas() const { return const_cast<Runtime&>(rt).input().areas(); }
  const AreaInfo* area(Tag tag) const;
  // The topmost area under a point.
  const AreaInfo* areaAt(float x, float y) const;
  Tag focused() const;
  Cursor cursor() const { return platform.cursor; }
  std::vector<std::string> texts() const;
  const DrawnText* findText(std::string_view s) const;

  // Wraps a widget so that the dimensions it returns are kept under a name
  // (for the frame in which it ran); dims() reads them back.
  Widget probe(std::string name, Widget w);
  std::optional<Dims> dims(const std::string& name) const;

  // Renders the last frame's draw data in software.
  Image rasterize() const;

  void setSize(ISize s) { size = s; }
  void setScale(float s) { metric = {s, s}; }
  Metric currentMetric() const { return metric; }

  Runtime& runtime() { return rt; }
  FontMgr& fonts() { return rt.fonts(); }
  Input& input() { return rt.input(); }
  FakePlatform platform;

 private:
  ISize size;
  Metric metric;
  TimePoint clock;
  Runtime rt;
  FrameResult result;
  std::vector<std::pair<std::string, Dims>> probes, lastProbes;
};

}  // namespace kelvaro::ui::test
