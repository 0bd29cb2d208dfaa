// Layout arithmetic: units, flex, insets, alignment, baseline, stacks, lists.
#include <gtest/gtest.h>

#include "desktop/ui/host.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"
#include "desktop/ui/text.h"
#include "headless.h"
#include "platform/screen.h"

namespace kelvaro::ui {
namespace {

using test::HeadlessUi;

// A widget of a fixed size that records where it was placed (by its area).
Widget box(int w, int h, const void* tag, int baseline = 0) {
  return [=](Ctx& c) {
    ISize s = c.cs.constrain({w, h});
    addArea(c, tag, s);
    return Dims{s, baseline};
  };
}
// Takes the minimum size (as backgrounds do).
Widget fillMin(const void* tag) {
  return [=](Ctx& c) {
    addArea(c, tag, c.cs.min);
    return Dims{c.cs.min, 0};
  };
}
Widget fill(const void* tag) {
  return [=](Ctx& c) {
    addArea(c, tag, c.cs.max);
    return Dims{c.cs.max, 0};
  };
}

TEST(Units, RoundHalvesAwayFromZero) {
  struct Case {
    float scale;
    double v;
    int px;
  } cases[] = {{1.0f, 0.5, 1}, {1.0f, 1.5, 2}, {1.0f, 2.5, 3}, {1.0f, -0.5, -1}, {1.0f, -1.5, -2},
               {1.5f, 1, 2},   {1.5f, 3, 5},   {1.5f, 14, 21}, {0.4f, 1, 0},     {2.0f, 0.25, 1},
               {1.25f, 6, 8},  {1.25f, 2, 3},
               // Scales a float cannot hold exactly still round their halves up.
               {0.7f, 5, 4},   {0.7f, -5, -4}, {1.15f, 10, 12}, {1.15f, 30, 35}, {1.15f, 11, 13},
               {1.1f, 15, 17}, {0.7f, 4, 3}};
  for (auto& c : cases) {
    Metric m{c.scale, c.scale};
    EXPECT_EQ(m.dp(c.v), c.px) << c.scale << " x " << c.v;
    EXPECT_EQ(m.sp(c.v), c.px) << c.scale << " x " << c.v;
  }
  Metric m{1.5f, 1.5f};
  EXPECT_EQ(m.dpPt(1, 3), (FPoint{2, 5}));
  EXPECT_EQ(packColor({1, 2, 3, 4}), 0x04030201u);
}

// The start size fits the room in whole dp and keeps the wanted size when
// the room is unknown (never a 1-px window).
TEST(Units, WindowSizeFitsTheRoomInWholeDp) {
  struct Case {
    ISize room;
    float scale;
    FPoint size;
  } cases[] = {
      {{1500, 900}, 1.5f, {1000, 600}}, {{1501, 901}, 1.5f, {1000, 600}}, {{3000, 2000}, 1.0f, {1200, 750}},
      {{1199, 2000}, 1.0f, {1199, 750}}, {{0, 900}, 1.0f, {1200, 750}},  {{-16, -39}, 2.0f, {1200, 750}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Host::fitSizeDp(1200, 750, c.room, c.scale), c.size) << c.room.x << "x" << c.room.y;
}

// The display scale: the monitor's DPI when it is at least 96, else the
// desktop's Xft.dpi raised to 96; quarter steps.
TEST(Units, DisplayScaleFromMonitorOrDesktopDpi) {
  struct Case {
    double monitor, desktop;
    float scale;
  } cases[] = {
      {96, 0, 1.0f},    {144, 96, 1.5f},  {192, 96, 2.0f},  {120, 192, 1.25f},  // the monitor's own
      {0, 144, 1.5f},   {72, 120, 1.25f}, {0, 0, 1.0f},     {50, 72, 1.0f},     // the desktop's, at least 96
      {110, 0, 1.25f},  {400, 0, 4.0f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Host::scaleForDpi(platform::EffectiveDpi(c.monitor, c.desktop)), c.scale) << c.monitor << " " << c.desktop;
}

TEST(Flex, WeightsShareTheRestExactly) {
  HeadlessUi ui({300, 100});
  int a, b, c, r;
  ui.frame([&](Ctx& ctx) {
    Ctx k = ctx.with({{0, 0}, {299, 50}});
    row(k, Alignment::Start, {rigid(box(100, 20, &r)), flexed(1, fill(&a)), flexed(2, fill(&b)), flexed(1, fill(&c))});
  });
  auto ra = ui.area(&a)->rect, rb = ui.area(&b)->rect, rc = ui.area(&c)->rect;
  EXPECT_EQ(ui.area(&r)->rect, (IRect{0, 0, 100, 20}));
  EXPECT_EQ(ra.x0, 100);
  EXPECT_EQ(ra.width(), 49);   // floor(199·1/4)
  EXPECT_EQ(rb.width(), 99);   // floor(199·2/4)
  EXPECT_EQ(rc.width(), 51);   // the remainder
  EXPECT_EQ(rc.x1, 299);
}

TEST(Flex, SpacingAndCrossAlignment) {
  HeadlessUi ui({400, 200});
  int a, b;
  struct Case {
    Spacing sp;
    Alignment al;
    int ax, bx, ay, by;
  } cases[] = {
      {Spacing::End, Alignment::Start, 0, 50, 0, 0},
      {Spacing::Start, Alignment::End, 100, 150, 30, 0},
      {Spacing::Sides, Alignment::Middle, 50, 100, 15, 0},
      {Spacing::Between, Alignment::Start, 0, 150, 0, 0},
      {Spacing::Evenly, Alignment::Start, 33, 116, 0, 0},
  };
  for (auto& c : cases) {
    ui.frame([&](Ctx& ctx) {
      Ctx k = ctx.with({{200, 0}, {200, 40}});
      Flex{Axis::Horizontal, c.sp, c.al}.layout(k, {rigid(box(50, 10, &a)), rigid(box(50, 40, &b))});
    });
    SCOPED_TRACE(int(c.sp));
    EXPECT_EQ(ui.area(&a)->rect.x0, c.ax);
    EXPECT_EQ(ui.area(&b)->rect.x0, c.bx);
    EXPECT_EQ(ui.area(&a)->rect.y0, c.ay);
    EXPECT_EQ(ui.area(&b)->rect.y0, c.by);
  }
}

TEST(Flex, BaselineAlignmentLinesUpTexts) {
  HeadlessUi ui({400, 200});
  int a, b;
  Dims d{};
  ui.frame([&](Ctx& ctx) {
    // a: 20 high, baseline 4 from its bottom; b: 30 high, baseline 10.
    Ctx k = ctx.with(Constraints::loose(ctx.cs.max));
    d = row(k, Alignment::Baseline, {rigid(box(10, 20, &a, 4)), rigid(box(10, 30, &b, 10))});
  });
  auto ra = ui.area(&a)->rect, rb = ui.area(&b)->rect;
  EXPECT_EQ(ra.y1 - 4, rb.y1 - 10);  // the same baseline
  EXPECT_EQ(d.size.y, 30);
  EXPECT_EQ(d.baseline, 10);
  // Real labels of two sizes share their baseline too.
  Dims l1{}, l2{};
  ui.settle([&](Ctx& ctx) {
    Ctx k = ctx.with(Constraints::loose(ctx.cs.max));
    row(k, Alignment::Baseline,
        {rigid([&](Ctx& c) { return l1 = Label{Font{}, 12}.layout(c, "Ag"); }),
         rigid([&](Ctx& c) { return l2 = Label{Font{}, 24}.layout(c, "Ag"); })});
  });
  ASSERT_EQ(ui.last().texts.size(), 2u);
  const auto& t = ui.last().texts;
  FontRun r1 = ui.fonts().run(Font{}, 12), r2 = ui.fonts().run(Font{}, 24);
  EXPECT_NEAR(t[0].pos.y + std::ceil(r1.ascent), t[1].pos.y + std::ceil(r2.ascent), 0.5);
}

TEST(Inset, ShrinksConstraintsAndOffsetsTheChild) {
  HeadlessUi ui({400, 200}, 2.0f);
  int a;
  Dims d{};
  ui.frame([&](Ctx& ctx) {
    Ctx k = ctx.with({{0, 0}, {100, 100}});
    d = Inset{1, 2, 3, 4}.layout(k, fill(&a));
  });
  EXPECT_EQ(ui.area(&a)->rect, (IRect{8, 2, 96, 94}));
  EXPECT_EQ(d.size, (ISize{100, 100}));
  // The harness keeps what a probed widget returned.
  ui.frame([&](Ctx& ctx) {
    Ctx k = ctx.with({{0, 0}, {100, 100}});
    Inset{1, 2, 3, 4}.layout(k, ui.probe("inner", fill(&a)));
  });
  ASSERT_TRUE(ui.dims("inner"));
  EXPECT_EQ(ui.dims("inner")->size, (ISize{88, 92}));
  EXPECT_FALSE(ui.dims("other"));
}

TEST(Stack, ExpandedChildrenTakeTheStackedSize) {
  HeadlessUi ui({400, 200});
  int bg, fg;
  Dims d{};
  ui.frame([&](Ctx& ctx) {
    Ctx k = ctx.with({{0, 0}, {300, 200}});
    d = stack(k, Direction::Center, {expanded(fillMin(&bg)), stacked(box(60, 40, &fg))});
  });
  EXPECT_EQ(d.size, (ISize{60, 40}));
  EXPECT_EQ(ui.area(&bg)->rect, (IRect{0, 0, 60, 40}));
  EXPECT_EQ(ui.area(&fg)->rect, (IRect{0, 0, 60, 40}));
  // Centring in a bigger minimum.
  ui.frame([&](Ctx& ctx) { center(ctx, box(60, 40, &fg)); });
  EXPECT_EQ(ui.area(&fg)->rect, (IRect{170, 80, 230, 120}));
  ui.frame([&](Ctx& ctx) { direction(ctx, Direction::SE, box(60, 40, &fg)); });
  EXPECT_EQ(ui.area(&fg)->rect, (IRect{340, 160, 400, 200}));
}

TEST(List, VirtualisedScrollsAndClamps) {
  HeadlessUi ui({300, 200});
  ListState st;
  ListStyle style;
  int laidOut = 0;
  std::vector<int> tags(5000);
  auto root = [&](Ctx& ctx) {
    laidOut = 0;
    list(ctx, st, style, 5000, [&](Ctx& c, int i) {
      ++laidOut;
      return box(280, 20, &tags[i])(c);
    });
  };
  ui.frame(root);
  EXPECT_LE(laidOut, 12);  // 10 visible rows, not 5000
  EXPECT_EQ(st.position.first, 0);
  EXPECT_EQ(ui.area(&tags[0])->rect.y0, 0);
  // Scrolling by the wheel (3 notches of 48 px).
  ui.wheelNotches(100, 100, 0, 3);
  ui.frame(root);
  EXPECT_EQ(st.position.first, 7);
  EXPECT_EQ(st.position.offset, 4);
  EXPECT_EQ(ui.area(&tags[7])->rect.y0, -4 < 0 ? 0 : -4);  // clipped by the list
  // Far past the end: clamped so the last row ends at the bottom.
  st.scrollBy(1 << 22);
  ui.frame(root);
  EXPECT_TRUE(st.position.atEnd);
  EXPECT_EQ(ui.area(&tags[4999])->rect.y1, 200);
  // Back before the start.
  st.scrollBy(-(1 << 23));
  ui.frame(root);
  EXPECT_EQ(st.position.first, 0);
  EXPECT_EQ(st.position.offset, 0);
  // The scroll bar takes its own strip unless it floats.
  const AreaInfo* bar = ui.area(&st.bar);
  ASSERT_NE(bar, nullptr);
  EXPECT_GE(bar->rect.x0, 280);
  style.bar.floating = true;
  ui.frame(root);
  EXPECT_EQ(ui.area(&st.bar)->rect.x1, 300);
}

// The list reports where its content ends against the viewport and an
// estimate of its whole length, and keeps its thumb at the style's minimum.
TEST(List, EndDistanceLengthAndMinimumThumb) {
  HeadlessUi ui({300, 200});
  struct Case {
    int count;
    int scroll;         // px scrolled before the frame
    float minThumbDp;
    int offsetLast, length;
    float thumb;        // drawn thumb length, 0 = no bar
  } cases[] = {
      {5000, 0, 20, 0, 100000, 20},
      {5000, 144, 20, -16, 100000, 20},
      {5000, 144, 45, -16, 100000, 45},
      {5000, 1 << 22, 20, 0, 100000, 20},  // at the end
      {20, 0, 20, 0, 400, 98},             // half of the 196-px track
      {20, 0, 150, 0, 400, 150},
      {4, 0, 20, 120, 80, 0},              // short: nothing to scroll
      {0, 0, 20, 200, 0, 0},
  };
  for (const Case& c : cases) {
    ListState st;
    ListStyle style;
    style.bar.minThumbDp = c.minThumbDp;
    auto root = [&](Ctx& ctx) {
      list(ctx, st, style, c.count, [&](Ctx& k, int) { return Dims{k.cs.constrain({280, 20}), 0}; });
    };
    ui.frame(root);
    st.scrollBy(c.scroll);
    ui.frame(root);
    EXPECT_EQ(st.position.offsetLast, c.offsetLast) << c.count << " " << c.scroll;
    EXPECT_EQ(st.position.length, c.length) << c.count << " " << c.scroll;
    float thumb = 0;
    for (auto& sh : ui.last().shapes)
      if (sh.color == style.bar.thumb) thumb = sh.bounds.height();
    EXPECT_NEAR(thumb, c.thumb, 0.5f) << c.count << " " << c.minThumbDp;
  }
}

TEST(List, BarDragScrollsProportionally) {
  HeadlessUi ui({300, 200});
  ListState st;
  ListStyle style;
  std::vector<int> tags(1000);
  auto root = [&](Ctx& ctx) {
    list(ctx, st, style, 1000, [&](Ctx& c, int i) { return box(280, 20, &tags[i])(c); });
  };
  ui.frame(root);
  ui.frame(root);
  const AreaInfo* bar = ui.area(&st.bar);
  ASSERT_NE(bar, nullptr);
  const float x = (bar->rect.x0 + bar->rect.x1) / 2.0f;
  ui.press(x, 5);
  ui.frame(root);
  ui.move(x, 100);
  ui.frame(root);
  ui.release(x, 100);
  ui.frame(root);
  // Half-way down the track is about half-way through the rows.
  EXPECT_GT(st.position.first, 400);
  EXPECT_LT(st.position.first, 560);
  EXPECT_FALSE(st.barDragging);
  // A drag whose bar goes away (the rows shrank to what fits) is over when
  // the bar comes back.
  int n = 1000;
  auto varying = [&](Ctx& ctx) {
    list(ctx, st, style, n, [&](Ctx& c, int i) { return box(280, 20, &tags[i])(c); });
  };
  st.scrollTo(0);
  ui.frame(varying);
  ui.frame(varying);
  ui.press(x, 5);
  ui.frame(varying);
  ASSERT_TRUE(st.barDragging);
  n = 3;
  ui.frame(varying);
  ui.frame(varying);
  n = 1000;
  ui.frame(varying);
  EXPECT_FALSE(st.barDragging);
  ui.release(x, 5);
  ui.frame(varying);
}

// The scroll bar alone: where it draws its thumb, what a press on the thumb
// or the track asks for, in both modes.
TEST(ScrollBar, ThumbTrackPressAndDragTable) {
  struct Case {
    ScrollBarStyle::TrackPress press;
    float start, end;
    float pressAt;     // along the track (px from the strip's top)
    float dragTo;      // -1: no drag
    float delta;       // what the bar asks for
  } cases[] = {
      {ScrollBarStyle::TrackPress::Page, 0.0f, 0.25f, 150, -1, 0.25f},   // below the thumb: a page on
      {ScrollBarStyle::TrackPress::Page, 0.5f, 0.75f, 20, -1, -0.25f},   // above: a page back
      {ScrollBarStyle::TrackPress::Jump, 0.0f, 0.25f, 150, -1, 0.625f},  // the thumb's middle goes there
      {ScrollBarStyle::TrackPress::Page, 0.0f, 0.25f, 20, 118, 0.5f},    // drag half the track: half the content
  };
  for (const Case& c : cases) {
    HeadlessUi ui({300, 200});
    ScrollBarState st;
    ScrollBarStyle style;
    style.trackPress = c.press;
    ScrollBarResult r;
    float total = 0;
    auto root = [&](Ctx& ctx) {
      Ctx k = ctx.with(Constraints::tight({10, 200}));
      r = scrollBar(k, st, style, c.start, c.end, ScrollDown);
      total += r.delta;
    };
    ui.frame(root);
    // The thumb spans the fractions of the 196-px track, 2 px in.
    EXPECT_NEAR(r.thumb.y0, 2 + c.start * 196, 0.5f);
    EXPECT_NEAR(r.thumb.y1, 2 + c.end * 196, 0.5f);
    EXPECT_EQ(r.thumb.x0, 2);
    ui.press(5, c.pressAt);
    ui.frame(root);
    if (c.dragTo >= 0) {
      ui.move(5, c.dragTo);
      ui.frame(root);
    }
    ui.release(5, c.dragTo >= 0 ? c.dragTo : c.pressAt);
    ui.frame(root);
    EXPECT_NEAR(total, c.delta, 0.01f) << c.pressAt << " " << c.dragTo;
    EXPECT_FALSE(st.dragging);
  }
}

TEST(ScrollBar, GutterAndFloatingModesHoverAndWheel) {
  HeadlessUi ui({300, 200});
  std::vector<int> tags(100);
  struct Case {
    bool floating;
    int barX0, rowWidth;
  } cases[] = {{false, 290, 290}, {true, 290, 300}};
  for (const Case& c : cases) {
    ListState st;
    ListStyle style;
    style.bar.floating = c.floating;
    style.bar.minThumbDp = 30;
    int rowW = 0;
    auto root = [&](Ctx& ctx) {
      list(ctx, st, style, 100, [&](Ctx& k, int i) {
        rowW = k.cs.max.x;
        return box(k.cs.max.x, 20, &tags[i])(k);
      });
    };
    ui.frame(root);
    ui.frame(root);
    const AreaInfo* bar = ui.area(&st.bar);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->rect.x0, c.barX0);
    EXPECT_EQ(bar->rect.x1, 300);
    EXPECT_EQ(rowW, c.rowWidth);
    // The thumb keeps its minimum length; hovered it takes the hover colour.
    auto thumbColour = [&] {
      for (auto& sh : ui.last().shapes)
        if (sh.bounds.x0 >= 290) return std::make_pair(sh.color, sh.bounds.height());
      return std::make_pair(Color{}, 0.f);
    };
    EXPECT_EQ(thumbColour().first, style.bar.thumb);
    EXPECT_NEAR(thumbColour().second, 30, 0.5f);
    ui.move(295, 10);
    ui.frame(root);
    ui.frame(root);
    EXPECT_EQ(thumbColour().first, style.bar.thumbHover);
    // The wheel over the bar scrolls the list.
    ui.wheelNotches(295, 100, 0, 1);
    ui.frame(root);
    ui.frame(root);
    EXPECT_EQ(st.position.first * 20 + st.position.offset, 48) << c.floating;
  }
}

// The pages' thin bar over a long list: it floats over full-width rows, its
// 6-px thumb keeps the minimum length and takes the ink faint at rest,
// firmer under the pointer and while dragged.
TEST(ScrollBar, ThinBarFloatsInInkAndFirmsUnderThePointer) {
  HeadlessUi ui({300, 200});
  std::vector<int> tags(100);
  const Color ink = rgb(34, 34, 34);
  ListState st;
  ListStyle style;
  style.bar = thinScrollBar(ink, 38);
  int rowW = 0;
  auto root = [&](Ctx& ctx) {
    list(ctx, st, style, 100, [&](Ctx& k, int i) {
      rowW = k.cs.max.x;
      return box(k.cs.max.x, 20, &tags[i])(k);
    });
  };
  auto thumb = [&] {
    for (auto& sh : ui.last().shapes)
      if (sh.bounds.x0 >= 290) return std::make_pair(sh.color, sh.bounds);
    return std::make_pair(Color{}, FRect{});
  };
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(rowW, 300);
  const auto [rest, at] = thumb();
  EXPECT_EQ(rest, (Color{34, 34, 34, 150}));
  EXPECT_NEAR(at.width(), 6, 0.5f);
  EXPECT_NEAR(at.height(), 38, 0.5f);
  EXPECT_NEAR(at.x1, 298, 0.5f);
  ui.move(295, 10);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(thumb().first, (Color{34, 34, 34, 200}));
  ui.press(295, 10);
  ui.frame(root);
  ui.move(200, 60);
  ui.frame(root);
  EXPECT_TRUE(st.barDragging);
  EXPECT_EQ(thumb().first, (Color{34, 34, 34, 200}));
  ui.release(200, 60);
  ui.frame(root);
  ui.frame(root);
  EXPECT_GT(st.position.first, 0) << "the drag moves the list";
  EXPECT_EQ(thumb().first, (Color{34, 34, 34, 150}));
}

// ensureVisible scrolls as little as it can; scrollToEnd shows the end.
TEST(List, EnsureVisibleAndScrollToEnd) {
  HeadlessUi ui({300, 200});
  std::vector<int> tags(1000);
  auto root = [&](ListState& st) {
    return [&](Ctx& ctx) {
      list(ctx, st, ListStyle{}, 1000, [&](Ctx& k, int i) { return box(200, 20, &tags[i])(k); });
    };
  };
  struct Case {
    int startPx;   // scrolled this far first
    int want;      // -1: scrollToEnd
    int first, offset;
  } cases[] = {
      {0, 3, 0, 0},          // already in view: nothing moves
      {0, 9, 0, 0},          // the last one wholly in view
      {0, 10, 1, 0},         // just below: its end at the view's end
      {0, 500, 491, 0},
      {2000, 50, 50, 0},     // above: its start at the top
      {2010, 100, 100, 0},   // the first, partly out: its start at the top
      {0, -1, 990, 0},
      {0, 5000, 990, 0},     // past the end: the last one
  };
  for (const Case& c : cases) {
    ListState st;
    auto r = root(st);
    ui.frame(r);
    st.scrollBy(c.startPx);
    ui.frame(r);
    if (c.want < 0)
      st.scrollToEnd();
    else
      st.ensureVisible(c.want);
    ui.frame(r);
    EXPECT_EQ(st.position.first, c.first) << c.startPx << " " << c.want;
    EXPECT_EQ(st.position.offset, c.offset) << c.startPx << " " << c.want;
    if (c.want < 0) { EXPECT_TRUE(st.position.atEnd); }
  }
}

TEST(List, HorizontalAndShortLists) {
  HeadlessUi ui({300, 200});
  ListState st;
  ListStyle style;
  style.axis = Axis::Horizontal;
  std::vector<int> tags(3);
  ui.frame([&](Ctx& ctx) { list(ctx, st, style, 3, [&](Ctx& c, int i) { return box(50, 30, &tags[i])(c); }); });
  EXPECT_EQ(ui.area(&tags[2])->rect.x0, 100);
  EXPECT_TRUE(st.position.atEnd);
  EXPECT_EQ(ui.area(&st.bar), nullptr);  // nothing to scroll, no bar
}

}  // namespace
}  // namespace kelvaro::ui
