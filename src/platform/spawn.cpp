/*
 * Starts child processes with posix_spawn and finds the running executable. Standard input is
 * prepared completely before the child exists, then file actions put it on descriptor 0 and close
 * the rest. A detached thread collects the exit status, so callers learn only whether the start
 * worked. Opening an address is a thin layer over the same path.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/text.h"

extern char** environ;

namespace kelvaro::platform {

namespace {

Error sysError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<pid_t> spawnDetached(const std::string& path, const std::vector<std::string>& argv,
                            const SpawnOptions& opts) {
  if (argv.empty()) return Error("spawn: no arguments");
  // The child's standard input: a pipe that already holds the whole input
  // (so writing can neither block nor meet a child that is gone), or /dev/null.
  int in = -1;
  if (opts.input) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return sysError("pipe", errno);
    // Nobody reads the pipe yet, so input beyond its capacity would block the write loop forever.
    // With a capacity of 65536 bytes, an input of 70000 is refused here.
    int cap = ::fcntl(p[1], F_GETPIPE_SZ);
    if (cap < 0 || opts.input->size() > static_cast<size_t>(cap)) {
      ::close(p[0]);
      ::close(p[1]);
      return Error("spawn: input too large");
    }
    size_t off = 0;
    while (off < opts.input->size()) {
      ssize_t n = ::write(p[1], opts.input->data() + off, opts.input->size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(p[0]);
        ::close(p[1]);
        return sysError("pipe", err);
      }
      off += static_cast<size_t>(n);
    }
    ::close(p[1]);
    in = p[0];
  } else {
    in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) return sysError("/dev/null", errno);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 onto 0 clears close-on-exec for the child's copy only.
  int rc = posix_spawn_file_actions_adddup2(&fa, in, 0);
  // Must follow the dup2: file actions run in the order added, and this one closes the source
  // descriptor too.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&fa);
    closeFd(in);
    return sysError("spawn", rc);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end in a null pointer; the strings still belong to argv, which
  // outlives the call.
  args.push_back(nullptr);
  pid_t pid = 0;
  rc = opts.searchPath ? posix_spawnp(&pid, path.c_str(), &fa, nullptr, args.data(), environ)
                       : posix_spawn(&pid, path.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  closeFd(in);
  // The posix_spawn family returns the error number instead of setting errno, so rc goes into the
  // message.
  if (rc != 0) return sysError(path, rc);
  // Not tracked otherwise: one thread per child collects its status.
  try {
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
  return pid;
}

Result<std::string> selfExe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return sysError("/proc/self/exe", errno);
  // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
  // counts as too long.
  if (static_cast<size_t>(n) >= sizeof buf) return Error("/proc/self/exe: path too long");
  return std::string(buf, static_cast<size_t>(n));
}

Status openInBrowser(const std::string& addr) {
  std::string a(trimSpace(addr));
  // A blank address counts as success and starts nothing.
  if (a.empty()) return {};
  auto pid = spawnDetached("xdg-open", {"xdg-open", a}, SpawnOptions{.searchPath = true, .input = std::nullopt});
  if (!pid) return pid.error();
  return {};
}

}  // namespace kelvaro::platform
