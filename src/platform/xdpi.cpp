/*
 * Reads the X11 resource string of the default display, scans it line by line for the font DPI
 * entry and rounds the number found to an int.
 */
#include "platform/xdpi.h"

#include <X11/Xlib.h>

#include <charconv>
#include <string>

namespace kelvaro::platform {

std::optional<int> xftDpiOf(std::string_view res) {
  constexpr std::string_view key = "Xft.dpi:";
  size_t at = 0;
  while (at < res.size()) {
    size_t end = res.find('\n', at);
    if (end == std::string_view::npos) end = res.size();
    std::string_view line = res.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double v = 0;
    // Reads a leading number and ignores what follows it; "96.5" becomes 97. A NaN fails the v > 0
    // test, and a bad first entry ends the search.
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec != std::errc() || p == line.data() || !(v > 0) || v > 10000) return std::nullopt;
    return static_cast<int>(v + 0.5);
  }
  return std::nullopt;
}

std::optional<int> XftDpi() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<int> dpi;
  // Xlib owns this string, so it is parsed before the display is closed.
  if (const char* res = XResourceManagerString(d)) dpi = xftDpiOf(res);
  XCloseDisplay(d);
  return dpi;
}

}  // namespace kelvaro::platform
