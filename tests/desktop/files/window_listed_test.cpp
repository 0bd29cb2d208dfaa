// The file page under Xvfb against a real sshd, with the server's disk
// checked after each step: names as the server lists them (a colon, a
// backslash) opened, renamed, deleted, moved and downloaded; bodies the
// text area cannot show told apart from an empty file; and a connection
// that the server dropped dialed again in the folder the user was in.
// Screenshots go to artifacts/files.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "appdrive.h"

namespace kelvaro {
void ignoreXErrors();
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using namespace ink;
namespace fs = std::filesystem;

constexpr Rgb headBg{250, 250, 250};
constexpr Rgb rowRule{238, 242, 247};
constexpr Rgb editorBg{250, 251, 254};

// The page's geometry at scale 1 (dp = px): the header with its rule, the
// file bar, the list's head and rows, the view switch.
constexpr int kBodyTop = 73, kBarH = 48, kRowH = 40, kSwitch = 28;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where name stands in the page's listing of dir: folders first, then by
// name without case.
int listedIndex(const std::string& dir, const std::string& name) {
  struct ent {
    bool dir;
    std::string key, name;
  };
  std::vector<ent> all;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    all.push_back({e.is_directory() && !e.is_symlink(), lower(n), n});
  }
  std::sort(all.begin(), all.end(), [](const ent& a, const ent& b) {
    if (a.dir != b.dir) return a.dir;
    if (a.key != b.key) return a.key < b.key;
    return a.name < b.name;
  });
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].name == name) return int(i);
  return -1;
}

// A visible window titled exactly title (a GTK dialog); its X id.
std::optional<unsigned long> dialogNamed(const std::string& title, std::chrono::milliseconds limit) {
  std::optional<unsigned long> found;
  eventually(
      [&] {
        std::string out;
        if (FILE* p = ::popen(("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").c_str(), "r")) {
          char buf[128];
          while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
          ::pclose(p);
        }
        if (out.empty()) return false;
        found = std::stoul(out);
        return true;
      },
      limit, 150ms);
  return found;
}

// The server's processes that serve a connection: the listener's children.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::ifstream st(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(st, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(pid_t(std::stol(e->d_name)));
  }
  ::closedir(d);
  return out;
}

class ListedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    ignoreXErrors();
    d.sshdOptions.logLevel = "VERBOSE";
    // The sessions see a root of their own: its listing holds our folder
    // alone, whatever other runs of the suite make at theirs.
    d.sshdOptions.ownRoot = true;
    const std::string why = d.prepare("files@kelvaro.test", "文件", "files1234", "运维", 1, "files");
    if (!why.empty()) GTEST_SKIP() << why;
    // At the top of the tree the page opens in.
    folderName = "0kelvaro-listed-" + std::to_string(::getpid());
    folder = d.sshd->root() + "/" + folderName;
    fs::create_directories(folder);
    local = d.config() + "/down";
    fs::create_directories(local);
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
  // A click once the pointer's hover shows (a click the app sees before
  // the pointer got there lands where the pointer was). A click where the
  // last one was (a folder's first entry where the folder's row was) waits
  // out the UI's double-click time (400 ms) from now, when the caller has
  // seen the last one's effect: else the two pair into a double click, which
  // opens no folder in the list.
  void clickAt(int x, int y, int button = 1) {
    if (x == lastX && y == lastY) std::this_thread::sleep_for(450ms);
    d.hover(x, y);
    run({"xdotool", "click", std::to_string(button)});
    lastX = x;
    lastY = y;
  }
  int lastX = -1, lastY = -1;
  // Starts, signs in, opens the card's file page, switches to the list
  // view and enters the test folder, which shows `rows` entries.
  void openFolder(int rows) {
    testsupport::chownToUser(folder);
    for (const auto& e : fs::recursive_directory_iterator(folder)) testsupport::chownToUser(e.path().string());
    ASSERT_NO_FATAL_FAILURE(d.start());
    rect = d.rect;
    ASSERT_NO_FATAL_FAILURE(d.signIn("files@kelvaro.test", "files1234"));
    std::optional<Rect> card = d.waitFirstCard();
    ASSERT_TRUE(card) << "waited 30 s for the host card (cards-missing.png)";
    d.openFiles(*card);
    ASSERT_TRUE(eventually([&] { return tilesOn(shot()); }, 30s, 150ms)) << "waited 30 s for the file page";
    ASSERT_TRUE(eventually(
        [&] {
          clickAt(listX(), barY());
          Shot s = shot();
          return listOn(s) && headShown(s) && rowsDrawn(s) > listedIndex(d.sshd->root(), folderName);
        },
        30s, 500ms))
        << "waited 30 s for the listing of / in the list view";
    settle("the listing of /");
    const int at = listedIndex(d.sshd->root(), folderName);
    ASSERT_LT(rowY(at), rect.y1 - kRowH) << "the folder's row is below the window";
    // In the list a click on a folder's name opens it (a double click's
    // second click would land in the folder's own listing).
    ASSERT_NO_FATAL_FAILURE(openRow(at, rows, "the test folder"));
  }
  Shot shot(const std::string& keep = "") { return d.shot(keep); }
  // The listing looks the same in two looks in a row.
  void settle(const std::string& what) {
    EXPECT_TRUE(d.still({rect.x0, rect.y0 + kBodyTop + kBarH, rect.x1, rect.y1}, what));
  }
  int barY() const { return rect.y0 + kBodyTop + kBarH / 2; }
  int listX() const { return rect.x1 - 8 - kSwitch / 2; }
  int tileX() const { return rect.x1 - 8 - kSwitch - 2 - kSwitch / 2; }
  int rowY(int i) const { return rect.y0 + kBodyTop + kBarH + kRowH + kRowH * i + kRowH / 2; }
  int nameX() const { return rect.x0 + 40; }
  bool listOn(const Shot& s) const { return s.at(listX() - 11, barY() - 11).near(picked, 3); }
  bool tilesOn(const Shot& s) const { return s.at(tileX() - 11, barY() - 11).near(picked, 3); }
  bool headShown(const Shot& s) const { return s.at(rect.x0 + 300, rect.y0 + kBodyTop + kBarH + 4).near(headBg, 3); }
  int rowsDrawn(const Shot& s) const {
    int n = 0;
    while (rowY(n) + kRowH / 2 + 1 < rect.y1 &&
           has(s, {rect.x0 + 16, rowY(n) + kRowH / 2 - 1, rect.x1 - 16, rowY(n) + kRowH / 2 + 1}, rowRule, 2))
      ++n;
    return n;
  }
  // A click on the folder's name in row `at`, given again while the folder
  // it opens (of `rows` entries) does not show: under load the app can take
  // it together with the click before it at the same place (the folder it
  // sits in was opened from that row), and the two pair into a double click.
  void openRow(int at, int rows, const std::string& what) {
    for (int i = 0; i < 3; ++i) {
      clickAt(nameX(), rowY(at));
      if (eventually(
              [&] {
                Shot s = shot();
                return headShown(s) && rowsDrawn(s) == rows;
              },
              10s, 200ms))
        break;
    }
    waitRows(rows, what);
  }
  // The listing shows n rows, the same in two looks in a row.
  void waitRows(int n, const std::string& what) {
    int saw = -1, same = 0;
    EXPECT_TRUE(eventually(
        [&] {
          Shot s = shot();
          const int now = headShown(s) ? rowsDrawn(s) : -1;
          same = now == n && saw == n ? same + 1 : 0;
          saw = now;
          return same >= 1;
        },
        30s, 200ms))
        << "waited 30 s for " << n << " rows (" << what << "); saw " << saw << " (see rows-missing-" << n << ".png)";
    if (saw != n) shot("rows-missing-" + std::to_string(n) + ".png");
    settle(what);
  }
  // The editor's bar, where the list's head is otherwise.
  Rect editorBar() const { return {rect.cx(), rect.y0 + kBodyTop + kBarH, rect.x1, rect.y0 + kBodyTop + kBarH + 56}; }
  // The middle of the body under the editor's bar, clear of the toast.
  Rect bodyMiddle() const {
    const int top = rect.y0 + kBodyTop + kBarH + 56, mid = (top + rect.y1) / 2;
    return {rect.cx() - 220, mid - 40, rect.cx() + 220, mid + 40};
  }
  // The text area is up: the body's middle is the editor's ground all over
  // (while the file loads, the edge of the loading message's ink can match
  // that colour in a pixel or two, and keys typed then are lost).
  bool textAreaShown(const Shot& s) const {
    const Rect r = bodyMiddle();
    for (int y = r.y0; y < r.y1; y += 16)
      for (int x = r.x0; x < r.x1; x += 32)
        if (!s.at(x, y).near(editorBg, 2)) return false;
    return true;
  }
  bool selected(const std::string& name) {
    const int at = listedIndex(folder, name);
    if (at < 0) return false;
    clickAt(nameX(), rowY(at));
    return eventually([&] { return shot().at(rect.x0 + 600, rowY(at)).near(picked, 4); }, 15s, 150ms);
  }
  void select(const std::string& name) {
    ASSERT_GE(listedIndex(folder, name), 0) << name;
    ASSERT_TRUE(selected(name)) << "waited 15 s for " << name << " to show selected";
  }
  // An action on the listing, done again until the server shows its effect.
  // Every listing that starts drops the page's selection, menu and dialogs;
  // the one after the last action starts when its answer is in, which on a
  // loaded machine can be after this action's first steps.
  // `attempt` says whether it got as far as asking for the action.
  bool untilDone(const std::function<bool()>& attempt, const std::function<bool()>& done) {
    for (int i = 0; i < 3; ++i) {
      if (i > 0 && done()) return true;
      if (attempt() && eventually(done, 15s, 150ms)) return true;
    }
    return done();
  }
  // The row's context menu; the box of its red "删除" command.
  std::optional<Rect> menuOn(const std::string& name) {
    const int at = listedIndex(folder, name);
    if (at < 0) return std::nullopt;
    const int x = rect.x0 + 200, y = rowY(at);
    clickAt(x, y, 3);
    std::optional<Rect> del;
    eventually(
        [&] {
          del = boxOf(shot(), {x, y, x + 240, y + 80}, danger, 30);
          return del.has_value();
        },
        15s, 150ms);
    return del;
  }
  // A dialog of the page: its accent button in the middle of the window.
  std::optional<Rect> dialogUp() {
    std::optional<Rect> ok;
    eventually(
        [&] {
          ok = boxOf(shot(), {rect.cx() - 200, rect.y0 + 150, rect.cx() + 200, rect.y1 - 150}, accent, 3);
          return ok.has_value();
        },
        15s, 150ms);
    return ok;
  }
  // F2 on the selected entry, pressed again until the rename dialog shows
  // (the page takes no F2 while a listing is under way, and the one after
  // the last action may still be), then the dialog's field (above its
  // buttons) given a new name. An F2 that comes while the dialog is open
  // does nothing.
  bool renameTo(const std::string& name) {
    std::optional<Rect> ok;
    if (!eventually(
            [&] {
              key("F2");
              ok = boxOf(shot(), {rect.cx() - 200, rect.y0 + 150, rect.cx() + 200, rect.y1 - 150}, accent, 3);
              return ok.has_value();
            },
            15s, 500ms))
      return false;
    clickAt(rect.cx(), ok->cy() - 57);
    key("ctrl+a");
    typeText(name);
    shot("listed-rename.png");
    key("Return");
    return true;
  }
  // The save picker: the local path typed, then Return.
  bool saveAs(const std::string& path, const std::string& keep) {
    auto dlg = dialogNamed("下载", 30s);
    if (!dlg) return false;
    focus(*dlg);
    key("ctrl+a");
    typeText(path);
    shot(keep);
    key("Return");
    return true;
  }

  testing::appdrive::AppDrive d{"files"};
  std::string folderName, folder, local;
  Rect rect;
};

