// Fonts and text over the real Debian fonts, headless.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

#include "base/text.h"
#include "desktop/ui/prims.h"
#include "desktop/ui/text.h"
#include "headless.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace kelvaro::ui {
namespace {

namespace fs = std::filesystem;
using test::HeadlessUi;

const char* kGuo = "\xE5\x9B\xBD";    // 国
const char* kRare = "\xE9\xBE\x98";   // 龘, not in the initial glyph set

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/kelvaro-ui-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string copy(const std::string& from, const std::string& name) const {
    std::string to = path + "/" + name;
    fs::copy_file(from, to);
    return to;
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string to = path + "/" + name;
    std::ofstream(to, std::ios::binary) << bytes;
    return to;
  }
};

const std::string kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::string kLibBold = "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf";
const std::string kLibReg = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";

TEST(Fonts, CjkCollectionResolvesToSimplifiedChineseFace) {
  const auto& faces = loadCJK();
  ASSERT_FALSE(faces.empty());
  EXPECT_EQ(faces.front().path, kNoto);   // the first readable path of the list
  EXPECT_GT(faces.size(), 1u);            // every visible face of the collection
  const FontFace* sc = preferredCJK(faces);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->typeface, "Noto Sans CJK SC");
  EXPECT_NE(faces.front().typeface, "Noto Sans CJK SC");  // face 0 is another variant
  // The once-guard hands out the same list.
  EXPECT_EQ(&loadCJK(), &faces);
  FontMgr fm(FontCollection::system());
  ASSERT_NE(fm.primaryFace(), nullptr);
  EXPECT_EQ(fm.primaryFace()->typeface, "Noto Sans CJK SC");
}

// A size asked for before it is built draws the nearest built one scaled;
// once built it draws its own, and every build hands out that build's
// fonts (a font remembered from an earlier build would be freed memory).
TEST(Fonts, ResolvedFontsFollowEachBuild) {
  FontMgr fm(FontCollection::system());
  fm.build();
  auto inAtlas = [&](const ImFont* f) {
    for (ImFont* g : fm.atlas()->Fonts)
      if (g == f) return true;
    return false;
  };
  const FontRun a = fm.run(Font{}, 16);
  ASSERT_NE(a.font, nullptr);
  EXPECT_FLOAT_EQ(a.scale, 1.0f);
  for (int i = 0; i < 3; ++i) {
    const FontRun b = fm.run(Font{}, 23);
    ASSERT_NE(b.font, nullptr);
    EXPECT_EQ(b.font, a.font);  // until the build: the 16 px font, scaled
    EXPECT_FLOAT_EQ(b.scale, 23.0f / 16.0f);
  }
  ASSERT_TRUE(fm.rebuildIfNeeded());
  const FontRun c = fm.run(Font{}, 23);
  EXPECT_FLOAT_EQ(c.scale, 1.0f);
  EXPECT_TRUE(inAtlas(c.font));
  const FontRun a2 = fm.run(Font{}, 16);
  EXPECT_FLOAT_EQ(a2.scale, 1.0f);
  EXPECT_TRUE(inAtlas(a2.font));
  // A size nobody asked for since the last build goes at the next one.
  fm.setMaxTextureSize(2048);
  ASSERT_TRUE(fm.rebuildIfNeeded());
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(inAtlas(fm.run(Font{}, 16).font));
  fm.setMaxTextureSize(4096);
  ASSERT_TRUE(fm.rebuildIfNeeded());
  for (int i = 0; i < 2; ++i) {
    const FontRun a3 = fm.run(Font{}, 16);
    EXPECT_TRUE(inAtlas(a3.font));
    EXPECT_FLOAT_EQ(a3.scale, 1.0f);
  }
  const FontRun c3 = fm.run(Font{}, 23);
  EXPECT_TRUE(inAtlas(c3.font));
  EXPECT_FLOAT_EQ(c3.scale, 23.0f / 16.0f);  // dropped: scaled again until the next build
}

TEST(Fonts, CjkListOrderAndSingleFontFallback) {
  TempDir d;
  // Unreadable and unparsable files are skipped; a single font parses.
  std::string junk = d.write("junk.ttc", "not a font");
  std::string single = d.copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "single.ttf");
  auto faces = loadCJKFrom({d.path + "/missing.ttc", junk, single, kNoto});
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].path, single);
  EXPECT_TRUE(loadCJKFrom({d.path + "/none.ttc"}).empty());
}

TEST(Fonts, VisibleFacesDropsDotNamesUnlessNoneWouldRemain) {
  std::vector<FontFace> mixed = {{"a", 0, ".Hidden"}, {"a", 1, "Shown"}};
  auto v = visibleFaces(mixed);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].typeface, "Shown");
  std::vector<FontFace> hidden = {{"a", 0, ".One"}, {"a", 1, ".Two"}};
  EXPECT_EQ(visibleFaces(hidden).size(), 2u);
}

