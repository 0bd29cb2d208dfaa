// A record wired to the service double, a fake bridge, a fake launcher and
// opener, an in-memory secret store, a private configuration folder and a
// clock the test moves.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/app.h"
#include "desktop/ui/runtime.h"
#include "platform/secretstore.h"
#include "servicedouble.h"

namespace kelvaro::desktop::testing {

using kelvaro::testing::Gate;
using kelvaro::testing::RecordedRequest;
using kelvaro::testing::Reply;
using kelvaro::testing::ServiceDouble;
using namespace std::chrono_literals;

// Waits for cond, a bounded time; false with the reason in the failure.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts.
  return cond();
}

// Keeps tokens in memory and counts the calls. The counters rise before down is looked at, so a
// failing call is counted too. While tasks run, read the fields under mu or through snapshot().
class FakeTokenStore final : public platform::TokenStore {
 public:
  Result<std::string> get(const std::string& url) override {
    std::lock_guard lock(mu);
    ++gets;
    if (down) return Error("no secret service");
    auto it = items.find(url);
    // An unknown address is a success with an empty text; an error is kept for a store that cannot
    // be reached.
    return it == items.end() ? std::string() : it->second;
  }
  Status put(const std::string& url, const std::string& token) override {
    std::lock_guard lock(mu);
    ++puts;
    if (down) return Error("no secret service");
    // Holds one token at a time: a put for a second address drops the first.
    items.clear();
    items[url] = token;
    return {};
  }
  Status clearAll() override {
    std::lock_guard lock(mu);
    ++clears;
    if (down) return Error("no secret service");
    items.clear();
    return {};
  }
  // Counts changes only; reads are left out, so a test can show that nothing was written.
  int calls() {
    std::lock_guard lock(mu);
    return puts + clears;
  }
  std::map<std::string, std::string> snapshot() {
    std::lock_guard lock(mu);
    return items;
  }
  std::mutex mu;
  std::map<std::string, std::string> items;
  int gets = 0, puts = 0, clears = 0;
  bool down = false;
};

// Records what the app asks of the bridge and serves no pages.
class FakeBridge final : public IBridge {
 public:
  Result<std::string> AttachPanes(const std::vector<termview::Pane>& panes) override {
    std::lock_guard lock(mu);
    // Recorded before the empty check, so a refused call is in the list as well and uses up a
    // number.
    attached.push_back(panes);
    if (panes.empty()) return Error("没有可连接的主机");
    // The number of calls so far makes each address distinct: the first page gets sid=1, the
    // second sid=2.
    return "http://127.0.0.1:1/?sid=" + std::to_string(attached.size());
  }
  void DropPage(const std::string& url) override {
    std::lock_guard lock(mu);
    dropped.push_back(url);
  }
  void ExpireUnlessHeld(const std::string& url, std::chrono::milliseconds d) override {
    std::lock_guard lock(mu);
    expiring.push_back({url, d});
  }
  // Stored without mu, as is the hook, so wire the bridge before starting threads that use either.
  void SetDirectory(termview::Directory d) override { dir = std::move(d); }
  void SetCommandHook(termview::CommandHook h) override { hook = std::move(h); }
  void Close() override { closed = true; }

  std::mutex mu;
  std::vector<std::vector<termview::Pane>> attached;
  std::vector<std::string> dropped;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> expiring;
  termview::Directory dir;
  termview::CommandHook hook;
  bool closed = false;
};

// A moved-by-hand clock.
struct ManualClock {
  std::mutex mu;
  // Lies 1000 hours past a default TimePoint, so a time never set cannot be taken for now. Only
  // advance() moves it; waitFor runs on the real clock.
  TimePoint t = TimePoint{} + std::chrono::hours(1000);
  TimePoint now() {
    std::lock_guard lock(mu);
    return t;
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu);
    t += d;
  }
};

// An id in the text form the requests carry.
inline std::string id(uint64_t v) { return std::to_string(v); }

