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

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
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
  // s clamped into [min, max] on each axis (inline: every widget asks).
  ISize constrain(ISize s) const {
    return {std::clamp(s.x, min.x, std::max(min.x, max.x)), std::clamp(s.y, min.y, std::max(min.y, max.y))};
  }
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

// A non-owning reference to a callable, for arguments used during the
// call only: it never allocates, whatever the callable captures. It must
// not outlive the callable it refers to (a temporary lambda lives until the
// end of the full expression that made it).
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  FnRef() = default;
  FnRef(std::nullptr_t) {}  // NOLINT: none
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef> && !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                                 std::is_invocable_r_v<R, F&, A...>>>
  FnRef(F&& f) {  // NOLINT: any callable converts
    if constexpr (requires { { f.callTarget() } -> std::same_as<std::pair<void*, R (*)(void*, A...)>>; }) {
      // An InlineFn of the same signature: its callable is called directly,
      // not through its own call operator (a child of every container).
      std::tie(obj, call) = f.callTarget();
    } else {
      obj = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
      call = [](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); };
      if constexpr (std::is_constructible_v<bool, const std::decay_t<F>&>)
        if (!static_cast<bool>(f)) call = nullptr;  // an empty std::function stays empty
    }
  }
  R operator()(A... a) const { return call(obj, std::forward<A>(a)...); }
  explicit operator bool() const { return call != nullptr; }

 private:
  void* obj = nullptr;
  R (*call)(void*, A...) = nullptr;
};

// An owning callable that keeps callables up to N bytes in place (no heap
// allocation for the usual lambda), larger ones on the heap.
template <class Sig, size_t N = 64>
class InlineFn;
template <class R, class... A, size_t N>
class InlineFn<R(A...), N> {
 public:
  InlineFn() = default;
  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, InlineFn> && std::is_invocable_r_v<R, D&, A...>>>
  InlineFn(F&& f) {  // NOLINT: any callable converts
    if constexpr (requires(const D& d) { static_cast<bool>(d); })
      if (!static_cast<bool>(f)) return;  // an empty std::function or reference stays empty
    if constexpr (sizeof(D) <= N && alignof(D) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<D>) {
      ::new (static_cast<void*>(buf)) D(std::forward<F>(f));
      ops = &inlineOps<D>;
    } else {
      *reinterpret_cast<D**>(buf) = new D(std::forward<F>(f));
      ops = &heapOps<D>;
    }
  }
  InlineFn(const InlineFn& o) : ops(o.ops) {
    if (ops) copyFrom(o);
  }
  InlineFn& operator=(const InlineFn& o) {
    if (this != &o) {
      reset();
      ops = o.ops;
      if (ops) copyFrom(o);
    }
    return *this;
  }
  ~InlineFn() { reset(); }
  R operator()(A... a) const { return ops->call(const_cast<unsigned char*>(buf), std::forward<A>(a)...); }
  explicit operator bool() const { return ops != nullptr; }
  // What a FnRef to this calls: the callable and its call (none when empty).
  std::pair<void*, R (*)(void*, A...)> callTarget() const {
    return {const_cast<unsigned char*>(buf), ops ? ops->call : nullptr};
  }

 private:
  struct Ops {
    R (*call)(void*, A...);
    void (*copy)(void*, const void*);
    void (*destroy)(void*);
  };
  // A callable of plain bytes (most lambdas: they capture references) is
  // copied as bytes and needs no destruction: no call for either, as
  // children are made and dropped for every row of a frame.
  template <class D>
  static constexpr bool plain = std::is_trivially_copyable_v<D> && std::is_trivially_destructible_v<D>;
  template <class D>
  static constexpr Ops inlineOps{
      [](void* p, A... a) -> R { return (*static_cast<D*>(p))(std::forward<A>(a)...); },
      plain<D> ? nullptr : +[](void* to, const void* from) { ::new (to) D(*static_cast<const D*>(from)); },
      plain<D> ? nullptr : +[](void* p) { static_cast<D*>(p)->~D(); }};
  template <class D>
  static constexpr Ops heapOps{
      [](void* p, A... a) -> R { return (**static_cast<D**>(p))(std::forward<A>(a)...); },
      [](void* to, const void* from) { *static_cast<D**>(to) = new D(**static_cast<D* const*>(from)); },
      [](void* p) { delete *static_cast<D**>(p); }};
  void copyFrom(const InlineFn& o) {
    if (ops->copy)
      ops->copy(buf, o.buf);
    else
      std::memcpy(buf, o.buf, N);
  }
  void reset() {
    if (ops && ops->destroy) ops->destroy(buf);
    ops = nullptr;
  }
  alignas(std::max_align_t) unsigned char buf[N];
  const Ops* ops = nullptr;
};

