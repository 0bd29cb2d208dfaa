// Fake terminals and small HTTP / WebSocket clients for the bridge tests.
// The clients are compiled once in bridge_fakes.cpp, so no test file pulls
// in Boost.Beast.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "termtypes/terminal.h"

namespace kelvaro::termview::testing {

using namespace std::chrono_literals;

// Records writes, resizes and closes; Read hands out what the test emits and
// blocks until there is some, the output ends, or the terminal is closed.
// In flood mode Read always fills the buffer with a counting pattern.
class FakeTerminal : public Terminal {
 public:
  Status Close() override {
    std::lock_guard lock(mu);
    ++closes;
    closed = true;
    cv.notify_all();
    return {};
  }

  Result<size_t> Read(char* buf, size_t len) override {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed || !out.empty() || eof || flood; });
    if (closed) return Error("closed");
    if (flood) {
      for (size_t i = 0; i < len; ++i) buf[i] = patternByte(produced + i);
      produced += len;
      return len;
    }
    if (!out.empty()) {
      size_t n = std::min(len, out.front().size());
      std::memcpy(buf, out.front().data(), n);
      out.front().erase(0, n);
      if (out.front().empty()) out.pop_front();
      produced += n;
      cv.notify_all();
      return n;
    }
    return size_t(0);
  }

  Status Resize(int rows, int cols) override {
    std::lock_guard lock(mu);
    resizes.emplace_back(rows, cols);
    cv.notify_all();
    return {};
  }

  Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu);
    if (closed) return Error("closed");
    written.append(data);
    cv.notify_all();
    return data.size();
  }

  // Lines of 80 bytes, so that the recorder's screen model sees a normal terminal.
  static char patternByte(uint64_t i) { return i % 80 == 79 ? '\n' : static_cast<char>('a' + i % 23); }

  // Test side.
  void emit(std::string s) {
    std::lock_guard lock(mu);
    out.push_back(std::move(s));
    cv.notify_all();
  }
  void endOutput() {
    std::lock_guard lock(mu);
    eof = true;
    cv.notify_all();
  }
  void startFlood() {
    std::lock_guard lock(mu);
    flood = true;
    cv.notify_all();
  }
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  bool waitClosed(std::chrono::milliseconds timeout = 5s) {
    return waitFor([](FakeTerminal& t) { return t.closes > 0; }, timeout);
  }
  bool waitOutputTaken(std::chrono::milliseconds timeout = 5s) {
    return waitFor([](FakeTerminal& t) { return t.out.empty(); }, timeout);
  }
  std::string input() {
    std::lock_guard lock(mu);
    return written;
  }
  int closeCount() {
    std::lock_guard lock(mu);
    return closes;
  }
  uint64_t producedBytes() {
    std::lock_guard lock(mu);
    return produced;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> out;
  bool eof = false;
  bool flood = false;
  bool closed = false;
  int closes = 0;
  uint64_t produced = 0;
  std::string written;
  std::vector<std::pair<int, int>> resizes;
};

unsigned short portOf(const std::string& addr);

// The request methods the tests send, named as Beast names them.
namespace http {
enum class verb { get, head, post, put };
}

struct HttpReply {
  int status = 0;
  std::string type;
  std::string body;
  std::string allow;
};

// One request on a fresh connection. A HEAD reply is read without a body.
HttpReply httpDo(const std::string& addr, http::verb method, const std::string& target,
                 std::map<std::string, std::string> headers = {});

// Whether a TCP connection to addr is accepted.
bool canConnect(const std::string& addr);

// A raw TCP connection to the bridge with a timed read.
class RawConn {
 public:
  explicit RawConn(const std::string& addr);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  void send(std::string_view s);
  // The same without throwing: the error when the peer is gone.
  std::error_code trySend(std::string_view s);
  // Reads until n bytes arrived, the peer closed, or the timeout passed.
  std::string readUpTo(size_t n, std::chrono::milliseconds timeout, bool* peerClosed = nullptr);
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A WebSocket client whose every operation gives up after a timeout.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // The handshake; on refusal status holds the HTTP status of the answer.
  std::error_code connect(const std::string& addr, const std::string& target,
                          std::map<std::string, std::string> headers = {}, int* status = nullptr);
  std::error_code send(std::string_view msg, bool binary = false);
  // One message; error when the socket ended or nothing came in time.
  std::error_code read(std::string& out, std::chrono::milliseconds timeout = 10s, bool* binary = nullptr);
  // Reads messages until n bytes arrived in all (or an error).
  std::string readBytes(size_t n, std::chrono::milliseconds timeout = 10s);
  void closeNow();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvaro::termview::testing
