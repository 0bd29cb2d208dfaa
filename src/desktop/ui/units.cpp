#include "desktop/ui/units.h"

#include <algorithm>

namespace kelvaro::ui {

Color withAlpha(Color c, float f) {
  if (f >= 1.0f) return c;  // the common case: nothing to scale
  f = std::clamp(f, 0.0f, 1.0f);
  c.a = static_cast<uint8_t>(std::lround(c.a * f));
  return c;
}

}  // namespace kelvaro::ui
