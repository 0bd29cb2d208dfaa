// The bridge's HTTP routes over real loopback connections.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge_fakes.h"
#include "termview/assets.h"
#include "termview/bridge.h"
#include "termview/bridge_server.h"
#include "termview/bridge_state.h"
#include "termview/bridge_url.h"

namespace kelvaro::termview {
namespace {

using namespace testing;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

// Each test gets a bridge of its own on a loopback port, with one attached session (team 5, host
// 42) whose shell is a FakeTerminal that counts its closes. SetUp installs no directory, so until
// a test calls SetDirectory the hosts and reconnect routes answer 503; several tests rely on that
// to tell a request that reached its route from one refused earlier.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = Bridge::Start();
    ASSERT_TRUE(b) << b.error().message();
    bridge = std::move(b).value();
    addr = bridge->Addr();
    term = std::make_shared<FakeTerminal>();
    auto url = bridge->AttachPanes({{term, "web", 5, 42}});
    ASSERT_TRUE(url);
    pageUrl = *url;
    // One pane was attached, so the page URL carries one SID and index 0 is the session behind
    // `term`.
    sid = sidsFromPage(pageUrl)[0];
  }

  HttpReply get(const std::string& target, std::map<std::string, std::string> h = {}) {
    return httpDo(addr, http::verb::get, target, std::move(h));
  }
  HttpReply post(const std::string& target) { return httpDo(addr, http::verb::post, target); }
  // Looks the session up afresh on each call, so it reflects drops and replaced terminals. It is
  // null once the session is gone; a test that needs the session after that must keep its own
  // SessionPtr.
  SessionPtr session() { return bridge->state()->lookup(sid); }

  std::unique_ptr<Bridge> bridge;
  std::string addr, pageUrl, sid;
  std::shared_ptr<FakeTerminal> term;
};

TEST_F(Routes, PageAssetsAndRouterReplies) {
  struct Case {
    http::verb method;
    std::string target;
    int status;
    std::string type;
    std::string body;  // "*" : compare with the embedded file below
  };
  // The method is judged before the path: GET /nope is 404 but POST /nope is 405. The embedded
  // files answer at the root under fixed names, so neither /page.html nor /assets/xterm.js exists.
  const std::vector<Case> cases = {
      {http::verb::get, "/", 200, "text/html; charset=utf-8", std::string(assets::PageHtml())},
      {http::verb::get, "/?host=1&sid=x", 200, "text/html; charset=utf-8", std::string(assets::PageHtml())},
      {http::verb::get, "/xterm.js", 200, "text/javascript; charset=utf-8", std::string(assets::XtermJs())},
      {http::verb::get, "/xterm.css", 200, "text/css; charset=utf-8", std::string(assets::XtermCss())},
      {http::verb::get, "/addon-fit.js", 200, "text/javascript; charset=utf-8", std::string(assets::AddonFitJs())},
      {http::verb::get, "/nope", 404, kText, "404 page not found\n"},
      {http::verb::get, "/page.html", 404, kText, "404 page not found\n"},
      {http::verb::get, "/assets/xterm.js", 404, kText, "404 page not found\n"},
      {http::verb::post, "/", 405, kText, "Method Not Allowed\n"},
      {http::verb::head, "/", 405, kText, ""},
      {http::verb::post, "/nope", 405, kText, "Method Not Allowed\n"},
      {http::verb::post, "/hosts?sid=x", 405, kText, "Method Not Allowed\n"},
      {http::verb::get, "/reconnect?sid=x", 405, kText, "Method Not Allowed\n"},
      {http::verb::put, "/switch", 405, kText, "Method Not Allowed\n"},
      {http::verb::post, "/hold", 405, kText, "Method Not Allowed\n"},
  };
  for (const auto& c : cases) {
    HttpReply r = httpDo(addr, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.type, c.type) << c.target;
    // The HEAD row has an empty expected body, which skips the comparison.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    if (c.status == 405) {
      EXPECT_FALSE(r.allow.empty()) << c.target;
    }
  }
  // An empty expected body skips the check above, so an empty embedded page would pass the table
  // unnoticed. This line rules that out.
  EXPECT_FALSE(assets::PageHtml().empty());
}

