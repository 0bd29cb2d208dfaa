// The interactive shell: one pump thread moves the channel's two output
// streams into a hand-off slot that Read empties.
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "sshsess/internal.h"

namespace kelvaro::sshsess {

namespace {
constexpr size_t kChunk = 32 * 1024;
constexpr int kPollMs = 20;
}  // namespace

struct ShellState {
  ConnPtr conn;
  ssh_channel ch = nullptr;
  std::thread pump;

  // The hand-off: one chunk at a time; the pump waits until Read took it all.
  std::mutex pm;
  std::condition_variable pcv;
  std::string chunk;
  size_t off = 0;
  bool has = false;
  bool writerClosed = false;  // end of output for Read
  bool closedByUser = false;

  std::atomic<bool> stop{false};
  std::once_flag once;
  Status closeErr;

  ConnState& cs() { return conn->state(); }

  void closeWriter(bool byUser) {
    std::lock_guard l(pm);
    writerClosed = true;
    if (byUser) closedByUser = true;
    pcv.notify_all();
  }

  // Blocks until the reader took the whole chunk or the shell was closed.
  void deliver(const char* p, size_t n) {
    std::unique_lock l(pm);
    chunk.assign(p, n);
    off = 0;
    has = true;
    pcv.notify_all();
    pcv.wait(l, [&] { return !has || closedByUser; });
  }

  void run() {
    std::string buf(kChunk, '\0');
    bool eof[2] = {false, false};
    while (!stop) {
      int n = 0;
      bool fail = false;
      {
        std::lock_guard l(cs().mu);
        if (cs().closed) {
          fail = true;
        } else {
          for (int stream = 0; stream < 2 && n == 0 && !fail; ++stream) {
            if (eof[stream]) continue;
            int r = ssh_channel_read_nonblocking(ch, buf.data(), kChunk, stream);
            if (r > 0) n = r;
            else if (r == SSH_EOF) eof[stream] = true;
            else if (r < 0 && r != SSH_AGAIN) fail = true;
          }
          if (n == 0 && !fail && ssh_channel_is_eof(ch)) eof[0] = eof[1] = true;
        }
      }
      if (n > 0) {
        deliver(buf.data(), static_cast<size_t>(n));
        continue;
      }
      if (fail || (eof[0] && eof[1])) break;
      pollfd p{cs().fd, POLLIN, 0};
      ::poll(&p, 1, kPollMs);
    }
    closeWriter(false);
  }
};

Shell::Shell(std::unique_ptr<ShellState> st) : st_(std::move(st)) {}

Shell::~Shell() {
  (void)Close();
  if (st_->pump.joinable()) st_->pump.join();
  std::lock_guard l(st_->cs().mu);
  ssh_channel_free(st_->ch);
  st_->ch = nullptr;
}

Result<size_t> Shell::Read(char* buf, size_t len) {
  if (len == 0) return size_t{0};
  std::unique_lock l(st_->pm);
  st_->pcv.wait(l, [&] { return st_->has || st_->writerClosed; });
  if (st_->closedByUser || !st_->has) return size_t{0};
  size_t n = std::min(len, st_->chunk.size() - st_->off);
  std::memcpy(buf, st_->chunk.data() + st_->off, n);
  st_->off += n;
  if (st_->off == st_->chunk.size()) {
    st_->has = false;
    st_->pcv.notify_all();
  }
  return n;
}

Result<size_t> Shell::Write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    int wrote = 0;
    {
      std::lock_guard l(st_->cs().mu);
      if (st_->cs().closed || st_->stop || !ssh_channel_is_open(st_->ch)) {
        // Let libssh say why: a closed channel or connection.
        int r = ssh_channel_write(st_->ch, data.data() + done, static_cast<uint32_t>(data.size() - done));
        if (r < 0) return Error(sshErrorText(st_->cs().session));
        if (st_->cs().closed || st_->stop) return Error(kConnClosed);
        wrote = r;
      } else {
        // Only as much as the remote window takes, so that we never wait
        // inside libssh while holding the connection's lock.
        uint32_t win = ssh_channel_window_size(st_->ch);
        if (win > 0) {
          uint32_t n = static_cast<uint32_t>(std::min<size_t>({data.size() - done, win, kChunk}));
          int r = ssh_channel_write(st_->ch, data.data() + done, n);
          if (r < 0) return Error(sshErrorText(st_->cs().session));
          wrote = r;
        } else {
          // Take in the window adjustment.
          ssh_channel_poll_timeout(st_->ch, 0, 0);
        }
      }
    }
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else {
      pollfd p{st_->cs().fd, POLLIN, 0};
      ::poll(&p, 1, 5);
    }
  }
  return done;
}

Status Shell::Resize(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return {};
  std::lock_guard l(st_->cs().mu);
  if (ssh_channel_change_pty_size(st_->ch, cols, rows) != SSH_OK)
    return Error(sshErrorText(st_->cs().session));
  return {};
}

Status Shell::Close() {
  std::call_once(st_->once, [this] {
    // Read ends at once, whatever the channel does next.
    st_->closeWriter(true);
    st_->stop = true;
    {
      std::lock_guard l(st_->cs().mu);
      if (!st_->cs().closed && ssh_channel_is_open(st_->ch) && ssh_channel_close(st_->ch) != SSH_OK)
        st_->closeErr = Error(sshErrorText(st_->cs().session));
    }
    (void)st_->conn->Close();
    if (st_->pump.joinable() && st_->pump.get_id() != std::this_thread::get_id()) st_->pump.join();
  });
  return st_->closeErr;
}

Result<ShellPtr> Conn::Shell() {
  if (st_->closed) return Error(kConnClosed);
  auto st = std::make_unique<ShellState>();
  st->conn = shared_from_this();
  {
    std::lock_guard l(st_->mu);
    ssh_channel ch = ssh_channel_new(st_->session);
    if (!ch) return Error(sshErrorText(st_->session));
    if (ssh_channel_open_session(ch) != SSH_OK) {
      Error e(sshErrorText(st_->session));
      ssh_channel_free(ch);
      return e;
    }
    // libssh 0.10 sends its own mode list (the calling process's terminal
    // modes when stdin is a tty, else its defaults); cols before rows.
    if (ssh_channel_request_pty_size(ch, "xterm-256color", 80, 24) != SSH_OK ||
        ssh_channel_request_shell(ch) != SSH_OK) {
      Error e(sshErrorText(st_->session));
      ssh_channel_close(ch);
      ssh_channel_free(ch);
      return e;
    }
    st->ch = ch;
  }
  ShellState* raw = st.get();
  auto shell = std::make_shared<sshsess::Shell>(std::move(st));
  raw->pump = std::thread([raw] { raw->run(); });
  return shell;
}

}  // namespace kelvaro::sshsess
