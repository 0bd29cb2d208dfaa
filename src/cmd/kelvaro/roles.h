// The two roles live in modules of their own beside the executable, so that
// "--help" and the desktop role never map the web view's libraries and the
// launcher itself links next to nothing. Executable and modules come from one
// build, so C++ types cross between them.
#pragma once

#include <string>

#include "base/error.h"

namespace kelvaro::cli {

struct DesktopRole {
  void (*run)(const std::string& serviceUrl);  // never returns
  Status (*loadEndpoints)();
  std::string (*defaultServiceURL)();
};

struct WindowRole {
  Status (*run)(const std::string& pageUrl);
};

}  // namespace kelvaro::cli

// Each module's one exported symbol; the first call sets the module up.
extern "C" const kelvaro::cli::DesktopRole* kelvaro_desktop_role();
extern "C" const kelvaro::cli::WindowRole* kelvaro_window_role();
