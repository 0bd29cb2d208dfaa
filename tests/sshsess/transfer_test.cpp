#include <sys/stat.h>

#include <map>
#include <set>

#include "delayproxy/delayproxy.h"
#include "env.h"

namespace kelvaro::sshsess::testing {
namespace {

// Every progress call, as the callback saw it.
struct Call {
  int index;
  int64_t done;
  int64_t total;
  std::string name;
};

bool monotone(const std::vector<Call>& calls) {
  for (size_t i = 1; i < calls.size(); ++i)
    if (calls[i].done < calls[i - 1].done || calls[i].index < calls[i - 1].index) return false;
  return true;
}

// Progress in order, every one of the jobs named, bytes cumulative up to the
// whole, the last call at the last job with every byte.
void expectEveryJobNamedInOrder(const std::vector<Call>& calls, size_t jobs, int64_t bytes) {
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(monotone(calls));
  std::set<int> named;
  for (const auto& k : calls) {
    named.insert(k.index);
    EXPECT_EQ(k.total, bytes);
  }
  EXPECT_EQ(named.size(), jobs);
  EXPECT_EQ(calls.back().index, static_cast<int>(jobs) - 1);
  EXPECT_EQ(calls.back().done, bytes);
}

TEST_F(SshTest, UploadAllMakesFoldersCopiesFilesAndRecordsPerJobErrors) {
  auto c = conn();
  auto none = c->UploadAll({});
  EXPECT_EQ(none.attempted, 0);
  EXPECT_TRUE(none.errs.empty());

  std::string data(200000, 'u');
  writeAll(local + "/f.bin", data);
  std::vector<UploadJob> jobs = {
      {"", work + "/up/empty-dir", true},
      {local + "/f.bin", work + "/up/new/sub/f.bin", false},
      {local + "/missing.bin", work + "/up/missing.bin", false},
      {"", "/", true},
  };
  std::vector<Call> calls;
  auto r = c->UploadAll(jobs, [&](int i, int64_t done, int64_t total) {
    calls.push_back({i, done, total, ""});
    return true;
  });
  EXPECT_EQ(r.attempted, 4);
  ASSERT_EQ(r.errs.size(), 4u);
  EXPECT_FALSE(r.errs[0]);
  EXPECT_FALSE(r.errs[1]) << r.errs[1]->message();
  ASSERT_TRUE(r.errs[2]);
  EXPECT_FALSE(r.errs[3]) << "a folder job for / does nothing";
  EXPECT_TRUE(fs::is_directory(work + "/up/empty-dir"));
  EXPECT_EQ(readAll(work + "/up/new/sub/f.bin"), data);
  EXPECT_FALSE(fs::exists(work + "/up/missing.bin"));

  // One call before each job, one after each chunk, cumulative bytes.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_TRUE(monotone(calls));
  for (const auto& k : calls) EXPECT_EQ(k.total, 200000);
  EXPECT_EQ(calls.front().index, 0);
  EXPECT_EQ(calls.front().done, 0);
  EXPECT_EQ(calls.back().index, 3);
  EXPECT_EQ(calls.back().done, 200000);
  int before1 = 0, after1 = 0;
  for (const auto& k : calls) {
    if (k.index == 1 && k.done == 0) ++before1;
    if (k.index == 1 && k.done > 0) ++after1;
  }
  EXPECT_EQ(before1, 1);
  EXPECT_GE(after1, 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& k) { return k.index == 2; }), 1);

  // An existing remote non-folder where a folder must go.
  put("plain", "p");
  auto clash = c->UploadAll({{"", work + "/plain", true}, {"", work + "/up/empty-dir", true}});
  EXPECT_TRUE(clash.errs[0]);
  EXPECT_FALSE(clash.errs[1]) << "an existing folder is fine";
}

// Each request the server was sent, by type, as the logging subsystem saw it.
std::map<int, int> requestCounts(const std::string& logPath) {
  std::map<int, int> n;
  std::ifstream in(logPath);
  for (int t; in >> t;) ++n[t];
  return n;
}

