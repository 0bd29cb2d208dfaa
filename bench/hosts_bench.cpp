// Frame build time of the host cards page with 2,000 hosts, headless: the
// whole CPU side of a frame (input, layout, operation list, flush, Render)
// at rest and while scrolling by the wheel. Prints minimum and median.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "desktop/shell/app.h"
#include "desktop/hosts/hosts.h"
#include "desktop/widgets/theme.h"
#include "headless.h"

using namespace kelvaro;
using namespace kelvaro::desktop;
using Clock = std::chrono::steady_clock;

int main() {
  auto app = newApp(nullptr, nullptr, "http://127.0.0.1:1");
  std::vector<Term> hosts;
  for (int i = 0; i < 2000; ++i)
    hosts.push_back({uint64_t(i + 1), "host-" + std::to_string(i), "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 22, "deploy"});
  {
    std::lock_guard l(app->mu);
    app->terms = Shared<Term>(hosts);
    app->screen = Screen::Home;
  }
  ui::test::HeadlessUi ui{{1200, 750}, 1.0f};
  Theme th = NewTheme(&ui.fonts());
  ui::FrameFn root = [&](ui::Ctx& c) {
    snap s = app->snapshot();
    layoutServers(*app, th, c, s);
  };
  ui.settle(root, 8);
  for (const bool scrolling : {false, true}) {
    std::vector<double> us;
    for (int round = 0; round < 5; ++round) {
      for (int f = 0; f < 200; ++f) {
        if (scrolling) ui.wheel(600, 400, 0, f % 100 < 50 ? 120.f : -120.f);
        const auto t0 = Clock::now();
        ui.frame(root);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    }
    std::sort(us.begin(), us.end());
    std::printf("cards of 2,000 hosts, %s: min %.1f us, median %.1f us per frame (%zu frames)\n",
                scrolling ? "scrolling" : "at rest", us.front(), us[us.size() / 2], us.size());
  }
  return 0;
}
