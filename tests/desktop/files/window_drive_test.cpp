// The file page driven like a person under Xvfb: the real app against the
// service double whose host points at a real sshd. Sign in, the card's file
// button opens the page, the listing in both views, a folder entered and
// left through the crumbs, a download through the save picker (the window
// takes no clicks while it is up), and a text file opened, edited, saved
// with Ctrl+S (the server's file holds the edit) and closed through the
// question. Screenshots go to artifacts/files.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/appdrive.h"

namespace kelvaro {
void ignoreXErrors();
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using namespace ink;
using testing::appdrive::AppDrive;
namespace fs = std::filesystem;

constexpr Rgb headBg{250, 250, 250};
constexpr Rgb chevron{118, 118, 118};
constexpr Rgb unsaved{184, 134, 11};
constexpr Rgb rowRule{238, 242, 247};

// The page's geometry at scale 1 (dp = px): the header with its rule, the
// file bar, the list's head and rows.
constexpr int kBodyTop = 73, kBarH = 48, kRowH = 40, kSwitch = 28;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A visible window titled exactly title (a GTK dialog: its title is in
// _NET_WM_NAME, which xdotool reads); the X id, or nothing.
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

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where name stands in the page's listing of dir: folders first, then by
// name without case; links are not folders (the listing does not follow
// them).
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

// A loopback port with nothing listening on it.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

class FileDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    ignoreXErrors();
    // The sessions see a root of their own: its listing holds our folder
    // alone, whatever other drives make at theirs.
    d.sshdOptions.ownRoot = true;
    const std::string why = d.prepare("files@kelvaro.test", "文件", "files1234", "运维", 1, "files");
    if (!why.empty()) GTEST_SKIP() << why;
    host = d.hosts[0];
    const auto& u = testsupport::Sshd::user();
    // A host nobody listens at: a port that was free a moment ago.
    dead = d.service.addTerm(d.team, "files-dead", "127.0.0.1", closedPort(), u.name, u.password);
    // The server's folder, at the top of the tree the page opens in.
    folderName = "0kelvaro-files-" + std::to_string(::getpid());
    folder = d.sshd->root() + "/" + folderName;
    fs::create_directories(folder + "/sub");
    fs::create_directories(folder + "/empty");
    std::ofstream(folder + "/sub/inner.txt") << "inner\n";
    std::ofstream(folder + "/notes.txt") << "first line\nsecond line\n";
    {
      std::ofstream b(folder + "/blob.bin", std::ios::binary);
      for (int i = 0; i < 70000; ++i) b.put(char(i * 7));
    }
    testsupport::chownToUser(folder);
    local = d.config() + "/down";
    fs::create_directories(local);
  }
  void start() {
    ASSERT_NO_FATAL_FAILURE(d.start());
    win = d.win;
    rect = d.rect;
  }
  Shot shot(const std::string& keep = "") { return d.shot(keep); }
  // Signs in; the first card once the cards show.
  std::optional<Rect> signIn() {
    d.signIn("files@kelvaro.test", "files1234");
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    return d.waitFirstCard();
  }
  // Starts, signs in and opens the first card's file page: "/" in tiles,
  // once its one folder's tile shows and the listing stays still.
  void openPage() {
    ASSERT_NO_FATAL_FAILURE(start());
    std::optional<Rect> card = signIn();
    ASSERT_TRUE(card) << "waited 30 s for the host card after signing in (see cards-missing.png)";
    d.openFiles(*card);
    ASSERT_TRUE(eventually([&] { return tilesOn(shot()); }, 30s, 150ms))
        << "waited 30 s for the file page's view switch";
    const int tileX = rect.x0 + 16 + 10 + 18, tileY = rect.y0 + kBodyTop + kBarH + 8 + 32;
    ASSERT_TRUE(eventually([&] { return shot().at(tileX, tileY).near(Rgb{240, 180, 41}, 20); }, 30s, 150ms))
        << "waited 30 s for the folder's tile in the listing of \"/\" (root-missing.png)"
        << (shot("root-missing.png"), "");
    settle("the listing of \"/\"");
  }
  // A double click once the pointer's hover shows; the delay between its
  // clicks lets the app see two.
  void doubleClick(int x, int y) {
    d.hover(x, y);
    run({"xdotool", "click", "--repeat", "2", "--delay", "90", "1"});
  }
  // The list view, through its switch.
  void listView() {
    click(listX(), barY());
    ASSERT_TRUE(eventually(
        [&] {
          Shot s = shot();
          return listOn(s) && headShown(s);
        },
        30s, 150ms))
        << "waited 30 s for the list view";
  }
  // A double click on the test folder's row in the listing of "/".
  void enterFolder() {
    const int at = listedIndex(d.sshd->root(), folderName);
    ASSERT_GE(at, 0);
    ASSERT_LT(rowY(at), rect.y1 - kRowH) << "the folder's row is below the window";
    doubleClick(nameX(), rowY(at));
  }
  // Screen points of the page.
  int barY() const { return rect.y0 + kBodyTop + kBarH / 2; }
  int listX() const { return rect.x1 - 8 - kSwitch / 2; }
  int tileX() const { return rect.x1 - 8 - kSwitch - 2 - kSwitch / 2; }
  int rowY(int i) const { return rect.y0 + kBodyTop + kBarH + kRowH + kRowH * i + kRowH / 2; }
  int nameX() const { return rect.x0 + 40; }
  // The list view is on: its switch button is filled.
  bool listOn(const Shot& s) const { return s.at(listX() - 11, barY() - 11).near(picked, 3); }
  bool tilesOn(const Shot& s) const { return s.at(tileX() - 11, barY() - 11).near(picked, 3); }
  // The list's head row is drawn under the bar.
  bool headShown(const Shot& s) const { return s.at(rect.x0 + 300, rect.y0 + kBodyTop + kBarH + 4).near(headBg, 3); }
  // The chevrons between the crumbs, left to right (x of each): thin marks
  // in their grey, with blank columns on both sides (text is darker).
  std::vector<int> chevrons(const Shot& s) const {
    const int y0 = rect.y0 + kBodyTop + 8, y1 = rect.y0 + kBodyTop + kBarH - 8;
    const int x0 = rect.x0, x1 = rect.x1 - 80;
    std::vector<int> dark(x1 - x0, 255);
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) {
        const Rgb c = s.at(x, y);
        dark[x - x0] = std::min({dark[x - x0], int(c.r), int(c.g), int(c.b)});
      }
    std::vector<int> xs;
    int x = 0;
    const int n = int(dark.size());
    while (x < n) {
      if (dark[x] >= 200) {
        ++x;
        continue;
      }
      int e = x, darkest = 255;
      while (e < n && dark[e] < 200) darkest = std::min(darkest, dark[e++]);
      auto blank = [&](int from, int to) {
        for (int i = std::max(from, 0); i < std::min(to, n); ++i)
          if (dark[i] < 200) return false;
        return true;
      };
      if (e - x <= 7 && darkest >= 100 && darkest <= 140 && blank(x - 4, x) && blank(e, e + 4)) xs.push_back(x0 + x);
      x = e;
    }
    return xs;
  }
  // Waits until the listing below the bar stays the same across two looks
  // (a folder's rows arrive a while after its crumbs).
  void settle(const char* what) {
    EXPECT_TRUE(d.still({rect.x0, rect.y0 + kBodyTop + kBarH, rect.x1, rect.y1}, what));
  }
  // How many rows the list draws: a row's rule under each, from the top.
  int rowsDrawn(const Shot& s) const {
    int n = 0;
    while (rowY(n) + kRowH / 2 + 1 < rect.y1 &&
           has(s, {rect.x0 + 16, rowY(n) + kRowH / 2 - 1, rect.x1 - 16, rowY(n) + kRowH / 2 + 1}, rowRule, 2))
      ++n;
    return n;
  }
  // Waits until the list shows a folder of n entries under its head. The
  // crumbs change at once, while the previous folder's rows stay until the
  // new listing arrives: a click before that lands on those.
  void waitRows(int n, const char* what) {
    int saw = -1;
    EXPECT_TRUE(eventually(
        [&] {
          Shot s = shot();
          saw = rowsDrawn(s);
          return headShown(s) && saw == n;
        },
        30s, 150ms))
        << "waited 30 s for " << n << " rows (" << what << "); saw " << saw;
    settle(what);
  }
  // The crumbs, once the bar shows n of them.
  std::vector<int> waitCrumbs(size_t n, const char* what) {
    std::vector<int> xs;
    EXPECT_TRUE(eventually(
        [&] {
          xs = chevrons(shot());
          return xs.size() + 1 == n;
        },
        30s, 150ms))
        << "waited 30 s for " << n << " crumbs (" << what << "); saw " << xs.size() + 1;
    return xs;
  }

  AppDrive d{"files"};
  uint64_t host = 0, dead = 0;
  std::string folderName, folder, local;
  unsigned long win = 0;
  Rect rect;
};