TEST(Fonts, DisplayFamiliesFirstWinsAndRegularAloneStillWins) {
  TempDir d;
  auto both = loadDisplayFrom({{d.path + "/georgiab.ttf", d.path + "/georgia.ttf"}, {kLibBold, kLibReg}});
  ASSERT_EQ(both.size(), 2u);
  for (auto& f : both) EXPECT_EQ(f.typeface, "Kelvaro");
  EXPECT_EQ(both[0].weight, Weight::Bold);
  EXPECT_EQ(both[1].weight, Weight::Regular);
  // Only the regular file of the first family present: it still wins.
  std::string reg = d.copy(kLibReg, "georgia.ttf");
  auto one = loadDisplayFrom({{d.path + "/georgiab.ttf", reg}, {kLibBold, kLibReg}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].path, reg);
  EXPECT_EQ(one[0].typeface, "Kelvaro");
  // A collection contributes every face.
  EXPECT_GT(parseDisplayFile(kNoto).size(), 1u);
  EXPECT_TRUE(parseDisplayFile(d.path + "/nothing.ttf").empty());
  EXPECT_TRUE(loadDisplayFrom({{d.path + "/x.ttf"}}).empty());
}

TEST(Fonts, WordmarkFallsBackToDefaultFamilyWithoutDisplayFaces) {
  EXPECT_EQ(wordmarkFont({}).typeface, defaultTypeface);
  EXPECT_EQ(wordmarkFont(parseDisplayFile(kLibReg)).typeface, "Kelvaro");
  const auto& disp = loadDisplay();
  ASSERT_FALSE(disp.empty());
  EXPECT_EQ(disp[0].path, kLibBold);  // Debian: the Liberation Serif family
  EXPECT_EQ(&loadDisplay(), &disp);
  // With no display faces the wordmark's font resolves to the default family.
  FontCollection c = FontCollection::system();
  c.display.clear();
  HeadlessUi ui({400, 200}, 1.0f, c);
  FontRun def{}, mark{};
  ui.settle([&](Ctx& ctx) {
    def = ctx.fonts->run(Font{}, 20);
    mark = ctx.fonts->run(wordmarkFont(ctx.fonts->collection().display), 20);
  });
  EXPECT_EQ(def.font, mark.font);
  EXPECT_FALSE(ui.fonts().hasDisplay());
}

// The em of 国 at 14 sp is about 14 px: its ink is roughly 0.9 em high.
TEST(Fonts, SizesAreCalibratedToTheEm) {
  HeadlessUi ui({400, 200}, 1.0f);
  InkBox ink;
  ui.settle([&](Ctx& ctx) { ink = glyphInk(ctx, ctx.fonts, Font{}, kGuo, 14); });
  const int h = ink.maxY - ink.minY;
  EXPECT_NEAR(h, 14 * 0.9, 2.0) << "ink height " << h;
  EXPECT_NEAR(ink.maxX - ink.minX, 14 * 0.9, 2.5);
  // FreeType's own rendering of the SC face at a 14 px em agrees.
  const FontFace* sc = preferredCJK(loadCJK());
  ASSERT_NE(sc, nullptr);
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, sc->path.c_str(), sc->index, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, 14);
  ASSERT_EQ(FT_Load_Char(face, 0x56FD, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT), 0);
  EXPECT_NEAR(h, int(face->glyph->bitmap.rows), 1);
  EXPECT_NEAR(ink.maxX - ink.minX, int(face->glyph->bitmap.width), 1);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  // At 1.5 the same text grows with the scale.
  HeadlessUi big({400, 200}, 1.5f);
  InkBox ink15;
  big.settle([&](Ctx& ctx) { ink15 = glyphInk(ctx, ctx.fonts, Font{}, kGuo, 14); });
  EXPECT_NEAR(ink15.maxY - ink15.minY, 21 * 0.9, 2.0);
}

TEST(Fonts, EachWeightHasItsOwnFontMediumItsOwnFaceSemiboldTheBold) {
  HeadlessUi ui({400, 200}, 1.0f);
  FontRun r[4];
  Weight ws[4] = {Weight::Regular, Weight::Medium, Weight::SemiBold, Weight::Bold};
  ui.settle([&](Ctx& ctx) {
    for (int i = 0; i < 4; ++i) r[i] = ctx.fonts->run(Font{"", Style::Regular, ws[i]}, 16);
  });
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(r[i].font, r[j].font) << i << " " << j;
  // The CJK faces the weights draw from: Medium from its own collection,
  // semibold from the bold one.
  auto cjkSource = [&](Weight w) {
    for (const ImFontConfig& cfg : ui.fonts().atlas()->ConfigData)
      if (std::string(cfg.Name).find("CJK") != std::string::npos &&
          std::string(cfg.Name).find(" " + std::to_string(int(w)) + " ") != std::string::npos)
        return cfg.FontDataSize;
    return 0;
  };
  ASSERT_TRUE(fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Medium.ttc"))
      << "scripts/setup installs fonts-noto-cjk-extra";
  EXPECT_NE(cjkSource(Weight::Medium), cjkSource(Weight::Regular));
  EXPECT_NE(cjkSource(Weight::Medium), cjkSource(Weight::Bold));
  EXPECT_EQ(cjkSource(Weight::SemiBold), cjkSource(Weight::Bold));
}

// Medium text draws other pixels than regular text (a modal's title).
TEST(Fonts, MediumAndRegularDifferInDrawnPixels) {
  HeadlessUi ui({300, 60}, 1.0f);
  auto draw = [&](Weight w) {
    ui.settle([&](Ctx& ctx) { layoutInkText(ctx, ctx.fonts, w, {34, 34, 34, 255}, "\xE5\x88\x86\xE5\xB1\x8F\xE8\xBF\x9E\xE6\x8E\xA5", 20); });
    test::Image img = ui.rasterize();
    long ink = 0;
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) ink += 255 - img.at(x, y).r;
    return std::make_pair(img, ink);
  };
  auto [reg, regInk] = draw(Weight::Regular);
  auto [med, medInk] = draw(Weight::Medium);
  auto [bold, boldInk] = draw(Weight::Bold);
  EXPECT_NE(reg.rgba, med.rgba);
  EXPECT_GT(medInk, regInk * 103 / 100) << "medium is heavier than regular";
  EXPECT_LT(medInk, boldInk) << "and lighter than bold";
}

