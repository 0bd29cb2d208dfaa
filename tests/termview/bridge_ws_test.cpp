// GET /ws and the relay, with a real WebSocket client on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.h"
#include "bridge_fakes.h"
#include "termview/bridge.h"
#include "termview/bridge_server.h"
#include "termview/bridge_state.h"
#include "termview/bridge_url.h"
#include "termview/relay.h"

namespace kelvaro::termview {
namespace {

using namespace testing;
namespace http = testing::http;  // not the server's Beast alias

class Ws : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = Bridge::Start();
    ASSERT_TRUE(b) << b.error().message();
    bridge = std::move(b).value();
    // A loaded machine can starve this process's reader for seconds, which
    // the bridge would take for a stalled page; that cut is tested on its own.
    bridge->state()->server->writeDeadline = 120s;
    addr = bridge->Addr();
    bridge->SetDirectory({nullptr, [this](uint64_t, uint64_t) -> Result<OpenedTerminal> {
                            auto t = std::make_shared<FakeTerminal>();
                            std::lock_guard lock(mu);
                            opened.push_back(t);
                            return OpenedTerminal{t, "web"};
                          }});
    bridge->SetCommandHook([this](uint64_t team, uint64_t host, const Command& c) {
      std::lock_guard lock(mu);
      hooked.push_back({team, host, c});
      cv.notify_all();
    });
    auto url = bridge->AttachPanes({{nullptr, "web", 5, 42}});
    ASSERT_TRUE(url);
    sid = sidsFromPage(*url)[0];
  }

  // What the page does on load: a reconnect, then the WebSocket.
  std::shared_ptr<FakeTerminal> reconnect() {
    auto r = httpDo(addr, http::verb::post, "/reconnect?sid=" + sid);
    EXPECT_EQ(r.status, 200) << r.body;
    std::lock_guard lock(mu);
    return opened.empty() ? nullptr : opened.back();
  }
  void connect(WsClient& c) { ASSERT_FALSE(c.connect(addr, "/ws?sid=" + sid)); }
  // A new socket of the pane gets what the terminal writes.
  void expectNewSocketGets(FakeTerminal& t, const std::string& text) {
    WsClient c;
    ASSERT_NO_FATAL_FAILURE(connect(c));
    t.emit(text);
    std::string msg;
    ASSERT_FALSE(c.read(msg));
    EXPECT_EQ(msg, text);
  }
  // The terminal is closed and the pane free: its socket is gone.
  void expectPaneFreed(FakeTerminal& t) {
    EXPECT_TRUE(t.waitClosed());
    ASSERT_TRUE(waitSessionEmpty());
    EXPECT_EQ(httpDo(addr, http::verb::get, "/ws?sid=" + sid).status, 404);
  }
  static std::string input(std::string_view d) {
    return nlohmann_like_json_input(d);
  }
  static std::string nlohmann_like_json_input(std::string_view d) {
    std::string out = "{\"t\":\"D\",\"d\":\"";
    for (unsigned char c : d) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"}";
  }
  bool waitSessionEmpty() {
    for (int i = 0; i < 500; ++i) {
      if (!bridge->state()->lookup(sid)->current()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  struct Hooked {
    uint64_t team, host;
    Command cmd;
  };
  bool waitHooked(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return hooked.size() >= n; });
  }

  std::unique_ptr<Bridge> bridge;
  std::string addr, sid;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<FakeTerminal>> opened;
  std::vector<Hooked> hooked;
};

TEST_F(Ws, RefusedWithoutTerminalAndOnForeignHostOrOrigin) {
  auto r = httpDo(addr, http::verb::get, "/ws?sid=" + sid);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.type, "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "会话不存在\n");
  EXPECT_EQ(httpDo(addr, http::verb::get, "/ws?sid=unknown").status, 404);

  std::string port = std::to_string(portOf(addr));
  struct Case {
    std::map<std::string, std::string> headers;
    int status;  // 101 accepted
  };
  const std::vector<Case> cases = {
      {{}, 101},
      {{{"Origin", "http://" + addr}}, 101},
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Host", addr + ".evil.example"}}, 403},
      {{{"Host", "localhost:" + port}}, 403},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "http://127.0.0.1:1"}}, 403},
      {{{"Origin", "null"}}, 403},
  };
  for (const auto& c : cases) {
    auto term = reconnect();
    WsClient client;
    int status = 0;
    auto ec = client.connect(addr, "/ws?sid=" + sid, c.headers, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(!ec, c.status == 101) << ec.message();
    if (!ec) {
      client.closeNow();
      EXPECT_TRUE(term->waitClosed());
    } else {
      EXPECT_EQ(term->closeCount(), 0) << "a refused upgrade leaves the shell alone";
    }
  }
  // A plain GET is not an upgrade: the WebSocket layer answers it.
  auto kept = reconnect();
  auto plain = httpDo(addr, http::verb::get, "/ws?sid=" + sid);
  EXPECT_GE(plain.status, 400);
  EXPECT_LT(plain.status, 500);
  EXPECT_EQ(kept->closeCount(), 0) << "a failed upgrade leaves the shell alone";
  EXPECT_EQ(bridge->state()->lookup(sid)->current(), kept);
}

