/*
 * Ends the process with status 1 after a notice on stderr.
 */
#include "desktop/run.h"

#include <cstdio>
#include <cstdlib>

namespace kelvaro::desktop {

void Run(const std::string&) {
  std::fputs("desktop shell is not available in this build\n", stderr);
  std::exit(1);
}

}  // namespace kelvaro::desktop
