// The bridge's HTTP server: accept loop, the connections it still serves
// (closed by Close) and the I/O threads that drive WebSockets. Internal; only
// the few bridge units that need Beast include this.
#pragma once

#include <utility>  // before Asio with g++ 12

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <string>

#include "termview/bridge_state.h"

namespace kelvaro::termview {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server();

  net::io_context ioc;
  tcp::acceptor acceptor;
  // How long one write to a page may take before its socket is given up.
  std::chrono::milliseconds writeDeadline{10000};
  // Off only in benchmarks, to tell the relay's own cost from the recorder's.
  bool recordCommands = true;
  // How long a connection may take to send a request (and to take its
  // reply); then it is closed. Taken-over connections have no deadline.
  std::atomic<int64_t> headDeadlineMs{10000};
  // Connections served as HTTP at once. At the bound the oldest one that is
  // still waiting for its request is closed to make room, so idle
  // connections cannot lock the page out.
  std::atomic<size_t> maxConnections{128};

  void accept(std::weak_ptr<Bridge::State> state);

  // What a served connection is doing, for deadlines and making room.
  enum class Phase { request, route, reply };

  // Connections served as HTTP; Close shuts them down. track fails once
  // the server is closed or when no room can be made. untrack is how a
  // connection is taken over.
  bool track(int fd);
  void untrack(int fd);
  void setPhase(int fd, Phase phase);

  // A WebSocket keeps the I/O threads running while it lives; enter fails
  // once the server is closed and the threads may be gone.
  bool enterAsync();
  void leaveAsync();

  void startSweeping();
  void close();

 private:
  struct Tracked {
    uint64_t seq = 0;  // accept order
    Phase phase = Phase::request;
    std::chrono::steady_clock::time_point deadline;
    bool cut = false;  // shut down, its thread is ending it
  };
  void cutLocked(int fd, Tracked& c);
  void sweep();
  // Starts the sweeps unless they run: only while a connection has a
  // deadline, so an idle bridge sets no timer.
  void armLocked();

  std::mutex mu_;
  std::map<int, Tracked> conns_;
  size_t live_ = 0;  // tracked and not cut
  uint64_t seq_ = 0;
  bool closed_ = false;
  // Set once close has run its steps on the io threads: until then the work
  // guard keeps them running, even when the last async user leaves.
  bool shut_ = false;
  bool sweeping_ = false;
  int asyncUsers_ = 0;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_;
  net::steady_timer sweepTimer_;
};

// Runs GET /ws on a connection taken over from the HTTP server: upgrades it
// and relays until the socket ends. Returns when everything has stopped.
void serveSocket(const std::shared_ptr<Bridge::State>& bridge, Server& server, tcp::socket sock,
                 const Request& req, const std::string& sid, const SessionPtr& session,
                 const TerminalPtr& term);

}  // namespace kelvaro::termview
