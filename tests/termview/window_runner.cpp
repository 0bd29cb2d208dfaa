// Runs the terminal window role the way the entry point does, for tests
// that need the window process before the real executable is there.
#include <cstdio>
#include <cstring>

#include "termview/window.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--term") != 0) {
    std::fprintf(stderr, "usage: %s --term URL|-\n", argv[0]);
    return 2;
  }
  auto st = kelvaro::termview::RunWindow(argv[2]);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}
