// Headless frames of the version line and the update notice.
#include <gtest/gtest.h>

#include "desktop/widgets/palette.h"
#include "desktop/widgets/theme.h"
#include "desktop/home/update_view.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop {
namespace {

using namespace ui;
using ui::test::HeadlessUi;

// At scale 1.0 one dp is one pixel, so sizes in these tests can be read as either. The tests pass
// open as the callback and read opened to see how often it ran.
struct UpdateView : ::testing::Test {
  HeadlessUi ui{{400, 300}, 1.0f};
  Theme th = NewTheme(&ui.fonts());
  int opened = 0;
  std::function<void()> open = [this] { ++opened; };

  // Areas are looked up by the address of the widget that registered them. A missing area fails
  // the test but returns the origin, so the rest of the test still runs.
  FPoint centreOf(const void* tag) {
    const AreaInfo* a = ui.area(tag);
    EXPECT_NE(a, nullptr);
    if (!a) return {};
    return {(a->rect.x0 + a->rect.x1) / 2.0f, (a->rect.y0 + a->rect.y1) / 2.0f};
  }
};

TEST_F(UpdateView, LoginLineWithoutUpdateIsTheVersionOnlyCentred) {
  Clickable badge;
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::loose({400, 300}));
    layoutLoginVersionLine(k, th, false, badge, open);
  };
  ui.settle(root);
  const DrawnText* v = ui.findText("v1.3.1");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->color, palette::secondary);
  // Without an update the badge registers no area at all, so there is nothing to hover or press.
  EXPECT_EQ(ui.area(&badge), nullptr);
  EXPECT_EQ(ui.findText("new"), nullptr);
  // Centred in the 400-px line: a 14-sp label starts well inside the middle.
  EXPECT_GT(v->pos.x, 150);
  // A label centred on x = 200 starts at 200 less half its width, so the two bounds accept any
  // width under 100 px.
  EXPECT_LT(v->pos.x, 200);
}

TEST_F(UpdateView, BadgeOpensTheSiteOnceAndTurnsHotWhenHovered) {
  Clickable badge;
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::loose({400, 300}));
    layoutLoginVersionLine(k, th, true, badge, open);
  };
  ui.settle(root);
  ASSERT_NE(ui.findText("new"), nullptr);
  const AreaInfo* a = ui.area(&badge);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cursor, Cursor::Hand);
  EXPECT_EQ(a->semantics.role, Role::Button);
  EXPECT_EQ(a->rect.height(), 18);
  EXPECT_GE(a->rect.width(), 36);
  // Takes the first shape drawn in either badge colour. A default colour comes back when no badge
  // was drawn, and the comparison then fails.
  auto badgeColour = [&] {
    for (const auto& s : ui.last().shapes)
      if (s.color == palette::badge || s.color == palette::badgeHover) return s.color;
    return Color{};
  };
  EXPECT_EQ(badgeColour(), palette::badge);
  FPoint p = centreOf(&badge);
  ui.move(p.x, p.y);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(badgeColour(), palette::badgeHover);
  ui.click(p.x, p.y);
  ui.frame(root);
  EXPECT_EQ(opened, 1);
  // One more frame without input: the press must have been used up and not be counted again.
  ui.frame(root);
  EXPECT_EQ(opened, 1);
}

TEST_F(UpdateView, BadgeSizeFollowsTheOfferedWidthAndScale) {
  HeadlessUi big{{400, 300}, 1.5f};
  // Built from the fonts of the 1.5 surface, not the fixture's, since the badge is laid out there.
  Theme th2 = NewTheme(&big.fonts());
  auto badgeAt = [&](HeadlessUi& h, const Theme& t, int maxW) {
    h.settle([&](Ctx& c) {
      Ctx k = c.with(Constraints::loose({maxW, 300}));
      // The probe records the size the badge reports under a name, and dims() reads it back after
      // the frames.
      h.probe("badge", [&](Ctx& c2) { return layoutUpdateNewBadge(c2, t, false); })(k);
    });
    return h.dims("badge")->size;
  };
  ISize s = badgeAt(big, th2, 400);
  EXPECT_EQ(s.y, 27);  // 18 dp at 1.5
  EXPECT_GE(s.x, 54);  // at least 36 dp
  // The 36 dp minimum would be 54 px here, but the offered maximum of 30 px wins.
  EXPECT_EQ(badgeAt(big, th2, 30).x, 30) << "a narrower offer is taken as it is";
}

