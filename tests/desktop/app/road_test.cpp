// The directory's open callback for real: the credential from the service,
// an SSH connection to a real sshd and a shell on it.
#include <latch>
#include <nlohmann/json.hpp>

#include "bridge_fakes.h"
#include "fixture.h"
#include "sshd/sshd.h"
#include "termview/bridge.h"
#include "termview/bridge_state.h"
#include "termview/bridge_url.h"

namespace kelvaro::desktop::testing {
namespace {

TEST_F(AppTest, OpenShellInDialsTheCredentialAndGivesAWorkingShell) {
  if (auto why = testsupport::Sshd::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);  // our own known_hosts
  testsupport::Sshd sshd;
  const auto& u = testsupport::Sshd::user();
  auto w = user();
  uint64_t team = svc.addTeam(w.user, "T");
  uint64_t host = svc.addTerm(team, "", "127.0.0.1", sshd.port(), u.name, u.password);
  uint64_t bad = svc.addTerm(team, "wrong", "127.0.0.1", sshd.port(), u.name, "not-the-password");
  signIn(w, team, Page::HostCards);
  auto opened = app->openShellIn(team, host);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->title, "127.0.0.1");
  ASSERT_TRUE(opened->term->Write("echo road-$((40+2))\n"));
  std::string out;
  char buf[4096];
  bool found = waitFor(
      [&] {
        auto n = opened->term->Read(buf, sizeof buf);
        if (n && *n > 0) out.append(buf, *n);
        return out.find("road-42") != std::string::npos;
      },
      10s);
  EXPECT_TRUE(found) << "the shell's answer";
  EXPECT_TRUE(opened->term->Close());
  auto refused = app->openShellIn(team, bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("SSH 登录失败"), std::string::npos) << refused.error().message();
  ::unsetenv("XDG_CONFIG_HOME");
}


// A shell as the bridge gets it, counting its closes.
class Watched final : public termview::Terminal {
 public:
  explicit Watched(termview::TerminalPtr t) : t_(std::move(t)) {}
  Status Close() override {
    closes.fetch_add(1);
    return t_->Close();
  }
  Result<size_t> Read(char* buf, size_t len) override { return t_->Read(buf, len); }
  Status Resize(int rows, int cols) override { return t_->Resize(rows, cols); }
  Result<size_t> Write(std::string_view d) override { return t_->Write(d); }
  std::atomic<int> closes{0};

 private:
  termview::TerminalPtr t_;
};

namespace tv = termview::testing;

// The real bridge and a real sshd behind the app; the launcher only records
// the page URL, and the test plays the window's part when it wants to.
class EarlyRoad : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (auto why = testsupport::Sshd::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);  // our own known_hosts
    sshd = std::make_unique<testsupport::Sshd>();
    const auto& u = testsupport::Sshd::user();
    w = user();
    team = svc.addTeam(w.user, "T");
    good = svc.addTerm(team, "good", "127.0.0.1", sshd->port(), u.name, u.password);
    bad = svc.addTerm(team, "bad", "127.0.0.1", sshd->port(), u.name, "not-the-password");
    signIn(w, team, Page::HostCards);
    auto list = client->Terms(service::deadlineIn(5s), w.token, team);
    ASSERT_TRUE(list);
    {
      std::lock_guard lock(app->mu);
      app->terms = *list;  // the hosts as the home screen loaded them
    }
    auto started = termview::Bridge::Start();
    ASSERT_TRUE(started) << started.error().message();
    real = std::shared_ptr<termview::Bridge>(std::move(*started));
    app->bridge = bridgeOf(real);
    app->wireBridge();
    auto shell = app->openShell;
    app->openShell = [this, shell](const sshsess::ConnPtr& c) -> Result<termview::TerminalPtr> {
      auto t = shell(c);
      if (!t) return t;
      if (gate) gate->wait();
      // Output the page has not asked for yet: it must wait in the shell.
      (void)(*t)->Write("echo early-$((6*7))\n");
      auto watched = std::make_shared<Watched>(*t);
      std::lock_guard lock(shellsMu);
      shells.push_back(watched);
      return termview::TerminalPtr(watched);
    };
    svc.clearRequests();
  }
  void TearDown() override {
    if (app) {
      EXPECT_TRUE(app->tasks.waitIdle(30s)) << "an opening outlived its window";
    }
    if (real) real->Close();
    ::unsetenv("XDG_CONFIG_HOME");
    AppTest::TearDown();
  }
  size_t shellCount() {
    std::lock_guard lock(shellsMu);
    return shells.size();
  }
  std::shared_ptr<Watched> shellAt(size_t i) {
    std::lock_guard lock(shellsMu);
    return shells.at(i);
  }
  int credentials() {
    int n = 0;
    for (const auto& r : svc.requests()) n += r.path.ends_with("/credential");
    return n;
  }
  std::string launch(std::vector<termview::Pane> panes) {
    Status st = app->openTermWindow(panes);
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
    std::lock_guard lock(launchMu);
    return launched.empty() ? "" : launched.back();
  }
  void hold(tv::RawConn& c, const std::vector<std::string>& sids) {
    std::string list;
    for (const auto& s : sids) list += (list.empty() ? "" : ",") + s;
    c.send("GET /hold?sid=" + list + " HTTP/1.1\r\nHost: " + real->Addr() + "\r\n\r\n");
    EXPECT_EQ(c.readUpTo(73, 10s).size(), 73u) << "the hold's header";
  }

  std::unique_ptr<testsupport::Sshd> sshd;
  Who w;
  uint64_t team = 0, good = 0, bad = 0;
  std::shared_ptr<termview::Bridge> real;
  std::mutex shellsMu;
  std::vector<std::shared_ptr<Watched>> shells;
  std::shared_ptr<std::latch> gate;  // holds each opening between the dial and its shell's hand-over
};

