/*
 * Drives the SFTP operations of a connection against a real sshd and checks the outcome straight
 * on the disk, which works because the server runs on the same machine. SshTest gives each test a
 * fresh server, a remote folder `work` and a local folder `local`. Tests that need a server with
 * other options restart it first and dial afterwards. Between them they cover listing, removal,
 * whole-file and batch transfers, calls from several threads, and servers that lack SFTP, fail on
 * close or send names with a NUL. Failed operations are also checked for what they must leave
 * untouched.
 */
#include <random>
#include <set>
#include <thread>

#include "env.h"

namespace kelvaro::sshsess::testing {
namespace {

// Gives a pointer into v, valid only as long as v is, or null when the name is absent; hence the
// check for null before the first dereference.
const FileEntry* find(const std::vector<FileEntry>& v, const std::string& name) {
  for (const auto& e : v)
    if (e.name == name) return &e;
  return nullptr;
}

TEST_F(SshTest, ReadDirListsLoginFolderWithoutDotsAndLinksAsLinks) {
  put("f.txt", "12345");
  fs::create_directory(work + "/sub");
  fs::create_symlink("/etc", work + "/to-etc");
  // The folder and the link were made after put() had set the ownership, so it is set again for
  // them.
  testsupport::chownToUser(work);
  auto c = conn();

  // An empty path means the login folder. SetUp made the work folder there, so its name has to
  // show up.
  auto home = c->ReadDir("");
  ASSERT_TRUE(home) << home.error().message();
  const std::string base = fs::path(work).filename();
  EXPECT_NE(find(*home, base), nullptr);
  EXPECT_EQ(find(*home, "."), nullptr);
  EXPECT_EQ(find(*home, ".."), nullptr);

  auto list = c->ReadDir(work);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->size(), 3u);
  ASSERT_NE(find(*list, "f.txt"), nullptr);
  EXPECT_EQ(find(*list, "f.txt")->type, FileType::Regular);
  EXPECT_EQ(find(*list, "f.txt")->size, 5);
  // Any sane clock is past this value, while a time that was never filled in would be zero and
  // fail.
  EXPECT_GT(find(*list, "f.txt")->modTime, 1600000000);
  EXPECT_EQ(find(*list, "sub")->type, FileType::Dir);
  // The link is reported as itself and not as the folder it leads to; planDownload relies on this
  // type to skip links.
  EXPECT_EQ(find(*list, "to-etc")->type, FileType::Symlink);

