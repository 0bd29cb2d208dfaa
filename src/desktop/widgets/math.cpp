// The arithmetic of the widgets: column widths, the scrollbar's viewport,
// label placement and card widths (no drawing, no input).
#include <algorithm>
#include <cmath>

#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

// Pure arithmetic that turns available pixels into column widths, scrollbar fractions, label
// positions and card widths. Results depend only on the arguments and the display scale. This
// overload allocates its result, while the span one fills a buffer the caller supplies, which
// needs a slot for each column.
std::vector<int> sheetColumnWidths(const Ctx& ctx, const std::vector<sheetCol>& cols, int w) {
  std::vector<int> out(cols.size(), 0);
  sheetColumnWidths(ctx, cols, w, out);
  return out;
}

void sheetColumnWidths(const Ctx& ctx, const std::vector<sheetCol>& cols, int w, std::span<int> out) {
  std::fill(out.begin(), out.end(), 0);
  int fixed = 0;
  float weights = 0;
  int lastFlex = -1;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].Width > 0) {
      out[i] = ctx.dp(cols[i].Width);
      fixed += out[i];
    } else {
      weights += std::max(cols[i].Flex, 0.f);
      lastFlex = static_cast<int>(i);
    }
  }
  const int rest = std::max(w - fixed, 0);
  if (lastFlex < 0) return;
  int given = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].Width > 0) continue;
    if (static_cast<int>(i) == lastFlex) {
      // The last flexible column takes the remainder, so floored shares lose no pixels: 100 px
      // over three equal weights gives 33, 33 and 34.
      out[i] = rest - given;
    } else {
      float wt = std::max(cols[i].Flex, 0.f);
      out[i] = weights > 0 ? static_cast<int>(std::floor(float(rest) * wt / weights)) : 0;
      given += out[i];
    }
  }
  if (weights <= 0) {
    // No weights at all: everything left goes to the last flexible column.
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].Width <= 0) out[i] = 0;
    out[static_cast<size_t>(lastFlex)] = rest;
  }
}

std::pair<float, float> sheetViewport(const SheetPosition& pos, int n, int visibleLen) {
  const float length = static_cast<float>(pos.Length);
  if (n < 1 || length < 1.f) return {0.f, 1.f};
  // An average row length, so the fractions are estimates when rows differ in height.
  const float elemLen = length / static_cast<float>(n);
  auto clampFrac = [](float v) {
    if (std::isnan(v)) return 0.f;
    return std::clamp(v, 0.f, 1.f);
  };
  float start = clampFrac((static_cast<float>(pos.First) * elemLen + static_cast<float>(pos.Offset)) / length);
  float end = clampFrac((elemLen * static_cast<float>(pos.First + pos.Count) + static_cast<float>(pos.OffsetLast)) /
                        length);
  const float frac = end - start;
  const float err = static_cast<float>(visibleLen) / length - frac;
  if (frac < 1.f) {
    // Spreads the error over the space before and after, so the span becomes exactly visibleLen /
    // length and a list at its very start or end stays there. With 0.2 to 0.6 and a true share of
    // 0.5, the result is about 0.167 to 0.667.
    start -= start / (1.f - frac) * err;
    end += (1.f - end) / (1.f - frac) * err;
  }
  return {start, end};
}

std::pair<int, int> pillLabelPos(int w, int h, int lw, int lh, int p) {
  int room = w - 2 * p;
  if (room <= 0) room = w;
  // A label that fits is centred, a longer one starts at the padding: with w = 100 and p = 16, a
  // 60 px label goes to x = 20 and an 80 px one to 16.
  int x = lw <= room ? (w - lw) / 2 : p;
  int y = (h - lh) / 2;
  return {std::max(x, 0), std::max(y, 0)};
}

int loginCardWidth(const Ctx& ctx, int avail) {
  int w = ctx.dp(380);
  int narrow = avail - ctx.dp(48);
  // At scale 1, 400 px available gives 352. With 48 px or less the margin is given up and the
  // width stays 380.
  if (narrow > 0 && narrow < w) w = narrow;
  if (w < 1) w = avail;
  return w;
}

int formModalWidth(const Ctx& ctx, int avail) {
  int w = ctx.dp(440);
  int narrow = avail - ctx.dp(48);
  if (narrow > 0 && narrow < w) w = narrow;
  return w;
}

}  // namespace kelvaro::desktop
