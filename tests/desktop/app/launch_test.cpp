// Terminal windows, the bridge's directory and the command reporting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fixture.h"
#include "termview/bridge.h"

namespace kelvaro::desktop::testing {
namespace {

// The least a terminal can be: reads report the end at once and writes claim every byte. The tests
// only need a terminal that is not null.
class FakeTerminal final : public termview::Terminal {
 public:
  Status Close() override { return {}; }
  Result<size_t> Read(char*, size_t) override { return size_t(0); }
  Status Resize(int, int) override { return {}; }
  Result<size_t> Write(std::string_view d) override { return d.size(); }
};

// Signs in a user with two teams and one host in the first. The record's host list is filled for
// that team only, which lets a test ask for a host the record does not know.
class LaunchTest : public AppTest {
 protected:
  void SetUp() override {
    // Must come first: the service, the client and the record exist only after it.
    AppTest::SetUp();
    w = user();
    team = svc.addTeam(w.user, "A");
    other = svc.addTeam(w.user, "B");
    host = svc.addTerm(team, "web", "10.0.0.1", 22, "root", "pw");
    signIn(w, team, Page::HostCards);
    auto list = client->Terms(service::deadlineIn(5s), w.token, team);
    ASSERT_TRUE(list);
    std::lock_guard lock(app->mu);
    app->terms = *list;
  }
  // The first half of a command, as the bridge reports it. echoWait announces that its output will
  // follow in a second report with the same seq.
  termview::Command cmd(uint64_t seq, std::string text, bool echoWait = false) {
    termview::Command c;
    c.seq = seq;
    c.text = std::move(text);
    c.echoWait = echoWait;
    c.at = std::chrono::system_clock::now();
    return c;
  }
  // The second half: only the seq and the output. The seq is what joins it to its command.
  termview::Command echo(uint64_t seq, std::string out) {
    termview::Command c;
    c.seq = seq;
    c.echo = true;
    c.output = std::move(out);
    return c;
  }
  std::string commandsPath() { return "/teams/" + id(team) + "/terms/" + id(host) + "/commands"; }
  // Adds up both maps, the ids waiting for an output and the outputs waiting for an id. Zero means
  // that no half is left over.
  size_t echoSizes() {
    std::lock_guard lock(app->echoMu);
    return app->echoID.size() + app->echoWait.size();
  }
  Who w;
  uint64_t team = 0, other = 0, host = 0;
};

// The title is the mark, else the IP, else the general word for a host, which also serves an id
// that is not in the list.
TEST_F(LaunchTest, PaneTitles) {
  struct Case {
    Term t;
    std::string title;
  } cases[] = {
      {{1, "mark", "1.1.1.1", 22, "u"}, "mark"},
      {{2, "", "2.2.2.2", 22, "u"}, "2.2.2.2"},
      {{3, "", "", 22, "u"}, "主机"},
  };
  {
    std::lock_guard lock(app->mu);
    std::vector<Term> v;
    for (auto& c : cases) v.push_back(c.t);
    app->terms = v;
  }
  for (auto& c : cases) EXPECT_EQ(app->termTitle(c.t.id), c.title);
  EXPECT_EQ(app->termTitle(99), "主机");
}

TEST_F(LaunchTest, ConnectLaunchesOrDropsThePage) {
  // Sets a banner first, so the empty banner checked below proves that a good connect clears it.
  app->bannerMsg(nullptr, "info");
  app->connect(host);
  ASSERT_EQ(bridge->attached.size(), 1u);
  ASSERT_EQ(bridge->attached[0].size(), 1u);
  const auto& p = bridge->attached[0][0];
  EXPECT_EQ(p.title, "web");
  EXPECT_EQ(p.team, team);
  EXPECT_EQ(p.host, host);
  // No shell is open yet; the pane only names the team and the host.
  EXPECT_EQ(p.term, nullptr);
  ASSERT_EQ(launched.size(), 1u);
  ASSERT_EQ(bridge->expiring.size(), 1u);
  EXPECT_EQ(bridge->expiring[0].first, launched[0]);
  // A page whose window did start gets 30 s before it expires unless held.
  EXPECT_EQ(bridge->expiring[0].second, 30s);
  EXPECT_TRUE(bridge->dropped.empty());
  EXPECT_EQ(app->snapshot().banner, "");

  launchFails = true;
  app->connect(host);
  ASSERT_EQ(launched.size(), 2u);
  ASSERT_EQ(bridge->dropped.size(), 1u);
  EXPECT_EQ(bridge->dropped[0], launched[1]);
  // Still one: a page whose launch failed is dropped at once and gets no expiry.
  EXPECT_EQ(bridge->expiring.size(), 1u);
  snap s = app->snapshot();
  EXPECT_EQ(s.banner, "无法启动终端窗口");
  EXPECT_TRUE(s.bannerBad);

  // An empty list of panes is an error with its own text, not an empty window.
  EXPECT_EQ(app->openTermWindow({}).error().message(), "没有可连接的主机");
}

// A GET on the bridge; the status line.
std::string statusLine(const std::string& addr, const std::string& target) {
  // Only the port after the last colon is used; the connection always goes to 127.0.0.1.
  auto colon = addr.rfind(':');
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    // Contains no " 404", so a bridge that cannot be reached fails the caller's check and does not
    // pass for a dropped session.
    return "no connection";
  }
  // Bounds each read to 5 s. A silent bridge then makes read fail, which ends the loop below.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Asks the server to close after the answer, because the loop reads until the connection ends.
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + addr + "\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Without a line end find gives npos, and substr then returns all that came.
  return got.substr(0, got.find("\r\n"));
}

TEST_F(LaunchTest, WithTheRealBridgeAFailedLaunchLeavesNoSession) {
  auto started = termview::Bridge::Start();
  ASSERT_TRUE(started) << started.error().message();
  std::shared_ptr<termview::Bridge> real(std::move(*started));
  // The real bridge has to be in place before wireBridge, which installs the directory and the
  // hook on the bridge the record holds.
  app->bridge = bridgeOf(real);
  app->wireBridge();
  std::atomic<int> dials{0};
  // Counts every attempt and fails it, so a dial from a background task would show without
  // touching the network.
  app->dial = [&](const service::Credential&) -> Result<sshsess::ConnPtr> {
    ++dials;
    return Error("no dial here");
  };
  // Forgets the requests made by SetUp, so the loop below looks only at those caused by the
  // launch.
  svc.clearRequests();
  launchFails = true;
  Status st = app->openTermWindow({termview::Pane{nullptr, "web", team, host}});
  ASSERT_FALSE(st);
  // A window that never started costs no credential and no connection.
  ASSERT_TRUE(app->tasks.waitIdle(10s));
  EXPECT_EQ(dials.load(), 0);
  for (const auto& r : svc.requests()) EXPECT_EQ(r.path.find("/credential"), std::string::npos) << r.path;
  ASSERT_EQ(launched.size(), 1u);
  auto q = launched[0].find("sid=");
  ASSERT_NE(q, std::string::npos);
  // Skips the 4 characters of "sid=" and takes the 32 of the session id.
  std::string sid = launched[0].substr(q + 4, 32);
  // 404 shows that the bridge no longer knows the session, so the failed launch did remove it.
  EXPECT_NE(statusLine(real->Addr(), "/ws?sid=" + sid).find(" 404"), std::string::npos);
  real->Close();
}

TEST_F(LaunchTest, DirectoryListsHostsAndOpensShellsWithTheirTitles) {
  app->wireBridge();
  ASSERT_TRUE(bridge->dir.List && bridge->dir.Open && bridge->hook);
  // Added after SetUp filled the record's list, so finding two hosts shows that List asks the
  // service.
  svc.addTerm(team, "", "10.0.0.7", 22, "u", "p");
  auto hosts = bridge->dir.List(team);
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[0].mark, "web");
  EXPECT_EQ((*hosts)[1].ip, "10.0.0.7");

