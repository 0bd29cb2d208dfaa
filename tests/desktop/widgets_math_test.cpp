// The widgets' arithmetic, without a frame: column widths, the scrollbar's
// viewport, label placement and card widths.
#include <gtest/gtest.h>

#include <cmath>

#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {
namespace {

ui::Ctx at(float scale) {
  ui::Ctx c;
  c.metric = {scale, scale};
  return c;
}

TEST(SheetViewport, Table) {
  struct Case {
    const char* name;
    SheetPosition pos;
    int n, visible;
    float wantStart, wantEnd;
  };
  const Case cases[] = {
      {"no elements", {0, 0, 0, 0, 0}, 0, 100, 0.f, 1.f},
      {"length below one pixel", {0, 0, 1, 0, 0}, 3, 100, 0.f, 1.f},
      {"all visible", {0, 0, 10, 100, 400}, 10, 500, 0.f, 1.f},
      // 100 elements of 10 px, 20 visible from element 40: exactly 0.4 to 0.6.
      {"mid scroll", {40, 0, 20, 0, 1000}, 100, 200, 0.4f, 0.6f},
      // Half an element scrolled in at both ends: the span stays 0.2 wide.
      {"mid scroll with offsets", {40, 5, 21, -5, 1000}, 100, 200, 0.405f, 0.605f},
      // The estimate is below the visible length: the span is the whole track.
      {"estimate below visible", {0, 0, 3, 20, 30}, 3, 50, 0.f, 1.f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [s, e] = sheetViewport(c.pos, c.n, c.visible);
    EXPECT_NEAR(s, c.wantStart, 1e-4);
    EXPECT_NEAR(e, c.wantEnd, 1e-4);
    EXPECT_FALSE(std::isnan(s));
    EXPECT_FALSE(std::isnan(e));
  }
}

TEST(SheetViewport, ErrorIsSpreadOverBothEnds) {
  // Visible 300 px where the elements say 200: the missing 0.1 goes to the
  // ends by how far each is from its edge.
  auto [s, e] = sheetViewport({40, 0, 20, 0, 1000}, 100, 300);
  EXPECT_NEAR(s, 0.4f - 0.4f / 0.8f * 0.1f, 1e-5);
  EXPECT_NEAR(e, 0.6f + 0.4f / 0.8f * 0.1f, 1e-5);
  EXPECT_NEAR(e - s, 0.3f, 1e-5);
}

TEST(SheetColumns, FixedAndFlexibleShare) {
  const std::vector<sheetCol> cols = {
      {"a", 0, 60, false, 0}, {"b", 2, 0, false, 0}, {"c", 1, 0, true, 0}, {"d", 0, 40, false, 0}};
  struct Case { float scale; int w; std::vector<int> want; };
  const Case cases[] = {
      {1.f, 400, {60, 200, 100, 40}},
      {1.f, 401, {60, 200, 101, 40}},   // the remainder goes to the last flexible column
      {1.f, 100, {60, 0, 0, 40}},       // exactly the fixed columns
      {1.f, 50, {60, 0, 0, 40}},        // fixed columns keep their width, flexible get 0
      {2.f, 400, {120, 133, 67, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(sheetColumnWidths(at(c.scale), cols, c.w), c.want);
  }
}

TEST(PillLabel, CentredOrFromThePadding) {
  struct Case { int w, h, lw, lh; int wantX, wantY; };
  const Case cases[] = {
      {200, 40, 50, 14, 75, 13},
      {100, 40, 80, 14, 16, 13},  // wider than the room: starts at the padding
      {20, 40, 30, 14, 16, 13},   // room ≤ 0 counts the whole width
      {20, 10, 10, 14, 5, 0},     // never above the top
  };
  for (const auto& c : cases) {
    auto [x, y] = pillLabelPos(c.w, c.h, c.lw, c.lh, 16);
    EXPECT_EQ(x, c.wantX);
    EXPECT_EQ(y, c.wantY);
  }
}

TEST(CardWidths, LoginCardAndFormModal) {
  struct Case { int avail; int login; int modal; };
  const Case cases[] = {
      {300, 252, 252}, {48, 380, 440}, {40, 380, 440}, {1000, 380, 440},
      {400, 352, 352}, {1200, 380, 440}, {49, 1, 1},
  };
  auto c = at(1.f);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.avail);
    EXPECT_EQ(loginCardWidth(c, k.avail), k.login);
    EXPECT_EQ(formModalWidth(c, k.avail), k.modal);
  }
  EXPECT_EQ(formModalWidth(at(2.f), 800), 704);  // 400 dp offered at scale 2
}

}  // namespace
}  // namespace kelvaro::desktop