TEST_F(SshTest, FilesIntoFoldersTheBatchMadeOrSawAskNothingBeforeTheirOpen) {
  const std::string logPath = local + "/requests.log";
  testsupport::chownToUser(local);
  ::chmod(local.c_str(), 0777);
  sshd->restart(testsupport::SshdOptions{.sftpFault = "--log=" + logPath});
  writeAll(local + "/f", "data");
  std::vector<UploadJob> jobs = {{"", work + "/up", true}, {"", work + "/up/a", true}};
  for (int i = 0; i < 5; ++i) jobs.push_back({local + "/f", work + "/up/a/f" + std::to_string(i), false});
  jobs.push_back({local + "/f", work + "/up/b/g", false});  // a folder the batch has not seen
  jobs.push_back({local + "/f", work + "/up/b/h", false});
  auto c = conn();
  auto r = c->UploadAll(jobs);
  for (const auto& e : r.errs) ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(readAll(work + "/up/a/f4"), "data");
  EXPECT_EQ(readAll(work + "/up/b/h"), "data");
  constexpr int kOpen = 3, kLstat = 7, kMkdir = 14, kStat = 17;
  auto n = requestCounts(logPath);
  EXPECT_EQ(n[kStat] + n[kLstat], 0) << "new folders are made without asking first";
  EXPECT_EQ(n[kMkdir], 3);
  EXPECT_EQ(n[kOpen], 7);

  // Into folders that exist already: one look per folder job, none per file.
  ::truncate(logPath.c_str(), 0);
  r = c->UploadAll(jobs);
  for (const auto& e : r.errs) ASSERT_FALSE(e) << e->message();
  n = requestCounts(logPath);
  EXPECT_EQ(n[kStat] + n[kLstat], 3) << "the two folder jobs and the parent of g";
  EXPECT_EQ(n[kOpen], 7);
}

TEST_F(SshTest, UploadStops) {
  auto c = conn();
  std::string big(3 << 20, 'b');
  writeAll(local + "/small", "s");
  writeAll(local + "/big", big);
  std::vector<UploadJob> jobs;
  for (int i = 0; i < 3; ++i) jobs.push_back({local + "/small", work + "/s" + std::to_string(i), false});
  jobs.push_back({local + "/big", work + "/big", false});
  jobs.push_back({local + "/small", work + "/after", false});

  auto before = c->UploadAll(jobs, [](int i, int64_t, int64_t) { return i < 3; });
  EXPECT_EQ(before.attempted, 3);
  for (int i = 3; i < 5; ++i) EXPECT_FALSE(before.errs[i]);
  EXPECT_TRUE(fs::exists(work + "/s2"));
  EXPECT_FALSE(fs::exists(work + "/big"));

  int chunksOf3 = 0;
  auto during = c->UploadAll(jobs, [&](int i, int64_t done, int64_t) {
    if (i == 3 && done > 3) return ++chunksOf3 < 1;  // stop after the first chunk of job 3
    return true;
  });
  EXPECT_EQ(during.attempted, 4);
  ASSERT_TRUE(during.errs[3]);
  EXPECT_TRUE(during.errs[3]->is(ErrUploadInterrupted));
  EXPECT_EQ(during.errs[3]->message(), "上传已中断");
  EXPECT_FALSE(during.errs[4]);
  EXPECT_FALSE(fs::exists(work + "/after"));
  ASSERT_TRUE(fs::exists(work + "/big")) << "the partial remote file stays";
  auto partial = fs::file_size(work + "/big");
  EXPECT_GT(partial, 0u) << "the chunk read before the stop is written";
  EXPECT_LT(partial, big.size());
}

TEST_F(SshTest, UploadOfALocalFolderAsAFileKeepsTheRemoteFile) {
  put("target", "precious");
  fs::create_directory(local + "/adir");
  // A named pipe nobody writes into: refused at once instead of waited on.
  ASSERT_EQ(::mkfifo((local + "/pipe").c_str(), 0644), 0);
  writeAll(local + "/f", "f");
  auto c = conn();
  auto r = c->UploadAll({{local + "/adir", work + "/target", false},
                         {local + "/pipe", work + "/target", false},
                         {local + "/f", work + "/f", false}});
  EXPECT_EQ(r.attempted, 3);
  ASSERT_TRUE(r.errs[0]);
  ASSERT_TRUE(r.errs[1]);
  EXPECT_FALSE(r.errs[2]);
  EXPECT_EQ(readAll(work + "/target"), "precious");
  EXPECT_EQ(readAll(work + "/f"), "f");
}

