// The desktop's Xft.dpi from the X resource database (what a session's
// settings daemon or `xrdb` publishes), read with plain Xlib.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstdlib>
#include <cstring>

#include "platform/screen.h"

namespace kelvaro::platform {

double DesktopDpi() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 0;
  double dpi = 0;
  if (const char* rms = XResourceManagerString(dpy)) {
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(rms);
    if (db) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr && type &&
          std::strcmp(type, "String") == 0) {
        char* end = nullptr;
        const double v = std::strtod(value.addr, &end);
        if (end != value.addr && v > 0) dpi = v;
      }
      XrmDestroyDatabase(db);
    }
  }
  XCloseDisplay(dpy);
  return dpi;
}

}  // namespace kelvaro::platform