inline std::string makeTempDir() {
  // mkdtemp writes the final name over the X's, so this must be an array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/kelvaro-app-XXXXXX";
  char* d = mkdtemp(tmpl);
  // An empty text means failure; SetUp stops on it before any path is built from it.
  return d ? std::string(d) : std::string();
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.Start());
    auto c = service::Client::New(svc.url());
    ASSERT_TRUE(c);
    client = std::make_shared<service::Client>(std::move(*c));
    dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    build(svc.url());
  }

  // The order matters. Background tasks end first, since they may still queue a session write;
  // then the writer is flushed, and only then do the service and the folder go.
  void TearDown() override {
    if (app) {
      ASSERT_TRUE(app->tasks.waitIdle(10s)) << "background tasks still running";
      app->sessionWriter.flush(10s);
      // Released here and not left to the destructor: launchMu, launched and opened are declared
      // after app, so they would be destroyed before it while its launcher and opener still refer
      // to them.
      app.reset();
    }
    svc.Stop();
    std::error_code ec;
    // The error_code form does not throw, so a failed removal cannot break the teardown.
    std::filesystem::remove_all(dir, ec);
  }

  // A fresh record (the start of another run of the program).
  void build(const std::string& serviceURL) {
    if (app) {
      ASSERT_TRUE(app->tasks.waitIdle(10s));
      app->sessionWriter.flush(10s);
    }
    app = newApp(client, bridge, serviceURL);
    app->win.store(&sched);
    app->clock = [this] { return clk.now(); };
    app->tokens = tokens;
    // The folder is made on demand. The result of mkdir is ignored because it fails with EEXIST
    // from the second call on.
    app->configDir = [this]() -> Result<std::string> {
      std::string d = dir + "/kelvaro";
      ::mkdir(d.c_str(), 0700);
      return d;
    };
    app->launcher = [this](const std::string& url) -> Status {
      std::lock_guard lock(launchMu);
      // Noted before the failure switch, so launched also holds the windows that failed to start.
      launched.push_back(url);
      if (launchFails) return Error("无法启动终端窗口");
      return {};
    };
    app->opener = [this](const std::string& addr) -> Status {
      std::lock_guard lock(launchMu);
      opened.push_back(addr);
      return {};
    };
    redraws = 0;
    // Atomic because redraws may be requested from several threads at once.
    sched.setWaker([this] { redraws.fetch_add(1); });
  }

  std::string sessionFile() const { return dir + "/kelvaro/session.json"; }
  std::string readSessionFile() const {
    std::ifstream f(sessionFile(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  void writeSessionFile(const std::string& bytes) {
    // Makes the folder itself, since a test may write the file before the app has asked for
    // configDir.
    std::filesystem::create_directories(dir + "/kelvaro");
    std::ofstream f(sessionFile(), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  bool settle() {
    bool ok = app->tasks.waitIdle(10s);
    // The flush stands left of &&, so it runs even when the tasks did not finish in time.
    ok = app->sessionWriter.flush(10s) && ok;
    return ok;
  }

  // The requests seen so far with this method and path pattern ("*" one segment).
  std::vector<RecordedRequest> seen(const std::string& method, const std::string& path) {
    std::vector<RecordedRequest> out;
    for (auto& r : svc.requests())
      if (r.method == method && matches(path, r.path)) out.push_back(r);
    return out;
  }
  static bool matches(const std::string& pattern, const std::string& path) {
    auto split = [](const std::string& s) {
      std::vector<std::string> v;
      std::stringstream ss(s);
      std::string part;
      while (std::getline(ss, part, '/')) v.push_back(part);
      return v;
    };
    auto p = split(pattern), s = split(path);
    if (p.size() != s.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (p[i] != "*" && p[i] != s[i]) return false;
    return true;
  }
  // "METHOD /path" of every request, in order.
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (auto& r : svc.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  // A signed-in user with the given teams (first listed is the default).
  struct Who {
    uint64_t user = 0;
    std::string token;
  };
  // Creates the account and its token directly in the double, with no sign-in request.
  Who user(const std::string& email = "ann@x.test", const std::string& name = "Ann") {
    Who w;
    w.user = svc.addUser(email, name, "pw-123456");
    w.token = svc.issueToken(w.user);
    return w;
  }
  // Puts the record into a signed-in state without a request.
  void signIn(const Who& w, uint64_t team, Page page = Page::HostCards) {
    // The team list does come from the double, so clear its request log before counting. A failed
    // ASSERT leaves only this helper, not the calling test.
    auto teams = client->Teams(service::deadlineIn(5s), w.token);
    ASSERT_TRUE(teams) << teams.error().message();
    // Taken after the call, so the lock is not held across the network.
    std::lock_guard lock(app->mu);
    app->token = w.token;
    // Fixed to the defaults of user(), whatever names the given Who was made with.
    app->email = "ann@x.test";
    app->name = "Ann";
    app->teams = *teams;
    app->teamID = team;
    app->screen = Screen::Home;
    app->page = page;
  }

  ServiceDouble svc;
  std::shared_ptr<service::Client> client;
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
  std::shared_ptr<FakeTokenStore> tokens = std::make_shared<FakeTokenStore>();
  ui::Scheduler sched;
  std::atomic<int> redraws{0};
  ManualClock clk;
  std::string dir;
  std::unique_ptr<App> app;
  std::mutex launchMu;
  std::vector<std::string> launched, opened;
  bool launchFails = false;
};

}  // namespace kelvaro::desktop::testing