TEST_F(Ws, InputAndResizeReachTheShell) {
  auto term = reconnect();
  WsClient c;
  connect(c);
  ASSERT_FALSE(c.send(input("héllo\r")));
  ASSERT_FALSE(c.send(input("x"), /*binary=*/true));
  ASSERT_FALSE(c.send(R"({"t":"S","c":120,"r":40})"));
  ASSERT_FALSE(c.send(R"({"t":"SS","c":1,"r":1})"));
  ASSERT_FALSE(c.send(R"(["D","ignored"])"));
  ASSERT_FALSE(c.send(R"({"t":"D","d":"\ud800"})"));  // half a surrogate pair: skipped
  ASSERT_FALSE(c.send(R"({"t":"X","d":"ignored"})"));
  ASSERT_FALSE(c.send(R"({"t":"D","d":5})"));
  ASSERT_FALSE(c.send(input("abc\x03")));
  ASSERT_TRUE(term->waitFor([](FakeTerminal& t) { return t.written.size() >= 12; }));
  EXPECT_EQ(term->input(), "héllo\rxabc\x03");
  std::lock_guard lock(term->mu);
  EXPECT_EQ(term->resizes, (std::vector<std::pair<int, int>>{{40, 120}}));
}

TEST_F(Ws, OutputArrivesInOrderAndEndOfShellClosesAfterIt) {
  auto term = reconnect();
  WsClient c;
  connect(c);
  std::string want;
  for (int i = 0; i < 300; ++i) {
    std::string chunk;
    size_t size = 1 + (i * 7919) % 50000;
    while (chunk.size() < size) chunk += "line " + std::to_string(i) + " " + std::string(i % 70, 'a' + i % 26) + "\r\n";
    want += chunk;
    term->emit(std::move(chunk));
  }
  term->endOutput();
  std::string got, msg;
  bool binary = false;
  while (!c.read(msg, 60s, &binary)) {
    EXPECT_TRUE(binary);
    got += msg;
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  ASSERT_NO_FATAL_FAILURE(expectPaneFreed(*term));
}

TEST_F(Ws, AcknowledgingPageGetsAllOutputBeforeTheEnd) {
  // Acknowledgements still unread when the shell ends must not turn the
  // socket's end into a reset that loses the last output.
  for (int round = 0; round < 5; ++round) {
    auto term = reconnect();
    WsClient c;
    connect(c);
    std::string want;
    for (int i = 0; i < 400; ++i) {
      std::string chunk = "row " + std::to_string(i) + " " + std::string(20000 + i % 7 * 1000, 'a' + i % 26) + "\r\n";
      want += chunk;
      term->emit(std::move(chunk));
    }
    term->endOutput();
    std::string got, msg;
    while (!c.read(msg, 60s)) {
      got += msg;
      c.send(R"({"t":"A","n":)" + std::to_string(msg.size()) + "}");
    }
    EXPECT_EQ(got.size(), want.size()) << round;
    EXPECT_TRUE(got == want) << round;
    c.closeNow();  // as a browser does when the connection ends
    EXPECT_TRUE(term->waitClosed());
    ASSERT_TRUE(waitSessionEmpty());
  }
}

TEST_F(Ws, PageClosingEndsTheShellUntilReconnect) {
  auto term = reconnect();
  {
    WsClient c;
    connect(c);
    c.closeNow();
  }
  ASSERT_NO_FATAL_FAILURE(expectPaneFreed(*term));
  expectNewSocketGets(*reconnect(), "hello");
}

TEST_F(Ws, ReconnectWhileOpenEndsTheOldSocketOnly) {
  auto old = reconnect();
  WsClient c1;
  connect(c1);
  auto fresh = reconnect();
  EXPECT_TRUE(old->waitClosed());
  std::string msg;
  EXPECT_TRUE(c1.read(msg)) << "the old socket ends";
  // Its end releases the old terminal (closing it once more) but must not
  // take the new one from the session.
  EXPECT_TRUE(old->waitFor([](FakeTerminal& t) { return t.closes >= 2; }));
  EXPECT_EQ(bridge->state()->lookup(sid)->current(), fresh);
  EXPECT_EQ(fresh->closeCount(), 0);
  expectNewSocketGets(*fresh, "new shell");
}

TEST_F(Ws, SecondSocketForALivePaneIsRefused) {
  auto term = reconnect();
  WsClient first;
  connect(first);
  for (auto origin : {std::string(), "http://" + addr}) {
    WsClient second;
    int status = 0;
    std::map<std::string, std::string> headers;
    if (!origin.empty()) headers["Origin"] = origin;
    EXPECT_TRUE(second.connect(addr, "/ws?sid=" + sid, headers, &status));
    EXPECT_EQ(status, 409);
  }
  // The first socket keeps the shell, its input and all of its output.
  EXPECT_EQ(term->closeCount(), 0);
  ASSERT_FALSE(first.send(input("echo 200\r")));
  ASSERT_TRUE(term->waitFor([](FakeTerminal& t) { return t.written == "echo 200\r"; }));
  std::string want;
  for (int i = 0; i < 200; ++i) want += "line " + std::to_string(i) + "\r\n";
  term->emit(want);
  EXPECT_EQ(first.readBytes(want.size()), want);

  // Once it has ended, the pane takes a socket again (after the reconnect
  // that gives it a shell).
  first.closeNow();
  ASSERT_TRUE(term->waitClosed());
  ASSERT_TRUE(waitSessionEmpty());
  expectNewSocketGets(*reconnect(), "again");
}

TEST_F(Ws, ReconnectedPaneTakesItsNewSocketAtOnce) {
  // The old socket is still winding down when the page opens the new one.
  for (int i = 0; i < 20; ++i) {
    auto old = reconnect();
    WsClient c1;
    connect(c1);
    old->startFlood();
    auto fresh = reconnect();
    WsClient c2;
    int status = 0;
    EXPECT_FALSE(c2.connect(addr, "/ws?sid=" + sid, {}, &status)) << i;
    EXPECT_EQ(status, 101) << i;
    EXPECT_EQ(fresh->closeCount(), 0) << i;
  }
}

TEST_F(Ws, AcknowledgingPageHoldsTheShellBack) {
  auto term = reconnect();
  WsClient c;
  connect(c);
  // The page reads eagerly but acknowledges only what it has drawn: none yet.
  ASSERT_FALSE(c.send(R"({"t":"A","n":0})"));
  std::this_thread::sleep_for(50ms);
  term->startFlood();
  std::string got, msg;
  auto readTo = [&](size_t n) {
    while (got.size() < n && !c.read(msg, 5s)) got += msg;
    return got.size() >= n;
  };
  ASSERT_TRUE(readTo(Relay::kAckHigh - 2 * Relay::kChunk));
  std::this_thread::sleep_for(300ms);
  // What the shell gave stops near the high mark (one read of the shell and
  // one batch past it), although the page took all that was sent.
  EXPECT_LE(term->producedBytes(), Relay::kAckHigh + 3 * Relay::kChunk);
  // Acknowledging lets the shell be read again; nothing is lost or reordered.
  size_t acked = 0;
  for (int round = 0; round < 8; ++round) {
    ASSERT_FALSE(c.send(R"({"t":"A","n":)" + std::to_string(got.size() - acked) + "}"));
    acked = got.size();
    ASSERT_TRUE(readTo(acked + Relay::kAckLow)) << round;
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(term->producedBytes(), acked + Relay::kAckHigh + 3 * Relay::kChunk) << round;
  }
  size_t bad = 0;
  for (size_t i = 0; i < got.size() && bad < 3; ++i)
    if (got[i] != FakeTerminal::patternByte(i)) ++bad;
  EXPECT_EQ(bad, 0u);
}

TEST_F(Ws, InterruptDiscardsUntilThePrompt) {
  auto term = reconnect();
  WsClient c;
  connect(c);
  term->emit("flood flood flood");
  EXPECT_EQ(c.readBytes(17), "flood flood flood");
  // Ctrl-C inside other input starts the discard too; all of it reaches the shell.
  ASSERT_FALSE(c.send(input("abc\x03")));
  ASSERT_TRUE(term->waitFor([](FakeTerminal& t) { return t.written == "abc\x03"; }));
  term->emit("more flood\r\nstill flooding\r\n");  // dropped
  ASSERT_TRUE(term->waitOutputTaken());
  term->emit("^C\r\nuser@h:~$ ");
  std::string msg;
  ASSERT_FALSE(c.read(msg));
  EXPECT_EQ(msg, "\r\n") << "the prompt starts on a fresh line";
  ASSERT_FALSE(c.read(msg));
  EXPECT_EQ(msg, "^C\r\nuser@h:~$ ");
  term->emit("ls output\r\n");  // discarding is over
  ASSERT_FALSE(c.read(msg));
  EXPECT_EQ(msg, "ls output\r\n");
}

TEST_F(Ws, SlowPageHoldsTheShellBack) {
  auto term = reconnect();
  WsClient c;
  connect(c);
  term->startFlood();
  // Reading from the shell stops once the queue and the socket buffers are full.
  uint64_t prev = 0, late = 0;
  bool flat = false;
  for (int i = 0; i < 100 && !flat; ++i) {
    std::this_thread::sleep_for(200ms);
    late = term->producedBytes();
    flat = late > 0 && late - prev < (64u << 10);
    prev = late;
  }
  EXPECT_TRUE(flat) << "the shell was read on while the page did not read";
  // Queue bound plus what the kernel's socket buffers take on loopback.
  EXPECT_LT(late, 48u << 20);
  // Everything read so far arrives, in order.
  std::string got = c.readBytes(late + (4u << 20));
  ASSERT_GE(got.size(), late);
  size_t bad = 0;
  for (size_t i = 0; i < got.size() && bad < 3; ++i)
    if (got[i] != FakeTerminal::patternByte(i)) ++bad;
  EXPECT_EQ(bad, 0u);
}

TEST_F(Ws, StalledWriteEndsTheSocket) {
  bridge->state()->server->writeDeadline = 300ms;
  auto term = reconnect();
  WsClient c;
  connect(c);
  term->startFlood();
  EXPECT_TRUE(term->waitClosed(15s)) << "a page that stops reading is given up";
  ASSERT_TRUE(waitSessionEmpty());
}

TEST_F(Ws, RecorderFedFromBothDirectionsReachesTheHook) {
  auto term = reconnect();
  WsClient c;
  connect(c);
  // Keystroke mode: the shell echoes what is typed.
  term->emit("user@h:~$ ");
  EXPECT_EQ(c.readBytes(10), "user@h:~$ ");
  // As a shell does, each echo answers the keys it got.
  ASSERT_FALSE(c.send(input("ls")));
  ASSERT_TRUE(term->waitFor([](FakeTerminal& t) { return t.written == "ls"; })) << "the keys reach the shell";
  term->emit("ls");
  EXPECT_EQ(c.readBytes(2), "ls");
  ASSERT_FALSE(c.send(input("\r")));
  ASSERT_TRUE(term->waitFor([](FakeTerminal& t) { return t.written == "ls\r"; })) << "Enter reaches the shell";
  // The command is taken once the shell ends its line.
  term->emit("\r\n");
  EXPECT_EQ(c.readBytes(2), "\r\n");
  ASSERT_TRUE(waitHooked(1));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(hooked[0].cmd.text, "ls");
    EXPECT_EQ(hooked[0].team, 5u);
    EXPECT_EQ(hooked[0].host, 42u);
    EXPECT_TRUE(hooked[0].cmd.echoWait);
    EXPECT_FALSE(hooked[0].cmd.outputSet);
    EXPECT_NE(hooked[0].cmd.seq, 0u);
  }
  term->emit("file1\r\nuser@h:~$ ");
  c.readBytes(17);
  // Marker mode from here: the shell names and brackets its commands.
  term->emit("\x1b]133;E;" + base64Encode("make all") + "\x07\x1b]133;C\x07" + "building\r\n\x1b]133;D;0\x07");
  c.readBytes(1);
  c.closeNow();  // the socket's end seals the keystroke-mode capture
  ASSERT_TRUE(term->waitClosed());
  ASSERT_TRUE(waitHooked(3));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mu);
  uint64_t lsSeq = hooked[0].cmd.seq;
  bool sawEcho = false, sawMake = false;
  for (auto& h : hooked) {
    if (h.cmd.echo && h.cmd.seq == lsSeq) {
      sawEcho = true;
      EXPECT_NE(h.cmd.output.find("file1"), std::string::npos) << h.cmd.output;
    }
    if (h.cmd.text == "make all") {
      sawMake = true;
      EXPECT_TRUE(h.cmd.outputSet);
      EXPECT_NE(h.cmd.output.find("building"), std::string::npos) << h.cmd.output;
    }
  }
  EXPECT_TRUE(sawEcho);
  EXPECT_TRUE(sawMake);
}

