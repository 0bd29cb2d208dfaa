// Per-user folders of this operating system.
#pragma once

#include <string>

#include "base/error.h"

namespace kelvaro::platform {

// The program's per-user configuration folder: "kelvaro" under
// $XDG_CONFIG_HOME (else ~/.config). Created with mode 0700 when missing;
// an existing folder's mode is tightened to 0700.
Result<std::string> userConfigDir();

}  // namespace kelvaro::platform