TEST(Fonts, GlyphsAreAddedOnDemandWithoutRebuildLoops) {
  HeadlessUi ui({400, 200}, 1.0f);
  auto root = [&](Ctx& ctx) { layoutInkText(ctx, ctx.fonts, Weight::Regular, {0, 0, 0, 255}, kRare, 16); };
  ui.settle(root);
  FontRun run{};
  ui.frame([&](Ctx& ctx) {
    run = ctx.fonts->run(Font{}, 16);
    root(ctx);
  });
  EXPECT_NE(run.font->FindGlyphNoFallback(0x9F98), nullptr);
  // A character the collection lacks (Thai) comes from an installed system face.
  auto thai = [&](Ctx& ctx) { layoutInkText(ctx, ctx.fonts, Weight::Regular, {0, 0, 0, 255}, "\xE0\xB8\x81", 16); };
  ui.settle(thai);
  ui.frame([&](Ctx& ctx) {
    run = ctx.fonts->run(Font{}, 16);
    thai(ctx);
  });
  EXPECT_NE(run.font->FindGlyphNoFallback(0x0E01), nullptr);
  // A character no face has (a private-use code point) and one outside the
  // 16-bit range are asked once and never trigger a rebuild again.
  auto odd = [&](Ctx& ctx) {
    layoutInkText(ctx, ctx.fonts, Weight::Regular, {0, 0, 0, 255}, "\xEE\x80\x80 \xF0\x9F\x98\x80", 16);
  };
  ui.settle(odd);
  const int builds = ui.fonts().buildCount();
  for (int i = 0; i < 5; ++i) ui.frame(odd);
  EXPECT_EQ(ui.fonts().buildCount(), builds);
  EXPECT_FALSE(ui.fonts().dirty());
}

// Glyphs that come later join the atlas in its free space: the glyphs
// already there keep their place (nothing is packed again), and what is
// drawn matches an atlas built with every glyph at once. When the free
// space runs out, the atlas is packed again, larger.
TEST(Fonts, NewGlyphsJoinTheAtlasWithoutRepackingIt) {
  const std::string before = "abc \xE5\x9B\xBD";
  const std::string after = before + kRare + "\xE9\xBD\x89\xE9\xBE\x9C\xE9\xBC\x8E";  // 龘齉龜鼎
  auto root = [](const std::string& text) {
    return [text](Ctx& ctx) {
      Label{Font{}, 16}.layout(ctx, text);
      Label{Font{"", Style::Regular, Weight::Bold}, 24}.layout(ctx, text);
      // Families whose first face lacks the new characters.
      Label{Font{displayTypeface, Style::Regular, Weight::Bold}, 20}.layout(ctx, text);
      Label{Font{monoTypeface, Style::Regular, Weight::Regular}, 13}.layout(ctx, text);
    };
  };
  HeadlessUi grown({400, 200}, 1.0f);
  grown.settle(root(before));
  const ImFontAtlas* atlas = grown.fonts().atlas();
  const int texH = atlas->TexHeight;
  const ImFontGlyph a = *grown.fonts().run(Font{}, 16).font->FindGlyph('a');
  grown.fonts().takeTexChange();
  grown.settle(root(after));
  EXPECT_FALSE(grown.fonts().dirty());
  EXPECT_EQ(atlas->TexHeight, texH) << "the atlas was packed again";
  const ImFontGlyph* a2 = grown.fonts().run(Font{}, 16).font->FindGlyph('a');
  EXPECT_EQ(a2->U0, a.U0);
  EXPECT_EQ(a2->V0, a.V0);
  for (float px : {16.0f, 24.0f}) {
    const Font f = px == 16 ? Font{} : Font{"", Style::Regular, Weight::Bold};
    EXPECT_NE(grown.fonts().run(f, px).font->FindGlyphNoFallback(0x9F98), nullptr) << px;
  }
  auto change = grown.fonts().takeTexChange();
  EXPECT_FALSE(change.whole);
  EXPECT_LT(change.from, change.to) << "the rows of the new glyphs go to the texture";
  EXPECT_LE(change.to, texH);

  HeadlessUi atOnce({400, 200}, 1.0f);
  atOnce.settle(root(after));
  grown.frame(root(after));
  atOnce.frame(root(after));
  test::Image x = grown.rasterize(), y = atOnce.rasterize();
  ASSERT_EQ(x.rgba.size(), y.rgba.size());
  EXPECT_TRUE(x.rgba == y.rgba) << "glyphs added later draw other pixels";
  // The lookup tables grown glyph by glyph answer as the packed ones do.
  const std::pair<Font, float> keys[] = {{Font{}, 16.0f},
                                         {Font{"", Style::Regular, Weight::Bold}, 24.0f},
                                         {Font{displayTypeface, Style::Regular, Weight::Bold}, 20.0f},
                                         {Font{monoTypeface, Style::Regular, Weight::Regular}, 13.0f}};
  for (const auto& [font, px] : keys) {
    const ImFont* g = grown.fonts().run(font, px).font;
    const ImFont* o = atOnce.fonts().run(font, px).font;
    ASSERT_TRUE(g && o) << px;
    EXPECT_EQ(g->IndexLookup.Size, o->IndexLookup.Size) << px;
    EXPECT_EQ(g->FallbackChar, o->FallbackChar) << px;
    EXPECT_EQ(g->EllipsisChar, o->EllipsisChar) << px;
    EXPECT_EQ(g->DotChar, o->DotChar) << px;
    EXPECT_EQ(g->FallbackAdvanceX, o->FallbackAdvanceX) << px;
    EXPECT_EQ(g->FallbackGlyph, g->FindGlyph(g->FallbackChar)) << px;
    EXPECT_FALSE(g->DirtyLookupTables) << px;
    EXPECT_EQ(std::memcmp(g->Used4kPagesMap, o->Used4kPagesMap, sizeof(g->Used4kPagesMap)), 0) << px;
    int differ = 0;
    for (int c = 0; c < std::max(g->IndexLookup.Size, o->IndexLookup.Size); ++c) {
      const ImFontGlyph* a = g->FindGlyphNoFallback(ImWchar(c));
      const ImFontGlyph* b = o->FindGlyphNoFallback(ImWchar(c));
      if (!a != !b || g->GetCharAdvance(ImWchar(c)) != o->GetCharAdvance(ImWchar(c)) ||
          (a && (a->AdvanceX != b->AdvanceX || a->X0 != b->X0 || a->Y1 != b->Y1 || a->Visible != b->Visible)))
        ++differ;
    }
    EXPECT_EQ(differ, 0) << px;
  }

  // Far more glyphs than the free space holds: packed again, every glyph there.
  std::string many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 1500; ++c) appendUtf8(many, c);
  auto big = [&](Ctx& ctx) {
    Label l{Font{}, 48};
    l.wrapAnywhere = true;
    l.layout(ctx, many);
  };
  const int builds = grown.fonts().buildCount();
  grown.settle(big);
  EXPECT_FALSE(grown.fonts().dirty());
  EXPECT_GT(atlas->TexHeight, texH);
  EXPECT_GT(grown.fonts().buildCount(), builds);
  const ImFont* f48 = grown.fonts().run(Font{}, 48).font;
  for (char32_t c = 0x4E00; c < 0x4E00 + 1500; c += 97) EXPECT_NE(f48->FindGlyphNoFallback(ImWchar(c)), nullptr);
}

