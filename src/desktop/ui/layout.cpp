/*
 * Clamps a size into its constraints, axis by axis.
 */
#include "desktop/ui/layout.h"

#include <algorithm>

namespace kelvaro::ui {

// Where max is below min, min wins.
ISize Constraints::constrain(ISize s) const {
  return {std::clamp(s.x, min.x, std::max(min.x, max.x)), std::clamp(s.y, min.y, std::max(min.y, max.y))};
}

}  // namespace kelvaro::ui
