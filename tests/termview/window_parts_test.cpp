/*
 * Checks how a terminal window's title, size and place are worked out, and how a connection is
 * held open for it. The first tests are plain tables of inputs and results. The later ones run
 * holdWindow against FakeBridge, a loopback server whose thread accepts one client, records its
 * request, sends a scripted reply and then holds or closes the connection. The test thread learns
 * of progress through atomic flags, so it polls for them with a limit before it compares results.
 */
#include "termview/window_parts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kelvaro::termview {
namespace {

// A non-empty label wins over the title, of which just the part before the first newline is used;
// "Kelvaro" stands in when the title is missing or empty. Two ids in sid, whether the comma is
// escaped or not, give the larger 1440 by 860 window.
TEST(WindowSpec, FromUrl) {
  struct Case {
    std::string url;
    std::string title;
    int w, h;
  } cases[] = {
      {"http://127.0.0.1:1/?host=1&sid=aa&title=web", "web", 1100, 700},
      {"http://127.0.0.1:1/?host=1%2C2&label=%E5%88%86%E5%B1%8F+%C3%972&sid=aa%2Cbb&title=web%0Adb",
       "分屏 ×2", 1440, 860},
      {"http://127.0.0.1:1/?sid=aa,bb&title=web%0Adb", "web", 1440, 860},
      {"http://127.0.0.1:1/?label=&sid=aa&title=two+words", "two words", 1100, 700},
      {"http://127.0.0.1:1/?sid=aa&title=", "Kelvaro", 1100, 700},
      {"http://127.0.0.1:1/?sid=aa", "Kelvaro", 1100, 700},
      // A title whose first piece is empty but the value is not.
      {"http://127.0.0.1:1/?sid=aa&title=%0Adb", "", 1100, 700},
      {"http://127.0.0.1:1/?sid=aa&label=first&label=second", "first", 1100, 700},
      // A bad escape stays as written; the rest still decodes.
      {"http://127.0.0.1:1/?sid=aa&title=100%+%E5%88%86%G1%4", "100% 分%G1%4", 1100, 700},
      {"::not a url::", "Kelvaro", 1100, 700},
  };
  for (const auto& c : cases) {
    WindowSpec s = windowSpecFromURL(c.url);
    EXPECT_EQ(s.title, c.title) << c.url;
    EXPECT_EQ(s.width, c.w) << c.url;
    EXPECT_EQ(s.height, c.h) << c.url;
  }
}

// 96 dpi is the unscaled size, and lower values, zero included, leave it unchanged. At 120 dpi
// 1100 becomes 1100*120/96 = 1375. Fractions are dropped: 700*97/96 = 707.29 gives 707.
TEST(WindowSpec, DpiScaling) {
  struct Case {
    int dpi, w, h, sw, sh;
  } cases[] = {
      {96, 1100, 700, 1100, 700},   {144, 1100, 700, 1650, 1050}, {120, 1100, 700, 1375, 875},
      {72, 1100, 700, 1100, 700},   {0, 1440, 860, 1440, 860},    {120, 1440, 860, 1800, 1075},
      {97, 1100, 700, 1111, 707},  // multiply first: 1100*97/96 = 1111.4
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaleForDpi(c.w, c.dpi), c.sw) << c.dpi;
    EXPECT_EQ(scaleForDpi(c.h, c.dpi), c.sh) << c.dpi;
  }
}

// The area is given by its edges, the result by position and size. A side too long for the area is
// cut to it: 1375 becomes 1280 at x 0, while y is (984-875)/2 = 54. Centring is relative to the
// left edge, so on a monitor at -1920 x is -1920 + 410 = -1510. An empty or inverted area, or a
// zero size, skips the fitting and keeps the area's corner.
TEST(WindowSpec, FitInArea) {
  struct Case {
    int w, h, l, t, r, b;
    WindowRect want;
  } cases[] = {
      {1375, 875, 0, 0, 1280, 984, {0, 54, 1280, 875}},
      {1100, 700, 0, 0, 1280, 1024, {90, 162, 1100, 700}},
      {1100, 700, 0, 0, 1920, 1080, {410, 190, 1100, 700}},
      {1100, 700, -1920, 0, 0, 1080, {-1510, 190, 1100, 700}},
      {1100, 700, 100, 30, 100, 1000, {100, 30, 1100, 700}},  // zero-width area
      {1100, 700, 0, 0, 1280, -5, {0, 0, 1100, 700}},
      {0, 700, 0, 0, 1280, 1024, {0, 0, 0, 700}},
      {1101, 701, 0, 0, 1280, 1024, {89, 161, 1101, 701}},  // odd remainders round down
  };
  for (const auto& c : cases) EXPECT_EQ(fitInArea(c.w, c.h, c.l, c.t, c.r, c.b), c.want) << c.w << "x" << c.h;
}