  EXPECT_FALSE(c->ReadDir(work + "/missing"));
}

TEST_F(SshTest, MkdirRenameRemove) {
  auto c = conn();
  ASSERT_TRUE(c->Mkdir(work + "/d").ok());
  EXPECT_TRUE(fs::is_directory(work + "/d"));
  EXPECT_FALSE(c->Mkdir(work + "/d").ok()) << "an existing folder";
  // Missing parents are not created on the way.
  EXPECT_FALSE(c->Mkdir(work + "/no/parent").ok());

  put("a", "A");
  put("b", "B");
  // Both contents are checked afterwards, since a refused rename must leave source and target as
  // they were.
  Status onto = c->Rename(work + "/a", work + "/b");
  EXPECT_FALSE(onto.ok()) << "no silent overwrite";
  EXPECT_EQ(readAll(work + "/a"), "A");
  EXPECT_EQ(readAll(work + "/b"), "B");
  ASSERT_TRUE(c->Rename(work + "/a", work + "/d/a2").ok());
  EXPECT_EQ(readAll(work + "/d/a2"), "A");
  EXPECT_FALSE(fs::exists(work + "/a"));

  // Remove takes a file or an empty folder; only RemoveAll goes down into one.
  Status full = c->Remove(work + "/d");
  EXPECT_FALSE(full.ok()) << "a folder that is not empty";
  EXPECT_TRUE(fs::exists(work + "/d/a2"));
  ASSERT_TRUE(c->Remove(work + "/d/a2").ok());
  ASSERT_TRUE(c->Remove(work + "/d").ok());
  EXPECT_FALSE(fs::exists(work + "/d"));
  Status missing = c->Remove(work + "/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("No such file"), std::string::npos) << missing.error().message();

  // unlink is refused for want of permission, rmdir because it is no folder:
  // the kinds differ, the path is a file, so the unlink error is the one.
  put("ro/f", "f");
  ::chmod((work + "/ro").c_str(), 0555);
  // Removing a name needs write permission on its folder, which mode 0555 takes away; the mode of
  // the file itself does not matter. TearDown gives the permission back, or the work folder could
  // not be deleted.
  Status denied = c->Remove(work + "/ro/f");
  ASSERT_FALSE(denied.ok());
  // The first letter is left out so that either case matches.
  EXPECT_NE(denied.error().message().find("ermission denied"), std::string::npos) << denied.error().message();
  EXPECT_TRUE(fs::exists(work + "/ro/f"));
}

TEST_F(SshTest, RemoveAllNeverFollowsLinksAndStopsAtFirstFailure) {
  const std::string outside = work + "/outside";
  put("outside/keep.txt", "keep");
  put("tree/a/x.txt", "x");
  put("tree/b.txt", "b");
  // This link lies inside the tree: a removal that went down through it would delete keep.txt.
  fs::create_directory_symlink(outside, work + "/tree/a/link-out");
  fs::create_directory_symlink(outside, work + "/dirlink");
  testsupport::chownToUser(work);
  auto c = conn();

  ASSERT_TRUE(c->RemoveAll(work + "/dirlink").ok());
  // symlink_status looks at the link itself, so even a link that leads nowhere would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work + "/dirlink")));
  EXPECT_EQ(readAll(outside + "/keep.txt"), "keep");

  ASSERT_TRUE(c->RemoveAll(work + "/tree").ok());
  EXPECT_FALSE(fs::exists(work + "/tree"));
  EXPECT_EQ(readAll(outside + "/keep.txt"), "keep");

  put("one.txt", "1");
  ASSERT_TRUE(c->RemoveAll(work + "/one.txt").ok());
  EXPECT_FALSE(fs::exists(work + "/one.txt"));

  put("stuck/locked/inner.txt", "i");
  ::chmod((work + "/stuck/locked").c_str(), 0555);
  // inner.txt cannot be unlinked from its read-only folder, and that failure has to come back to
  // the caller instead of being passed over.
  Status s = c->RemoveAll(work + "/stuck");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(fs::exists(work + "/stuck/locked/inner.txt"));

  EXPECT_FALSE(c->RemoveAll(work + "/missing").ok());
  // After cleaning, each of these is "." or "/" ("a/.." gives "."), that is, the login folder or
  // the whole server. They are refused by the path alone.
  for (const char* refused : {"", ".", "/", "./", "//", "a/.."}) {
    Status r = c->RemoveAll(refused);
    ASSERT_FALSE(r.ok()) << refused;
    EXPECT_EQ(r.error().message(), "路径无效");
  }
  // The work folder lies in the login folder, so it would be gone had one of those calls been
  // carried out.
  EXPECT_TRUE(fs::exists(work));
}

TEST_F(SshTest, WriteFileAndReadFileLimited) {
  auto c = conn();
  std::string big(100000, 'q');
  ASSERT_TRUE(c->WriteFile(work + "/w.bin", big).ok());
  EXPECT_EQ(readAll(work + "/w.bin"), big);
  // Writing less than before must cut the file: none of the 100000 old bytes may stay.
  ASSERT_TRUE(c->WriteFile(work + "/w.bin", "").ok());
  EXPECT_EQ(fs::file_size(work + "/w.bin"), 0u);
  EXPECT_FALSE(c->WriteFile(work + "/no/such/dir/f", "x").ok());

  // An empty file is a success with an empty string, not an error at the first read.
  auto empty = c->ReadFileLimited(work + "/w.bin", 1000);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, "");
  // The limit is inclusive: 1000 bytes pass a limit of 1000, and 1001 do not.
  put("exact", std::string(1000, 'e'));
  put("over", std::string(1001, 'o'));
  auto exact = c->ReadFileLimited(work + "/exact", 1000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 1000u);
  auto over = c->ReadFileLimited(work + "/over", 1000);
  ASSERT_FALSE(over);
  // The text is fixed and speaks of 2 MiB whatever limit was passed, here 1000.
  EXPECT_EQ(over.error().message(), "文件超过 2 MiB，请下载后编辑");
  auto dir = c->ReadFileLimited(work, 1000);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "不能编辑目录");
  fs::create_symlink(work + "/exact", work + "/exact-link");
  // Reading follows the link, unlike listing and RemoveAll: the size and content are those of its
  // target.
  auto viaLink = c->ReadFileLimited(work + "/exact-link", 2097152);
  ASSERT_TRUE(viaLink);
  EXPECT_EQ(viaLink->size(), 1000u);
  EXPECT_FALSE(c->ReadFileLimited(work + "/missing", 10));
}

