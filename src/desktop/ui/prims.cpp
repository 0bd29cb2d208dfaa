#include "desktop/ui/prims.h"

#include <algorithm>

namespace kelvaro::ui {

void fillRoundedRect(Ctx& ctx, FRect r, float radius, Color col) { ctx.ops->fillRoundRect(r, radius, col); }

FRect innerRect(FRect r, float b) {
  return {std::min(r.x0 + b, r.x1 - b), std::min(r.y0 + b, r.y1 - b), std::max(r.x0 + b, r.x1 - b),
          std::max(r.y0 + b, r.y1 - b)};
}

void paintRoundedRect(Ctx& ctx, FRect r, float radius, float b, Color fill, Color border) {
  if (border == Color{0, 0, 0, 0} || b <= 0) {
    fillRoundedRect(ctx, r, radius, fill);
    return;
  }
  fillRoundedRect(ctx, r, radius, border);
  fillRoundedRect(ctx, innerRect(r, b), std::max(radius - b, 0.0f), fill);
}

Dims layoutSurface(Ctx& ctx, WidgetRef content, float radiusDp) {
  Recorded rec = record(ctx, content);
  const int w = rec.dims.size.x, h = rec.dims.size.y;
  const float b = float(ctx.dp(1));
  const float r = float(ctx.dp(radiusDp));
  paintRoundedRect(ctx, {0, 0, float(w), float(h)}, r, b, {255, 255, 255, 255}, {221, 221, 221, 255});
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
  const int h = std::max(ctx.dp(1), 1);
  ctx.ops->fillRect({0, 0, float(w), float(h)}, col);
  return {{w, h}, 0};
}

Dims layoutHairline(Ctx& ctx) { return layoutRule(ctx, {238, 241, 246, 255}); }

Dims layoutFieldPress(Ctx& ctx, const void* pressTag, const void* focusTag) {
  const ISize s = ctx.cs.max;
  if (ctx.in) {
    for (const Event& e : ctx.in->events(pressTag))
      if (e.kind == Event::Kind::Release && e.inside) ctx.in->requestFocus(focusTag);
  }
  addArea(ctx, pressTag, s, Cursor::Text);
  return {s, 0};
}

Dims layoutVCenter(Ctx& ctx, WidgetRef w) {
  const int H = ctx.cs.max.y;
  Ctx k = ctx.with({{0, 0}, ctx.cs.max});
  Recorded r = record(k, w);
  const int y = (H - r.dims.size.y) / 2;
  place(ctx, r.rec, 0, y);
  return {{std::max(r.dims.size.x, ctx.cs.min.x), H}, 0};
}

std::string editorSample(std::string_view editorText, std::string_view fallback) {
  return std::string(editorText.empty() ? fallback : editorText);
}

Dims layoutFieldEditor(Ctx& ctx, FontMgr* fonts, std::string_view sample, WidgetRef editor, float sp) {
  const int shift = lineInkShift(ctx, fonts, sample, sp);
  return layoutVCenter(ctx, [&](Ctx& c) {
    OffsetScope off(c, 0, float(shift));
    return editor(c);
  });
}

Dims layoutSearchIcon(Ctx& ctx) {
  const int s = ctx.dp(14);
  const Color col{160, 166, 176, 255};
  // Forced into a bigger box (a tight row), the icon reports that box and
  // keeps its glyph in the middle of it rather than at the top.
  const ISize box = ctx.cs.constrain({s, s});
  const float ox = float((box.x - s) / 2), oy = float((box.y - s) / 2);
  FPoint a = ctx.dpPt(1, 1), b = ctx.dpPt(9, 9);
  FPoint h0 = ctx.dpPt(8, 8), h1 = ctx.dpPt(12, 12);
  for (FPoint* p : {&a, &b, &h0, &h1}) {
    p->x += ox;
    p->y += oy;
  }
  ctx.ops->strokeEllipse({(a.x + b.x) / 2, (a.y + b.y) / 2}, (b.x - a.x) / 2, (b.y - a.y) / 2, 1.4f, col);
  ctx.ops->strokeLine(h0, h1, 1.4f, col);
  return {box, 0};
}

Dims layoutSearchBoxFrame(Ctx& ctx, WidgetRef inner, float widthDp) {
  int w = ctx.dp(widthDp);
  const int avail = ctx.cs.max.x;
  if (avail > 0 && avail < w) w = avail;
  const int h = ctx.dp(36);
  paintRoundedRect(ctx, {0, 0, float(w), float(h)}, float(ctx.dp(6)), float(ctx.dp(1)), {255, 255, 255, 255},
                   {216, 220, 227, 255});
  Ctx k = ctx.with(Constraints::tight({w, h}));
  Inset{0, 12, 0, 10}.layout(k, [&](Ctx& c) {
    return row(c, Alignment::Middle,
               {rigid([](Ctx& c2) {
                  // Loose across the row: the icon keeps its 14 dp and the row centres it.
                  Ctx icon = c2.with(Constraints::loose(c2.cs.max));
                  return layoutSearchIcon(icon);
                }),
                rigid(gap(8, 0)),
                flexed(1, [&](Ctx& c2) { return layoutVCenter(c2, inner); })});
  });
  return {{w, h}, 0};
}

Dims layoutSearchEditor(Ctx& ctx, FontMgr* fonts, std::string_view editorText, WidgetRef editor,
                        const void* pressTag, const void* focusTag, std::string_view hint) {
  const ISize s = ctx.cs.max;
  Ctx k = ctx.with(Constraints::tight(s));
  layoutFieldPress(k, pressTag, focusTag);
  if (editorText.empty())
    layoutVCenter(k, [&](Ctx& c) { return layoutInkText(c, fonts, Weight::Regular, {34, 34, 34, 187}, hint, 13); });
  std::string sample = editorSample(editorText, hint);
  layoutFieldEditor(k, fonts, sample, editor, 13);
  return {s, 0};
}

Dims layoutOutlineButton(Ctx& ctx, FontMgr* fonts, Clickable& click, std::string_view label) {
  const int W = ctx.cs.max.x, h = ctx.dp(32);
  const bool active = click.hovered(ctx) || click.focused(ctx);
  const Color fill = active ? Color{244, 247, 251, 255} : Color{255, 255, 255, 255};
  const Color border = active ? Color{197, 205, 216, 255} : Color{213, 219, 227, 255};
  paintRoundedRect(ctx, {0, 0, float(W), float(h)}, float(ctx.dp(6)), float(ctx.dp(1)), fill, border);
  Ctx k = ctx.with(Constraints::tight({W, h}));
  center(k, [&](Ctx& c) { return layoutInkText(c, fonts, Weight::Regular, {85, 85, 85, 255}, label, 13); });
  click.layoutArea(ctx, {W, h}, {Role::Button, std::string(label)}, Cursor::Hand);
  return {{W, h}, 0};
}

}  // namespace kelvaro::ui
