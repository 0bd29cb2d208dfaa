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
#include <thread>

#include "servicedouble.h"
#include "sshd/sshd.h"
#include "tests/desktop/shell/xdrive.h"

namespace kelvaro {
void ignoreXErrors();
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using namespace ink;
namespace fs = std::filesystem;


// Pauses stretch with the build's time scale, as eventually()'s limits do.
std::chrono::milliseconds scaled(std::chrono::milliseconds base) { return base * waitScale(); }

void button(const char* what, int b) { run({"xdotool", what, std::to_string(b)}); }

class FileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ignoreXErrors();
    if (!testsupport::Sshd::unavailableReason().empty()) GTEST_SKIP() << testsupport::Sshd::unavailableReason();
    sshd = std::make_unique<testsupport::Sshd>();
    const auto& u = testsupport::Sshd::user();
    // A folder of our own at the root, first in the root's listing.
    dir = "/!kv-interaction-" + std::to_string(getpid());  // "!" sorts before digits and letters
    fs::create_directories(dir + "/target");
    for (const char* n : {"a1.txt", "a2.txt", "a3.txt"}) std::ofstream(dir + "/" + n) << n;
    for (const std::string& p : {dir, dir + "/target", dir + "/a1.txt", dir + "/a2.txt", dir + "/a3.txt"})
      ASSERT_EQ(::chown(p.c_str(), u.uid, u.gid), 0) << p;
    user = service.addUser("files@kelvaro.test", "文件", "files1234");
    team = service.addTeam(user, "运维");
    service.addTerm(team, "e2e-files", "127.0.0.1", sshd->port(), u.name, u.password);
    ASSERT_TRUE(service.Start());
  }
  void TearDown() override {
    drive.process().kill();
    service.Stop();
    sshd.reset();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  Shot shot(const std::string& keep = "") {
    Shot s = drive.shot(keep);
    EXPECT_GT(s.w, 0) << "import -window root failed";
    return s;
  }
  void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

  testing::ServiceDouble service;
  std::unique_ptr<testsupport::Sshd> sshd;
  uint64_t user = 0, team = 0;
  std::string dir;
  AppSession drive{KELVARO_ARTIFACTS "/files"};
  unsigned long win = 0;
  Rect rect;
};

TEST_F(FileWindow, NewFolderFromTheMenuAndABandDraggedOntoAFolder) {
  std::string why;
  ASSERT_TRUE(drive.start({KELVARO_APP, "--service", service.url()}, {}, &why)) << why;
  win = drive.window();
  rect = drive.rect();

  // Sign in; the card, then its files button.
  ASSERT_TRUE(drive.signIn("files@kelvaro.test", "files1234", &why)) << why;
  std::optional<Rect> card = drive.waitFirstCard(30s, 100ms);
  ASSERT_TRUE(card) << "waited for the host card";
  pause(300ms);
  drive.openFiles(*card);

  // The page opens at "/": our folder is the first tile. Into it, in the list view.
  const int pageY = rect.y0 + 73;  // under the header and its hairline
  const int tileX = rect.x0 + 16 + 10 + 18, tileY = pageY + 48 + 8 + 32;  // the first tile's icon
  const bool tiles =
      eventually([&] { return shot().at(tileX, tileY).near(Rgb{240, 180, 41}, 20); }, 30s, 200ms);
  shot("root.png");
  ASSERT_TRUE(tiles) << "waited for the first folder tile (see root.png)";
  pause(500ms);
  move(tileX, tileY);
  pause(100ms);
  run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
  // Inside, the second tile is a file (at "/" it is a folder).
  const int tile1X = tileX + (rect.width() - 32 + 8) / 5;
  const bool opened =
      eventually([&] { return !shot().at(tile1X, tileY).near(Rgb{240, 180, 41}, 20); }, 15s, 200ms);
  shot("opened.png");
  ASSERT_TRUE(opened) << "waited for the folder to open on a double click (see opened.png)";
  pause(scaled(2s));
  // The list view's button is the last one of the bar, at its right end.
  click(rect.x1 - 8 - 14, pageY + 24);
  pause(scaled(1s));
  shot("list.png");
  const int rowX = rect.x0 + 300;
  auto rowY = [&](int i) { return pageY + 48 + 40 + 40 * i + 20; };

  // Right-click on the background, 新建文件夹 (the third entry), a name, Enter.
  const int bgY = rowY(6);
  move(rowX, bgY);
  pause(100ms);
  button("click", 3);
  pause(scaled(500ms));
  shot("menu.png");
  click(rowX + 40, bgY + 71);
  pause(scaled(800ms));
  shot("mkdir.png");
  // The dialog's field: the card is centred; its field lies 85 px below its top.
  const int cardH = 181;
  const int fieldY = rect.y0 + (rect.height() - cardH) / 2 + 85;
  click((rect.x0 + rect.x1) / 2, fieldY);
  pause(300ms);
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
  pause(scaled(500ms));
  // A band from below the rows up over the files.
  shot("after-mkdir.png");
  move(rowX, rowY(7));
  pause(100ms);
  button("mousedown", 1);
  for (int y = rowY(7); y >= rowY(2); y -= 20) {
    move(rowX + 20, y);
    pause(30ms);
  }
  move(rowX + 20, rowY(2));
  pause(scaled(300ms));
  shot("band.png");
  button("mouseup", 1);
  pause(scaled(300ms));
  Shot sel = shot("selected.png");
  for (int i = 2; i <= 4; ++i) EXPECT_TRUE(sel.at(rowX + 400, rowY(i)).near(picked, 4)) << "row " << i << " selected";
  EXPECT_FALSE(sel.at(rowX + 400, rowY(1)).near(picked, 4)) << "the folder is not selected";
  // Drag the selection from a2 onto target.
  move(rowX, rowY(3));
  pause(100ms);
  button("mousedown", 1);
  for (int y = rowY(3); y >= rowY(1); y -= 8) {
    move(rowX + 10, y);
    pause(30ms);
  }
  pause(scaled(400ms));
  shot("ghost.png");
  button("mouseup", 1);
  ASSERT_TRUE(eventually(
      [&] {
        return fs::exists(dir + "/target/a1.txt") && fs::exists(dir + "/target/a2.txt") &&
               fs::exists(dir + "/target/a3.txt");
      }, 15s, 100ms))
      << "waited for the three files to move into target (see ghost.png)";
  EXPECT_FALSE(fs::exists(dir + "/a1.txt"));
  pause(scaled(1s));
  shot("after-drop.png");
  EXPECT_TRUE(drive.close(30s * waitScale()).has_value()) << "waited for the app to end after its window closed";
}

}  // namespace
}  // namespace kelvaro
