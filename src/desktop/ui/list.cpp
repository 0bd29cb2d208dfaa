// The virtualised scrolling list.
#include <algorithm>
#include <cmath>
#include <deque>

#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"

namespace kelvaro::ui {

Dims list(Ctx& ctx, ListState& st, const ListStyle& style, int count, const ListElement& element) {
  const bool vert = style.axis == Axis::Vertical;
  auto mainOf = [&](ISize s) { return vert ? s.y : s.x; };
  auto crossOf = [&](ISize s) { return vert ? s.x : s.y; };
  const int M = mainOf(ctx.cs.max);
  const int C = crossOf(ctx.cs.max);
  const int barW = std::max(1, ctx.dp(style.barWidthDp));
  const int side = ctx.dp(style.trackInsetSideDp);
  const int insetStart = ctx.dp(style.trackInsetStartDp), insetEnd = ctx.dp(style.trackInsetEndDp);
  const int barSpace = (!style.floatingBar && style.showBar) ? barW + 2 * side : 0;
  const int contentCross = std::max(0, C - barSpace);
  ListPosition& pos = st.position;
  const int trackLen = std::max(0, M - insetStart - insetEnd);
  const float minThumb = float(std::max(0, ctx.dp(style.minThumbDp)));

  // Input of this frame: the wheel over the list, the bar's gestures.
  if (ctx.in) {
    const float step = float(ctx.dp(st.wheelStepDp));
    for (const Event& e : ctx.in->events(&st))
      if (e.kind == Event::Kind::Scroll) {
        float v = vert ? e.scroll.y : e.scroll.x;
        st.pendingScroll += int(std::lround(v * step));
      }
    const float total = st.avgSize * float(count);
    const float thumbLen =
        total > 0 ? std::clamp(float(trackLen) * float(st.viewMain) / total, std::min(minThumb, float(trackLen)), float(trackLen))
                  : float(trackLen);
    const float range = std::max(0.0f, total - float(st.viewMain));
    const float viewStart = float(pos.first) * st.avgSize + float(pos.offset);
    const float thumbPos = range > 0 ? viewStart / range * (float(trackLen) - thumbLen) : 0;
    for (const Event& e : ctx.in->events(&st.barTag)) {
      const float p = (vert ? e.pos.y : e.pos.x) - float(insetStart);
      if (e.kind == Event::Kind::Press) {
        if (p >= thumbPos && p <= thumbPos + thumbLen) {
          st.barDragging = true;
          st.barGrab = p - thumbPos;
        } else {
          st.pendingScroll += p < thumbPos ? -st.viewMain : st.viewMain;
        }
      } else if (e.kind == Event::Kind::Drag && st.barDragging && st.avgSize > 0) {
        const float free = float(trackLen) - thumbLen;
        float target = free > 0 ? (p - st.barGrab) / free * range : 0;
        target = std::clamp(target, 0.0f, range);
        pos.first = int(target / st.avgSize);
        pos.offset = int(target - float(pos.first) * st.avgSize);
      } else if (e.kind == Event::Kind::Release || e.kind == Event::Kind::Cancel) {
        st.barDragging = false;
      }
    }
    // The bar went away during a drag (nothing left to scroll): the drag is over.
    if (st.barDragging && !ctx.in->held(&st.barTag)) st.barDragging = false;
  }

  Ctx ec = ctx.with({vert ? ISize{0, 0} : ISize{0, 0}, vert ? ISize{contentCross, 1 << 24} : ISize{1 << 24, contentCross}});
  auto measure = [&](int i) {
    Recorded r = record(ec, [&](Ctx& c) { return element(c, i); });
    return r;
  };

  const bool wasAtEnd = pos.atEnd;
  const int prevCount = pos.count;
  if (count <= 0) {
    pos.first = 0;
    pos.offset = 0;
  } else {
    if (pos.stickToEnd && wasAtEnd && count > prevCount) {
      pos.first = count - 1;
      pos.offset = 0;
    }
    pos.first = std::clamp(pos.first, 0, count - 1);
  }
  pos.count = count;
  pos.offset += st.pendingScroll;
  st.pendingScroll = 0;

  std::deque<std::pair<int, Recorded>> kids;
  // Scrolled towards the start past the first element: step back.
  while (count > 0 && pos.offset < 0 && pos.first > 0) {
    --pos.first;
    Recorded r = measure(pos.first);
    pos.offset += mainOf(r.dims.size);
  }
  if (pos.offset < 0) pos.offset = 0;

  int i = pos.first;
  int filled = -pos.offset;
  while (i < count) {
    Recorded r = measure(i);
    const int sz = mainOf(r.dims.size);
    if (filled + sz <= 0 && i < count - 1) {
      // Entirely above the viewport: skip it.
      pos.offset -= sz;
      filled += sz;
      pos.first = i + 1;
      ++i;
      continue;
    }
    kids.emplace_back(i, r);
    filled += sz;
    ++i;
    if (filled >= M) break;
  }
  // Reached the end with room left: pull the view back.
  if (filled < M && count > 0) {
    int room = M - filled;
    int take = std::min(room, pos.offset);
    pos.offset -= take;
    room -= take;
    filled += take;
    while (room > 0 && pos.first > 0) {
      --pos.first;
      Recorded r = measure(pos.first);
      const int sz = mainOf(r.dims.size);
      kids.emplace_front(pos.first, r);
      if (sz <= room) {
        room -= sz;
        filled += sz;
      } else {
        pos.offset = sz - room;
        filled += room;
        room = 0;
      }
    }
  }
  pos.atEnd = i >= count && filled <= M;
  pos.visible = int(kids.size());

  int crossMax = 0, measured = 0;
  for (auto& [idx, r] : kids) {
    crossMax = std::max(crossMax, crossOf(r.dims.size));
    measured += mainOf(r.dims.size);
  }
  ISize size = vert ? ctx.cs.constrain({crossMax + barSpace, M}) : ctx.cs.constrain({M, crossMax + barSpace});
  if (!kids.empty()) st.avgSize = float(measured) / float(kids.size());
  st.viewMain = M;
  pos.offsetLast = M - (measured - (kids.empty() ? 0 : pos.offset));
  pos.length = count > 0 ? measured + int(std::lround(st.avgSize * float(count - int(kids.size())))) : 0;

  {
    ClipScope clip(ctx, {0, 0, float(size.x), float(size.y)});
    int at = -pos.offset;
    for (auto& [idx, r] : kids) {
      if (vert)
        place(ctx, r.rec, 0, at);
      else
        place(ctx, r.rec, at, 0);
      at += mainOf(r.dims.size);
    }
  }
  // The wheel area lies over the elements and lets presses through to them.
  AreaSpec wheel;
  wheel.tag = &st;
  wheel.rect = {0, 0, size.x, size.y};
  wheel.passThrough = true;
  wheel.scroll = true;
  wheel.semantics.role = Role::List;
  ctx.ops->area(wheel);

  const bool scrollable = count > 0 && (pos.first > 0 || pos.offset > 0 || !pos.atEnd);
  if (style.showBar && scrollable && trackLen > 0 && st.avgSize > 0) {
    const float total = st.avgSize * float(count);
    const float thumbLen = std::clamp(float(trackLen) * float(M) / total, std::min(minThumb, float(trackLen)), float(trackLen));
    const float range = std::max(1.0f, total - float(M));
    const float viewStart = float(pos.first) * st.avgSize + float(pos.offset);
    const float thumbPos = float(insetStart) + std::clamp(viewStart / range, 0.0f, 1.0f) * (float(trackLen) - thumbLen);
    const int crossAt = style.floatingBar ? crossOf(size) - side - barW : contentCross + side;
    const Color col = st.barDragging ? style.thumbActive : style.thumb;
    FRect thumb = vert ? FRect{float(crossAt), thumbPos, float(crossAt + barW), thumbPos + thumbLen}
                       : FRect{thumbPos, float(crossAt), thumbPos + thumbLen, float(crossAt + barW)};
    if (style.track.a) {
      FRect tr = vert ? FRect{float(crossAt), float(insetStart), float(crossAt + barW), float(M - insetEnd)}
                      : FRect{float(insetStart), float(crossAt), float(M - insetEnd), float(crossAt + barW)};
      ctx.ops->fillRoundRect(tr, barW / 2.0f, style.track);
    }
    ctx.ops->fillRoundRect(thumb, barW / 2.0f, col);
    AreaSpec bar;
    bar.tag = &st.barTag;
    bar.rect = vert ? IRect{crossAt - side, 0, crossAt + barW + side, M} : IRect{0, crossAt - side, M, crossAt + barW + side};
    ctx.ops->area(bar);
  }
  return {size, 0};
}

}  // namespace kelvaro::ui
