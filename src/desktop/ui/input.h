// Input of the desktop UI layer: areas named by tags, pointer routing,
// hover, keyboard focus, keys, text, drag and drop, clipboard.
//
// Timing: the raw events gathered before frame N are routed at the start of
// N against the input areas of frame N-1 and queued per tag; widgets read
// them during N (a caller asks a click state in the same frame, usually
// before drawing). The areas registered in N replace the list at its end.
//
// Pointer routing: areas are hit in reverse drawing order (topmost first).
// The first area under the pointer takes a press; an area marked
// passThrough takes it too and lets it go on to the areas below. The area
// that took a press holds the pointer (drags and the release go to it even
// outside its rectangle) until the release or a cancel.
//
// A tag is the address of a caller-owned object (an int field of the
// application record, a Clickable, an editor); it names the same area from
// frame to frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"

namespace kelvaro::ui {

using Tag = const void*;

enum Mods : uint8_t {
  ModNone = 0,
  ModCtrl = 1,
  ModShift = 2,
  ModAlt = 4,
  ModSuper = 8,
};
inline Mods operator|(Mods a, Mods b) { return Mods(uint8_t(a) | uint8_t(b)); }

enum class Key : uint16_t {
  Unknown,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Left, Right, Up, Down, Home, End, PageUp, PageDown,
  Enter, Escape, Tab, Space, Backspace, Delete, Insert,
};
// Display name ("A", "F5", "Enter", ...).
const char* keyName(Key k);

enum class Button : uint8_t { None = 0, Primary = 1, Secondary = 2, Middle = 4 };
// A set of buttons (Primary | Secondary).
inline Button operator|(Button a, Button b) { return Button(uint8_t(a) | uint8_t(b)); }
inline bool hasButton(Button set, Button b) { return (uint8_t(set) & uint8_t(b)) != 0; }

// The wheel travels in pixels from the host to every scrolling area. A
// mouse notch is three lines of 16 dp (the platform's line size); touchpads
// give precise pixel values of their own.
inline constexpr float wheelLineDp = 16;
inline constexpr int wheelLinesPerNotch = 3;
inline float wheelNotchPx(const Metric& m) { return float(m.dp(wheelLineDp * wheelLinesPerNotch)); }

// ---- raw events (what the host or the test harness feeds) -----------

struct RawEvent {
  enum class Kind : uint8_t {
    PointerMove,   // pos
    PointerDown,   // pos, button
    PointerUp,     // pos, button
    PointerLeave,  // the pointer left the window
    Wheel,         // pos, scroll (pixels; positive y scrolls towards the end), mods
    KeyDown,       // key, mods, repeat
    KeyUp,         // key, mods
    Text,          // text (UTF-8, from the IME or the keyboard)
    Editing,       // text = IME preedit, cursor
    FocusLost,     // the window lost the keyboard focus
  } kind = Kind::PointerMove;
  FPoint pos;
  Button button = Button::Primary;
  FPoint scroll;
  Key key = Key::Unknown;
  Mods mods = ModNone;
  bool repeat = false;
  std::string text;
  int cursor = 0;
  TimePoint time{};
};

// Turns the display server's millisecond time of an input event into our
// clock. The loop reads events only between frames, so the time it reads
// one at can be a slow frame later than the event; two clicks would then
// be too far apart to count as a double click. The offset between the two
// clocks is the smallest seen (reading is never early); stamps never go
// back.
class EventClock {
 public:
  TimePoint stamp(uint32_t serverMs, TimePoint now);

