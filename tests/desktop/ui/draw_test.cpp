// Drawing: primitives of the pages, rounded clips, gradients, opacity,
// non-zero fills, transforms and recordings, checked on the software
// rasteriser's pixels where it matters.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "desktop/ui/ops.h"
#include "desktop/ui/prims.h"
#include "headless.h"

namespace kelvaro::ui {
namespace {

using test::HeadlessUi;
using test::Image;

const Color kRed{255, 0, 0, 255};
const Color kWhite{255, 255, 255, 255};

bool reddish(Color c) { return c.r > 200 && c.g < 100 && c.b < 100; }

std::string artifactDir() {
  std::string d = std::string(KELVARO_ARTIFACTS) + "/ui";
  std::filesystem::create_directories(d);
  return d;
}

TEST(Prims, PaintRoundedRectInnerRectIsOrderedAndRadiusNeverNegative) {
  // A border wider than half the rectangle.
  FRect in = innerRect({0, 0, 10, 40}, 8);
  EXPECT_LE(in.x0, in.x1);
  EXPECT_LE(in.y0, in.y1);
  EXPECT_EQ(in, (FRect{2, 8, 8, 32}));
  HeadlessUi ui({100, 100});
  ui.frame([&](Ctx& ctx) { paintRoundedRect(ctx, {0, 0, 10, 40}, 4, 8, kWhite, {0, 0, 255, 255}); });
  ASSERT_EQ(ui.last().shapes.size(), 2u);
  EXPECT_EQ(ui.last().shapes[1].bounds, (FRect{2, 8, 8, 32}));
  // No border colour or width: one fill only.
  ui.frame([&](Ctx& ctx) {
    paintRoundedRect(ctx, {0, 0, 10, 40}, 4, 1, kWhite, {0, 0, 0, 0});
    paintRoundedRect(ctx, {0, 0, 10, 40}, 4, 0, kWhite, kRed);
  });
  EXPECT_EQ(ui.last().shapes.size(), 2u);
}

TEST(Prims, RuleIsNeverThinnerThanOnePixel) {
  for (float scale : {0.4f, 1.0f, 2.0f}) {
    HeadlessUi ui({200, 100}, scale);
    Dims d{};
    ui.frame([&](Ctx& ctx) { d = layoutRule(ctx, {238, 241, 246, 255}); });
    EXPECT_EQ(d.size.x, 200);
    EXPECT_EQ(d.size.y, std::max(1, int(std::lround(scale))));
  }
}

// A full-size red child inside a white surface with a 12 dp radius: no red
// outside the rounded corner.
TEST(Prims, SurfaceClipsContentToItsRoundedInside) {
  HeadlessUi ui({200, 200});
  ui.frame([&](Ctx& ctx) {
    OffsetScope off(ctx, 20, 20);
    Ctx k = ctx.with(Constraints::tight({120, 100}));
    layoutSurface(k, [](Ctx& c) {
      c.ops->fillRect({0, 0, float(c.cs.max.x), float(c.cs.max.y)}, kRed);
      return Dims{c.cs.max, 0};
    }, 12, kWhite, {221, 221, 221, 255});
  });
  Image img = ui.rasterize();
  img.writePng(artifactDir() + "/surface-clip.png");
  // Corner pixels (outside the rounded inside) are not red.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{21, 21}, {23, 22}, {138, 21}, {21, 118}, {138, 118}})
    EXPECT_FALSE(reddish(img.at(x, y))) << x << "," << y;
  // The centre and the middle of each edge, just inside the border, are red.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{80, 70}, {80, 22}, {22, 70}, {137, 70}, {80, 118}})
    EXPECT_TRUE(reddish(img.at(x, y))) << x << "," << y;
  // Outside the surface: background.
  EXPECT_EQ(img.at(10, 10), kWhite);
  // Content too small for the border: drawn unclipped.
  ui.frame([&](Ctx& ctx) {
    Ctx k = ctx.with(Constraints::tight({1, 1}));
    layoutSurface(k, [](Ctx& c) {
      c.ops->fillRect({0, 0, 1, 1}, kRed);
      return Dims{{1, 1}, 0};
    }, 12, kWhite, {221, 221, 221, 255});
  });
  EXPECT_TRUE(reddish(ui.rasterize().at(0, 0)));
}

// A large frame splits its vertices into several 16-bit index ranges; the
// shape at which a split falls is still clipped to the rounded corner.
TEST(Prims, RoundedClipHoldsWhereTheVertexRangeSplits) {
  HeadlessUi ui({200, 200});
  const float r = 12;
  for (int fillers = 16370; fillers < 16390; ++fillers) {
    ui.frame([&](Ctx& ctx) {
      OffsetScope off(ctx, 20, 20);
      ClipScope clip(ctx, {0, 0, 120, 100}, r);
      for (int i = 0; i < fillers; ++i) ctx.ops->fillRect({60, 50, 61, 51}, Color{0, 0, 255, 255});
      ctx.ops->fillRect({0, 0, 120, 100}, kRed);
    });
    const ImDrawData* dd = ui.last().drawData;
    ASSERT_NE(dd, nullptr);
    bool outside = false;
    for (int l = 0; l < dd->CmdListsCount && !outside; ++l) {
      const ImDrawList* cl = dd->CmdLists[l];
      for (const ImDrawVert& v : cl->VtxBuffer) {
        if (v.col != packColor(kRed)) continue;
        // Distance beyond the nearest corner circle (0 inside the rounded rect).
        const float cx = std::clamp(v.pos.x, 20 + r, 140 - r), cy = std::clamp(v.pos.y, 20 + r, 120 - r);
        if (std::hypot(v.pos.x - cx, v.pos.y - cy) > r + 0.5f) outside = true;
      }
    }
    ASSERT_FALSE(outside) << fillers << " fillers";
    Image img = ui.rasterize();
    EXPECT_TRUE(reddish(img.at(100, 70))) << fillers;
    EXPECT_FALSE(reddish(img.at(21, 21))) << fillers;
    EXPECT_FALSE(reddish(img.at(139, 119))) << fillers;

  }
}

// A thin translucent pill (every scroll thumb) is one even tone: no pixel
// is darker than its inside, where two corner arcs meet or anywhere else.
TEST(Draw, TranslucentPillHasNoSeams) {
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    HeadlessUi ui({100, 200}, scale);
    const Color col{34, 34, 34, 150};
    FRect r;
    ui.frame([&](Ctx& ctx) {
      const float w = float(ctx.dp(6)), h = float(ctx.dp(40));
      r = {10, 10, 10 + w, 10 + h};
      ctx.ops->fillRoundRect(r, w / 2, col);
    });
    Image img = ui.rasterize();
    img.writePng(artifactDir() + "/pill-" + std::to_string(scale) + ".png");
    const Color inside = img.at(int(r.x0 + r.width() / 2), int(r.y0 + r.height() / 2));
    EXPECT_LT(inside.r, 150) << scale;
    for (int y = int(r.y0) - 1; y <= int(r.y1); ++y)
      for (int x = int(r.x0) - 1; x <= int(r.x1); ++x)
        EXPECT_GE(img.at(x, y).r + 2, inside.r) << "seam at " << x << "," << y << " scale " << scale;
  }
}

// Pills, circles and rounded rectangles with a hair of straight side, in
// both directions and far from the origin (coarser floats): translucent,
// each is one even tone wherever its corner arcs meet.
TEST(Draw, RoundedShapesHaveNoSeamsWhereCornersMeet) {
  struct Case {
    const char* what;
    float x, y, w, h, radius;
  } cases[] = {
      {"vertical pill", 10, 10, 6, 40, 3},
      {"horizontal pill", 10, 10, 40, 6, 3},
      {"circle", 10, 10, 24, 24, 12},
      {"near pill", 10, 10, 6.5f, 40, 3},
      {"pill far right", 2990.5f, 10, 6, 40, 3},
      {"near pill far right", 2990.25f, 10, 40, 6.3f, 3},
      {"big circle far right", 2950, 20, 50, 50, 25},
  };
  const Color col{34, 34, 34, 150};
  for (const Case& c : cases) {
    HeadlessUi ui({3060, 90});
    const FRect r{c.x, c.y, c.x + c.w, c.y + c.h};
    ui.frame([&](Ctx& ctx) { ctx.ops->fillRoundRect(r, c.radius, col); });
    Image img = ui.rasterize();
    const Color inside = img.at(int(r.x0 + r.width() / 2), int(r.y0 + r.height() / 2));
    EXPECT_LT(inside.r, 150) << c.what;
    for (int y = int(r.y0) - 1; y <= int(r.y1); ++y)
      for (int x = int(r.x0) - 1; x <= int(r.x1); ++x)
        EXPECT_GE(img.at(x, y).r + 2, inside.r) << c.what << ": seam at " << x << "," << y;
  }
}

TEST(Draw, NonZeroFillOfConcaveAndOverlappingPaths) {
  HeadlessUi ui({200, 200});
  ui.frame([&](Ctx& ctx) {
    // A concave arrow and two overlapping squares in one path, same winding.
    Path p;
    p.moveTo({10, 10}).lineTo({90, 50}).lineTo({10, 90}).lineTo({40, 50}).close();
    p.rect({110, 10, 160, 60}).rect({130, 30, 180, 80});
    // A cubic blob.
    p.moveTo({20, 120}).cubicTo({60, 100}, {100, 180}, {20, 180}).close();
    ctx.ops->fillPath(p, kRed);
  });
  Image img = ui.rasterize();
  img.writePng(artifactDir() + "/paths.png");
  EXPECT_TRUE(reddish(img.at(60, 50)));   // inside the arrow
  EXPECT_FALSE(reddish(img.at(20, 50)));  // in its notch
  EXPECT_TRUE(reddish(img.at(145, 45)));  // the overlap stays filled (non-zero)
  EXPECT_TRUE(reddish(img.at(170, 70)));
  EXPECT_TRUE(reddish(img.at(35, 150)));
  EXPECT_FALSE(reddish(img.at(100, 150)));
}

TEST(Draw, GradientOpacityAndTransforms) {
  HeadlessUi ui({300, 200});
  ui.frame([&](Ctx& ctx) {
    ctx.ops->fillRoundRect({0, 0, 200, 40}, 8, Paint::linear({0, 0}, {0, 0, 255, 255}, {200, 0}, {255, 0, 0, 255}));
    {
      OpacityScope op(ctx, 0.5f);
      ctx.ops->fillRect({0, 50, 50, 100}, {0, 0, 0, 255});
    }
    {
      // Rotated a quarter turn about (150, 150): a wide bar becomes tall.
      TransformScope t(ctx, Affine::offset(150, 150).mul(Affine::rotate(3.14159265f / 2)));
      ctx.ops->fillRect({-40, -5, 40, 5}, {0, 128, 0, 255});
    }
    ctx.ops->fillEllipse({250, 50}, 30, 15, {0, 0, 0, 255});
  });
  Image img = ui.rasterize();
  img.writePng(artifactDir() + "/gradient.png");
  Color l = img.at(10, 20), r = img.at(190, 20), m = img.at(100, 20);
  EXPECT_GT(l.b, 200);
  EXPECT_LT(l.r, 40);
  EXPECT_GT(r.r, 200);
  EXPECT_LT(r.b, 40);
  EXPECT_NEAR(m.r, 128, 20);
  Color half = img.at(25, 75);
  EXPECT_NEAR(half.r, 128, 3);
  EXPECT_EQ(img.at(150, 180).g > 100 && img.at(150, 180).r < 50, true);  // tall after rotation
  EXPECT_EQ(img.at(180, 150), kWhite);
  EXPECT_LT(img.at(250, 50).r, 30);
  EXPECT_EQ(img.at(250, 70), kWhite);   // below the flat ellipse
  EXPECT_LT(img.at(275, 50).r, 60);     // near its wide end
}

// Text under a scale or rotation is drawn where the transform puts it, even
// when its untransformed position lies outside the window.
TEST(Draw, TransformedTextIsDrawnWhereItLands) {
  HeadlessUi ui({300, 200});
  struct Case {
    Affine t;
    FPoint local;
    IRect expect;  // the window region that must hold ink
  } cases[] = {
      {Affine::scale(0.5f, 0.5f), {400, 240}, {200, 120, 260, 140}},
      {Affine::offset(150, 40).mul(Affine::rotate(3.14159265f / 2)), {0, 0}, {120, 40, 150, 110}},
      {Affine::scale(2, 2), {10, 20}, {20, 40, 140, 80}},
  };
  for (const Case& c : cases) {
    ui.settle([&](Ctx& ctx) {
      TransformScope t(ctx, c.t);
      OffsetScope off(ctx, c.local.x, c.local.y);
      Label l;
      l.color = {0, 0, 0, 255};
      l.layout(ctx, "WWWWWW");
    });
    Image img = ui.rasterize();
    int inked = 0;
    for (int y = c.expect.y0; y < c.expect.y1; ++y)
      for (int x = c.expect.x0; x < c.expect.x1; ++x) inked += img.at(x, y).r < 128;
    EXPECT_GT(inked, 50) << c.local.x << "," << c.local.y;
  }
}

TEST(Draw, RecordingsReplayAtAnOffsetAndAreasFollow) {
  HeadlessUi ui({300, 200});
  int tag = 0;
  ui.frame([&](Ctx& ctx) {
    Recorded r = record(ctx, [&](Ctx& c) {
      c.ops->fillRect({0, 0, 10, 10}, kRed);
      addArea(c, &tag, {10, 10});
      return Dims{{10, 10}, 0};
    });
    place(ctx, r.rec, 100, 50);
  });
  ASSERT_EQ(ui.last().shapes.size(), 1u);
  EXPECT_EQ(ui.last().shapes[0].bounds, (FRect{100, 50, 110, 60}));
  EXPECT_EQ(ui.area(&tag)->rect, (IRect{100, 50, 110, 60}));
  // Recorded but never placed: nothing drawn, no area.
  ui.frame([&](Ctx& ctx) {
    record(ctx, [&](Ctx& c) {
      addArea(c, &tag, {10, 10});
      return Dims{};
    });
  });
  EXPECT_EQ(ui.area(&tag), nullptr);
  // A clip clips input areas too.
  ui.frame([&](Ctx& ctx) {
    ClipScope clip(ctx, {0, 0, 50, 50});
    addArea(ctx, &tag, {100, 100});
  });
  EXPECT_EQ(ui.area(&tag)->rect, (IRect{0, 0, 50, 50}));
}

TEST(Prims, VCenterAndFieldEditorShift) {
  HeadlessUi ui({400, 200});
  int tag = 0;
  Dims d{};
  ui.settle([&](Ctx& ctx) {
    Ctx k = ctx.with({{0, 0}, {200, 41}});
    d = layoutVCenter(k, [&](Ctx& c) {
      addArea(c, &tag, {10, 20});
      return Dims{{10, 20}, 0};
    });
  });
  EXPECT_EQ(d.size, (ISize{10, 41}));
  EXPECT_EQ(ui.area(&tag)->rect.y0, 10);  // (41 − 20) / 2 truncated
  int shift = 0;
  ui.settle([&](Ctx& ctx) {
    shift = lineInkShift(ctx, ctx.fonts, "", 14);
    Ctx k = ctx.with({{0, 0}, {200, 41}});
    d = layoutFieldEditor(k, "", [&](Ctx& c) {
      addArea(c, &tag, {10, 20});
      return Dims{{10, 20}, 0};
    }, 14);
  });
  EXPECT_EQ(ui.area(&tag)->rect.y0, 10 + shift);
  EXPECT_EQ(d.size, (ISize{10, 41}));
}

}  // namespace
}  // namespace kelvaro::ui
