// Display metrics and the web view host on a real (virtual) display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/screen.h"
#include "platform/webview.h"

namespace kelvaro::platform {
namespace {

// Run under with-xvfb -s 1280x1024x24; KELVARO_TEST_DPI says what Xft.dpi
// the runner set (none: unset).
TEST(Screen, DpiAndWorkArea) {
  ASSERT_TRUE(InitGui());
  const char* want = std::getenv("KELVARO_TEST_DPI");
  EXPECT_EQ(SystemDpi(), want ? std::atoi(want) : 96);
  EXPECT_EQ(MonitorScale(), 1);
  auto area = PrimaryWorkArea();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->left, 0);
  EXPECT_EQ(area->top, 0);
  EXPECT_EQ(area->right, 1280);
  EXPECT_EQ(area->bottom, 1024);
}

TEST(WebView, BindingsReachNativeCodeAndCloseEndsTheLoop) {
  ASSERT_TRUE(InitGui());
  auto view = WebView::Create({"t", 320, 200, true, 10, 20});
  ASSERT_TRUE(view) << view.error().message();
  std::string got;
  WebView* w = view->get();
  w->Bind("note", [&](const std::string& s) { got += s + ";"; });
  w->Bind("done", [w](const std::string&) { w->Terminate(); });
  w->Navigate("data:text/html,<script>note('a');note();Promise.resolve(note(7)).then(()=>done())</script>");
  w->Run();
  EXPECT_EQ(got, "a;;7;");
}

}  // namespace
}  // namespace kelvaro::platform
