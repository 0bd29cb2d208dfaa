// Constraint layout of the desktop UI layer.
//
// A widget is a function of the frame's layout context: it lays itself out
// within ctx.cs (minimum and maximum size in pixels), records its drawing and
// input areas into ctx.ops at the origin of the current transform, and
// returns its dimensions. Containers place children by recording them and
// replaying the recording at an offset (see ops.h).
//
// Widgets keep no state of their own: anything that lasts between frames
// (click states, editors, scroll positions) is owned by the caller and
// passed in.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

#include "desktop/ui/units.h"

namespace kelvaro::ui {

class Ops;
class Input;
class FontMgr;
class Scheduler;

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct Constraints {
  ISize min;
  ISize max;

  // Exactly this size.
  static Constraints tight(ISize s) { return {s, s}; }
  // Anything from 0 up to s.
  static Constraints loose(ISize s) { return {{0, 0}, s}; }
  // s clamped into [min, max] on each axis.
  ISize constrain(ISize s) const;
};

// What a widget returns: its size in pixels and the distance from its bottom
// edge up to the baseline of its (first) text line, 0 when it has none.
struct Dims {
  ISize size;
  int baseline = 0;
};

// The per-frame layout context. Copied freely: containers copy it to give a
// child other constraints; the pointers stay shared.
struct Ctx {
  Constraints cs;
  Metric metric;
  TimePoint now;
  Ops* ops = nullptr;
  Input* in = nullptr;
  FontMgr* fonts = nullptr;
  Scheduler* sched = nullptr;

  int dp(double v) const { return metric.dp(v); }
  int sp(double v) const { return metric.sp(v); }
  FPoint dpPt(double x, double y) const { return metric.dpPt(x, y); }

