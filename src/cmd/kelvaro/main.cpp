#include <curl/curl.h>

#include <cstdlib>
#include <iostream>

#include "cli.h"
#include "config/config.h"
#include "desktop/run.h"
#include "termview/window.h"

namespace {

// The real roles, the endpoints document and the process environment.
kelvaro::cli::Deps processDeps() {
  kelvaro::cli::Deps d;
  d.runDesktop = [](const std::string& url) { kelvaro::desktop::Run(url); };
  d.runWindow = [](const std::string& page) { return kelvaro::termview::RunWindow(page); };
  d.loadEndpoints = [] { return kelvaro::config::LoadRemoteEndpoints(); };
  d.defaultServiceURL = [] { return kelvaro::config::DefaultServiceURL(); };
  d.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  // Once, before any thread starts.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> args(argv, argv + argc);
  int status = kelvaro::cli::runMain(std::move(args), processDeps(), std::cerr);
  std::cerr.flush();
  return status;
}
