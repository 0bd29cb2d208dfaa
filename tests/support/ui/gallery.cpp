// Test support: draws the UI layer's primitives and CJK text in the four
// weights in a real window, saves a screenshot and checks a few pixels.
//   kelvaro_ui_gallery --scale 1.5 --out gallery.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "desktop/ui/ui.h"

using namespace kelvaro::ui;

namespace {

// Builds one frame of the page. The lambdas above the return are widgets: each takes a context,
// draws through it and returns its size. Nothing is drawn until the column at the end runs them in
// order, so what they capture by reference is still alive then.
Dims gallery(Ctx& ctx) {
  FontMgr* f = ctx.fonts;
  const Color text{34, 34, 34, 255};
  // The inner lambda copies s and f, because the column runs it after title has returned and its
  // parameter is gone.
  auto title = [&](const char* s) {
    return rigid([=](Ctx& c) { return layoutInkText(c, f, Weight::SemiBold, {79, 79, 79, 255}, s, 14); });
  };
  auto shapes = [&](Ctx& c) {
    // Every x below is a multiple of s plus a growing gap of 12 dp per shape. At scale 1, s is 60:
    // the gradient spans 0 to 120, the bordered square starts at 132, the ellipse at 204, the star
    // at 276 and the curve at 348.
    const int s = c.dp(60);
    // Header gradient, bordered rounded rect, ellipse, a concave star, strokes.
    c.ops->fillRoundRect({0, 0, float(s * 2), float(s)}, float(c.dp(8)),
                         Paint::linear({0, 0}, {58, 47, 158, 255}, {float(s * 2), float(s)}, {12, 110, 138, 255}));
    {
      OffsetScope o(c, float(s * 2 + c.dp(12)), 0);
      paintRoundedRect(c, {0, 0, float(s), float(s)}, float(c.dp(12)), float(c.dp(2)), {232, 242, 255, 255},
                       {0, 113, 255, 255});
    }
    // The offset of the square ended with its block, so from here on coordinates count from the
    // row's own origin again.
    c.ops->fillEllipse({float(s * 3 + c.dp(24)) + s / 2.0f, s / 2.0f}, s / 2.0f, s / 3.0f, {240, 180, 41, 255});
    Path star;
    const float cx = float(s * 4 + c.dp(36)) + s / 2.0f, cy = s / 2.0f, R = s / 2.0f;
    for (int i = 0; i < 5; ++i) {
      // Starts at -90 degrees, the top since y grows downwards, and steps by two fifths of a turn
      // (144 degrees). Joining every second corner gives the star; a step of one fifth would give
      // a plain convex pentagon.
      float a = -1.5708f + i * 2 * 3.14159265f * 2 / 5;
      FPoint p{cx + R * std::cos(a), cy + R * std::sin(a)};
      if (i == 0) star.moveTo(p); else star.lineTo(p);
    }
    star.close();
    c.ops->fillPath(star, {211, 47, 47, 255});
    Path curve;
    // At scale 1 the quadratic arch runs from (348,60) to (408,60) with its control point at
    // (378,0), then the cubic continues from there to (468,0).
    curve.moveTo({float(s * 5 + c.dp(48)), float(s)})
        .quadTo({float(s * 5 + c.dp(48)) + s / 2.0f, 0}, {float(s * 6 + c.dp(48)), float(s)})
        .cubicTo({float(s * 6 + c.dp(48)), 0}, {float(s * 7 + c.dp(48)), float(s)}, {float(s * 7 + c.dp(48)), 0});
    c.ops->strokePath(curve, float(c.dp(2)), {26, 155, 92, 255});
    // The shapes are drawn straight through ops, so their size has to be stated by hand: seven
    // squares plus four gaps, 468 by 60 at scale 1. It must follow any change to the offsets
    // above, or the column places the next items wrongly.
    return Dims{{s * 7 + c.dp(48), s}, 0};
  };
  auto surface = [&](Ctx& c) {
    Ctx k = c.with(Constraints::tight({c.dp(160), c.dp(60)}));
    return layoutSurface(k, [&](Ctx& c2) {
      // The fill has square corners and spans all the room given, so rounding seen in the picture
      // has to come from the surface around it.
      c2.ops->fillRect({0, 0, float(c2.cs.max.x), float(c2.cs.max.y)}, {197, 220, 255, 255});
      return Inset::uniform(10).layout(c2, [&](Ctx& c3) {
        return layoutInkText(c3, f, Weight::Regular, text, "\xE5\x9C\x86\xE8\xA7\x92\xE8\xA3\x81\xE5\x89\xAA", 14);
      });
    }, 12, {255, 255, 255, 255}, {221, 221, 221, 255});
  };
  auto weights = [&](Ctx& c) {
    auto sample = [&](Weight w) {
      // Captured by value, since the returned widget is run by the row after sample has returned
      // and w is gone.
      return [=](Ctx& c2) {
        return Inset{0, 16, 0, 0}.layout(c2, [=](Ctx& c3) {
          return layoutInkText(c3, f, w, {34, 34, 34, 255}, "\xE4\xB8\xBB\xE6\x9C\xBA \xE8\xBF\x9E\xE6\x8E\xA5\xE4\xB8\xAD Kelvaro", 16);
        });
      };
    };
    auto w0 = sample(Weight::Regular), w1 = sample(Weight::Medium), w2 = sample(Weight::SemiBold),
         w3 = sample(Weight::Bold);
    return row(c, Alignment::Middle, {rigid(w0), rigid(w1), rigid(w2), rigid(w3)});
  };
  // Static because gallery runs anew for every frame; a plain local would lose the list's state
  // each time.
  static ListState listState;
  // Drops the minimum size and keeps the maximum, so the content may be smaller than the window.
  Ctx k = ctx.with(Constraints::loose(ctx.cs.max));
  return Inset::uniform(16).layout(k, [&](Ctx& c) {
    return column(c, Alignment::Start,
                  {title("Shapes"), rigid(gap(0, 8)), rigid(shapes), rigid(gap(0, 16)), title("Surface"),
                   rigid(gap(0, 8)), rigid(surface), rigid(gap(0, 16)), title("\xE5\xAD\x97\xE9\x87\x8D"),
                   rigid(gap(0, 8)), rigid(weights), rigid(gap(0, 12)),
                   rigid([&](Ctx& c2) {
                     Label l;
                     // This assignment replaces the whole font, so the weight has to be set after
                     // it.
                     l.font = wordmarkFont(c2.fonts->collection().display);
                     l.font.weight = Weight::Bold;
                     l.sizeSp = 32;
                     l.color = {58, 47, 158, 255};
                     return l.layout(c2, "Kelvaro");
                   }),
                   rigid(gap(0, 12)),
                   rigid([&](Ctx& c2) {
                     Ctx k2 = c2.with({{0, 0}, {c2.dp(200), c2.dp(40)}});
                     Label l;
                     l.maxLines = 1;
                     return l.layout(k2, "A label too long for its room is cut with an ellipsis");
                   }),
                   rigid(gap(0, 12)),
                   rigid(gap(0, 12)), rigid([](Ctx& c2) { return layoutRule(c2, {238, 241, 246, 255}); }), rigid(gap(0, 12)),
                   rigid([&](Ctx& c2) {
                     Ctx k2 = c2.with({{0, 0}, {c2.dp(300), c2.dp(120)}});
                     return list(k2, listState, ListStyle{}, 2000, [&](Ctx& c3, int i) {
                       Label l;
                       l.sizeSp = 13;
                       return Inset{2, 4, 2, 4}.layout(c3, [&](Ctx& c4) {
                         return l.layout(c4, "\xE8\xA1\x8C " + std::to_string(i));
                       });
                     });
                   })});
  });
}

}  // namespace

