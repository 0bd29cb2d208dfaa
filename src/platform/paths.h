// Per-user folders of this operating system.
#pragma once

#include <string>

#include "base/error.h"

namespace kelvaro::platform {

// The configuration folder exists but is not ours to use: a symbolic link,
// or a folder of another user.
extern const ErrorKind ErrConfigDirRefused;

// The program's per-user configuration folder: "kelvaro" under
// $XDG_CONFIG_HOME (else ~/.config). Created with mode 0700 when missing;
// an existing folder's mode is tightened to 0700. A link in its place, or a
// folder owned by someone else, is left as it is and refused
// (ErrConfigDirRefused).
Result<std::string> userConfigDir();

}  // namespace kelvaro::platform
