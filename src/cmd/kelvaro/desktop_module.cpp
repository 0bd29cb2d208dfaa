// The desktop role as a module: the service client, the bridge and the main
// window with everything they link.
#include <curl/curl.h>

#include "config/config.h"
#include "desktop/run.h"
#include "roles.h"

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