  // The same context with other constraints.
  Ctx with(Constraints c) const {
    Ctx k = *this;
    k.cs = c;
    return k;
  }
  // Ask for another frame as soon as possible / not later than t.
  void invalidate() const;
  void invalidateAt(TimePoint t) const;
};

using Widget = std::function<Dims(Ctx&)>;

enum class Axis { Horizontal, Vertical };

// Where the free space of a flex goes along its main axis.
enum class Spacing {
  End,      // children packed at the start, free space after them
  Start,    // free space first, children packed at the end
  Sides,    // half the free space on each side
  Around,   // free space around each child, half at the ends
  Between,  // free space between children only
  Evenly,   // equal free space between and at both ends
};

// Cross-axis placement of children.
enum class Alignment { Start, End, Middle, Baseline };

struct FlexChild {
  Widget widget;
  bool flexed = false;
  float weight = 0;
};
inline FlexChild rigid(Widget w) { return {std::move(w), false, 0}; }
inline FlexChild flexed(float weight, Widget w) { return {std::move(w), true, weight}; }

// A row (Horizontal) or column (Vertical). Rigid children are laid out
// first with a loose main-axis constraint; the remaining space is shared
// among flexed children by weight (each gets floor(rest·w/Σw), the last one
// the rounding remainder), each forced to exactly its share. Cross-axis:
// the children get min 0 (or the flex's min when cross-expanding is asked by
// a tight constraint) and are aligned by `alignment`. The flex's size is the
// constrained sum on the main axis and the largest child on the cross axis.
struct Flex {
  Axis axis = Axis::Horizontal;
  Spacing spacing = Spacing::End;
  Alignment alignment = Alignment::Start;
  Dims layout(Ctx& ctx, const std::vector<FlexChild>& children) const;
};
Dims row(Ctx& ctx, Alignment a, const std::vector<FlexChild>& children);
Dims column(Ctx& ctx, Alignment a, const std::vector<FlexChild>& children);

// Space around a widget, in dp.
struct Inset {
  float top = 0, right = 0, bottom = 0, left = 0;
  static Inset uniform(float v) { return {v, v, v, v}; }
  Dims layout(Ctx& ctx, const Widget& w) const;
};

// Eight compass directions and the centre, for placing a child in a box.
enum class Direction { NW, N, NE, E, SE, S, SW, W, Center };

// Positions a widget laid out with min 0 inside the incoming constraints'
// minimum size (or its own size when bigger); returns max(min, child).
Dims direction(Ctx& ctx, Direction d, const Widget& w);
Dims center(Ctx& ctx, const Widget& w);

// Children of a stack: stacked ones are laid out loosely first; expanded
// ones then get a minimum of the largest stacked size. All are drawn in
// order (later on top) aligned by the stack's direction.
struct StackChild {
  Widget widget;
  bool expanded = false;
};
inline StackChild stacked(Widget w) { return {std::move(w), false}; }
inline StackChild expanded(Widget w) { return {std::move(w), true}; }
Dims stack(Ctx& ctx, Direction alignment, const std::vector<StackChild>& children);

// Empty space of the given size in dp (clamped by the constraints).
Dims spacer(Ctx& ctx, float wDp, float hDp);
// A widget value for a fixed empty gap.
Widget gap(float wDp, float hDp);

// Lays w out with exactly this size in pixels.
Dims sized(Ctx& ctx, ISize size, const Widget& w);

// ---- scrolling lists -------------------------------------------------

// Scroll position of a list, owned by the caller. `first` is the index of
// the first visible element and `offset` how many pixels of it are scrolled
// out of view. The list clamps both every frame.
struct ListPosition {
  int first = 0;
  int offset = 0;
  // Filled in by the list each frame.
  int count = 0;
  int visible = 0;       // elements at least partly visible
  bool atEnd = false;    // the last element ends within the viewport
  // The viewport's end minus the end of the last visible element: negative
  // while that element runs past the end, positive when the elements end
  // short of it (the whole viewport for an empty list).
  int offsetLast = 0;
  // Estimated main-axis size of all elements in pixels: the visible ones as
  // measured, the others at their mean size.
  int length = 0;
  // Set to true to keep the view at the end when elements are added.
  bool stickToEnd = false;
};

// Caller-owned state of a list: position and the scroll bar's gestures.
struct ListState {
  ListPosition position;
  // Internal state of the scroll bar drag; do not touch.
  bool barDragging = false;
  float barGrab = 0;
  int barTag = 0;
  // Pixels of wheel movement per notch, in dp.
  float wheelStepDp = 48;
  // Scroll by a number of pixels (positive = towards the end).
  void scrollBy(int px) { pendingScroll += px; }
  void scrollTo(int index) { position.first = index; position.offset = 0; }
  int pendingScroll = 0;
  // Geometry of the last frame, for the bar's drag.
  float avgSize = 0;
  int viewMain = 0;
};

struct ListStyle {
  Axis axis = Axis::Vertical;
  // true: the bar floats over the content; false: it takes its own strip.
  bool floatingBar = false;
  bool showBar = true;
  float barWidthDp = 6;
  // Distance of the bar's track from the list's edges (start, end, side), dp.
  float trackInsetStartDp = 2;
  float trackInsetEndDp = 2;
  float trackInsetSideDp = 2;
  // The thumb is never shorter than this (nor than the track), dp.
  float minThumbDp = 20;
  Color thumb{0, 0, 0, 60};
  Color thumbActive{0, 0, 0, 110};
  Color track{0, 0, 0, 0};
};

// A virtualised list: only the elements in view (plus the one crossing each
// edge) are laid out, so a list of thousands of rows costs what is visible.
// Elements are laid out with the list's cross-axis constraints and an
// unbounded main axis. The list fills the maximum size on its main axis.
// Wheel events over the list and drags of the bar scroll it.
using ListElement = std::function<Dims(Ctx&, int index)>;
Dims list(Ctx& ctx, ListState& state, const ListStyle& style, int count, const ListElement& element);

}  // namespace kelvaro::ui
