// The real app under Xvfb with a slow Secret Service (the private keyring
// behind a bus proxy that holds every message to it back): signed in,
// signed out and closed by the window manager at once, it must not bring
// the user back at the next start.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/secretstore.h"
#include "servicedouble.h"
#include "xdrive.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using namespace ink;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Looked for with tolerance 0, so a pixel counts as the button's outline only when it has exactly
// this colour.
constexpr Rgb outlineBorder{213, 219, 227};

// A session-bus proxy on a Unix socket of its own: what a client sends to
// the bus is passed on only after `delay`; replies come back at once. Every
// call into the keyring thus takes at least that long.
class SlowBus {
 public:
  // A failure on the way leaves lfd_ at -1, which ok() reports. The accept thread starts last,
  // when the socket is already listening, so a client can connect as soon as the constructor is
  // done.
  SlowBus(std::string target, std::chrono::milliseconds delay) : target_(std::move(target)), delay_(delay) {
    char tmpl[] = "/tmp/kelvaro-bus-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    path_ = dir_ + "/bus";
    lfd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, so the path stays NUL-terminated whatever
    // its length.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 16) != 0) {
      ::close(lfd_);
      lfd_ = -1;
      return;
    }
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters. Shutting the listening socket down wakes the blocked accept, and joining
  // that thread first means no link can be added while links_ is walked. All links are cut before
  // the first join, so they wind down together. The descriptor is closed only when no thread uses
  // it any more.
  ~SlowBus() {
    stop_ = true;
    if (lfd_ >= 0) ::shutdown(lfd_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    {
      std::lock_guard lock(mu_);
      for (auto& l : links_) l->cut();
    }
    for (auto& l : links_) l->join();
    if (lfd_ >= 0) ::close(lfd_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ok() const { return lfd_ >= 0; }
  std::string address() const { return "unix:path=" + path_; }

  // The bus of this process's environment, as a socket address.
  static bool parse(const std::string& address, sockaddr_un& out, socklen_t& len) {
    out = {};
    out.sun_family = AF_UNIX;
    for (const char* key : {"unix:path=", "unix:abstract="}) {
      size_t at = address.find(key);
      if (at == std::string::npos) continue;
      std::string v = address.substr(at + std::strlen(key));
      v = v.substr(0, v.find_first_of(",;"));
      bool abstract = std::string(key) == "unix:abstract=";
      // Keeps room for the NUL that goes before or after the name, with one byte to spare.
      if (v.size() + 2 > sizeof out.sun_path) return false;
      std::memcpy(out.sun_path + (abstract ? 1 : 0), v.data(), v.size());
      // The length must be exact for an abstract name, where each counted byte is part of the
      // name. With sun_path at offset 2, "/run/bus" gives 2 + 1 + 8 = 11.
      len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + v.size());  // the NUL after a path, or before an abstract name
      return true;
    }
    return false;
  }

 private:
  // One client connection and its partner on the real bus. The up thread queues what the client
  // sends, the send thread passes it on when it is due, and the down thread copies replies
  // straight back. mu guards held and done, which are shared between the threads.
  struct Link {
    int client = -1, bus = -1;
    std::chrono::milliseconds delay{};
    std::mutex mu;
    std::condition_variable cv;
    // Each chunk with the time it may leave. The delay is the same for the whole link, so the
    // front is the one due first and the byte order is kept.
    std::deque<std::pair<Clock::time_point, std::string>> held;
    bool done = false;
    std::thread up, send, down;
    // Ends the link from whichever side notices first, and may run more than once. It only shuts
    // the sockets down, which wakes blocked reads; the descriptors stay open until join(), so
    // their numbers cannot be reused under a running thread.
    void cut() {
      {
        std::lock_guard lock(mu);
        done = true;
      }
      cv.notify_all();
      ::shutdown(client, SHUT_RDWR);
      ::shutdown(bus, SHUT_RDWR);
    }
    // Needs cut() to have run or the peers to have gone, otherwise the reads would keep it
    // waiting.
    void join() {
      for (auto* t : {&up, &send, &down})
        if (t->joinable()) t->join();
      ::close(client);
      ::close(bus);
    }
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE that would end the test program.
    static bool writeAll(int fd, const char* p, size_t n) {
      while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
      }
      return true;
    }
    void start() {
      up = std::thread([this] {
        char buf[65536];
        for (;;) {
          ssize_t n = ::read(client, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          std::lock_guard lock(mu);
          held.emplace_back(Clock::now() + delay, std::string(buf, size_t(n)));
          cv.notify_all();
        }
        // Once the client hangs up, bytes still held are dropped. A message sent less than the
        // delay before the app exits therefore never reaches the keyring, so an app that quits
        // without waiting is caught.
        cut();
      });
      send = std::thread([this] {
        std::unique_lock lock(mu);
        for (;;) {
          cv.wait(lock, [this] { return done || !held.empty(); });
          if (done) return;
          auto due = held.front().first;
          // Sleeps until the chunk is due unless the link is cut. Delays do not add up: chunks
          // read at 0 and 100 ms with a 250 ms delay leave at 250 and 350 ms.
          if (cv.wait_until(lock, due, [this] { return done; })) return;
          std::string bytes = std::move(held.front().second);
          held.pop_front();
          // Unlocked while writing, so that a bus slow to read blocks neither the up thread nor
          // cut().
          lock.unlock();
          bool ok = writeAll(bus, bytes.data(), bytes.size());
          lock.lock();
          if (!ok) return;
        }
      });
      down = std::thread([this] {
        char buf[65536];
        for (;;) {
          ssize_t n = ::read(bus, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0 || !writeAll(client, buf, size_t(n))) break;
        }
        cut();
      });
    }
  };

  void acceptLoop() {
    while (!stop_) {
      int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      sockaddr_un a{};
      socklen_t len = 0;
      int b = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A client that cannot be linked to the real bus is hung up on, and the loop goes on to the
      // next one.
      if (!parse(target_, a, len) || ::connect(b, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        ::close(c);
        ::close(b);
        continue;
      }
      // Held by pointer because the threads capture the link's address, which must not change when
      // the vector grows.
      auto l = std::make_unique<Link>();
      l->client = c;
      l->bus = b;
      l->delay = delay_;
      l->start();
      std::lock_guard lock(mu_);
      links_.push_back(std::move(l));
    }
  }

  std::string target_, dir_, path_;
  std::chrono::milliseconds delay_;
  int lfd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Link>> links_;
};

class SignOutWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus && *bus) << "runs on the private bus of with-keyring";
    slow = std::make_unique<SlowBus>(bus, 250ms);
    ASSERT_TRUE(slow->ok());
    service.loadDemo();
    ASSERT_TRUE(service.Start());
    keyring = platform::secretServiceStore();  // straight to the keyring, not through the proxy
  }
  void TearDown() override { service.Stop(); }

