#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli.h"
#include "roles.h"

namespace {

// A role module, opened from the executable's own folder only: never through
// a search path (LD_LIBRARY_PATH, the working directory) that someone else
// could fill.
void* openModule(const char* file, std::string& error) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    error = std::string("cannot find the executable: ") + file;
    return nullptr;
  }
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + file;
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) error = dlerror();
  return h;
}

// The module's entry, or an empty pointer with the reason in error.
void* moduleEntry(const char* file, const char* symbol, std::string& error) {
  void* h = openModule(file, error);
  if (!h) return nullptr;
  void* entry = dlsym(h, symbol);
  if (!entry) error = std::string(file) + ": no " + symbol;
  return entry;
}

const kelvaro::cli::DesktopRole& desktopRole() {
  static const kelvaro::cli::DesktopRole* role = [] {
    std::string error;
    auto get = reinterpret_cast<decltype(&kelvaro_desktop_role)>(
        moduleEntry("kelvaro-desktop.so", "kelvaro_desktop_role", error));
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
      moduleEntry("kelvaro-term.so", "kelvaro_window_role", error));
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
