// Streams shell output from fake terminals through the bridge's relay (with
// the command recorder on) to WebSocket clients on loopback, one pane and
// four panes at once; prints MB/s per pane and the process's peak memory.
//
//   kelvaro_bridge_bench [MiB per pane, default 256]
#include <utility>  // before Asio with g++ 12

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "termview/bridge.h"
#include "termview/bridge_server.h"
#include "termview/bridge_url.h"

namespace websocket = boost::beast::websocket;
using namespace kelvaro;
using namespace kelvaro::termview;

namespace {

// What a busy shell prints: a long directory listing with colours.
std::string listing() {
  std::string s;
  for (int n = 0; s.size() < (1u << 20); ++n)
    s += "-rw-r--r-- 1 builder staff " + std::to_string(1000 + n * 37 % 90000) + " Dec 15 12:" +
         std::to_string(10 + n % 50) + " \x1b[01;32msource_file_" + std::to_string(n) + ".cpp\x1b[0m\r\n";
  return s;
}

class StreamTerminal : public Terminal {
 public:
  StreamTerminal(const std::string& text, uint64_t total) : text_(text), left_(total) {}
  Status Close() override {
    closed_ = true;
    return {};
  }
  Result<size_t> Read(char* buf, size_t len) override {
    if (closed_) return Error("closed");
    size_t n = std::min<uint64_t>({len, left_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, n);
    pos_ = (pos_ + n) % text_.size();
    left_ -= n;
    return n;  // 0 once everything was read: the end of the shell
  }
  Status Resize(int, int) override { return {}; }
  Result<size_t> Write(std::string_view d) override { return d.size(); }

 private:
  const std::string& text_;
  uint64_t left_;
  size_t pos_ = 0;
  std::atomic<bool> closed_{false};
};

long peakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

unsigned short portOf(const std::string& addr) {
  return static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

bool post(const std::string& addr, const std::string& target) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect({net::ip::address_v4::loopback(), portOf(addr)});
  http::request<http::empty_body> req{http::verb::post, target, 11};
  req.set(http::field::host, addr);
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  return res.result_int() == 200;
}

// Reads until the bridge closes the socket; returns the bytes received.
uint64_t drain(const std::string& addr, const std::string& sid) {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({net::ip::address_v4::loopback(), portOf(addr)});
  ws.read_message_max(64u << 20);
  ws.handshake(addr, "/ws?sid=" + sid);
  uint64_t got = 0;
  beast::flat_buffer buf;
  beast::error_code ec;
  while (!ec) {
    got += ws.read(buf, ec);
    buf.consume(buf.size());
  }
  return got;
}

bool run(Bridge& bridge, const std::string& text, int panes, uint64_t perPane) {
  std::mutex mu;
  bridge.SetDirectory({nullptr, [&](uint64_t, uint64_t) -> Result<OpenedTerminal> {
                         return OpenedTerminal{std::make_shared<StreamTerminal>(text, perPane), "bench"};
                       }});
  std::vector<Pane> list(panes, Pane{nullptr, "bench", 1, 1});
  auto url = bridge.AttachPanes(list);
  if (!url) return false;
  auto sids = sidsFromPage(*url);
  for (auto& sid : sids)
    if (!post(bridge.Addr(), "/reconnect?sid=" + sid)) return false;

  std::vector<uint64_t> got(panes);
  std::vector<double> secs(panes);
  std::vector<std::thread> clients;
  for (int i = 0; i < panes; ++i)
    clients.emplace_back([&, i] {
      auto t0 = std::chrono::steady_clock::now();
      got[i] = drain(bridge.Addr(), sids[i]);
      secs[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  for (auto& c : clients) c.join();
  bridge.DropPage(*url);
  double slowest = 0, sum = 0;
  for (int i = 0; i < panes; ++i) {
    if (got[i] != perPane) {
      std::fprintf(stderr, "pane %d received %llu of %llu bytes\n", i, (unsigned long long)got[i],
                   (unsigned long long)perPane);
      return false;
    }
    slowest = std::max(slowest, secs[i]);
    sum += perPane / 1e6 / secs[i];
  }
  std::printf("%d pane(s): %llu MiB each in %.2f s; %.0f MB/s per pane (mean), %.0f MB/s in all; peak RSS %ld MiB\n",
              panes, (unsigned long long)(perPane >> 20), slowest, sum / panes, panes * perPane / 1e6 / slowest,
              peakRssMiB());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  auto bridge = Bridge::Start();
  if (!bridge) {
    std::fprintf(stderr, "%s\n", bridge.error().message().c_str());
    return 1;
  }
  const std::string text = listing();
  std::printf("peak RSS before streaming %ld MiB\n", peakRssMiB());
  bool ok = true;
  for (bool record : {true, false}) {
    (*bridge)->state()->server->recordCommands = record;
    std::printf("bridge relay, recorder %s:\n", record ? "on" : "off");
    ok = ok && run(**bridge, text, 1, mib << 20) && run(**bridge, text, 4, mib << 20);
  }
  (*bridge)->Close();
  return ok ? 0 : 1;
}
