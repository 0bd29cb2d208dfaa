// The desktop role as a module: the service client, the bridge and the main
// window with everything they link.
#include <curl/curl.h>

#include <iostream>

#include "beside.h"
#include "config/config.h"
#include "desktop/window/run.h"
#include "platform/pick_backend.h"
#include "roles.h"

namespace kelvaro::platform {

// The file pickers' dialogs come from their module on the first pick: GTK is
// then mapped only by a desktop role that shows one. Defined here, this takes
// the place of the in-process dialogs that the pickers' library brings.
const PickBackend* gtkPickBackend() {
  static const PickBackend* backend = [] {
    std::string error;
    auto get = reinterpret_cast<const PickBackend* (*)()>(
        cli::entryBesideExecutable("kelvaro-pick.so", "kelvaro_pick_backend", error));
    if (!get) {
      std::cerr << "file pickers: " << error << "\n";
      return static_cast<const PickBackend*>(nullptr);
    }
    return get();
  }();
  return backend;
}

}  // namespace kelvaro::platform

extern "C" __attribute__((visibility("default"))) const kelvaro::cli::DesktopRole* kelvaro_desktop_role() {
  static const kelvaro::cli::DesktopRole role = [] {
    // Once, on the main thread, before any thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return kelvaro::cli::DesktopRole{
        [](const std::string& url) { kelvaro::desktop::Run(url); },
        [] { return kelvaro::config::LoadRemoteEndpoints(); },
        [] { return kelvaro::config::DefaultServiceURL(); },
    };
  }();
  return &role;
}