// Each glyph added later is the glyph a full build makes: the same box,
// advance and coverage, for every kind of source (the family's own face,
// the CJK face merged under it, a face made bold by FreeType because the
// collection has no bold one), at small and large sizes.
TEST(Fonts, GlyphsAddedLaterMatchAFullBuild) {
  FontCollection regularOnly = FontCollection::system();
  auto keepRegular = [](std::vector<FontFace>& v) {
    std::erase_if(v, [](const FontFace& f) { return f.weight != Weight::Regular; });
  };
  keepRegular(regularOnly.defaults);
  keepRegular(regularOnly.display);
  const struct {
    const char* name;
    FontCollection fonts;
  } cases[] = {{"system", FontCollection::system()}, {"regular faces only", regularOnly}};
  const std::pair<Font, float> keys[] = {{Font{}, 11.0f},
                                         {Font{}, 16.0f},
                                         {Font{"", Style::Regular, Weight::SemiBold}, 15.0f},
                                         {Font{"", Style::Regular, Weight::Bold}, 31.0f},
                                         {Font{displayTypeface, Style::Regular, Weight::Bold}, 20.0f},
                                         {Font{monoTypeface, Style::Regular, Weight::Bold}, 13.0f}};
  const std::string before = "abc \xE5\x9B\xBD";
  // New: CJK ideographs, Greek (the CJK face has it, and so has the mono face).
  const std::string added = "\xE9\xBE\x98\xE9\xBD\x89\xE9\xBC\x8E\xCE\xB1\xCE\xB2\xCE\xA9";
  const std::string after = before + added;
  auto root = [&](const std::string& text) {
    return [&, text](Ctx& ctx) {
      for (const auto& [font, px] : keys) Label{font, px}.layout(ctx, text);
    };
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessUi grown({600, 400}, 1.0f, c.fonts);
    grown.settle(root(before));
    const int builds = grown.fonts().buildCount();
    const int texH = grown.fonts().atlas()->TexHeight;
    grown.settle(root(after));
    ASSERT_EQ(grown.fonts().atlas()->TexHeight, texH) << "packed again";
    ASSERT_GT(grown.fonts().buildCount(), builds);
    HeadlessUi atOnce({600, 400}, 1.0f, c.fonts);
    atOnce.settle(root(after));
    const ImFontAtlas* ga = grown.fonts().atlas();
    const ImFontAtlas* oa = atOnce.fonts().atlas();
    ASSERT_TRUE(ga->TexPixelsAlpha8 && oa->TexPixelsAlpha8);
    auto coverage = [](const ImFontAtlas* a, const ImFontGlyph* g) {
      std::vector<unsigned char> out;
      const int x0 = int(std::lround(g->U0 * float(a->TexWidth))), y0 = int(std::lround(g->V0 * float(a->TexHeight)));
      const int w = int(g->X1 - g->X0), h = int(g->Y1 - g->Y0);
      for (int y = 0; y < h; ++y)
        out.insert(out.end(), a->TexPixelsAlpha8 + size_t(y0 + y) * a->TexWidth + x0,
                   a->TexPixelsAlpha8 + size_t(y0 + y) * a->TexWidth + x0 + w);
      return out;
    };
    for (const auto& [font, px] : keys) {
      const ImFont* g = grown.fonts().run(font, px).font;
      const ImFont* o = atOnce.fonts().run(font, px).font;
      ASSERT_TRUE(g && o) << px;
      size_t i = 0;
      while (i < added.size()) {
        const char32_t cp = decodeUtf8(added, i);
        const ImFontGlyph* a = g->FindGlyphNoFallback(ImWchar(cp));
        const ImFontGlyph* b = o->FindGlyphNoFallback(ImWchar(cp));
        ASSERT_TRUE(a && b) << px << " U+" << std::hex << unsigned(cp);
        EXPECT_EQ(std::make_tuple(a->X0, a->Y0, a->X1, a->Y1, a->AdvanceX, a->Visible),
                  std::make_tuple(b->X0, b->Y0, b->X1, b->Y1, b->AdvanceX, b->Visible))
            << px << " U+" << std::hex << unsigned(cp);
        EXPECT_TRUE(coverage(ga, a) == coverage(oa, b)) << px << " U+" << std::hex << unsigned(cp);
      }
    }
    grown.frame(root(after));
    atOnce.frame(root(after));
    EXPECT_TRUE(grown.rasterize().rgba == atOnce.rasterize().rgba) << "glyphs added later draw other pixels";
  }
}