TEST_F(SshTest, DownloadReplacesOnlyWhenComplete) {
  std::string data;
  // A pattern of 23 letters does not line up with blocks whose size is a power of two, so
  // neighbouring blocks that traded places would show.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 23);
  put("src.bin", data);
  auto c = conn();
  ASSERT_TRUE(c->Download(work + "/src.bin", local + "/dst.bin").ok());
  EXPECT_EQ(readAll(local + "/dst.bin"), data);

  writeAll(local + "/old.txt", "old");
  // The old file may be replaced only by a finished copy, so a source that cannot be opened leaves
  // it alone.
  EXPECT_FALSE(c->Download(work + "/missing", local + "/old.txt").ok());
  EXPECT_EQ(readAll(local + "/old.txt"), "old");
  EXPECT_FALSE(c->Download(work + "/src.bin", local + "/no-folder/x").ok());
  EXPECT_FALSE(fs::exists(local + "/no-folder"));
  // Nothing half-written is left beside the target.
  int n = 0;
  for (auto& e : fs::directory_iterator(local)) n += (void(e), 1);
  // These are dst.bin and old.txt; a leftover temporary file would make it 3.
  EXPECT_EQ(n, 2);
}

TEST_F(SshTest, DownloadOfAFileServedInShortPieces) {
  // /proc files report size 0 and answer reads in pieces shorter than asked.
  auto c = conn();
  // A download that trusted the reported size of 0 would stop at once with an empty file, and one
  // that took a short read for the end would lose the tail.
  ASSERT_TRUE(c->Download("/proc/cpuinfo", local + "/cpuinfo").ok());
  // Only the processor entries are counted, since other fields, such as the clock speed, can
  // change between the two reads.
  auto count = [](const std::string& text) {
    size_t n = 0;
    for (size_t p = 0; (p = text.find("processor\t:", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  std::string got = readAll(local + "/cpuinfo");
  EXPECT_EQ(count(got), count(readAll("/proc/cpuinfo")));
  EXPECT_EQ(got.back(), '\n');
}

TEST_F(SshTest, OperationsAfterClose) {
  put("x", "x");
  auto c = conn();
  // From here on each call must fail with the same message and change nothing on either side.
  ASSERT_TRUE(c->Close().ok());
  EXPECT_EQ(c->ReadDir(work).error().message(), "连接已关闭");
  EXPECT_EQ(c->Remove(work + "/x").error().message(), "连接已关闭");
  EXPECT_EQ(c->Download(work + "/x", local + "/x").error().message(), "连接已关闭");
  EXPECT_TRUE(fs::exists(work + "/x"));
  EXPECT_FALSE(fs::exists(local + "/x"));
}

TEST_F(SshTest, WithoutAnSftpServerEveryOperationGivesItsError) {
  // Logins still work on this server, but it offers no SFTP, so the failure comes only with the
  // first file operation.
  sshd->restart(testsupport::SshdOptions{.sftp = false});
  put("x", "x");
  writeAll(local + "/f", "f");
  auto c = conn();
  auto list = c->ReadDir("");
  ASSERT_FALSE(list);
  const std::string why = list.error().message();
  EXPECT_FALSE(why.empty());
  // The SSH connection is still open, so the message must give the real reason and not claim that
  // it was closed.
  EXPECT_NE(why, "连接已关闭");
  EXPECT_FALSE(c->Remove(work + "/x").ok());
  EXPECT_TRUE(fs::exists(work + "/x"));
  auto up = c->UploadAll({{local + "/f", work + "/f", false}, {"", work + "/d", true}});
  EXPECT_EQ(up.attempted, 2);
  for (const auto& e : up.errs) {
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->message().empty());
  }
  // The failure belongs to the whole download, so it is in err, and it has to come before the
  // local folder is made.
  auto down = c->DownloadDir(work, local + "/d");
  ASSERT_TRUE(down.err);
  EXPECT_EQ(down.processed, 0);
  EXPECT_FALSE(fs::exists(local + "/d"));
  auto sh = c->Shell();
  ASSERT_TRUE(sh) << "the connection itself is fine: " << sh.error().message();
  (void)(*sh)->Close();
}

TEST_F(SshTest, ParallelListingsWhileALargeWriteRuns) {
  for (int i = 0; i < 20; ++i) put("many/f" + std::to_string(i), "x");
  auto c = conn();
  std::string big(16 << 20, 'z');
  // The thread uses EXPECT because a failed ASSERT would only return from the lambda and not end
  // the test.
  std::thread writer([&] { EXPECT_TRUE(c->WriteFile(work + "/big.bin", big).ok()); });
  std::vector<std::thread> listers;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t)
    listers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        auto l = c->ReadDir(work + "/many");
        if (l && l->size() == 20) ++good;
      }
    });
  // The threads hold references to big, good and c, so all of them are joined before the test can
  // return.
  for (auto& t : listers) t.join();
  writer.join();
  // Six threads with three listings each; one that failed or came back short is not counted.
  EXPECT_EQ(good.load(), 18);
  EXPECT_EQ(fs::file_size(work + "/big.bin"), big.size());
}