// A space becomes "+", and other reserved or non-ASCII bytes become upper-case hex escapes, so "é"
// yields two of them.
TEST(WindowSpec, QueryEscape) {
  EXPECT_EQ(queryEscape("a,b"), "a%2Cb");
  EXPECT_EQ(queryEscape("0123abcdef"), "0123abcdef");
  EXPECT_EQ(queryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

// A one-connection TCP peer that records the request and plays a script.
class FakeBridge {
 public:
  // The port is left at zero so that the kernel picks a free one, which getsockname then reads
  // back. The socket is already listening when the constructor returns, so a client can connect
  // before the thread reaches accept.
  explicit FakeBridge(std::string reply, bool closeAfter = false) : reply_(std::move(reply)), closeAfter_(closeAfter) {
    lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(lfd_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body, not in the initializer list, because serve uses the flags declared
    // after thread_, which must be initialized first.
    thread_ = std::thread([this] { serve(); });
  }
  // The listener is closed after the join, since serve may still be polling it. Its polling loops
  // look at stop_ about every 50 ms, so they end soon after it is set.
  ~FakeBridge() {
    stop_ = true;
    thread_.join();
    ::close(lfd_);
  }
  int port() const { return port_; }
  std::string request() {
    thread_done_wait();
    return request_;
  }
  // True once the client's end closed after the reply.
  bool peerClosed() { return peerClosed_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Waits for the request, not for the thread's end, because serve may go on holding the
  // connection. It gives up after 500 * 10 ms = 5 seconds.
  void thread_done_wait() {
    for (int i = 0; i < 500 && !gotRequest_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void serve() {
    pollfd p{lfd_, POLLIN, 0};
    // poll returns 0 on a timeout, so the loop ends on a connection, an error or stop_.
    while (!stop_ && poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    int fd = accept(lfd_, nullptr, nullptr);
    std::string got;
    char buf[1024];
    // TCP may deliver the request in pieces, so reading goes on until the blank line that ends the
    // header.
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    // The string itself is not atomic. It must be complete before gotRequest_ is set, because that
    // flag tells the test thread it may read it.
    request_ = got;
    gotRequest_ = true;
    // An empty reply plays a silent peer. MSG_NOSIGNAL turns writing to a client that has gone
    // into an error instead of a signal that would end the test program.
    if (!reply_.empty()) (void)!send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    if (!closeAfter_) {
      // Hold it like the bridge: wait for the client's end, or stop.
      pollfd q{fd, POLLIN, 0};
      while (!stop_) {
        if (poll(&q, 1, 50) > 0) {
          ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) {
            peerClosed_ = true;
            break;
          }
          extra_ = true;
        }
      }
    }
    ::close(fd);
  }
  std::string reply_;
  bool closeAfter_;
  int lfd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, gotRequest_{false}, peerClosed_{false}, extra_{false};
  std::string request_;
};

// The header is complete but no chunk follows, so a client that waited for the body would not
// return.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";

// Of the URL's parameters just sid is passed on, with its comma still escaped. The exact
// comparison also rules out extra headers.
TEST(HoldWindow, SendsExactlyTheRequestAndHolds) {
  FakeBridge fake(kOk);
  auto hold = holdWindow(fake.base() + "/?host=1%2C2&sid=a%2Cb&title=x");
  ASSERT_TRUE(hold) << hold.error().message();
  EXPECT_EQ(fake.request(), "GET /hold?sid=a%2Cb HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fake.port()) +
                                "\r\n\r\n");
  EXPECT_FALSE(fake.peerClosed());
  (*hold)->Close();
  // The fake notices the close on its own thread, so the test allows it up to 2 seconds.
  for (int i = 0; i < 200 && !fake.peerClosed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fake.peerClosed());
}

TEST(HoldWindow, StatusReader) {
  std::string lines31, lines32;
  for (int i = 0; i < 31; ++i) lines31 += "X-H" + std::to_string(i) + ": v\r\n";
  lines32 = lines31 + "X-Last: v\r\n";
  struct Case {
    const char* name;
    std::string reply;
    bool closeAfter;
    std::string error;  // empty: success; "*" any non-fixed error
  } cases[] = {
      {"ok", kOk, false, ""},
      {"bare LF lines", "HTTP/1.1 200 OK\nA: b\n\n", false, ""},
      {"refused", "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n\r\n{\"error\":\"会话不存在\"}\n", false,
       kHoldFailed},
      {"500", "HTTP/1.1 500 Internal Server Error\r\n\r\n无法保持终端窗口\n", false, kHoldFailed},
      {"31 header lines then blank", "HTTP/1.1 200 OK\r\n" + lines31 + "\r\n", false, ""},
      {"32 header lines without blank", "HTTP/1.1 200 OK\r\n" + lines32 + "\r\n", false, kHoldFailed},
      {"200 elsewhere", "HTTP/1.1 201 Created 200 x\r\n\r\n", false, ""},
      {"no 200", "HTTP/1.1 2000 X\r\n\r\n", false, kHoldFailed},
      {"closed before status", "", true, "EOF"},
      {"closed inside header", "HTTP/1.1 200 OK\r\nA: b\r\n", true, "EOF"},
  };
  for (const auto& c : cases) {
    FakeBridge fake(c.reply, c.closeAfter);
    auto hold = holdWindow(fake.base() + "/?sid=abc", std::chrono::milliseconds(2000));
    if (c.error.empty()) {
      // The streamed message is evaluated only on failure, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(hold) << c.name << ": " << hold.error().message();
    } else {
      ASSERT_FALSE(hold) << c.name;
      EXPECT_EQ(hold.error().message(), c.error) << c.name;
    }
  }
}

// The fixed message shows that the URL was rejected before connecting, since a failed connection
// reports its own error text. A missing sid, an empty one and an empty host are each refused.
TEST(HoldWindow, BadUrlsFailWithoutConnecting) {
  for (const char* url : {"", "::nope::", "http://127.0.0.1:1/?title=x", "http://127.0.0.1:1/?sid=", "http:///?sid=a"}) {
    auto hold = holdWindow(url);
    ASSERT_FALSE(hold) << url;
    EXPECT_EQ(hold.error().message(), kHoldFailed) << url;
  }
}

TEST(HoldWindow, ConnectionErrorPassesThrough) {
  int port;
  {
    // With no reply and closeAfter set, the fake closes right after the request. Leaving the block
    // then closes its listener, which frees a port number where nothing should be listening.
    FakeBridge fake("", true);
    port = fake.port();
    // Take the connection so the listener can go.
    (void)holdWindow(fake.base() + "/?sid=a", std::chrono::milliseconds(500));
  }
  auto hold = holdWindow("http://127.0.0.1:" + std::to_string(port) + "/?sid=a");
  ASSERT_FALSE(hold);
  EXPECT_NE(hold.error().message().find("refused"), std::string::npos) << hold.error().message();
}

// The fake reads the request but stays silent and keeps the connection open. No timeout is passed,
// so this measures the default, about 5 seconds, with a little slack below and more above for a
// busy machine.
TEST(HoldWindow, SilentPeerTimesOutAfterTheRealDeadline) {
  FakeBridge fake("");
  auto start = std::chrono::steady_clock::now();
  auto hold = holdWindow(fake.base() + "/?sid=a");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(hold);
  EXPECT_NE(hold.error().message().find("i/o timeout"), std::string::npos) << hold.error().message();
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(7000));
}

}  // namespace
}  // namespace kelvaro::termview
