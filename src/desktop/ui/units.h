// Units, colours and small geometry of the desktop UI layer.
//
// Lengths are given in dp and text sizes in sp; the frame's Metric turns them
// into whole device pixels (value × px-per-unit, halves away from zero).
// Colours are straight (not premultiplied) RGBA8.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelvaro::ui {

struct IPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const IPoint&, const IPoint&) = default;
};

struct FPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const FPoint&, const FPoint&) = default;
};

// Width and height in whole pixels.
using ISize = IPoint;

// A rectangle from (x0, y0) inclusive to (x1, y1) exclusive, in pixels.
struct IRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool contains(FPoint p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
  friend bool operator==(const IRect&, const IRect&) = default;
};

struct FRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  friend bool operator==(const FRect&, const FRect&) = default;
};

// Straight RGBA, 8 bits a channel; a = 255 is opaque.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
constexpr Color rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }
// ImGui's packed IM_COL32 layout (a<<24 | b<<16 | g<<8 | r).
constexpr uint32_t packColor(Color c) {
  return uint32_t(c.r) | (uint32_t(c.g) << 8) | (uint32_t(c.b) << 16) | (uint32_t(c.a) << 24);
}
// The colour with its alpha multiplied by f (0..1).
Color withAlpha(Color c, float f);

// std::round without the library call in the range of pixels: v − trunc(v)
// is exact, so the halves go away from zero just the same.
inline double roundHalfAway(double v) {
  if (!(std::fabs(v) < 4.5e15)) return std::round(v);
  const double i = double(static_cast<long long>(v));
  const double f = v - i;
  return f >= 0.5 ? i + 1 : f <= -0.5 ? i - 1 : i;
}

// Rounds to the nearest whole pixel, halves away from zero.
inline int roundPx(double v) {
  if (!(std::fabs(v) < 1e9)) return static_cast<int>(std::lround(v));
  return static_cast<int>(roundHalfAway(v));
}

// v × scale in whole pixels, halves away from zero. A float scale such as
// 1.15f is really 1.1499999762…, which would turn 10 × 1.15 = 11.5 into 11:
// the scale is read as the decimal it stands for (six places), and a
// product that is a half up to rounding noise counts as one.
[[gnu::always_inline]] inline int scalePx(double v, float scale) {
  if (scale == 1.0f) {  // the common case, the same result
    if (std::fabs(v) < 1e9 && double(int(v)) == v) return int(v);  // whole already: most sizes
    return roundPx(v + (v >= 0 ? 1e-9 : -1e-9));
  }
  const double s = roundHalfAway(double(scale) * 1e6) / 1e6;
  const double p = v * s;
  return roundPx(p + (p >= 0 ? 1e-9 : -1e-9));
}

// The display scale of one frame.
struct Metric {
  float pxPerDp = 1.0f;
  float pxPerSp = 1.0f;

  int dp(double v) const { return scalePx(v, pxPerDp); }
  int sp(double v) const { return scalePx(v, pxPerSp); }
  // Both coordinates converted to whole pixels first, then to floats (icon points).
  FPoint dpPt(double x, double y) const { return {float(dp(x)), float(dp(y))}; }
};

}  // namespace kelvaro::ui
