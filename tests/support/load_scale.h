// The run's load factor: KELVARO_LOAD_SCALE (1-4; scripts/test sets it from
// the machine's load), which the tests' ctest limits stretch by too.
#pragma once

#include <algorithm>
#include <cstdlib>

namespace kelvaro::testing {

inline int loadScale() {
  // Read once: every wait of a run stretches alike.
  static const int scale = [] {
    const char* v = std::getenv("KELVARO_LOAD_SCALE");
    return std::clamp(v ? std::atoi(v) : 1, 1, 4);
  }();
  return scale;
}

}  // namespace kelvaro::testing