TEST_F(UpdateView, ActiveRowOpensTheSite) {
  Clickable btn;
  int hold = 0;
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::loose({240, 300}));
    layoutUpdateCheckButton(k, th, true, btn, &hold, open);
  };
  ui.settle(root);
  // hold is the tag of the greyed row's blocking area; an active row must not register it, as it
  // would compete with the button.
  EXPECT_EQ(ui.area(&hold), nullptr);
  const DrawnText* t = ui.findText("检查更新");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->color, palette::text);
  ASSERT_NE(ui.findText("new"), nullptr);
  FPoint p = centreOf(&btn);
  ui.move(p.x, p.y);
  ui.frame(root);
  ui.frame(root);
  bool hoverFill = false;
  // Looks through all shapes of the last frame, because the fill's place in the drawing order is
  // not fixed by this test.
  for (const auto& s : ui.last().shapes) hoverFill |= s.color == palette::outlineActiveFill;
  EXPECT_TRUE(hoverFill);
  for (const auto& s : ui.last().shapes) EXPECT_NE(s.color, palette::badgeHover) << "the row's badge never turns hot";
  ui.click(p.x, p.y);
  ui.frame(root);
  EXPECT_EQ(opened, 1);
}

TEST_F(UpdateView, GreyedRowSwallowsPresses) {
  Clickable btn, under;
  int hold = 0;
  int underClicks = 0;
  // Each frame first drains the clicks that reached the lower clickable, then lays it out, then
  // puts the row over its upper part. A press that the row lets through would thus show up in
  // underClicks.
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::loose({240, 300}));
    // A clickable beneath the row, the size of the whole box.
    while (under.clicked(k)) ++underClicks;
    under.layoutArea(k, {240, 100});
    layoutUpdateCheckButton(k, th, false, btn, &hold, open);
  };
  ui.settle(root);
  const DrawnText* t = ui.findText("检查更新");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->color, palette::muted);
  EXPECT_EQ(ui.findText("new"), nullptr);
  // The greyed row registers its area under hold in place of btn, which is why the centre is taken
  // from hold below.
  EXPECT_EQ(ui.area(&btn), nullptr);
  FPoint p = centreOf(&hold);
  ui.move(p.x, p.y);
  ui.frame(root);
  for (const auto& s : ui.last().shapes) EXPECT_NE(s.color, palette::outlineActiveFill) << "no hover when greyed";
  ui.click(p.x, p.y);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(underClicks, 0);
  // Below the row the clickable still works.
  ui.click(120, 90);
  ui.frame(root);
  // The click at y = 90 is inside the 100 px high clickable but under the row. It shows that the
  // zero above came from the row and not from a clickable that never reacts.
  EXPECT_EQ(underClicks, 1);
}

TEST_F(UpdateView, RefreshIconIsAnArcAndAnArrowhead) {
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::loose({100, 100}));
    ui.probe("icon", [&](Ctx& c2) { return layoutRefreshIcon(c2, palette::text); })(k);
  };
  ui.settle(root);
  EXPECT_EQ(ui.dims("icon")->size, (ISize{16, 16}));
  // Only strokes count: one for the arc and one for the arrowhead. Each must stay between x = 0
  // and 16, the width of the icon.
  int strokes = 0;
  for (const auto& s : ui.last().shapes) {
    if (s.kind != DrawnShape::Kind::Stroke) continue;
    ++strokes;
    EXPECT_FLOAT_EQ(s.strokeWidth, 1.3f);
    EXPECT_EQ(s.color, palette::text);
    EXPECT_GE(s.bounds.x0, 0);
    EXPECT_LE(s.bounds.x1, 16);
  }
  EXPECT_EQ(strokes, 2);
}

TEST_F(UpdateView, MenuVersionIsSmallGreyAndCentred) {
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::loose({200, 100}));
    ui.probe("v", [&](Ctx& c2) { return layoutMenuVersion(c2, th); })(k);
  };
  ui.settle(root);
  const DrawnText* v = ui.findText("v1.3.1");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->color, palette::secondary);
  EXPECT_EQ(v->sizePx, 12);
  // The line takes the full 200 px it is offered, which is what centres the text in the menu.
  EXPECT_EQ(ui.dims("v")->size.x, 200);
}

}  // namespace
}  // namespace kelvaro::desktop
