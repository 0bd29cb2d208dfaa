/*
 * Turns version text into three numbers and orders two such texts by major, then minor, then
 * patch.
 */
#include <charconv>

#include "base/text.h"
#include "config/config.h"

namespace kelvaro::config {

std::optional<Version> parseVersion(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  if (!s.empty() && s[0] == 'V') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Everything from the first '-' or '+' is dropped, so "1.2.0-rc2" compares equal to "1.2.0".
  s = s.substr(0, s.find_first_of("-+"));
  int64_t parts[3] = {0, 0, 0};
  size_t n = 0;
  while (true) {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Refuses "1..2", "1." and a fourth part, which would overrun the array. Missing parts stay 0:
    // "1.2" is 1.2.0.
    if (n == 3 || part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Digits too large for int64_t end here.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts[n++] = value;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool VersionLess(std::string_view a, std::string_view b) {
  auto va = parseVersion(a), vb = parseVersion(b);
  if (!va || !vb) return false;
  if (va->major != vb->major) return va->major < vb->major;
  if (va->minor != vb->minor) return va->minor < vb->minor;
  return va->patch < vb->patch;
}

}  // namespace kelvaro::config
