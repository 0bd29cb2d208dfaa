// The desktop's font DPI on X11: the Xft.dpi entry of the root window's
// resource string, which desktops set to scale text and windows.
#pragma once

#include <optional>
#include <string_view>

namespace kelvaro::platform {

// Xft.dpi of a resource string ("Xft.dpi:\t144\n..."); nothing when absent
// or not a positive number.
std::optional<int> xftDpiOf(std::string_view resources);

// Xft.dpi of the current display ($DISPLAY); nothing when there is no
// display or no such entry.
std::optional<int> XftDpi();

}  // namespace kelvaro::platform