  uint64_t elsewhere = svc.addTerm(other, "far", "10.9.9.9", 22, "u", "pw-far");
  std::vector<std::string> dialed;
  // Notes the address and password of each dial, which shows that Open fetched the credential of
  // the right host. One address is refused to follow a dial error through.
  app->dial = [&](const service::Credential& c) -> Result<sshsess::ConnPtr> {
    dialed.push_back(c.ip + " " + c.password);
    if (c.ip == "10.0.0.7") return Error("连接 10.0.0.7:22 失败: refused");
    // An empty connection is enough, because openShell is replaced too and never looks at it.
    return std::make_shared<sshsess::Conn>();
  };
  app->openShell = [](const sshsess::ConnPtr&) -> Result<termview::TerminalPtr> {
    return termview::TerminalPtr(std::make_shared<FakeTerminal>());
  };
  auto here = bridge->dir.Open(team, host);
  ASSERT_TRUE(here);
  // This host is in the record's list, so its mark becomes the title.
  EXPECT_EQ(here->title, "web");
  EXPECT_NE(here->term, nullptr);
  auto far = bridge->dir.Open(other, elsewhere);  // not the current team: the credential's IP
  ASSERT_TRUE(far);
  EXPECT_EQ(far->title, "10.9.9.9");
  EXPECT_EQ(dialed, (std::vector<std::string>{"10.0.0.1 pw", "10.9.9.9 pw-far"}));
  auto refused = bridge->dir.Open(team, (*hosts)[1].id);
  ASSERT_FALSE(refused);
  // The dial error reaches the caller word for word, with nothing put in front.
  EXPECT_EQ(refused.error().message(), "连接 10.0.0.7:22 失败: refused");
  auto missing = bridge->dir.Open(team, 424242);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "主机不存在");
  // Here the dial succeeds and the shell fails; that error is passed on unchanged as well.
  app->openShell = [](const sshsess::ConnPtr&) -> Result<termview::TerminalPtr> { return Error("no shell"); };
  EXPECT_EQ(bridge->dir.Open(team, host).error().message(), "no shell");
}

