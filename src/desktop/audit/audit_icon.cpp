// The audit's refresh icon: a small interpreter of SVG path data that writes
// moves, lines and cubic curves to the toolkit's path, and the glyph's data.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "desktop/audit/audit.h"

namespace kelvaro::desktop {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool svgCmd(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Whitespace and commas count alike, in any number and mix, so "1,2", "1 2" and "1 , 2" read the
// same. The result can equal d.size(), so callers check the bound before they read a character.
size_t svgSkip(std::string_view d, size_t i) {
  while (i < d.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n' || d[i] == ',')) ++i;
  return i;
}

// Two arrows running clockwise round a broken circle (outer radius 440,
// inner 330, centred in the box): one over the top to a head at the upper
// right, the same turned half round under the bottom to the lower left.
constexpr std::string_view kRefreshPath =
    "M98.5 662.5a440 440 0 0 1 724.6-461.6L872.6 151.4L890 346L695.8 328.2L745.3 278.7"
    "a330 330 0 0 0-543.4 346.2z"
    "m827-301a440 440 0 0 1-724.6 461.6L151.4 872.6L134 678L328.2 695.8L278.7 745.3"
    "a330 330 0 0 0 543.4-346.2z"
    "m0 0";

// The toolkit path with its move rule: a move to where the pen stands
// starts no new contour.
class pathSink final : public svgSink {
 public:
  explicit pathSink(ui::Path& p) : path(p) {}
  void moveTo(ui::FPoint p) override {
    // After a close the pen stands at the contour's start, so the "m0 0" that ends the glyph's
    // data lands exactly on it and is dropped here instead of leaving an empty contour behind.
    if (hasPen && p == pen) return;
    path.moveTo(p);
    pen = start = p;
    hasPen = true;
  }
  void lineTo(ui::FPoint p) override {
    path.lineTo(p);
    pen = p;
    hasPen = true;
  }
  void cubicTo(ui::FPoint c1, ui::FPoint c2, ui::FPoint p) override {
    path.cubicTo(c1, c2, p);
    pen = p;
    hasPen = true;
  }
  void close() override {
    if (!hasPen) return;
    if (!(pen == start)) path.lineTo(start);
    path.close();
    // Closing returns the pen to the contour's start, which matches drawSVGPath setting cx, cy
    // back to sx, sy. The two must agree, or the test in moveTo would compare against the wrong
    // point.
    pen = start;
  }

 private:
  ui::Path& path;
  ui::FPoint pen, start;
  bool hasPen = false;
};

// Passes segments on until one has a point that is not finite (a number
// near the float limit, a sum past it, a huge scale): the path stops there,
// keeping what came before, as at any other fault in the data.
class finiteSink final : public svgSink {
 public:
  explicit finiteSink(svgSink& to) : out(to) {}
  // Once set it stays set: ok() then refuses finite points too, and drawSVGPath reads it at the
  // top of its loop to stop parsing.
  bool broken = false;
  void moveTo(ui::FPoint p) override {
    if (ok(p)) out.moveTo(p);
  }
  void lineTo(ui::FPoint p) override {
    if (ok(p)) out.lineTo(p);
  }
  void cubicTo(ui::FPoint c1, ui::FPoint c2, ui::FPoint p) override {
    if (ok(c1) && ok(c2) && ok(p)) out.cubicTo(c1, c2, p);
  }
  void close() override {
    if (!broken) out.close();
  }

 private:
  bool ok(ui::FPoint p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) broken = true;
    return !broken;
  }
  svgSink& out;
};

}  // namespace

// Scans the longest number at pos by hand, then has strtod convert just that slice. A sign or a
// second point ends the number, so "724.6-461.6" gives 724.6 and then -461.6, and "1.5.5" gives
// 1.5 and .5. When found is false, next stays 0 and must not be used as a position.
svgNum svgNumber(std::string_view d, size_t pos) {
  svgNum out;
  size_t i = svgSkip(d, pos);
  if (i >= d.size()) return out;
  const size_t start = i;
  if (d[i] == '+' || d[i] == '-') ++i;
  if (i >= d.size() || !(isDigit(d[i]) || d[i] == '.')) return out;
  bool point = false;
  while (i < d.size()) {
    if (isDigit(d[i])) {
      ++i;
    } else if (d[i] == '.' && !point) {
      point = true;
      ++i;
    } else {
      break;
    }
  }
  // The exponent is taken only if a digit follows it; otherwise the "e" is left unread for the
  // caller.
  if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
    size_t j = i + 1;
    if (j < d.size() && (d[j] == '+' || d[j] == '-')) ++j;
    if (j < d.size() && isDigit(d[j])) {
      while (j < d.size() && isDigit(d[j])) ++j;
      i = j;
    }
  }
  std::string text(d.substr(start, i - start));
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // The scan lets a lone "." through, but strtod consumes nothing of it, so the end pointer gives
  // it away. A value such as 1e400 comes back infinite and is refused as well.
  if (end != text.c_str() + text.size() || std::isinf(v) || std::isnan(v)) return out;
  out.next = i;
  out.found = true;
  out.value = v;
  return out;
}