// Redraw requests of a headless UI, as the window's loop waits for them.
struct RedrawWaiter {
  Scheduler& sched;
  std::mutex m;
  std::condition_variable cv;
  explicit RedrawWaiter(HeadlessUi& ui) : sched(ui.runtime().scheduler()) {
    sched.setWaker([this] {
      std::lock_guard<std::mutex> lk(m);
      cv.notify_all();
    });
  }
  ~RedrawWaiter() { sched.setWaker(nullptr); }
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, limit, [&] { return sched.takeRedraw(); });
  }
};

// With the glyph worker (the window's way), the frame that asks for new
// glyphs hands them over and no frame is asked for until they are ready;
// the frame after that shows them, and they are the glyphs a rebuild that
// rasterises them itself adds: the same boxes, advances, places and
// coverage.
TEST(Fonts, GlyphsFromTheWorkerMatchTheOnesAddedInTheFrame) {
  const std::pair<Font, float> keys[] = {{Font{}, 11.0f},
                                         {Font{}, 16.0f},
                                         {Font{"", Style::Regular, Weight::SemiBold}, 15.0f},
                                         {Font{displayTypeface, Style::Regular, Weight::Bold}, 20.0f},
                                         {Font{monoTypeface, Style::Regular, Weight::Bold}, 13.0f}};
  const std::string before = "abc \xE5\x9B\xBD";
  const std::string added = "\xE9\xBE\x98\xE9\xBD\x89\xE9\xBC\x8E\xCE\xB1\xCE\xB2\xCE\xA9";
  const std::string after = before + added;
  auto root = [&](const std::string& text) {
    return [&, text](Ctx& ctx) {
      for (const auto& [font, px] : keys) Label{font, px}.layout(ctx, text);
    };
  };
  HeadlessUi inFrame({600, 400}, 1.0f);
  inFrame.settle(root(before));
  inFrame.settle(root(after));
  ASSERT_FALSE(inFrame.fonts().dirty());

  HeadlessUi worked({600, 400}, 1.0f);
  worked.fonts().setGlyphWorker(true);
  worked.settle(root(before));
  ASSERT_FALSE(worked.fonts().dirty());
  const int builds = worked.fonts().buildCount();
  RedrawWaiter redraws(worked);
  redraws.sched.takeRedraw();
  worked.frame(root(after));
  EXPECT_TRUE(worked.fonts().dirty()) << "the glyphs are on their way";
  ASSERT_TRUE(redraws.wait()) << "the glyphs' landing asks for a frame";
  EXPECT_TRUE(worked.fonts().wantsFrame());
  EXPECT_EQ(worked.fonts().buildCount(), builds) << "nothing is added before a frame";
  EXPECT_TRUE(worked.frame(root(after)).fontsRebuilt);
  EXPECT_FALSE(worked.fonts().dirty());
  EXPECT_FALSE(worked.fonts().wantsFrame());
  EXPECT_EQ(worked.fonts().buildCount(), builds + 1) << "added in free space, not packed again";
  auto change = worked.fonts().takeTexChange();
  EXPECT_LT(change.from, change.to);

  const ImFontAtlas* wa = worked.fonts().atlas();
  const ImFontAtlas* fa = inFrame.fonts().atlas();
  ASSERT_EQ(wa->TexWidth, fa->TexWidth);
  ASSERT_EQ(wa->TexHeight, fa->TexHeight);
  EXPECT_EQ(std::memcmp(wa->TexPixelsAlpha8, fa->TexPixelsAlpha8, size_t(wa->TexWidth) * size_t(wa->TexHeight)), 0)
      << "the atlases differ";
  for (const auto& [font, px] : keys) {
    const ImFont* w = worked.fonts().run(font, px).font;
    const ImFont* f = inFrame.fonts().run(font, px).font;
    ASSERT_TRUE(w && f) << px;
    ASSERT_EQ(w->Glyphs.Size, f->Glyphs.Size) << px;
    for (int i = 0; i < w->Glyphs.Size; ++i) {
      const ImFontGlyph& a = w->Glyphs[i];
      const ImFontGlyph& b = f->Glyphs[i];
      EXPECT_EQ(std::make_tuple(a.Codepoint, a.X0, a.Y0, a.X1, a.Y1, a.U0, a.V0, a.U1, a.V1, a.AdvanceX),
                std::make_tuple(b.Codepoint, b.X0, b.Y0, b.X1, b.Y1, b.U0, b.V0, b.U1, b.V1, b.AdvanceX))
          << px << " glyph " << i;
    }
  }
  worked.frame(root(after));
  inFrame.frame(root(after));
  EXPECT_TRUE(worked.rasterize().rgba == inFrame.rasterize().rgba);
  // Idle: nothing pending asks for frames.
  redraws.sched.takeRedraw();
  worked.frame(root(after));
  EXPECT_FALSE(redraws.sched.takeRedraw());
}

