// The GTK file pickers driven with real input under Xvfb (xdotool).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <type_traits>

#include "platform/pick.h"
#include "tests/desktop/shell/xdrive.h"

#include <X11/Xlib.h>

namespace kelvaro::platform {
namespace {

namespace fs = std::filesystem;
namespace xd = kelvaro::testing::xdrive;
using namespace std::chrono_literals;

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The id of the visible window titled exactly title (GTK writes its title
// where xdotool reads it), within 15 s (stretched in slower builds).
std::string waitWindow(const std::string& title) {
  std::string id;
  xd::eventually(
      [&] {
        id = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
        return !id.empty();
      },
      15s, 100ms);
  if (id.empty()) ADD_FAILURE() << "no window titled " << title << " within 15 s (times " << xd::waitScale() << ")";
  return id;
}

void keys(const std::string& win, const std::string& k) {
  run("timeout 10 xdotool windowactivate --sync " + win + " >/dev/null 2>&1; xdotool key --delay 80 " + k);
}

void typeText(const std::string& win, const std::string& t) {
  run("timeout 10 xdotool windowactivate --sync " + win + " >/dev/null 2>&1; xdotool type --delay 40 '" + t + "'");
}

void shot(const std::string& name) {
  fs::create_directories(KELVARO_ARTIFACTS "/pick");
  xd::screenshot(KELVARO_ARTIFACTS "/pick/" + name + ".png");
}

template <class T>
T await(std::future<T>& f, const char* what) {
  if (f.wait_for(20s * xd::waitScale()) != std::future_status::ready) {
    shot(std::string("stuck-") + what);
    ADD_FAILURE() << what << " did not return within 20 s (times " << xd::waitScale() << ")";
    std::abort();  // the dialog thread cannot be stopped
  }
  return f.get();
}

// Window-relative points of the chooser at this display's default font
// (checked on screenshots): the rows of the listing and the two buttons;
// the save dialog's rows sit under its name field.
struct pt { int x, y; };
constexpr pt kRow0{200, 84}, kRow1{200, 109}, kRow2{200, 134}, kAccept{1047, 798}, kCancel{957, 798};
constexpr pt kSaveRow0{200, 138};
constexpr xd::Rgb kSelected{53, 132, 228};  // a selected row's fill

unsigned long xid(const std::string& win) { return std::stoul(win); }

// The dialog's screen rectangle (the origin when it cannot be read).
xd::Rect placed(const std::string& win) {
  auto r = xd::windowRect(xid(win));
  return r ? *r : xd::Rect{};
}

bool selected(const xd::Shot& s, const xd::Rect& at, pt p) {
  return s.at(at.x0 + p.x, at.y0 + p.y).near(kSelected, 10);
}

// Whether the row at p shows a name: glyph pixels along its band, dark on
// white or light on a selected row (GTK may select the first row itself).
bool named(const xd::Shot& s, const xd::Rect& at, pt p) {
  const xd::Rgb bg = s.at(at.x0 + 600, at.y0 + p.y);
  for (int y = p.y - 6; y <= p.y + 6; ++y)
    for (int x = 182; x < 400; ++x) {
      const xd::Rgb c = s.at(at.x0 + x, at.y0 + y);
      if (std::abs(c.r - bg.r) + std::abs(c.g - bg.g) + std::abs(c.b - bg.b) > 200) return true;
    }
  return false;
}

// Waits until pred holds on the screen and the dialog looks the same in two
// looks in a row (its listing arrives, and is drawn, a while after it maps).
template <class P>
bool waitDialog(const std::string& win, P pred, const std::string& what) {
  xd::Shot last;
  bool held = false, still = false;
  xd::Rect r{};
  bool ok = xd::eventually(
      [&] {
        r = placed(win);
        auto s = xd::screenshot();
        if (!s) return false;
        held = pred(*s, r);
        still = last.w == s->w && last.h == s->h;
        for (int y = r.y0; still && y < r.y1; y += 2)
          for (int x = r.x0; still && x < r.x1; x += 2) still = s->at(x, y).near(last.at(x, y), 0);
        last = std::move(*s);
        return held && still;
      },
      20s, 100ms);
  if (!ok) {
    std::string name = "waited-" + what;
    for (char& c : name)
      if (c == ' ') c = '-';
    shot(name);
    ADD_FAILURE() << "waited 20 s (times " << xd::waitScale() << ") for " << what << " (" << name << ".png): "
                  << (held ? "it shows" : "it does not show") << ", " << (still ? "still" : "still changing")
                  << ", dialog at " << r.x0 << "," << r.y0 << " " << r.width() << "x" << r.height();
  }
  return ok;
}

// The visible top-level windows: the chooser's question is one of its own.
int topLevels() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes at{};
      if (XGetWindowAttributes(d, kids[i], &at) && at.map_state == IsViewable && at.width > 1 && at.height > 1)
        ++count;
    }
    if (kids) XFree(kids);
  }
  XCloseDisplay(d);
  return count;
}