// The status of the answer to one raw request ("" when none came).
std::string rawStatus(const std::string& addr, const std::string& request) {
  RawConn c(addr);
  c.send(request);
  // "HTTP/1.1 403" is 12 bytes: "HTTP/1.1 " fills indexes 0 to 8 and the three status digits
  // follow from index 9. Anything shorter is returned as it came, so it can't equal a status by
  // accident.
  std::string head = c.readUpTo(12, 5s);
  return head.size() >= 12 ? head.substr(9, 3) : head;
}

TEST_F(Routes, HostHeaderMustBeTheBridgesOwnAddress) {
  const std::string port = std::to_string(portOf(addr));
  struct Case {
    std::string headers;  // the request's header lines
    bool allowed;
  };
  // The match must be exact on both address and port. Appending "0" turns port 5000 into 50000,
  // and a leading zero is refused even though the number is the same. Two Host headers are refused
  // in either order, so neither a first-wins nor a last-wins reading gets through.
  const std::vector<Case> cases = {
      {"Host: " + addr + "\r\n", true},
      {"host: " + addr + " \r\n", true},  // header names are case-blind, blanks around values are not part of them
      {"Host: " + addr + ".evil.example\r\n", false},
      {"Host: " + addr + "0\r\n", false},
      {"Host: " + addr + "x\r\n", false},
      {"Host: " + addr + "@evil.example\r\n", false},
      {"Host: 127.0.0.1:0" + port + "\r\n", false},
      {"Host: 127.0.0.1:" + std::to_string(portOf(addr) + 1) + "\r\n", false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: 127.0.0.1:\r\n", false},
      {"Host: localhost:" + port + "\r\n", false},
      {"Host: [::1]:" + port + "\r\n", false},
      {"Host: 127.0.0.2:" + port + "\r\n", false},
      {"Host: 2130706433:" + port + "\r\n", false},
      {"Host: evil.example\r\n", false},
      {"Host: \r\n", false},
      {"", false},
      {"Host: " + addr + "\r\nHost: evil.example\r\n", false},
      {"Host: evil.example\r\nHost: " + addr + "\r\n", false},
  };
  // The list mixes pages, JSON routes, the WebSocket path and a POST, since the Host check must
  // come before all of them. The hold names an unknown SID because the allowed rows do reach the
  // route: a real SID would be held, then ended when the connection closes.
  for (std::string target : {std::string("/"), std::string("/xterm.js"), "/hosts?sid=" + sid, std::string("/hold?sid=nope"),
                             "/ws?sid=" + sid, "/reconnect?sid=" + sid}) {
    std::string method = target.starts_with("/reconnect") ? "POST " : "GET ";
    for (const auto& c : cases) {
      // Just 403 counts as refused. Allowed rows may get any other status, such as 503 from
      // /reconnect with no directory or an error from /ws without an upgrade.
      bool refused = rawStatus(addr, method + target + " HTTP/1.1\r\n" + c.headers + "Content-Length: 0\r\n\r\n") == "403";
      EXPECT_EQ(refused, !c.allowed) << target << " with " << c.headers;
    }
  }
  EXPECT_EQ(term->closeCount(), 0) << "a refused reconnect changes nothing";
  // A hold with a look-alike Host marks nothing.
  EXPECT_EQ(rawStatus(addr, "GET /hold?sid=" + sid + " HTTP/1.1\r\nHost: " + addr + ".evil.example\r\n\r\n"), "403");
  // The SID is real here, so an accepted request would have set the flag.
  EXPECT_FALSE(session()->held);
}

TEST_F(Routes, ForeignOriginCannotChangeState) {
  // Atomic because the open callback runs while the server handles a request, not on the test's
  // thread.
  std::atomic<int> opens{0};
  bridge->SetDirectory({[](uint64_t) -> Result<std::vector<Host>> { return std::vector<Host>{}; },
                        [&](uint64_t, uint64_t) -> Result<OpenedTerminal> {
                          ++opens;
                          return OpenedTerminal{std::make_shared<FakeTerminal>(), "x"};
                        }});
  // An origin is scheme, host and port together, so each near miss differs in one of them: another
  // port, a longer host name, https instead of http, localhost instead of the numeric address.
  // "null" is what browsers send for an opaque origin.
  const std::vector<std::string> foreign = {"http://evil.example", "null", "http://127.0.0.1:1",
                                            "http://" + addr + ".evil.example", "https://" + addr,
                                            "http://localhost:" + std::to_string(portOf(addr))};
  for (const auto& origin : foreign) {
    // /hold is a GET but it marks the session, so it is guarded like the POST routes. POST / would
    // be 405 by method alone; the 403 shows that the origin is checked before the method.
    for (std::string request : {"POST /reconnect?sid=" + sid, "POST /switch?sid=" + sid + "&host=9",
                                "GET /hold?sid=" + sid, "POST /?sid=" + sid}) {
      auto status = rawStatus(addr, request + " HTTP/1.1\r\nHost: " + addr + "\r\nOrigin: " + origin +
                                        "\r\nContent-Length: 0\r\n\r\n");
      EXPECT_EQ(status, "403") << request << " from " << origin;
    }
    // Two Origin headers, one of them ours, are not ours.
    EXPECT_EQ(rawStatus(addr, "POST /reconnect?sid=" + sid + " HTTP/1.1\r\nHost: " + addr + "\r\nOrigin: http://" + addr +
                                  "\r\nOrigin: " + origin + "\r\nContent-Length: 0\r\n\r\n"),
              "403");
  }
  // The directory is installed and would succeed, so a zero count means no request got as far as
  // opening a shell.
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(term->closeCount(), 0) << "the user's shell is untouched";
  EXPECT_EQ(session()->current(), term);
  EXPECT_FALSE(session()->held);
  // Reading routes answer whatever the origin; the browser keeps the answer from the page.
  EXPECT_EQ(get("/hosts?sid=" + sid, {{"Origin", "http://evil.example"}}).status, 200);
  EXPECT_EQ(get("/", {{"Origin", "http://evil.example"}}).status, 200);
  // The page's own origin, or none (the window process's hold), is served.
  auto own = httpDo(addr, http::verb::post, "/reconnect?sid=" + sid, {{"Origin", "http://" + addr}});
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(post("/reconnect?sid=" + sid).status, 200);
}

TEST_F(Routes, SlowRequestsAreCutButTakenOverConnectionsAreNot) {
  // Shortened before the first connection is made, so the deadline applies to all those below.
  bridge->state()->server->headDeadlineMs = 300;
  RawConn hold(addr);
  hold.send("GET /hold?sid=" + sid + " HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  // 73 bytes is the whole response head of a hold: 17 for the status line, 26 for Content-Type, 28
  // for Transfer-Encoding and 2 for the blank line. Having read it, the test knows the connection
  // has been taken over.
  ASSERT_EQ(hold.readUpTo(73, 5s).size(), 73u);

  RawConn silent(addr);
  RawConn trickle(addr);
  RawConn kept(addr);  // answered once, then idle on keep-alive
  kept.send("GET /nope HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  ASSERT_FALSE(kept.readUpTo(40, 5s).empty());
  bool trickleClosed = false;
  const std::string head = "GET / HTTP/1.1\r\nHost: " + addr + "\r\nX-Slow: " + std::string(100, 'a') + "\r\n\r\n";
  auto t0 = std::chrono::steady_clock::now();
  // Each turn sends one byte and then waits up to 50 ms, which both paces the request and notices
  // a close. The gaps are far below 300 ms, so a deadline restarted by each byte would not fire;
  // it has to cover the head as a whole. The head is about 150 bytes, over 7 s at this pace, so
  // the 3 s bound below can't be met by simply finishing it.
  for (size_t i = 0; i < head.size() && !trickleClosed; ++i) {
    beast::error_code ec;
    net::write(trickle.sock, net::buffer(&head[i], 1), ec);
    if (ec) trickleClosed = true;
    trickle.readUpTo(1, 50ms, &trickleClosed);
  }
  EXPECT_TRUE(trickleClosed) << "a request sent a byte at a time is given up";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // `silent` sent nothing and `kept` is between requests. The read size of 1000 lets `kept` drain
  // the rest of its 404 before it sees the close.
  for (RawConn* c : {&silent, &kept}) {
    bool closed = false;
    c->readUpTo(1000, 3s, &closed);
    EXPECT_TRUE(closed) << "an idle connection is given up";
  }
  bool holdClosed = false;
  // By now the 300 ms have long passed for the hold as well; an empty read without a close means
  // it is still open.
  EXPECT_EQ(hold.readUpTo(1, 200ms, &holdClosed), "");
  EXPECT_FALSE(holdClosed) << "a hold has no deadline";
  EXPECT_TRUE(session()->held);
  EXPECT_EQ(term->closeCount(), 0);
  EXPECT_EQ(get("/").status, 200);
}

TEST_F(Routes, IdleConnectionsMakeRoomForNewOnes) {
  // Far below the 40 connections opened next, so the limit is certainly exceeded.
  bridge->state()->server->maxConnections = 8;
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawConn>(addr));
  // Each new request still gets through, however many idle ones came first.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get("/").status, 200);
  // No directory is set, so this 503 comes from the reconnect route itself and shows that the
  // request was served.
  EXPECT_EQ(post("/reconnect?sid=" + sid).status, 503);
  RawConn hold(addr);
  hold.send("GET /hold?sid=" + sid + " HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  EXPECT_EQ(hold.readUpTo(73, 5s).size(), 73u);
  // The oldest idle ones were closed for them; the newest are still served.
  int closed = 0;
  for (auto& c : idle) {
    bool gone = false;
    c->readUpTo(1, 20ms, &gone);
    closed += gone;
  }
  // With 40 idle connections and at most 8 kept, at least 40 - 8 = 32 must be gone. It is a lower
  // bound because the requests made since may have pushed out more.
  EXPECT_GE(closed, 32);
  bool newestGone = false;
  idle.back()->readUpTo(1, 20ms, &newestGone);
  EXPECT_FALSE(newestGone);
  // Being open is not enough: the survivor must still be served, and the 404 proves that its
  // request was read and routed.
  idle.back()->send("GET /nope HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  EXPECT_EQ(idle.back()->readUpTo(12, 5s), "HTTP/1.1 404");
}

TEST_F(Routes, Hosts) {
  EXPECT_EQ(get("/hosts?sid=nope").status, 404);
  auto r = get("/hosts?sid=nope");
  EXPECT_EQ(r.type, kJson);
  EXPECT_EQ(r.body, "{\"error\":\"会话不存在\"}\n");

  // The session exists but no directory has been set, which gives 503, unlike the 404 for an
  // unknown session.
  r = get("/hosts?sid=" + sid);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"error\":\"无法读取主机\"}\n");

  std::atomic<uint64_t> askedTeam{0};
  Result<std::vector<Host>> answer = std::vector<Host>{};
  // Guards `answer`, which the test replaces between requests while the callback reads it from the
  // server's side.
  std::mutex mu;
  bridge->SetDirectory({[&](uint64_t team) -> Result<std::vector<Host>> {
                          askedTeam = team;
                          std::lock_guard lock(mu);
                          return answer;
                        },
                        nullptr});
  r = get("/hosts?sid=" + sid);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.type, kJson);
  EXPECT_EQ(r.body, "{\"current\":42,\"hosts\":[]}\n");
  EXPECT_EQ(askedTeam, 5u);

  {
    std::lock_guard lock(mu);
    // The values probe the JSON writer: the largest uint64 must come out digit for digit rather
    // than rounded through a double, quotes must be escaped, and the byte 0xFF, which is not valid
    // UTF-8, must become U+FFFD (EF BF BD).
    answer = std::vector<Host>{{18446744073709551615ull, "db \"1\"", "10.0.0.2", "root"},
                               {7, "bad \xff", "h", "u"}};
  }
  // With a repeated parameter the first value counts; taking the last would give 404.
  r = get("/hosts?sid=" + sid + "&sid=ignored");
  EXPECT_EQ(r.body,
            "{\"current\":42,\"hosts\":[{\"id\":18446744073709551615,\"ip\":\"10.0.0.2\",\"mark\":\"db \\\"1\\\"\","
            "\"user\":\"root\"},{\"id\":7,\"ip\":\"h\",\"mark\":\"bad \xEF\xBF\xBD\",\"user\":\"u\"}]}\n");

  {
    std::lock_guard lock(mu);
    // The directory's own error text is passed on to the page, with 502 instead of the 503 for a
    // directory that isn't there.
    answer = Error("服务不可用: 500");
  }
  r = get("/hosts?sid=" + sid);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "{\"error\":\"服务不可用: 500\"}\n");
}

TEST_F(Routes, SwitchRefusesBadHostsBeforeAnythingElse) {
  std::atomic<int> opens{0};
  bridge->SetDirectory({nullptr, [&](uint64_t, uint64_t) -> Result<OpenedTerminal> {
                          ++opens;
                          return OpenedTerminal{std::make_shared<FakeTerminal>(), "x"};
                        }});
  // A host must be a plain decimal number from 1 up to the uint64 maximum. 18446744073709551616 is
  // 2^64, one too many, and must be refused rather than wrap to 0; the value one below it is
  // accepted in the next test.
  for (std::string h : std::vector<std::string>{"&host=0", "&host=-1", "&host=x", "", "&host=", "&host=+5", "&host=18446744073709551616",
                        "&host=1.5"}) {
    auto r = post("/switch?sid=" + sid + h);
    EXPECT_EQ(r.status, 400) << h;
    EXPECT_EQ(r.body, "{\"error\":\"请选择主机\"}\n") << h;
  }
  // Checked before the session: an unknown SID with a bad host is still 400.
  EXPECT_EQ(post("/switch?sid=nope&host=0").status, 400);
  // With a valid host the same unknown SID gets past the host check and fails on the session.
  EXPECT_EQ(post("/switch?sid=nope&host=3").status, 404);
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(term->closeCount(), 0);
  EXPECT_EQ(session()->meta().host, 42u);
}

TEST_F(Routes, ReconnectAndSwitchOutcomes) {
  EXPECT_EQ(post("/reconnect?sid=nope").body, "{\"error\":\"会话不存在\"}\n");
  auto r = post("/reconnect?sid=" + sid);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"error\":\"无法连接主机\"}\n");

  std::mutex mu;
  std::function<Result<OpenedTerminal>(uint64_t, uint64_t)> open;
  // The installed callback forwards to `open`, so each step below swaps the behaviour through
  // setOpen without setting the directory again. Both take the mutex, since the call comes from
  // the server's side.
  bridge->SetDirectory({nullptr, [&](uint64_t team, uint64_t host) {
                          std::lock_guard lock(mu);
                          return open(team, host);
                        }});
  auto setOpen = [&](auto f) {
    std::lock_guard lock(mu);
    open = f;
  };

  setOpen([](uint64_t, uint64_t) -> Result<OpenedTerminal> { return Error("连接 10.0.0.2 失败: timeout"); });
  r = post("/switch?sid=" + sid + "&host=9");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "{\"error\":\"连接 10.0.0.2 失败: timeout\"}\n");
  EXPECT_EQ(session()->current(), term) << "a failed switch keeps the old terminal";
  EXPECT_EQ(session()->meta().host, 42u);

  // Open reports success but hands over no terminal. This must count as a failure, otherwise the
  // session would trade its working shell for null.
  setOpen([](uint64_t, uint64_t) -> Result<OpenedTerminal> { return OpenedTerminal{}; });
  r = post("/reconnect?sid=" + sid);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "{\"error\":\"无法连接主机\"}\n");

  uint64_t gotTeam = 0, gotHost = 0;
  auto fresh = std::make_shared<FakeTerminal>();
  setOpen([&](uint64_t team, uint64_t host) -> Result<OpenedTerminal> {
    gotTeam = team;
    gotHost = host;
    return OpenedTerminal{fresh, "db\nprimary"};
  });
  // The team comes from the session (5) and the host from the query. The largest id also checks
  // that parsing, storing and printing keep all 64 bits.
  r = post("/switch?sid=" + sid + "&host=18446744073709551615");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.type, kJson);
  EXPECT_EQ(r.body, "{\"host\":18446744073709551615,\"title\":\"db\\nprimary\"}\n");
  EXPECT_EQ(gotTeam, 5u);
  EXPECT_EQ(gotHost, 18446744073709551615ull);
  EXPECT_EQ(term->closeCount(), 1) << "the replaced terminal is closed";
  EXPECT_EQ(session()->current(), fresh);

  // An empty title is passed through as it is. The request names no host, so `gotHost` and the
  // reply show the one that the switch stored.
  setOpen([&](uint64_t, uint64_t host) -> Result<OpenedTerminal> {
    gotHost = host;
    return OpenedTerminal{std::make_shared<FakeTerminal>(), ""};
  });
  r = post("/reconnect?sid=" + sid);
  EXPECT_EQ(r.body, "{\"host\":18446744073709551615,\"title\":\"\"}\n") << "reconnect uses the current host";
  EXPECT_EQ(fresh->closeCount(), 1);
  EXPECT_FALSE(session()->held) << "opening never touches the hold";
}