TEST_F(SshTest, DownloadDirPlansAndFetchesATree) {
  // b, a/, c at the top: fetched as folder, a/ and its contents, b, c.
  put("tree/b", "bb");
  put("tree/a/x", "xxx");
  put("tree/c", std::string(150000, 'c'));
  put("tree/a:colon", "skip");
  put("tree/back\\slash", "skip");
  fs::create_directory(work + "/tree/empty");
  fs::create_symlink(work + "/tree/b", work + "/tree/link-to-b");
  fs::create_directory_symlink("/etc", work + "/tree/link-to-etc");
  ASSERT_EQ(::mkfifo((work + "/tree/fifo").c_str(), 0644), 0);
  testsupport::chownToUser(work);
  auto c = conn();

  const std::string dest = local + "/dest";
  std::vector<Call> calls;
  auto r = c->DownloadDir(work + "/tree/", dest, [&](int i, int n, const std::string& name, int64_t d, int64_t t) {
    EXPECT_EQ(n, 6);
    calls.push_back({i, d, t, name});
    return true;
  });
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.names, (std::vector<std::string>{"dest", "a", "a/x", "b", "c", "empty"}));
  EXPECT_EQ(r.processed, 6);
  for (const auto& e : r.errs) EXPECT_FALSE(e) << e->message();
  EXPECT_EQ(readAll(dest + "/a/x"), "xxx");
  EXPECT_EQ(readAll(dest + "/b"), "bb");
  EXPECT_EQ(readAll(dest + "/c"), std::string(150000, 'c'));
  EXPECT_TRUE(fs::is_directory(dest + "/empty"));
  EXPECT_FALSE(fs::exists(dest + "/a:colon"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/link-to-b")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/fifo")));
  struct stat st{};
  ASSERT_EQ(::stat((dest + "/a").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  ASSERT_EQ(::stat((dest + "/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(monotone(calls));
  EXPECT_EQ(calls.back().done, 150005);
  for (const auto& k : calls) EXPECT_EQ(k.total, 150005);
  EXPECT_EQ(calls.front().name, "dest");
  // Exactly one call for each folder and each "before".
  for (int i : {0, 1, 5}) EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [&](const Call& k) { return k.index == i; }), 1);
  EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const Call& k) { return k.index == 4; }), 2);
}

TEST_F(SshTest, DownloadDirOfAnEmptyFolder) {
  fs::create_directory(work + "/void");
  testsupport::chownToUser(work);
  auto c = conn();
  auto r = c->DownloadDir(work + "/void", local + "/got/");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.names, std::vector<std::string>{"got"});
  EXPECT_EQ(r.processed, 1);
  EXPECT_TRUE(fs::is_directory(local + "/got"));
  EXPECT_EQ(c->DownloadDir(work + "/void", "  ").err->message(), "路径无效");
}

TEST_F(SshTest, DownloadStopDuringAFileLeavesNoPartialFile) {
  put("big/huge.bin", std::string(4 << 20, 'h'));
  put("big/z-after", "z");
  auto c = conn();
  const std::string dest = local + "/d";
  fs::create_directories(dest);
  writeAll(dest + "/huge.bin", "the old copy");
  int chunks = 0;
  auto r = c->DownloadDir(work + "/big", dest, [&](int i, int, const std::string&, int64_t done, int64_t) {
    return !(i == 1 && done > 0 && ++chunks >= 2);
  });
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.processed, 2);
  ASSERT_TRUE(r.errs[1]);
  EXPECT_TRUE(r.errs[1]->is(ErrDownloadInterrupted));
  EXPECT_EQ(r.errs[1]->message(), "下载已中断");
  EXPECT_FALSE(r.errs[2]);
  EXPECT_EQ(readAll(dest + "/huge.bin"), "the old copy");
  EXPECT_FALSE(fs::exists(dest + "/z-after"));
  int entries = 0;
  for (auto& e : fs::directory_iterator(dest)) entries += (void(e), 1);
  EXPECT_EQ(entries, 1) << "no temporary file is left";

  // Stopped before an item: that item is not touched.
  auto early = c->DownloadDir(work + "/big", local + "/e", [](int i, int, const std::string&, int64_t, int64_t) {
    return i < 1;
  });
  EXPECT_EQ(early.processed, 1);
  EXPECT_TRUE(fs::is_directory(local + "/e"));
  EXPECT_FALSE(fs::exists(local + "/e/huge.bin"));
}