// The two arrival orders, and the ways a half never finds its partner.
TEST_F(LaunchTest, PairingTable) {
  struct Case {
    const char* what;
    bool echoFirst;
    int recordFailures;  // scripted 500s before the double records
    bool zeroId = false;
    int puts;
    size_t left;  // entries left in the maps
  } cases[] = {
      {"echo first", true, 0, false, 1, 0},
      {"record first", false, 0, false, 1, 0},
      {"echo first, record fails twice", true, 2, false, 0, 1},
      {"first record fails, second succeeds", false, 1, false, 1, 0},
      {"reply without an id", true, 0, true, 0, 1},
  };
  uint64_t seq = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one record and one double, so waiting halves, scripts and logged requests are
    // cleared each time. The double's recorded commands stay, hence the count taken before each
    // run.
    app->clearEchoes();
    svc.clearScripts();
    svc.clearRequests();
    // A new seq for each row, so a half left by an earlier one cannot pair with it.
    ++seq;
    if (c.recordFailures) {
      Reply fail = Reply::Status(500, "down");
      fail.times = c.recordFailures;
      svc.script("POST", "/teams/*/terms/*/commands", fail);
    }
    // Without a usable id there is nothing to address the PUT to, so the output stays waiting.
    if (c.zeroId) svc.script("POST", "/teams/*/terms/*/commands", Reply::Json(R"({"id":0})"));
    size_t before = svc.withState([](auto& st) { return st.commands.size(); });
    if (c.echoFirst) app->reportCommand(team, host, echo(seq, "the output"));
    app->reportCommand(team, host, cmd(seq, "ls -la", true));
    if (!c.echoFirst) app->reportCommand(team, host, echo(seq, "the output"));
    auto posts = seen("POST", commandsPath());
    // A failed POST is tried once more and no further: 0 failures give 1 request, 1 or 2 failures
    // give 2.
    EXPECT_EQ(posts.size(), static_cast<size_t>(std::min(c.recordFailures, 1) + 1));
    auto puts = seen("PUT", commandsPath() + "/*");
    EXPECT_EQ(puts.size(), static_cast<size_t>(c.puts));
    if (c.puts) {
      EXPECT_EQ(puts[0].json()["output"], "the output");
      auto rec = svc.withState([](auto& st) { return st.commands.back(); });
      EXPECT_EQ(rec.output, "the output");
      EXPECT_EQ(rec.command, "ls -la");
    }
    size_t recorded = svc.withState([](auto& st) { return st.commands.size(); }) - before;
    // Nothing is recorded when both attempts fail, nor when the scripted reply answers in place of
    // the double.
    EXPECT_EQ(recorded, c.recordFailures >= 2 || c.zeroId ? 0u : 1u);
    EXPECT_EQ(echoSizes(), c.left);
  }
}

