// The base of the team and admin pages' headless frame tests: the record
// against the service double with wide identifiers, Ann and Bob, the frames
// and theme, and the steps both drive the pages with. A test draws its pages
// in draw().
#pragma once

#include <filesystem>
#include <string>

#include "fixture.h"
#include "desktop/widgets/theme.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop::testing {

// Above 2^53: identifiers a double would round.
constexpr uint64_t kWide = (uint64_t(1) << 53) + 11;

class PagesTest : public AppTest {
 protected:
  // Screenshots go to artifacts/<shots>-<name>.png.
  explicit PagesTest(std::string shots) : shots_(std::move(shots)) {}

  void SetUp() override {
    AppTest::SetUp();
    svc.setNextId(kWide);
    ann = user("ann@x.test", "Ann");
    bobID = svc.addUser("BOB@Y.COM", "Bob", "pw-123456");
    th = NewTheme(&ui.fonts());
  }

  virtual void draw(ui::Ctx& c) = 0;
  void frame() {
    ui.frame([this](ui::Ctx& c) { draw(c); });
  }
  // Lets the background tasks end, then draws what they left.
  void settleFrames() {
    ASSERT_TRUE(app->tasks.waitIdle(10s)) << "background tasks did not end";
    ui.settle([this](ui::Ctx& c) { draw(c); });
  }
  // Clicks the middle of the area the tag had in the last frame.
  void clickTag(const void* tag) {
    const ui::AreaInfo* a = ui.area(tag);
    ASSERT_NE(a, nullptr) << "no input area for the tag";
    ui.click((a->rect.x0 + a->rect.x1) / 2.f, (a->rect.y0 + a->rect.y1) / 2.f);
    frame();
  }
  void enterIn(Editor& ed) {
    ed.requestFocus();
    frame();
    frame();
    ui.key(ui::Key::Enter);
    frame();  // the editor takes the key
    frame();  // the dialog reads its submit
  }
  bool shows(const std::string& s) { return ui.findText(s) != nullptr; }
  std::string banner() { return app->snapshot().banner; }
  // The index in the log of the first request after `from` with this line.
  int indexOf(const std::string& line, int from = 0) {
    auto l = log();
    for (int i = from; i < int(l.size()); ++i)
      if (l[size_t(i)] == line) return i;
    return -1;
  }
  void shot(const std::string& name) {
    ui.settle([this](ui::Ctx& c) { draw(c); });  // glyphs asked for on demand
    std::filesystem::create_directories(KELVARO_ARTIFACTS);
    ui.rasterize().writePng(std::string(KELVARO_ARTIFACTS) + "/" + shots_ + "-" + name + ".png");
  }
  static std::string id(uint64_t v) { return std::to_string(v); }

  ui::test::HeadlessUi ui{{1200, 750}, 1.0f};
  Theme th;
  Who ann;
  uint64_t bobID = 0, alpha = 0, beta = 0, gamma = 0;

 private:
  std::string shots_;
};

}  // namespace kelvaro::desktop::testing
