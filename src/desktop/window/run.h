// The desktop role of the executable.
#pragma once

#include <string>

namespace kelvaro::desktop {

// Builds the service client, the terminal bridge and the application record
// for the given service URL and runs the main window. Never returns: the
// process ends with status 0 when the window is destroyed, 1 when the
// start-up fails (the error is printed to stderr).
[[noreturn]] void Run(const std::string& serviceUrl);

}  // namespace kelvaro::desktop
