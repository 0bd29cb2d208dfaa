// The three entry icons, drawn as shapes at a scale (no image files).
#include <algorithm>
#include <cmath>

#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/ui/ops.h"

namespace kelvaro::desktop {

using ui::Ctx;
using ui::Dims;
using ui::FRect;

namespace {
constexpr ui::Color kFolder = ui::rgb(240, 180, 41);
constexpr ui::Color kFilePage = ui::rgb(154, 160, 166);
constexpr ui::Color kFileLines = ui::rgb(197, 203, 211);
constexpr ui::Color kTextPage = ui::rgb(92, 110, 130);
constexpr ui::Color kTextFold = ui::rgb(232, 238, 245);
constexpr ui::Color kWhite = ui::rgb(255, 255, 255);

FRect fr(const ui::IRect& r) { return {float(r.x0), float(r.y0), float(r.x1), float(r.y1)}; }
}  // namespace

// Tab and body share one color and so read as a single shape. The tab's corner radius is a fixed 1
// pixel, while the body's grows with the density.
Dims layoutFolderIconColor(Ctx& ctx, int widthPx, ui::Color col) {
  const folderIconGeom g = folderIconRects(widthPx);
  ctx.ops->fillRoundRect(fr(g.tab), 1, col);
  ctx.ops->fillRoundRect(fr(g.body), float(ctx.dp(2)), col);
  return {g.size, 0};
}

// The border is not stroked: a full page in the page color is covered by a white one that is 1 dp
// smaller on each side, so the order of the two fills matters.
Dims layoutFileIconColor(Ctx& ctx, ui::Color page, ui::Color lines) {
  const ui::ISize s = fileIconSize(ctx);
  const float W = float(s.x), H = float(s.y), d1 = float(ctx.dp(1));
  ctx.ops->fillRoundRect({0, 0, W, H}, float(ctx.dp(2)), page);
  ctx.ops->fillRoundRect({d1, d1, W - d1, H - d1}, d1, kWhite);
  // At 1 pixel per dp the lines lie at y = 5, 8 and 11. The step is converted once and multiplied,
  // which keeps the gaps equal at other densities; each line stays 1 pixel high.
  for (int i = 0; i < 3; ++i) {
    const float y = float(ctx.dp(5) + i * ctx.dp(3));
    ctx.ops->fillRect({float(ctx.dp(3)), y, W - float(ctx.dp(3)), y + 1}, lines);
  }
  return {s, 0};
}

// Paints from back to front: page, folded corner, then a letter made of two legs and a crossbar.
Dims layoutTextFileIconColor(Ctx& ctx, ui::Color page, ui::Color corner, ui::Color letter) {
  const ui::ISize s = fileIconSize(ctx);
  const float W = float(s.x), H = float(s.y);
  const float r = float(ctx.dp(2));
  ctx.ops->fillRoundRect({0, 0, W, H}, r, page);
  // The fold, clipped to the page's rounded top-right corner: along the top
  // edge to where the arc begins, around the arc, then down the right edge.
  {
    const ui::FPoint a = ctx.dpPt(8, 0), c = ctx.dpPt(14, 6);
    ui::Path p;
    p.moveTo(a);
    p.lineTo({W - r, 0});
    // The control point is the page's square corner, so the curve runs from r before it on the top
    // edge to r below it on the right edge. close() later draws the slanted crease back to the
    // start.
    p.quadTo({W, 0}, {W, r});
    p.lineTo(c);
    p.close();
    ctx.ops->fillPath(p, corner);
  }
  // 1.3 times the pixel size of 1 dp, but at least 1 pixel, so the letter does not fade at low
  // density.
  const float stroke = std::max(1.3f * float(ctx.dp(1)), 1.f);
  // Both legs start at the same top point (7, 6) and end 4 dp to either side of it at y = 13.
  ctx.ops->strokeLine(ctx.dpPt(7, 6), ctx.dpPt(3, 13), stroke, letter);
  ctx.ops->strokeLine(ctx.dpPt(7, 6), ctx.dpPt(11, 13), stroke, letter);
  const float y = float(ctx.dp(10));
  ctx.ops->fillRect({float(ctx.dp(4)), y, float(ctx.dp(10)), y + float(std::max(ctx.dp(1), 1))}, letter);
  return {s, 0};
}

Dims layoutFolderIcon(Ctx& ctx, int widthPx) { return layoutFolderIconColor(ctx, widthPx, kFolder); }
Dims layoutFileIcon(Ctx& ctx) { return layoutFileIconColor(ctx, kFilePage, kFileLines); }
Dims layoutTextFileIcon(Ctx& ctx) { return layoutTextFileIconColor(ctx, kTextPage, kTextFold, kWhite); }

// Records the icon at its natural size, then replays it scaled evenly to the wanted width: an icon
// 14 wide asked for at 28 is drawn at factor 2. Both widths are held to at least 1, which rules
// out a division by zero.
Dims layoutScaledIcon(Ctx& ctx, ui::WidgetRef icon, int widthPx) {
  const ui::Recorded r = ui::record(ctx, icon);
  const ui::ISize out = scaledIconSize(r.dims.size, widthPx);
  const float x = float(std::max(widthPx, 1)) / float(std::max(r.dims.size.x, 1));
  {
    // The scope ends the scaling right after the replay, so what is drawn next is unaffected.
    ui::TransformScope t(ctx, ui::Affine::scale(x, x));
    ctx.ops->replay(r.rec);
  }
  return {out, 0};
}

// The folder test comes first, so a folder whose name looks like an editable file keeps its folder
// icon. Folders are computed for the width directly; the two page icons are scaled to it.
Dims layoutEntryIcon(Ctx& ctx, const fileItem& e, int widthPx) {
  if (e.dir) return layoutFolderIcon(ctx, widthPx);
  if (editableName(e.name)) return layoutScaledIcon(ctx, [](Ctx& c) { return layoutTextFileIcon(c); }, widthPx);
  return layoutScaledIcon(ctx, [](Ctx& c) { return layoutFileIcon(c); }, widthPx);
}

// Reports a 36 dp square whatever the icon's own height, so folders and files take equal room in a
// row. The icon is recorded first because its offset in the slot depends on its size.
Dims layoutEntryIconSlot(Ctx& ctx, const fileItem& e) {
  const int slot = ctx.dp(36);
  const ui::Recorded r = ui::record(ctx, [&](Ctx& c) { return layoutEntryIcon(c, e, c.dp(30)); });
  const ui::IPoint o = iconSlotOffset(r.dims.size, slot);
  ui::place(ctx, r.rec, o.x, o.y);
  return {{slot, slot}, 0};
}

}  // namespace kelvaro::desktop
