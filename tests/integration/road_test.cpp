// The terminal road end to end, wired the way the desktop app wires it: a
// real sshd, sshsess shells opened by the Directory, the bridge with its
// relay and recorder, a hold connection like the window's and a WebSocket
// client in the page's place.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "bridge_fakes.h"
#include "sshd/sshd.h"
#include "sshsess/sshsess.h"
#include "termview/bridge.h"

namespace kelvaro::termview {
namespace {

using namespace testing;
using testsupport::Sshd;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kTeam = 3;
constexpr uint64_t kHost = 11;

struct Hooked {
  uint64_t team, host;
  Command cmd;
};

// What the callbacks see; shared with them, since hook tasks may outlive a test.
struct Peers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Hooked> hooked;
  std::vector<std::shared_ptr<sshsess::Shell>> shells;
  std::vector<std::string> openErrors;

  template <class Pred>
  bool waitFor(Pred pred, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return pred(); });
  }
};

// A remote process is gone once /proc has no live entry for it.
bool processEnded(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  auto close = all.rfind(')');
  return all.empty() || (close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z');
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = Sshd::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    cfgHome = "/tmp/kelvaro-road-XXXXXX";
    ASSERT_TRUE(::mkdtemp(cfgHome.data()));
    ::setenv("XDG_CONFIG_HOME", cfgHome.c_str(), 1);
    sshd = std::make_unique<Sshd>();

    auto b = Bridge::Start();
    ASSERT_TRUE(b) << b.error().message();
    bridge = std::move(b).value();
    addr = bridge->Addr();

    const std::string user = Sshd::user().name;
    const std::vector<Host> hosts = {{kHost, "web", "127.0.0.1", user}, {12, "db", "127.0.0.2", user}};
    int port = sshd->port();
    auto p = peers;
    bridge->SetDirectory({
        [hosts](uint64_t team) -> Result<std::vector<Host>> {
          if (team != kTeam) return Error("未知团队");
          return hosts;
        },
        [hosts, port, p](uint64_t, uint64_t host) -> Result<OpenedTerminal> {
          auto it = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.id == host; });
          if (it == hosts.end()) return Error("未知主机");
          auto conn = sshsess::Dial(it->ip, port, it->user, Sshd::user().password);
          if (!conn) {
            std::lock_guard lock(p->mu);
            p->openErrors.push_back(conn.error().message());
            return conn.error();
          }
          auto shell = (*conn)->Shell();
          if (!shell) return shell.error();
          std::lock_guard lock(p->mu);
          p->shells.push_back(*shell);
          p->cv.notify_all();
          return OpenedTerminal{*shell, it->mark};
        },
    });
    bridge->SetCommandHook([p](uint64_t team, uint64_t host, const Command& c) {
      std::lock_guard lock(p->mu);
      p->hooked.push_back({team, host, c});
      p->cv.notify_all();
    });
  }

  void TearDown() override {
    if (bridge) bridge->Close();
    bridge.reset();
    {
      std::lock_guard lock(peers->mu);
      for (auto& s : peers->shells) (void)s->Close();
    }
    sshd.reset();
    std::error_code ec;
    if (!cfgHome.empty()) std::filesystem::remove_all(cfgHome, ec);
  }

  // What the window and the page do for one pane: hold the window's
  // sessions, post the reconnect that opens the shell, then open the socket.
  void openPane(RawConn& hold, WsClient& ws) {
    auto url = bridge->AttachPanes({{nullptr, "web\nserver", kTeam, kHost}});
    ASSERT_TRUE(url) << url.error().message();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*url, m, std::regex("[?&]sid=([0-9a-f]{32})(&|$)"))) << *url;
    sid = m[1];

    hold.send("GET /hold?sid=" + sid + " HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
    ASSERT_EQ(hold.readUpTo(73, 10s),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");

    auto hostList = httpDo(addr, http::verb::get, "/hosts?sid=" + sid);
    ASSERT_EQ(hostList.status, 200) << hostList.body;
    auto hj = nlohmann::json::parse(hostList.body);
    EXPECT_EQ(hj["current"], kHost);
    ASSERT_EQ(hj["hosts"].size(), 2u);
    EXPECT_EQ(hj["hosts"][0]["mark"], "web");
    EXPECT_EQ(hj["hosts"][1]["id"], 12);

    auto r = httpDo(addr, http::verb::post, "/reconnect?sid=" + sid);
    ASSERT_EQ(r.status, 200) << r.body << " " << ::testing::PrintToString(peers->openErrors);
    auto rj = nlohmann::json::parse(r.body);
    EXPECT_EQ(rj["host"], kHost);
    EXPECT_EQ(rj["title"], "web");

    int status = 0;
    auto ec = ws.connect(addr, "/ws?sid=" + sid, {{"Origin", "http://" + addr}}, &status);
    ASSERT_FALSE(ec) << ec.message() << " status " << status;
  }

  // Reads the socket until pred holds for what the page has been shown.
  template <class Pred>
  bool readUntil(WsClient& ws, Pred pred, std::chrono::seconds limit = 20s) {
    auto end = Clock::now() + limit;
    std::string msg;
    while (!pred(screen)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0 || ws.read(msg, left)) return pred(screen);
      screen += msg;
    }
    return true;
  }
  // Waits for output matching re after offset from; gives the first group.
  std::string readMatch(WsClient& ws, size_t from, const std::string& re) {
    std::regex rx(re);
    std::string got;
    bool ok = readUntil(ws, [&](const std::string& s) {
      std::smatch m;
      std::string tail = s.substr(std::min(from, s.size()));
      if (!std::regex_search(tail, m, rx)) return false;
      got = m.size() > 1 ? m[1].str() : m[0].str();
      return true;
    });
    if (!ok) ADD_FAILURE() << "no " << re << " in:\n" << screen.substr(std::min(from, screen.size()));
    return got;
  }
  static std::string keyFrame(std::string_view keys) {
    return nlohmann::json{{"t", "D"}, {"d", keys}}.dump();
  }
  // One frame per key, each sent once the shell has shown the line so far,
  // as a person types on a near link.
  void typeKeys(WsClient& ws, std::string_view keys) {
    size_t from = screen.size();
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_FALSE(ws.send(keyFrame(keys.substr(i, 1))));
      std::string shown(keys.substr(0, i + 1));
      ASSERT_TRUE(readUntil(ws, [&](const std::string& s) { return s.find(shown, from) != std::string::npos; }))
          << "no echo of " << shown;
    }
  }
  pid_t remotePid(WsClient& ws) {
    size_t before = screen.size();
    if (ws.send(keyFrame("echo pid-$$-end\r"))) return -1;
    std::string pidText = readMatch(ws, before, R"(pid-(\d+)-end\r\n)");
    return pidText.empty() ? -1 : static_cast<pid_t>(std::stol(pidText));
  }
  static bool waitEnded(pid_t pid) {
    auto end = Clock::now() + 20s;
    while (!processEnded(pid) && Clock::now() < end) std::this_thread::sleep_for(20ms);
    return processEnded(pid);
  }
  bool promptShown(WsClient& ws, size_t from) {
    return readUntil(ws, [from](const std::string& s) {
      return s.size() > from && s.find("$ ", from) != std::string::npos;
    });
  }

  std::string cfgHome, addr, sid, screen;
  std::unique_ptr<Sshd> sshd;
  std::unique_ptr<Bridge> bridge;
  std::shared_ptr<Peers> peers = std::make_shared<Peers>();
};

