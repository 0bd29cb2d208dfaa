#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvaro::platform {

namespace {

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

Status makeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return {};
  if (errno != EEXIST) return Error(path + ": " + std::strerror(errno));
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Error(path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Error(path + ": not a directory");
  return {};
}

}  // namespace

Result<std::string> userConfigDir() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else {
    std::string home = homeDir();
    if (home.empty()) return Error("找不到用户配置目录");
    base = home + "/.config";
    if (auto s = makeDir(base, 0700); !s) return s.error();
  }
  std::string dir = base + "/kelvaro";
  if (auto s = makeDir(dir, 0700); !s) return s.error();
  if (chmod(dir.c_str(), 0700) != 0) return Error(dir + ": " + std::strerror(errno));
  return dir;
}

}  // namespace kelvaro::platform
