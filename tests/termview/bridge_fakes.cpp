/*
 * Gives the tests blocking HTTP, raw TCP and WebSocket clients that talk to a bridge on the
 * loopback address. Each client owns its io_context and runs it on the calling thread, so no
 * background thread is involved. Plain HTTP and raw connections use synchronous socket calls,
 * while the WebSocket client starts an asynchronous operation and runs the context until its
 * handler sets a flag, which lets Beast's stream timeouts work. Asio and Beast types stay in this
 * translation unit behind the Impl structs.
 */
#include "bridge_fakes.h"

#include <utility>  // before Asio with g++ 12

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace kelvaro::termview::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a verb added to
// the enum but not here.
bhttp::verb beastVerb(http::verb v) {
  switch (v) {
    case http::verb::get: return bhttp::verb::get;
    case http::verb::head: return bhttp::verb::head;
    case http::verb::post: return bhttp::verb::post;
    case http::verb::put: return bhttp::verb::put;
  }
  return bhttp::verb::unknown;
}

tcp::endpoint loopback(const std::string& addr) { return {net::ip::address_v4::loopback(), portOf(addr)}; }

}  // namespace

unsigned short portOf(const std::string& addr) {
  return static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

// Connect, write and read use the throwing overloads, so a refused or broken connection surfaces
// as an exception, not as a reply with an error status.
HttpReply httpDo(const std::string& addr, http::verb method, const std::string& target,
                 std::map<std::string, std::string> headers) {
  net::io_context ioc;
  tcp::socket sock(ioc);
  sock.connect(loopback(addr));
  // A bridge that never answers fails the test (the read throws) instead
  // of hanging it.
  const timeval limit{15, 0};
  setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bhttp::request<bhttp::string_body> req{beastVerb(method), target, 11};
  req.set(bhttp::field::host, addr);
  // set replaces a field of the same name, so a Host passed by the caller overrides the one taken
  // from addr.
  for (auto& [k, v] : headers) req.set(k, v);
  // Gives a POST or PUT with an empty body its Content-Length of 0, so the server doesn't wait for
  // a body.
  req.prepare_payload();
  bhttp::write(sock, req);
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> p;
  // Beast's parser must be told a HEAD reply has no body.
  p.skip(method == http::verb::head);
  bhttp::read(sock, buf, p);
  const auto& res = p.get();
  HttpReply r;
  r.status = static_cast<int>(res.result_int());
  r.type = std::string(res[bhttp::field::content_type]);
  r.allow = std::string(res[bhttp::field::allow]);
  r.body = res.body();
  return r;
}

// Success means the listening socket took the connection, which the kernel does even before the
// server calls accept. The probe connection closes on return.
bool canConnect(const std::string& addr) {
  net::io_context ioc;
  tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.connect(loopback(addr), ec);
  return !ec;
}

// ioc stands before sock because the socket needs its context for its whole life, and members are
// destroyed in reverse order.
struct RawConn::Impl {
  net::io_context ioc;
  tcp::socket sock{ioc};
};

RawConn::RawConn(const std::string& addr) : impl_(std::make_unique<Impl>()) { impl_->sock.connect(loopback(addr)); }
// Defaulted here, where Impl is complete, as unique_ptr needs the full type to delete it.
RawConn::~RawConn() = default;

void RawConn::send(std::string_view s) { net::write(impl_->sock, net::buffer(s.data(), s.size())); }

std::error_code RawConn::trySend(std::string_view s) {
  beast::error_code ec;
  net::write(impl_->sock, net::buffer(s.data(), s.size()), ec);
  return ec;
}

// One deadline covers the whole call: each poll gets only the time left. A read asks for no more
// than is still missing, so with n = 5000 and 4096 bytes in hand the next asks for 904, and later
// bytes stay in the socket for the next call. peerClosed is set to true on a read error or end of
// stream and otherwise left untouched, so the caller must initialise it.
std::string RawConn::readUpTo(size_t n, std::chrono::milliseconds timeout, bool* peerClosed) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (got.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{impl_->sock.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    beast::error_code ec;
    size_t k = impl_->sock.read_some(net::buffer(buf, std::min(sizeof buf, n - got.size())), ec);
    if (ec) {
      if (peerClosed) *peerClosed = true;
      break;
    }
    got.append(buf, k);
  }
  return got;
}

void RawConn::close() {
  beast::error_code ec;
  impl_->sock.shutdown(tcp::socket::shutdown_both, ec);
  impl_->sock.close(ec);
}

struct WsClient::Impl {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};

  // restart is needed because a context that ran out of work stays stopped and run_one would
  // return 0 at once. The handlers write to locals of the calling method by reference, so it must
  // not return before they have run; the pending operation keeps the context in work until then.
  void runUntil(bool& fin) {
    ioc.restart();
    while (!fin && ioc.run_one() > 0) {
    }
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() = default;

std::error_code WsClient::connect(const std::string& addr, const std::string& target,
                                  std::map<std::string, std::string> headers, int* status) {
  auto& ws = impl_->ws;
  beast::get_lowest_layer(ws).connect(loopback(addr));
  std::string host = addr;
  // Host is passed as the handshake's own argument, so it's taken out of the map before the
  // decorator adds the rest.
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
  impl_->runUntil(fin);
  if (status) *status = static_cast<int>(res.result_int());
  // Lifts the 10 s handshake limit from the open connection; send and read set their own.
  if (!ec) beast::get_lowest_layer(ws).expires_never();
  return ec;
}

std::error_code WsClient::send(std::string_view msg, bool binary) {
  auto& ws = impl_->ws;
  // The text or binary choice sticks to the stream, so it's set anew for each message.
  ws.binary(binary);
  beast::error_code ec;
  bool fin = false;
  beast::get_lowest_layer(ws).expires_after(10s);
  ws.async_write(net::buffer(msg.data(), msg.size()), [&](beast::error_code e, size_t) {
    ec = e;
    fin = true;
  });
  impl_->runUntil(fin);
  return ec;
}

// A timeout makes the stream close its socket, so a read that gave up can't be tried again on the
// same client. out is overwritten on failure too.
std::error_code WsClient::read(std::string& out, std::chrono::milliseconds timeout, bool* binary) {
  auto& ws = impl_->ws;
  beast::flat_buffer buf;
  beast::error_code ec;
  bool fin = false;
  beast::get_lowest_layer(ws).expires_after(timeout);
  ws.async_read(buf, [&](beast::error_code e, size_t) {
    ec = e;
    fin = true;
  });
  impl_->runUntil(fin);
  out = beast::buffers_to_string(buf.data());
  if (binary) *binary = ws.got_binary();
  return ec;
}

// The timeout applies to each message, not to the whole call. Messages are appended whole, so the
// result can be longer than n: for n = 29, messages of 19 and 15 bytes give 34. On an error it
// returns what had arrived.
std::string WsClient::readBytes(size_t n, std::chrono::milliseconds timeout) {
  std::string all, msg;
  while (all.size() < n && !read(msg, timeout)) all += msg;
  return all;
}

// Ends the TCP connection without a WebSocket close handshake, as a page that vanishes would.
void WsClient::closeNow() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(impl_->ws).close();
}

}  // namespace kelvaro::termview::testing
