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

std::string artefact(const std::string& name) {
  fs::create_directories(KELVARO_ARTIFACTS "/files");
  return KELVARO_ARTIFACTS "/files/" + name;
}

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
    char tmpl[] = "/tmp/kelvaro-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    config = tmpl;
  }
  void TearDown() override {
    app.kill();
    service.Stop();
    sshd.reset();
    std::error_code ec;
    if (!config.empty()) fs::remove_all(config, ec);
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  Shot shot(const std::string& keep = "") {
    auto s = screenshot(keep.empty() ? "" : artefact(keep));
    EXPECT_TRUE(s) << "import -window root failed";
    return s ? *s : Shot{};
  }
  void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

  testing::ServiceDouble service;
  std::unique_ptr<testsupport::Sshd> sshd;
  uint64_t user = 0, team = 0;
  std::string config, dir;
  Process app;
  unsigned long win = 0;
  Rect rect;
};

TEST_F(FileWindow, NewFolderFromTheMenuAndABandDraggedOntoAFolder) {
  app = Process::spawn({KELVARO_APP, "--service", service.url()}, {{"XDG_CONFIG_HOME", config}});
  ASSERT_GT(app.pid, 0);
  auto w = findWindow("Kelvaro", app.pid, 30s);
  ASSERT_TRUE(w) << "waited for the window \"Kelvaro\"";
  win = *w;
  auto r = windowRect(win);
  ASSERT_TRUE(r);
  rect = *r;

  // Sign in.
  std::vector<Rect> fields;
  ASSERT_TRUE(eventually(
      [&] {
        Shot s = shot();
        auto box = boxOf(s, rect, white, 0);
        if (!box) return false;
        auto edges = bandsOf(s, *box, fieldBorder, box->width() / 2, 3);
        fields.clear();
        for (size_t i = 0; i + 1 < edges.size(); i += 2) fields.push_back({box->x0, edges[i].y1, box->x1, edges[i + 1].y0});
        return fields.size() == 2;
      }, 30s, 100ms))
      << "waited for the sign-in fields";
  pause(1s);
  click(fields[0].cx(), fields[0].cy());
  pause(300ms);
  typeText("files@kelvaro.test");
  click(fields[1].cx(), fields[1].cy());
  pause(100ms);
  typeText("files1234");
  key("Return");

  // The card, then its files button (the right one at its bottom).
  std::optional<Rect> card;
  ASSERT_TRUE(eventually(
      [&] {
        const int x = rect.x0 + 24;
        card = boxOf(shot(), {x, rect.y0 + 100, x + 280, rect.y1}, cardFill, 2);
        return card && card->height() >= 200;
      }, 30s, 100ms))
      << "waited for the host card";
  pause(300ms);
  const int pad = 14, btnH = 32, half = (card->width() - 2 * pad - 8) / 2;
  click(card->x0 + pad + half + 8 + half / 2, card->y1 - pad - btnH / 2);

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
  pause(scaled(1500ms));
  // Now: made, target, a1, a2, a3. A band from below the rows up over the files.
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
  closeWindow(win);
  EXPECT_TRUE(app.wait(30s * waitScale()).has_value()) << "waited for the app to end after its window closed";
}

}  // namespace
}  // namespace kelvaro
