// Writing small private files safely.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvaro::platform {

// Replaces dir/name with bytes: a temporary file created exclusively (never
// through a link) with the given mode, synced, then renamed over the target
// and the folder synced. The target ends with exactly that mode, whatever
// the umask or an older file's mode was. On failure the old file stays.
Status writeFileAtomic(const std::string& dir, const std::string& name, std::string_view bytes,
                       unsigned mode = 0600);

// Reads a whole file, not following a link at its last component.
Result<std::string> readFileNoFollow(const std::string& path, size_t limit = 1 << 20);

}  // namespace kelvaro::platform