// A picker's call on a thread of its own once its dialog shows with its
// listing drawn (the row at first shows a name): the call's future and the
// dialog's window.
template <class R>
struct Shown {
  std::future<R> f;
  std::string w;
};
template <class F>
Shown<std::invoke_result_t<F>> openPicker(F call, const std::string& title, pt first = kRow0) {
  Shown<std::invoke_result_t<F>> s{std::async(std::launch::async, call), ""};
  s.w = waitWindow(title);
  if (s.w.empty()) std::abort();  // the dialog thread cannot be stopped, nor its call left behind
  const std::string w = s.w;
  if (!waitDialog(w, [&](const xd::Shot& sh, const xd::Rect& r) { return named(sh, r, first); },
                  "the listing of " + title))
    std::abort();
  return s;
}

class Pickers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    char t[] = "/tmp/kelvaro-pick-XXXXXX";
    ASSERT_TRUE(::mkdtemp(t));
    root = t;
    fs::create_directory(root + "/adir");
    std::ofstream(root + "/adir/inner.txt") << "in";
    std::ofstream(root + "/bfile.txt") << "b";
    std::ofstream(root + "/old.txt") << "keep";
    setPickerStartFolder(root);
  }
  void TearDown() override {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  std::string root;
};

void press(const std::string& win, pt p, const char* mods = nullptr) {
  std::string m = mods ? std::string("xdotool keydown ") + mods + "; " : "";
  std::string u = mods ? std::string("; xdotool keyup ") + mods : "";
  run(m + "xdotool mousemove --window " + win + " " + std::to_string(p.x) + " " + std::to_string(p.y) +
      " click 1" + u);
}

// Clicks a row and waits until the rows `on` show selected.
void pick(const std::string& win, pt p, std::vector<pt> on, const char* mods = nullptr) {
  press(win, p, mods);
  waitDialog(
      win,
      [&](const xd::Shot& s, const xd::Rect& r) {
        for (pt q : on)
          if (!selected(s, r, q)) return false;
        return true;
      },
      "the row at y " + std::to_string(p.y) + " selected");
}