// The hand-off under way (also run under ThreadSanitizer): frames go on
// while the worker rasterises, new sizes pack the atlas again under a job
// in flight, and a manager goes with a job in flight. Every glyph arrives,
// as a rebuild that rasterises them itself adds them.
TEST(Fonts, GlyphWorkerHandOffWhileFramesGoOn) {
  std::string all;
  HeadlessUi ui({600, 400}, 1.0f);
  ui.fonts().setGlyphWorker(true);
  RedrawWaiter redraws(ui);
  std::vector<std::string> pages;
  for (int p = 0; p < 12; ++p) {
    std::string page;
    for (char32_t c = 0x5000 + char32_t(p) * 40; c < 0x5000 + char32_t(p + 1) * 40; ++c) appendUtf8(page, c);
    pages.push_back(page);
  }
  float px = 14;
  auto root = [&](Ctx& ctx) {
    Label l{Font{}, px};
    l.wrapAnywhere = true;
    l.layout(ctx, all);
    Label{Font{"", Style::Regular, Weight::Bold}, 18}.layout(ctx, all);
  };
  for (size_t p = 0; p < pages.size(); ++p) {
    all += pages[p];
    if (p % 4 == 3) px += 1;  // a new size: packed again, whatever is in flight
    for (int i = 0; i < 3; ++i) ui.frame(root);  // not waiting for the worker
  }
  for (int i = 0; i < 200 && ui.fonts().dirty(); ++i) {
    if (!ui.fonts().wantsFrame()) {
      ASSERT_TRUE(redraws.wait());
    }
    ui.frame(root);
  }
  ASSERT_FALSE(ui.fonts().dirty());
  ui.frame(root);
  HeadlessUi inFrame({600, 400}, 1.0f);
  inFrame.settle(root, 200);
  inFrame.frame(root);
  for (const auto& [font, size] : {std::pair<Font, float>{Font{}, px}, {Font{"", Style::Regular, Weight::Bold}, 18.0f}}) {
    const ImFont* w = ui.fonts().run(font, size).font;
    const ImFont* f = inFrame.fonts().run(font, size).font;
    ASSERT_TRUE(w && f);
    size_t i = 0;
    while (i < all.size()) {
      const char32_t cp = decodeUtf8(all, i);
      const ImFontGlyph* a = w->FindGlyphNoFallback(ImWchar(cp));
      const ImFontGlyph* b = f->FindGlyphNoFallback(ImWchar(cp));
      ASSERT_TRUE(a && b) << size << " U+" << std::hex << unsigned(cp);
      EXPECT_EQ(std::make_tuple(a->X0, a->Y0, a->X1, a->Y1, a->AdvanceX),
                std::make_tuple(b->X0, b->Y0, b->X1, b->Y1, b->AdvanceX));
    }
  }
  EXPECT_TRUE(ui.rasterize().rgba == inFrame.rasterize().rgba);
  // Gone with a job in flight: the worker stops, nothing is called after.
  {
    HeadlessUi gone({600, 400}, 1.0f);
    gone.fonts().setGlyphWorker(true);
    gone.settle(root);
    std::string more;
    for (char32_t c = 0x7000; c < 0x7000 + 24; ++c) appendUtf8(more, c);
    gone.frame([&](Ctx& ctx) { Label{Font{}, 14}.layout(ctx, more); });
  }
}

// The ink table: empty and blank texts fall back to the label box; a
// negative left bearing grows the width; a cut text is measured cut.
TEST(InkText, Table) {
  HeadlessUi ui({600, 200}, 1.0f);
  struct Case {
    std::string text;
    int maxW;
  };
  std::vector<Case> cases = {{"", 400}, {"   ", 400}, {"j", 400}, {"Hello", 400},
                             {"A long label that is much wider than the room", 80}};
  for (const auto& c : cases) {
    InkLabel lab{};
    Dims d{};
    ui.settle([&](Ctx& ctx) {
      Ctx k = ctx.with({{0, 0}, {c.maxW, 100}});
      lab = layoutInkLabel(k, k.fonts, Weight::Regular, {0, 0, 0, 255}, c.text, 16);
      d = layoutInkText(k, k.fonts, Weight::Regular, {0, 0, 0, 255}, c.text, 16);
    });
    SCOPED_TRACE(c.text);
    EXPECT_GE(d.size.x, 1);
    EXPECT_GE(d.size.y, 1);
    if (c.text.empty() || c.text == "   ") {
      EXPECT_EQ(lab.ink, (InkBox{0, 0, lab.width, lab.height}));
      EXPECT_EQ(d.size.y, lab.height);
      EXPECT_GT(d.size.y, 10);
    }
    if (c.text == "j") {
      ASSERT_LT(lab.ink.minX, 0) << "DejaVu/Noto j has a negative left bearing";
      EXPECT_EQ(d.size.x, -lab.ink.minX + std::max(lab.width, lab.ink.maxX));
    }
    if (c.maxW == 80) {
      const DrawnText* t = nullptr;
      for (auto& dt : ui.last().texts)
        if (dt.text.find("\xE2\x80\xA6") != std::string::npos) t = &dt;
      ASSERT_NE(t, nullptr) << "the label is cut with an ellipsis";
      EXPECT_LE(lab.ink.maxX, 80);
      EXPECT_LE(d.size.x, 80);
    }
  }
}

