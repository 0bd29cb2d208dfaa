/*
 * Pins down the rules for remote files with tables of inputs and wanted results: paths, listing
 * order, names, moves, editable files and redraw pacing. The second half plans uploads over a real
 * temporary tree, which the UploadPlan fixture builds and removes for each test. There the
 * planner's jobs are flattened to short strings, so one comparison checks kind, remote path and
 * order together. The last test forks a child without root rights, because permission bits do not
 * stop root.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop/shell/files.h"

namespace kelvaro::desktop {
namespace {

namespace fs = std::filesystem;
using sshsess::FileEntry;
using sshsess::FileType;

// A cleaned path is absolute, and ".." stops at the root. "/a//b/./c/.." loses the empty part and
// the ".", then ".." takes c away, leaving "/a/b". Spaces and backslashes are ordinary characters
// of a name.
TEST(FilePaths, CleanJoinParent) {
  for (auto [in, want] : std::vector<std::pair<const char*, const char*>>{
           {"", "/"}, {".", "/"}, {"a/b", "/a/b"}, {"/a//b/./c/..", "/a/b"}, {"/..", "/"},
           {"/a/", "/a"}, {"/../../x/..", "/"}, {" a ", "/ a "}, {"a\\b", "/a\\b"}, {"//", "/"}})
    EXPECT_EQ(cleanRemote(in), want) << in;
  // Below the root the joined path is cleaned, so "/a" + "../b" gives "/b"; at the root the name
  // is appended as it is, dots included.
  struct J { const char *dir, *name, *want; };
  for (auto c : std::vector<J>{{"/", "x", "/x"}, {"/a", "x", "/a/x"}, {"a/b/", "x", "/a/b/x"},
                               {"", "..", "/.."}, {"/", "a/../b", "/a/../b"}, {"/a", "../b", "/b"}})
    EXPECT_EQ(joinRemote(c.dir, c.name), c.want) << c.dir << " + " << c.name;
  // The flag is false just for the root, which is its own parent. A trailing slash does not count
  // as a level.
  struct P { const char* in; const char* want; bool ok; };
  for (auto c : std::vector<P>{{"/", "/", false}, {"", "/", false}, {"/a", "/", true}, {"/a/b/", "/a", true},
                               {"a/b/c", "/a/b", true}})
    EXPECT_EQ(parentRemote(c.in), std::make_pair(std::string(c.want), c.ok)) << c.in;
}

FileEntry ent(std::string name, FileType t, int64_t size = 0) {
  FileEntry e;
  e.name = std::move(name);
  e.type = t;
  e.size = size;
  return e;
}

// Both overloads give a name and folder flag, so a fileItem compares with a literal while its size
// is left out.
std::pair<std::string, bool> item(const std::string& n, bool dir) { return {n, dir}; }
std::pair<std::string, bool> item(const fileItem& f) { return {f.name, f.dir}; }

std::vector<std::string> names(const std::vector<fileItem>& v) {
  std::vector<std::string> out;
  for (auto& i : v) out.push_back(i.name);
  return out;
}

TEST(FileItems, FoldersFirstThenUnicodeLowerCaseBytewise) {
  auto D = FileType::Dir, F = FileType::Regular;
  EXPECT_EQ(names(fileItems({ent("b", D), ent("A", D), ent("c.txt", F), ent("B.txt", F)})),
            (std::vector<std::string>{"A", "b", "B.txt", "c.txt"}));
  // "Äb" folds to "äb", after "äa"; both after ASCII letters.
  EXPECT_EQ(names(fileItems({ent("Äb", F), ent("äa", F), ent("z", F)})),
            (std::vector<std::string>{"z", "äa", "Äb"}));
  // An ill-formed name sorts as U+FFFD and keeps its bytes.
  std::string bad = "\xff" "x";
  // U+FFFD is EF BF BD in UTF-8, so the ill-formed name comes after E4 B8 80.
  auto v = fileItems({ent(bad, F), ent("a", F), ent("\xe4\xb8\x80", F)});
  EXPECT_EQ(names(v), (std::vector<std::string>{"a", "\xe4\xb8\x80", bad}));
  // Case-equal names are ordered by their bytes; a link to a folder is a file.
  EXPECT_EQ(names(fileItems({ent("a", F), ent("A", F), ent("ln", FileType::Symlink), ent("d", D)})),
            (std::vector<std::string>{"d", "A", "a", "ln"}));
}

// A listed name must stay one path component: a slash, a NUL, a dot name or an empty one would
// point elsewhere. Colon and backslash are harmless in a remote listing and stay.
TEST(FileItems, DropsDotsAndNamesThatAddressOtherPaths) {
  auto F = FileType::Regular;
  auto v = fileItems({ent(".", FileType::Dir), ent("..", FileType::Dir), ent("", F), ent("a/b", F),
                      ent("../x", F), ent(std::string("n\0ul", 4), F), ent("ok:\\", F)});
  EXPECT_EQ(names(v), (std::vector<std::string>{"ok:\\"}));
  EXPECT_EQ(v[0].name, "ok:\\");
  EXPECT_FALSE(v[0].dir);
}

// New names are held to stricter rules than listed ones: colon and backslash are refused here. A
// null err means the name is accepted. The input is a std::string because a plain C string would
// end at the NUL.
TEST(FileNames, ValidEntryName) {
  struct C { std::string in; const char* err; };
  for (const auto& c : std::vector<C>{{" ok ", nullptr}, {"", "名称不能为空"}, {"　", "名称不能为空"},
                                      {" \t　", "名称不能为空"}, {".", "名称无效"}, {"..", "名称无效"},
                                      {"...", nullptr}, {"a/b", "名称无效"}, {"a:b", "名称无效"},
                                      {"a\\b", "名称无效"}, {std::string("a\0b", 3), "名称无效"},
                                      {"中文 名", nullptr}}) {
    Status s = validEntryName(c.in);
    if (!c.err) EXPECT_TRUE(s) << c.in;
    else {
      ASSERT_FALSE(s) << c.in;
      EXPECT_EQ(s.error().message(), c.err) << c.in;
    }
  }
}

// Blanks are trimmed first, the ideographic space too, and a blank name stays empty instead of
// becoming ".txt". The suffix is matched in any case and just at the end, so "x.txt.bak" gets
// another one.
TEST(FileNames, TextFileName) {
  for (auto [in, want] : std::vector<std::pair<const char*, const char*>>{
           {"notes", "notes.txt"}, {"Notes.TXT", "Notes.TXT"}, {"  a.txt  ", "a.txt"}, {"   ", ""},
           {"　", ""}, {"x.txt.bak", "x.txt.bak.txt"}, {".txt", ".txt"}})
    EXPECT_EQ(textFileName(in), want) << in;
}

// The ban on moving a folder into itself compares whole components: with x selected, "/src/x/y" is
// refused but "/src/xy" is a sibling and allowed.
TEST(FileMove, MoveDestError) {
  std::vector<fileItem> x = {{"x", true}};
  struct C { const char *src, *target; const char* err; };
  for (auto c : std::vector<C>{{"/src", "/src", "目标就是当前目录"},
                               {"/src/", "/src", "目标就是当前目录"},
                               {"/src", "/src/x", "不能把「x」移动到它自身或它的子目录"},
                               {"/src", "/src/x/y", "不能把「x」移动到它自身或它的子目录"},
                               {"/src", "/srcx", nullptr},
                               {"/src", "/src/xy", nullptr},
                               {"/src", "/", nullptr}}) {
    Status s = moveDestError(c.src, x, c.target);
    if (!c.err) EXPECT_TRUE(s) << c.target;
    else {
      ASSERT_FALSE(s) << c.target;
      EXPECT_EQ(s.error().message(), c.err) << c.target;
    }
  }
  // An empty selection is an error even when the target would be fine.
  Status none = moveDestError("/src", {}, "/other");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "请先选择要移动的文件或文件夹");
}

TEST(FileMove, PickedMoveItems) {
  std::vector<fileItem> entries = {{"a", true, 5}, {"b.txt", false, 3}, {"C", true}};
  // Names are trimmed, then blanks and repeats dropped, keeping first-seen order: eight inputs
  // lose two blanks and the second "a", leaving five. A name not among the entries is kept as a
  // non-folder.
  auto v = pickedMoveItems(entries, {" a ", "", "b.txt", "a", "  ", "ghost", "c", "C"});
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(item(v[0]), item("a", true));
  EXPECT_EQ(item(v[1]), item("b.txt", false));
  EXPECT_EQ(item(v[2]), item("ghost", false));
  EXPECT_EQ(item(v[3]), item("c", false));  // exact names only
  EXPECT_EQ(item(v[4]), item("C", true));
}

// Case and outer blanks do not matter for an extension. Names such as Makefile must match whole,
// so "Makefile.bak" fails, while ".gitignore.bak" still passes.
TEST(FileEditor, EditableName) {
  for (const char* yes : {"Makefile", ".bashrc", ".env.local", "app.LOG", "notes.txt", ".txt", "APP.Log ",
                          ".bash_profile", ".gitignore.bak", "x.JSON", "Dockerfile", "a.hpp", "run.sh"})
    EXPECT_TRUE(editableName(yes)) << yes;
  for (const char* no : {"config", "a.tar.gz", "Makefile.bak", ".", "", "  ", "Dockerfile.dev", ".hidden",
                         "image.png", "txt"})
    EXPECT_FALSE(editableName(no)) << no;
  EXPECT_TRUE(isLogName(" X.LOG"));
  EXPECT_FALSE(isLogName("log"));
}

// Text can be written back if it is valid UTF-8 without NUL. In the GBK sample C4 opens a two-byte
// sequence, but E3 cannot continue it.
TEST(FileEditor, WritableBodies) {
  EXPECT_TRUE(editorWritable("a\r\nb\r\n"));
  EXPECT_TRUE(editorWritable("emoji \xf0\x9f\x98\x80"));
  EXPECT_TRUE(editorWritable(""));
  EXPECT_FALSE(editorWritable(std::string("a\0b", 3)));
  EXPECT_FALSE(editorWritable("gbk \xc4\xe3\xba\xc3"));
}

TEST(FileTransfer, ItemNamesAndRedrawGate) {
  EXPECT_EQ(remoteItemName("/a/b.txt"), "b.txt");
  EXPECT_EQ(remoteItemName("/a/dir/"), "dir");
  EXPECT_EQ(remoteItemName("///"), "/");
  EXPECT_EQ(remoteItemName(""), ".");

  using namespace std::chrono_literals;
  redrawGate g;
  // An hour past the clock's zero, so no report falls on a default-made time point.
  auto t0 = redrawGate::Clock::time_point{} + 1h;
  EXPECT_TRUE(g.want(0, 0, 1000000, t0));              // first report
  EXPECT_FALSE(g.want(0, 1000, 1000000, t0 + 1ms));    // same item, few bytes, soon
  EXPECT_TRUE(g.want(0, 262144, 1000000, t0 + 2ms));   // 256 KiB since the last redraw
  // Bytes and time count from the last redraw granted, not the last report: here one byte and 1
  // ms. The next call is 101 ms after that redraw and passes on time alone.
  EXPECT_FALSE(g.want(0, 262145, 1000000, t0 + 3ms));
  EXPECT_TRUE(g.want(0, 262146, 1000000, t0 + 103ms)); // 100 ms passed
  EXPECT_TRUE(g.want(1, 262147, 1000000, t0 + 104ms)); // another item
  EXPECT_TRUE(g.want(1, 1000000, 1000000, t0 + 105ms)); // all bytes done
}

// ---- upload planning on a temporary tree ----

class UploadPlan : public ::testing::Test {
 protected:
  // mkdtemp writes the name into the array, so it must be writable. It makes the folder 0700; the
  // wider mode lets the unprivileged child of the last test enter.
  void SetUp() override {
    char t[] = "/tmp/kelvaro-plan-XXXXXX";
    ASSERT_TRUE(::mkdtemp(t));
    root = t;
    ::chmod(root.c_str(), 0755);
  }
  // A folder left without permissions would stop remove_all, so rights are given back first. The
  // loop opens each folder before stepping into it, and the error_code overloads keep cleanup from
  // throwing.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root, fs::perms::all, ec);
    for (auto& p : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec))
      fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    std::system(("chmod -R u+rwx '" + root + "' 2>/dev/null").c_str());
    fs::remove_all(root, ec);
  }
  // Missing parents are made and an existing file is overwritten. The stream closes at the end of
  // its statement, so the data is on disk before the path is used.
  std::string file(const std::string& rel, const std::string& data = "x") {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  std::string dir(const std::string& rel) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p);
    return p;
  }
  static std::vector<std::string> remotes(const uploadPlan& p) {
    std::vector<std::string> out;
    for (auto& j : p.jobs) out.push_back((j.Dir ? "D " : "F ") + j.Remote);
    return out;
  }
  std::string root;
};

TEST_F(UploadPlan, FolderCoversFileInsideAndWalksSorted) {
  std::string d = dir("pick");
  file("pick/b.txt");
  file("pick/a/z.txt");
  file("pick/a/y.txt");
  dir("pick/empty/deep/er");
  dir("pick/c");
  file("pick/c/k");
  std::string inside = file("pick/b.txt");
  // The file comes first yet is dropped, since the folder picked after it covers it; the two
  // spellings of that folder count once. Folders holding files get no job of their own, and of the
  // empty chain just the deepest is listed.
  auto p = planUploadSelections({inside, d + "/", d}, "/srv");
  ASSERT_FALSE(p.err);
  EXPECT_EQ(remotes(p), (std::vector<std::string>{"F /srv/pick/a/y.txt", "F /srv/pick/a/z.txt",
                                                  "F /srv/pick/b.txt", "F /srv/pick/c/k",
                                                  "D /srv/pick/empty/deep/er"}));
  EXPECT_TRUE(p.lines.empty());
  EXPECT_EQ(p.jobs[0].Local, d + "/a/y.txt");
}

TEST_F(UploadPlan, TwoLinksToOneFolderUploadItOnceUnderTheFirstName) {
  std::string real = dir("real");
  file("real/f");
  fs::create_directory_symlink(real, root + "/one");
  fs::create_directory_symlink(real, root + "/two");
  // The order of picking decides, not the alphabet: "two" is picked first, so its name is used.
  auto p = planUploadSelections({root + "/two", root + "/one"}, "/");
  EXPECT_EQ(remotes(p), (std::vector<std::string>{"F /two/f"}));
}

TEST_F(UploadPlan, SizeLimitSpecialsLinksAndEmptyFolders) {
  std::string exact = file("exact"), over = file("over");
  // Resizing makes sparse files, so the sizes around the limit cost hardly any disk space. The
  // limit itself is still allowed.
  fs::resize_file(exact, kUploadLimit);
  fs::resize_file(over, kUploadLimit + 1);
  std::string fifo = root + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string d = dir("tree");
  file("tree/keep");
  fs::create_symlink(exact, root + "/tree/link");
  ASSERT_EQ(::mkfifo((root + "/tree/pipe").c_str(), 0644), 0);
  fs::resize_file(file("tree/big"), kUploadLimit + 1);
  std::string empty = dir("empty");
  std::string abc = dir("a/b/c");
  // Seven picks give four jobs and three lines. Pipes and the link inside the tree are passed over
  // without a line, and a missing or oversized file is reported without setting err. The missing
  // pick's line comes first although it was picked last.
  auto p = planUploadSelections({exact, over, fifo, d, empty, root + "/a", root + "/missing"}, "/t");
  ASSERT_FALSE(p.err);
  EXPECT_EQ(remotes(p), (std::vector<std::string>{"F /t/exact", "F /t/tree/keep", "D /t/empty", "D /t/a/b/c"}));
  ASSERT_EQ(p.lines.size(), 3u);
  EXPECT_EQ(p.lines[0], "missing: stat " + root + "/missing: No such file or directory");
  EXPECT_EQ(p.lines[1], "over: 超过 100 MiB 限制");
  EXPECT_EQ(p.lines[2], "tree/big: 超过 100 MiB 限制");
}

TEST_F(UploadPlan, CoveringRulesAndPathInside) {
  EXPECT_TRUE(pathInside("/a/b", "/a"));
  EXPECT_FALSE(pathInside("/a", "/a"));
  EXPECT_FALSE(pathInside("/ab", "/a"));
  EXPECT_FALSE(pathInside("/A/b", "/a"));  // case-sensitive here
  EXPECT_TRUE(pathInside("../a/b", "../a"));
  EXPECT_FALSE(pathInside("..", "."));
  // Each pick holds the path as chosen, its resolved path and a folder flag. Of two picks
  // resolving to one folder the earlier stays, so index 0 is kept and index 1 covered; index 2
  // lies inside.
  std::vector<uploadPick> picks = {{"/x/link", "/real", true}, {"/real", "/real", true}, {"/real/f", "/real/f"}};
  EXPECT_FALSE(selectionCovered(0, picks));  // first of two paths to one folder
  EXPECT_TRUE(selectionCovered(1, picks));
  EXPECT_TRUE(selectionCovered(2, picks));
  // Coverage goes by resolved paths: "/real/sub" is not under "/l" by its text, but it is under
  // what "/l" leads to.
  std::vector<uploadPick> viaWalk = {{"/l", "/real", true}, {"/real/sub", "/real/sub", true}};
  EXPECT_TRUE(selectionCovered(1, viaWalk));
  EXPECT_FALSE(selectionCovered(0, viaWalk));
}

TEST_F(UploadPlan, AnUnreadableSubFolderAbortsThePlan) {
  std::string d = dir("p");
  file("p/a");
  dir("p/locked");
  file("p/locked/secret");
  ::chmod((root + "/p/locked").c_str(), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root reads everything: plan as an unprivileged user.
    ::close(fds[0]);
    // The group goes first, because after setuid the process may no longer change it. Exit code 3
    // reaches the parent's status check when the ids cannot be changed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    auto p = planUploadSelections({d}, "/t");
    std::string out = p.err ? p.err->message() : "no error";
    out += "|" + std::to_string(p.jobs.size());
    (void)!::write(fds[1], out.data(), out.size());
    // _exit keeps the child from returning into the test runner, where TearDown would delete the
    // tree under the parent.
    _exit(0);
  }
  ::close(fds[1]);
  char buf[512];
  pollfd pf{fds[0], POLLIN, 0};
  ssize_t n = -1;
  // With the parent's write end closed, a child that dies early shows as end of file instead of a
  // full wait. On a timeout the child is killed, so waitpid cannot hang.
  if (::poll(&pf, 1, 10000) == 1) {
    n = ::read(fds[0], buf, sizeof buf);
  } else {
    ADD_FAILURE() << "gave up waiting for the unprivileged planner's answer after 10 s";
    ::kill(pid, SIGKILL);
  }
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the unprivileged planner did not run";
  std::string got(buf, n > 0 ? n : 0);
  // The "1" is the job for p/a, planned before the walk reached the locked folder.
  EXPECT_EQ(got, "open " + d + "/locked: Permission denied|1");
}

}  // namespace
}  // namespace kelvaro::desktop
