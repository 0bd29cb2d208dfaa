// The containers: each lays out and records its children.
#include "desktop/ui/layout.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "desktop/ui/input.h"
#include "desktop/ui/ops.h"

namespace kelvaro::ui {

namespace {

int mainOf(Axis a, ISize s) { return a == Axis::Horizontal ? s.x : s.y; }
int crossOf(Axis a, ISize s) { return a == Axis::Horizontal ? s.y : s.x; }
ISize make(Axis a, int main, int cross) {
  return a == Axis::Horizontal ? ISize{main, cross} : ISize{cross, main};
}

}  // namespace

// Per-call storage of a container's recorded children: on the stack for
// the usual handful, on the heap beyond. Every slot is written (each child
// is laid out) before it is read, so none is made empty first.
struct RecBuf {
  static constexpr size_t kLocal = 16;
  explicit RecBuf(size_t n) {
    if (n > kLocal) heap.resize(n);
    data = n > kLocal ? heap.data() : reinterpret_cast<Recorded*>(local);
  }
  Recorded& operator[](size_t i) { return data[i]; }
  alignas(Recorded) unsigned char local[kLocal * sizeof(Recorded)];
  std::vector<Recorded> heap;
  Recorded* data;
};

// A flex's children laid out into `rec` (a slot per child, each made
// before it is read). Each slot is made in place from the child's result:
// a copy of a result just written part by part, read back at once and
// wider, waits on those writes.
static Dims layoutFlex(const Flex& flex, Ctx& ctx, std::span<const FlexChild> children, Recorded* rec) {
  const Axis axis = flex.axis;
  const Spacing spacing = flex.spacing;
  const Alignment alignment = flex.alignment;
  const Constraints cs = ctx.cs;
  const int mainMax = mainOf(axis, cs.max);
  const int mainMin = mainOf(axis, cs.min);
  const int crossMax = crossOf(axis, cs.max);
  const int crossMin = crossOf(axis, cs.min);
  // Cross axis: children may be anything up to the max; a tight cross
  // constraint is passed on so rows of a fixed height fill it.
  const int childCrossMin = crossMin == crossMax ? crossMin : 0;

  InOrder placer(ctx);
  float totalWeight = 0;
  int lastFlex = -1;
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i].flexed) {
      totalWeight += children[i].weight;
      lastFlex = int(i);
    }
  // Packed at the start on both axes with no flexed child, every child's
  // place is known before it is laid out: it is drawn there directly
  // instead of recorded and replayed (the placement below skips the empty
  // recordings).
  const bool direct = spacing == Spacing::End && alignment == Alignment::Start && lastFlex < 0;
  const bool baselines = alignment == Alignment::Baseline && axis == Axis::Horizontal;
  int crossSize = childCrossMin;
  int maxAbove = 0, maxBelow = 0;  // for baseline alignment: above / below baseline
  // The cross size and baseline extents, taken as each child is laid out.
  auto took = [&](const Dims& d) {
    crossSize = std::max(crossSize, crossOf(axis, d.size));
    if (baselines) {
      maxAbove = std::max(maxAbove, d.size.y - d.baseline);
      maxBelow = std::max(maxBelow, d.baseline);
    }
  };
  int used = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].flexed) continue;
    Ctx c = ctx.with({make(axis, 0, childCrossMin), make(axis, std::max(0, mainMax - used), crossMax)});
    if (direct) {
      if (used == 0) {
        new (&rec[i]) Recorded{Recording{}, children[i].widget(c)};
      } else {
        OffsetScope off(ctx, axis == Axis::Horizontal ? float(used) : 0, axis == Axis::Vertical ? float(used) : 0);
        new (&rec[i]) Recorded{Recording{}, children[i].widget(c)};
      }
    } else {
      new (&rec[i]) Recorded(record(c, children[i].widget));
    }
    used += mainOf(axis, rec[i].dims.size);
    took(rec[i].dims);
  }
  int rest = std::max(0, mainMax - used);
  // Flexed children share what is left by weight; the last one takes the
  // remainder so the shares add up exactly.
  int flexUsed = 0;
  int handed = 0;
  for (size_t i = 0; lastFlex >= 0 && i < children.size(); ++i) {
    if (!children[i].flexed) continue;
    int share = 0;
    if (totalWeight > 0) {
      if (int(i) == lastFlex)
        share = rest - handed;
      else
        share = int(std::floor(rest * children[i].weight / totalWeight));
    }
    share = std::max(0, share);
    handed += share;
    Ctx c = ctx.with({make(axis, share, childCrossMin), make(axis, share, crossMax)});
    new (&rec[i]) Recorded(record(c, children[i].widget));
    flexUsed += mainOf(axis, rec[i].dims.size);
    took(rec[i].dims);
  }
  const int content = used + flexUsed;

  if (baselines) crossSize = std::max(crossSize, maxAbove + maxBelow);
  crossSize = std::clamp(crossSize, crossMin, std::max(crossMin, crossMax));

  const int mainSize = std::clamp(content, mainMin, std::max(mainMin, mainMax));
  const int space = std::max(0, mainSize - content);
  const int n = int(children.size());
  int pos = 0;
  int between = 0;
  switch (spacing) {
    case Spacing::End: break;
    case Spacing::Start: pos = space; break;
    case Spacing::Sides: pos = space / 2; break;
    case Spacing::Around:
      if (n > 0) { pos = space / (n * 2); between = space / n; }
      break;
    case Spacing::Between:
      if (n > 1) between = space / (n - 1);
      break;
    case Spacing::Evenly:
      if (n > 0) { pos = space / (n + 1); between = pos; }
      break;
  }
  int baseline = 0;
  for (int i = 0; i < n; ++i) {
    const Dims& d = rec[i].dims;
    int cross = 0;
    const int cs_ = crossOf(axis, d.size);
    switch (alignment) {
      case Alignment::Start: break;
      case Alignment::End: cross = crossSize - cs_; break;
      case Alignment::Middle: cross = (crossSize - cs_) / 2; break;
      case Alignment::Baseline:
        if (axis == Axis::Horizontal) cross = maxAbove - (d.size.y - d.baseline);
        break;
    }
    if (axis == Axis::Horizontal)
      placer.place(rec[i].rec, pos, cross);
    else
      placer.place(rec[i].rec, cross, pos);
    if (axis == Axis::Horizontal) {
      if (baseline == 0 && d.baseline > 0) baseline = crossSize - (cross + d.size.y - d.baseline);
    }
    pos += mainOf(axis, d.size);
    if (i + 1 < n) pos += between;
  }
  if (axis == Axis::Vertical && n > 0) {
    // The column's baseline is that of its last child, measured from the bottom.
    const Dims& d = rec[n - 1].dims;
    baseline = d.baseline > 0 ? std::max(0, mainSize - pos) + d.baseline : 0;
  }
  return {make(axis, mainSize, crossSize), std::max(0, baseline)};
}

