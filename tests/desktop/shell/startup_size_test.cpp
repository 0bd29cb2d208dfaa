/*
 * Checks the first window size and the display density with tables of inputs, without opening a
 * window. The size cases show the rule: the work area less the window frame, converted from pixels
 * to 96-dpi units and capped at 1200x750, which is also the answer when the room is unknown or
 * empty.
 */
#include <gtest/gtest.h>

#include "desktop/window/window.h"

namespace kelvaro::desktop {
namespace {

using ui::IRect;
using ui::ISize;

// Sizes in work and frame are pixels; want is in 96-dpi units. An empty optional stands for a
// value that could not be found out.
struct SizeCase {
  const char* name;
  std::optional<IRect> work;
  std::optional<ISize> frame;
  std::optional<int> monitorDpi;
  int systemDpi;
  ISize want;
};

TEST(StartupSize, Table) {
  // The "remainder dropped" row, traced: 1517x941 less 16x39 is 1501x902, and times 96/144 that is
  // 1000.67x601.33, so 1000x601.
  const SizeCase cases[] = {
      {"room less frame is 1000x600", IRect{0, 0, 1016, 639}, ISize{16, 39}, 96, 96, {1000, 600}},
      {"larger room", IRect{0, 0, 1920, 1080}, std::nullopt, 96, 96, {1200, 750}},
      {"work area unknown", std::nullopt, std::nullopt, std::nullopt, 96, {1200, 750}},
      {"frame unknown uses 16x39", IRect{0, 0, 816, 539}, std::nullopt, 96, 96, {800, 500}},
      {"monitor 72 dpi, system 72: counts as 96", IRect{0, 0, 1016, 639}, ISize{16, 39}, 72, 72, {1000, 600}},
      {"monitor 72 dpi, system 144", IRect{0, 0, 1516, 939}, ISize{16, 39}, 72, 144, {1000, 600}},
      {"monitor density wins when >= 96", IRect{0, 0, 1516, 939}, ISize{16, 39}, 144, 96, {1000, 600}},
      {"144 dpi, 2400x1400", IRect{0, 0, 2400, 1400}, std::nullopt, 144, 144, {1200, 750}},
      {"negative frame counts as 0", IRect{0, 0, 1000, 600}, ISize{-5, -7}, 96, 96, {1000, 600}},
      {"frame eats the width: unknown", IRect{0, 0, 16, 800}, ISize{16, 39}, 96, 96, {1200, 750}},
      {"empty work area", IRect{0, 0, 0, 0}, std::nullopt, 96, 96, {1200, 750}},
      {"remainder dropped", IRect{0, 0, 1517, 941}, ISize{16, 39}, 144, 96, {1000, 601}},
      {"work area not at the origin", IRect{1920, 0, 2936, 639}, ISize{16, 39}, 96, 96, {1000, 600}},
  };
  for (const auto& c : cases) {
    ISize got = startupSize(c.work, c.frame, c.monitorDpi, c.systemDpi);
    EXPECT_EQ(got, c.want) << c.name << ": got " << got.x << "x" << got.y;
  }
}

// A monitor value under 96 is passed over for the system's, and 96 is the floor: 95 with 110 gives
// 110, none with 50 gives 96.
TEST(StartupSize, Density) {
  EXPECT_EQ(startupDensity(120, 96), 120);
  EXPECT_EQ(startupDensity(95, 110), 110);
  EXPECT_EQ(startupDensity(std::nullopt, 50), 96);
  EXPECT_EQ(startupDensity(std::nullopt, 144), 144);
}

}  // namespace
}  // namespace kelvaro::desktop