// A widget value (owning: it may be kept) and a widget argument (borrowed).
using Widget = std::function<Dims(Ctx&)>;
using WidgetRef = FnRef<Dims(Ctx&)>;
// A widget kept by a container's child: owning, in place.
using ChildWidget = InlineFn<Dims(Ctx&)>;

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

// A child keeps its widget in place (a copy of the lambda, no heap for the
// usual captures), so children may be built by helpers and kept in vectors.
struct FlexChild {
  ChildWidget widget;
  bool flexed = false;
  float weight = 0;
};
template <class F>
FlexChild rigid(F&& w) {
  return {ChildWidget(std::forward<F>(w)), false, 0};
}
template <class F>
FlexChild flexed(float weight, F&& w) {
  return {ChildWidget(std::forward<F>(w)), true, weight};
}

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
  Dims layout(Ctx& ctx, std::span<const FlexChild> children) const;
  Dims layout(Ctx& ctx, std::initializer_list<FlexChild> children) const {
    return layout(ctx, std::span<const FlexChild>(children.begin(), children.size()));
  }
};
Dims row(Ctx& ctx, Alignment a, std::initializer_list<FlexChild> children);
Dims column(Ctx& ctx, Alignment a, std::initializer_list<FlexChild> children);
Dims row(Ctx& ctx, Alignment a, std::span<const FlexChild> children);
Dims column(Ctx& ctx, Alignment a, std::span<const FlexChild> children);

// Space around a widget, in dp.
struct Inset {
  float top = 0, right = 0, bottom = 0, left = 0;
  static Inset uniform(float v) { return {v, v, v, v}; }
  Dims layout(Ctx& ctx, WidgetRef w) const;
};

// Eight compass directions and the centre, for placing a child in a box.
enum class Direction { NW, N, NE, E, SE, S, SW, W, Center };

// Positions a widget laid out with min 0 inside the incoming constraints'
// minimum size (or its own size when bigger); returns max(min, child).
Dims direction(Ctx& ctx, Direction d, WidgetRef w);
Dims center(Ctx& ctx, WidgetRef w);

// Children of a stack: stacked ones are laid out loosely first; expanded
// ones then get a minimum of the largest stacked size. All are drawn in
// order (later on top) aligned by the stack's direction.
struct StackChild {
  ChildWidget widget;
  bool expanded = false;
};
template <class F>
StackChild stacked(F&& w) {
  return {ChildWidget(std::forward<F>(w)), false};
}
template <class F>
StackChild expanded(F&& w) {
  return {ChildWidget(std::forward<F>(w)), true};
}
Dims stack(Ctx& ctx, Direction alignment, std::span<const StackChild> children);
Dims stack(Ctx& ctx, Direction alignment, std::initializer_list<StackChild> children);

// Empty space of the given size in dp (clamped by the constraints).
Dims spacer(Ctx& ctx, float wDp, float hDp);
// A widget value for a fixed empty gap.
Widget gap(float wDp, float hDp);

// Lays w out with exactly this size in pixels.
Dims sized(Ctx& ctx, ISize size, WidgetRef w);

// ---- scroll bars -----------------------------------------------------

