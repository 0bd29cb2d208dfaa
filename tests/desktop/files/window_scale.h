// The factor every timed wait of these window tests is stretched by: a
// loaded machine or a sanitizer build runs several times slower.
#pragma once

#include <chrono>
#include <cstdlib>

namespace kelvaro::testing {

inline int timeoutScale() {
  const char* v = std::getenv("KELVARO_TIMEOUT_SCALE");
  const int n = v ? std::atoi(v) : 1;
  return n > 0 ? n : 1;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds base) { return base * timeoutScale(); }

}  // namespace kelvaro::testing
