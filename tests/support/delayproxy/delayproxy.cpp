/*
 * Relays TCP connections to a target and can hold each chunk for a set time on the way. An
 * acceptor thread connects onward for each client and starts two pump() threads per link, one for
 * each direction; a delayed pump adds a writer thread fed through a queue. Pumps towards the
 * client log their chunks through deliver(), and peakToClient() works on a copy of that log. The
 * destructor stops the acceptor before it cuts the links and joins the pumps.
 */
#include "delayproxy/delayproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <stdexcept>

namespace kelvaro::testsupport {

namespace {

constexpr size_t kChunk = 256 * 1024;
// Bytes held per direction before the proxy stops reading: well above what
// any transfer keeps in flight at the delays the tests use.
constexpr size_t kMaxHeld = 256u << 20;

// Loops because send may take just part of the data. MSG_NOSIGNAL turns a peer that has gone into
// a false result instead of a SIGPIPE that could end the test process.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Nagle's algorithm could otherwise hold back small writes and add to the simulated delay.
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

struct DelayProxy::Link {
  int client = -1;
  int server = -1;
  std::atomic<int> open{2};
  ~Link() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  // Shuts down without closing: a pump blocked on either socket wakes, while the descriptor
  // numbers stay reserved until the last reference to the link goes.
  void cut() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }
};

DelayProxy::DelayProxy(std::string targetHost, int targetPort, std::chrono::microseconds oneWay)
    : host_(std::move(targetHost)), targetPort_(targetPort), delay_(oneWay) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel pick a free one, which getsockname writes back into a.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("delay proxy: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
  stopping_ = true;
  char b = 0;
  (void)!::write(wakeFds_[1], &b, 1);
  // The acceptor has to end first, since it is what adds to links_ and threads_.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard l(mu_);
    for (auto& link : links_) link->cut();
    threads.swap(threads_);
  }
  // Joined without mu_, because a pump still running may need it in deliver().
  for (auto& t : threads) t.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

void DelayProxy::record(bool on) {
  std::lock_guard l(mu_);
  recording_ = on;
  if (on) delivered_.clear();
}

std::vector<DelayProxy::Delivery> DelayProxy::toClient() const {
  std::lock_guard l(const_cast<std::mutex&>(mu_));
  return delivered_;
}

// Slides a window over the time-ordered log: hi adds a chunk, lo drops those at least span older.
// With 100-byte chunks at 0, 4 and 10 ms and a span of 10 ms, the third pushes out the first, so
// the peak is 200.
size_t DelayProxy::peakToClient(std::chrono::microseconds span) const {
  auto d = toClient();
  size_t best = 0, sum = 0, lo = 0;
  for (size_t hi = 0; hi < d.size(); ++hi) {
    sum += d[hi].bytes;
    while (d[hi].at - d[lo].at >= span) sum -= d[lo++].bytes;
    best = std::max(best, sum);
  }
  return best;
}

void DelayProxy::deliver(size_t n) {
  std::lock_guard l(mu_);
  if (recording_) delivered_.push_back({Clock::now(), n});
}

void DelayProxy::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (stopping_ || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int s = -1;
    if (::getaddrinfo(host_.c_str(), std::to_string(targetPort_).c_str(), &hints, &res) == 0) {
      // Tries the resolved addresses in turn until one connects; if none does, the accepted client
      // is closed and the loop goes on.
      for (addrinfo* ai = res; ai && s < 0; ai = ai->ai_next) {
        s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s >= 0 && ::connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
          ::close(s);
          s = -1;
        }
      }
      ::freeaddrinfo(res);
    }
    if (s < 0) {
      ::close(c);
      continue;
    }
    noDelay(c);
    noDelay(s);
    auto link = std::make_shared<Link>();
    link->client = c;
    link->server = s;
    std::lock_guard l(mu_);
    links_.push_back(link);
    threads_.emplace_back([this, link] { pump(link, link->client, link->server, false); });
    threads_.emplace_back([this, link] { pump(link, link->server, link->client, true); });
  }
}

// One direction. With a delay, this thread reads and stamps each chunk and a
// second one hands it on once its time has come; without, it relays directly.
void DelayProxy::pump(std::shared_ptr<Link> link, int from, int to, bool toClient) {
  auto finish = [&] {
    ::shutdown(to, SHUT_WR);
    // The second direction to end takes the whole link down.
    if (--link->open == 0) link->cut();
  };
  if (delay_.count() == 0) {
    std::vector<char> buf(kChunk);
    for (;;) {
      ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!writeAll(to, buf.data(), static_cast<size_t>(n))) {
        link->cut();
        break;
      }
      if (toClient) deliver(static_cast<size_t>(n));
    }
    finish();
    return;
  }

  struct Held {
    Clock::time_point due;
    std::string bytes;  // empty: the end of the stream
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Held> q;
  size_t held = 0;
  bool failed = false;
  std::thread writer([&] {
    for (;;) {
      Held h;
      {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return !q.empty(); });
        h = std::move(q.front());
        q.pop_front();
      }
      if (h.bytes.empty()) break;
      // The due time counts from arrival, so delays do not add up: with 20 ms, chunks read at 0
      // and 5 ms leave at 20 and 25 ms.
      std::this_thread::sleep_until(h.due);
      bool ok = writeAll(to, h.bytes.data(), h.bytes.size());
      {
        std::lock_guard l(mu);
        held -= h.bytes.size();
        if (!ok) failed = true;
      }
      cv.notify_all();
      if (!ok) {
        link->cut();
        break;
      }
      if (toClient) deliver(h.bytes.size());
    }
  });
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::unique_lock l(mu);
    // Checked before the chunk is added, so held can pass kMaxHeld by less than one kChunk. The
    // failed test keeps the reader from waiting on a writer that has ended.
    cv.wait(l, [&] { return held < kMaxHeld || failed; });
    if (failed) break;
    held += static_cast<size_t>(n);
    q.push_back({Clock::now() + delay_, std::string(buf.data(), static_cast<size_t>(n))});
    l.unlock();
    cv.notify_all();
  }
  {
    std::lock_guard l(mu);
    q.push_back({Clock::now() + delay_, std::string()});
  }
  cv.notify_all();
  // The writer uses this function's locals by reference, and finish() may end the outgoing stream
  // only after the last held bytes are written.
  writer.join();
  finish();
}

}  // namespace kelvaro::testsupport
