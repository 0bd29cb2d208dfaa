// Fake terminals and small HTTP / WebSocket clients for the bridge tests.
#pragma once

#include <utility>  // before Asio with g++ 12

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "termtypes/terminal.h"

namespace kelvaro::termview::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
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

inline unsigned short portOf(const std::string& addr) {
  return static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

struct HttpReply {
  int status = 0;
  std::string type;
  std::string body;
  std::string allow;
};

// One request on a fresh connection. host "" sends the bridge's own address.
inline HttpReply httpDo(const std::string& addr, http::verb method, const std::string& target,
                        std::map<std::string, std::string> headers = {}) {
  net::io_context ioc;
  tcp::socket sock(ioc);
  sock.connect({net::ip::address_v4::loopback(), portOf(addr)});
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, addr);
  for (auto& [k, v] : headers) req.set(k, v);
  req.prepare_payload();
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  HttpReply r;
  r.status = static_cast<int>(res.result_int());
  r.type = std::string(res[http::field::content_type]);
  r.allow = std::string(res[http::field::allow]);
  r.body = res.body();
  return r;
}

// A raw TCP connection to the bridge with a timed read.
class RawConn {
 public:
  explicit RawConn(const std::string& addr) : sock(ioc) {
    sock.connect({net::ip::address_v4::loopback(), portOf(addr)});
  }
  void send(std::string_view s) { net::write(sock, net::buffer(s.data(), s.size())); }
  // Reads until n bytes arrived, the peer closed, or the timeout passed.
  std::string readUpTo(size_t n, std::chrono::milliseconds timeout, bool* peerClosed = nullptr) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{sock.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      beast::error_code ec;
      size_t k = sock.read_some(net::buffer(buf, std::min(sizeof buf, n - got.size())), ec);
      if (ec) {
        if (peerClosed) *peerClosed = true;
        break;
      }
      got.append(buf, k);
    }
    return got;
  }
  void close() {
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  net::io_context ioc;
  tcp::socket sock;
};

// A WebSocket client whose every operation gives up after a timeout.
class WsClient {
 public:
  WsClient() : ws(ioc) {}

  // The handshake; on refusal status holds the HTTP status of the answer.
  beast::error_code connect(const std::string& addr, const std::string& target,
                            std::map<std::string, std::string> headers = {}, int* status = nullptr) {
    beast::get_lowest_layer(ws).connect(tcp::endpoint{net::ip::address_v4::loopback(), portOf(addr)});
    std::string host = addr;
    if (auto it = headers.find("Host"); it != headers.end()) {
      host = it->second;
      headers.erase(it);
    }
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type res;
    beast::error_code ec;
    bool fin = false;
    beast::get_lowest_layer(ws).expires_after(10s);
    ws.async_handshake(res, host, target, [&](beast::error_code e) {
      ec = e;
      fin = true;
    });
    runUntil(fin);
    if (status) *status = static_cast<int>(res.result_int());
    if (!ec) beast::get_lowest_layer(ws).expires_never();
    return ec;
  }

  beast::error_code send(std::string_view msg, bool binary = false) {
    ws.binary(binary);
    beast::error_code ec;
    bool fin = false;
    beast::get_lowest_layer(ws).expires_after(10s);
    ws.async_write(net::buffer(msg.data(), msg.size()), [&](beast::error_code e, size_t) {
      ec = e;
      fin = true;
    });
    runUntil(fin);
    return ec;
  }

  // One message; error when the socket ended or nothing came in time.
  beast::error_code read(std::string& out, std::chrono::milliseconds timeout = 10s, bool* binary = nullptr) {
    beast::flat_buffer buf;
    beast::error_code ec;
    bool fin = false;
    beast::get_lowest_layer(ws).expires_after(timeout);
    ws.async_read(buf, [&](beast::error_code e, size_t) {
      ec = e;
      fin = true;
    });
    runUntil(fin);
    out = beast::buffers_to_string(buf.data());
    if (binary) *binary = ws.got_binary();
    return ec;
  }

  // Reads messages until n bytes arrived in all (or an error).
  std::string readBytes(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::string all, msg;
    while (all.size() < n && !read(msg, timeout)) all += msg;
    return all;
  }

  void closeNow() {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).close();
  }

  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws;

 private:
  void runUntil(bool& fin) {
    ioc.restart();
    while (!fin && ioc.run_one() > 0) {
    }
  }
};

}  // namespace kelvaro::termview::testing
