/*
 * Turns drawing calls into a flat list of small Op records that a later flush walks. Data that
 * doesn't fit in an Op (paints, paths, text, input areas, general transforms) goes into side
 * lists, and the Op keeps its index there. Offset scopes and recordings are ranges of the same
 * list: an op is written first, the content follows, and the op's `end` is filled in afterwards.
 * Positions are kept as indexes because appending may move the storage. The Path functions build
 * contours as verbs with their points in a parallel list.
 */
#include "desktop/ui/ops.h"

#include <cmath>

#include "base/text.h"
#include "desktop/ui/ops_impl.h"

namespace kelvaro::ui {

// Maps (1, 0) to (cos, sin), so a positive angle turns +x towards +y: a quarter turn takes (1, 0)
// to about (0, 1).
Affine Affine::rotate(float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  return {c, -s, 0, s, c, 0};
}

Affine Affine::mul(const Affine& o) const {
  // Two offsets simply add up. Otherwise the order matters: offset(10, 0).mul(scale(2, 2)) scales
  // first and maps x = 3 to 16, not 26.
  if (isOffset() && o.isOffset()) return offset(c + o.c, f + o.f);
  return {a * o.a + b * o.d, a * o.b + b * o.e, a * o.c + b * o.f + c,
          d * o.a + e * o.d, d * o.b + e * o.e, d * o.c + e * o.f + f};
}

Path& Path::moveTo(FPoint p) {
  verbs.push_back(Verb::Move);
  points.push_back(p);
  return *this;
}
Path& Path::lineTo(FPoint p) {
  // A path has to begin with a Move, so the first lineTo only sets the starting point and draws no
  // segment.
  if (verbs.empty()) return moveTo(p);
  verbs.push_back(Verb::Line);
  points.push_back(p);
  return *this;
}
Path& Path::quadTo(FPoint c, FPoint to) {
  // With no current point the curve starts at its own first control point; cubicTo does the same.
  if (verbs.empty()) moveTo(c);
  verbs.push_back(Verb::Quad);
  points.push_back(c);
  points.push_back(to);
  return *this;
}
Path& Path::cubicTo(FPoint c1, FPoint c2, FPoint to) {
  if (verbs.empty()) moveTo(c1);
  verbs.push_back(Verb::Cubic);
  points.push_back(c1);
  points.push_back(c2);
  points.push_back(to);
  return *this;
}
Path& Path::close() {
  // Close adds a verb but no point, so verbs and points can't be walked with one index. On an
  // empty path it is dropped, which keeps empty() true and lets fillPath skip it.
  if (!verbs.empty()) verbs.push_back(Verb::Close);
  return *this;
}
Path& Path::rect(FRect r) {
  moveTo({r.x0, r.y0}).lineTo({r.x1, r.y0}).lineTo({r.x1, r.y1}).lineTo({r.x0, r.y1});
  return close();
}
Path& Path::roundRect(FRect r, float radius) {
  // Opposite corners may at most meet: a 100 by 20 rectangle with radius 30 gets radius 10. A
  // negative radius or size ends up as 0 and takes the plain rectangle.
  radius = std::max(0.0f, std::min(radius, std::min(r.width(), r.height()) / 2));
  if (radius <= 0) return rect(r);
  const float k = 0.5522847f * radius;  // cubic approximation of a quarter circle
  // Starts just after the top-left corner and runs through the top, right, bottom and left edges.
  // The last curve ends on this point again, so close() adds no visible edge.
  moveTo({r.x0 + radius, r.y0});
  lineTo({r.x1 - radius, r.y0});
  cubicTo({r.x1 - radius + k, r.y0}, {r.x1, r.y0 + radius - k}, {r.x1, r.y0 + radius});
  lineTo({r.x1, r.y1 - radius});
  cubicTo({r.x1, r.y1 - radius + k}, {r.x1 - radius + k, r.y1}, {r.x1 - radius, r.y1});
  lineTo({r.x0 + radius, r.y1});
  cubicTo({r.x0 + radius - k, r.y1}, {r.x0, r.y1 - radius + k}, {r.x0, r.y1 - radius});
  lineTo({r.x0, r.y0 + radius});
  cubicTo({r.x0, r.y0 + radius - k}, {r.x0 + radius - k, r.y0}, {r.x0 + radius, r.y0});
  return close();
}
// Four quarter curves from the point at +rx, going towards +y first. With positive radii this is
// the same direction as rect and roundRect, so under the non-zero rule one nested in another
// doesn't cut a hole.
Path& Path::ellipse(FPoint c, float rx, float ry) {
  const float kx = 0.5522847f * rx, ky = 0.5522847f * ry;
  moveTo({c.x + rx, c.y});
  cubicTo({c.x + rx, c.y + ky}, {c.x + kx, c.y + ry}, {c.x, c.y + ry});
  cubicTo({c.x - kx, c.y + ry}, {c.x - rx, c.y + ky}, {c.x - rx, c.y});
  cubicTo({c.x - rx, c.y - ky}, {c.x - kx, c.y - ry}, {c.x, c.y - ry});
  cubicTo({c.x + kx, c.y - ry}, {c.x + rx, c.y - ky}, {c.x + rx, c.y});
  return close();
}

Ops::Ops() : d(new Impl) {}
Ops::~Ops() { delete d; }

// The lists are cleared together because ops refer to the others by index. Recordings and op
// positions taken before this no longer mean anything.
void Ops::reset() {
  d->ops.clear();
  d->paints.clear();
  d->transforms.clear();
  d->open.clear();
  d->paths.clear();
  d->texts.clear();
  d->textPool.clear();
  d->areas.clear();
}

// An offset is one op over the range it covers (its pop sets the end), not
// a push and a pop: every row of a list has a few.
void Ops::pushOffset(float x, float y) { d->open.push_back(uint32_t(beginOffset(x, y))); }
// Returns the op's position rather than a reference, since ops added inside the scope may move the
// list.
size_t Ops::beginOffset(float x, float y) {
  const size_t at = d->ops.size();
  Op& o = d->ops.emplace_back(OpKind::Offset);
  o.r.x0 = x;
  o.r.y0 = y;
  return at;
}
// `end` is exclusive: an offset at 5 followed by three ops gets end 9 and covers 6 to 8.
void Ops::endOffset(size_t at) { d->ops[at].end = uint32_t(d->ops.size()); }
void Ops::pushTransform(const Affine& t) {
  // The marker tells popTransform that this entry needs a PopTransform op, whereas an entry from
  // pushOffset holds the position of the op whose `end` is to be set.
  d->open.push_back(Impl::kPushed);
  d->transforms.push_back(t);
  d->ops.emplace_back(OpKind::PushTransform).index = uint32_t(d->transforms.size() - 1);
}
void Ops::popTransform() {
  // back() and pop_back() don't check for an empty list, so both uses are guarded here.
  const uint32_t top = d->open.empty() ? Impl::kPushed : d->open.back();
  if (!d->open.empty()) d->open.pop_back();
  if (top == Impl::kPushed)
    d->ops.emplace_back(OpKind::PopTransform);
  else
    d->ops[top].end = uint32_t(d->ops.size());
}
void Ops::pushClip(const FRect& r) {
  Op o{OpKind::PushClip};
  o.r = r;
  d->ops.push_back(o);
}
void Ops::pushRoundClip(const FRect& r, float radius) {
  Op o{OpKind::PushRoundClip};
  o.r = r;
  o.radius = radius;
  d->ops.push_back(o);
}
void Ops::popClip() { d->ops.push_back(Op{OpKind::PopClip}); }
void Ops::pushOpacity(float alpha) {
  Op o{OpKind::PushOpacity};
  o.radius = alpha;
  d->ops.push_back(o);
}
void Ops::popOpacity() { d->ops.push_back(Op{OpKind::PopOpacity}); }

// Built in place: a frame adds thousands of these.
static Op& shapeOp(OpList& ops, OpKind k, FRect r, float radius, float width, uint32_t paint) {
  Op& o = ops.emplace_back(k);
  o.r = r;
  o.radius = radius;
  o.width = width;
  o.paint = paint;
  // The reference holds only until the next append to the list, so callers set `index` at once.
  return o;
}

void Ops::fillPath(const Path& p, const Paint& paint) {
  if (p.empty()) return;
  // The path is copied, so the caller may change or reuse its own afterwards.
  d->paths.push_back(p);
  const uint32_t pi = d->addPaint(paint);
  shapeOp(d->ops, OpKind::FillPath, {}, 0, 0, pi).index = uint32_t(d->paths.size() - 1);
}
void Ops::strokePath(const Path& p, float width, const Paint& paint) {
  if (p.empty() || width <= 0) return;
  d->paths.push_back(p);
  const uint32_t pi = d->addPaint(paint);
  shapeOp(d->ops, OpKind::StrokePath, {}, 0, width, pi).index = uint32_t(d->paths.size() - 1);
}
void Ops::fillRect(const FRect& r, const Paint& paint) {
  const uint32_t pi = d->addPaint(paint);
  shapeOp(d->ops, OpKind::FillRect, r, 0, 0, pi);
}
void Ops::fillRoundRect(const FRect& r, float radius, const Paint& paint) {
  const uint32_t pi = d->addPaint(paint);
  shapeOp(d->ops, OpKind::FillRoundRect, r, radius, 0, pi);
}
void Ops::strokeRoundRect(const FRect& r, float radius, float width, const Paint& paint) {
  if (width <= 0) return;
  const uint32_t pi = d->addPaint(paint);
  shapeOp(d->ops, OpKind::StrokeRoundRect, r, radius, width, pi);
}
void Ops::fillEllipse(FPoint c, float rx, float ry, const Paint& paint) {
  const uint32_t pi = d->addPaint(paint);
  // Kept as the bounding box: centre (50, 40) with radii 20 and 10 becomes (30, 30)-(70, 50).
  shapeOp(d->ops, OpKind::FillEllipse, {c.x - rx, c.y - ry, c.x + rx, c.y + ry}, 0, 0, pi);
}
void Ops::strokeEllipse(FPoint c, float rx, float ry, float width, const Paint& paint) {
  if (width <= 0) return;
  const uint32_t pi = d->addPaint(paint);
  shapeOp(d->ops, OpKind::StrokeEllipse, {c.x - rx, c.y - ry, c.x + rx, c.y + ry}, 0, width, pi);
}
void Ops::strokeLine(FPoint a, FPoint b, float width, const Paint& paint) {
  if (width <= 0) return;
  const uint32_t pi = d->addPaint(paint);
  // The rectangle just carries the two endpoints, so x1 may be less than x0 and its width means
  // nothing.
  shapeOp(d->ops, OpKind::StrokeLine, {a.x, a.y, b.x, b.y}, 0, width, pi);
}

// The bytes are copied into the frame's pool, so `s` need not outlive the call.
void Ops::text(ImFont* font, float drawSizePx, float emPx, FPoint pos, Color col, std::string_view s) {
  if (!font || s.empty()) return;
  // Drawn as measured: ill-formed UTF-8 becomes U+FFFD the way the text
  // functions decode it.
  const uint32_t off = uint32_t(d->textPool.size());
  if (isValidUtf8(s))
    d->textPool.append(s);
  else
    d->textPool.append(sanitizeUtf8(s));
  // The length is taken from the pool, not from `s`, because the replacement can be longer: U+FFFD
  // takes three bytes in UTF-8.
  d->texts.push_back(TextRec{font, drawSizePx, emPx, pos, col, off, uint32_t(d->textPool.size() - off)});
  d->ops.emplace_back(OpKind::Text).index = uint32_t(d->texts.size() - 1);
}

// Skips the validity scan, so ill-formed bytes would go into the pool unchanged.
void Ops::checkedText(ImFont* font, float drawSizePx, float emPx, FPoint pos, Color col, std::string_view s) {
  if (!font || s.empty()) return;
  const uint32_t off = uint32_t(d->textPool.size());
  d->textPool.append(s);
  d->texts.push_back(TextRec{font, drawSizePx, emPx, pos, col, off, uint32_t(s.size())});
  d->ops.emplace_back(OpKind::Text).index = uint32_t(d->texts.size() - 1);
}

void Ops::area(AreaSpec spec) {
  d->areas.push_back(std::move(spec));
  d->ops.emplace_back(OpKind::Area).index = uint32_t(d->areas.size() - 1);
}

// The op is added before the caller has filled the area in, which works because it holds only the
// index.
AreaSpec& Ops::newArea() {
  AreaSpec& a = d->areas.emplace_back();
  d->ops.emplace_back(OpKind::Area).index = uint32_t(d->areas.size() - 1);
  return a;
}

void Ops::textCaret(IRect local) {
  Op o{OpKind::Caret};
  o.r = {float(local.x0), float(local.y0), float(local.x1), float(local.y1)};
  d->ops.push_back(o);
}

size_t Ops::beginRecord() {
  d->ops.emplace_back(OpKind::Macro);
  return d->ops.size() - 1;
}

// The range starts just after the Macro op, and placeWhereMade relies on that to find it. With
// mark 7 and three ops recorded, the recording is [8, 11) and the Macro's end is 11. If nothing
// was recorded, begin equals end and the recording isn't valid, so placing it does nothing.
Recording Ops::endRecord(size_t mark) {
  Recording r{mark + 1, d->ops.size()};
  d->ops[mark].end = uint32_t(d->ops.size());
  return r;
}

void Ops::replay(const Recording& r) { replayAt(r, 0, 0); }

size_t Ops::count() const { return d->ops.size(); }

// `clipOp` is the value of count() just before the clip was pushed. A rounded clip keeps its
// radius.
void Ops::setClipRect(size_t clipOp, const FRect& r) { d->ops[clipOp].r = r; }

void Ops::placeWhereMade(const Recording& r, float x, float y) {
  if (!r.valid()) return;
  Op& m = d->ops[r.begin - 1];  // the recording's Macro becomes an offset scope over the same ops
  // `end` stays as endRecord set it: it said where to skip to, and now says how far the offset
  // reaches.
  m.kind = OpKind::Offset;
  m.r = {x, y, 0, 0};
}

// Adds one op that names the range, whatever its length; the recorded ops aren't copied.
void Ops::replayAt(const Recording& r, float x, float y) {
  if (!r.valid()) return;
  Op& o = d->ops.emplace_back(OpKind::Call);
  o.begin = uint32_t(r.begin);
  o.end = uint32_t(r.end);
  o.r = {x, y, 0, 0};
}

Recorded record(Ctx& ctx, WidgetRef w) {
  // beginRecord and endRecord, here without a call to either.
  OpList& ops = ctx.ops->impl().ops;
  const size_t mark = ops.size();
  ops.emplace_back(OpKind::Macro);
  Recorded out;
  // The widget may add ops and so move the storage, which is why the Macro is looked up again by
  // `mark` afterwards. The end of the range is known only once this returns.
  out.dims = w(ctx);
  out.rec = {mark + 1, ops.size()};
  ops[mark].end = uint32_t(ops.size());
  return out;
}

void place(Ctx& ctx, const Recording& r, int x, int y) {
  if (!r.valid()) return;
  ctx.ops->replayAt(r, float(x), float(y));
}

}  // namespace kelvaro::ui
