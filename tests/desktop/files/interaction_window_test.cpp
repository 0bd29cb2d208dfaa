// The file page's interaction in the real app under Xvfb, driven with
// xdotool against the service double and a real sshd: a right-click on the
// listing's background, 新建文件夹, a name and Enter; then a rubber band over
// three files dragged onto a folder. Each step is checked on the server's
// disk. Screenshots go to artifacts/files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/appdrive.h"

namespace kelvaro {
void ignoreXErrors();
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using namespace ink;
using testing::appdrive::AppDrive;
namespace fs = std::filesystem;

void button(const char* what, int b) { run({"xdotool", what, std::to_string(b)}); }

class FileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ignoreXErrors();
    // A server root of our own: its listing holds our folder alone.
    d.sshdOptions.ownRoot = true;
    const std::string why = d.prepare("files@kelvaro.test", "文件", "files1234", "运维", 1, "e2e-files");
    if (!why.empty()) GTEST_SKIP() << why;
    const auto& u = testsupport::Sshd::user();
    dir = d.sshd->root() + "/!kv-interaction-" + std::to_string(getpid());
    fs::create_directories(dir + "/target");
    for (const char* n : {"a1.txt", "a2.txt", "a3.txt"}) std::ofstream(dir + "/" + n) << n;
    for (const std::string& p : {dir, dir + "/target", dir + "/a1.txt", dir + "/a2.txt", dir + "/a3.txt"})
      ASSERT_EQ(::chown(p.c_str(), u.uid, u.gid), 0) << p;
  }
  Shot shot(const std::string& keep = "") {
    Shot s = d.shot(keep);
    EXPECT_GT(s.w, 0) << "no screenshot of the X server";
    return s;
  }
  AppDrive d{"files"};
  std::string dir;
  unsigned long win = 0;
  Rect rect;
};