// Signed angle from u to v in radians, within -pi to pi: the dot product gives the size and the
// cross product the sign. A zero vector gives 0, which avoids a division by zero.
double svgVecAngle(double ux, double uy, double vx, double vy) {
  const double n = std::hypot(ux, uy) * std::hypot(vx, vy);
  if (n == 0) return 0;
  double c = (ux * vx + uy * vy) / n;
  // Rounding can push the cosine of parallel vectors just past 1, where asin would return NaN.
  c = std::fmax(-1.0, std::fmin(1.0, c));
  double a = kPi / 2 - std::asin(c);
  return ux * vy - uy * vx < 0 ? -a : a;
}

// Turns an arc given by its two end points into one given by centre, start angle and sweep, then
// emits it as cubics. Points are computed unscaled in double, and map scales them last. The radii
// and phi (degrees) are in the data's units.
void svgArc(svgSink& path, float s, bool large, bool sweep, double x1, double y1, double rx, double ry, double phi,
            double x2, double y2) {
  auto map = [s](double x, double y) { return ui::FPoint{float(x * s), float(y * s)}; };
  for (double v : {x1, y1, rx, ry, phi, x2, y2})
    if (!std::isfinite(v)) return;
  if (x1 == x2 && y1 == y2) return;
  if (rx == 0 || ry == 0) {
    path.lineTo(map(x2, y2));
    return;
  }
  phi = kPi * phi / 180;
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  const double x1p = cp * dx + sp * dy, y1p = -sp * dx + cp * dy;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // Above 1 the ellipse is too small to reach both ends, so both radii grow by the same factor.
  // With radii 1 and ends 4 apart, lambda is 4, the radii become 2, and the centre falls on the
  // midpoint.
  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  double k = den != 0 && num > 0 ? std::sqrt(num / den) : 0;
  // Two ellipses fit the same ends and radii; the flags pick one by the sign of k. The glyph's
  // arcs have large 0 and sweep 1, so k stays positive.
  if (large == sweep) k = -k;
  const double cxp = k * rx * y1p / ry, cyp = -k * ry * x1p / rx;
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double theta1 = svgVecAngle(1, 0, ux, uy);
  double dtheta = svgVecAngle(ux, uy, vx, vy);
  // The angle so far is the shorter way round. A full turn is added or removed when its sign
  // disagrees with the sweep flag.
  if (!sweep && dtheta > 0) dtheta -= 2 * kPi;
  if (sweep && dtheta < 0) dtheta += 2 * kPi;
  const double cx = cp * cxp - sp * cyp + (x1 + x2) / 2, cy = sp * cxp + cp * cyp + (y1 + y2) / 2;
  if (!std::isfinite(dtheta) || !std::isfinite(theta1)) return;
  // Each cubic covers at most a quarter turn, which keeps its error small. The glyph's outer arc
  // turns about 155 degrees, so it becomes two cubics of about 77.5 degrees.
  const int n = std::max(1, int(std::ceil(std::fabs(dtheta) / (kPi / 2))));
  const double delta = dtheta / n, t = 4.0 / 3.0 * std::tan(delta / 4);
  auto P = [&](double th) {
    return std::pair{cx + rx * cp * std::cos(th) - ry * sp * std::sin(th),
                     cy + rx * sp * std::cos(th) + ry * cp * std::sin(th)};
  };
  auto D = [&](double th) {
    return std::pair{-rx * cp * std::sin(th) - ry * sp * std::cos(th),
                     -rx * sp * std::sin(th) + ry * cp * std::cos(th)};
  };
  for (int i = 0; i < n; ++i) {
    const double a = theta1 + i * delta, b = a + delta;
    auto [pax, pay] = P(a);
    auto [dax, day] = D(a);
    auto [pbx, pby] = P(b);
    auto [dbx, dby] = D(b);
    path.cubicTo(map(pax + t * dax, pay + t * day), map(pbx - t * dbx, pby - t * dby), map(pbx, pby));
  }
}