 private:
  bool have = false;
  uint32_t lastServer = 0;
  int64_t serverTotal = 0;  // unwrapped: the server's time wraps every 49 days
  Clock::duration offset{};
  TimePoint last{};
};

// ---- routed events (what a tag receives) -----------------------------

struct Event {
  enum class Kind : uint8_t {
    Press,     // a button went down on the area
    Release,   // the held button went up (inside or outside the area)
    Drag,      // the pointer moved while the area holds it
    Cancel,    // the hold ended without a release (window lost focus, area gone)
    Enter,     // hover began
    Leave,     // hover ended
    Move,      // the pointer moved over the area without a button
    Scroll,    // wheel over the area (scroll)
    Key,       // a key press that passed the tag's key filters
    KeyRelease,
    Text,      // text input for the focused tag
    Editing,   // IME preedit for the focused tag
    FocusIn,
    FocusOut,
    DropEnter, // a drag with an accepted MIME type entered the area
    DropLeave,
    Drop,      // the drag was released over the area: mime, data
    DragDone,  // to a drag's source: its data was delivered to a target
    DragCancel,// to a drag's source: released over no target, or Esc
  } kind = Event::Kind::Press;
  FPoint pos;        // in the area's local pixels (its rectangle's origin at 0,0)
  FPoint windowPos;  // in window pixels
  Button button = Button::None;
  Mods mods = ModNone;
  int clicks = 0;    // 1, 2, 3... for presses in quick succession
  FPoint scroll;
  Key key = Key::Unknown;
  bool repeat = false;
  bool inside = false;  // Release: the pointer was still over the area
  std::string text;     // Text / Editing / Drop data
  std::string mime;     // DropEnter / Drop
  int cursor = 0;
  TimePoint time{};
};

// Which keys a tag takes: `key` with exactly the `required` modifiers, the
// `optional` ones allowed besides. Key::Unknown matches any key but Tab,
// which moves the focus unless a filter names it.
struct KeyFilter {
  Key key = Key::Unknown;
  Mods required = ModNone;
  Mods optional = ModNone;
  // Only while the tag holds the keyboard focus (else: whenever no focused
  // tag takes the key, the latest registration wins).
  bool focusOnly = true;
  // Also while modal layers lie above the one it was registered in (a page
  // that closes its own dialogs with Esc). Without the focus only.
  bool overModal = false;
  bool matches(Key k, Mods m) const;
};

// A resolved input area, as tests see it: the recorded area with its
// rectangle in window pixels (clipped) and its modal layer.
using AreaInfo = AreaSpec;

// What a drag carries, asked of its source only when it is dropped.
using DragData = std::function<std::string()>;

// System services the input router needs; the host backs them with SDL,
// the test harness with memory.
struct Platform {
  virtual ~Platform() = default;
  virtual std::string clipboardText() = 0;
  virtual void setClipboardText(const std::string& s) = 0;
  virtual void setCursor(Cursor c) = 0;
  // Text input (IME) on/off and the caret rectangle in window pixels.
  virtual void startTextInput(IRect caret) = 0;
  virtual void stopTextInput() = 0;
};

class Input {
 public:
  // Pixels the pointer must move from the press before a drag starts.
  static constexpr float dragThresholdDp = 4.0f;
  // Presses on the same area within this time and distance count up.
  static constexpr int multiClickMs = 400;

  explicit Input(Platform* platform = nullptr);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Host side: queue a raw event; route the queue at the start of a frame
  // (against the previous frame's areas); install this frame's areas at its end.
  void feed(RawEvent e);
  void beginFrame(TimePoint now, const Metric& m);
  // The router takes the list; `areas` gets the old one back (to reuse).
  void endFrame(std::vector<AreaInfo>& areas);
  // True when something changed that needs another frame (hover target, focus).
  bool wantsFrame() const;
  // Whether the pointer moving to p changes what a frame would draw: what
  // is under it (hover, pointer shape), a press or drag in progress, an
  // area that follows the pointer. A move that changes nothing waits for
  // the next frame there is.
  bool moveNeedsFrame(FPoint p) const;

  // Widget side, during a frame.
  std::span<const Event> events(Tag tag) const;
  void keyFilter(Tag tag, const KeyFilter& f);
  bool hovered(Tag tag) const;
  bool held(Tag tag) const;  // holds the pointer (pressed)
  bool focused(Tag tag) const;
  Tag focusedTag() const;
  // Focus moves to the tag at the start of the next frame (nullptr: nobody).
  void requestFocus(Tag tag);
  // A dialog that has just opened offers the keyboard focus to its first
  // text field: the first field laid out after the offer, in this frame,
  // takes it (takeFieldFocus is true once per offer). The offer lasts until
  // it is withdrawn or the frame ends.
  void offerFieldFocus();
  void withdrawFieldFocus();
  bool takeFieldFocus();
  // The tag had an input area in the last frame (a dialog drawn then was
  // already open).
  bool hadArea(Tag tag) const;
  // The pointer position in window pixels (last known).
  FPoint pointer() const;
  Mods mods() const;

  // Text input for the focused editor: caret rectangle (window pixels) for
  // the IME; called each frame by the focused editor. During layout, where
  // window pixels are not known yet, Ops::textCaret gives the same in
  // local pixels.
  void wantTextInput(IRect caretWindow);

  // Drag and drop of typed data within the window: a source starts a drag
  // while it holds the pointer; areas with a matching dropMime get
  // DropEnter/DropLeave and, at the release over them, Drop with the data,
  // which is asked of the source only then. The source hears DragDone when
  // its data was delivered and DragCancel when it was released over no
  // target, lost its hold, or Esc was pressed (Esc also ends the gesture).
  void startDrag(Tag source, std::string mime, DragData data);
  void startDrag(Tag source, std::string mime, std::string data);
  bool dragging() const;
  std::string dragMime() const;
  // The drag is over an area that takes its type (as of the last routing).
  bool overDropTarget() const;
  // The pointer shape during a drag is the page's: it names one for this
  // frame (else the hovered area's shape shows).
  void setDragCursor(Cursor c);