// Many small files, more than are fetched at once, with sizes around one
// read request: every file arrives whole, progress comes in plan order (each
// item's call before its bytes), and a stop leaves nothing of what follows.
TEST_F(SshTest, DownloadOfManySmallFilesKeepsOrderAndStops) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "many/f" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
    const size_t sizes[] = {0, 1, 32 * 1024 - 1, 32 * 1024, 32 * 1024 + 1, 300};
    files[name] = std::string(sizes[i % 6], char('a' + i % 26));
    put(name, files[name]);
  }
  auto c = conn();
  std::vector<int> order;
  int64_t lastDone = -1;
  auto r = c->DownloadDir(work + "/many", local + "/all", [&](int i, int, const std::string&, int64_t done, int64_t) {
    EXPECT_TRUE(order.empty() || i >= order.back()) << "item " << i << " after " << order.back();
    EXPECT_GE(done, lastDone);
    lastDone = done;
    order.push_back(i);
    return true;
  });
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.processed, 151);
  for (const auto& e : r.errs) EXPECT_FALSE(e) << e->message();
  for (const auto& [name, data] : files) EXPECT_EQ(readAll(local + "/all/" + name.substr(5)), data) << name;

  // Stopped in the call before item 100: the items before it are there,
  // nothing from it on, and no temporary file.
  auto stopped = c->DownloadDir(work + "/many", local + "/part",
                                [](int i, int, const std::string&, int64_t, int64_t) { return i < 100; });
  EXPECT_EQ(stopped.processed, 100);
  int entries = 0;
  for (auto& e : fs::directory_iterator(local + "/part")) {
    ++entries;
    EXPECT_LT(e.path().filename().string(), "f099~") << e.path();
    EXPECT_EQ(readAll(e.path().string()), files["many/" + e.path().filename().string()]);
  }
  EXPECT_EQ(entries, 99);
}

TEST_F(SshTest, DownloadDirWithAnUnlistableFolderWritesNothing) {
  put("locked-tree/a/file", "f");
  put("locked-tree/z/secret/file", "s");
  ::chmod((work + "/locked-tree/z/secret").c_str(), 0);
  auto c = conn();
  auto r = c->DownloadDir(work + "/locked-tree", local + "/out");
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err->message().empty());
  EXPECT_EQ(r.processed, 0);
  EXPECT_FALSE(fs::exists(local + "/out"));
}

TEST_F(SshTest, DownloadDirNeverWritesThroughALocalLink) {
  put("evil/a/payload", "owned");
  put("evil/ok", "fine");
  auto c = conn();
  const std::string outside = local + "/outside";
  const std::string dest = local + "/dest";
  fs::create_directories(outside);
  fs::create_directories(dest);
  fs::create_directory_symlink(outside, dest + "/a");
  fs::create_symlink(outside + "/victim", dest + "/ok");
  auto r = c->DownloadDir(work + "/evil", dest);
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.names, (std::vector<std::string>{"dest", "a", "a/payload", "ok"}));
  EXPECT_TRUE(r.errs[1]) << "the folder is a link";
  EXPECT_TRUE(r.errs[2]);
  EXPECT_FALSE(r.errs[3]) << "a file replaces the link itself";
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::is_symlink(dest + "/ok"));
  EXPECT_EQ(readAll(dest + "/ok"), "fine");
}

}  // namespace
}  // namespace kelvaro::sshsess::testing

namespace kelvaro::sshsess::testing {
namespace {

// Names of the hidden staging copies left anywhere below dir.
std::vector<std::string> stagingLeft(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".kelvaro-", 0) == 0) out.push_back(e.path());
  return out;
}

std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

std::string body(int i) { return std::string(100 + (i * 37) % 3000, static_cast<char>('a' + i % 26)) + std::to_string(i); }

