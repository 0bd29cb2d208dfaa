// GET /ws: one pane's WebSocket relayed to its shell.
//
// Three threads per socket: the connection's own (messages from the page),
// the pump (writes output to the page) and the reader (reads the shell).
// A Beast stream must not be driven from two threads, so every operation on
// it runs as an async operation on the socket's strand; the threads post
// them there and wait for the result.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <latch>
#include <system_error>
#include <thread>

#include "termview/bridge_server.h"
#include "termview/recorder.h"
#include "termview/relay.h"

namespace kelvaro::termview {

namespace {

namespace websocket = boost::beast::websocket;

// The page's input arrives in small messages; a paste may be large, but not this large.
constexpr size_t kMaxMessage = 1 << 20;

class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  WsConn(tcp::socket sock, std::chrono::milliseconds deadline)
      : ws(std::move(sock)), deadlineTimer(ws.get_executor()), deadline(deadline) {}

  websocket::stream<tcp::socket> ws;

  // One whole message from the page; false once the socket failed or closed.
  bool read(std::string& out) {
    std::promise<beast::error_code> done;
    net::post(ws.get_executor(), [self = shared_from_this(), &done] {
      self->ws.async_read(self->rbuf, [self, &done](beast::error_code ec, size_t) { done.set_value(ec); });
    });
    if (done.get_future().get()) return false;
    out = beast::buffers_to_string(rbuf.data());
    rbuf.consume(rbuf.size());
    return true;
  }

  // One binary message; a write that takes longer than the deadline
  // closes the connection, which fails the write.
  Status write(std::string_view bytes) {
    std::promise<beast::error_code> done;
    net::post(ws.get_executor(), [self = shared_from_this(), bytes, &done] {
      const uint64_t id = ++self->writeSeq;
      self->writing = true;
      self->deadlineTimer.expires_after(self->deadline);
      self->deadlineTimer.async_wait([self, id](beast::error_code ec) {
        if (!ec && self->writing && self->writeSeq == id) self->shutdownNow();
      });
      self->ws.async_write(net::buffer(bytes.data(), bytes.size()), [self, &done](beast::error_code ec, size_t) {
        self->writing = false;
        self->deadlineTimer.cancel();
        done.set_value(ec);
      });
    });
    auto ec = done.get_future().get();
    if (ec) return Error(ec.message());
    return {};
  }

  // Ends the network connection without a close message; pending
  // operations fail at once.
  void closeConn() {
    net::post(ws.get_executor(), [self = shared_from_this()] { self->shutdownNow(); });
  }

  // All output is written: the page gets an orderly end after the last
  // byte. Closing at once would reset the connection if acknowledgements
  // are still unread here, and a reset can cost the page output it has
  // not read yet. The read loop sees the page close its side; a page that
  // does not is cut off after a while.
  void endSending() {
    net::post(ws.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws).shutdown(tcp::socket::shutdown_send, ec);
      self->deadlineTimer.expires_after(std::chrono::seconds(2));
      self->deadlineTimer.async_wait([self](beast::error_code ec) {
        if (!ec) self->shutdownNow();
      });
    });
  }

  // Only on the strand, or before any async operation was started.
  void shutdownNow() {
    deadlineTimer.cancel();
    auto& s = beast::get_lowest_layer(ws);
    beast::error_code ec;
    s.shutdown(tcp::socket::shutdown_both, ec);
    s.close(ec);
  }

 private:
  beast::flat_buffer rbuf;
  net::steady_timer deadlineTimer;
  std::chrono::milliseconds deadline;
  uint64_t writeSeq = 0;  // strand only
  bool writing = false;   // strand only
};

bool writeAll(Terminal& term, std::string_view data) {
  while (!data.empty()) {
    auto n = term.Write(data);
    if (!n || *n == 0) return false;
    data.remove_prefix(std::min(*n, data.size()));
  }
  return true;
}

}  // namespace