TEST_F(Ws, MalformedMessageEndsOnlyThatSocket) {
  struct Case {
    const char* what;
    std::string msg;
    bool binary;
  };
  const std::vector<Case> cases = {
      {"oversized", input(std::string(2u << 20, 'a')), false},
      {"not JSON", "not json", false},
      {"cut JSON", R"({"t":"D","d":"ls)", true},
      {"broken UTF-8", "{\"t\":\"D\",\"d\":\"\xff\"}", true},
  };
  for (const auto& c : cases) {
    auto term = reconnect();
    WsClient ws;
    connect(ws);
    ASSERT_FALSE(ws.send(input("ok")));
    ASSERT_TRUE(term->waitFor([](FakeTerminal& t) { return t.written == "ok"; })) << c.what;
    ws.send(c.msg, c.binary);
    EXPECT_TRUE(term->waitClosed()) << c.what;
    EXPECT_EQ(term->input(), "ok") << c.what << ": nothing of it reached the shell";
    std::string msg;
    EXPECT_TRUE(ws.read(msg, 5s)) << c.what << ": the socket ends";
    ASSERT_TRUE(waitSessionEmpty()) << c.what;
    EXPECT_EQ(httpDo(addr, http::verb::get, "/ws?sid=" + sid).status, 404) << c.what;
  }
  // The bridge itself goes on.
  expectNewSocketGets(*reconnect(), "ok");
}

}  // namespace
}  // namespace kelvaro::termview