// Keeps the current point (cx, cy), the contour start (sx, sy) and the last second control point
// (lx, ly) in unscaled units; pt and svgArc apply s only on output. Segments emitted before a
// fault stay in the sink.
void drawSVGPath(svgSink& to, std::string_view d, float s) {
  finiteSink path(to);
  size_t pos = 0;
  char cmd = 0;
  float cx = 0, cy = 0, sx = 0, sy = 0, lx = 0, ly = 0;
  bool cubic = false;
  auto pt = [s](float x, float y) { return ui::FPoint{x * s, y * s}; };
  // Reads n numbers as 32-bit floats; false when one is missing.
  auto nums = [&](float* out, int n) {
    for (int i = 0; i < n; ++i) {
      svgNum r = svgNumber(d, pos);
      // A number past the float range is not one we can draw.
      if (!r.found || std::fabs(r.value) > std::numeric_limits<float>::max()) return false;
      pos = r.next;
      out[i] = float(r.value);
    }
    return true;
  };
  for (;;) {
    if (path.broken || !std::isfinite(cx) || !std::isfinite(cy)) return;
    pos = svgSkip(d, pos);
    if (pos >= d.size()) return;
    // Without a new letter the previous command repeats with the next numbers, as in the glyph's
    // "L872.6 151.4L890 346" written with a single L. Numbers before the first letter end the
    // path.
    if (svgCmd(d[pos])) cmd = d[pos++];
    if (cmd == 0) return;
    const bool rel = cmd >= 'a' && cmd <= 'z';
    const float ox = rel ? cx : 0, oy = rel ? cy : 0;
    float v[7];
    switch (cmd) {
      case 'M':
      case 'm':
        if (!nums(v, 2)) return;
        cx = sx = v[0] + ox;
        cy = sy = v[1] + oy;
        path.moveTo(pt(cx, cy));
        // Further pairs after a move are lines, relative if the move was.
        cmd = rel ? 'l' : 'L';
        cubic = false;
        break;
      case 'L':
      case 'l':
        if (!nums(v, 2)) return;
        cx = v[0] + ox;
        cy = v[1] + oy;
        path.lineTo(pt(cx, cy));
        cubic = false;
        break;
      case 'H':
      case 'h':
        if (!nums(v, 1)) return;
        cx = v[0] + ox;
        path.lineTo(pt(cx, cy));
        cubic = false;
        break;
      case 'V':
      case 'v':
        if (!nums(v, 1)) return;
        cy = v[0] + oy;
        path.lineTo(pt(cx, cy));
        cubic = false;
        break;
      case 'C':
      case 'c':
        if (!nums(v, 6)) return;
        path.cubicTo(pt(v[0] + ox, v[1] + oy), pt(v[2] + ox, v[3] + oy), pt(v[4] + ox, v[5] + oy));
        lx = v[2] + ox;
        ly = v[3] + oy;
        cx = v[4] + ox;
        cy = v[5] + oy;
        cubic = true;
        break;
      case 'S':
      case 's': {
        if (!nums(v, 4)) return;
        // The first control point mirrors the previous cubic's second one about the current point:
        // with cx 10 and lx 7 it is 13. After any other command it is the current point itself.
        const float c1x = cubic ? 2 * cx - lx : cx, c1y = cubic ? 2 * cy - ly : cy;
        path.cubicTo(pt(c1x, c1y), pt(v[0] + ox, v[1] + oy), pt(v[2] + ox, v[3] + oy));
        lx = v[0] + ox;
        ly = v[1] + oy;
        cx = v[2] + ox;
        cy = v[3] + oy;
        cubic = true;
        break;
      }
      case 'A':
      case 'a': {
        if (!nums(v, 7)) return;
        const float ex = v[5] + ox, ey = v[6] + oy;
        // The flags are read as ordinary numbers, so the data must separate them; any nonzero
        // value counts as set.
        svgArc(path, s, v[3] != 0, v[4] != 0, cx, cy, v[0], v[1], v[2], ex, ey);
        cx = ex;
        cy = ey;
        cubic = false;
        break;
      }
      case 'Z':
      case 'z':
        path.close();
        cx = sx;
        cy = sy;
        cubic = false;
        pos = svgSkip(d, pos);
        // A close takes no numbers, so it cannot repeat. Without this test a number here would run
        // the close again without moving pos, and the loop would never end.
        if (pos < d.size() && !svgCmd(d[pos])) return;
        break;
      default:
        return;
    }
  }
}

std::string_view auditRefreshPathData() { return kRefreshPath; }

void fillAuditRefreshPath(ui::Ops& ops, ui::Color col, float sizePx) {
  ui::Path p;
  pathSink sink(p);
  drawSVGPath(sink, kRefreshPath, sizePx / 1024.0f);
  ops.fillPath(p, col);
}

}  // namespace kelvaro::desktop