TEST_F(LaunchTest, OutputOnlyWhenSetAndNothingWhileSignedOutOrBlank) {
  auto c = cmd(1, "make");
  // Output text without outputSet must stay out of the request; the flag decides, not whether the
  // text is empty.
  c.output = "text that must not go";
  c.outputSet = false;
  app->reportCommand(team, host, c);
  auto posts = seen("POST", commandsPath());
  ASSERT_EQ(posts.size(), 1u);
  auto body = posts[0].json();
  // Leaving the field out and sending it empty are both accepted.
  EXPECT_TRUE(!body.contains("output") || body["output"] == "");
  EXPECT_TRUE(!body.contains("output_set") || body["output_set"] == false);
  EXPECT_EQ(body["command"], "make");
  c.outputSet = true;
  app->reportCommand(team, host, c);
  // The second POST. It has the same seq as the first, and is sent all the same.
  EXPECT_EQ(seen("POST", commandsPath())[1].json()["output"], "text that must not go");
  EXPECT_EQ(seen("POST", commandsPath())[1].json()["output_set"], true);

  svc.clearRequests();
  // A blank command, with U+3000 counted as blank, and a zero team or host are each dropped before
  // any request.
  app->reportCommand(team, host, cmd(2, " \t\u3000"));
  app->reportCommand(0, host, cmd(3, "ls"));
  app->reportCommand(team, 0, cmd(4, "ls"));
  app->logout();
  // Lets the sign-out's own background work finish, so the clearing below also removes any request
  // it made.
  ASSERT_TRUE(settle());
  svc.clearRequests();
  app->reportCommand(team, host, cmd(5, "ls", true));
  app->reportCommand(team, host, echo(5, "out"));
  EXPECT_TRUE(svc.requests().empty());
  // A half that arrives while signed out is not stored either, so it cannot pair after the next
  // sign-in.
  EXPECT_EQ(echoSizes(), 0u);
}

TEST_F(LaunchTest, PairingMapsAreBoundedAndNeverPairAcrossSessions) {
  // No id is known for these, so each output waits. Ten more than the cap push out seq 1 to 10,
  // which leaves 11 as the lowest key.
  for (uint64_t s = 1; s <= kEchoCap + 10; ++s) app->applyEcho(w.token, team, host, s, "o");
  {
    std::lock_guard lock(app->echoMu);
    EXPECT_EQ(app->echoWait.size(), kEchoCap);
    EXPECT_EQ(app->echoWait.begin()->first, 11u);  // the oldest went first
  }
  app->clearEchoes();
  // Same team, host and seq, but another token. The output belongs to an earlier session, so the
  // id noted next must not pick it up and no PUT may follow.
  app->applyEcho("tok-of-someone-before", team, host, 9, "their output");
  app->noteEchoID(w.token, team, host, 9, 12345);
  EXPECT_TRUE(seen("PUT", commandsPath() + "/*").empty());
}

}  // namespace
}  // namespace kelvaro::desktop::testing
