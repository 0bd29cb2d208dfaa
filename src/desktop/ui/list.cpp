// The scroll bar and the virtualised scrolling list.
#include <algorithm>
#include <cmath>

#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"

namespace kelvaro::ui {

int ScrollBarStyle::strip(const Ctx& ctx) const {
  return std::max(1, ctx.dp(thicknessDp)) + 2 * ctx.dp(insetSideDp);
}

ScrollBarStyle thinScrollBar(Color ink, float minThumbDp) {
  ScrollBarStyle b;
  b.floating = true;
  b.thicknessDp = 6;
  b.radiusDp = 3;
  b.minThumbDp = minThumbDp;
  b.thumb = b.thumbHover = b.thumbActive = ink;
  b.thumb.a = 150;
  b.thumbHover.a = b.thumbActive.a = 200;
  return b;
}

ScrollBarResult scrollBar(Ctx& ctx, ScrollBarState& st, const ScrollBarStyle& style, float start, float end,
                          uint8_t canMove) {
  ScrollBarResult res;
  const bool vert = style.axis == Axis::Vertical;
  const int L = vert ? ctx.cs.max.y : ctx.cs.max.x;    // along the track
  const int S = vert ? ctx.cs.max.x : ctx.cs.max.y;    // the strip across it
  const int thick = std::max(1, ctx.dp(style.thicknessDp));
  const int side = ctx.dp(style.insetSideDp);
  const int i0 = ctx.dp(style.insetStartDp), i1 = ctx.dp(style.insetEndDp);
  const float track = float(std::max(L - i0 - i1, 1));
  start = std::clamp(std::isnan(start) ? 0.f : start, 0.f, 1.f);
  end = std::clamp(std::isnan(end) ? 1.f : end, start, 1.f);
  const float minLen = std::min(float(std::max(0, ctx.dp(style.minThumbDp))), track);
  float t0 = float(i0) + start * track, t1 = float(i0) + end * track;
  if (t1 - t0 < minLen) {
    // A short thumb grows around its span and stays within the track.
    const float mid = (t0 + t1) / 2;
    t0 = std::clamp(mid - minLen / 2, float(i0), float(i0) + track - minLen);
    t1 = t0 + minLen;
  }
  const Tag tag = &st;
  // Input of this frame (routed against the last frame's bar).
  st.wheel = 0;
  float delta = 0;
  if (ctx.in) {
    for (const Event& e : ctx.in->events(tag)) {
      const float p = vert ? e.pos.y : e.pos.x;
      const float frac = (p - float(i0)) / track;
      switch (e.kind) {
        case Event::Kind::Press:
          if (e.button != Button::Primary) break;
          if (p >= t0 && p < t1) {
            st.dragging = true;
            st.grab = frac - start;
            st.lastFrac = start;
          } else {
            st.dragging = false;
            if (style.trackPress == ScrollBarStyle::TrackPress::Jump)
              delta += frac - (start + end) / 2;
            else
              delta += p < t0 ? -(end - start) : (end - start);
          }
          break;
        case Event::Kind::Drag:
          if (st.dragging) {
            const float want = frac - st.grab;
            delta += want - st.lastFrac;
            st.lastFrac = want;
          }
          break;
        case Event::Kind::Release:
        case Event::Kind::Cancel: st.dragging = false; break;
        case Event::Kind::Scroll: st.wheel += vert ? e.scroll.y : e.scroll.x; break;
        default: break;
      }
    }
    // The bar went away during a drag (nothing left to scroll): it is over.
    if (st.dragging && !ctx.in->held(tag)) st.dragging = false;
  }
  res.delta = delta;
  res.wheelPx = st.wheel;
  const float c0 = float(side), c1 = float(side + thick);
  res.thumb = vert ? FRect{c0, t0, c1, t1} : FRect{t0, c0, t1, c1};
  bool over = false;
  if (ctx.in) {
    for (auto it = ctx.in->areas().rbegin(); it != ctx.in->areas().rend(); ++it)
      if (it->tag == tag) {
        const FPoint p = ctx.in->pointer();
        const float along = vert ? p.y - float(it->rect.y0) : p.x - float(it->rect.x0);
        over = it->rect.contains(p) && along >= t0 && along < t1;
        break;
      }
  }
  res.hovered = over;
  res.shown = true;
  const float radius = style.radiusDp < 0 ? thick / 2.0f : float(ctx.dp(style.radiusDp));
  if (style.track.a) {
    FRect tr = vert ? FRect{c0, float(i0), c1, float(L - i1)} : FRect{float(i0), c0, float(L - i1), c1};
    ctx.ops->fillRoundRect(tr, radius, style.track);
  }
  const Color col = st.dragging ? style.thumbActive : over ? style.thumbHover : style.thumb;
  ctx.ops->fillRoundRect(res.thumb, radius, col);
  AreaSpec a;
  a.tag = tag;
  a.rect = vert ? IRect{0, 0, S, L} : IRect{0, 0, L, S};
  a.scroll = true;
  a.scrollDirs = canMove;
  a.tracksPointer = true;
  ctx.ops->area(std::move(a));
  return res;
}

namespace {

using Kids = std::vector<std::pair<int, Recorded>>;

}  // namespace

Dims list(Ctx& ctx, ListState& st, const ListStyle& style, int count, ListElementRef element) {
  const bool vert = style.axis == Axis::Vertical;
  auto mainOf = [&](ISize s) { return vert ? s.y : s.x; };
  auto crossOf = [&](ISize s) { return vert ? s.x : s.y; };
  const int M = mainOf(ctx.cs.max);
  const int C = crossOf(ctx.cs.max);
  const int strip = style.bar.strip(ctx);
  const int barSpace = (!style.bar.floating && style.showBar) ? strip : 0;
  const int contentCross = std::max(0, C - barSpace);
  ListPosition& pos = st.position;

  // The wheel over the list.
  if (ctx.in)
    for (const Event& e : ctx.in->events(&st))
      if (e.kind == Event::Kind::Scroll) st.pendingScroll += int(std::lround(vert ? e.scroll.y : e.scroll.x));

  Ctx ec = ctx.with({ISize{0, 0}, vert ? ISize{contentCross, 1 << 24} : ISize{1 << 24, contentCross}});
  auto measure = [&](int i) { return record(ec, [&](Ctx& c) { return element(c, i); }); };

  if (!st.scratch) st.scratch = std::make_shared<Kids>();
  Kids& kids = *st.scratch;
  kids.clear();

  // The clip comes before the elements, so that those in view are drawn
  // where they were measured; its size, that of the list, is set once they
  // are known.
  const size_t clipOp = ctx.ops->count();
  ctx.ops->pushClip({});
  InOrder placer(ctx);

  const bool wasAtEnd = pos.atEnd;
  const int prevCount = pos.count;
  if (count <= 0) {
    pos.first = 0;
    pos.offset = 0;
    st.pendingEnsure = -1;
    st.pendingEnd = false;
  } else {
    if ((pos.stickToEnd && wasAtEnd && count > prevCount) || st.pendingEnd) {
      pos.first = count - 1;
      pos.offset = 1 << 24;  // pulled back below so that the last element ends at the end
      st.pendingScroll = 0;
    }
    pos.first = std::clamp(pos.first, 0, count - 1);
  }
  st.pendingEnd = false;
  pos.count = count;
  pos.offset += st.pendingScroll;
  st.pendingScroll = 0;

  // Bring a wanted element wholly into view, moving as little as possible.
  if (st.pendingEnsure >= 0 && count > 0) {
    const int want = std::min(st.pendingEnsure, count - 1);
    st.pendingEnsure = -1;
    if (want < pos.first || (want == pos.first && pos.offset > 0)) {
      pos.first = want;
      pos.offset = 0;
    } else {
      // Where does it lie now? Walk from the first visible element, but not
      // through more than a few views' worth of elements.
      int y = -pos.offset;
      bool inView = false;
      int j = pos.first;
      for (int walked = 0; j < want && y < M && walked < 4096; ++j, ++walked) y += mainOf(measure(j).dims.size);
      if (j == want && y < M) {
        const int sz = mainOf(measure(want).dims.size);
        inView = y >= 0 && (y + sz <= M || sz > M);
      }
      if (!inView) {
        // Its end at the end of the view (its start at the top when taller).
        int sz = mainOf(measure(want).dims.size);
        pos.first = want;
        pos.offset = 0;
        int room = M - sz;
        while (room > 0 && pos.first > 0) {
          const int s = mainOf(measure(pos.first - 1).dims.size);
          --pos.first;
          if (s <= room) {
            room -= s;
          } else {
            pos.offset = s - room;
            room = 0;
          }
        }
      }
    }
  }

  // Scrolled towards the start past the first element: step back.
  while (count > 0 && pos.offset < 0 && pos.first > 0) {
    --pos.first;
    pos.offset += mainOf(measure(pos.first).dims.size);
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
    size_t front = 0;
    while (room > 0 && pos.first > 0) {
      --pos.first;
      Recorded r = measure(pos.first);
      const int sz = mainOf(r.dims.size);
      kids.emplace_back(pos.first, r);
      ++front;
      if (sz <= room) {
        room -= sz;
        filled += sz;
      } else {
        pos.offset = sz - room;
        filled += room;
        room = 0;
      }
    }
    // The elements stepped back over were added last, nearest first.
    if (front > 0) {
      std::reverse(kids.end() - long(front), kids.end());
      std::rotate(kids.begin(), kids.end() - long(front), kids.end());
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
    ctx.ops->setClipRect(clipOp, {0, 0, float(size.x), float(size.y)});
    int at = -pos.offset;
    for (auto& [idx, r] : kids) {
      if (vert)
        placer.place(r.rec, 0, at);
      else
        placer.place(r.rec, at, 0);
      at += mainOf(r.dims.size);
    }
    ctx.ops->popClip();
  }
  const bool canBack = count > 0 && (pos.first > 0 || pos.offset > 0);
  const bool canFwd = count > 0 && !pos.atEnd;
  const uint8_t dirs = uint8_t((canBack ? (vert ? ScrollUp : ScrollLeft) : 0) |
                               (canFwd ? (vert ? ScrollDown : ScrollRight) : 0));
  // The wheel area lies over the elements and lets presses through to them.
  AreaSpec wheel;
  wheel.tag = &st;
  wheel.rect = {0, 0, size.x, size.y};
  wheel.passThrough = true;
  wheel.scroll = true;
  wheel.scrollDirs = dirs;
  wheel.semantics.role = Role::List;
  ctx.ops->area(std::move(wheel));

  const bool scrollable = canBack || canFwd;
  if (style.showBar && scrollable && st.avgSize > 0) {
    const float total = st.avgSize * float(count);
    const float viewStart = float(pos.first) * st.avgSize + float(pos.offset);
    const float s0 = total > 0 ? viewStart / total : 0;
    const float s1 = total > 0 ? (viewStart + float(M)) / total : 1;
    const int crossAt = style.bar.floating ? crossOf(size) - strip : contentCross;
    ScrollBarResult r;
    {
      OffsetScope off(ctx, vert ? float(crossAt) : 0, vert ? 0 : float(crossAt));
      Ctx bc = ctx.with(Constraints::tight(vert ? ISize{strip, M} : ISize{M, strip}));
      r = scrollBar(bc, st.bar, style.bar, s0, s1, dirs);
    }
    if (r.delta != 0 || r.wheelPx != 0) {
      st.pendingScroll += int(std::lround(r.delta * total + r.wheelPx));
      ctx.invalidate();
    }
  } else {
    // No bar this frame: a drag it had is over.
    st.bar.dragging = false;
  }
  st.barDragging = st.bar.dragging;
  return {size, 0};
}

}  // namespace kelvaro::ui