TEST_F(FileWindow, NewFolderFromTheMenuAndABandDraggedOntoAFolder) {
  ASSERT_NO_FATAL_FAILURE(d.start());
  win = d.win;
  rect = d.rect;

  // Sign in; the card, then its files button.
  ASSERT_NO_FATAL_FAILURE(d.signIn("files@kelvaro.test", "files1234"));
  std::optional<Rect> card = d.waitFirstCard();
  ASSERT_TRUE(card) << "waited for the host card (cards-missing.png)";
  d.openFiles(*card);

  // The page opens at "/": our folder is the first tile. Into it, in the list view.
  const int pageY = rect.y0 + 73;  // under the header and its hairline
  const Rect list{rect.x0, pageY + 48, rect.x1, rect.y1};
  const int tileX = rect.x0 + 16 + 10 + 18, tileY = pageY + 48 + 8 + 32;  // the first tile's icon
  const bool tiles =
      eventually([&] { return shot().at(tileX, tileY).near(Rgb{240, 180, 41}, 20); }, 30s, 200ms);
  shot("root.png");
  ASSERT_TRUE(tiles) << "waited for the first folder tile (see root.png)";
  ASSERT_TRUE(d.still(list, "the listing of \"/\""));
  d.hover(tileX, tileY);
  run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
  // Inside, the second tile is a file (at "/" it is a folder).
  const int tile1X = tileX + (rect.width() - 32 + 8) / 5;
  const bool opened =
      eventually([&] { return !shot().at(tile1X, tileY).near(Rgb{240, 180, 41}, 20); }, 15s, 200ms);
  shot("opened.png");
  ASSERT_TRUE(opened) << "waited for the folder to open on a double click (see opened.png)";
  ASSERT_TRUE(d.still(list, "the folder's tiles"));
  // The list view's button is the last one of the bar, at its right end;
  // the list's head shows under the bar.
  click(rect.x1 - 8 - 14, pageY + 24);
  ASSERT_TRUE(eventually([&] { return shot().at(rect.x0 + 300, pageY + 48 + 4).near(Rgb{250, 250, 250}, 3); }, 30s))
      << "waited for the list view (list-missing.png)" << (shot("list-missing.png"), "");
  ASSERT_TRUE(d.still(list, "the folder's rows"));
  shot("list.png");
  const int rowX = rect.x0 + 300;
  auto rowY = [&](int i) { return pageY + 48 + 40 + 40 * i + 20; };

  // Right-click on the background, 新建文件夹 (the third entry), a name, Enter.
  const int bgY = rowY(6);
  ASSERT_TRUE(d.clickShows(rowX, bgY, {rowX, bgY, rowX + 240, bgY + 160}, 3)) << "waited for the menu";
  shot("menu.png");
  d.hoverClick(rowX + 40, bgY + 71);
  // The dialog over its scrim.
  ASSERT_TRUE(eventually([&] { return !shot().at(rect.x0 + 5, rect.y1 - 5).near(white); }, 30s))
      << "waited for the new folder dialog";
  d.keep("mkdir.png");
  // The dialog's field: the card is centred; its field lies 85 px below its top.
  const int cardH = 181;
  const int fieldY = rect.y0 + (rect.height() - cardH) / 2 + 85;
  ASSERT_TRUE(d.session().focusField({rect.cx() - 200, fieldY - 10, rect.cx() + 200, fieldY + 10}))
      << "the dialog's field takes the focus";
  typeText("made");
  key("Return");
  ASSERT_TRUE(eventually([&] { return fs::is_directory(dir + "/made"); }, 15s, 100ms))
      << "waited for the folder made on the server (see mkdir.png)";
  // Now: made, target, a1, a2, a3. The rows before the new listing stay
  // until it arrives: wait for the fifth row's rule.
  const Rgb rowRule{238, 242, 247};
  EXPECT_TRUE(eventually(
      [&] { return has(shot(), {rect.x0 + 16, rowY(4) + 19, rect.x1 - 16, rowY(4) + 21}, rowRule, 2); }, 30s, 150ms))
      << "waited for the listing with the new folder";
  ASSERT_TRUE(d.still(list, "the listing with the new folder"));
  // A band from below the rows up over the files: pressed, a first step
  // until the band shows, then up to the third row.
  shot("after-mkdir.png");
  const Shot unbanded = shot();
  move(rowX, rowY(7));
  button("mousedown", 1);
  const Rect start{rowX - 40, rowY(6), rowX + 80, rowY(7) + 20};
  EXPECT_TRUE(eventually(
      [&] {
        move(rowX + 20, rowY(7) - 20);
        Shot now = shot();
        for (int y = start.y0; y < start.y1; ++y)
          for (int x = start.x0; x < start.x1; ++x)
            if (!now.at(x, y).near(unbanded.at(x, y), 6)) return true;
        return false;
      },
      15s, 100ms))
      << "waited for the band to show";
  for (int y = rowY(7) - 40; y >= rowY(2); y -= 20) move(rowX + 20, y);
  d.still(list, "the band over the files");
  shot("band.png");
  button("mouseup", 1);
  Shot sel = d.keep("selected.png");
  for (int i = 2; i <= 4; ++i) EXPECT_TRUE(sel.at(rowX + 400, rowY(i)).near(picked, 4)) << "row " << i << " selected";
  EXPECT_FALSE(sel.at(rowX + 400, rowY(1)).near(picked, 4)) << "the folder is not selected";
  // Drag the selection from a2 onto target.
  // Pressed, a first step until the drag shows, then onto the folder.
  const Shot undragged = shot();
  move(rowX, rowY(3));
  button("mousedown", 1);
  const Rect around{rowX - 60, rowY(2), rowX + 300, rowY(4)};
  EXPECT_TRUE(eventually(
      [&] {
        move(rowX + 10, rowY(3) - 16);
        Shot now = shot();
        for (int y = around.y0; y < around.y1; ++y)
          for (int x = around.x0; x < around.x1; ++x)
            if (!now.at(x, y).near(undragged.at(x, y), 6)) return true;
        return false;
      },
      15s, 100ms))
      << "waited for the drag to show";
  for (int y = rowY(3) - 24; y >= rowY(1); y -= 8) move(rowX + 10, y);
  d.still(list, "the drag over the folder");
  shot("ghost.png");
  button("mouseup", 1);
  ASSERT_TRUE(eventually(
      [&] {
        return fs::exists(dir + "/target/a1.txt") && fs::exists(dir + "/target/a2.txt") &&
               fs::exists(dir + "/target/a3.txt");
      }, 15s, 100ms))
      << "waited for the three files to move into target (see ghost.png)";
  EXPECT_FALSE(fs::exists(dir + "/a1.txt"));
  d.keep("after-drop.png");
  EXPECT_TRUE(d.session().close(30s * waitScale()).has_value()) << "waited for the app to end after its window closed";
}

}  // namespace
}  // namespace kelvaro
