// The file session against a real OpenSSH sshd and the service double: every
// effect checked on the server's disk, as root, byte for byte.
#include <sys/mount.h>
#include <sys/stat.h>

#include <set>

#include "app/fixture.h"
#include "desktop/shell/files.h"
#include "files_fakes.h"
#include "sshd/sshd.h"

namespace kelvaro::desktop::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::Sshd;

// Reads in binary mode so that line ends and NUL bytes come back unchanged. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
// Creates the missing parent folders and replaces what the file held. The temporary stream is
// closed at the end of the statement, so the data can be read back right after the call.
void writeFile(const std::string& p, const std::string& data) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}
// Makes n bytes of repeatable, varied data. The same size and seed give the same bytes, so a test
// can compute the expected content again instead of keeping it. With seed 0, x starts at 1,
// becomes 1103527590 after the first step, and its top byte is 65, so the data starts with "A".
std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    // Unsigned 32-bit arithmetic wraps by definition, which keeps the sequence the same on each
    // run.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}
// Every regular file below root, relative name -> content; links as "-> target".
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // Links are tested first because the checks below follow them: a link to a file would
    // otherwise be recorded as a regular file with the target's content.
    if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) out[rel] = readFile(e.path());
    else if (e.is_directory()) out[rel + "/"] = "";
    else out[rel] = "special";
  }
  return out;
}

// Passes everything to the real connection; the upload's progress also
// reaches a test hook.
class HookConn final : public FileConn {
 public:
  explicit HookConn(FileConnPtr c) : c_(std::move(c)) {}
  // Called with item index, bytes so far and total. It runs inside the upload's own progress call,
  // so what a test shares with it has to be atomic or locked.
  std::function<void(int, int64_t, int64_t)> onProgress;
  void Close() override { c_->Close(); }
  Result<std::vector<sshsess::FileEntry>> ReadDir(const std::string& p) override { return c_->ReadDir(p); }
  Status Mkdir(const std::string& p) override { return c_->Mkdir(p); }
  Status CreateNew(const std::string& p) override { return c_->CreateNew(p); }
  Status Rename(const std::string& a, const std::string& b) override { return c_->Rename(a, b); }
  Status Remove(const std::string& p) override { return c_->Remove(p); }
  Status RemoveAll(const std::string& p) override { return c_->RemoveAll(p); }
  Status WriteFile(const std::string& p, std::string_view b) override { return c_->WriteFile(p, b); }
  Status Download(const std::string& r, const std::string& l) override { return c_->Download(r, l); }
  Result<std::string> ReadFileLimited(const std::string& p, int64_t n) override { return c_->ReadFileLimited(p, n); }
  // The app's own progress callback runs first and its answer is what goes back to the upload. A
  // hook that closes the page therefore does not alter the answer of the current call, only what
  // comes after it.
  sshsess::UploadResult UploadAll(const std::vector<sshsess::UploadJob>& jobs,
                                  const sshsess::UploadProgress& progress) override {
    return c_->UploadAll(jobs, [&](int i, int64_t b, int64_t t) {
      bool r = progress(i, b, t);
      if (onProgress) onProgress(i, b, t);
      return r;
    });
  }
  sshsess::DownloadResult DownloadDir(const std::string& r, const std::string& l,
                                      const sshsess::DownloadProgress& p) override {
    return c_->DownloadDir(r, l, p);
  }

 private:
  FileConnPtr c_;
};

