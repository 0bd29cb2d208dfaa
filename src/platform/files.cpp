/*
 * Replaces a file by filling a temporary beside it and renaming that over the target, and reads
 * files back under a size cap. The writer opens the folder once and does each later step relative
 * to that descriptor, so they all act in the same folder even if its path is renamed meanwhile.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvaro::platform {

namespace {

// Reads errno, so call it straight after the failing call.
Error sysError(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status writeFileAtomic(const std::string& dir, const std::string& name, std::string_view bytes, unsigned mode) {
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0) return sysError(dir);
  const std::string tmp = name + ".tmp";
  // A temporary file left by an interrupted write is ours to replace; unlink
  // removes a link itself, never its target.
  if (::unlinkat(d.fd, tmp.c_str(), 0) != 0 && errno != ENOENT) return sysError(dir + "/" + tmp);
  Fd f;
  f.fd = ::openat(d.fd, tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
  if (f.fd < 0) return sysError(dir + "/" + tmp);
  auto fail = [&](const std::string& what) {
    // Built before the unlink, which may overwrite errno.
    Error e = sysError(what);
    ::unlinkat(d.fd, tmp.c_str(), 0);
    return e;
  };
  // The umask may have taken bits away; the mode is exact either way.
  if (::fchmod(f.fd, mode) != 0) return fail(dir + "/" + tmp);
  // A write may take fewer bytes than asked: if 4 of 10 go out, off becomes 4 and the next call
  // sends the other 6.
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(dir + "/" + tmp);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fail(dir + "/" + tmp);
  int fd = f.fd;
  // Cleared first so the destructor cannot close the number again, when another thread may already
  // have been given it.
  f.fd = -1;
  if (::close(fd) != 0) return fail(dir + "/" + tmp);
  if (::renameat(d.fd, tmp.c_str(), d.fd, name.c_str()) != 0) return fail(dir + "/" + name);
  ::fsync(d.fd);
  return {};
}

Result<std::string> readFileNoFollow(const std::string& path, size_t limit) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (f.fd < 0) return sysError(path);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return sysError(path);
  if (!S_ISREG(st.st_mode)) return Error(path + ": not a regular file");
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError(path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Exactly limit bytes still pass; the buffer can overshoot by at most one 8192-byte block
    // before this refuses.
    if (out.size() > limit) return Error(path + ": file too large");
  }
  return out;
}

}  // namespace kelvaro::platform