// One test: the GTK thread and its display live for the whole process.
TEST_F(Pickers, UploadSaveFolderAndCancel) {
  {
    SCOPED_TRACE("a folder and a file picked together, then 上传");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    pick(w, kRow0, {kRow0});
    pick(w, kRow1, {kRow0, kRow1}, "ctrl");
    shot("upload-two");
    press(w, kAccept);
    auto r = await(f, "pickUpload");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{root + "/adir", root + "/bfile.txt"}));
  }
  {
    SCOPED_TRACE("one folder selected, then 上传: the folder, not entered");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    pick(w, kRow0, {kRow0});
    press(w, kAccept);
    auto r = await(f, "pickUpload");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{root + "/adir"}));
  }
  {
    SCOPED_TRACE("Return on a folder opens it; Return on a file in it uploads the file");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    pick(w, kRow0, {kRow0});
    keys(w, "Return");
    // adir holds one file: its listing has a first row and no second.
    waitDialog(
        w, [&](const xd::Shot& s, const xd::Rect& r) { return named(s, r, kRow0) && !named(s, r, kRow1); },
        "the listing of adir");
    shot("upload-return-folder");
    EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "Return on a folder returned instead of opening it";
    pick(w, kRow0, {kRow0});
    keys(w, "Return");
    auto r = await(f, "pickUpload after Return");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{root + "/adir/inner.txt"}));
  }
  {
    SCOPED_TRACE("cancel");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    pick(w, kRow2, {kRow2});
    press(w, kCancel);
    auto r = await(f, "pickUpload");
    ASSERT_FALSE(r);
    EXPECT_TRUE(pickCanceled(r.error()));
  }
  {
    SCOPED_TRACE("Esc on the folder picker is a cancel");
    auto [f, w] = openPicker([] { return nativePicker().pickDownloadDir(); }, "下载到");
    keys(w, "Escape");
    auto r = await(f, "pickDownloadDir");
    ASSERT_FALSE(r);
    EXPECT_TRUE(pickCanceled(r.error()));
  }
  {
    SCOPED_TRACE("the folder picker returns the chosen folder");
    auto [f, w] = openPicker([] { return nativePicker().pickDownloadDir(); }, "下载到");
    pick(w, kRow0, {kRow0});
    shot("folder");
    press(w, kAccept);
    auto r = await(f, "pickDownloadDir");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, root + "/adir");
  }
  {
    SCOPED_TRACE("the save dialog asks before replacing a file");
    auto [f, w] = openPicker([] { return nativePicker().pickSavePath("old/.txt"); }, "下载", kSaveRow0);
    const int alone = topLevels();
    // The proposed name had its "/" replaced; type the existing file's name instead.
    keys(w, "ctrl+a");
    typeText(w, "old.txt");
    keys(w, "Return");
    // The question is a window of its own over the chooser.
    EXPECT_TRUE(xd::eventually([&] { return topLevels() == alone + 1; }, 20s, 100ms))
        << "waited 20 s for the question over the chooser; windows " << alone << " then " << topLevels();
    shot("save-overwrite");
    EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "saved over old.txt without asking";
    keys(w, "Escape");  // refuse: back in the chooser
    EXPECT_TRUE(xd::eventually([&] { return topLevels() == alone; }, 20s, 100ms))
        << "waited 20 s for the question to go on Escape";
    EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "refusing the question ended the dialog";
    keys(w, "Escape");  // and cancel it
    auto r = await(f, "pickSavePath");
    ASSERT_FALSE(r);
    EXPECT_TRUE(pickCanceled(r.error()));
    std::ifstream in(root + "/old.txt");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep");
  }
}

}  // namespace
}  // namespace kelvaro::platform

namespace kelvaro::platform {
namespace {

TEST(NoDisplay, EveryPickerSaysItCannotOpen) {
  if (std::getenv("DISPLAY")) GTEST_SKIP() << "has a display";
  auto a = nativePicker().pickUpload();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "无法打开选择窗口");
  EXPECT_FALSE(pickCanceled(a.error()));
  auto b = nativePicker().pickSavePath("x");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "无法打开选择窗口");
  auto c = nativePicker().pickDownloadDir();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "无法打开选择窗口");
}

TEST(NoDisplay, SafeSaveName) {
  EXPECT_EQ(safeSaveName(std::string("a/b\0c", 5)), "a_b_c");
  EXPECT_EQ(safeSaveName("普通 name.txt"), "普通 name.txt");
}

}  // namespace
}  // namespace kelvaro::platform