TEST_F(SshTest, StagedUploadPlacesEveryFileWholeInOrderWithFailuresInTheMiddle) {
  const auto homeBefore = entriesOf(Sshd::user().home);
  put("existing", "old");
  ::chmod((work + "/existing").c_str(), 0640);
  fs::create_directories(work + "/adir");
  fs::create_directories(work + "/ro");
  testsupport::chownToUser(work);
  ::chmod((work + "/ro").c_str(), 0555);
  const std::string big(5 << 20 | 77, 'B');
  writeAll(local + "/big", big);
  std::vector<UploadJob> jobs = {{"", work + "/up", true}};
  std::map<int, std::pair<std::string, std::string>> want;  // job -> remote, content
  auto file = [&](const std::string& remote, const std::string& data) {
    const int i = static_cast<int>(jobs.size());
    writeAll(local + "/l" + std::to_string(i), data);
    jobs.push_back({local + "/l" + std::to_string(i), remote, false});
    want[i] = {remote, data};
  };
  for (int i = 0; i < 70; ++i) file(work + "/up/s" + std::to_string(i), body(i));  // past one batch
  const int toDir = static_cast<int>(jobs.size());
  file(work + "/adir", "lands nowhere");
  const int missing = static_cast<int>(jobs.size());
  jobs.push_back({local + "/no-such-file", work + "/up/missing", false});
  const int readOnly = static_cast<int>(jobs.size());
  file(work + "/ro/x", "cannot be staged");
  file(work + "/up/big", big);  // streamed on its own
  const int replaced = static_cast<int>(jobs.size());
  file(work + "/existing", "new content");
  for (int i = 0; i < 75; ++i) file(work + "/up/t" + std::to_string(i), body(i + 500));
  file(work + "/up/empty", "");
  int64_t bytes = 0;
  for (auto& [i, rc] : want)
    if (i != missing) bytes += static_cast<int64_t>(rc.second.size());

  std::vector<Call> calls;
  auto r = conn()->UploadStaged(jobs, [&](int i, int64_t done, int64_t total) {
    calls.push_back({i, done, total, ""});
    return true;
  });
  ::chmod((work + "/ro").c_str(), 0755);
  EXPECT_EQ(r.attempted, static_cast<int>(jobs.size()));
  ASSERT_EQ(r.errs.size(), jobs.size());
  for (int i = 0; i < static_cast<int>(jobs.size()); ++i) {
    const bool fails = i == toDir || i == missing || i == readOnly;
    EXPECT_EQ(r.errs[i].has_value(), fails) << "job " << i << (r.errs[i] ? ": " + r.errs[i]->message() : "");
    if (!fails && want.count(i)) {
      EXPECT_EQ(readAll(want[i].first), want[i].second) << want[i].first;
    }
  }
  EXPECT_NE(r.errs[missing]->message().find("no-such-file"), std::string::npos) << r.errs[missing]->message();
  EXPECT_TRUE(fs::is_directory(work + "/adir") && fs::is_empty(work + "/adir"));
  EXPECT_TRUE(fs::is_empty(work + "/ro"));
  EXPECT_FALSE(fs::exists(work + "/up/missing"));
  struct stat st{};
  ASSERT_EQ(::stat((work + "/existing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permission bits";
  EXPECT_EQ(r.errs[replaced], std::nullopt);
  EXPECT_TRUE(stagingLeft(work).empty());
  EXPECT_EQ(entriesOf(Sshd::user().home), [&] {
    auto s = homeBefore;
    s.insert(fs::path(work).filename());
    return s;
  }()) << "nothing beside the target";
  EXPECT_EQ(fs::file_size(work + "/up/empty"), 0u);

  // Every job named, in order, bytes cumulative up to the whole.
  expectEveryJobNamedInOrder(calls, jobs.size(), bytes);
  EXPECT_EQ(calls.front().index, 0);
  EXPECT_EQ(calls.front().done, 0);
}

TEST_F(SshTest, StagedUploadOfOneTargetTwiceEndsWithTheLaterCopy) {
  put("t", "old");
  writeAll(local + "/a", "first");
  writeAll(local + "/b", "second");
  for (bool existing : {true, false}) {
    if (!existing) fs::remove(work + "/t");
    auto r = conn()->UploadStaged({{local + "/a", work + "/t", false},
                                   {local + "/a", work + "/u", false},
                                   {local + "/b", work + "/t", false}});
    EXPECT_EQ(r.attempted, 3);
    for (const auto& e : r.errs) EXPECT_FALSE(e) << e->message();
    EXPECT_EQ(readAll(work + "/t"), "second");
    EXPECT_EQ(readAll(work + "/u"), "first");
    EXPECT_TRUE(stagingLeft(work).empty());
  }
}

TEST_F(SshTest, StagedUploadStoppedLeavesOnlyWholeFilesAndNoStagingCopy) {
  // Stops while a batch of small files is in flight, and while a large file
  // streams; the old file at a target stays unless its copy was whole.
  const std::string big(5 << 20, 'N');
  writeAll(local + "/big", big);
  for (int stopAt : {0, 40, 70, 100}) {
    SCOPED_TRACE(stopAt);
    const std::string dir = work + "/s" + std::to_string(stopAt);
    std::vector<UploadJob> jobs;
    std::vector<std::string> data;
    for (int i = 0; i < 120; ++i) {
      data.push_back(i == 100 ? big : body(i));
      const std::string l = local + "/f" + std::to_string(i);
      if (i != 100) writeAll(l, data.back());
      jobs.push_back({i == 100 ? local + "/big" : l, dir + "/f" + std::to_string(i), false});
    }
    put("s" + std::to_string(stopAt) + "/f50", "old 50");
    put("s" + std::to_string(stopAt) + "/f100", "old 100");
    auto r = conn()->UploadStaged(jobs, [&](int i, int64_t done, int64_t) {
      // A stop once the stop index has bytes on the way.
      return !(i == stopAt && (stopAt == 0 || done > 0) && (i != 100 || done > (1 << 20) + 100 * 1000));
    });
    ASSERT_EQ(r.attempted, stopAt == 0 ? 0 : stopAt + 1);
    if (stopAt > 0) {
      ASSERT_TRUE(r.errs[stopAt]);
      EXPECT_TRUE(r.errs[stopAt]->is(ErrUploadInterrupted));
    }
    for (int i = 0; i < 120; ++i) {
      const std::string p = dir + "/f" + std::to_string(i);
      const bool ok = i < r.attempted && !r.errs[i];
      if (ok) {
        EXPECT_EQ(readAll(p), data[i]) << p;
      } else if (i == 50 || i == 100) {
        EXPECT_EQ(readAll(p), "old " + std::to_string(i)) << "the old file stays";
      } else {
        EXPECT_FALSE(fs::exists(p)) << p;
      }
      if (i < r.attempted && r.errs[i]) {
        EXPECT_TRUE(r.errs[i]->is(ErrUploadInterrupted)) << r.errs[i]->message();
      }
    }
    EXPECT_TRUE(stagingLeft(work).empty());
  }
}

// Batches that follow one another with no streamed file between them, so
// that the next one's folders and opens are in flight with this one's
// writes: every failure stays its own file's, in whatever batch it falls.
TEST_F(SshTest, OverlappedStagedBatchesReportEachFailureAsItsOwnFile) {
  put("existing", "old");
  ::chmod((work + "/existing").c_str(), 0604);
  put("plain", "a file where a folder is wanted");
  fs::create_directories(work + "/adir");
  fs::create_directories(work + "/ro");
  testsupport::chownToUser(work);
  ::chmod((work + "/ro").c_str(), 0555);
  std::vector<UploadJob> jobs;
  std::map<int, std::string> fails;  // job -> a word its error holds
  std::map<int, std::pair<std::string, std::string>> want;
  auto file = [&](const std::string& remote, const std::string& data) {
    const int i = static_cast<int>(jobs.size());
    writeAll(local + "/l" + std::to_string(i), data);
    jobs.push_back({local + "/l" + std::to_string(i), remote, false});
    want[i] = {remote, data};
  };
  for (int i = 0; i < 330; ++i) {
    // Every batch makes new folders, some deep, for the files after it.
    const std::string dir = work + "/up/d" + std::to_string(i / 50) + (i % 50 >= 25 ? "/x/y" : "");
    if (i == 30 || i == 100) {
      jobs.push_back({local + "/no-such-file", dir + "/missing", false});
      fails[i] = "no-such-file";
    } else if (i == 63) {
      file(work + "/existing", "new content");  // the last of the first batch
    } else if (i == 140) {
      file(work + "/adir", "lands nowhere");
      fails[i] = "";
    } else if (i == 200) {
      file(work + "/ro/x", "cannot be staged");
      fails[i] = "";
    } else if (i == 260 || i == 261) {
      file(work + "/plain/sub/f" + std::to_string(i), "its folder cannot be made");
      fails[i] = "not a directory";
    } else {
      file(dir + "/f" + std::to_string(i), body(i));
    }
  }
  int64_t bytes = 0;
  for (auto& [i, rc] : want) bytes += static_cast<int64_t>(rc.second.size());

  std::vector<Call> calls;
  auto r = conn()->UploadStaged(jobs, [&](int i, int64_t done, int64_t total) {
    calls.push_back({i, done, total, ""});
    return true;
  });
  ::chmod((work + "/ro").c_str(), 0755);
  EXPECT_EQ(r.attempted, static_cast<int>(jobs.size()));
  ASSERT_EQ(r.errs.size(), jobs.size());
  for (int i = 0; i < static_cast<int>(jobs.size()); ++i) {
    if (fails.count(i)) {
      ASSERT_TRUE(r.errs[i]) << "job " << i;
      EXPECT_NE(r.errs[i]->message().find(fails[i]), std::string::npos) << i << ": " << r.errs[i]->message();
      continue;
    }
    EXPECT_FALSE(r.errs[i]) << "job " << i << ": " << r.errs[i]->message();
    EXPECT_EQ(readAll(want[i].first), want[i].second) << want[i].first;
  }
  struct stat st{};
  ASSERT_EQ(::stat((work + "/existing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_TRUE(fs::is_directory(work + "/adir") && fs::is_empty(work + "/adir"));
  EXPECT_TRUE(fs::is_empty(work + "/ro"));
  EXPECT_EQ(readAll(work + "/plain"), "a file where a folder is wanted");
  EXPECT_TRUE(stagingLeft(work).empty());
  EXPECT_EQ(entriesOf(work), (std::set<std::string>{"adir", "existing", "plain", "ro", "up"}));

  // In order, each job named, bytes cumulative to the whole.
  expectEveryJobNamedInOrder(calls, jobs.size(), bytes);
}

// Stops while the next batch is already open on the server: at a batch's
// first call (its copies opened, its folders made), at a file of a batch
// (the next one's copies in flight) and at a batch's last file; on loopback
// and at a 20 ms round trip, where the next batch's requests are still on
// their way. Nothing partial, no staging copy, no folder of a batch that
// never began.
TEST_F(SshTest, StagedUploadStoppedWithTheNextBatchInFlightLeavesNothingOfIt) {
  struct Stop {
    int at;
    bool batchStart;  // at the call before the batch's files
    int attempted;
  };
  testsupport::DelayProxy far("127.0.0.1", sshd->port(), std::chrono::milliseconds(10));
  for (int port : {sshd->port(), far.port()}) {
    for (const Stop& s : {Stop{64, true, 64}, Stop{70, false, 71}, Stop{127, false, 128}, Stop{128, true, 128},
                          Stop{150, false, 151}}) {
      SCOPED_TRACE(std::to_string(s.at) + (port == far.port() ? " at 20 ms" : " on loopback"));
      auto c = Dial("127.0.0.1", port, Sshd::user().name, Sshd::user().password);
      ASSERT_TRUE(c) << c.error().message();
      const std::string dir = work + "/s" + std::to_string(s.at) + "p" + std::to_string(port);
      std::vector<UploadJob> jobs;
      std::vector<std::string> data;
      for (int i = 0; i < 200; ++i) {
        data.push_back(body(i));
        const std::string l = local + "/f" + std::to_string(i);
        writeAll(l, data.back());
        // The third batch on (128) goes into folders of its own.
        jobs.push_back({l, dir + (i >= 128 ? "/deep/a/b/f" : "/f") + std::to_string(i), false});
      }
      put(fs::path(dir).filename().string() + "/f66", "old 66");
      // The first call naming the index: a batch's start, or a file's count.
      std::set<int> seen;
      auto r = (*c)->UploadStaged(jobs, [&](int i, int64_t, int64_t) { return !(seen.insert(i).second && i == s.at); });
      ASSERT_EQ(r.attempted, s.attempted);
      if (!s.batchStart) {
        ASSERT_TRUE(r.errs[s.at]);
        EXPECT_TRUE(r.errs[s.at]->is(ErrUploadInterrupted));
      }
      for (int i = 0; i < 200; ++i) {
        const std::string p = dir + (i >= 128 ? "/deep/a/b/f" : "/f") + std::to_string(i);
        if (i < r.attempted && !r.errs[i]) {
          EXPECT_EQ(readAll(p), data[i]) << p;
        } else if (i == 66) {
          EXPECT_EQ(readAll(p), "old 66") << "the old file stays";
        } else {
          EXPECT_FALSE(fs::exists(p)) << p;
        }
        if (i < r.attempted && r.errs[i]) {
          EXPECT_TRUE(r.errs[i]->is(ErrUploadInterrupted)) << r.errs[i]->message();
        }
      }
      EXPECT_EQ(fs::exists(dir + "/deep"), s.attempted > 128) << "folders of a batch that never began";
      EXPECT_TRUE(stagingLeft(work).empty());
    }
  }
}

// A target named again in a later batch, while the earlier copy may still be
// on its way in: the later copy wins, new target or existing, and whether
// the repeat begins a batch or falls inside one.
TEST_F(SshTest, StagedUploadOfATargetInTwoOverlappingBatchesEndsWithTheLaterCopy) {
  for (int repeatAt : {64, 100, 129}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::to_string(repeatAt) + (existing ? " existing" : " new"));
      const std::string dir = work + "/r" + std::to_string(repeatAt) + (existing ? "e" : "n");
      if (existing) put(fs::path(dir).filename().string() + "/f10", "old");
      std::vector<UploadJob> jobs;
      for (int i = 0; i < 200; ++i) {
        const std::string l = local + "/f" + std::to_string(i);
        writeAll(l, body(i));
        jobs.push_back({l, dir + "/f" + std::to_string(i == repeatAt ? 10 : i), false});
      }
      auto r = conn()->UploadStaged(jobs);
      EXPECT_EQ(r.attempted, 200);
      for (const auto& e : r.errs) EXPECT_FALSE(e) << e->message();
      EXPECT_EQ(readAll(dir + "/f10"), body(repeatAt));
      EXPECT_FALSE(fs::exists(dir + "/f" + std::to_string(repeatAt)));
      EXPECT_EQ(readAll(dir + "/f199"), body(199));
      EXPECT_EQ(entriesOf(dir).size(), 199u);
      EXPECT_TRUE(stagingLeft(work).empty());
    }
  }
}

}  // namespace
}  // namespace kelvaro::sshsess::testing

namespace kelvaro::sshsess::testing {
namespace {

TEST_F(SshTest, DownloadDirFetchesFilesOfEverySizeAroundTheReadsWhole) {
  // Files up to 1 MiB go in batches of reads over their listed size; sizes
  // at and around the read boundaries, and past the batch limit, arrive
  // byte for byte; a file listed with another size than it has is whole too.
  const std::vector<size_t> sizes = {0, 1, 32767, 32768, 32769, 65536, 300000, 1 << 20, (1 << 20) + 1, 3 << 20};
  std::map<std::string, std::string> want;
  std::mt19937 rng(3);
  for (int round = 0; round < 3; ++round)
    for (size_t n : sizes) {
      std::string data(n, '\0');
      for (auto& ch : data) ch = static_cast<char>(rng());
      const std::string rel = "tree/d" + std::to_string(round) + "/f" + std::to_string(n);
      put(rel, data);
      want[rel] = data;
    }
  auto c = conn();
  int calls = 0;
  auto r = c->DownloadDir(work + "/tree", local + "/tree", [&](int, int, const std::string& name, int64_t, int64_t) {
    // Grows one file after the listing: it is fetched as it is then.
    if (++calls == 1) {
      writeAll(work + "/tree/d1/f32768", want["tree/d1/f32768"] + "more");
      want["tree/d1/f32768"] += "more";
    }
    return !name.empty();
  });
  ASSERT_FALSE(r.err) << r.err->message();
  for (size_t k = 0; k < r.errs.size(); ++k) EXPECT_FALSE(r.errs[k]) << r.names[k] << ": " << r.errs[k]->message();
  for (const auto& [rel, data] : want) EXPECT_EQ(readAll(local + "/" + rel), data) << rel;
}

}  // namespace
}  // namespace kelvaro::sshsess::testing
