// The double's HTTP transport (the one Boost.Beast unit of the double).
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "servicedouble.h"

namespace kelvaro::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Serves one accepted connection, with one request in flight at a time: readNext, onRequest,
// waitGate, act, then readNext again on keep-alive. The pending handler holds a shared_ptr to the
// object, which keeps the socket, buffers and plan alive until the chain ends.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(tcp::socket s, ServiceDouble& d) : sock_(std::move(s)), timer_(sock_.get_executor()), double_(d) {}

  void readNext() {
    // A Beast parser handles a single message, so a new one is built per request. buf_ is kept,
    // since it may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->body_limit(64u << 20);
    parser_->header_limit(1u << 20);
    http::async_read(sock_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->onRequest();
    });
  }

 private:
  void onRequest() {
    auto& req = parser_->get();
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    size_t q = rec.target.find('?');
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) {
      rec.hasQuery = true;
      rec.query = rec.target.substr(q + 1);
    }
    for (const auto& f : req) rec.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    rec.body = req.body();
    keepAlive_ = req.keep_alive();
    // The request is logged and its state changes are made here, before any delay or gate. A test
    // can thus see the effect while the reply is still held back.
    plan_ = double_.handle(rec);
    if (plan_.delay.count() > 0) {
      timer_.expires_after(plan_.delay);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->waitGate();
      });
    } else {
      waitGate();
    }
  }

  // A held reply: look again every few milliseconds until the gate opens.
  void waitGate() {
    if (!plan_.gate || plan_.gate->isOpen()) return act();
    // Polls with a timer because one thread runs io_ for all connections; blocking on the gate
    // would stop the others too.
    timer_.expires_after(std::chrono::milliseconds(5));
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->waitGate();
    });
  }

  void act() {
    auto self = shared_from_this();
    if (plan_.kind == ServiceDouble::Plan::Drop) return close();
    if (plan_.kind == ServiceDouble::Plan::Raw) {
      asio::async_write(sock_, asio::buffer(plan_.body), [self](beast::error_code, size_t) { self->close(); });
      return;
    }
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(plan_.status));
    res_.reason(plan_.reason);
    // set replaces a field of the same name, so the last Content-Type in the plan wins.
    for (const auto& [k, v] : plan_.headers) res_.set(k, v);
    res_.body() = std::move(plan_.body);
    res_.keep_alive(keepAlive_);
    res_.prepare_payload();
    http::async_write(sock_, res_, [self](beast::error_code ec, size_t) {
      if (ec || !self->keepAlive_) return self->close();
      self->readNext();
    });
  }

  void close() {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

  tcp::socket sock_;
  asio::steady_timer timer_;
  ServiceDouble& double_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  ServiceDouble::Plan plan_;
  bool keepAlive_ = true;
};

}  // namespace

class ServiceDouble::Server {
 public:
  explicit Server(ServiceDouble& d) : double_(d), acceptor_(io_) {}

  Status start(uint16_t port) {
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("service double: " + ec.message());
    // Port 0 lets the system choose a free port, so the real number is read back from the socket.
    port_ = acceptor_.local_endpoint().port();
    // The first accept must be queued before the thread starts: run() returns at once when io_ has
    // no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
    return {};
  }

  void stop() {
    asio::post(io_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
    });
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }

 private:
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<Conn>(std::move(s), double_)->readNext();
      accept();
    });
  }

  ServiceDouble& double_;
  // Declared before acceptor_, which is built on it and has to be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  uint16_t port_ = 0;
};

ServiceDouble::ServiceDouble() { initState(); }
ServiceDouble::~ServiceDouble() { Stop(); }

Status ServiceDouble::Start(uint16_t port) {
  Stop();
  auto s = std::make_unique<Server>(*this);
  if (Status st = s->start(port); !st) return st;
  // Stored once listening has succeeded, so after a failed start port() reports 0.
  server_ = std::move(s);
  return {};
}

void ServiceDouble::Stop() {
  if (!server_) return;
  server_->stop();
  server_.reset();
}

uint16_t ServiceDouble::port() const { return server_ ? server_->port() : 0; }

std::string ServiceDouble::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

}  // namespace kelvaro::testing
