// Headless frames of what the drive under Xvfb showed wrong or left
// unchecked: the transfer panel's bar fills its share of the width, and the
// editor bar's name and path stand on lines of their own.
#include "files_page_fixture.h"

namespace kelvaro::desktop::testing {
namespace {

using ui::test::HeadlessUi;

bool near(ui::Color c, ui::Color want, int tol) {
  return std::abs(int(c.r) - int(want.r)) <= tol && std::abs(int(c.g) - int(want.g)) <= tol &&
         std::abs(int(c.b) - int(want.b)) <= tol;
}

class FileFrames : public FileHostTest {
 protected:
  void SetUp() override {
    FileHostTest::SetUp();
    conn->tree["/"] = {fent("notes.txt", false, 5)};
    conn->tree["/a-folder-with-a-long-name"] = {fent("notes.txt", false, 5)};
    conn->bodies["/notes.txt"] = "hello";
    conn->bodies["/a-folder-with-a-long-name/notes.txt"] = "hello";
    app->openFiles(host);
    ASSERT_EQ(app->snapshot().fileEntries.size(), 1u);
  }
  void settle() {
    for (int i = 0; i < 4; ++i)
      ui.frame([this](ui::Ctx& c) {
        snap s = app->snapshot();
        layoutFilePage(*app, th, c, s);
      });
  }
  // The rows y0..y1 of the picture that hold anything but the background, as
  // runs [first, last].
  std::vector<std::pair<int, int>> inkedRows(const ui::test::Image& im, int x0, int x1, int y0, int y1, ui::Color bg) {
    std::vector<std::pair<int, int>> runs;
    for (int y = y0; y < y1; ++y) {
      bool ink = false;
      for (int x = x0; x < x1 && !ink; ++x) ink = !near(im.at(x, y), bg, 40);
      if (!ink) continue;
      if (!runs.empty() && runs.back().second == y - 1)
        runs.back().second = y;
      else
        runs.push_back({y, y});
    }
    return runs;
  }
};

// The bar spans the panel's width inside its 16 dp sides; its accent part
// is the done share of it: items while no byte total is known, else bytes.
TEST_F(FileFrames, TransferBarFillsItsShare) {
  struct Case {
    const char* what;
    fileProgress p;
    int num, den;
  } cases[] = {
      {"2 of 5 items", {false, 2, 5, 0, 0, "a.txt", {}}, 2, 5},
      {"bytes over items", {false, 2, 5, 3000, 10000, "a.txt", {}}, 3, 10},
      {"a download, all done", {true, 5, 5, 0, 0, "", {}}, 1, 1},
      {"nothing done yet", {false, 0, 4, 0, 0, "a.txt", {}}, 0, 1},
  };
  const ui::Color accent = palette::accent, track = ui::rgb(230, 232, 235);
  const int W = 1000 - 2 * 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard l(app->mu);
      app->fileUpload = c.p;
    }
    settle();
    const ui::test::Image im = ui.rasterize();
    // The bar's middle row: the first row under the toolbar with track or
    // accent at the bar's far left.
    int y = -1;
    for (int r = 48; r < app->fileChrome && y < 0; ++r)
      if (near(im.at(16 + 3, r), track, 6) || near(im.at(16 + 3, r), accent, 6)) y = r + 2;
    ASSERT_GE(y, 0) << "no bar in the panel";
    int filled = 0, bar = 0;
    for (int x = 0; x < 1000; ++x) {
      const ui::Color px = im.at(x, y);
      filled += near(px, accent, 40);
      bar += near(px, accent, 40) || near(px, track, 6);
    }
    EXPECT_NEAR(bar, W, 2) << "the bar's width";
    EXPECT_NEAR(filled, W * c.num / c.den, 2) << "the done share";
  }
}

// Name over path, each on its own line box: a blank row between their inks,
// also when the path is long.
TEST_F(FileFrames, EditorBarNameAndPathDoNotTouch) {
  for (const std::string folder : {"/", "/a-folder-with-a-long-name"}) {
    SCOPED_TRACE(folder);
    app->openFilePath(folder);
    app->openFileEditor("notes.txt");
    idle();
    settle();
    ASSERT_TRUE(app->snapshot().fileEditOn);
    const ui::test::Image im = ui.rasterize();
    // The bar lies under the toolbar (48) and is 56 tall; the labels start
    // 16 dp in, left of "未保存" and the buttons.
    const auto runs = inkedRows(im, 16, 600, 48 + 2, 48 + 54, palette::white);
    ASSERT_EQ(runs.size(), 2u) << "the name and the path should be two bands of ink";
    EXPECT_GE(runs[1].first - runs[0].second, 2) << "rows between the name's ink and the path's";
    // Centred as one block in the 56 dp bar.
    const int top = runs[0].first - 48, bottom = 48 + 56 - runs[1].second;
    EXPECT_NEAR(top, bottom, 6) << "the two lines sit in the bar's middle";
    app->closeEditor();
  }
}

}  // namespace
}  // namespace kelvaro::desktop::testing

namespace kelvaro::desktop::testing {
namespace {

// Typing that a slow frame gathers: every key down, its text and its key
// up, all in one frame, as the window gets them from the display.
TEST_F(FileFrames, TypingGatheredInOneFrameIsKeptWhole) {
  app->openFileEditor("notes.txt");
  idle();
  settle();
  ASSERT_EQ(app->fileEditEd.text(), "hello");
  ui.key(ui::Key::Home, ui::ModCtrl);
  const std::string typed = "edited ";
  for (char ch : typed) {
    const ui::Key k = ch == ' ' ? ui::Key::Space : ui::Key(int(ui::Key::A) + (ch - 'a'));
    ui.keyDown(k);
    ui.text(std::string(1, ch));
    ui.keyUp(k);
  }
  settle();
  EXPECT_EQ(app->fileEditEd.text(), "edited hello");
}

// A tab and Ctrl+S gathered in the same frame as the typing: the tab
// stands where it was typed, and the save takes all that came before it.
TEST_F(FileFrames, TypingTabAndSaveGatheredInOneFrame) {
  app->openFileEditor("notes.txt");
  idle();
  settle();
  ui.key(ui::Key::Home, ui::ModCtrl);
  auto type = [&](char ch) {
    const ui::Key k = ui::Key(int(ui::Key::A) + (ch - 'a'));
    ui.keyDown(k);
    ui.text(std::string(1, ch));
    ui.keyUp(k);
  };
  type('a');
  type('b');
  ui.key(ui::Key::Tab);
  type('c');
  ui.key(ui::Key::S, ui::ModCtrl);
  settle();
  idle();
  EXPECT_EQ(app->fileEditEd.text(), "ab\tchello");
  std::lock_guard l(conn->mu);
  EXPECT_EQ(conn->writtenBody, "ab\tchello");
}

}  // namespace
}  // namespace kelvaro::desktop::testing
