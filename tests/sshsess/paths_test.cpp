/*
 * Checks the parts of the session code that need no server: address formatting, remote and local
 * path rules, download planning, error identity and a connection that was never opened. The
 * planning tests feed planDownload from a FakeTree, whose lister answers out of maps in memory, so
 * that a failing or repeated folder can be staged exactly. Message texts are compared in full, so
 * a change of wording in the code needs the same change here.
 */
#include <gtest/gtest.h>

#include <map>

#include "sshsess/internal.h"

namespace kelvaro::sshsess {
namespace {

TEST(DialAddress, PortsAndBrackets) {
  struct Case { const char* host; int port; const char* want; };
  // Zero and negative ports both fall back to 22. A host that holds colons gets brackets, as
  // otherwise the port could not be told from the address: "::1" with 2222 gives "[::1]:2222".
  for (const auto& c : std::vector<Case>{{"10.0.0.1", 0, "10.0.0.1:22"},
                                         {"10.0.0.1", -1, "10.0.0.1:22"},
                                         {"h.example", 2200, "h.example:2200"},
                                         {"::1", 2222, "[::1]:2222"},
                                         {"fe80::1", 0, "[fe80::1]:22"}})
    EXPECT_EQ(dialAddress(c.host, c.port), c.want) << c.host << " " << c.port;
}

TEST(Paths, CleanRemote) {
  // Climbing above the root is dropped ("/../x" gives "/x"), while a relative path keeps the climb
  // it cannot resolve ("a/../.." gives ".."). An empty result becomes ".".
  for (auto [in, want] : std::vector<std::pair<const char*, const char*>>{
           {"", "."}, {".", "."}, {"/", "/"}, {"//a//b/", "/a/b"}, {"a/./b/.", "a/b"},
           {"a/../..", ".."}, {"/../x", "/x"}, {"a/b/../c", "a/c"}, {"./", "."}})
    EXPECT_EQ(cleanRemote(in), want) << in;
}

TEST(Paths, SafeRemoteChildRefusesServerTricks) {
  EXPECT_EQ(safeRemoteChild("/srv", "a"), "/srv/a");
  EXPECT_EQ(safeRemoteChild("/", "a"), "/a");
  EXPECT_EQ(safeRemoteChild("/srv/", "b c"), "/srv/b c");
  for (const char* bad : {"", ".", "..", "a/b", "../x", "a\\b", "a:b", "/"})
    EXPECT_FALSE(safeRemoteChild("/srv", bad)) << bad;
  // A NUL is refused like a "/": as a C string the name would be another one.
  for (std::string_view bad : {std::string_view("a\0b", 3), std::string_view("\0", 1), std::string_view("..\0", 3)})
    EXPECT_FALSE(safeRemoteChild("/srv", bad)) << bad.size();
  // The explicit length 5 keeps the NUL and the "c" in the view; a plain literal would end at
  // "a/b", which is a valid path.
  EXPECT_FALSE(localUnder("/tmp/dl", std::string_view("a/b\0c", 5)));
}

TEST(Paths, LocalUnderKeepsInsideTarget) {
  EXPECT_EQ(*localUnder("/tmp/dl/", ""), "/tmp/dl");
  EXPECT_EQ(*localUnder("/tmp/dl", "a/b.txt"), "/tmp/dl/a/b.txt");
  EXPECT_EQ(*localUnder("rel/dir", "x"), "rel/dir/x");
  // Nothing is tidied up here, unlike in cleanRemote: "a//b", "./a" and "a/" would stay inside the
  // target and are refused all the same.
  for (const char* bad : {"..", "a/../../x", "a//b", "./a", "a/.", "a\\b", "c:x", "/abs", "a/"}) {
    auto r = localUnder("/tmp/dl", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "路径无效");
  }
}

TEST(Paths, RelLocal) {
  EXPECT_EQ(*relLocal("/a/b", "/a/b/c"), "c");
  EXPECT_EQ(*relLocal("/a/b", "/a/b"), ".");
  EXPECT_EQ(*relLocal("/a/b", "/a/x"), "../x");
  // An absolute and a relative path share no base, and the way back from "../a" depends on the
  // name of the working folder, so neither pair has an answer.
  EXPECT_FALSE(relLocal("/a", "b"));
  EXPECT_FALSE(relLocal("../a", "b"));
}

// A remote tree as a fake lister sees it.
struct FakeTree {
  // Keyed by the exact path asked for, so a doubled or trailing slash misses and fails the plan.
  std::map<std::string, std::vector<FileEntry>> dirs;
  // Looked up before dirs, so a path that is in both fails with this text.
  std::map<std::string, std::string> failing;
  std::vector<std::string> listed;
  // The function holds a pointer to this tree, which must outlive it and stay where it is.
  Lister lister() {
    return [this](const std::string& p) -> Result<std::vector<FileEntry>> {
      listed.push_back(p);
      if (auto f = failing.find(p); f != failing.end()) return Error(f->second);
      auto it = dirs.find(p);
      if (it == dirs.end()) return Error("no such dir " + p);
      return it->second;
    };
  }
};

FileEntry ent(const char* name, FileType t, int64_t size = 0) {
  FileEntry e;
  e.name = name;
  e.type = t;
  e.size = size;
  return e;
}

TEST(PlanDownload, DepthFirstInByteOrderSkippingLinksSpecialsAndBadNames) {
  FakeTree t;
  // The order is mixed on purpose. The link, the fifo and the last five names are to be skipped
  // without failing the plan.
  t.dirs["/r"] = {ent("c", FileType::Regular, 3), ent("b", FileType::Regular, 2), ent("a", FileType::Dir),
                  ent("B", FileType::Regular, 1), ent("link", FileType::Symlink), ent("fifo", FileType::Other),
                  ent("x:y", FileType::Regular), ent("x\\y", FileType::Regular), ent("..", FileType::Dir),
                  ent("e/f", FileType::Regular), ent("", FileType::Regular)};
  t.dirs["/r/a"] = {ent("z", FileType::Regular, 5), ent("d", FileType::Dir)};
  t.dirs["/r/a/d"] = {};
  auto plan = planDownload("/r/", t.lister());
  ASSERT_TRUE(plan) << plan.error().message();
  std::vector<std::string> got;
  int64_t sum = 0;
  for (const auto& it : *plan) {
    got.push_back(it.Rel + (it.Dir ? "/" : "") + "@" + it.Remote);
    sum += it.Size;
  }
  // Byte order puts "B" before "a". A folder comes before its contents, and those come before its
  // next sibling.
  EXPECT_EQ(got, (std::vector<std::string>{"/@/r", "B@/r/B", "a/@/r/a", "a/d/@/r/a/d", "a/z@/r/a/z",
                                           "b@/r/b", "c@/r/c"}));
  // B, a/z, b and c give 1 + 5 + 2 + 3.
  EXPECT_EQ(sum, 11);
}

TEST(PlanDownload, FailuresAndRoot) {
  {
    FakeTree t;
    t.dirs["/r"] = {ent("a", FileType::Dir)};
    t.dirs["/r/a"] = {ent("deep", FileType::Dir)};
    t.failing["/r/a/deep"] = "Permission denied";
    auto plan = planDownload("/r", t.lister());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "Permission denied");
  }
  {
    FakeTree t;  // a server that lists the same folder twice
    // The second visit to "/r/a" trips the check, so no real loop on the server is needed.
    t.dirs["/r"] = {ent("a", FileType::Dir), ent("a", FileType::Dir)};
    t.dirs["/r/a"] = {};
    auto plan = planDownload("/r", t.lister());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "目录循环");
  }
  // Each of these ends up as "/", the one folder this tree knows; a request for "." would fail the
  // plan.
  for (const char* root : {"", ".", "/", "a/.."}) {
    FakeTree t;
    t.dirs["/"] = {};
    auto plan = planDownload(root, t.lister());
    ASSERT_TRUE(plan) << root;
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_EQ((*plan)[0].Remote, "/");
    EXPECT_EQ((*plan)[0].Rel, "");
  }
}