  // Modal layers: a modal area (a dialog's scrim) and everything drawn
  // after it form a layer above what was drawn before. Tab and Shift-Tab
  // move only among the focusable areas of the topmost layer, key filters
  // registered below it are inert, and a focus left below it is dropped.
  // The scrim calls this before it registers its area, so that the key
  // filters of the dialog that follow it belong to the new layer.
  void beginModalLayer();
  // The topmost modal layer of the last frame (0: no modal).
  int topLayer() const;

  std::string clipboardText();
  void setClipboardText(const std::string& s);

  // The last frame's resolved areas (topmost last).
  const std::vector<AreaInfo>& areas() const;
  // Frames since start (increments at each beginFrame).
  uint64_t frameNumber() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> d;
};

// Registers a modal area over (0,0)-(size) (a dialog's scrim): it starts a
// modal layer for itself and everything drawn after it.
void addModalArea(Ctx& ctx, Tag tag, ISize size);

// Registers an input area over (0,0)-(size) of the current transform.
void addArea(Ctx& ctx, Tag tag, ISize size, Cursor cursor = Cursor::Default, Semantics sem = {},
             bool passThrough = false, bool focusable = false);

// A click state, owned by the caller (its address is its tag). Lay it out
// over a widget; ask it for clicks in the same frame, before or after.
struct Click {
  Mods mods = ModNone;
  int clicks = 1;
  FPoint pos;
  Button button = Button::Primary;  // Enter and Space click as Primary
  TimePoint pressed{};              // when its press (or key) went down
};
// One press of a clickable, kept in its short history.
struct Press {
  TimePoint time{};      // when the button went down
  TimePoint endTime{};   // when it went up or was cancelled
  Button button = Button::Primary;
  Mods mods = ModNone;
  FPoint pos;            // in the area's pixels
  bool ended = false;    // the button went up or the hold was cancelled
  bool cancelled = false;// ended without a click (released outside, hold lost)
};
class Clickable {
 public:
  // Options, read at each layout.
  // The buttons it takes (the secondary one opens context menus).
  Button buttons = Button::Primary;
  // Presses go on to the areas below as well (a name inside a row: both
  // see the click).
  bool passThrough = false;
  // Enter and Space on the focused clickable click it; off, they go on to
  // the page's own keys (a listing's rows, whose Enter opens the selection).
  bool keyClicks = true;

  // Registers a focusable area the size of `content` (recorded first) and
  // draws the content. Space or Enter on the focused clickable clicks it.
  Dims layout(Ctx& ctx, WidgetRef content, Semantics sem = {Role::Button, ""},
              Cursor cursor = Cursor::Hand);
  // Same but over a given size; draws nothing.
  Dims layoutArea(Ctx& ctx, ISize size, Semantics sem = {Role::Button, ""},
                  Cursor cursor = Cursor::Hand);

  // One click of this frame, drained (false when none is left).
  bool clicked(Ctx& ctx);
  // Number of clicks of this frame not yet drained.
  int pendingClicks(Ctx& ctx);
  // Details of the last click drained.
  const Click& lastClick() const { return last; }
  bool hovered(Ctx& ctx);
  bool pressed(Ctx& ctx);
  bool focused(Ctx& ctx) const;
  void requestFocus(Ctx& ctx) const;
  // The last presses, newest first (at most historySize).
  static constexpr int historySize = 4;
  int pressCount() const { return historyLen; }
  const Press& press(int i) const { return history[(historyHead + historySize - i) % historySize]; }

 private:
  void update(Ctx& ctx);
  void endPress(TimePoint t, bool cancelled);
  uint64_t seenFrame = ~uint64_t(0);
  std::vector<Click> queue;
  Click last;
  bool isPressed = false;
  Button pressButton = Button::None;
  Press history[historySize];
  int historyHead = historySize - 1;
  int historyLen = 0;
};

// A drag gesture over an area: reports a start once the pointer moved the
// gesture's threshold from the press, then deltas, then the end.
class Draggable {
 public:
  // Options, read at each press: the distance a drag needs and the buttons
  // that start one.
  float thresholdDp = Input::dragThresholdDp;
  Button buttons = Button::Primary;

  struct Update {
    bool started = false;  // this frame the threshold was crossed
    bool dragging = false; // a drag is in progress
    bool ended = false;    // released (or cancelled) this frame
    bool cancelled = false;
    FPoint delta;          // total movement since the press, window pixels
    FPoint pos;            // current pointer, window pixels
    Button button = Button::None;  // of the gesture
    Mods mods = ModNone;           // at the press
    // A drag and drop this draggable started was delivered / cancelled.
    bool dropDelivered = false;
    bool dropCancelled = false;
  };
  // Registers the area (size) and processes this frame's events.
  Update layout(Ctx& ctx, ISize size, Cursor cursor = Cursor::Default);

 private:
  bool down = false, active = false;
  FPoint start;
  Button button = Button::None;
  Mods mods = ModNone;
  float threshold = 0;
};

}  // namespace kelvaro::ui
