// Streams shell output from a fake terminal through the bridge's relay to a
// WebSocket client on loopback that acknowledges every message as the
// terminal page does, next to a plain WebSocket sender (Beast, no relay) that
// sends the same bytes in the same 32 KiB messages. Both run in the same
// process, alternated, several rounds; prints minimum and median MB/s, the
// ratio of the medians and the process's peak memory.
//
//   kelvaro_bridge_bench [MiB per run, default 256] [rounds, default 5]
#include <utility>  // before Asio with g++ 12

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "termview/bridge.h"
#include "termview/bridge_server.h"
#include "termview/bridge_url.h"
#include "termview/relay.h"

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

// Reads until the sender closes the socket; returns the bytes received.
// With ack, every message is acknowledged at once, as the page does once
// its terminal has drawn it.
uint64_t drain(unsigned short port, const std::string& host, const std::string& target, bool ack) {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({net::ip::address_v4::loopback(), port});
  ws.next_layer().set_option(tcp::no_delay(true));  // as browsers do
  ws.read_message_max(64u << 20);
  ws.handshake(host, target);
  uint64_t got = 0;
  beast::flat_buffer buf;
  beast::error_code ec;
  while (!ec) {
    size_t n = ws.read(buf, ec);
    buf.consume(buf.size());
    got += n;
    if (ack && !ec && n) {
      ws.text(true);
      ws.write(net::buffer("{\"t\":\"A\",\"n\":" + std::to_string(n) + "}"), ec);
    }
  }
  return got;
}

// One run through the bridge; MB/s, or a negative value on failure.
double viaBridge(Bridge& bridge, const std::string& text, uint64_t bytes, bool record) {
  bridge.state()->server->recordCommands = record;
  bridge.SetDirectory({nullptr, [&](uint64_t, uint64_t) -> Result<OpenedTerminal> {
                         return OpenedTerminal{std::make_shared<StreamTerminal>(text, bytes), "bench"};
                       }});
  auto url = bridge.AttachPanes({Pane{nullptr, "bench", 1, 1}});
  if (!url) return -1;
  auto sid = sidsFromPage(*url)[0];
  if (!post(bridge.Addr(), "/reconnect?sid=" + sid)) return -1;
  auto t0 = std::chrono::steady_clock::now();
  uint64_t got = drain(portOf(bridge.Addr()), bridge.Addr(), "/ws?sid=" + sid, true);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bridge.DropPage(*url);
  if (got != bytes) {
    std::fprintf(stderr, "bridge: received %llu of %llu bytes\n", (unsigned long long)got, (unsigned long long)bytes);
    return -1;
  }
  return bytes / 1e6 / secs;
}

// One run of a plain WebSocket sender: the same bytes in messages of the
// relay's chunk size, written as fast as the socket takes them.
double plainSender(const std::string& text, uint64_t bytes) {
  net::io_context ioc;
  tcp::acceptor acc(ioc, {net::ip::address_v4::loopback(), 0});
  unsigned short port = acc.local_endpoint().port();
  std::thread sender([&] {
    websocket::stream<tcp::socket> ws(acc.accept());
    ws.next_layer().set_option(tcp::no_delay(true));  // as the bridge does
    ws.write_buffer_bytes(Relay::kChunk);
    ws.binary(true);
    ws.accept();
    beast::error_code ec;
    size_t pos = 0;
    for (uint64_t left = bytes; left && !ec;) {
      size_t n = std::min<uint64_t>({Relay::kChunk, left, text.size() - pos});
      ws.write(net::buffer(text.data() + pos, n), ec);
      pos = (pos + n) % text.size();
      left -= n;
    }
    beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
  });
  auto t0 = std::chrono::steady_clock::now();
  uint64_t got = drain(port, "127.0.0.1:" + std::to_string(port), "/", false);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sender.join();
  if (got != bytes) {
    std::fprintf(stderr, "plain: received %llu of %llu bytes\n", (unsigned long long)got, (unsigned long long)bytes);
    return -1;
  }
  return bytes / 1e6 / secs;
}

struct Series {
  const char* name;
  std::vector<double> mbps;
  double min() const { return *std::min_element(mbps.begin(), mbps.end()); }
  double median() const {
    auto v = mbps;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto bridge = Bridge::Start();
  if (!bridge) {
    std::fprintf(stderr, "%s\n", bridge.error().message().c_str());
    return 1;
  }
  const std::string text = listing();
  const uint64_t bytes = mib << 20;
  Series plain{"plain WebSocket sender", {}};
  Series relay{"bridge relay, acknowledging client, recorder off", {}};
  Series recorded{"bridge relay, acknowledging client, recorder on", {}};
  for (int r = 0; r < rounds; ++r) {
    for (auto* s : {&plain, &relay, &recorded}) {
      double v = s == &plain ? plainSender(text, bytes) : viaBridge(**bridge, text, bytes, s == &recorded);
      if (v < 0) return 1;
      s->mbps.push_back(v);
    }
  }
  (*bridge)->Close();
  std::printf("%d rounds of %llu MiB each, alternated:\n", rounds, (unsigned long long)mib);
  for (auto* s : {&plain, &relay, &recorded})
    std::printf("  %-50s min %6.0f MB/s  median %6.0f MB/s  ratio to plain %.2f\n", s->name, s->min(), s->median(),
                s->median() / plain.median());
  std::printf("peak RSS %ld MiB\n", peakRssMiB());
  return 0;
}