TEST_F(SshTest, CloseDuringATransferFailsIt) {
  auto c = conn();
  // The size gives the close, 30 ms later, a chance to land in the middle of the write.
  std::string big(64 << 20, 'z');
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)c->Close();
  });
  Status s = c->WriteFile(work + "/cut.bin", big);
  closer.join();
  EXPECT_FALSE(s.ok()) << "a cut connection is not a success";

  // The same from inside an upload, at a known point.
  auto c2 = conn();
  writeAll(local + "/big", std::string(8 << 20, 'y'));
  // Closing once done is above zero means that the transfer has really begun, with no need to
  // guess a delay.
  auto r = c2->UploadAll({{local + "/big", work + "/cut2.bin", false}}, [&](int, int64_t done, int64_t) {
    if (done > 0) (void)c2->Close();
    return true;
  });
  EXPECT_EQ(r.attempted, 1);
  ASSERT_TRUE(r.errs[0]) << "a cut connection is not a success";
  // The callback kept returning true, so the caller did not stop the upload; the lost connection
  // must show as an error of its own.
  EXPECT_FALSE(r.errs[0]->is(ErrUploadInterrupted));
}

// Writes go out several at a time: the bytes must still land in order, and
// a failure of any of them must be reported.
TEST_F(SshTest, CreateNewChmodAndReplaceAllKeepWhatIsThere) {
  put("old.txt", "old");
  put("dir/keep", "x");
  auto c = conn();
  // An exclusive create never touches what is there, a file or a folder.
  ASSERT_TRUE(c->CreateNew(work + "/new.txt").ok());
  EXPECT_TRUE(fs::exists(work + "/new.txt"));
  for (const char* there : {"/old.txt", "/dir"}) {
    Status again = c->CreateNew(work + there);
    ASSERT_FALSE(again.ok()) << there;
    EXPECT_TRUE(again.error().is(ErrExists)) << there << ": " << again.error().message();
  }
  EXPECT_EQ(readAll(work + "/old.txt"), "old");
  // A missing parent fails too, but not as ErrExists, so that a caller can tell a name that is
  // taken from a place that cannot be written.
  Status missing = c->CreateNew(work + "/no/such/dir/f");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().is(ErrExists));

  // This mode is also the mark for ReplaceAll below: old.txt must still have 0640 after its
  // content has come from t1.
  ASSERT_TRUE(c->Chmod(work + "/old.txt", 0640).ok());
  EXPECT_EQ(fs::status(work + "/old.txt").permissions() & fs::perms::mask, static_cast<fs::perms>(0640));

  // Copies take their targets' places and modes; a copy that cannot (its
  // target's folder is gone) is removed, and the others still go.
  ASSERT_TRUE(c->WriteFile(work + "/t1", "new old").ok());
  ASSERT_TRUE(c->WriteFile(work + "/t2", "fresh").ok());
  ASSERT_TRUE(c->WriteFile(work + "/t3", "lost").ok());
  // Each pair is a copy and its target, and errs follows the same order. The pair that must fail
  // stands in the middle, so t2 shows that the batch goes on after it.
  auto errs = c->ReplaceAll({{work + "/t1", work + "/old.txt"},
                             {work + "/t3", work + "/gone/x"},
                             {work + "/t2", work + "/fresh.txt"}});
  ASSERT_EQ(errs.size(), 3u);
  EXPECT_FALSE(errs[0]) << errs[0]->message();
  EXPECT_TRUE(errs[1]);
  EXPECT_FALSE(errs[2]) << errs[2]->message();
  EXPECT_EQ(readAll(work + "/old.txt"), "new old");
  EXPECT_EQ(fs::status(work + "/old.txt").permissions() & fs::perms::mask, static_cast<fs::perms>(0640));
  EXPECT_EQ(readAll(work + "/fresh.txt"), "fresh");
  EXPECT_FALSE(fs::exists(work + "/t3")) << "the copy that found no place is removed";
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(work)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"dir", "fresh.txt", "new.txt", "old.txt"})) << "nothing set aside is left";
}

