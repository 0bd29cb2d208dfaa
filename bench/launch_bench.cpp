// A terminal launch, from the press to the first output on the page: the
// real `kelvaro --term` window (run this under tests/support/with-xvfb), the
// real bridge, the service double and a real sshd on loopback. Three ways,
// alternated round by round:
//   window  the window alone: its page gets a shell dialled beforehand
//   after   the credential and the dial start when the page asks for them
//   launch  the app's launch: both start with the window
// The end of a run is the first read of the shell that the page's socket
// makes (its prompt, held until then, goes out at once).
//
//   kelvaro_launch_bench [rounds, default 7] [credential delay in ms, default 0]
// The delay stands for a service farther away than loopback.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/app.h"
#include "servicedouble.h"
#include "sshd/sshd.h"
#include "termview/bridge.h"
#include "termview/bridge_state.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace desktop = kelvaro::desktop;
namespace termview = kelvaro::termview;

namespace {

// When the page's socket first read output from the shell.
struct FirstRead {
  std::mutex mu;
  std::optional<Clock::time_point> at;
  void mark() {
    std::lock_guard lock(mu);
    if (!at) at = Clock::now();
  }
  std::optional<Clock::time_point> get() {
    std::lock_guard lock(mu);
    return at;
  }
  void reset() {
    std::lock_guard lock(mu);
    at.reset();
  }
};

class Timed final : public termview::Terminal {
 public:
  Timed(termview::TerminalPtr t, FirstRead& first) : t_(std::move(t)), first_(first) {}
  kelvaro::Status Close() override { return t_->Close(); }
  kelvaro::Result<size_t> Read(char* buf, size_t len) override {
    auto n = t_->Read(buf, len);
    if (n && *n > 0) first_.mark();
    return n;
  }
  kelvaro::Status Resize(int r, int c) override { return t_->Resize(r, c); }
  kelvaro::Result<size_t> Write(std::string_view d) override { return t_->Write(d); }

 private:
  termview::TerminalPtr t_;
  FirstRead& first_;
};

template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-8s min %7.1f  median %7.1f  max %7.1f ms (%zu runs)\n", what, v.front(), v[v.size() / 2],
              v.back(), v.size());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  if (auto why = kelvaro::testsupport::Sshd::unavailableReason(); !why.empty()) {
    std::fprintf(stderr, "no sshd: %s\n", why.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/kelvaro-launch-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  ::setenv("XDG_CONFIG_HOME", tmpl, 1);  // known_hosts of our own
  kelvaro::testsupport::Sshd sshd;
  const auto& u = kelvaro::testsupport::Sshd::user();

  kelvaro::testing::ServiceDouble svc;
  if (!svc.Start()) return 1;
  uint64_t user = svc.addUser("ann@x.test", "Ann", "pw-123456");
  std::string token = svc.issueToken(user);
  uint64_t team = svc.addTeam(user, "T");
  uint64_t host = svc.addTerm(team, "bench", "127.0.0.1", sshd.port(), u.name, u.password);
  if (delayMs > 0) {
    kelvaro::testing::Reply slow;
    slow.delay = std::chrono::milliseconds(delayMs);
    slow.passThrough = true;
    svc.script("GET", "/teams/*/terms/*/credential", slow);
  }

  auto c = kelvaro::service::Client::New(svc.url());
  if (!c) return 1;
  auto client = std::make_shared<kelvaro::service::Client>(std::move(*c));
  auto started = termview::Bridge::Start();
  if (!started) return 1;
  std::shared_ptr<termview::Bridge> bridge(std::move(*started));
  auto app = desktop::newApp(client, desktop::bridgeOf(bridge), svc.url());
  {
    auto terms = client->Terms(kelvaro::service::deadlineIn(5s), token, team);
    if (!terms) return 1;
    std::lock_guard lock(app->mu);
    app->token = token;
    app->teamID = team;
    app->screen = desktop::Screen::Home;
    app->terms = *terms;
  }

  FirstRead first;
  std::atomic<Clock::time_point> shellReady{};
  std::mutex pidMu;
  std::vector<pid_t> windows;
  app->launcher = [&](const std::string& url) -> kelvaro::Status {
    auto pid = desktop::startTermWindow(KELVARO_APP, url);
    if (!pid) return pid.error();
    std::lock_guard lock(pidMu);
    windows.push_back(*pid);
    return {};
  };
  auto shell = app->openShell;
  app->openShell = [&, shell](const kelvaro::sshsess::ConnPtr& conn) -> kelvaro::Result<termview::TerminalPtr> {
    auto t = shell(conn);
    if (!t) return t;
    shellReady = Clock::now();
    return termview::TerminalPtr(std::make_shared<Timed>(*t, first));
  };
  const termview::Pane pane{nullptr, "bench", team, host};

  // One run; the time in ms, or a negative number when it failed.
  auto run = [&](const std::string& way) -> double {
    first.reset();
    std::optional<termview::OpenedTerminal> ready;
    if (way == "window") {
      auto opened = app->openShellIn(team, host);
      if (!opened) return -1;
      ready = *opened;
      bridge->SetDirectory({nullptr, [&ready](uint64_t, uint64_t) -> kelvaro::Result<termview::OpenedTerminal> {
                              if (!ready) return kelvaro::Error("used up");
                              auto r = *ready;
                              ready.reset();
                              return r;
                            }});
    } else {
      app->wireBridge();
    }
    const auto t0 = Clock::now();
    if (way == "launch") {
      if (!app->openTermWindow({pane})) return -1;
    } else {
      // The page's reconnect opens the shell.
      auto url = bridge->AttachPanes({pane});
      if (!url || !app->launcher(*url)) return -1;
    }
    bool ok = waitUntil([&] { return first.get().has_value(); }, 30s);
    double ms = ok ? std::chrono::duration<double, std::milli>(*first.get() - t0).count() : -1;
    if (getenv("BENCH_TRACE"))
      std::fprintf(stderr, "%s: %.1f ms, shell ready at %.1f ms\n", way.c_str(), ms,
                   std::chrono::duration<double, std::milli>(shellReady.load() - t0).count());
    {
      std::lock_guard lock(pidMu);
      for (pid_t p : windows) ::kill(p, SIGTERM);
      windows.clear();
    }
    // The window's end drops its sessions and closes the shell.
    waitUntil([&] { return bridge->state()->sessionCount() == 0; }, 10s);
    app->tasks.waitIdle(30s);
    return ms;
  };

  const std::vector<std::string> ways = {"window", "after", "launch"};
  std::map<std::string, std::vector<double>> got;
  (void)run("launch");  // warm the caches
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < ways.size(); ++i) {
      const auto& way = ways[(i + r) % ways.size()];
      double ms = run(way);
      if (ms < 0) {
        std::fprintf(stderr, "%s: no first output\n", way.c_str());
        return 1;
      }
      got[way].push_back(ms);
    }
  for (const auto& w : ways) report(w.c_str(), got[w]);
  const double win = median(got["window"]);
  std::printf("launch - window %+.1f ms, after - window %+.1f ms; ratio launch/window %.2f, after/window %.2f (median)\n",
              median(got["launch"]) - win, median(got["after"]) - win, median(got["launch"]) / win,
              median(got["after"]) / win);
  bridge->Close();
  app.reset();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
