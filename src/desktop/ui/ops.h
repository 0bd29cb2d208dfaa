// The operation list of one frame: drawing, clipping, transforms, input
// areas and recordings.
//
// Widgets add operations at the origin of the current transform. A
// Recording captures a range of operations without drawing them, so that a
// container can measure a child and then replay it at an offset (centring,
// a card behind its content, a shadow before a surface). After the layout
// the frame flushes the list once into ImGui's background draw list and
// resolves the input areas to window coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/layout.h"
#include "desktop/ui/units.h"

struct ImFont;

namespace kelvaro::ui {

// 2-D affine transform: x' = a·x + b·y + c; y' = d·x + e·y + f.
struct Affine {
  float a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
  static Affine offset(float x, float y) { return {1, 0, x, 0, 1, y}; }
  static Affine scale(float sx, float sy) { return {sx, 0, 0, 0, sy, 0}; }
  static Affine rotate(float radians);
  // this after other: apply `other` first.
  Affine mul(const Affine& other) const;
  FPoint apply(FPoint p) const { return {a * p.x + b * p.y + c, d * p.x + e * p.y + f}; }
  bool isOffset() const { return a == 1 && b == 0 && d == 0 && e == 1; }
};

// A colour or a linear gradient between two points (in the local
// coordinates of the shape), used to fill or stroke a shape.
struct Paint {
  Color color{};
  bool gradient = false;
  FPoint p0, p1;
  Color c0{}, c1{};
  Paint() = default;
  Paint(Color c) : color(c) {}  // NOLINT: a colour is a paint
  Paint(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : color{r, g, b, a} {}
  static Paint linear(FPoint p0, Color c0, FPoint p1, Color c1) {
    Paint p;
    p.gradient = true;
    p.p0 = p0;
    p.p1 = p1;
    p.c0 = c0;
    p.c1 = c1;
    return p;
  }
};

// A path of lines and quadratic and cubic Bézier curves, in local pixels.
// Several contours are allowed; fills use the non-zero rule, so concave
// and self-overlapping shapes fill as expected.
class Path {
 public:
  Path& moveTo(FPoint p);
  Path& lineTo(FPoint p);
  Path& quadTo(FPoint ctrl, FPoint to);
  Path& cubicTo(FPoint c1, FPoint c2, FPoint to);
  Path& close();
  // Convenience contours.
  Path& rect(FRect r);
  Path& roundRect(FRect r, float radius);
  Path& ellipse(FPoint centre, float rx, float ry);
  bool empty() const { return verbs.empty(); }

  enum class Verb : uint8_t { Move, Line, Quad, Cubic, Close };
  std::vector<Verb> verbs;
  std::vector<FPoint> points;
};

// A captured range of operations. Replaying it adds a call to the current
// operation list under the current transform; a recording may be replayed
// any number of times within the frame it was made in.
struct Recording {
  size_t begin = 0;
  size_t end = 0;
  bool valid() const { return end > begin; }
};

// What the flush emits besides triangles: every drawn text and shape, in
// window pixels, in drawing order. Tests read these instead of pixels.
struct DrawnText {
  std::string text;
  FPoint pos;       // top-left of the line box
  float sizePx = 0; // em size in pixels
  Color color;
  IRect clip;       // the clip in force (window pixels)
};
struct DrawnShape {
  enum class Kind { Fill, Stroke } kind = Kind::Fill;
  FRect bounds;     // bounds of the shape's outline in window pixels
  Color color;      // the solid colour, or c0 of a gradient
  bool gradient = false;
  float strokeWidth = 0;
};

enum class Cursor : uint8_t { Default, Text, Hand, NotAllowed };

enum class Role : uint8_t { None, Button, Text, Editor, Link, List, Image };
struct Semantics {
  Role role = Role::None;
  std::string description;
};

// An input area as recorded: a rectangle in local pixels, named by a tag.
struct AreaSpec {
  const void* tag = nullptr;
  IRect rect;
  Cursor cursor = Cursor::Default;
  // Pointer events pass on to the areas below as well.
  bool passThrough = false;
  // Takes keyboard focus (Tab order = registration order of the frame).
  bool focusable = false;
  // Wants wheel events; scrollDirs says where it can move now. The wheel
  // goes, per axis, to the innermost scrolling area under the pointer that
  // can move that way.
  bool scroll = false;
  uint8_t scrollDirs = 0;
  // The wheel passes on to the areas below (a click catcher over a page
  // that still scrolls), whatever passThrough says of the other events.
  bool wheelThrough = false;
  // Drawn by where the pointer is inside it, not only whether it is over
  // it (a scroll bar's thumb): every pointer move over it gets a frame.
  bool tracksPointer = false;
  // Starts a modal layer (see Input::beginModalLayer).
  bool modal = false;
  // Accepts drops of this MIME type (empty: no drops).
  std::string dropMime;
  Semantics semantics;
  // Resolved by the frame: the modal layer the area lies in (0 = none).
  int layer = 0;
};

// Directions a scrolling area can move (AreaSpec::scrollDirs).
enum ScrollDir : uint8_t { ScrollLeft = 1, ScrollRight = 2, ScrollUp = 4, ScrollDown = 8 };

class Ops {
 public:
  Ops();
  ~Ops();
  Ops(const Ops&) = delete;
  Ops& operator=(const Ops&) = delete;

  void reset();

  // Transforms (offsets are the common case). Each push needs its pop.
  void pushOffset(float x, float y);
  void pushTransform(const Affine& t);
  void popTransform();
  // An offset over what is added until endOffset(at), for a scope that
  // keeps `at` itself (OffsetScope): no stack of open offsets to keep.
  size_t beginOffset(float x, float y);
  void endOffset(size_t at);

