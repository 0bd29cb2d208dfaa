/*
 * Picks the base folder, creates the program's folder under it and returns the path only after
 * that folder passes a link, owner and mode check. Creation accepts whatever already has the name;
 * the check that follows decides whether it may be used.
 */
#include "platform/paths.h"

#include <fcntl.h>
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

// An existing directory counts as success. stat follows links, so ~/.config may itself be a link,
// unlike the program's own folder.
Status makeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return {};
  if (errno != EEXIST) return Error(path + ": " + std::strerror(errno));
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Error(path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Error(path + ": not a directory");
  return {};
}

// The folder itself, never what a link in its place points to: opened
// without following a link, checked and tightened through that descriptor.
Status ownFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved because lstat may overwrite errno, and the message should give the reason open failed.
    int e = errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Error(ErrConfigDirRefused, dir + ": is a symbolic link");
    return Error(dir + ": " + std::strerror(e));
  }
  struct stat st {};
  // The owner is tested before the mode, so another user's folder is never changed. A mode of 0755
  // is set to 0700; one already 0700 skips the fchmod.
  Status out;
  if (::fstat(fd, &st) != 0) out = Error(dir + ": " + std::strerror(errno));
  else if (st.st_uid != ::geteuid()) out = Error(ErrConfigDirRefused, dir + ": is not owned by this user");
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) out = Error(dir + ": " + std::strerror(errno));
  ::close(fd);
  return out;
}

}  // namespace

const ErrorKind ErrConfigDirRefused{"config folder refused"};

Result<std::string> userConfigDir() {
  std::string base;
  // A relative value such as "conf" is ignored and the home folder is used. An absolute base is
  // not created here, so the mkdir below fails if it is missing.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else {
    std::string home = homeDir();
    if (home.empty()) return Error("找不到用户配置目录");
    base = home + "/.config";
    if (auto s = makeDir(base, 0700); !s) return s.error();
  }
  std::string dir = base + "/kelvaro";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error(dir + ": " + std::strerror(errno));
  if (auto s = ownFolder(dir); !s) return s.error();
  return dir;
}

}  // namespace kelvaro::platform