// The one scroll bar of every list and scrolling area. It shows which part
// of the content is in view as fractions of the whole (start, end in 0..1)
// and reports what the user asked for this frame: dragging the thumb moves
// the content by the fraction the pointer moved along the track, a press
// on the track pages by one view (or jumps the thumb there), the wheel over
// the bar scrolls like the wheel over the content.
struct ScrollBarStyle {
  Axis axis = Axis::Vertical;
  // Floating: the bar lies over the content. Gutter: it takes a strip of
  // its own (the owner keeps `strip()` free for it).
  bool floating = false;
  float thicknessDp = 6;      // the thumb's width
  float insetStartDp = 2;     // the track's distance from the ends
  float insetEndDp = 2;
  float insetSideDp = 2;      // and from the sides of its strip
  float minThumbDp = 20;      // never shorter (nor longer than the track)
  float radiusDp = -1;        // corner radius; < 0: half the thickness
  Color thumb{0, 0, 0, 60};
  Color thumbHover{0, 0, 0, 90};
  Color thumbActive{0, 0, 0, 110};
  Color track{0, 0, 0, 0};
  enum class TrackPress : uint8_t { Page, Jump } trackPress = TrackPress::Page;
  // Width of the strip the bar needs across its axis, in pixels.
  int strip(const Ctx& ctx) const;
};

// The thin bar the pages share: a 6 dp thumb with 3 dp corners in `ink`,
// faint at rest (alpha 150) and firmer under the pointer or in a drag
// (alpha 200), never shorter than `minThumbDp`; floating over the content,
// in the default insets, with no track drawn. Owners change what differs.
ScrollBarStyle thinScrollBar(Color ink, float minThumbDp);

// Caller-owned state of a scroll bar (its address names the bar's area).
struct ScrollBarState {
  bool dragging = false;
  float grab = 0;        // where in the thumb the drag began (fraction of the track)
  float lastFrac = 0;    // thumb start at the last drag update
  float wheel = 0;       // px of wheel over the bar this frame (read by the owner)
};

struct ScrollBarResult {
  float delta = 0;       // fraction of the content to scroll by (signed)
  float wheelPx = 0;     // wheel over the bar this frame, pixels along its axis
  bool hovered = false;  // the pointer is over the thumb
  bool shown = false;
  FRect thumb;           // where the thumb was drawn (local pixels)
};

// Lays the bar out over the strip (0,0)-(ctx.cs.max): the track runs the
// strip's length, the thumb sits `insetSideDp` in from its side. `canMove`
// is where the content can scroll (ScrollDir bits) for the wheel.
ScrollBarResult scrollBar(Ctx& ctx, ScrollBarState& st, const ScrollBarStyle& style, float start, float end,
                          uint8_t canMove = 0);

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

struct Recorded;

// Caller-owned state of a list: position and the scroll bar's gestures.
struct ListState {
  ListPosition position;
  ScrollBarState bar;        // its address names the bar's input area
  bool barDragging = false;  // mirrors bar.dragging
  // Scroll by a number of pixels (positive = towards the end).
  void scrollBy(int px) { pendingScroll += px; }
  void scrollTo(int index) { position.first = index; position.offset = 0; pendingEnsure = -1; pendingEnd = false; }
  // At the next layout: scroll just enough that the element is wholly in
  // view (its start at the top when it is taller than the view).
  void ensureVisible(int index) { pendingEnsure = index; pendingEnd = false; }
  // At the next layout: the last element ends at the end of the view.
  void scrollToEnd() { pendingEnd = true; pendingEnsure = -1; }
  int pendingScroll = 0;
  int pendingEnsure = -1;
  bool pendingEnd = false;
  // Geometry of the last frame, for the bar's drag.
  float avgSize = 0;
  int viewMain = 0;
  // Working storage of the layout, kept to avoid allocating every frame.
  std::shared_ptr<std::vector<std::pair<int, Recorded>>> scratch;
};

struct ListStyle {
  Axis axis = Axis::Vertical;
  bool showBar = true;
  // The bar (its floating flag: over the content or in its own strip).
  ScrollBarStyle bar;
};

// A virtualised list: only the elements in view (plus the one crossing each
// edge) are laid out, so a list of thousands of rows costs what is visible.
// Elements are laid out with the list's cross-axis constraints and an
// unbounded main axis. The list fills the maximum size on its main axis.
// Wheel events over the list and the bar's gestures scroll it; the wheel
// reaches it only while it can move that way, so an outer scrolling area
// takes over at its ends.
using ListElement = std::function<Dims(Ctx&, int index)>;
using ListElementRef = FnRef<Dims(Ctx&, int index)>;
Dims list(Ctx& ctx, ListState& state, const ListStyle& style, int count, ListElementRef element);

}  // namespace kelvaro::ui