  // Clips in local pixels; the rounded clip clips drawing to a rounded
  // rectangle. Input areas are clipped by the rectangle of either.
  void pushClip(const FRect& r);
  void pushRoundClip(const FRect& r, float radius);
  void popClip();

  // Multiplies the alpha of everything drawn until the pop (nested ones multiply).
  void pushOpacity(float alpha);
  void popOpacity();

  // Shapes.
  void fillPath(const Path& p, const Paint& paint);
  void strokePath(const Path& p, float width, const Paint& paint);
  void fillRect(const FRect& r, const Paint& paint);
  void fillRoundRect(const FRect& r, float radius, const Paint& paint);
  void strokeRoundRect(const FRect& r, float radius, float width, const Paint& paint);
  void fillEllipse(FPoint centre, float rx, float ry, const Paint& paint);
  void strokeEllipse(FPoint centre, float rx, float ry, float width, const Paint& paint);
  void strokeLine(FPoint a, FPoint b, float width, const Paint& paint);

  // One line of text with its line box's top-left at `pos`. The text is
  // drawn as it stands (never interpreted as a format). `drawSizePx` is the
  // size the font is drawn at (the font's own size when it matches).
  void text(ImFont* font, float drawSizePx, float emPx, FPoint pos, Color col, std::string_view s);
  // The same for text the caller has already found well-formed (UTF-8).
  void checkedText(ImFont* font, float drawSizePx, float emPx, FPoint pos, Color col, std::string_view s);

  // An input area in local pixels.
  void area(AreaSpec spec);
  // The same, made in place for the caller to fill in at once (the
  // reference lasts until the next area).
  AreaSpec& newArea();

  // The focused editor's caret, in local pixels. Where a recording finally
  // lands is known only when the frame is flushed, so the caret is resolved
  // to window pixels then and handed to the input router, which places the
  // input method's window there in the same frame (the last caret of a
  // frame wins; a frame without one turns text input off).
  void textCaret(IRect local);

  // Recording: everything added between begin and end goes into the
  // recording and is not drawn until replayed.
  size_t beginRecord();
  Recording endRecord(size_t mark);
  void replay(const Recording& r);
  // The same at an offset (one operation instead of three).
  void replayAt(const Recording& r, float x, float y);
  // Draws a recording where it was made, at an offset, instead of adding a
  // call to it here: the same picture as replayAt when everything added
  // since the recording began is recordings that are drawn later than it,
  // or never (see InOrder). At most once per recording; it may still be
  // replayed as well.
  void placeWhereMade(const Recording& r, float x, float y);

  // Number of operations so far (where the next one goes).
  size_t count() const;
  // Sets the rectangle of the clip pushed as operation `clipOp`, for a clip
  // that must come before content whose size decides it (before the frame
  // is flushed).
  void setClipRect(size_t clipOp, const FRect& r);

  // Internal (the flush reads this).
  struct Impl;
  Impl& impl() { return *d; }

 private:
  Impl* d;
};

// RAII helpers over the Ops stacks.
class OffsetScope {
 public:
  OffsetScope(Ctx& ctx, float x, float y) : ops(ctx.ops), at(ops->beginOffset(x, y)) {}
  ~OffsetScope() { ops->endOffset(at); }
  OffsetScope(const OffsetScope&) = delete;
  OffsetScope& operator=(const OffsetScope&) = delete;

 private:
  Ops* ops;
  size_t at;
};
class TransformScope {
 public:
  TransformScope(Ctx& ctx, const Affine& t) : ops(ctx.ops) { ops->pushTransform(t); }
  ~TransformScope() { ops->popTransform(); }
  TransformScope(const TransformScope&) = delete;
  TransformScope& operator=(const TransformScope&) = delete;

 private:
  Ops* ops;
};
class ClipScope {
 public:
  ClipScope(Ctx& ctx, const FRect& r) : ops(ctx.ops) { ops->pushClip(r); }
  ClipScope(Ctx& ctx, const FRect& r, float radius) : ops(ctx.ops) { ops->pushRoundClip(r, radius); }
  ~ClipScope() { ops->popClip(); }
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

 private:
  Ops* ops;
};
class OpacityScope {
 public:
  OpacityScope(Ctx& ctx, float a) : ops(ctx.ops) { ops->pushOpacity(a); }
  ~OpacityScope() { ops->popOpacity(); }
  OpacityScope(const OpacityScope&) = delete;
  OpacityScope& operator=(const OpacityScope&) = delete;

 private:
  Ops* ops;
};

// Lays a widget out while recording it; nothing is drawn until the
// recording is replayed (with `place` or `replay`).
struct Recorded {
  Recording rec;
  Dims dims;
};
Recorded record(Ctx& ctx, WidgetRef w);
// Replays a recording at an offset in the current transform.
void place(Ctx& ctx, const Recording& r, int x, int y);

// Places recordings in drawing order for a container that, since it made
// this, has added nothing but recordings (its children's): each is drawn
// where it was made while that keeps the order (it was made after every
// one placed so far, and none needed a call), the others by a call as
// `place` does. The same picture, without a call for most children.
class InOrder {
 public:
  explicit InOrder(Ctx& ctx) : ops(ctx.ops), drawnTo(ctx.ops->count()) {}
  void place(const Recording& r, int x, int y) {
    if (!r.valid()) return;
    if (!called && r.begin - 1 >= drawnTo) {
      ops->placeWhereMade(r, float(x), float(y));
      drawnTo = r.end;
    } else {
      ops->replayAt(r, float(x), float(y));
      called = true;
    }
  }

 private:
  Ops* ops;
  size_t drawnTo;
  bool called = false;
};

}  // namespace kelvaro::ui