// Runs the file session over real SSH to a server started for the test, with the service double
// supplying host and password. Each test has a work folder on the server side and a local folder
// for picked files; since both are on this machine, results are checked directly on disk. The
// dialer wraps each real connection in a HookConn, so a test can act at a chosen point of an
// upload.
class FilesSshd : public AppTest {
 protected:
  void SetUp() override {
    // Skipping here leaves the rest of the fixture unset. TearDown still runs after a skip, which
    // is why it checks each piece before using it.
    if (auto why = Sshd::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    AppTest::SetUp();
    cfgHome = makeTempDir();
    ::setenv("XDG_CONFIG_HOME", cfgHome.c_str(), 1);
    sshd = std::make_unique<Sshd>();
    // Process number and counter keep the folders of parallel runs and of successive tests apart.
    work = Sshd::user().home + "/f" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    fs::create_directories(work);
    // The folder was made by the test process, while the session works as the login user, who must
    // be able to write in it.
    testsupport::chownToUser(work);
    local = makeTempDir();
    who = user();
    team = svc.addTeam(who.user, "T");
    host = svc.addTerm(team, "box", "127.0.0.1", sshd->port(), Sshd::user().name, Sshd::user().password);
    signIn(who, team, Page::HostCards);
    {
      std::lock_guard l(app->mu);
      app->terms = std::vector<Term>{{host, "box", "127.0.0.1", sshd->port(), Sshd::user().name}};
    }
    // Dials with the real dialer and keeps the wrapper in hook. Each dial makes a new wrapper
    // without a callback, so a test must set onProgress after the session has been opened.
    app->fileDial = [this](const std::string& ip, int port, const std::string& u,
                           const std::string& pw) -> Result<FileConnPtr> {
      auto c = sshFileDialer()(ip, port, u, pw);
      if (!c) return c.error();
      hook = std::make_shared<HookConn>(*c);
      return FileConnPtr(hook);
    };
    app->picker = &picker;
  }
  void TearDown() override {
    if (app) {
      // Close the session and let its tasks end before the server and the folders they use are
      // taken away.
      app->closeFiles();
      (void)settle();
    }
    // The small disk has to go before the work folder is removed, because a mount point cannot be
    // deleted. Detaching works even if something still has a file open on it.
    if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
    sshd.reset();
    std::error_code ec;
    if (!work.empty()) {
      // Some tests take permissions away from files or folders. They are given back first, so that
      // the removal below can enter and empty each folder.
      testsupport::runCommand("chmod -R u+rwx '" + work + "' 2>/dev/null");
      fs::remove_all(work, ec);
    }
    if (!local.empty()) fs::remove_all(local, ec);
    if (!cfgHome.empty()) fs::remove_all(cfgHome, ec);
    AppTest::TearDown();
  }
  // Opens the session and shows the work folder.
  void openWork() {
    // Both calls run on the test's own task, so the snapshot after each one already shows its
    // result and no settling is needed.
    app->openFiles(host);
    auto s = app->snapshot();
    ASSERT_TRUE(s.fileOn && s.fileErr.empty()) << s.fileErr;
    app->openFilePath(work);
    s = app->snapshot();
    ASSERT_EQ(s.filePath, work);
    ASSERT_TRUE(s.fileErr.empty()) << s.fileErr;
  }
  // Writes a file into the server's folder behind the app's back: the listing on the page does not
  // change until something reloads it.
  void put(const std::string& rel, const std::string& data) {
    writeFile(work + "/" + rel, data);
    testsupport::chownToUser(work);
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (auto& e : app->snapshot().fileEntries) out.push_back(e.name);
    return out;
  }
  std::string banner() { return app->snapshot().banner; }
  // Finds staging copies by their ".kelvaro-" prefix, at any depth. An empty result after a
  // transfer means that nothing temporary was left behind.
  std::vector<std::string> strays(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename().string().rfind(".kelvaro-", 0) == 0) out.push_back(e.path());
    return out;
  }

  static inline int counter = 0;
  std::unique_ptr<Sshd> sshd;
  // mountPoint is set before the mount is tried, so TearDown goes by the mounted flag and not by
  // this string.
  std::string cfgHome, work, local, mountPoint;
  bool mounted = false;
  Who who;
  uint64_t team = 0, host = 0;
  std::shared_ptr<HookConn> hook;
  FakePicker picker;
};

