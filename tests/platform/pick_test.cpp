// The GTK file pickers driven with real input under Xvfb (xdotool).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <type_traits>

#include "platform/pick.h"

namespace kelvaro::platform {
namespace {

namespace fs = std::filesystem;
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

// The id of the visible window titled exactly title, waiting up to 15 s.
std::string waitWindow(const std::string& title) {
  for (int i = 0; i < 150; ++i) {
    std::string id = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "no window titled " << title << " within 15 s";
  return "";
}

void keys(const std::string& win, const std::string& k) {
  run("timeout 10 xdotool windowactivate --sync " + win + " >/dev/null 2>&1; xdotool key --delay 80 " + k);
  std::this_thread::sleep_for(300ms);
}

void typeText(const std::string& win, const std::string& t) {
  run("timeout 10 xdotool windowactivate --sync " + win + " >/dev/null 2>&1; xdotool type --delay 40 '" + t + "'");
  std::this_thread::sleep_for(300ms);
}

void shot(const std::string& name) {
  fs::create_directories(KELVARO_ARTIFACTS "/pick");
  run("import -window root " KELVARO_ARTIFACTS "/pick/" + name + ".png");
}

template <class T>
T await(std::future<T>& f, const char* what) {
  if (f.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return within 20 s";
    std::abort();  // the dialog thread cannot be stopped
  }
  return f.get();
}

// A picker's call on a thread of its own once its dialog shows (and has had
// time to draw): the call's future and the dialog's window.
template <class R>
struct Shown {
  std::future<R> f;
  std::string w;
};
template <class F>
Shown<std::invoke_result_t<F>> openPicker(F call, const std::string& title) {
  Shown<std::invoke_result_t<F>> s{std::async(std::launch::async, call), ""};
  s.w = waitWindow(title);
  if (s.w.empty()) std::abort();  // the dialog thread cannot be stopped, nor its call left behind
  std::this_thread::sleep_for(800ms);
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

// Window-relative points of the chooser at this display's default font
// (checked on screenshots): the rows of the listing and the two buttons.
struct pt { int x, y; };
constexpr pt kRow0{200, 84}, kRow1{200, 109}, kRow2{200, 134}, kAccept{1047, 798}, kCancel{957, 798};

void click(const std::string& win, pt p, const char* mods = nullptr) {
  std::string m = mods ? std::string("xdotool keydown ") + mods + "; " : "";
  std::string u = mods ? std::string("; xdotool keyup ") + mods : "";
  run(m + "xdotool mousemove --window " + win + " " + std::to_string(p.x) + " " + std::to_string(p.y) +
      " click 1" + u);
  std::this_thread::sleep_for(400ms);
}

// One test: the GTK thread and its display live for the whole process.
TEST_F(Pickers, UploadSaveFolderAndCancel) {
  {
    SCOPED_TRACE("a folder and a file picked together, then 上传");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    click(w, kRow0);
    click(w, kRow1, "ctrl");
    shot("upload-two");
    click(w, kAccept);
    auto r = await(f, "pickUpload");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{root + "/adir", root + "/bfile.txt"}));
  }
  {
    SCOPED_TRACE("one folder selected, then 上传: the folder, not entered");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    click(w, kRow0);
    click(w, kAccept);
    auto r = await(f, "pickUpload");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{root + "/adir"}));
  }
  {
    SCOPED_TRACE("Return on a folder opens it; Return on a file in it uploads the file");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    click(w, kRow0);
    keys(w, "Return");
    std::this_thread::sleep_for(500ms);
    shot("upload-return-folder");
    EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "Return on a folder returned instead of opening it";
    click(w, kRow0);  // adir holds one file
    keys(w, "Return");
    auto r = await(f, "pickUpload after Return");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{root + "/adir/inner.txt"}));
  }
  {
    SCOPED_TRACE("cancel");
    auto [f, w] = openPicker([] { return nativePicker().pickUpload(); }, "上传");
    click(w, kRow2);
    click(w, kCancel);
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
    click(w, kRow0);
    shot("folder");
    click(w, kAccept);
    auto r = await(f, "pickDownloadDir");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, root + "/adir");
  }
  {
    SCOPED_TRACE("the save dialog asks before replacing a file");
    auto [f, w] = openPicker([] { return nativePicker().pickSavePath("old/.txt"); }, "下载");
    // The proposed name had its "/" replaced; type the existing file's name instead.
    keys(w, "ctrl+a");
    typeText(w, "old.txt");
    keys(w, "Return");
    std::this_thread::sleep_for(800ms);
    shot("save-overwrite");
    // The question is a dialog of its own over the chooser; nothing returned yet.
    EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "saved over old.txt without asking";
    keys(w, "Escape");  // refuse: back in the chooser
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
    for (int i = 0; i < 50; ++i) {
      now = windowSize(w);
      if (now == last && now.first > 0) break;
      last = now;
      std::this_thread::sleep_for(100ms);
    }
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
    for (int i = 0; i < 50 && windowSize(w) != std::pair<int, int>{2430, 1822}; ++i) std::this_thread::sleep_for(100ms);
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
