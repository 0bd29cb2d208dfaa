// The X server's own time of an input event, from SDL's window-system
// events. Apart from the host: Xlib's macros (None, Bool, Status...) would
// reach every source of a unity batch.
#include "desktop/ui/host_x11.h"

#include <SDL_syswm.h>

namespace kelvaro::ui {

void enableServerEventTimes() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

std::optional<uint32_t> serverEventTime(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg) return std::nullopt;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (e.syswm.msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  switch (x.type) {
    case ButtonPress:
    case ButtonRelease: return uint32_t(x.xbutton.time);
    case KeyPress:
    case KeyRelease: return uint32_t(x.xkey.time);
    case MotionNotify: return uint32_t(x.xmotion.time);
    default: return std::nullopt;
  }
#else
  return std::nullopt;
#endif
}

}  // namespace kelvaro::ui