TEST_F(FilesSshd, OpenListNavigateAndAFolderThatCannotBeListed) {
  put("a.txt", "a");
  fs::create_directories(work + "/Sub/locked");
  testsupport::chownToUser(work);
  app->openFiles(host);
  auto s = app->snapshot();
  ASSERT_TRUE(s.fileErr.empty()) << s.fileErr;
  EXPECT_EQ(s.filePath, "/");
  EXPECT_EQ(s.fileTitle, "box");
  EXPECT_EQ(s.fileDetail, Sshd::user().name + "@127.0.0.1");
  EXPECT_FALSE(s.fileEntries.empty());
  openWork();
  EXPECT_EQ(shown(), (std::vector<std::string>{"Sub", "a.txt"}));
  // The "." part and the trailing slash must not matter: the page shows what is in "Sub".
  app->openFilePath(work + "/Sub/./");
  EXPECT_EQ(shown(), (std::vector<std::string>{"locked"}));
  ::chmod((work + "/Sub/locked").c_str(), 0);
  // The folder's mode is 0 by now, which denies listing even to an owner who is not root. The
  // error belongs to this folder, so the rows of the one before must go.
  app->openFilePath(work + "/Sub/locked");
  s = app->snapshot();
  EXPECT_FALSE(s.fileErr.empty());
  EXPECT_TRUE(s.fileEntries.empty());
  EXPECT_TRUE(s.banner.empty()) << "listing errors stay in the listing area";
  ::chmod((work + "/Sub/locked").c_str(), 0755);
  put("Sub/locked/in.txt", "x");
  // The connection is still good, so the retry lists the same folder again. Without a connection
  // it would start over from "/", as the next test shows.
  app->retryFiles();
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_TRUE(s.fileErr.empty()) << s.fileErr;
  EXPECT_EQ(s.filePath, work + "/Sub/locked");
  EXPECT_EQ(shown(), (std::vector<std::string>{"in.txt"}));
}

// Neither a refused login nor a closed port may use the banner or leave the page loading; the
// reason is shown where the rows would be.
TEST_F(FilesSshd, WrongPasswordAndClosedPortShowInTheListingArea) {
  svc.withState([&](auto& st) {
    // The password is changed in the service, not in the app, so the wrong one arrives the way a
    // real one does, through the credential request.
    for (auto& t : st.terms)
      if (t.id == host) t.password = "wrong-password";
    return 0;
  });
  app->openFiles(host);
  auto s = app->snapshot();
  EXPECT_EQ(s.fileErr.rfind("SSH 登录失败: ", 0), 0u) << s.fileErr;
  EXPECT_TRUE(s.banner.empty());
  EXPECT_FALSE(s.fileLoading);
  // Kept before the server stops, since the expected message names this port.
  const int port = sshd->port();
  sshd->stop();
  // With the right password back in place, the failure of the retry can only come from the closed
  // port.
  svc.withState([&](auto& st) {
    for (auto& t : st.terms)
      if (t.id == host) t.password = Sshd::user().password;
    return 0;
  });
  app->retryFiles();  // no connection: opens again from "/"
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_EQ(s.fileErr.rfind("连接 127.0.0.1:" + std::to_string(port) + " 失败: ", 0), 0u) << s.fileErr;
  EXPECT_EQ(s.filePath, "/");
}

TEST_F(FilesSshd, ActionsChangeTheServerAndReload) {
  put("old.txt", "keep");
  openWork();
  app->createFolder("New Dir");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::is_directory(work + "/New Dir"));
  app->createTextFile("notes");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::is_regular_file(work + "/notes.txt"));
  // Folders come before files, and names are ordered within each group.
  EXPECT_EQ(shown(), (std::vector<std::string>{"New Dir", "notes.txt", "old.txt"}));
  // A file made behind the listing is never emptied.
  put("late.txt", "precious");
  // The listing on the page does not hold "late.txt" yet, so the app's own name check passes and
  // the clash has to be found on the server. The message is the same as for a clash seen in the
  // listing.
  app->createTextFile("late.txt");
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner(), "「late.txt」已存在");
  EXPECT_EQ(readFile(work + "/late.txt"), "precious");
  EXPECT_FALSE(app->snapshot().fileBusy);
  // Rename never overwrites.
  app->renameEntry("notes.txt", "old.txt");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(banner().empty());
  EXPECT_EQ(readFile(work + "/old.txt"), "keep");
  app->renameEntry("notes.txt", "renamed.txt");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::exists(work + "/renamed.txt"));
  EXPECT_FALSE(fs::exists(work + "/notes.txt"));
  // Delete a folder with contents, a file, and a link as the link.
  put("gone/deep/f", "x");
  // The link points at a file that must survive. If the deletion followed it, "old.txt" would be
  // gone and the check of its content below would fail.
  fs::create_symlink(work + "/old.txt", work + "/link");
  ::lchown((work + "/link").c_str(), Sshd::user().uid, Sshd::user().gid);
  // The three new entries were made directly on disk; the deletion needs them in the listing to
  // know which of them is a folder.
  app->reloadFiles();
  // The refused rename left its message in the banner, which would spoil the check that the
  // deletion reports nothing.
  app->bannerMsg(nullptr, "");
  app->deleteEntries(app->snapshot().fileEntries.vec(), {"gone", "link", "renamed.txt"});
  ASSERT_TRUE(settle());
  EXPECT_TRUE(banner().empty()) << banner();
  EXPECT_FALSE(fs::exists(work + "/gone"));
  EXPECT_FALSE(fs::is_symlink(work + "/link"));
  EXPECT_EQ(readFile(work + "/old.txt"), "keep");
  EXPECT_EQ(shown(), (std::vector<std::string>{"New Dir", "late.txt", "old.txt"}));
}

