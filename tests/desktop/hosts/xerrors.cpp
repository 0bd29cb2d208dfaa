// Kept apart: Xlib's macros clash with names of the test's headers.
#include <X11/Xlib.h>

namespace kelvaro {
namespace {
int ignore(Display*, XErrorEvent*) { return 0; }
}  // namespace
void ignoreXErrors() { XSetErrorHandler(ignore); }
}  // namespace kelvaro
