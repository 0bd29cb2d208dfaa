// A real window: redraw requests from many threads put one wake event in
// the window's queue, not one each, and the window still draws for them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "desktop/ui/host.h"
#include "xdrive.h"

namespace kelvaro::ui {
namespace {

using namespace std::chrono_literals;
using testing::xdrive::eventually;

int queuedUserEvents() {
  SDL_Event evs[64];
  return SDL_PeepEvents(evs, 64, SDL_PEEKEVENT, SDL_USEREVENT, SDL_LASTEVENT);
}

TEST(HostWake, ManyRequestsQueueOneWake) {
  HostOptions o;
  o.title = "wake test";
  o.widthDp = 200;
  o.heightDp = 100;
  o.scale = 1;
  o.hidden = true;
  auto host = Host::create(o);
  ASSERT_TRUE(host) << host.error().message();
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) (*host)->requestRedraw();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(queuedUserEvents(), 1);

  // The loop takes the wake; a request after that draws another frame.
  std::atomic<int> frames{0};
  std::thread poke([&] {
    EXPECT_TRUE(eventually([&] { return frames.load() >= 1; }, 2s, 10ms)) << "waited for the first frame";
    EXPECT_TRUE(eventually([] { return queuedUserEvents() == 0; }, 2s, 10ms)) << "waited for the loop to take the wake";
    const int before = frames.load();
    (*host)->requestRedraw();
    EXPECT_TRUE(eventually([&] { return frames.load() != before; }, 2s, 10ms)) << "waited for the requested frame";
    (*host)->quit();
  });
  int atPoke = 0;
  (*host)->run([&](Ctx&) { atPoke = ++frames; });
  poke.join();
  EXPECT_GE(atPoke, 2) << "the request after the first frames drew one more";
}

}  // namespace
}  // namespace kelvaro::ui
