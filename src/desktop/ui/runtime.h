// One UI instance: the ImGui context, the fonts, the input router and the
// operation list, and the frame function that ties them together. The
// window host and the headless test harness both run frames through it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"
#include "desktop/ui/text.h"

struct ImDrawData;
struct ImGuiContext;

namespace kelvaro::ui {

// Frame scheduling: a redraw as soon as possible, or at a given time.
// requestRedraw may be called from any thread; the rest from the UI thread.
class Scheduler {
 public:
  // Called (from any thread) after a redraw request, to wake the event loop.
  void setWaker(std::function<void()> waker);
  void requestRedraw();
  void redrawAt(TimePoint t);
  // UI thread: take the pending state at the start of a frame.
  bool takeRedraw();
  // The earliest requested time, if any (cleared by takeDue).
  std::optional<TimePoint> nextWake() const;
  // Removes and reports whether a timed redraw is due at `now`.
  bool takeDue(TimePoint now);
  // Timed redraws requested during the current frame replace the old ones
  // that are due; the host calls this at a frame's start.
  void beginFrame(TimePoint now);

 private:
  std::atomic<bool> pending{false};
  mutable std::mutex mu;
  std::function<void()> waker;
  std::vector<TimePoint> times;
};

using FrameFn = std::function<void(Ctx&)>;

struct FrameResult {
  Dims dims;                     // what the frame function's root returned
  std::vector<DrawnText> texts;  // every text drawn, in order (when recorded)
  std::vector<DrawnShape> shapes;
  ImDrawData* drawData = nullptr;  // valid until the next frame
  bool fontsRebuilt = false;     // the atlas changed after this frame (re-upload)
};

class Runtime {
 public:
  explicit Runtime(FontCollection fonts, Platform* platform = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs one frame: route input, lay out the root with tight constraints of
  // the display size, flush the operations into ImGui's draw list, render,
  // install the new input areas, then rebuild the font atlas if the frame
  // asked for glyphs or sizes (asking for a redraw after it; glyphs handed
  // to the font worker ask for it when they are ready).
  FrameResult frame(ISize displayPx, Metric metric, TimePoint now, const FrameFn& root);
  // Rebuilds the font atlas when the last frame asked for glyphs or sizes;
  // true when it did (a renderer re-uploads the texture before the next
  // frame). frame() calls it too, unless a GL host called it just before.
  bool prepareFonts();
  // Whether frames report every drawn text and shape (FrameResult): tests
  // ask for it; off, a frame builds no such record.
  void setRecordDrawn(bool on);

  FontMgr& fonts();
  Input& input();
  Scheduler& scheduler();
  Ops& ops();
  ImGuiContext* imgui();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace kelvaro::ui
