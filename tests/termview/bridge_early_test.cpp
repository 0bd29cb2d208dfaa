// Shells opened while the window starts: the first reconnect takes them,
// and a window that never comes leaves none of them open.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "bounded_wait.h"
#include "bridge_fakes.h"
#include "termview/bridge.h"
#include "termview/bridge_state.h"
#include "termview/bridge_url.h"

namespace kelvaro::termview {
namespace {

using namespace testing;
namespace http = testing::http;

// Fixture around one bridge with a single pane that has no terminal of its own, team 5 and host
// 42. Shells reach it two ways: a test delivers early by hand through DeliverShell, or the
// directory callback opens late. The titles "early" and "late" and the opens counter therefore
// tell which way a reply's shell came. Tests that loop reset the bridge and call SetUp again for a
// fresh session.
class Early : public ::testing::Test {
 public:
  void SetUp() override {
    auto b = Bridge::Start();
    ASSERT_TRUE(b) << b.error().message();
    bridge = std::move(b).value();
    addr = bridge->Addr();
    // The callback runs while the test thread is blocked in a request or waiting on a future,
    // hence the atomics. It reads late through this at call time, so a loop may put a new terminal
    // there between rounds.
    bridge->SetDirectory({nullptr, [this](uint64_t, uint64_t host) -> Result<OpenedTerminal> {
                            ++opens;
                            openedHost = host;
                            return OpenedTerminal{late, "late"};
                          }});
    auto url = bridge->AttachPanes({{nullptr, "web", 5, 42}});
    ASSERT_TRUE(url);
    pageUrl = *url;
    sid = sidsFromPage(pageUrl)[0];
  }
  // Announces that a shell is on its way for the pane, which each test does before DeliverShell or
  // a reconnect. The ASSERT leaves only this helper, not the test that called it.
  void expect() {
    auto shells = bridge->ExpectShells(pageUrl);
    ASSERT_EQ(shells.size(), 1u);
    EXPECT_EQ(shells[0].sid, sid);
    EXPECT_EQ(shells[0].team, 5u);
    EXPECT_EQ(shells[0].host, 42u);
  }
  HttpReply post(const std::string& target) { return httpDo(addr, http::verb::post, target); }
  // Sends the request from its own thread, so the test can act while the reply is outstanding. An
  // exception from httpDo becomes a reply with status 0, which then fails the caller's status
  // check instead of being rethrown by the future's get().
  std::future<HttpReply> postLater(const std::string& target) {
    return std::async(std::launch::async, [this, target] {
      try {
        return post(target);
      } catch (const std::exception&) {
        return HttpReply{};
      }
    });
  }
  // A busy session is the sign that the posted reconnect has reached the bridge and is under way.
  // A session already dropped counts as not running.
  bool reconnectRunning() {
    auto s = session();
    return s && s->busy();
  }
  // Null once the session has left the bridge's table, which is how the tests below notice a drop.
  SessionPtr session() { return bridge->state()->lookup(sid); }