// What layoutInkText returns is where its glyphs are drawn: the inked
// pixels fill the returned box from its top-left corner (a glyph reaching
// left of its origin, as "j" does, is moved into the box).
TEST(InkText, DrawnPixelsFillTheReturnedBox) {
  HeadlessUi ui({300, 120}, 1.0f);
  struct Case {
    const char* text;
    Weight weight;
    float sp;
  } cases[] = {{"j", Weight::Regular, 16}, {"\xE5\x9B\xBD", Weight::Regular, 14}, {"Hello, gy", Weight::Bold, 13},
               {"\xE4\xB8\xBB\xE6\x9C\xBA 10.0.0.1", Weight::Medium, 20}};
  for (const Case& c : cases) {
    Dims d{};
    ui.settle([&](Ctx& ctx) {
      OffsetScope off(ctx, 40, 30);
      Ctx k = ctx.with(Constraints::loose({250, 80}));
      d = layoutInkText(k, k.fonts, c.weight, {0, 0, 0, 255}, c.text, c.sp);
    });
    test::Image img = ui.rasterize();
    int x0 = img.w, y0 = img.h, x1 = -1, y1 = -1;
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x)
        if (img.at(x, y).r < 250) {
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x + 1);
          y1 = std::max(y1, y + 1);
        }
    SCOPED_TRACE(c.text);
    ASSERT_GE(x1, 0) << "nothing drawn";
    // Anti-aliased edges may leave the outermost row or column of the box blank.
    EXPECT_NEAR(x0, 40, 1);
    EXPECT_NEAR(y0, 30, 1);
    EXPECT_NEAR(y1, 30 + d.size.y, 1);
    EXPECT_LE(x1, 40 + d.size.x);
    EXPECT_GE(x0, 40);
    EXPECT_GE(y0, 30);
  }
}

// Ill-formed UTF-8 (a file name, remote output) is measured as it is drawn:
// each bad sequence is one U+FFFD for both.
TEST(Label, IllFormedTextIsMeasuredAsDrawn) {
  HeadlessUi ui({600, 200}, 1.0f);
  const std::string bad = "ab\xE4\xB8 c\xFF\xC3";
  Dims d{};
  InkBox ink{};
  ui.settle([&](Ctx& ctx) {
    Ctx k = ctx.with(Constraints::loose(ctx.cs.max));
    d = Label{}.layout(k, bad);
    ink = glyphInk(k, k.fonts, Font{}, bad, 16);
  });
  ASSERT_EQ(ui.last().texts.size(), 1u);
  const std::string& drawn = ui.last().texts[0].text;
  EXPECT_TRUE(isValidUtf8(drawn));
  EXPECT_EQ(drawn, "ab\xEF\xBF\xBD c\xEF\xBF\xBD\xEF\xBF\xBD");
  FontRun run = ui.fonts().run(Font{}, 16);
  EXPECT_EQ(d.size.x, int(std::ceil(textWidth(run, drawn))));
  EXPECT_EQ(ink, inkOfLine(run, drawn));
}

TEST(InkText, EmptySampleShiftsLikeTheCjkSample) {
  HeadlessUi ui({600, 200}, 1.0f);
  int a = 0, b = 0;
  ui.settle([&](Ctx& ctx) {
    a = lineInkShift(ctx, ctx.fonts, "", 14);
    b = lineInkShift(ctx, ctx.fonts, kGuo, 14);
  });
  EXPECT_EQ(a, b);
  int none = 1;
  ui.frame([&](Ctx& ctx) { none = lineInkShift(ctx, nullptr, "x", 14); });
  EXPECT_EQ(none, 0);
  InkBox e{1, 1, 1, 1};
  ui.frame([&](Ctx& ctx) { e = glyphInk(ctx, nullptr, Font{}, "x", 14); });
  EXPECT_EQ(e, InkBox{});
}

// The ink box of wrapped text covers every line where it is drawn.
TEST(Label, InkOfWrappedMultiLineText) {
  HeadlessUi ui({400, 300});
  struct Case {
    std::string text;
    int maxW, maxLines;
    TextAlign align;
    int lines;
  } cases[] = {
      {"\xE4\xB8\xBB\xE6\x9C\xBA\xE4\xB8\xBB\xE6\x9C\xBA\xE4\xB8\xBB\xE6\x9C\xBA", 40, 0, TextAlign::Start, 3},
      {"gy one\nTwo", 300, 0, TextAlign::Middle, 2},
      {"alpha beta gamma delta", 60, 2, TextAlign::End, 2},
      {"   ", 300, 0, TextAlign::Start, 0},
  };
  for (const Case& c : cases) {
    Label l;
    l.color = {0, 0, 0, 255};
    l.maxLines = c.maxLines;
    l.align = c.align;
    InkBox ink;
    Dims d;
    ui.settle([&](Ctx& ctx) {
      Ctx k = ctx.with({{0, 0}, {c.maxW, 300}});
      ink = l.ink(k, c.text);
      d = l.layout(k, c.text);
    });
    if (c.lines == 0) {
      EXPECT_TRUE(ink.empty());
      continue;
    }
    // Every inked pixel lies in the box, and the box is tight on each side.
    test::Image img = ui.rasterize();
    InkBox seen{1 << 20, 1 << 20, -1, -1};
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x)
        if (img.at(x, y).r < 200)
          seen = {std::min(seen.minX, x), std::min(seen.minY, y), std::max(seen.maxX, x + 1), std::max(seen.maxY, y + 1)};
    EXPECT_LE(ink.minX, seen.minX) << c.text;
    EXPECT_LE(ink.minY, seen.minY) << c.text;
    EXPECT_GE(ink.maxX, seen.maxX) << c.text;
    EXPECT_GE(ink.maxY, seen.maxY) << c.text;
    EXPECT_NEAR(ink.minY, seen.minY, 2) << c.text;
    EXPECT_NEAR(ink.maxY, seen.maxY, 2) << c.text;
    EXPECT_GT(ink.maxY - ink.minY, d.size.y / c.lines * (c.lines - 1)) << c.text << ": spans the lines";
  }
}

