// The bridge's HTTP routes on a thread-per-connection server.
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <algorithm>
#include <charconv>
#include <future>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "termview/assets.h"
#include "termview/bridge_server.h"
#include "termview/bridge_url.h"

namespace kelvaro::termview {

namespace {

using json = nlohmann::json;

constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kJSON = "application/json; charset=utf-8";
constexpr std::string_view kNoSession = "会话不存在";
constexpr std::string_view kHoldHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
static_assert(kHoldHeader.size() == 73);

struct Reply {
  http::status status = http::status::ok;
  std::string_view type = kText;
  std::string body;
  const char* allow = nullptr;
};

std::string dumpLine(const json& j) {
  // Host marks and error texts may come with broken UTF-8; never throw on them.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Reply jsonReply(const json& j) { return {http::status::ok, kJSON, dumpLine(j)}; }
Reply errReply(http::status st, std::string_view msg) { return {st, kJSON, dumpLine(json{{"error", msg}})}; }
Reply textReply(http::status st, std::string_view msg) { return {st, kText, std::string(msg) + "\n"}; }
Reply notAllowed(const char* allow) {
  Reply r = textReply(http::status::method_not_allowed, "Method Not Allowed");
  r.allow = allow;
  return r;
}

bool writeReply(tcp::socket& sock, const Request& req, Reply r) {
  http::response<http::string_body> res{r.status, req.version()};
  res.set(http::field::content_type, r.type);
  if (r.allow) res.set(http::field::allow, r.allow);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(r.body);
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();  // the length stays, the body does not
  beast::error_code ec;
  http::write(sock, res, ec);
  return !ec;
}

// Against DNS rebinding: a page served under another name must not reach
// us. Only the address the bridge hands out counts, exactly.
bool hostAllowed(const Request& req, const std::string& addr) {
  if (req.count(http::field::host) != 1) return false;
  return req[http::field::host] == addr;
}

// A page of another origin may send simple requests here without reading
// the answer; none of them may change anything. Without an Origin header
// the request does not come from another site's page.
bool originAllowed(const Request& req, const std::string& addr) {
  auto n = req.count(http::field::origin);
  if (n == 0) return true;
  if (n > 1) return false;
  std::string_view origin = req[http::field::origin];
  return origin.size() == addr.size() + 7 && origin.starts_with("http://") && origin.substr(7) == addr;
}

// Digits only, fits 64 bits, not zero.
std::optional<uint64_t> parseHostId(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  for (char c : *s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || end != s->data() + s->size() || v == 0) return std::nullopt;
  return v;
}

std::string sidOf(const QueryPairs& q) { return firstValue(q, "sid").value_or(""); }

Reply hosts(Bridge::State& b, const QueryPairs& q) {
  auto s = b.lookup(sidOf(q));
  if (!s) return errReply(http::status::not_found, kNoSession);
  auto m = s->meta();
  auto dir = b.directory();
  if (!dir.List) return errReply(http::status::service_unavailable, "无法读取主机");
  auto list = dir.List(m.team);
  if (!list) return errReply(http::status::bad_gateway, list.error().message());
  json arr = json::array();
  for (const auto& h : *list) arr.push_back({{"id", h.id}, {"ip", h.ip}, {"mark", h.mark}, {"user", h.user}});
  return jsonReply({{"current", m.host}, {"hosts", std::move(arr)}});
}

// Reconnect (no host given) and host switch.
Reply swap(Bridge::State& b, const QueryPairs& q, bool isSwitch) {
  uint64_t given = 0;
  if (isSwitch) {
    auto h = parseHostId(firstValue(q, "host"));
    if (!h) return errReply(http::status::bad_request, "请选择主机");
    given = *h;
  }
  const std::string sid = sidOf(q);
  auto s = b.lookup(sid);
  if (!s) return errReply(http::status::not_found, kNoSession);
  if (!s->begin()) return errReply(http::status::conflict, "正在连接");
  // The busy mark goes before the reply leaves, so the page may retry at once.
  struct EndBusy {
    Session& s;
    ~EndBusy() { s.end(); }
  } endBusy{*s};
  auto m = s->meta();
  uint64_t target = given ? given : m.host;
  if (target == 0) return errReply(http::status::bad_request, "会话没有主机");
  // The first reconnect takes the shell opened while the window started;
  // a switch wants another host.
  std::optional<Result<OpenedTerminal>> early;
  if (isSwitch)
    s->dropEarly(false);
  else
    early = s->takeEarly();
  if (!early && b.lookup(sid) != s) return errReply(http::status::not_found, kNoSession);
  auto dir = early ? Directory{} : b.directory();
  if (!early && !dir.Open) return errReply(http::status::service_unavailable, "无法连接主机");
  auto opened = early ? std::move(*early) : dir.Open(m.team, target);
  if (!opened) return errReply(http::status::bad_gateway, opened.error().message());
  if (!opened->term) return errReply(http::status::bad_gateway, "无法连接主机");
  s->replace(opened->term, target, opened->title);
  // The window closed (or the bridge did) while the shell was opening: its
  // drop is over, so nobody else would ever close this shell.
  if (b.lookup(sid) != s) {
    if (auto t = s->take()) (void)t->Close();
    return errReply(http::status::not_found, kNoSession);
  }
  return jsonReply({{"host", target}, {"title", opened->title}});
}

// After the fixed header the connection only signals the window's lifetime.
void hold(Bridge::State& b, Server& server, tcp::socket& sock, const beast::flat_buffer& buf,
          const std::vector<std::string>& sids) {
  server.untrack(sock.native_handle());
  beast::error_code ec;
  net::write(sock, net::buffer(kHoldHeader.data(), kHoldHeader.size()), ec);
  if (!ec && buf.size() == 0) {
    char one;
    sock.read_some(net::buffer(&one, 1), ec);
  }
  b.drop(sids, false);
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

enum class Next { keepAlive, close, handedOver };

Next route(const std::shared_ptr<Bridge::State>& b, Server& server, tcp::socket& sock, beast::flat_buffer& buf,
           const Request& req) {
  auto [path, rawQuery] = splitTarget(req.target());
  const int fd = sock.native_handle();
  auto reply = [&](Reply r) {
    server.setPhase(fd, Server::Phase::reply);
    return writeReply(sock, req, std::move(r)) && req.keep_alive() ? Next::keepAlive : Next::close;
  };
  if (!hostAllowed(req, b->addr)) return reply(textReply(http::status::forbidden, "Forbidden"));

  const bool get = req.method() == http::verb::get;
  const bool post = req.method() == http::verb::post;
  // Holds and sockets change state as well as every method but GET and HEAD.
  const bool changesState = (!get && req.method() != http::verb::head) || path == "/hold" || path == "/ws";
  if (changesState && !originAllowed(req, b->addr)) return reply(textReply(http::status::forbidden, "Forbidden"));
  auto asset = [&](std::string_view type, std::string_view body) {
    if (!get) return reply(notAllowed("GET"));
    return reply(Reply{http::status::ok, type, std::string(body)});
  };

  if (path == "/") return asset("text/html; charset=utf-8", assets::PageHtml());
  if (path == "/xterm.js") return asset("text/javascript; charset=utf-8", assets::XtermJs());
  if (path == "/xterm.css") return asset("text/css; charset=utf-8", assets::XtermCss());
  if (path == "/addon-fit.js") return asset("text/javascript; charset=utf-8", assets::AddonFitJs());
  if (path == "/hosts") return get ? reply(hosts(*b, parseQuery(rawQuery))) : reply(notAllowed("GET"));
  if (path == "/reconnect" || path == "/switch") {
    if (!post) return reply(notAllowed("POST"));
    return reply(swap(*b, parseQuery(rawQuery), path == "/switch"));
  }
  if (path == "/hold") {
    if (!get) return reply(notAllowed("GET"));
    auto sids = splitSIDs(sidOf(parseQuery(rawQuery)));
    if (sids.empty() || !b->markHeld(sids)) return reply(errReply(http::status::not_found, kNoSession));
    hold(*b, server, sock, buf, sids);
    return Next::handedOver;
  }
  if (path == "/ws") {
    if (!get) return reply(notAllowed("GET"));
    std::string sid = sidOf(parseQuery(rawQuery));
    auto s = b->lookup(sid);
    TerminalPtr t;
    auto relayed = s ? s->attachRelay(t) : Session::Relayed::noTerminal;
    if (relayed == Session::Relayed::noTerminal) return reply(textReply(http::status::not_found, kNoSession));
    if (relayed == Session::Relayed::taken) return reply(textReply(http::status::conflict, "Conflict"));
    server.untrack(sock.native_handle());
    serveSocket(b, server, std::move(sock), req, sid, s, t);
    return Next::handedOver;
  }
  // Every other GET lands on the page route, which knows only "/".
  if (get) return reply(textReply(http::status::not_found, "404 page not found"));
  return reply(notAllowed("GET"));
}

// What a connection's thread owns. The socket goes first: its executor
// lives in the server's io_context, which may go with the last server reference.
struct Conn {
  std::shared_ptr<Server> server;
  std::shared_ptr<Bridge::State> b;
  tcp::socket sock;
};

void serveConnection(Conn& c) {
  auto& [server, b, sock] = c;
  const int fd = sock.native_handle();
  Next next = Next::close;
  try {
    beast::flat_buffer buf;
    do {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024);
      beast::error_code ec;
      server->setPhase(fd, Server::Phase::request);
      http::read(sock, buf, parser, ec);
      if (ec) break;
      server->setPhase(fd, Server::Phase::route);
      next = route(b, *server, sock, buf, parser.get());
    } while (next == Next::keepAlive);
  } catch (const std::exception&) {
    next = Next::close;  // a failing callback ends this connection, not the bridge
  }
  if (next == Next::handedOver) return;
  server->untrack(fd);
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

}  // namespace

Server::Server()
    : acceptor(net::make_strand(ioc)), guard_(net::make_work_guard(ioc)), sweepTimer_(net::make_strand(ioc)) {}

void Server::accept(std::weak_ptr<Bridge::State> weak) {
  acceptor.async_accept(net::make_strand(ioc), [self = shared_from_this(), weak](beast::error_code ec,
                                                                                  tcp::socket sock) {
    if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or similar: try again shortly instead of spinning.
      auto timer = std::make_shared<net::steady_timer>(self->acceptor.get_executor(), std::chrono::milliseconds(50));
      timer->async_wait([self, weak, timer](beast::error_code) {
        if (self->acceptor.is_open()) self->accept(weak);
      });
      return;
    }
    auto state = weak.lock();
    if (state && self->track(sock.native_handle())) {
      const int fd = sock.native_handle();
      auto conn = std::make_shared<Conn>(Conn{self, std::move(state), std::move(sock)});
      try {
        std::thread([conn]() mutable {
          serveConnection(*conn);
          conn.reset();
        }).detach();
      } catch (const std::system_error&) {
        self->untrack(fd);
        beast::error_code ignored;
        conn->sock.close(ignored);
      }
    } else {
      beast::error_code ignored;
      sock.close(ignored);
    }
    self->accept(weak);
  });
}

// Under mu_. Only a tracked descriptor is shut down: its thread closes it
// only after untracking it, so the number cannot belong to another socket.
void Server::cutLocked(int fd, Tracked& c) {
  if (c.cut) return;
  c.cut = true;
  --live_;
  ::shutdown(fd, SHUT_RDWR);
}

bool Server::track(int fd) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  if (live_ >= maxConnections.load()) {
    // The oldest connection still waiting for its request makes room.
    auto oldest = conns_.end();
    for (auto it = conns_.begin(); it != conns_.end(); ++it)
      if (!it->second.cut && it->second.phase == Phase::request &&
          (oldest == conns_.end() || it->second.seq < oldest->second.seq))
        oldest = it;
    if (oldest == conns_.end()) return false;
    cutLocked(oldest->first, oldest->second);
  }
  Tracked c;
  c.seq = ++seq_;
  c.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(headDeadlineMs.load());
  conns_[fd] = c;
  ++live_;
  armLocked();
  return true;
}

void Server::untrack(int fd) {
  std::lock_guard lock(mu_);
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  if (!it->second.cut) --live_;
  conns_.erase(it);
}

void Server::setPhase(int fd, Phase phase) {
  std::lock_guard lock(mu_);
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  it->second.phase = phase;
  it->second.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(headDeadlineMs.load());
  armLocked();
}

void Server::armLocked() {
  if (sweeping_ || closed_) return;
  sweeping_ = true;
  net::post(sweepTimer_.get_executor(), [self = shared_from_this()] { self->sweep(); });
}

void Server::sweep() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    auto now = std::chrono::steady_clock::now();
    // A route may wait on the service as long as it needs.
    bool timed = false;
    for (auto& [fd, c] : conns_) {
      if (c.phase == Phase::route || c.cut) continue;
      if (c.deadline <= now) cutLocked(fd, c);
      else timed = true;
    }
    if (!timed) {
      sweeping_ = false;
      return;
    }
  }
  auto every = std::chrono::milliseconds(std::clamp<int64_t>(headDeadlineMs.load() / 4, 10, 1000));
  sweepTimer_.expires_after(every);
  sweepTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->sweep();
  });
}

