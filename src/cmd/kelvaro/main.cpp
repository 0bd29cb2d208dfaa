/*
 * Passes the command line to runMain together with a table of callbacks and returns its result as
 * the exit status. The desktop and window roles are looked up in modules beside the executable
 * when a callback first needs them, so a run that calls none of those callbacks looks up neither.
 */
#include <cstdlib>
#include <iostream>

#include "beside.h"
#include "cli.h"
#include "roles.h"

namespace {

const kelvaro::cli::DesktopRole& desktopRole() {
  // The static keeps the lookup to one per process; later callbacks reuse the same pointer.
  static const kelvaro::cli::DesktopRole* role = [] {
    std::string error;
    auto get = reinterpret_cast<decltype(&kelvaro_desktop_role)>(
        kelvaro::cli::entryBesideExecutable("kelvaro-desktop.so", "kelvaro_desktop_role", error));
    if (!get) {
      // A start-up failure of the desktop role: one line and status 1.
      std::cerr << error << "\n";
      std::exit(1);
    }
    return get();
  }();
  return *role;
}

kelvaro::Status runWindow(const std::string& page) {
  std::string error;
  auto get = reinterpret_cast<decltype(&kelvaro_window_role)>(
      kelvaro::cli::entryBesideExecutable("kelvaro-term.so", "kelvaro_window_role", error));
  // A failed lookup returns to the caller as a Status here, whereas desktopRole ends the process.
  if (!get) return kelvaro::Error(error);
  return get()->run(page);
}

// The real roles, the endpoints document and the process environment.
kelvaro::cli::Deps processDeps() {
  kelvaro::cli::Deps d;
  d.runDesktop = [](const std::string& url) { desktopRole().run(url); };
  d.runWindow = runWindow;
  d.loadEndpoints = [] { return desktopRole().loadEndpoints(); };
  d.defaultServiceURL = [] { return desktopRole().defaultServiceURL(); };
  d.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int status = kelvaro::cli::runMain(std::move(args), processDeps(), std::cerr);
  std::cerr.flush();
  return status;
}