TEST_F(Routes, SessionWithoutHostAndConcurrentReconnects) {
  // Host 0 means no host, so a reconnect has nothing to open and is refused with 400.
  auto noHost = bridge->AttachPanes({{nullptr, "x", 5, 0}});
  ASSERT_TRUE(noHost);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> opening{0};
  bridge->SetDirectory({nullptr, [&, gate](uint64_t, uint64_t) -> Result<OpenedTerminal> {
                          ++opening;
                          // Holds the first open inside the callback until release.set_value(),
                          // which keeps the session busy for as long as the test needs.
                          gate.wait();
                          return OpenedTerminal{std::make_shared<FakeTerminal>(), "t"};
                        }});
  auto r = post("/reconnect?sid=" + sidsFromPage(*noHost)[0]);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"会话没有主机\"}\n");

  auto first = std::async(std::launch::async, [&] { return post("/reconnect?sid=" + sid); });
  while (opening == 0) std::this_thread::sleep_for(5ms);
  // The wait above ends once the callback has been entered, so this request is sure to meet an
  // open in progress. It is refused at once with 409 rather than queued behind it.
  r = post("/switch?sid=" + sid + "&host=3");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"正在连接\"}\n");
  // Other sessions go on while this one's Open blocks.
  EXPECT_EQ(post("/reconnect?sid=" + sidsFromPage(*noHost)[0]).status, 400);
  release.set_value();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(post("/reconnect?sid=" + sid).status, 200) << "accepted again once the first finished";
}

