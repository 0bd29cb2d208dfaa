/*
 * Turns local targets into an open folder descriptor plus a plain name, and saves data under that
 * name relative to the descriptor. openLocalParent and openDirUnder hand out such descriptors, and
 * saveLocal borrows one without closing it. openLocalParent creates nothing, so mkdirAllLocal has
 * to come first where the folder may be missing.
 */
#include "sshsess/localfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/random.h"
#include "sshsess/internal.h"

namespace kelvaro::sshsess {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    // Without the self-move test this would close the descriptor and then keep its dead number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<LocalParent> openLocalParent(const std::string& path) {
  std::string clean = cleanLocal(path);
  auto slash = clean.rfind('/');
  // "x" splits into "." and "x", "/x" into "/" and "x", "/a/x" into "/a" and "x".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : clean.substr(0, slash));
  std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || clean == "/") return sysError("open", path, EISDIR);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path, errno);
  LocalParent p;
  p.dir = UniqueFd(fd);
  // A borrowed copy of the number: dir owns it, so it must not be closed separately or used after
  // dir is gone.
  p.fd = fd;
  p.name = name;
  return p;
}

Status mkdirAllLocal(const std::string& path) {
  std::string clean = cleanLocal(path);
  struct stat st{};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", clean, ENOTDIR);
  }
  // Parents come first: for "/a/b/c" with just "/a" present, the recursion stops at "/a", then
  // "/a/b" and "/a/b/c" are made.
  auto slash = clean.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto s = mkdirAllLocal(clean.substr(0, slash)); !s) return s;
  }
  if (::mkdir(clean.c_str(), 0755) != 0) {
    int e = errno;
    // Another process may have made the folder since the stat above.
    if (e == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", clean, e);
  }
  return {};
}

Result<UniqueFd> openDirUnder(int rootFd, const std::vector<std::string>& elems, bool create,
                              const std::string& shownPath) {
  // Works on a duplicate, so the caller's rootFd stays open; empty elems return that duplicate.
  UniqueFd cur(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (cur.get() < 0) return sysError("open", shownPath, errno);
  for (const auto& e : elems) {
    if (create && ::mkdirat(cur.get(), e.c_str(), 0755) != 0 && errno != EEXIST)
      return sysError("mkdir", shownPath, errno);
    // O_NOFOLLOW guards the last component alone, so each element must be a single name without
    // slashes.
    int fd = ::openat(cur.get(), e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return sysError("open", shownPath, errno == ELOOP ? ENOTDIR : errno);
    cur = UniqueFd(fd);
  }
  return cur;
}

Status saveLocal(int dirFd, const std::string& name, const std::string& shownPath,
                 const std::function<Result<std::string_view>()>& next,
                 const std::function<bool(size_t)>& onChunk, const Error* stopErr,
                 const std::function<Status()>& beforeCommit) {
  // A file that is replaced keeps its permission bits; until then the copy
  // is private, so a 0600 file is never readable by others on the way.
  struct stat old{};
  // A link at the target is not followed, so the rename later replaces the link itself.
  const bool replacing = ::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  std::string tmp;
  int fd = -1;
  for (int tries = 0; tries < 8 && fd < 0; ++tries) {
    auto rnd = secureRandomBytes(8);
    if (!rnd) return rnd.error();
    tmp = ".kelvaro-" + hexLower(*rnd) + ".part";
    fd = ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return sysError("open", shownPath, errno);
  // The error is built before this runs, so close and unlinkat cannot disturb its errno.
  auto discard = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dirFd, tmp.c_str(), 0);
    return e;
  };
  for (;;) {
    auto n = next();
    if (!n) return discard(n.error());
    if (n->empty()) break;
    const char* p = n->data();
    size_t left = n->size();
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return discard(sysError("write", shownPath, w < 0 ? errno : EIO));
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (onChunk && !onChunk(n->size())) return discard(stopErr ? *stopErr : Error("stopped"));
  }
  if (replacing && ::fchmod(fd, old.st_mode & 0777) != 0) return discard(sysError("chmod", shownPath, errno));
  int c = ::close(fd);
  // Keeps discard from closing the number a second time.
  fd = -1;
  if (c != 0) return discard(sysError("close", shownPath, errno));
  if (beforeCommit)
    if (Status s = beforeCommit(); !s) return discard(s.error());
  if (::renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0)
    return discard(sysError("rename", shownPath, errno));
  return {};
}

}  // namespace kelvaro::sshsess
