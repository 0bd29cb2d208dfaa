/*
 * Draws the version text and the update notice as nested layout functions over the frame's
 * context. Small painters make the badge and the refresh icon, a flex row joins them with text,
 * and the outer functions tie the result to a Clickable that the caller owns. Those outer
 * functions use up the frame's clicks before they lay anything out, so openSite runs ahead of the
 * drawing. Nothing is kept here between frames: hover, focus and press state live in the passed
 * clickables.
 */
#include "desktop/home/update_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "desktop/shell/app.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {
constexpr Color rowActive = palette::text;
constexpr Color rowIdle = palette::muted;
constexpr Color rowHover = palette::outlineActiveFill;
}  // namespace

Dims layoutVersionLabel(Ctx& ctx, const Theme& th, Color col, float sp) {
  return layoutInkText(ctx, th, Weight::Regular, col, shownVersion(), sp);
}

Dims layoutUpdateNewBadge(Ctx& ctx, const Theme& th, bool hot) {
  // The label is measured with practically no limit, so a narrow parent can't wrap or squeeze it
  // before the badge width is worked out.
  Ctx lc = ctx.with(Constraints::loose({1 << 24, 1 << 24}));
  Recorded text = record(lc, [&](Ctx& c) { return layoutInkText(c, th, Weight::Bold, palette::white, "new", 10); });
  const int h = ctx.dp(18);
  // At 1 px per dp a 20 px label gives 20 + 16 = 36, just the minimum, and a 30 px one gives 46. A
  // smaller offered width then caps this, but a maximum of 0 counts as no limit.
  int w = std::max(text.dims.size.x + 2 * ctx.dp(8), ctx.dp(36));
  if (ctx.cs.max.x > 0 && ctx.cs.max.x < w) w = ctx.cs.max.x;
  fillRoundedRect(ctx, FRect{0, 0, float(w), float(h)}, float(h / 2), hot ? palette::badgeHover : palette::badge);
  // Clamping at 0 keeps a label wider than a capped badge starting at its left edge instead of at
  // a negative offset.
  place(ctx, text.rec, std::max((w - text.dims.size.x) / 2, 0), std::max((h - text.dims.size.y) / 2, 0));
  return {{w, h}, 0};
}

void paintUpdateHover(Ctx& ctx, ISize size) {
  ctx.ops->fillRect(FRect{0, 0, float(size.x), float(size.y)}, rowHover);
}

void strokeArrow(Ctx& ctx, FPoint p, FPoint q, float head, float width, Color col) {
  const float dx = q.x - p.x, dy = q.y - p.y;
  const float len = std::hypot(dx, dy);
  // Points this close give no usable direction, and the division below would blow up.
  if (len < 0.01f) return;
  const FPoint d{dx / len, dy / len};
  const FPoint n{-d.y, d.x};
  // For p (0,0), q (10,0) and head 4 the base is (6,0) and the wing 2.6, so the stroke runs
  // (6,2.6), (10,0), (6,-2.6). The shaft itself is left to the caller.
  const FPoint base{q.x - head * d.x, q.y - head * d.y};
  const float wing = 0.65f * head;
  Path a;
  a.moveTo({base.x + wing * n.x, base.y + wing * n.y}).lineTo(q).lineTo({base.x - wing * n.x, base.y - wing * n.y});
  ctx.ops->strokePath(a, width, col);
}

Dims layoutRefreshIcon(Ctx& ctx, Color col) {
  const float s = float(ctx.dp(16));
  const float w = std::max(1.3f * ctx.metric.pxPerDp, 1.0f);
  const float r = 0.32f * s, c = 0.5f * s;
  FPoint pts[17];
  Path arc;
  for (int k = 0; k < 17; ++k) {
    // Seventeen points 17.5 degrees apart run from 40 to 320 degrees, which leaves an 80 degree
    // opening.
    const double a = (40.0 + k * 17.5) * std::numbers::pi / 180.0;
    pts[k] = {c + r * float(std::cos(a)), c + r * float(std::sin(a))};
    if (k == 0)
      arc.moveTo(pts[k]);
    else
      arc.lineTo(pts[k]);
  }
  ctx.ops->strokePath(arc, w, col);
  // The arc's last segment gives the direction, so the head follows the curve where it ends.
  strokeArrow(ctx, pts[15], pts[16], 0.22f * s, w, col);
  return {{int(s), int(s)}, 0};
}

