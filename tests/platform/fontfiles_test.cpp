// The system font lookup: the face it names is a real file that draws the
// character; a character no font has finds nothing, and says it looked.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/fontfiles.h"

namespace kelvaro::platform {
namespace {

TEST(SystemFonts, NamesAFaceThatHasTheCharacter) {
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (char32_t cp : {U'A', U'\u00E9', U'\u56FD', U'\u0E01'}) {
    bool failed = true;
    auto f = SystemFontFor(cp, &failed);
    EXPECT_FALSE(failed) << unsigned(cp);
    ASSERT_TRUE(f.has_value()) << unsigned(cp);
    EXPECT_FALSE(f->family.empty()) << unsigned(cp);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, f->path.c_str(), f->index, &face), 0) << f->path;
    EXPECT_NE(FT_Get_Char_Index(face, FT_ULong(cp)), 0u) << f->path << " " << unsigned(cp);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

TEST(SystemFonts, ACharacterNoFontHasFindsNothing) {
  for (char32_t cp : {U'\uFDD0', U'\uFFFE'}) {  // noncharacters: never mapped
    bool failed = true;
    EXPECT_FALSE(SystemFontFor(cp, &failed).has_value()) << unsigned(cp);
    EXPECT_FALSE(failed) << unsigned(cp);
  }
  EXPECT_FALSE(SystemFontFor(U'\uFDD0').has_value());  // without the flag too
}

// Several threads at once get the same answers (the configuration is
// loaded once, under a lock).
TEST(SystemFonts, LooksUpFromSeveralThreads) {
  const auto want = SystemFontFor(U'\u56FD');
  ASSERT_TRUE(want.has_value());
  std::vector<std::thread> ts;
  std::vector<int> same(4, 0);
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto f = SystemFontFor(U'\u56FD');
        same[t] += f && f->path == want->path && f->index == want->index;
      }
    });
  for (auto& t : ts) t.join();
  for (int s : same) EXPECT_EQ(s, 20);
}

}  // namespace
}  // namespace kelvaro::platform