  // Used for both runs. The session keeps its configuration folder between them, so the second run
  // finds whatever the first one left behind.
  void start() {
    std::string why;
    ASSERT_TRUE(drive.start({KELVARO_APP, "--service", service.url()},
                            {{"DBUS_SESSION_BUS_ADDRESS", slow->address()}}, &why))
        << why;
    win = drive.window();
    rect = drive.rect();
  }
  bool pixelIs(int x, int y, Rgb col, int tol = 6) {
    auto p = windowPixel(win, x, y);
    return p && p->near(col, tol);
  }
  // An error becomes non-empty text, so the final check for an empty token fails on it and prints
  // the reason.
  std::string storedToken() {
    auto t = keyring->get(service.url());
    return t ? *t : "(keyring error: " + t.error().message() + ")";
  }
  size_t count(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const auto& r : service.requests()) n += r.method == method && r.path == path;
    return n;
  }

  testing::ServiceDouble service;
  std::unique_ptr<SlowBus> slow;
  std::shared_ptr<platform::TokenStore> keyring;
  // Declared after slow and therefore destroyed before it: an app still running is killed before
  // its bus proxy goes away.
  AppSession drive{KELVARO_ARTIFACTS "/shell"};
  unsigned long win = 0;
  Rect rect;
};

TEST_F(SignOutWindow, SignOutThenCloseAtOnceLeavesNoSessionBehind) {
  start();
  std::string why;
  ASSERT_TRUE(drive.signIn("demo@kelvaro.test", "demo1234", &why)) << why;
  ASSERT_TRUE(eventually([&] { return pixelIs(2, 2, headerFrom, 8); }, 20s)) << "waited 20 s for the home header";
  const std::string file = drive.config() + "/kelvaro/session.json";
  // Both halves of the session must have been stored first, or finding them gone later would prove
  // nothing.
  ASSERT_TRUE(eventually([&] { return fs::exists(file) && !storedToken().empty(); }, 20s))
      << "waited 20 s for the slow keyring to hold the token";

  // The account menu under the avatar, then its sign-out button.
  const int W = rect.width();
  // The avatar's centre lies 22 px inside the 20 px right margin: in a 1200 px wide window, x is
  // 1158.
  click(rect.x0 + W - 20 - 22, rect.y0 + 36);
  const Rect menu = drive.area(W - 20 - 220, 64, W - 20, rect.height() / 2 + 120);
  std::vector<Rect> out;
  ASSERT_TRUE(eventually(
      [&] {
        out = bandsOf(drive.shot(), menu, outlineBorder, 150, 0);
        return !out.empty();
      },
      5s))
      << "waited 5 s for the account menu's sign-out button";
  // The first band is the topmost outline found, the button's upper edge; 10 px below it is inside
  // the button.
  click(out.front().cx(), out.front().y1 + 10);
  const auto signedOut = Clock::now();
  // The 5 ms step keeps the close right behind the sign-out, while keyring calls, each held for at
  // least 250 ms, may still be running.
  ASSERT_TRUE(eventually([&] { return pixelIs(3, 3, loginBg); }, 5s, 5ms)) << "waited 5 s for the sign-in screen";
  ASSERT_TRUE(closeWindow(win));
  const auto closed = Clock::now();
  EXPECT_LT(closed - signedOut, 1s * waitScale()) << "closed within the second of the sign-out";
  // Process::wait does not scale its limit, so the scaling is done here, unlike with eventually().
  auto st = drive.process().wait(std::chrono::milliseconds(5000 * waitScale()));
  const auto ended = Clock::now();
  ASSERT_TRUE(st) << "the app did not end within 5 s of the close";
  EXPECT_EQ(*st, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - closed).count();
  std::printf("sign-out to close %lld ms, close to end %lld ms\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(closed - signedOut).count(),
              (long long)took);
  EXPECT_LT(took, 2500 * waitScale()) << "the close waits a bounded moment only";

  EXPECT_FALSE(fs::exists(file)) << "the stored session is gone";
  EXPECT_EQ(storedToken(), "") << "the keyring holds no token";
  EXPECT_EQ(count("POST", "/logout"), 1u) << "the sign-out notice went out";

  // The next start shows the sign-in screen and asks nothing with a token.
  service.clearRequests();
  start();
  // Waiting for requests that do come gives the later count of zero for /teams its meaning: by
  // then the app has started its work.
  ASSERT_TRUE(eventually([&] { return count("POST", "/visit") == 1 && count("GET", "/version") == 1; }, 10s))
      << "waited for the start-up tasks";
  EXPECT_TRUE(eventually([&] { return pixelIs(3, 3, loginBg); }, 10s)) << "the sign-in screen";
  EXPECT_EQ(count("GET", "/teams"), 0u);
  drive.shot("signed-out-restart.png");
  auto end = drive.close(std::chrono::milliseconds(5000 * waitScale()));
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0);
}

}  // namespace
}  // namespace kelvaro