Dims layoutUpdateCheckRow(Ctx& ctx, const Theme& th, Color col, bool active, bool hover) {
  Recorded content = record(ctx, [&](Ctx& c) {
    return Inset{10, 14, 10, 14}.layout(c, [&](Ctx& c2) {
      Ctx full = c2;
      // Raising the minimum to the maximum makes the row fill the menu's width, and the hover fill
      // and press area with it.
      full.cs.min.x = full.cs.max.x;
      std::vector<FlexChild> items{rigid([&](Ctx& c3) { return layoutRefreshIcon(c3, col); }), rigid(gap(8, 0)),
                                   rigid([&](Ctx& c3) { return layoutInkText(c3, th, Weight::Regular, col, "检查更新", 14); })};
      if (active) {
        items.push_back(rigid(gap(8, 0)));
        items.push_back(rigid([&](Ctx& c3) { return layoutUpdateNewBadge(c3, th, false); }));
      }
      return Flex{Axis::Horizontal, Spacing::End, Alignment::Middle}.layout(full, items);
    });
  });
  // The content was recorded first because the fill needs its size and has to lie beneath it.
  if (hover) paintUpdateHover(ctx, content.dims.size);
  place(ctx, content.rec, 0, 0);
  return content.dims;
}

Dims layoutLoginVersionLine(Ctx& ctx, const Theme& th, bool updateAvailable, Clickable& badge,
                            const std::function<void()>& openSite) {
  if (updateAvailable) {
    bool hit = false;
    while (badge.clicked(ctx)) hit = true;
    // Several clicks in one frame open the site once, and an empty function is skipped.
    if (hit && openSite) openSite();
  }
  Ctx full = ctx;
  full.cs.min.x = full.cs.max.x;
  std::vector<FlexChild> items{rigid([&](Ctx& c) { return layoutVersionLabel(c, th, palette::secondary, 14); })};
  if (updateAvailable) {
    items.push_back(rigid(gap(6, 0)));
    items.push_back(rigid([&](Ctx& c) {
      const bool hot = badge.hovered(c) || badge.focused(c);
      return badge.layout(
          c, [&](Ctx& c2) { return layoutUpdateNewBadge(c2, th, hot); }, Semantics{Role::Button, "new"},
          Cursor::Hand);
    }));
  }
  return Flex{Axis::Horizontal, Spacing::Sides, Alignment::Middle}.layout(full, items);
}

Dims layoutUpdateCheckButton(Ctx& ctx, const Theme& th, bool updateAvailable, Clickable& btn, const int* hold,
                             const std::function<void()>& openSite) {
  if (updateAvailable) {
    bool hit = false;
    while (btn.clicked(ctx)) hit = true;
    if (hit && openSite) openSite();
    const bool hover = btn.hovered(ctx) || btn.focused(ctx);
    return btn.layout(
        ctx, [&](Ctx& c) { return layoutUpdateCheckRow(c, th, rowActive, true, hover); },
        Semantics{Role::Button, "检查更新"}, Cursor::Hand);
  }
  Dims d = layoutUpdateCheckRow(ctx, th, rowIdle, false, false);
  // The button isn't laid out in this branch; the hold area covers the same size in its place.
  addArea(ctx, hold, d.size);
  return d;
}

Dims layoutUpdateCheck(App& a, const Theme& th, bool updateAvailable, Ctx& ctx) {
  return layoutUpdateCheckButton(ctx, th, updateAvailable, a.updateBtn, &a.updateHold,
                                 [&a] { (void)a.openOfficialSite(); });
}

Dims layoutMenuVersion(Ctx& ctx, const Theme& th) {
  return Inset{2, 14, 12, 14}.layout(ctx, [&](Ctx& c) {
    Label l;
    l.font = th.font(Weight::Regular);
    l.sizeSp = 12;
    l.color = palette::secondary;
    l.maxLines = 1;
    l.align = TextAlign::Middle;
    Ctx full = c;
    // The label needs the full width to centre in; at its own text width it would sit at the left.
    full.cs.min.x = full.cs.max.x;
    return l.layout(full, shownVersion());
  });
}

}  // namespace kelvaro::desktop