TEST_F(Road, TypedCommandIsShownRecordedAndResizeReachesThePty) {
  RawConn hold(addr);
  WsClient ws;
  ASSERT_NO_FATAL_FAILURE(openPane(hold, ws));
  ASSERT_TRUE(promptShown(ws, 0)) << screen;

  // Keystroke by keystroke, as xterm.js sends them.
  size_t before = screen.size();
  const std::string line = "echo road-$RANDOM-test";
  ASSERT_NO_FATAL_FAILURE(typeKeys(ws, line));
  ASSERT_FALSE(ws.send(keyFrame("\r")));
  std::string number = readMatch(ws, before, R"(road-(\d+)-test\r\n)");
  ASSERT_FALSE(number.empty());

  // The remote shell marks nothing: the record comes at Enter, its output later.
  uint64_t seq = 0;
  ASSERT_TRUE(peers->waitFor([&] {
    for (auto& h : peers->hooked)
      if (!h.cmd.echo && h.cmd.text == line) return (seq = h.cmd.seq), true;
    return false;
  })) << "no record of the typed line";
  std::string output;
  ASSERT_TRUE(peers->waitFor([&] {
    for (auto& h : peers->hooked)
      if (h.cmd.echo && h.cmd.seq == seq) return (output = h.cmd.output), true;
    return false;
  })) << "no late output for seq " << seq;
  {
    std::lock_guard lock(peers->mu);
    for (auto& h : peers->hooked) {
      if (h.cmd.seq != seq) continue;
      EXPECT_EQ(h.team, kTeam);
      EXPECT_EQ(h.host, kHost);
      if (h.cmd.echo) {
        EXPECT_TRUE(h.cmd.text.empty());
        EXPECT_FALSE(h.cmd.echoWait);
        EXPECT_FALSE(h.cmd.outputSet);
      } else {
        EXPECT_TRUE(h.cmd.echoWait);
        EXPECT_FALSE(h.cmd.outputSet);
        EXPECT_NE(h.cmd.at, std::chrono::system_clock::time_point{});
      }
    }
  }
  EXPECT_NE(seq, 0u);
  EXPECT_EQ(output, "road-" + number + "-test") << "the output is the command's line alone";

  // A size frame reaches the remote pty before the next input does.
  ASSERT_TRUE(promptShown(ws, before + line.size())) << "no prompt after the line; screen:\n" << screen;
  ASSERT_FALSE(ws.send(R"({"t":"S","c":120,"r":40})"));
  before = screen.size();
  ASSERT_FALSE(ws.send(keyFrame("stty size\r")));
  EXPECT_EQ(readMatch(ws, before, R"((\d+ \d+)\r\n)"), "40 120");
}

