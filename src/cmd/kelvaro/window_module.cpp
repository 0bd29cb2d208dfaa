// The terminal window role as a module: the web view host and its toolkit.
#include <curl/curl.h>

#include "roles.h"
#include "termview/window.h"

extern "C" __attribute__((visibility("default"))) const kelvaro::cli::WindowRole* kelvaro_window_role() {
  static const kelvaro::cli::WindowRole role = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return kelvaro::cli::WindowRole{[](const std::string& page) { return kelvaro::termview::RunWindow(page); }};
  }();
  return &role;
}
