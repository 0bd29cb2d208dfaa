// The refresh icon's SVG path interpreter on any path data: no crash, no
// hang, every point it hands the toolkit is finite, the output grows at
// most in step with the input (an arc is at most four cubics), and the
// data read number by number agrees with the tokeniser. The first byte
// picks the scale, the rest is the path data.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/audit/audit.h"

using namespace kelvaro;
using namespace kelvaro::desktop;

namespace {

void require(bool ok) {
  if (!ok) abort();
}

class countingSink final : public svgSink {
 public:
  size_t ops = 0;
  void moveTo(ui::FPoint p) override { point(p); }
  void lineTo(ui::FPoint p) override { point(p); }
  void cubicTo(ui::FPoint c1, ui::FPoint c2, ui::FPoint p) override {
    point(c1);
    point(c2);
    point(p);
  }
  void close() override { ++ops; }

 private:
  void point(ui::FPoint p) {
    require(std::isfinite(p.x) && std::isfinite(p.y));
    ++ops;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr float scales[] = {1.0f, 24.0f / 1024.0f, 0.0f, 3.0f, 1e-6f, 1e6f, -1.0f, 0.5f};
  const float s = scales[data[0] % 8];
  std::string_view d(reinterpret_cast<const char*>(data) + 1, size - 1);

  countingSink sink;
  drawSVGPath(sink, d, s);
  // Each input byte starts at most one segment; an arc of one byte's
  // worth of command gives at most four cubics of three points each.
  require(sink.ops <= 12 * (d.size() + 1));

  // The tokeniser: a number found ends after where it started and is
  // finite; reading on from there never goes backwards.
  size_t pos = 0;
  for (int i = 0; i < 64 && pos <= d.size(); ++i) {
    svgNum n = svgNumber(d, pos);
    if (!n.found) break;
    require(n.next > pos && n.next <= d.size() && std::isfinite(n.value));
    pos = n.next;
  }
  return 0;
}