TEST_F(FileDrive, BrowseDownloadEditSave) {
  // The page opens in "/", in tiles; the bar shows the server's crumb.
  ASSERT_NO_FATAL_FAILURE(openPage());
  shot("root-tiles.png");

  // List view.
  ASSERT_NO_FATAL_FAILURE(listView());
  shot("root-list.png");

  // Into the test folder, then into its sub-folder.
  ASSERT_NO_FATAL_FAILURE(enterFolder());
  std::vector<int> cr = waitCrumbs(2, "the folder");
  ASSERT_NO_FATAL_FAILURE(waitRows(4, "the folder's rows"));
  shot("folder-list.png");
  // "empty" first: the empty state, then back through the crumb.
  doubleClick(nameX(), rowY(0));
  cr = waitCrumbs(3, "the empty folder");
  // Nothing but the message under the head: no row rule where row 1 would end.
  waitRows(0, "the empty folder");
  shot("empty-list.png");
  ASSERT_EQ(cr.size(), 2u);
  click(cr[0] + 30, barY());
  cr = waitCrumbs(2, "back from the empty folder");
  ASSERT_NO_FATAL_FAILURE(waitRows(4, "back from the empty folder"));
  doubleClick(nameX(), rowY(1));  // "sub"
  cr = waitCrumbs(3, "the sub-folder");
  ASSERT_NO_FATAL_FAILURE(waitRows(1, "the sub-folder"));
  shot("sub-list.png");
  // The middle crumb goes back up.
  ASSERT_EQ(cr.size(), 2u);
  click(cr[0] + 30, barY());
  cr = waitCrumbs(2, "back in the folder through its crumb");
  ASSERT_NO_FATAL_FAILURE(waitRows(4, "back in the folder through its crumb"));

  // Tiles and back.
  click(tileX(), barY());
  EXPECT_TRUE(eventually([&] { return tilesOn(shot()); }, 30s, 150ms)) << "waited 30 s for the tile view";
  settle("the folder's tiles");
  shot("folder-tiles.png");
  click(listX(), barY());
  ASSERT_TRUE(eventually([&] { return listOn(shot()); }, 30s, 150ms)) << "waited 30 s for the list view";

  // A download: "blob.bin" (row 2) is no text; a double click asks where to
  // save it.
  doubleClick(nameX(), rowY(2));
  auto dlg = dialogNamed("下载", 30s);
  ASSERT_TRUE(dlg) << "waited 30 s for the save picker \"下载\"";
  {
    auto dr = windowRect(*dlg);
    ASSERT_TRUE(dr);
    d.still(*dr, "the save picker");
    shot("download-picker.png");
    // The window takes no clicks meanwhile: its tile switch stays off, now
    // and once the picker is gone (a click kept for later would show then).
    const bool covered = tileX() >= dr->x0 && tileX() < dr->x1 && barY() >= dr->y0 && barY() < dr->y1;
    if (!covered) {
      click(tileX(), barY());
      d.still(rect, "the window under the picker");
      EXPECT_TRUE(listOn(shot())) << "the window took a click while the picker was up";
    } else {
      ADD_FAILURE() << "the picker covers the view switch";
    }
  }
  focus(*dlg);
  key("ctrl+a");
  typeText(local + "/blob.bin");
  key("Return");
  const std::string want = slurp(folder + "/blob.bin");
  EXPECT_TRUE(eventually([&] { return slurp(local + "/blob.bin") == want; }, 30s, 150ms))
      << "waited 30 s for the download in " << local;
  EXPECT_TRUE(eventually([&] { return !windowRect(*dlg); }, 30s)) << "waited 30 s for the save picker to go";
  Shot after = d.keep("after-download.png");
  EXPECT_TRUE(listOn(after)) << "the list view stayed after the picker";

  // The editor: "notes.txt" (row 3).
  focus(win);
  doubleClick(nameX(), rowY(3));
  // The editor in the listing's place: the list's head goes.
  ASSERT_TRUE(eventually([&] { return !headShown(shot()); }, 30s, 150ms))
      << "waited 30 s for the editor (editor-missing.png)" << (shot("editor-missing.png"), "");
  d.keep("editor.png");
  const Rect editorBar{rect.cx(), rect.y0 + kBodyTop + kBarH, rect.x1, rect.y0 + kBodyTop + kBarH + 56};
  key("ctrl+Home");  // the caret starts at the end
  run({"xdotool", "type", "--delay", "80", "edited "});
  EXPECT_TRUE(eventually([&] { return has(shot(), editorBar, unsaved, 30); }, 30s, 150ms))
      << "waited 30 s for \"未保存\" after typing";
  d.keep("editor-dirty.png");
  key("ctrl+s");
  const std::string saved = "edited first line\nsecond line\n";
  EXPECT_TRUE(eventually([&] { return slurp(folder + "/notes.txt") == saved; }, 30s, 150ms))
      << "waited 30 s for the server's file to hold the edit; it holds [" << slurp(folder + "/notes.txt") << "]";
  // The text area is read-only until the save is through: the mark goes.
  EXPECT_TRUE(eventually([&] { return !has(shot(), editorBar, unsaved, 30); }, 30s, 150ms))
      << "waited 30 s for \"未保存\" to go after the save";
  shot("editor-saved.png");

  // Dirty again, then Esc: the question.
  run({"xdotool", "type", "--delay", "80", "more "});
  EXPECT_TRUE(eventually([&] { return has(shot(), editorBar, unsaved, 30); }, 30s, 150ms))
      << "waited 30 s for \"未保存\" after typing again";
  // The question's accent button, once it shows (and stays).
  const Rect middle{rect.cx() - 240, rect.y0 + 100, rect.cx() + 240, rect.y1 - 100};
  std::optional<Rect> yes;
  auto question = [&](const char* what) {
    key("Escape");
    const bool up = eventually([&] { return bool(yes = boxOf(shot(), middle, accent, 3)); }, 30s, 150ms) &&
                    d.still(middle, what);
    yes = boxOf(shot(), middle, accent, 3);
    return up && yes;
  };
  ASSERT_TRUE(question("the close question")) << "no accent button of the question";
  shot("close-question.png");
  // "取消" first: the editor stays, with its edits.
  const Rect first = *yes;
  click(yes->x0 - 8 - yes->width() / 2, yes->cy());
  EXPECT_TRUE(eventually(
      [&] {
        auto b = boxOf(shot(), middle, accent, 3);
        return !b || b->x0 != first.x0 || b->y0 != first.y0 || b->x1 != first.x1 || b->y1 != first.y1;
      },
      30s, 150ms))
      << "waited 30 s for the question to go on 取消";
  Shot refused = d.keep("question-refused.png");
  EXPECT_TRUE(has(refused, editorBar, unsaved, 30))
      << "after 取消 the editor is still open and dirty";
  ASSERT_TRUE(question("the close question, again")) << "no question on the second Esc";
  click(yes->cx(), yes->cy());
  EXPECT_TRUE(eventually([&] { return headShown(shot()); }, 30s, 150ms)) << "the listing is back";
  d.keep("editor-closed.png");
  EXPECT_EQ(slurp(folder + "/notes.txt"), saved) << "closing saved the dropped edit";
}