TEST_F(SshTest, WritesLandInOrderAndTheirFailuresAreReported) {
  // The odd 123 bytes make the last piece shorter than the others for any even block size.
  std::string data(5 * 1048576 + 123, '\0');
  // A fixed seed gives the same bytes on each run, and random bytes make a misplaced block
  // visible.
  std::mt19937 rng(7);
  for (auto& ch : data) ch = static_cast<char>(rng());
  writeAll(local + "/rand.bin", data);
  auto c = conn();
  ASSERT_TRUE(c->WriteFile(work + "/w.bin", data).ok());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(readAll(work + "/w.bin") == data);

  // /dev/full takes the open and refuses every write.
  Status full = c->WriteFile("/dev/full", data);
  ASSERT_FALSE(full.ok());
  EXPECT_FALSE(full.error().message().empty());

  auto r = c->UploadAll({{local + "/rand.bin", "/dev/full", false}, {local + "/rand.bin", work + "/u.bin", false}});
  EXPECT_EQ(r.attempted, 2);
  ASSERT_TRUE(r.errs[0]) << "a refused write is not a success";
  EXPECT_FALSE(r.errs[1]) << "the batch's client goes on after a refused write: " << r.errs[1]->message();
  EXPECT_TRUE(readAll(work + "/u.bin") == data);
  EXPECT_TRUE(c->ReadDir(work).ok());
}

}  // namespace
}  // namespace kelvaro::sshsess::testing

namespace kelvaro::sshsess::testing {
namespace {

// Gives only the permission bits, and 0 when stat fails, so a missing file matches none of the
// modes expected here.
mode_t modeOf(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(SshTest, AReplacedLocalFileKeepsItsPermissionBits) {
  put("new.txt", "fresh");
  put("tree/secret", "fresh secret");
  auto c = conn();
  for (mode_t m : {0600, 0640, 0755}) {
    // The name carries the mode in decimal: 0600 becomes "old-384".
    const std::string target = local + "/old-" + std::to_string(m);
    writeAll(target, "old");
    // Set after the file is made, because the umask has a say in the mode of a new file.
    ASSERT_EQ(::chmod(target.c_str(), m), 0);
    ASSERT_TRUE(c->Download(work + "/new.txt", target).ok());
    EXPECT_EQ(readAll(target), "fresh");
    EXPECT_EQ(modeOf(target), m) << std::oct << m;
  }
  fs::create_directories(local + "/tree");
  writeAll(local + "/tree/secret", "old secret");
  ASSERT_EQ(::chmod((local + "/tree/secret").c_str(), 0600), 0);
  // The contents go straight into the given folder, so secret replaces local/tree/secret and not a
  // file one level deeper.
  auto r = c->DownloadDir(work + "/tree", local + "/tree");
  ASSERT_FALSE(r.err);
  for (const auto& e : r.errs) EXPECT_FALSE(e) << e->message();
  EXPECT_EQ(readAll(local + "/tree/secret"), "fresh secret");
  EXPECT_EQ(modeOf(local + "/tree/secret"), 0600u);
}

// A server whose close of a file handle fails: no copy is taken as complete.
TEST_F(SshTest, CloseErrorsOfRemoteFilesAreReported) {
  // With this fault all the data can arrive and only the final close fails, so code that ignored
  // the result of the close would report success.
  sshd->restart(testsupport::SshdOptions{.sftpFault = "--fail-close"});
  put("src.txt", "remote");
  put("tree/a", "aaa");
  writeAll(local + "/up.txt", "up");
  auto c = conn();
  const std::string want = "SFTP server: close failed";

  writeAll(local + "/dst.txt", "old");
  Status d = c->Download(work + "/src.txt", local + "/dst.txt");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), want);
  EXPECT_EQ(readAll(local + "/dst.txt"), "old");

