// The executable carries the page and the xterm.js files byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "termview/assets.h"

namespace kelvaro::termview {
namespace {

// A file that cannot be opened comes back as an empty string, not an error, so callers must check
// for that. Binary mode keeps line endings unconverted.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PageAssets, EmbeddedFilesMatchTheirSources) {
  struct Case {
    std::string_view embedded;
    std::string path;
  } cases[] = {
      {assets::PageHtml(), KELVARO_TEST_PAGE},
      {assets::XtermJs(), KELVARO_TEST_NODE_MODULES "/@xterm/xterm/lib/xterm.js"},
      {assets::XtermCss(), KELVARO_TEST_NODE_MODULES "/@xterm/xterm/css/xterm.css"},
      {assets::AddonFitJs(), KELVARO_TEST_NODE_MODULES "/@xterm/addon-fit/lib/addon-fit.js"},
  };
  for (const auto& c : cases) {
    std::string want = readFile(c.path);
    // Without this stop, a missing source would equal an empty embedded asset and pass.
    ASSERT_FALSE(want.empty()) << c.path;
    EXPECT_EQ(c.embedded.size(), want.size()) << c.path;
    // A mismatch prints only the path, not both whole files.
    EXPECT_TRUE(c.embedded == want) << c.path;
  }
  // Equality alone would accept any page found at that path.
  EXPECT_NE(assets::PageHtml().find("<title>Kelvaro</title>"), std::string_view::npos);
}

}  // namespace
}  // namespace kelvaro::termview