// Draws frames until the picture is stable, saves it, then checks it. The file is written before
// the check, so a run that fails on its pixels still leaves a picture to look at. Each failure
// returns 1.
int main(int argc, char** argv) {
  float scale = 1.0f;
  std::string out = "gallery.png";
  // Stops one short of the end so that an option always has a value to take; a last argument
  // standing alone is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--scale")) scale = std::strtof(argv[++i], nullptr);
    else if (!std::strcmp(argv[i], "--out")) out = argv[++i];
  }
  HostOptions o;
  o.title = "Kelvaro gallery";
  o.widthDp = 760;
  o.heightDp = 620;
  o.scale = scale;
  auto host = Host::create(o);
  if (!host) {
    std::fprintf(stderr, "gallery: %s\n", host.error().message().c_str());
    return 1;
  }
  Host& h = **host;
  h.setCapture(true);
  int frames = 0;
  h.run([&](Ctx& ctx) {
    gallery(ctx);
    ++frames;
    // Draws at least three frames, and more while the fonts are dirty. If they are dirty in frame
    // 3 and clean in frame 4, the run ends with frame 4; until then each frame asks for the next.
    if (frames >= 3 && !ctx.fonts->dirty())
      h.quit();
    else
      ctx.invalidate();
  });
  int w = 0, hh = 0;
  std::vector<uint8_t> px = h.readPixels(w, hh);
  if (px.empty() || !stbi_write_png(out.c_str(), w, hh, 4, px.data(), w * 4)) {
    std::fprintf(stderr, "gallery: no frame captured\n");
    return 1;
  }
  // A few pixels: the gradient's start colour near the top-left of the
  // shapes row, white background at the bottom right.
  auto at = [&](int x, int y) { return px.data() + (size_t(y) * w + x) * 4; };
  // The 16 is the page's inset. At scale 1 the sample is taken at (22,56), at scale 1.5 at
  // (33,84).
  const int gx = roundPx((16 + 6) * scale), gy = roundPx((16 + 30) * scale);
  const uint8_t* g = at(gx, gy + roundPx(10 * scale));
  const uint8_t* bg = at(w - 3, hh - 3);
  // The gradient starts at (58,47,158), well inside these limits, while a white pixel fails on red
  // and the grey title text (79,79,79) fails on blue. The background has to match exactly.
  bool ok = g[2] > 100 && g[0] < 120 && bg[0] == 255 && bg[1] == 255 && bg[2] == 255;
  if (!ok) {
    std::fprintf(stderr, "gallery: unexpected pixels (%d,%d,%d) (%d,%d,%d)\n", g[0], g[1], g[2], bg[0], bg[1], bg[2]);
    return 1;
  }
  std::printf("gallery: %dx%d at %.2f -> %s (%d frames)\n", w, hh, scale, out.c_str(), frames);
  return 0;
}
