// The desktop app's start-up time, from exec to the first frame on the
// screen (the sign-in background at the window's corner), and its CPU use
// while the sign-in screen sits idle for 10 s; then, signed in on the
// demo's cards page, its CPU use idle for 30 s and while the pointer moves
// for 10 s over a still part of the page (the header's empty middle).
// Against the service double; needs a display (run it under
// tests/support/with-xvfb).
//
//   kelvaro_shell_bench [runs, default 5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "servicedouble.h"
#include "xdrive.h"

using namespace std::chrono_literals;
using namespace kelvaro::testing::xdrive;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    in >> field;
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void report(const char* what, std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  std::printf("%-34s min %8.1f  median %8.1f  max %8.1f %s (%zu runs)\n", what, v.front(), v[v.size() / 2],
              v.back(), unit, v.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  kelvaro::testing::ServiceDouble service;
  service.loadDemo();
  if (!service.Start()) return 1;
  char tmpl[] = "/tmp/kelvaro-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::vector<double> startMs, idleCpu;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    Process app = Process::spawn({KELVARO_APP, "--service", service.url()}, {{"XDG_CONFIG_HOME", tmpl}});
    auto win = findWindow("Kelvaro", app.pid, 20s);
    if (!win) {
      std::fprintf(stderr, "no window\n");
      app.kill();
      return 1;
    }
    const bool drawn = eventually(
        [&] {
          auto p = windowPixel(*win, 2, 2);
          return p && p->near({220, 235, 255}, 2);
        },
        20s, 1ms);
    if (!drawn) {
      std::fprintf(stderr, "no first frame\n");
      app.kill();
      return 1;
    }
    startMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // Let the start-up tasks and the glyph rebuilds settle, then measure.
    std::this_thread::sleep_for(2s);
    const double c0 = cpuSeconds(app.pid);
    std::this_thread::sleep_for(10s);
    const double c1 = cpuSeconds(app.pid);
    idleCpu.push_back((c1 - c0) * 1000.0);
    closeWindow(*win);
    if (!app.wait(5s)) app.kill();
  }
  std::vector<double> signedIdle, moving;
  for (int i = 0; i < runs; ++i) {
    AppSession app(std::string(tmpl) + "/signed-in");
    std::string why;
    if (!app.start({KELVARO_APP, "--service", service.url()}, {}, &why) ||
        !app.signIn("demo@kelvaro.test", "demo1234", &why) || !app.waitFirstCard(30s, 100ms)) {
      std::fprintf(stderr, "signed-in page: %s\n", why.c_str());
      return 1;
    }
    std::this_thread::sleep_for(3s);
    const pid_t pid = app.process().pid;
    double c0 = cpuSeconds(pid);
    std::this_thread::sleep_for(30s);
    double c1 = cpuSeconds(pid);
    signedIdle.push_back((c1 - c0) * 1000.0);
    // 500 pointer moves over 10 s, in one xdotool run, left and right
    // along the header's empty middle (nothing there changes under it).
    const Rect r = app.rect();
    const int y = r.y0 + 30, x0 = r.x0 + r.width() / 2 - 100;
    std::vector<std::string> cmd = {"xdotool"};
    for (int k = 0; k < 500; ++k) {
      const int step = k % 100;
      cmd.insert(cmd.end(), {"mousemove", std::to_string(x0 + (step < 50 ? step : 100 - step) * 4), std::to_string(y),
                             "sleep", "0.02"});
    }
    move(x0, y);
    std::this_thread::sleep_for(1s);
    c0 = cpuSeconds(pid);
    const auto m0 = Clock::now();
    run(cmd);
    const double secs = std::chrono::duration<double>(Clock::now() - m0).count();
    c1 = cpuSeconds(pid);
    moving.push_back((c1 - c0) / secs * 100.0);
    app.close(5s);
  }
  report("exec to first frame", startMs, "ms");
  report("CPU in 10 s idle (sign-in screen)", idleCpu, "ms");
  report("CPU in 30 s idle (signed in)", signedIdle, "ms");
  report("CPU while the pointer moves", moving, "% of a core");
  std::filesystem::remove_all(tmpl);
  service.Stop();
  return 0;
}
