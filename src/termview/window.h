// The terminal window role of the executable.
#pragma once

#include <string>

#include "base/error.h"

namespace kelvaro::termview {

// Holds the page's sessions, shows the terminal page in a window and runs
// until the window is closed. A returned error ends the process with status 1.
Status RunWindow(const std::string& pageUrl);

}  // namespace kelvaro::termview