// Removing a file needs write permission on its folder, so "second" with mode 0555 cannot be
// emptied. What came before stays deleted and what comes after is not touched.
TEST_F(FilesSshd, DeleteWithAFailureInTheMiddle) {
  put("first.txt", "1");
  put("second/stuck.txt", "2");
  put("third.txt", "3");
  ::chmod((work + "/second").c_str(), 0555);  // the child cannot be removed
  openWork();
  auto entries = app->snapshot().fileEntries.vec();
  app->deleteEntries(entries, {"first.txt", "second", "third.txt"});
  ASSERT_TRUE(settle());
  EXPECT_FALSE(fs::exists(work + "/first.txt"));
  EXPECT_TRUE(fs::exists(work + "/second/stuck.txt"));
  EXPECT_TRUE(fs::exists(work + "/third.txt"));
  EXPECT_FALSE(banner().empty());
  // "first.txt" is gone from the disk but still in the rows, which shows that the listing was not
  // fetched again.
  EXPECT_EQ(shown(), (std::vector<std::string>{"second", "first.txt", "third.txt"})) << "no reload after a failure";
}

// Items move one by one in the order given, and there is no way back: "a" and "b" stay in the
// target when "c" clashes. The message names the item that failed, and both files called "c" keep
// their content.
TEST_F(FilesSshd, MoveStopsAtAClashAfterMovingTheFirstTwo) {
  put("a", "A");
  put("b", "B");
  put("c", "C");
  put("dest/c", "theirs");
  openWork();
  EXPECT_TRUE(app->moveEntries(work, {{"a"}, {"b"}, {"c"}}, work + "/dest"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(readFile(work + "/dest/a"), "A");
  EXPECT_EQ(readFile(work + "/dest/b"), "B");
  EXPECT_EQ(readFile(work + "/dest/c"), "theirs");
  EXPECT_EQ(readFile(work + "/c"), "C");
  EXPECT_EQ(banner().rfind("移动「c」失败：", 0), 0u) << banner();
  // Unlike a failed delete, a partly done move fetches the listing again, so the two moved names
  // disappear from the page.
  EXPECT_EQ(shown(), (std::vector<std::string>{"dest", "c"})) << "reloaded after the partial move";
}

TEST_F(FilesSshd, UploadsCompareByContentAndReplaceOnlyByAFinishedCopy) {
  writeFile(local + "/pick/x.bin", pattern(300000, 1));
  writeFile(local + "/pick/sub/y.txt", "y");
  fs::create_directories(local + "/pick/empty/leaf");
  writeFile(local + "/single.txt", "new content");
  writeFile(local + "/asdir", "cannot land");
  put("single.txt", "old");
  ::chmod((work + "/single.txt").c_str(), 0600);
  fs::create_directories(work + "/asdir");
  testsupport::chownToUser(work);
  openWork();
  // A folder, a file and a file that also lies inside the picked folder, so single items and a
  // whole tree go through one upload.
  picker.paths = {local + "/pick", local + "/single.txt", local + "/pick/x.bin"};
  app->promptUpload();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(banner().empty()) << banner();
  EXPECT_FALSE(app->snapshot().fileUpload) << "the panel goes away after a full success";
  // Compares names, contents and folders in one step, including "empty/leaf", which holds no file.
  EXPECT_EQ(treeOf(work + "/pick"), treeOf(local + "/pick"));
  EXPECT_EQ(readFile(work + "/single.txt"), "new content");
  struct stat st{};
  ASSERT_EQ(::stat((work + "/single.txt").c_str(), &st), 0);
  // The new content replaces the old file, but the mode set above must survive; it would otherwise
  // fall back to a default.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the replaced file keeps its permission bits";
  EXPECT_NE(std::find(shown().begin(), shown().end(), "pick"), shown().end());
  EXPECT_TRUE(strays(work).empty());
  // One target is a folder: 1 of 2 uploaded.
  picker.paths = {local + "/asdir", local + "/single.txt"};
  app->promptUpload();
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner(), "已上传 1/2，1 个失败");
  auto s = app->snapshot();
  ASSERT_TRUE(s.fileUpload);
  ASSERT_EQ(s.fileUpload->errors.size(), 1u);
  EXPECT_EQ(s.fileUpload->errors[0].rfind("asdir: ", 0), 0u) << s.fileUpload->errors[0];
  // Counts the items dealt with, the failed one included.
  EXPECT_EQ(s.fileUpload->done, 2);
  EXPECT_TRUE(fs::is_directory(work + "/asdir"));
  EXPECT_TRUE(strays(work).empty());
}

// Closes the page from inside the upload's progress, after 1 MiB of 8. The target must still hold
// its old content, which it could not if the upload wrote straight into it.
TEST_F(FilesSshd, LeavingThePageStopsAnUploadAndKeepsTheOldFile) {
  writeFile(local + "/big.bin", pattern(8 << 20, 3));
  put("big.bin", "the old one");
  openWork();
  std::atomic<bool> closed{false};
  // The hook belongs to the connection made by openWork, so it is set after that. The exchange
  // makes sure the page is closed only once, however many progress calls follow.
  hook->onProgress = [&](int, int64_t b, int64_t) {
    if (b >= (1 << 20) && !closed.exchange(true)) app->closeFiles();
  };
  picker.paths = {local + "/big.bin"};
  app->promptUpload();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(closed);
  auto s = app->snapshot();
  EXPECT_TRUE(s.banner.empty()) << s.banner;
  EXPECT_FALSE(s.fileBusy);
  EXPECT_FALSE(s.fileUpload);
  EXPECT_EQ(readFile(work + "/big.bin"), "the old one");
  EXPECT_TRUE(strays(work).empty()) << "the partial copy is removed";
}

TEST_F(FilesSshd, AFolderOfManyFilesUploadsInOrderWithAFailureInTheMiddleAndStopsWhole) {
  // Many small files go a batch at a time: progress still names each in
  // order, the one file that cannot land is reported alone, and a stop
  // leaves only whole files and no staging copy.
  for (int i = 0; i < 150; ++i) writeFile(local + "/pick/f" + std::to_string(1000 + i), pattern(200 + i * 13, i));
  fs::create_directories(work + "/pick/f1060");  // a folder where a file must go
  put("pick/f1070", "old");
  ::chmod((work + "/pick/f1070").c_str(), 0604);
  testsupport::chownToUser(work);
  std::set<std::string> home;
  // The login user's home is recorded before the upload and compared afterwards, to catch anything
  // left outside the work folder.
  for (auto& e : fs::directory_iterator(Sshd::user().home)) home.insert(e.path().filename());
  openWork();
  std::vector<std::pair<int, int64_t>> seen;
  std::mutex seenMu;
  hook->onProgress = [&](int i, int64_t b, int64_t) {
    std::lock_guard l(seenMu);
    // Item and byte count of each progress call, kept in the order they came for the checks on
    // order and growth below.
    seen.emplace_back(i, b);
  };
  picker.paths = {local + "/pick"};
  app->promptUpload();
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner(), "已上传 149/150，1 个失败");
  auto s = app->snapshot();
  ASSERT_TRUE(s.fileUpload);
  ASSERT_EQ(s.fileUpload->errors.size(), 1u);
  EXPECT_EQ(s.fileUpload->errors[0].rfind("f1060: ", 0), 0u) << s.fileUpload->errors[0];
  // The failed file counts as handled, so done is 150 while 149 were uploaded.
  EXPECT_EQ(s.fileUpload->done, 150);
  for (int i = 0; i < 150; ++i) {
    // This is f1060, the name taken by a folder; its error and the still empty folder are checked
    // separately.
    if (i == 60) continue;
    EXPECT_EQ(readFile(work + "/pick/f" + std::to_string(1000 + i)), pattern(200 + i * 13, i)) << i;
  }
  struct stat st{};
  ASSERT_EQ(::stat((work + "/pick/f1070").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_TRUE(fs::is_empty(work + "/pick/f1060"));
  EXPECT_TRUE(strays(work).empty());
  std::set<std::string> after;
  for (auto& e : fs::directory_iterator(Sshd::user().home)) after.insert(e.path().filename());
  EXPECT_EQ(after, home) << "nothing written beside the target";
  {
    std::lock_guard l(seenMu);
    ASSERT_FALSE(seen.empty());
    std::set<int> named;
    for (size_t k = 0; k < seen.size(); ++k) {
      named.insert(seen[k].first);
      if (k > 0) {
        EXPECT_GE(seen[k].first, seen[k - 1].first) << "items in order";
        EXPECT_GE(seen[k].second, seen[k - 1].second) << "bytes only grow";
      }
    }
    // Progress must mention the failed item as well, although nothing of it lands.
    EXPECT_EQ(named.size(), 150u) << "every item named as the current one";
  }

  // Leaving the page stops the upload at once: only whole files stay.
  for (int i = 0; i < 150; ++i) writeFile(local + "/again/f" + std::to_string(i), pattern(300 + i, i + 7));
  std::atomic<bool> closed{false};
  hook->onProgress = [&](int i, int64_t, int64_t) {
    // Stops at item 40 of 150, so some files have had time to land and many are still to come.
    if (i >= 40 && !closed.exchange(true)) app->closeFiles();
  };
  picker.paths = {local + "/again"};
  const std::string before = banner();
  app->promptUpload();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(closed);
  s = app->snapshot();
  EXPECT_EQ(s.banner, before) << "a stopped upload says nothing";
  EXPECT_FALSE(s.fileUpload);
  int whole = 0;
  for (int i = 0; i < 150; ++i) {
    const std::string p = work + "/again/f" + std::to_string(i);
    // A missing file is fine after a stop. One that exists must be complete, so a half-written
    // file fails the comparison below.
    if (!fs::exists(p)) continue;
    EXPECT_EQ(readFile(p), pattern(300 + i, i + 7)) << p;
    ++whole;
  }
  EXPECT_LT(whole, 150) << "the upload stopped";
  EXPECT_TRUE(strays(work).empty()) << "no staging copy stays";
}

// Bounds how often an upload redraws the page. Without a limit, a fast connection could ask for a
// redraw with each small block it sends.
TEST_F(FilesSshd, RedrawsOfAnUploadStayWithinTheBound) {
  writeFile(local + "/twenty.bin", pattern(20 << 20, 4));
  openWork();
  picker.paths = {local + "/twenty.bin"};
  // Reset after the folder is open, so the redraws of connecting and listing are not counted.
  redraws = 0;
  auto t0 = std::chrono::steady_clock::now();
  app->promptUpload();
  ASSERT_TRUE(settle());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(fs::file_size(work + "/twenty.bin"), 20u << 20);
  // One per 256 KiB, one per 100 ms, one per item, the flow's own few.
  const long bound = (20 << 20) / kRedrawBytes + ms / 100 + 1 + 8;
  EXPECT_LE(redraws.load(), bound) << "over " << ms << " ms";
  // The lower limit shows that progress was drawn at all; an upload without redraws would meet the
  // upper bound too.
  EXPECT_GT(redraws.load(), 2);
}

// Downloads a tree with names and file kinds that cannot or should not be created locally. They
// are passed over without an error, while plain files, nested folders and an empty folder arrive.
TEST_F(FilesSshd, FolderDownloadOfACraftedTree) {
  put("tree/a.txt", "A");
  put("tree/co:lon", "skip");
  put("tree/back\\slash", "skip");
  put("tree/n1/n2/deep.bin", pattern(70000, 5));
  fs::create_directories(work + "/tree/emptydir");
  fs::create_symlink("a.txt", work + "/tree/link");
  ASSERT_EQ(::mkfifo((work + "/tree/fifo").c_str(), 0644), 0);
  // The -h flag changes the owner of the link itself and not of the file it points to.
  testsupport::runCommand("chown -hR " + Sshd::user().name + " '" + work + "'");
  openWork();
  fs::create_directories(local + "/to");
  picker.paths = {local + "/to"};
  app->promptDownloadDir("tree");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(banner().empty()) << banner();
  EXPECT_FALSE(app->snapshot().fileUpload);
  // The expected tree in full: the names with a colon and a backslash, the link and the fifo are
  // absent, and the empty folder is there.
  EXPECT_EQ(treeOf(local + "/to/tree"), (std::map<std::string, std::string>{{"a.txt", "A"},
                                                                           {"emptydir/", ""},
                                                                           {"n1/", ""},
                                                                           {"n1/n2/", ""},
                                                                           {"n1/n2/deep.bin", pattern(70000, 5)}}));
  // A link already in the local target is never written through.
  fs::remove_all(local + "/to/tree/n1");
  fs::create_directories(local + "/elsewhere");
  // "n1" in the target now leads to another folder. Following it would write "n2/deep.bin" outside
  // the chosen place, so that part must fail while "a.txt" is still replaced.
  fs::create_directory_symlink(local + "/elsewhere", local + "/to/tree/n1");
  writeFile(local + "/to/tree/a.txt", "mine");
  app->promptDownloadDir("tree");
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner().rfind("已下载 ", 0), 0u) << banner();
  auto s = app->snapshot();
  ASSERT_TRUE(s.fileUpload);
  ASSERT_FALSE(s.fileUpload->errors.empty());
  for (auto& l : s.fileUpload->errors) EXPECT_NE(l.find("路径无效"), std::string::npos) << l;
  EXPECT_TRUE(fs::is_empty(local + "/elsewhere"));
  EXPECT_EQ(readFile(local + "/to/tree/a.txt"), "A");
  EXPECT_TRUE(strays(local).empty());
}

TEST_F(FilesSshd, AServerStoppedMidDownloadIsAnErrorAndTheOldFileStays) {
  put("large.bin", pattern(64 << 20, 6));
  openWork();
  // The local target already exists, so the test can tell a replaced file from one left alone
  // after the failed copy.
  writeFile(local + "/large.bin", "my old copy");
  picker.paths = {local + "/large.bin"};
  std::thread stopper([&] {
    // Stop the server once the copy is under way.
    for (int i = 0; i < 500; ++i) {
      bool running = false;
      for (auto& e : fs::directory_iterator(local))
        if (e.path().filename().string().rfind(".kelvaro-", 0) == 0 && fs::file_size(e.path()) > (1 << 20))
          running = true;
      if (running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sshd->stop();
  });
  app->promptDownload("large.bin");
  ASSERT_TRUE(settle());
  stopper.join();
  EXPECT_FALSE(banner().empty()) << "a stopped server is an error, never a success";
  // The data goes to a staging copy first, so the old file is still whole when the transfer breaks
  // off, and the copy itself is removed.
  EXPECT_EQ(readFile(local + "/large.bin"), "my old copy");
  EXPECT_TRUE(strays(local).empty());
}

TEST_F(FilesSshd, AServerStoppedMidUploadIsAnErrorAndTheOldRemoteFileStays) {
  writeFile(local + "/up.bin", pattern(64 << 20, 7));
  put("up.bin", "remote old");
  openWork();
  std::atomic<bool> stopped{false};
  hook->onProgress = [&](int, int64_t b, int64_t) {
    // Stops the server from within the progress call once 4 of the 64 MiB are reported, which
    // places the break inside the copy without any timing.
    if (b >= (4 << 20) && !stopped.exchange(true)) sshd->stop();
  };
  picker.paths = {local + "/up.bin"};
  app->promptUpload();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(stopped);
  // The single item failed, so the message is the plain failure and not a count such as 1 of 2.
  EXPECT_EQ(banner(), "上传失败");
  auto s = app->snapshot();
  ASSERT_TRUE(s.fileUpload);
  ASSERT_EQ(s.fileUpload->errors.size(), 1u);
  EXPECT_EQ(s.fileUpload->errors[0].rfind("up.bin: ", 0), 0u) << s.fileUpload->errors[0];
  EXPECT_FALSE(s.fileBusy);
  EXPECT_EQ(readFile(work + "/up.bin"), "remote old");
}

TEST_F(FilesSshd, EditorLimitsRulesRoundTripsAndAFullDisk) {
  // Exactly at the limit a file still opens; one byte more is refused. The pair fixes on which
  // side of the limit the check lies.
  put("edge.txt", std::string(kEditLimit, 'e'));
  put("over.txt", std::string(kEditLimit + 1, 'o'));
  put("grow.txt", "small");
  put("data.json", std::string("{\0}", 3));
  put("app.log", std::string("x\0y", 3));
  put("crlf.txt", "a\r\nb\r\n");
  openWork();
  app->openFileEditor("edge.txt");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().fileEditBody.size(), static_cast<size_t>(kEditLimit));
  app->openFileEditor("over.txt");
  // The refusal is there without settling, because the size in the listing is enough to decide it.
  EXPECT_EQ(banner(), "文件超过 2 MiB，请下载后编辑");
  // Grown behind the listing: the error in both places.
  put("grow.txt", std::string(kEditLimit + 10, 'g'));
  app->openFileEditor("grow.txt");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().fileEditErr, "文件超过 2 MiB，请下载后编辑");
  EXPECT_EQ(banner(), "文件超过 2 MiB，请下载后编辑");
  app->openFileEditor("data.json");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().fileEditErr, "该文件不是文本");
  // A NUL in a .log too: the text area could not show it.
  app->openFileEditor("app.log");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().fileEditErr, "该文件不是文本");
  EXPECT_FALSE(app->canSaveEditor(app->snapshot()));
  // CRLF and an emoji survive a save byte for byte.
  app->openFileEditor("crlf.txt");
  ASSERT_TRUE(settle());
  auto s = app->snapshot();
  ASSERT_EQ(s.fileEditBody, "a\r\nb\r\n");
  // Appends a four-byte UTF-8 character and one more CRLF line, so the save has to keep both the
  // old line ends and the new bytes.
  ASSERT_TRUE(app->fileEditEd.setText(s.fileEditBody + "smile \xf0\x9f\x98\x80\r\n"));
  ASSERT_TRUE(app->canSaveEditor(app->snapshot()));
  app->bannerMsg(nullptr, "");
  app->saveFileEditor(app->fileEditEd.text());
  ASSERT_TRUE(settle());
  EXPECT_EQ(readFile(work + "/crlf.txt"), "a\r\nb\r\nsmile \xf0\x9f\x98\x80\r\n");
  s = app->snapshot();
  // After a good save the stored body becomes the new text, which is why the editor no longer
  // counts as changed.
  EXPECT_EQ(s.fileEditBody, readFile(work + "/crlf.txt"));
  EXPECT_FALSE(app->editorDirty(s.fileEditBody));
  EXPECT_TRUE(banner().empty()) << banner();

  // A save onto a full small disk: an error, the edits stay unsaved.
  mountPoint = work + "/small";
  fs::create_directories(mountPoint);
  // Mounting needs rights that not every environment grants. The checks above have already run by
  // then; only the part about the full disk is left out.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Set only after the mount worked, as it tells TearDown that there is something to unmount.
  mounted = true;
  testsupport::chownToUser(mountPoint);
  put("small/conf.ini", "k=v\n");
  app->openFilePath(mountPoint);
  app->openFileEditor("conf.ini");
  ASSERT_TRUE(settle());
  // 200004 bytes cannot fit on a disk of 64 KiB, so the write is bound to run out of room.
  std::string huge = "k=v\n" + std::string(200000, 'z');
  ASSERT_TRUE(app->fileEditEd.setText(huge));
  app->bannerMsg(nullptr, "");
  app->saveFileEditor(app->fileEditEd.text());
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_FALSE(s.banner.empty()) << "a full disk is an error";
  EXPECT_TRUE(s.bannerBad);
  // The stored body stays at the last good text. Had it taken the new one, the editor would look
  // saved and could be closed without asking.
  EXPECT_EQ(s.fileEditBody, "k=v\n");
  EXPECT_TRUE(app->editorDirty(s.fileEditBody)) << "still unsaved";
  EXPECT_FALSE(s.fileBusy);
  EXPECT_LT(fs::file_size(mountPoint + "/conf.ini"), huge.size()) << "written in place up to the full disk";
}

}  // namespace
}  // namespace kelvaro::desktop::testing
