// The window host: one UI thread owns the SDL2 window, the OpenGL 3.2 core
// context and every frame. The loop sleeps in SDL_WaitEventTimeout until an
// event, a redraw request (from any thread) or the earliest timed redraw;
// an idle window uses no CPU.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/runtime.h"
#include "desktop/ui/units.h"

namespace kelvaro::ui {

struct DisplayInfo {
  IRect workArea;       // usable bounds of the primary display, screen pixels
  float scale = 1.0f;   // px per dp (DPI / 96)
};

struct HostOptions {
  std::string title;
  float widthDp = 800;
  float heightDp = 600;
  float minWidthDp = 0;
  float minHeightDp = 0;
  bool centred = true;
  // px per dp and per sp; 0 = from the display's DPI.
  float scale = 0;
  // Start hidden (tests that only count frames need no mapping either way).
  bool hidden = false;
};

// Thread-safe handle that asks the window for a frame. It must not outlive
// the Host (background tasks hold it only while the window runs).
class Redrawer {
 public:
  Redrawer() = default;
  void operator()() const;
  explicit Redrawer(Scheduler* s) : sched(s) {}

 private:
  Scheduler* sched = nullptr;
};

class Host {
 public:
  // Initialises SDL video (once per process). The scale comes from the
  // monitor's DPI when it is at least 96, else from the desktop's Xft.dpi
  // raised to 96 (platform::EffectiveDpi).
  static Result<DisplayInfo> queryDisplay();
  // px per dp for a DPI: DPI / 96 in quarter steps, 1 to 4.
  static float scaleForDpi(double dpi);
  // Creates the window (not shown until run) with the product fonts.
  static Result<std::unique_ptr<Host>> create(const HostOptions& opts);
  static Result<std::unique_ptr<Host>> create(const HostOptions& opts, FontCollection fonts);
  ~Host();

  DisplayInfo display() const;
  Metric metric() const;
  void setTitle(const std::string& title);
  void setSizeDp(float w, float h);
  void setMinSizeDp(float w, float h);
  void centre();
  // The largest size up to (w, h) dp that fits the display's work area less
  // the window frame (no frame is known before the window is mapped); see
  // fitSizeDp.
  FPoint fitToWorkAreaDp(float w, float h) const;
  // Each side the smaller of the wanted one and the room (pixels, at
  // `scale` px per dp) in whole dp, the remainder dropped; the wanted size
  // itself when the room is unknown (a side of 0 or less).
  static FPoint fitSizeDp(float w, float h, ISize roomPx, float scale);

  // Thread-safe redraw request (and a copyable handle for background tasks).
  void requestRedraw();
  Redrawer redrawer();
  Runtime& runtime();

  // Runs frames until the window is closed; then calls onClose (if any)
  // and returns. Each frame lays out the whole window with `frame`.
  void run(const FrameFn& frame, const std::function<void()>& onClose = {});
  // Ends run() at the next loop turn (thread-safe).
  void quit();
  // Takes the window off the screen (window thread; after run() ended).
  void hide();
  // Frames drawn so far (the idle test counts them).
  uint64_t frameCount() const;
  // While on, every frame's pixels are read back before the swap.
  void setCapture(bool on);
  // The window system's id of the window (an X11 window), 0 when there is
  // none: dialogs of other toolkits are made modal for it.
  uint64_t nativeWindow() const;
  // While blocked() answers true (a modal dialog of another toolkit is up),
  // pointer, key and text input to this window is dropped; frames still
  // run. Called on the window thread for each event; empty: never blocked.
  void setInputGate(std::function<bool()> blocked);
  // The last captured frame's pixels (RGBA, top row first).
  std::vector<uint8_t> readPixels(int& w, int& h);
  // The first frame the window showed while capturing, likewise.
  std::vector<uint8_t> readFirstPixels(int& w, int& h);

  struct Impl;

 private:
  explicit Host(std::unique_ptr<Impl> impl);
  // Brings the atlas up to date and sends what changed to the texture.
  void uploadFonts();
  void uploadCoverage(bool whole, int from, int to);
  void settleFirstFrame(const FrameFn& frame);
  std::unique_ptr<Impl> d;
};

}  // namespace kelvaro::ui