  auto edit = c->ReadFileLimited(work + "/src.txt", 1000);
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().message(), want);

  auto dir = c->DownloadDir(work + "/tree", local + "/tree");
  ASSERT_FALSE(dir.err) << dir.err->message();
  // names and errs share their indexes: 0 is the folder itself and 1 the file, which is why the
  // close error is looked for at 1 while err stays empty.
  ASSERT_EQ(dir.names, (std::vector<std::string>{"tree", "a"}));
  ASSERT_TRUE(dir.errs[1]);
  EXPECT_EQ(dir.errs[1]->message(), want);
  EXPECT_FALSE(fs::exists(local + "/tree/a"));
  EXPECT_TRUE(fs::is_empty(local + "/tree")) << "no temporary file is left";

  // A server may not report that data was lost until the close, so a write counts as done only
  // after that has succeeded.
  Status w = c->WriteFile(work + "/w.txt", "w");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), want);
  auto up = c->UploadAll({{local + "/up.txt", work + "/up.txt", false}});
  ASSERT_TRUE(up.errs[0]);
  EXPECT_EQ(up.errs[0]->message(), want);
  EXPECT_TRUE(c->ReadDir(work).ok()) << "the session goes on";
}

// NUL cannot be in a name on the server's disk, but a server can send one;
// libssh would cut the name there and name another file.
TEST_F(SshTest, RemoteNamesHoldingNulAreRefusedLikeSlashes) {
  sshd->restart(testsupport::SshdOptions{.sftpFault = "--nul-names"});
  put("tree/keep", "k");
  put("tree/keep~evil", "e");  // listed as "keep\0evil"
  put("tree/sub~dir/x", "x");  // listed as "sub\0dir"
  auto c = conn();

  auto list = c->ReadDir(work + "/tree");
  ASSERT_TRUE(list) << list.error().message();
  std::set<std::string> names;
  for (const auto& e : *list) names.insert(e.name);
  // ReadDir passes such names on unchanged. The lengths 9 and 7 keep the part after the NUL, which
  // a plain literal would lose.
  EXPECT_EQ(names, (std::set<std::string>{"keep", std::string("keep\0evil", 9), std::string("sub\0dir", 7)}));

  auto r = c->DownloadDir(work + "/tree", local + "/tree");
  ASSERT_FALSE(r.err) << r.err->message();
  // Both NUL names are left out without an error. Cut at the NUL, "keep\0evil" would have fetched
  // keep a second time.
  EXPECT_EQ(r.names, (std::vector<std::string>{"tree", "keep"}));
  EXPECT_EQ(readAll(local + "/tree/keep"), "k");

  // A path holding NUL never reaches the server cut short.
  const std::string cut = work + std::string("/tree/keep\0evil", 15);
  // The list runs all six calls before the first check. Any of them that cut the path would have
  // acted on tree/keep, whose content is therefore checked after the loop.
  for (Status s : {c->Remove(cut), c->RemoveAll(cut), c->Rename(cut, work + "/moved"), c->Mkdir(cut),
                   c->WriteFile(cut, "x"), c->Download(cut, local + "/cut")}) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "路径无效");
  }
  EXPECT_EQ(readAll(work + "/tree/keep"), "k");
  EXPECT_FALSE(fs::exists(local + "/cut"));

  // RemoveAll leaves the names it cannot name, and so the folder.
  EXPECT_FALSE(c->RemoveAll(work + "/tree").ok());
  EXPECT_FALSE(fs::exists(work + "/tree/keep"));
  // On the disk the name has a tilde; only the server's listing puts a NUL in its place.
  EXPECT_TRUE(fs::exists(work + "/tree/keep~evil"));
}

}  // namespace
}  // namespace kelvaro::sshsess::testing