  std::unique_ptr<Bridge> bridge;
  std::string addr, pageUrl, sid;
  std::shared_ptr<FakeTerminal> early = std::make_shared<FakeTerminal>();
  std::shared_ptr<FakeTerminal> late = std::make_shared<FakeTerminal>();
  std::atomic<int> opens{0};
  std::atomic<uint64_t> openedHost{0};
};

TEST_F(Early, OnlySessionsWithoutAShellAreExpected) {
  auto own = std::make_shared<FakeTerminal>();
  auto url = bridge->AttachPanes({{own, "a", 1, 7}, {nullptr, "b", 1, 0}, {nullptr, "c", 1, 9}});
  ASSERT_TRUE(url);
  auto sids = sidsFromPage(*url);
  auto shells = bridge->ExpectShells(*url);
  ASSERT_EQ(shells.size(), 1u) << "a pane with its own shell or without a host opens nothing";
  EXPECT_EQ(shells[0].sid, sids[2]);
  EXPECT_EQ(shells[0].host, 9u);
  // A SID the bridge doesn't know gives an empty list, not an error.
  EXPECT_TRUE(bridge->ExpectShells("http://127.0.0.1:1/?sid=nope").empty());
}

// Whichever comes first, the page's reconnect or the shell, the reconnect
// answers with that shell, its output held until the socket reads it; only
// a later reconnect opens another.
TEST_F(Early, FirstReconnectTakesTheShellAndItsHeldOutput) {
  for (bool shellFirst : {true, false}) {
    // gtest has already run SetUp for the first round; later rounds start with the bridge reset at
    // the end of the one before.
    if (!bridge) SetUp();
    expect();
    // Emitted before any socket exists: the 29 bytes stay queued in the fake until something reads
    // them, so the socket below must still receive them from the first byte.
    early->emit("Last login: today\r\nuser@h:~$ ");
    std::future<HttpReply> pending;
    if (shellFirst) {
      bridge->DeliverShell(sid, OpenedTerminal{early, "early"});
      pending = postLater("/reconnect?sid=" + sid);
    } else {
      pending = postLater("/reconnect?sid=" + sid);
      // Without this wait the delivery could overtake the posting thread, and the round would
      // repeat the shell-first order.
      ASSERT_TRUE(waitUntil([&] { return reconnectRunning(); }, "the reconnect to wait for the shell"));
      bridge->DeliverShell(sid, OpenedTerminal{early, "early"});
    }
    auto r = waitFuture(pending, "the reconnect's answer");
    EXPECT_EQ(r.status, 200) << shellFirst;
    EXPECT_EQ(r.body, "{\"host\":42,\"title\":\"early\"}\n") << shellFirst;
    EXPECT_EQ(opens.load(), 0) << "the shell is not opened twice";
    EXPECT_EQ(session()->meta().title, "early");

    WsClient ws;
    ASSERT_FALSE(ws.connect(addr, "/ws?sid=" + sid));
    std::string want = "Last login: today\r\nuser@h:~$ ";
    EXPECT_EQ(ws.readBytes(want.size()), want) << shellFirst;
    ws.closeNow();
    // Waiting here ties the close to the socket's end. If the next reconnect went out first, its
    // new shell replacing early could be what closed it.
    ASSERT_TRUE(early->waitClosed());

    EXPECT_EQ(post("/reconnect?sid=" + sid).status, 200);
    EXPECT_EQ(opens.load(), 1) << "later reconnects open their own";
    // The bridge goes first, while the terminals it may still use are in place; then the fakes and
    // the counter start afresh, so the next round's checks of 0 and 1 opens hold again.
    bridge.reset();
    early = std::make_shared<FakeTerminal>();
    late = std::make_shared<FakeTerminal>();
    opens = 0;
  }
}

TEST_F(Early, FailedOpeningReachesThePageAsAnyOpeningError) {
  expect();
  auto pending = postLater("/reconnect?sid=" + sid);
  ASSERT_TRUE(waitUntil([&] { return reconnectRunning(); }, "the reconnect to wait for the shell"));
  bridge->DeliverShell(sid, Error("SSH 登录失败: 密码错误"));
  auto r = waitFuture(pending, "the reconnect's answer");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "{\"error\":\"SSH 登录失败: 密码错误\"}\n");
  EXPECT_EQ(opens.load(), 0);
  EXPECT_EQ(session()->current(), nullptr);
  // The failed delivery uses up the expectation: this retry goes to the directory callback, taking
  // opens from 0 to 1, instead of waiting for another delivery.
  EXPECT_EQ(post("/reconnect?sid=" + sid).status, 200) << "the page's retry opens a shell";
  EXPECT_EQ(opens.load(), 1);
}

// However the window goes (never started, closed before loading, never
// held, the bridge closing) or the page switches host first, the shell
// opened for it is closed, whether it is there already or still coming.
TEST_F(Early, ShellOfAnAbandonedWindowIsClosed) {
  // One way for the window to go. shellFirst decides whether early is delivered before abandon
  // runs or after it; both orders must end in exactly one close.
  struct Case {
    const char* what;
    std::function<void(Early&)> abandon;
    bool shellFirst;
  };
  const std::vector<Case> cases = {
      {"DropPage, shell later", [](Early& t) { t.bridge->DropPage(t.pageUrl); }, false},
      {"DropPage, shell there", [](Early& t) { t.bridge->DropPage(t.pageUrl); }, true},
      {"hold ended", [](Early& t) {
         // Part of the answer is read before closing, so the bridge has taken up the hold by then.
         // The drop that follows happens on the bridge's side, hence the wait.
         RawConn c(t.addr);
         c.send("GET /hold?sid=" + t.sid + " HTTP/1.1\r\nHost: " + t.addr + "\r\n\r\n");
         EXPECT_EQ(c.readUpTo(73, 5s).size(), 73u);
         c.close();
         waitUntil([&] { return !t.session(); }, "the hold's end to drop the session");
       }, true},
      {"never held", [](Early& t) {
         // Expiry acts later on its own, so the wait makes sure that the shell arrives at a
         // session already gone.
         t.bridge->ExpireUnlessHeld(t.pageUrl, 1ms);
         waitUntil([&] { return !t.session(); }, "the expiry to drop the session");
       }, false},
      {"bridge closed, shell there", [](Early& t) { t.bridge->Close(); }, true},
      {"bridge closed, shell later", [](Early& t) { t.bridge->Close(); }, false},
      {"switched first", [](Early& t) {
         // The switch opens host 43 through the directory and gets late, leaving the shell still
         // coming for host 42 without a use.
         EXPECT_EQ(t.post("/switch?sid=" + t.sid + "&host=43").status, 200);
         EXPECT_EQ(t.openedHost.load(), 43u);
       }, false},
  };
  for (const auto& c : cases) {
    if (!bridge) SetUp();
    expect();
    if (c.shellFirst) bridge->DeliverShell(sid, OpenedTerminal{early, "early"});
    c.abandon(*this);
    if (!c.shellFirst) bridge->DeliverShell(sid, OpenedTerminal{early, "early"});
    EXPECT_TRUE(early->waitClosed()) << c.what;
    // Exactly one close: a shell handed over and then dropped must not be closed a second time by
    // another path.
    EXPECT_EQ(early->closeCount(), 1) << c.what;
    bridge.reset();
    early = std::make_shared<FakeTerminal>();
    late = std::make_shared<FakeTerminal>();
  }
}

// A page already waiting when its window goes is told so at once.
TEST_F(Early, WaitingReconnectOfADroppedWindowEnds) {
  expect();
  // Keeps the session object alive past the drop, since lookup no longer finds it when its current
  // terminal is checked at the end.
  auto s = session();
  auto pending = postLater("/reconnect?sid=" + sid);
  ASSERT_TRUE(waitUntil([&] { return reconnectRunning(); }, "the reconnect to wait for the shell"));
  bridge->DropPage(pageUrl);
  auto r = waitFuture(pending, "the answer of the waiting reconnect");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"error\":\"会话不存在\"}\n");
  // The delivery names a SID that is gone. The bridge must still take ownership of the shell and
  // close it, as nobody else will.
  bridge->DeliverShell(sid, OpenedTerminal{early, "early"});
  EXPECT_TRUE(early->waitClosed());
  EXPECT_EQ(opens.load(), 0);
  EXPECT_EQ(s->current(), nullptr);
}

}  // namespace
}  // namespace kelvaro::termview