void Server::startSweeping() {
  std::lock_guard lock(mu_);
  armLocked();
}

bool Server::enterAsync() {
  std::lock_guard lock(mu_);
  if (!guard_) return false;
  ++asyncUsers_;
  return true;
}

void Server::leaveAsync() {
  std::lock_guard lock(mu_);
  if (--asyncUsers_ == 0 && shut_) guard_.reset();
}

void Server::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  std::promise<void> closedAcceptor;
  net::post(acceptor.get_executor(), [this, &closedAcceptor] {
    beast::error_code ec;
    acceptor.close(ec);
    closedAcceptor.set_value();
  });
  closedAcceptor.get_future().wait();
  std::promise<void> stoppedSweeping;
  net::post(sweepTimer_.get_executor(), [this, &stoppedSweeping] {
    sweepTimer_.cancel();
    stoppedSweeping.set_value();
  });
  stoppedSweeping.get_future().wait();
  std::lock_guard lock(mu_);
  // Wakes the connection threads blocked in a read; each closes its own socket.
  for (auto& [fd, c] : conns_) cutLocked(fd, c);
  shut_ = true;
  if (asyncUsers_ == 0) guard_.reset();
}

Result<std::shared_ptr<Server>> startServer(const std::shared_ptr<Bridge::State>& state) {
  auto server = std::make_shared<Server>();
  beast::error_code ec;
  tcp::endpoint ep(net::ip::address_v4::loopback(), 0);
  server->acceptor.open(ep.protocol(), ec);
  if (!ec) server->acceptor.bind(ep, ec);
  if (!ec) server->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error("listen tcp 127.0.0.1:0: " + ec.message());
  state->addr = "127.0.0.1:" + std::to_string(server->acceptor.local_endpoint().port());
  server->accept(state);
  server->startSweeping();
  int running = 0;
  try {
    for (; running < 2; ++running) std::thread([server] { server->ioc.run(); }).detach();
  } catch (const std::system_error& e) {
    if (running > 0) {
      server->close();
    } else {
      server->acceptor.close(ec);
    }
    return Error(std::string("start bridge: ") + e.what());
  }
  return server;
}

void closeServer(Server& server) { server.close(); }

}  // namespace kelvaro::termview
