/*
 * Small building blocks for widgets: bordered surfaces, lines and vertical centring. Those that
 * wrap a child record it first, since its size decides the background or the position, and then
 * place the recording.
 */
#include "desktop/ui/prims.h"

#include <algorithm>

namespace kelvaro::ui {

void fillRoundedRect(Ctx& ctx, FRect r, float radius, Color col) { ctx.ops->fillRoundRect(r, radius, col); }

// Keeps the corners ordered when the borders overlap: a width of 4 with b = 3 gives 1 to 3, not 3
// to 1.
FRect innerRect(FRect r, float b) {
  return {std::min(r.x0 + b, r.x1 - b), std::min(r.y0 + b, r.y1 - b), std::max(r.x0 + b, r.x1 - b),
          std::max(r.y0 + b, r.y1 - b)};
}

void paintRoundedRect(Ctx& ctx, FRect r, float radius, float b, Color fill, Color border) {
  if (border == Color{0, 0, 0, 0} || b <= 0) {
    fillRoundedRect(ctx, r, radius, fill);
    return;
  }
  // The border is the ring left showing around the smaller fill. Taking b off the radius keeps
  // both corners concentric: 8 with a border of 1 gives 7 inside.
  fillRoundedRect(ctx, r, radius, border);
  fillRoundedRect(ctx, innerRect(r, b), std::max(radius - b, 0.0f), fill);
}

Dims layoutSurface(Ctx& ctx, WidgetRef content, float radiusDp, Color fill, Color border) {
  Recorded rec = record(ctx, content);
  const int w = rec.dims.size.x, h = rec.dims.size.y;
  const float b = float(ctx.dp(1));
  const float r = float(ctx.dp(radiusDp));
  paintRoundedRect(ctx, {0, 0, float(w), float(h)}, r, b, fill, border);
  FRect in{std::min(b, w - b), std::min(b, h - b), std::max(b, w - b), std::max(b, h - b)};
  // Content no wider or higher than both borders has no inside to clip to
  // (the ordered rectangle would then lie across the borders).
  if (in.x1 > in.x0 && in.y1 > in.y0 && w > 2 * b && h > 2 * b) {
    ClipScope clip(ctx, in, std::max(r - b, 0.0f));
    place(ctx, rec.rec, 0, 0);
  } else {
    place(ctx, rec.rec, 0, 0);
  }
  return rec.dims;
}

void strokeLine(Ctx& ctx, Color col, float widthPx, float x0, float y0, float x1, float y1) {
  ctx.ops->strokeLine({x0, y0}, {x1, y1}, widthPx, col);
}

Dims layoutRule(Ctx& ctx, Color col) {
  const int w = ctx.cs.max.x;
  // A hairline that came out as 0 pixels would vanish, so it is at least 1.
  const int h = std::max(ctx.dp(1), 1);
  ctx.ops->fillRect({0, 0, float(w), float(h)}, col);
  return {{w, h}, 0};
}


Dims layoutVCenter(Ctx& ctx, WidgetRef w) {
  const int H = ctx.cs.max.y;
  // The minimum is dropped so that the child reports its natural height, which the centring needs.
  Ctx k = ctx.with({{0, 0}, ctx.cs.max});
  // Must be made before the recording: it notes the op count, and a recording begun after that can
  // be drawn where it stands.
  InOrder placer(ctx);
  Recorded r = record(k, w);
  // A child of 30 in a height of 20 gets -5 and sticks out equally at both ends.
  const int y = (H - r.dims.size.y) / 2;
  placer.place(r.rec, 0, y);
  return {{std::max(r.dims.size.x, ctx.cs.min.x), H}, 0};
}

Dims layoutFieldEditor(Ctx& ctx, std::string_view sample, WidgetRef editor, float sp) {
  const int shift = lineInkShift(ctx, sample, sp);
  return layoutVCenter(ctx, [&](Ctx& c) {
    // Shifts the editor inside its recording, so the measured size and the centring stay the same.
    OffsetScope off(c, 0, float(shift));
    return editor(c);
  });
}

}  // namespace kelvaro::ui