TEST_F(Routes, ShellOpenedForADroppedWindowIsClosed) {
  struct Case {
    const char* what;
    std::function<void()> dropWhileOpening;
    bool replies;  // Close also ends the connection that waits for its answer
  };
  const std::vector<Case> cases = {
      {"DropPage", [this] { bridge->DropPage(pageUrl); }, true},
      {"Close", [this] { bridge->Close(); }, false},
  };
  for (const auto& c : cases) {
    // Each turn ends by resetting the bridge, so later cases build a new one, with a new terminal,
    // SID and page URL.
    if (!bridge) SetUp();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> opening{0};
    auto fresh = std::make_shared<FakeTerminal>();
    bridge->SetDirectory({nullptr, [&, gate](uint64_t, uint64_t) -> Result<OpenedTerminal> {
                            ++opening;
                            gate.wait();
                            return OpenedTerminal{fresh, "t"};
                          }});
    // Keeps the session alive after it is dropped; by then a lookup by SID would no longer find
    // it.
    auto s = session();
    auto pending = std::async(std::launch::async, [&] {
      // Close cuts the connection under the waiting request, so the client may throw. The empty
      // reply is not examined in that case.
      try {
        return post("/reconnect?sid=" + sid);
      } catch (const std::exception&) {
        return HttpReply{};
      }
    });
    while (opening == 0) std::this_thread::sleep_for(5ms);
    c.dropWhileOpening();
    // Checked before the gate opens: the old shell is closed by the drop itself and doesn't wait
    // for the pending open.
    EXPECT_EQ(term->closeCount(), 1) << c.what;
    release.set_value();
    auto r = pending.get();
    if (c.replies) {
      EXPECT_EQ(r.status, 404) << c.what;
      EXPECT_EQ(r.body, "{\"error\":\"会话不存在\"}\n") << c.what;
    }
    // Open succeeds after the session is gone, so no owner is left for the new shell. It has to be
    // closed rather than installed, which the null current() below confirms.
    EXPECT_TRUE(fresh->waitClosed()) << c.what << ": the late shell must not stay open";
    EXPECT_EQ(s->current(), nullptr) << c.what;
    bridge.reset();
  }
}

