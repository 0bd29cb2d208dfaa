// Opening a module of ours from the executable's own folder only: never
// through a search path (LD_LIBRARY_PATH, the working directory) that someone
// else could fill.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace kelvaro::cli {

// The module's entry, or an empty pointer with the reason in error.
inline void* entryBesideExecutable(const char* file, const char* symbol, std::string& error) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    error = std::string("cannot find the executable for ") + file;
    return nullptr;
  }
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + file;
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    error = why ? why : path;
    return nullptr;
  }
  void* entry = dlsym(h, symbol);
  if (!entry) error = path + ": no " + symbol;
  return entry;
}

}  // namespace kelvaro::cli
