// Starting helper processes without a shell: an argument vector, no
// descriptor of ours inherited, the child reaped so no zombie is left.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvaro::platform {

struct SpawnOptions {
  // Look the program up in PATH (posix_spawnp) instead of taking it as a path.
  bool searchPath = false;
  // Written to the child's standard input, which then ends; without it the
  // child's standard input is /dev/null.
  std::optional<std::string> input;
};

// Starts argv[0] (or `path`) with argv and this process's environment and
// returns at once. Descriptors 0-2 are the child's own (stdin as above,
// stdout and stderr ours); everything from 3 up is closed in the child. A
// thread waits for the child's end.
Result<pid_t> spawnDetached(const std::string& path, const std::vector<std::string>& argv,
                            const SpawnOptions& opts = {});

// The path of the running executable.
Result<std::string> selfExe();

// Opens an address with the desktop's default handler (xdg-open).
Status openInBrowser(const std::string& addr);

}  // namespace kelvaro::platform