// The children's slots as RecBuf keeps them, but with nothing to clean up
// in the usual case: nothing runs between the layout's result and its
// return (a call there made the result wait in memory, to be read back
// wider than it was written).
Dims Flex::layout(Ctx& ctx, std::span<const FlexChild> children) const {
  constexpr size_t kLocal = 16;
  static_assert(std::is_trivially_destructible_v<Recorded>);
  if (children.size() > kLocal) [[unlikely]] {
    std::vector<Recorded> heap(children.size());
    return layoutFlex(*this, ctx, children, heap.data());
  }
  alignas(Recorded) unsigned char local[kLocal * sizeof(Recorded)];
  return layoutFlex(*this, ctx, children, reinterpret_cast<Recorded*>(local));
}

Dims row(Ctx& ctx, Alignment a, std::span<const FlexChild> children) {
  return Flex{Axis::Horizontal, Spacing::End, a}.layout(ctx, children);
}

Dims column(Ctx& ctx, Alignment a, std::span<const FlexChild> children) {
  return Flex{Axis::Vertical, Spacing::End, a}.layout(ctx, children);
}

Dims row(Ctx& ctx, Alignment a, std::initializer_list<FlexChild> children) {
  return Flex{Axis::Horizontal, Spacing::End, a}.layout(ctx, children);
}

Dims column(Ctx& ctx, Alignment a, std::initializer_list<FlexChild> children) {
  return Flex{Axis::Vertical, Spacing::End, a}.layout(ctx, children);
}