// Uploads through the listing's menu: a right click on the background,
// its "上传" entry, the open picker given a typed path. Into the folder the
// server's user owns the bytes land on its disk; into a folder it may not
// write the transfer panel keeps the error lines in red.
TEST_F(FileDrive, UploadThroughTheMenu) {
  const std::string locked = folder + "/locked";
  fs::create_directories(locked);
  testsupport::chownToUser(locked);
  ::chmod(locked.c_str(), 0555);
  const std::string up = d.config() + "/up";
  fs::create_directories(up);
  std::string payload;
  for (int i = 0; i < 300000; ++i) payload.push_back(char((i * 131) ^ (i >> 5)));
  std::ofstream(up + "/payload.bin", std::ios::binary) << payload;

  ASSERT_NO_FATAL_FAILURE(openPage());
  ASSERT_NO_FATAL_FAILURE(listView());
  ASSERT_NO_FATAL_FAILURE(enterFolder());
  waitCrumbs(2, "the folder");
  ASSERT_NO_FATAL_FAILURE(waitRows(5, "the folder's rows"));

  // Right click under the rows, "上传" (the menu's first entry), the picker.
  const Rect panel{rect.x0, rect.y0 + kBodyTop + kBarH, rect.x1, rect.y0 + kBodyTop + kBarH + 90};
  auto upload = [&](const char* what) {
    const int bx = rect.x0 + 200, by = rowY(7);
    EXPECT_LT(by, rect.y1 - 200) << "no room for the menu under the rows";
    if (!d.clickShows(bx, by, {bx, by, bx + 240, by + 160}, 3)) {
      shot(std::string("upload-menu-missing-") + what + ".png");
      return false;
    }
    shot(std::string("upload-menu-") + what + ".png");
    d.hoverClick(bx + 40, by + 5 + 16);
    auto dlg = dialogNamed("上传", 30s);
    if (!dlg) {
      shot(std::string("upload-picker-missing-") + what + ".png");
      return false;
    }
    auto dr = windowRect(*dlg);
    if (!dr) return false;
    // Its listing drawn before the keys go to it.
    d.still(*dr, "the open picker");
    focus(*dlg);
    key("ctrl+l");
    key("ctrl+a");
    typeText(up + "/payload.bin");
    d.still(*dr, "the open picker with the typed path");
    shot(std::string("upload-picker-") + what + ".png");
    // Its "上传" button, the right one at the dialog's bottom: Return in the
    // path field does not answer this dialog.
    d.hoverClick(dr->x1 - 50, dr->y1 - 23);
    EXPECT_TRUE(eventually([&] { return !windowRect(*dlg); }, 30s)) << "waited 30 s for the open picker to go";
    return true;
  };

  ASSERT_TRUE(upload("ok")) << "waited 30 s for the open picker \"上传\" (into the folder)";
  EXPECT_TRUE(eventually([&] { return slurp(folder + "/payload.bin") == payload; }, 30s, 150ms))
      << "waited 30 s for the upload's bytes in " << folder << "/payload.bin";
  {
    Shot s = d.keep("upload-done.png");
    // Nothing failed: no panel with red lines over the listing.
    EXPECT_FALSE(has(s, panel, danger, 10)) << "error lines after an upload that went through";
  }

  // Into "locked" (row 1: folders first, "empty" before it).
  focus(win);
  ASSERT_EQ(listedIndex(folder, "locked"), 1);
  doubleClick(nameX(), rowY(1));
  waitCrumbs(3, "the locked folder");
  ASSERT_NO_FATAL_FAILURE(waitRows(0, "the locked folder"));
  ASSERT_TRUE(upload("denied")) << "waited 30 s for the open picker \"上传\" (into the locked folder)";
  EXPECT_TRUE(eventually([&] { return has(shot(), panel, danger, 10); }, 30s, 150ms))
      << "waited 30 s for the transfer panel's error lines";
  d.keep("upload-denied.png");
  EXPECT_FALSE(fs::exists(locked + "/payload.bin")) << "the upload went into the read-only folder";
}

// The second card's host refuses the connection: the listing area shows
// the error in red with "重试", and a retry asks again.
TEST_F(FileDrive, ConnectErrorShowsInTheListing) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::optional<Rect> card = signIn();
  ASSERT_TRUE(card) << "waited 30 s for the host cards after signing in (see cards-missing.png)";
  std::optional<Rect> second = d.waitNextCard(*card);
  ASSERT_TRUE(second) << "waited 30 s for the second card (next-card-missing.png)";
  d.openFiles(*second);
  const Rect body{rect.x0, rect.y0 + kBodyTop + kBarH, rect.x1, rect.y1};
  EXPECT_TRUE(eventually([&] { return has(shot(), body, danger, 10); }, 30s, 200ms))
      << "waited 30 s for the connect error in the listing";
  Shot s = d.keep("connect-error.png");
  // No listing: neither the list's head nor tiles, the view switch stays.
  EXPECT_TRUE(tilesOn(s)) << "the view switch is drawn over the error";
  EXPECT_FALSE(headShown(s));
}

}  // namespace
}  // namespace kelvaro