TEST_F(Routes, HoldTiesSessionsToTheConnection) {
  auto w = bridge->AttachPanes({{std::make_shared<FakeTerminal>(), "a", 5, 1}, {nullptr, "b", 5, 2}});
  ASSERT_TRUE(w);
  auto sids = sidsFromPage(*w);
  // This reference keeps the terminal alive after its session is removed, so its close can still
  // be checked.
  auto termA = bridge->state()->lookup(sids[0])->current();

  RawConn hold(addr);
  // The SID list is split at commas, with empty parts skipped and blanks trimmed: "a,, b" names
  // two sessions. The list is escaped because it contains a blank.
  hold.send("GET /hold?sid=" + queryEscape(sids[0] + ",, " + sids[1]) + " HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  EXPECT_EQ(hold.readUpTo(73, 5s),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(hold.readUpTo(1, 200ms), "") << "no body chunk is ever written";
  EXPECT_TRUE(bridge->state()->lookup(sids[0])->held);
  EXPECT_TRUE(bridge->state()->lookup(sids[1])->held);

  // A held session can't be held a second time; the second attempt gets the same 404 as an unknown
  // SID or a list with no SIDs in it.
  auto again = get("/hold?sid=" + sids[1]);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.type, kJson);
  EXPECT_EQ(again.body, "{\"error\":\"会话不存在\"}\n");
  EXPECT_EQ(get("/hold?sid=").status, 404);
  EXPECT_EQ(get("/hold?sid=,,").status, 404);

  // An expiry after the hold leaves the sessions alone.
  bridge->ExpireUnlessHeld(*w, 1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(bridge->state()->lookup(sids[0]));

  hold.close();
  auto* fa = static_cast<FakeTerminal*>(termA.get());
  EXPECT_TRUE(fa->waitClosed());
  // The sessions are removed in the background once the connection ends, so this polls for up to
  // 200 × 10 ms = 2 s instead of expecting it at once.
  for (int i = 0; i < 200 && bridge->state()->lookup(sids[1]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(bridge->state()->lookup(sids[0]));
  EXPECT_FALSE(bridge->state()->lookup(sids[1]));
}

TEST_F(Routes, HoldWhosePeerSentMoreEndsAtOnce) {
  // Bytes behind the request count as the one byte the hold waits for.
  RawConn hold(addr);
  // The trailing "x" arrives together with the request, so the server may already have buffered it
  // while parsing. It must still be noticed there, not just when read from the socket later.
  hold.send("GET /hold?sid=" + sid + " HTTP/1.1\r\nHost: " + addr + "\r\n\r\nx");
  EXPECT_EQ(hold.readUpTo(73, 5s).size(), 73u);
  EXPECT_TRUE(term->waitClosed());
  bool closed = false;
  hold.readUpTo(1, 5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(session());
}

TEST_F(Routes, CloseEndsServedConnectionsButNotHolds) {
  ASSERT_TRUE(bridge->state()->lookup(sid));
  RawConn hold(addr);
  hold.send("GET /hold?sid=" + sid + " HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  ASSERT_EQ(hold.readUpTo(73, 5s).size(), 73u);
  // An idle keep-alive connection that the server still serves.
  RawConn idle(addr);
  idle.send("GET /nope HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  ASSERT_FALSE(idle.readUpTo(40, 5s).empty());
  // Drains the rest of the 404, so that the one-byte read after Close meets the end of the
  // connection and not leftover reply bytes.
  idle.readUpTo(1000, 100ms);

  bridge->Close();
  // The session's shell is closed even though a hold is still connected; it is just the hold's
  // socket that stays open.
  EXPECT_EQ(term->closeCount(), 1);
  bool idleClosed = false;
  idle.readUpTo(1, 5s, &idleClosed);
  EXPECT_TRUE(idleClosed);
  bool holdClosed = false;
  EXPECT_EQ(hold.readUpTo(1, 300ms, &holdClosed), "");
  EXPECT_FALSE(holdClosed) << "a taken-over hold outlives Close";
  hold.close();
}

}  // namespace
}  // namespace kelvaro::termview