Dims Inset::layout(Ctx& ctx, WidgetRef w) const {
  const int t = ctx.dp(top), r = ctx.dp(right), b = ctx.dp(bottom), l = ctx.dp(left);
  Constraints c = ctx.cs;
  c.max.x = std::max(0, c.max.x - l - r);
  c.max.y = std::max(0, c.max.y - t - b);
  c.min.x = std::clamp(c.min.x - l - r, 0, c.max.x);
  c.min.y = std::clamp(c.min.y - t - b, 0, c.max.y);
  Ctx k = ctx.with(c);
  Dims d;
  {
    OffsetScope off(ctx, float(l), float(t));
    d = w(k);
  }
  ISize s = ctx.cs.constrain({d.size.x + l + r, d.size.y + t + b});
  return {s, d.baseline > 0 ? d.baseline + b : 0};
}

Dims direction(Ctx& ctx, Direction dir, WidgetRef w) {
  Ctx k = ctx.with(Constraints::loose(ctx.cs.max));
  InOrder placer(ctx);
  Recorded r = record(k, w);
  ISize s{std::max(ctx.cs.min.x, r.dims.size.x), std::max(ctx.cs.min.y, r.dims.size.y)};
  int x = 0, y = 0;
  const int fx = s.x - r.dims.size.x, fy = s.y - r.dims.size.y;
  switch (dir) {
    case Direction::NW: break;
    case Direction::N: x = fx / 2; break;
    case Direction::NE: x = fx; break;
    case Direction::E: x = fx; y = fy / 2; break;
    case Direction::SE: x = fx; y = fy; break;
    case Direction::S: x = fx / 2; y = fy; break;
    case Direction::SW: y = fy; break;
    case Direction::W: y = fy / 2; break;
    case Direction::Center: x = fx / 2; y = fy / 2; break;
  }
  placer.place(r.rec, x, y);
  return {s, r.dims.baseline > 0 ? r.dims.baseline + (s.y - r.dims.size.y - y) : 0};
}

Dims center(Ctx& ctx, WidgetRef w) { return direction(ctx, Direction::Center, w); }

static IPoint alignIn(Direction dir, ISize box, ISize child) {
  const int fx = box.x - child.x, fy = box.y - child.y;
  switch (dir) {
    case Direction::NW: return {0, 0};
    case Direction::N: return {fx / 2, 0};
    case Direction::NE: return {fx, 0};
    case Direction::E: return {fx, fy / 2};
    case Direction::SE: return {fx, fy};
    case Direction::S: return {fx / 2, fy};
    case Direction::SW: return {0, fy};
    case Direction::W: return {0, fy / 2};
    case Direction::Center: return {fx / 2, fy / 2};
  }
  return {0, 0};
}

Dims stack(Ctx& ctx, Direction alignment, std::initializer_list<StackChild> list) {
  return stack(ctx, alignment, std::span<const StackChild>(list.begin(), list.size()));
}

Dims stack(Ctx& ctx, Direction alignment, std::span<const StackChild> children) {
  InOrder placer(ctx);
  RecBuf rec(children.size());
  ISize maxSz = ctx.cs.min;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].expanded) continue;
    Ctx k = ctx.with(Constraints::loose(ctx.cs.max));
    new (&rec[i]) Recorded(record(k, children[i].widget));
    maxSz.x = std::max(maxSz.x, rec[i].dims.size.x);
    maxSz.y = std::max(maxSz.y, rec[i].dims.size.y);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i].expanded) continue;
    Constraints c{ctx.cs.constrain(maxSz), ctx.cs.max};
    Ctx k = ctx.with(c);
    new (&rec[i]) Recorded(record(k, children[i].widget));
    maxSz.x = std::max(maxSz.x, rec[i].dims.size.x);
    maxSz.y = std::max(maxSz.y, rec[i].dims.size.y);
  }
  int baseline = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    IPoint p = alignIn(alignment, maxSz, rec[i].dims.size);
    placer.place(rec[i].rec, p.x, p.y);
    if (baseline == 0 && rec[i].dims.baseline > 0)
      baseline = rec[i].dims.baseline + (maxSz.y - rec[i].dims.size.y - p.y);
  }
  return {maxSz, baseline};
}

Dims spacer(Ctx& ctx, float wDp, float hDp) { return {ctx.cs.constrain({ctx.dp(wDp), ctx.dp(hDp)}), 0}; }

Widget gap(float wDp, float hDp) {
  return [wDp, hDp](Ctx& c) { return spacer(c, wDp, hDp); };
}

Dims sized(Ctx& ctx, ISize size, WidgetRef w) {
  Ctx k = ctx.with(Constraints::tight(size));
  Dims d = w(k);
  d.size = size;
  return d;
}

}  // namespace kelvaro::ui
