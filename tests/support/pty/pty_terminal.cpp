/*
 * Runs a child program on a pseudo-terminal and exposes its master side for reading, writing and
 * resizing. Start() forks the child; Read() then waits on both the master and a wake pipe, so that
 * Close() from another thread can end it. Both Read() and Close() may collect the child's exit
 * status, which reap() serialises. The descriptors stay open until the destructor, which calls
 * Close() first.
 */
#include "pty/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelvaro::testing {
namespace {

Error sysError(const char* what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<std::shared_ptr<PtyTerminal>> PtyTerminal::Start(const std::vector<std::string>& argv,
                                                        const std::vector<std::string>& env,
                                                        int rows, int cols) {
  if (argv.empty()) return Error("pty: no program given");
  // Everything the child needs is built before fork: only exec after it.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // On an early return below, pid_ is still -1, so the destructor's reap() has nothing to signal
  // or wait for.
  std::shared_ptr<PtyTerminal> t(new PtyTerminal());
  if (pipe2(t->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return sysError("pty: pipe");
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows > 0 ? rows : 24);
  ws.ws_col = static_cast<unsigned short>(cols > 0 ? cols : 80);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return sysError("pty: forkpty");
  if (pid == 0) {
    // The program gets the terminal only, none of the caller's sockets.
    close_range(3, ~0U, 0);
    // A failed exec does not make Start() fail: the caller sees the output end and an exit code of
    // 127 in waitStatus().
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  t->master_ = master;
  t->pid_ = pid;
  return t;
}

PtyTerminal::~PtyTerminal() {
  (void)Close();
  if (master_ >= 0) ::close(master_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

// Without force it just looks whether the child has exited; with force it allows about a second
// (100 tries of 10 ms) after SIGHUP before SIGKILL. reaped_ stops later calls from signalling a
// pid the system may have reused. Negative pids address the process group, which the child leads
// because forkpty starts a new session.
void PtyTerminal::reap(bool force) {
  std::lock_guard<std::mutex> lock(reapMu_);
  if (reaped_ || pid_ <= 0) return;
  int st = 0;
  if (!force) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      waitStatus_ = st;
    }
    return;
  }
  // Hang up like a closed terminal would, then insist.
  kill(-pid_, SIGHUP);
  kill(pid_, SIGHUP);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      waitStatus_ = st;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  if (waitpid(pid_, &st, 0) == pid_) waitStatus_ = st;
  reaped_ = true;
}

Status PtyTerminal::Close() {
  if (closed_.exchange(true)) return {};
  // Nothing reads this byte, so the pipe stays readable and wakes any later poll too.
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  reap(true);
  return {};
}

Result<size_t> PtyTerminal::Read(char* buf, size_t len) {
  if (len == 0) return size_t{0};
  for (;;) {
    if (closed_) return size_t{0};
    struct pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("pty: poll");
    }
    if (closed_ || (fds[1].revents & POLLIN)) return size_t{0};
    // A hang-up still leads to a read, so output left in the terminal is returned before the end
    // is reported as 0.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::read(master_, buf, len);
      if (r > 0) return static_cast<size_t>(r);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // EIO: every slave end is closed, the program has gone.
      reap(false);
      if (r == 0 || errno == EIO) return size_t{0};
      return sysError("pty: read");
    }
  }
}

Status PtyTerminal::Resize(int rows, int cols) {
  // Sizes that are not positive are ignored and count as success, even after Close().
  if (rows <= 0 || cols <= 0) return {};
  if (closed_) return Error("pty: closed");
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) return sysError("pty: resize");
  return {};
}

Result<size_t> PtyTerminal::Write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    if (closed_) return Error("pty: closed");
    // The terminal may accept part of the data, so the rest is retried; an error returns no count
    // of what already went through.
    ssize_t w = ::write(master_, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysError("pty: write");
    }
    done += static_cast<size_t>(w);
  }
  return done;
}

}  // namespace kelvaro::testing