TEST(Label, LinesEllipsisAndAlignment) {
  HeadlessUi ui({600, 400}, 1.0f);
  Dims d{};
  ui.settle([&](Ctx& ctx) {
    Ctx k = ctx.with({{0, 0}, {120, 400}});
    Label l;
    l.maxLines = 2;
    d = l.layout(k, "one two three four five six seven eight nine ten");
  });
  auto texts = ui.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].substr(texts[1].size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(d.size.x, 120);
  // Chinese text wraps between ideographs; centred text sits in the middle.
  ui.settle([&](Ctx& ctx) {
    Ctx k = ctx.with({{200, 0}, {200, 400}});
    Label l;
    l.align = TextAlign::Middle;
    d = l.layout(k, "\xE4\xB8\xBB\xE6\x9C\xBA");  // 主机
  });
  ASSERT_EQ(ui.last().texts.size(), 1u);
  const DrawnText& t = ui.last().texts[0];
  EXPECT_EQ(d.size.x, 200);
  EXPECT_NEAR(t.pos.x, (200 - 32) / 2, 2);
}

}  // namespace
}  // namespace kelvaro::ui

namespace kelvaro::ui {
namespace {

TEST(Fonts, ScaleChangeRebuildsOnlyTheSizesInUse) {
  test::HeadlessUi ui({400, 200}, 1.0f);
  auto root = [&](Ctx& ctx) { Label{Font{}, 14}.layout(ctx, "abc"); };
  ui.settle(root);
  FontRun r14 = ui.fonts().run(Font{}, 14);
  EXPECT_FLOAT_EQ(r14.scale, 1.0f);
  ui.setScale(2.0f);
  // The first frame at the new scale draws the nearest size scaled...
  ui.frame(root);
  EXPECT_TRUE(ui.fonts().dirty());
  ui.settle(root);
  EXPECT_FALSE(ui.fonts().dirty());
  FontRun r28 = ui.fonts().run(Font{}, 28);
  EXPECT_FLOAT_EQ(r28.scale, 1.0f);
  // ...and after the next rebuild the old size has gone.
  ui.fonts().preload("\xE9\xBE\x98");  // a new glyph forces a rebuild
  ui.frame(root);
  ui.frame(root);
  FontRun old = ui.fonts().run(Font{}, 14);
  EXPECT_NE(old.scale, 1.0f);
}

// The atlas reads the font files where they are mapped: every input of
// every size points into a mapping of a font file, and two sizes of one face
// share one pointer (a copy per font and size would cost tens of megabytes
// for the CJK collection at each build).
TEST(Fonts, AtlasReadsTheMappedFilesWithoutCopies) {
  test::HeadlessUi ui({400, 200}, 1.0f);
  auto root = [&](Ctx& ctx) {
    Label{Font{}, 12}.layout(ctx, "abc");
    Label{Font{}, 24}.layout(ctx, "abc");
  };
  ui.settle(root);
  struct Range {
    uintptr_t from, to;
    std::string path;
  };
  std::vector<Range> maps;
  std::ifstream in("/proc/self/maps");
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string span, perms, offset, dev, inode, path;
    ls >> span >> perms >> offset >> dev >> inode >> path;
    if (path.empty()) continue;
    auto dash = span.find('-');
    maps.push_back({std::stoull(span.substr(0, dash), nullptr, 16), std::stoull(span.substr(dash + 1), nullptr, 16), path});
  }
  auto fileOf = [&](const void* p) -> std::string {
    auto a = reinterpret_cast<uintptr_t>(p);
    for (const auto& m : maps)
      if (a >= m.from && a < m.to) return m.path;
    return {};
  };
  const ImFontAtlas* atlas = ui.fonts().atlas();
  ASSERT_GE(atlas->ConfigData.Size, 2);
  std::map<std::string, std::set<const void*>> byFile;
  for (const ImFontConfig& c : atlas->ConfigData) {
    std::string file = fileOf(c.FontData);
    EXPECT_NE(file.find("/fonts/"), std::string::npos) << c.Name << " reads " << (file.empty() ? "a heap copy" : file);
    byFile[file].insert(c.FontData);
  }
  for (const auto& [file, ptrs] : byFile) EXPECT_EQ(ptrs.size(), 1u) << file << " is read through several copies";
  EXPECT_LT(byFile.size(), size_t(atlas->ConfigData.Size));  // the two sizes share their files
}

}  // namespace
}  // namespace kelvaro::ui