// Names with ":" and "\" are ordinary on the server: each action reaches the
// entry the row shows.
TEST_F(ListedDrive, NamesWithColonsAndBackslashesAreUsable) {
  fs::create_directories(folder + "/dest");
  write(folder + "/backup 10:30.tar", std::string(5000, 'T'));
  write(folder + "/colon:note.txt", "first line\n");
  write(folder + "/back\\slash.txt", "b\n");
  write(folder + "/del:me.txt", "d\n");
  write(folder + "/move:me.txt", "m\n");
  ASSERT_NO_FATAL_FAILURE(openFolder(6));
  shot("listed-names.png");

  {
    SCOPED_TRACE("the editor opens colon:note.txt and saves it");
    ASSERT_NO_FATAL_FAILURE(select("colon:note.txt"));
    key("Return");
    EXPECT_TRUE(eventually(
        [&] {
          Shot s = shot();
          return has(s, editorBar(), accent, 10) && textAreaShown(s);
        },
        30s, 150ms))
        << "waited 30 s for the editor of colon:note.txt";
    shot("listed-editor.png");
    key("ctrl+Home");
    run({"xdotool", "type", "--delay", "60", "edited "});
    key("ctrl+s");
    EXPECT_TRUE(eventually([&] { return slurp(folder + "/colon:note.txt") == "edited first line\n"; }, 30s, 150ms))
        << "the server's file holds [" << slurp(folder + "/colon:note.txt") << "]";
    EXPECT_TRUE(eventually(
        [&] {
          key("Escape");
          return headShown(shot());
        },
        30s, 500ms))
        << "waited 30 s for the editor to close";
    waitRows(6, "back from the editor");
  }
  {
    SCOPED_TRACE("F2 renames back\\slash.txt");
    EXPECT_TRUE(untilDone(
        [&] { return selected("back\\slash.txt") && renameTo("renamed.txt"); },
        [&] { return fs::exists(folder + "/renamed.txt") && !fs::exists(folder + "/back\\slash.txt"); }))
        << "the rename on the server, in 3 tries of 15 s";
    waitRows(6, "after the rename");
  }
  {
    SCOPED_TRACE("the menu's 删除 deletes del:me.txt");
    EXPECT_TRUE(untilDone(
        [&] {
          auto del = menuOn("del:me.txt");
          if (!del) return false;  // no 删除 in the row's menu
          shot("listed-menu.png");
          clickAt(del->cx(), del->cy());
          auto yes = dialogUp();
          if (!yes) return false;  // no delete question
          shot("listed-delete.png");
          clickAt(yes->cx(), yes->cy());
          return true;
        },
        [&] { return !fs::exists(folder + "/del:me.txt"); }))
        << "del:me.txt gone from the server, in 3 tries of 15 s";
    EXPECT_TRUE(fs::exists(folder + "/renamed.txt")) << "another file went too";
    waitRows(5, "after the delete");
  }
  {
    SCOPED_TRACE("move:me.txt dragged onto dest");
    const int from = listedIndex(folder, "move:me.txt"), to = listedIndex(folder, "dest");
    ASSERT_GE(from, 0);
    ASSERT_EQ(to, 0);
    d.hover(nameX() + 20, rowY(from));
    run({"xdotool", "mousedown", "1"});
    // Each step once a frame has drawn the pointer there (the drag's ghost
    // follows it), so the drag passes every row on its way.
    for (int y = rowY(from); y >= rowY(to); y -= 8) d.hover(nameX() + 30, y, 1s);
    d.hover(nameX() + 30, rowY(to), 1s);
    shot("listed-drag.png");
    run({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(eventually([&] { return fs::exists(folder + "/dest/move:me.txt") && !fs::exists(folder + "/move:me.txt"); },
                           30s, 150ms))
        << "waited 30 s for move:me.txt in dest on the server";
    waitRows(4, "after the move");
  }
  {
    SCOPED_TRACE("Return on backup 10:30.tar downloads it");
    ASSERT_NO_FATAL_FAILURE(select("backup 10:30.tar"));
    key("Return");
    const std::string to = local + "/backup 10:30.tar";
    EXPECT_TRUE(saveAs(to, "listed-save.png")) << "waited 30 s for the save picker";
    EXPECT_TRUE(eventually([&] { return slurp(to) == std::string(5000, 'T'); }, 30s, 150ms))
        << "waited 30 s for the download in " << to;
  }
  Shot end = shot("listed-end.png");
  EXPECT_FALSE(has(end, {rect.x0, rect.y0 + kBodyTop, rect.x1, rect.y1}, danger, 10)) << "an error was shown";
}

// A .log holding a NUL and a file that is no UTF-8: the body says so in
// red where the text would be, and the file still downloads as it is.
TEST_F(ListedDrive, BodiesTheTextAreaCannotShowAreNoText) {
  const std::string log("log line 1\n\0binary inside\nlog line 3\n", 37);
  const std::string gbk = "ni hao: \xc4\xe3\xba\xc3\n";
  write(folder + "/app.log", log);
  write(folder + "/gbk.txt", gbk);
  write(folder + "/plain.txt", "plain\n");
  ASSERT_NO_FATAL_FAILURE(openFolder(3));
  for (const char* name : {"app.log", "gbk.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(select(name));
    key("Return");
    // The bar first, then what the body shows.
    ASSERT_TRUE(eventually([&] { return has(shot(), editorBar(), accent, 10); }, 30s, 150ms))
        << "waited 30 s for the editor's bar";
    EXPECT_TRUE(eventually([&] { return has(shot(), bodyMiddle(), danger, 30); }, 15s, 150ms))
        << "waited 15 s for the body's red message";
    Shot s = shot(std::string("notext-") + name + ".png");
    EXPECT_FALSE(has(s, bodyMiddle(), editorBg, 0)) << "an (empty) text area is shown";
    EXPECT_TRUE(eventually(
        [&] {
          key("Escape");
          return headShown(shot());
        },
        30s, 500ms))
        << "waited 30 s for the editor to close";
  }
  {
    SCOPED_TRACE("a text file still opens");
    ASSERT_NO_FATAL_FAILURE(select("plain.txt"));
    key("Return");
    EXPECT_TRUE(eventually([&] { return textAreaShown(shot()); }, 30s, 150ms))
        << "waited 30 s for the text area of plain.txt";
    EXPECT_FALSE(has(shot(), bodyMiddle(), danger, 30));
    EXPECT_TRUE(eventually(
        [&] {
          key("Escape");
          return headShown(shot());
        },
        30s, 500ms));
  }
  {
    SCOPED_TRACE("the menu's 下载 takes gbk.txt byte for byte");
    auto del = menuOn("gbk.txt");
    ASSERT_TRUE(del) << "no menu on gbk.txt";
    // The bar's three commands share its width: 下载, 重命名, 删除.
    clickAt(del->cx() - 152, del->cy());
    const std::string to = local + "/gbk.txt";
    EXPECT_TRUE(saveAs(to, "notext-save.png")) << "waited 30 s for the save picker";
    EXPECT_TRUE(eventually([&] { return slurp(to) == gbk; }, 30s, 150ms)) << "waited 30 s for the download in " << to;
  }
}

// The server drops the connection under the page: the listing shows the
// error; 重试 dials again (a credential asked anew) and lists the same
// folder; after a second drop, opening another folder dials again too.
TEST_F(ListedDrive, ADroppedConnectionIsDialedAgain) {
  fs::create_directories(folder + "/sub/deeper");
  write(folder + "/sub/a.txt", "a");
  write(folder + "/sub/b.txt", "b");
  write(folder + "/top.txt", "t");
  ASSERT_NO_FATAL_FAILURE(openFolder(2));
  ASSERT_NO_FATAL_FAILURE(openRow(0, 3, "sub"));
  auto credentials = [&] {
    size_t n = 0;
    for (const auto& r : d.service.requests()) n += r.path.find("/credential") != std::string::npos;
    return n;
  };
  // Error text in red in the listing area, with 重试 under it.
  const Rect area{rect.x0 + 100, rect.y0 + kBodyTop + kBarH + 20, rect.x1 - 100, rect.y1 - 120};
  auto dropAndSee = [&](const char* what) {
    // The connection's whole tree: the monitor and the user's process
    // under it, which alone would go on serving an open SFTP channel.
    std::vector<pid_t> kids = childrenOf(d.sshd->pid());
    EXPECT_FALSE(kids.empty()) << "no connection at the server";
    for (size_t i = 0; i < kids.size(); ++i)
      for (pid_t g : childrenOf(kids[i])) kids.push_back(g);
    for (pid_t p : kids) ::kill(p, SIGKILL);
    std::optional<Rect> red;
    EXPECT_TRUE(eventually(
        [&] {
          key("F5");
          red = boxOf(shot(), area, danger, 30);
          return red.has_value();
        },
        30s, 500ms))
        << "waited 30 s for the listing's error (" << what << ")";
    shot(std::string("dropped-") + what + ".png");
    return red;
  };
  {
    SCOPED_TRACE("重试");
    auto red = dropAndSee("retry");
    ASSERT_TRUE(red);
    const size_t asked = credentials();
    // 重试 stands 12 dp under the message, centred on it.
    clickAt(red->cx(), red->y1 + 12 + 20);
    waitRows(3, "sub again after 重试");
    if (shot("dropped-retried.png").w > 0 && HasFailure()) std::fprintf(stderr, "sshd:\n%s\n", d.sshd->log().c_str());
    EXPECT_EQ(credentials(), asked + 1) << "the credential was not asked for again";
  }
  {
    SCOPED_TRACE("a folder opened");
    ASSERT_TRUE(dropAndSee("open"));
    const size_t asked = credentials();
    // Alt+Up: the parent folder.
    key("alt+Up");
    waitRows(2, "the test folder after the drop");
    shot("dropped-opened.png");
    EXPECT_EQ(credentials(), asked + 1);
  }
  // The new connection serves actions: F2 on top.txt renames it on the disk.
  EXPECT_TRUE(untilDone(
      [&] { return selected("top.txt") && renameTo("top2.txt"); },
      [&] { return fs::exists(folder + "/top2.txt"); }))
      << "the rename over the new connection, in 3 tries of 15 s";
}

}  // namespace
}  // namespace kelvaro