TEST(Errors, InterruptionsRecognisedByIdentity) {
  Error up(ErrUploadInterrupted, "上传已中断");
  Error wrapped = Error::wrap("job 3", up);
  EXPECT_TRUE(wrapped.is(ErrUploadInterrupted));
  EXPECT_FALSE(wrapped.is(ErrDownloadInterrupted));
  EXPECT_TRUE(isInterrupted(wrapped));
  EXPECT_FALSE(isInterrupted(Error("上传已中断")));  // the text alone is not the value
}

TEST(Conn, AbsentConnectionFailsEverything) {
  // SshTest::conn() hands out such an object when dialing fails, so a test then meets ordinary
  // errors and no null pointer.
  Conn c;
  EXPECT_TRUE(c.Close().ok());
  EXPECT_EQ(c.ReadDir("").error().message(), "连接已关闭");
  EXPECT_EQ(c.Mkdir("x").error().message(), "连接已关闭");
  EXPECT_EQ(c.WriteFile("x", "y").error().message(), "连接已关闭");
  EXPECT_EQ(c.ReadFileLimited("x", 10).error().message(), "连接已关闭");
  EXPECT_EQ(c.Shell().error().message(), "连接已关闭");
  // Each item gets its own error at its own index, even though nothing could be sent.
  auto up = c.UploadAll({{"a", "b", false}, {"", "d", true}});
  EXPECT_EQ(up.attempted, 2);
  ASSERT_EQ(up.errs.size(), 2u);
  EXPECT_EQ(up.errs[1]->message(), "连接已关闭");
  EXPECT_EQ(c.UploadAll({}).errs.size(), 0u);
  auto dl = c.DownloadDir("/x", "/tmp/y");
  EXPECT_EQ(dl.err->message(), "连接已关闭");
  // The local target is checked before the connection, and the wide space U+3000 counts as blank
  // too.
  EXPECT_EQ(c.DownloadDir("/x", " \u3000").err->message(), "路径无效");
}

}  // namespace
}  // namespace kelvaro::sshsess