namespace kelvaro::platform {
namespace {

// The width and height of an X window, as the X server has it.
std::pair<int, int> windowSize(const std::string& win) {
  const std::string out = run("xdotool getwindowgeometry " + win + " 2>/dev/null");
  int w = 0, h = 0;
  if (auto at = out.find("Geometry: "); at != std::string::npos) std::sscanf(out.c_str() + at, "Geometry: %dx%d", &w, &h);
  return {w, h};
}

// The display at 1.5 (Xft.dpi 144) from the start, in a process of its own
// (the GTK thread reads the resources once): every picker fits the screen,
// and the upload dialog's path field takes Return.
TEST(PickersAtScale, FitTheScreenAndTakeReturnInThePathField) {
  if (!std::getenv("DISPLAY") || !std::getenv("KELVARO_PICK_SCALED")) GTEST_SKIP() << "run as platform.pick.scaled";
  ASSERT_EQ(std::system("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t144\n'"), 0);
  char t[] = "/tmp/kelvaro-pick-XXXXXX";
  ASSERT_TRUE(::mkdtemp(t));
  const std::string root = t;
  fs::create_directory(root + "/adir");
  std::ofstream(root + "/adir/inner.txt") << "in";
  std::ofstream(root + "/bfile.txt") << "b";
  // Names that others extend: the path field's completion pops up its list
  // while they are typed.
  fs::create_directory(root + "/adir2");
  std::ofstream(root + "/bfile.txt.bak") << "b";
  setPickerStartFolder(root);
  const std::string screen = run("xdpyinfo | sed -n 's/.*dimensions: *\\([0-9]*x[0-9]*\\).*/\\1/p'");
  int sw = 0, sh = 0;
  ASSERT_EQ(std::sscanf(screen.c_str(), "%dx%d", &sw, &sh), 2) << screen;

  // Each picker's window, once its size stands, lies within the screen.
  auto fits = [&](const std::string& w, const char* what) {
    std::pair<int, int> last{-1, -1}, now;
    const bool stood = xd::eventually(
        [&] {
          now = windowSize(w);
          const bool same = now == last && now.first > 0;
          last = now;
          return same;
        },
        5s, 100ms);
    EXPECT_TRUE(stood) << "waited 5 s (times " << xd::waitScale() << ") for the size of " << what << " to stand";
    shot(std::string("scaled-") + what);
    EXPECT_GT(now.first, 0) << what;
    EXPECT_LE(now.first, sw) << what << " is wider than the screen";
    EXPECT_LE(now.second, sh) << what << " is taller than the screen";
  };
  {
    // A size the chooser remembers from a larger screen (it keeps the last
    // one it had) is no size for this one.
    auto [f, w] = openPicker([] { return nativePicker().pickSavePath("x.txt"); }, "下载");
    run("xdotool windowsize " + w + " 2430 1822");
    xd::eventually([&, w = w] { return windowSize(w) == std::pair<int, int>{2430, 1822}; }, 5s, 100ms);
    ASSERT_EQ(windowSize(w), (std::pair<int, int>{2430, 1822}));
    keys(w, "Escape");
    EXPECT_FALSE(await(f, "pickSavePath"));
  }
  {
    SCOPED_TRACE("the save dialog");
    auto [f, w] = openPicker([] { return nativePicker().pickSavePath("x.txt"); }, "下载");
    fits(w, "save");
    keys(w, "Escape");
    EXPECT_FALSE(await(f, "pickSavePath"));
  }
  {
    SCOPED_TRACE("the folder picker");
    auto [f, w] = openPicker([] { return nativePicker().pickDownloadDir(); }, "下载到");
    fits(w, "folder");
    keys(w, "Escape");
    EXPECT_FALSE(await(f, "pickDownloadDir"));
  }
  {
    SCOPED_TRACE("Return on a typed file uploads it");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    fits(w, "upload");
    // The field completes what is typed: "b" becomes "bfile.txt", the part
    // that bfile.txt and bfile.txt.bak share, with both in its pop-up list.
    keys(w, "ctrl+l");
    typeText(w, "b");
    shot("scaled-upload-typed");
    keys(w, "Return");
    auto r = await(f, "pickUpload after Return in the path field");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{root + "/bfile.txt"}));
  }
  {
    SCOPED_TRACE("Return on a typed folder opens it; then on a typed file in it uploads that file");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    keys(w, "ctrl+l");
    typeText(w, "a");  // "adir", shared by adir and adir2
    shot("scaled-upload-typed-folder");
    keys(w, "Return");
    shot("scaled-upload-folder");
    keys(w, "ctrl+l");
    keys(w, "ctrl+a");
    typeText(w, "i");  // inner.txt, the folder's one entry
    keys(w, "Return");
    auto r = await(f, "pickUpload after Return on the file");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{root + "/adir/inner.txt"})) << "Return on the folder returned it";
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace kelvaro::platform