// The page reloads: its socket ends, the remote shell with it, and a
// reconnect gives the same SID a fresh shell.
TEST_F(Road, PageReloadEndsTheShellAndReconnectOpensAnother) {
  RawConn hold(addr);
  pid_t first = -1;
  {
    WsClient ws;
    ASSERT_NO_FATAL_FAILURE(openPane(hold, ws));
    ASSERT_TRUE(promptShown(ws, 0)) << screen;
    first = remotePid(ws);
    ASSERT_GT(first, 0);
    ws.closeNow();
  }
  EXPECT_TRUE(waitEnded(first)) << "remote shell " << first << " still runs";
  auto gone = httpDo(addr, http::verb::get, "/ws?sid=" + sid);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "会话不存在\n");

  ASSERT_EQ(httpDo(addr, http::verb::post, "/reconnect?sid=" + sid).status, 200);
  WsClient ws;
  ASSERT_FALSE(ws.connect(addr, "/ws?sid=" + sid));
  screen.clear();
  ASSERT_TRUE(promptShown(ws, 0)) << screen;
  pid_t second = remotePid(ws);
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_FALSE(processEnded(second));
}

// Enter typed while the shell has echoed only the start of the line: the
// rest of the echo comes after the Enter and must not count as output.
TEST_F(Road, LateEchoOfTheLineEndIsNotOutput) {
  RawConn hold(addr);
  WsClient ws;
  ASSERT_NO_FATAL_FAILURE(openPane(hold, ws));
  ASSERT_TRUE(promptShown(ws, 0)) << screen;
  size_t before = screen.size();
  ASSERT_FALSE(ws.send(keyFrame("echo road-")));
  ASSERT_TRUE(readUntil(ws, [&](const std::string& s) { return s.find("echo road-", before) != std::string::npos; }))
      << "the echo of \"echo road-\" never came; screen:\n" << screen;
  ASSERT_FALSE(ws.send(keyFrame("$RANDOM-test\r")));
  std::string number = readMatch(ws, before, R"(road-(\d+)-test\r\n)");
  std::string output;
  ASSERT_TRUE(peers->waitFor([&] {
    for (auto& h : peers->hooked)
      if (h.cmd.echo) return (output = h.cmd.output), true;
    return false;
  })) << "no late output for the typed line";
  EXPECT_EQ(output, "road-" + number + "-test");
}

TEST_F(Road, ClosingTheHoldEndsTheSessionAndTheRemoteShell) {
  RawConn hold(addr);
  WsClient ws;
  ASSERT_NO_FATAL_FAILURE(openPane(hold, ws));
  ASSERT_TRUE(promptShown(ws, 0)) << screen;
  pid_t pid = remotePid(ws);
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(processEnded(pid)) << "the remote shell runs on this machine";
  std::shared_ptr<sshsess::Shell> shell;
  {
    std::lock_guard lock(peers->mu);
    ASSERT_EQ(peers->shells.size(), 1u);
    shell = peers->shells[0];
  }

  // The window goes away.
  hold.close();

  // The page's socket ends once the shell is closed ...
  std::string msg;
  auto end = Clock::now() + 20s;
  bool ended = false;
  while (Clock::now() < end) {
    if (ws.read(msg, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()))) {
      ended = true;
      break;
    }
  }
  EXPECT_TRUE(ended) << "the socket stays open after the window closed";

  // ... the session is gone ...
  auto r = httpDo(addr, http::verb::get, "/ws?sid=" + sid);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "会话不存在\n");
  EXPECT_EQ(httpDo(addr, http::verb::post, "/reconnect?sid=" + sid).status, 404);

  // ... and so are the shell on our side and the login shell on the server.
  EXPECT_FALSE(shell->Write("echo late\r")) << "the shell still takes input";
  EXPECT_TRUE(waitEnded(pid)) << "remote shell " << pid << " still runs";
}

}  // namespace
}  // namespace kelvaro::termview