void serveSocket(const std::shared_ptr<Bridge::State>& bridge, Server& server, tcp::socket sock,
                 const Request& req, const std::string& sid, const SessionPtr& session,
                 const TerminalPtr& term) {
  // Last on every way out: the pane may take a new socket only once this
  // one has let go of the shell.
  struct Detach {
    const SessionPtr& s;
    const TerminalPtr& t;
    ~Detach() { s->detachRelay(t); }
  } detach{session, term};
  if (!server.enterAsync()) {
    beast::error_code ec;
    sock.close(ec);
    return;
  }
  struct Leave {
    Server& s;
    ~Leave() { s.leaveAsync(); }
  } leave{server};

  // Small messages both ways (keystrokes, echoes, acknowledgements) must
  // not wait for the peer's delayed TCP acknowledgement.
  beast::error_code noDelay;
  sock.set_option(tcp::no_delay(true), noDelay);
  auto conn = std::make_shared<WsConn>(std::move(sock), server.writeDeadline);
  conn->ws.read_message_max(kMaxMessage);
  conn->ws.auto_fragment(false);
  conn->ws.write_buffer_bytes(Relay::kChunk);
  conn->ws.binary(true);
  beast::error_code ec;
  conn->ws.accept(req, ec);  // a refused upgrade has been answered by Beast
  if (ec) {
    conn->shutdownNow();
    return;
  }

  Relay relay;
  std::shared_ptr<Recorder> rec = newRecorder();
  const bool record = server.recordCommands;
  auto observe = [&](std::string_view chunk) {
    if (!record) return std::string(chunk);
    RecorderOutput out = rec->Output(chunk);
    bridge->emitCommands(session, out.commands);
    bridge->emitEchoes(session, rec->TakeEchoes());
    return std::move(out.data);
  };
  std::latch readerDone(1);

  auto readStdout = [&] {
    std::string buf(Relay::kChunk, '\0');
    for (;;) {
      auto n = term->Read(buf.data(), buf.size());
      if (!n || *n == 0) break;
      std::string data = observe(std::string_view(buf.data(), *n));
      auto f = relay.filterOutput(data);
      if (f.pass && !f.bytes.empty()) {
        std::string chunk = f.bytes.size() == data.size() ? std::move(data) : std::string(f.bytes);
        if (!relay.enqueue(f.gen, std::move(chunk), f.freshLine)) break;
      }
      if (relay.done) break;
    }
    relay.finish();
  };

  auto pump = [&] {
    std::thread reader;
    try {
      reader = std::thread([&] {
        readStdout();
        readerDone.count_down();
      });
    } catch (const std::system_error&) {
      relay.finish();
      readerDone.count_down();
    }
    relay.writeSocket([&](std::string_view b) { return conn->write(b); });
    conn->endSending();
    if (reader.joinable()) reader.join();
  };

  std::thread pumpThread;
  try {
    pumpThread = std::thread(pump);
  } catch (const std::system_error&) {
    conn->closeConn();
  }

  std::string msg;
  while (pumpThread.joinable() && conn->read(msg)) {
    auto parsed = parseClientMsg(msg);
    if (!parsed) break;  // not JSON: this socket ends, the bridge goes on
    if (!*parsed) continue;
    auto& m = *parsed;
    if (m->t == "D") {
      bridge->emitCommands(session, rec->Input(m->d));
      bridge->emitEchoes(session, rec->TakeEchoes());
      if (m->d.find('\x03') != std::string::npos) relay.beginDiscard();
      if (!writeAll(*term, m->d)) break;
    } else if (m->t == "S") {
      rec->SetSize(m->r, m->c);
      (void)term->Resize(m->r, m->c);
    } else if (m->t == "A") {
      relay.acknowledge(static_cast<uint64_t>(m->n));
    }
  }

  relay.stop();
  bridge->release(sid, term);
  if (pumpThread.joinable()) readerDone.wait();
  bridge->emitCommands(session, rec->Close());
  bridge->emitEchoes(session, rec->TakeEchoes());
  conn->closeConn();
  if (pumpThread.joinable()) pumpThread.join();
}

}  // namespace kelvaro::termview
