// The file pickers' GTK dialogs as a module, opened on the first pick.
#include "platform/pick_backend.h"

extern "C" __attribute__((visibility("default"))) const kelvaro::platform::PickBackend* kelvaro_pick_backend() {
  return kelvaro::platform::gtkPickBackend();
}