// Split connect of two hosts: both credentials are fetched and the good
// host's shell is connected before the window asks for anything; then the
// page's reconnects take what was opened (no second credential), the held
// output comes through the socket, and the bad host's error is the one an
// opening gives.
TEST_F(EarlyRoad, ShellsConnectWhileTheWindowStartsAndThePageTakesThem) {
  std::string url = launch({{nullptr, "good", team, good}, {nullptr, "bad", team, bad}});
  auto sids = termview::sidsFromPage(url);
  ASSERT_EQ(sids.size(), 2u);
  ASSERT_TRUE(waitFor([&] { return shellCount() == 1; }, 20s)) << "the shell, before the page attaches";
  ASSERT_TRUE(app->tasks.waitIdle(20s));
  EXPECT_EQ(credentials(), 2);

  const std::string addr = real->Addr();
  tv::RawConn window(addr);
  hold(window, sids);
  auto r = tv::httpDo(addr, tv::http::verb::post, "/reconnect?sid=" + sids[0]);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"host\":" + std::to_string(good) + ",\"title\":\"good\"}\n");
  tv::WsClient ws;
  ASSERT_FALSE(ws.connect(addr, "/ws?sid=" + sids[0]));
  std::string seen, msg;
  while (seen.find("early-42") == std::string::npos && !ws.read(msg, 10s)) seen += msg;
  EXPECT_NE(seen.find("early-42"), std::string::npos) << "the output held for the page: " << seen;

  auto refused = tv::httpDo(addr, tv::http::verb::post, "/reconnect?sid=" + sids[1]);
  EXPECT_EQ(credentials(), 2) << "no credential is fetched twice";
  auto today = app->openShellIn(team, bad);
  ASSERT_FALSE(today);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, nlohmann::json({{"error", today.error().message()}}).dump() + "\n");

  window.close();
  EXPECT_TRUE(waitFor([&] { return shellAt(0)->closes > 0; }, 10s)) << "the window's end closes its shell";
}

// A window that goes before its page asks for its shell (closed while
// loading, or the shell still connecting then) leaves no shell open and no
// task running.
TEST_F(EarlyRoad, WindowGoneBeforeItsPageLeavesNothingOpen) {
  for (bool stillConnecting : {false, true}) {
    if (stillConnecting) gate = std::make_shared<std::latch>(1);
    const size_t before = shellCount();
    std::string url = launch({{nullptr, "good", team, good}});
    auto sids = termview::sidsFromPage(url);
    ASSERT_EQ(sids.size(), 1u);
    {
      tv::RawConn window(real->Addr());
      hold(window, sids);
      if (!stillConnecting) {
        ASSERT_TRUE(waitFor([&] { return shellCount() > before; }, 20s));
      }
      window.close();
    }
    ASSERT_TRUE(waitFor([&] { return real->state()->lookup(sids[0]) == nullptr; }, 10s))
        << stillConnecting << ": the session goes with its window";
    if (gate) gate->count_down();
    ASSERT_TRUE(app->tasks.waitIdle(20s)) << stillConnecting;
    ASSERT_EQ(shellCount(), before + 1);
    EXPECT_TRUE(waitFor([&] { return shellAt(before)->closes > 0; }, 10s)) << stillConnecting;
    gate.reset();
  }
}

}  // namespace
}  // namespace kelvaro::desktop::testing
