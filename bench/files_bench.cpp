// The file manager's transfers next to OpenSSH's `sftp` on the same server:
// a folder of 2,000 small files, one of 200 mixed sizes and one large file,
// up and down, each side a whole process (connect included), alternated
// (which side goes first changes each round), several rounds; then the redraw
// count of a large upload through the file session against its bound.
// Usage: files_bench [rounds] [MiB] [RTT ms] [small|mixed|heavy|large]
//        (defaults 5, 256, 0 and every case; run as root)
//        files_bench open [rounds]     (folder opens only: through the file
//        session, at 0 and 20 ms round trip, next to one listing of sftp)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "delayproxy/delayproxy.h"
#include "desktop/shell/app.h"
#include "desktop/shell/files.h"
#include "desktop/ui/runtime.h"
#include "servicedouble.h"
#include "sftp_harness.h"
#include "sshd/sshd.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using testsupport::Sshd;
using bench::readFile;

namespace {

constexpr int kFiles = 2000;

// The child: one folder transfer through the file manager's own path.
int child(const std::string& mode, int port, const std::string& user, const std::string& local,
          const std::string& remote) {
  const char* pw = std::getenv("KELVARO_BENCH_PW");
  auto conn = desktop::sshFileDialer()("127.0.0.1", port, user, pw ? pw : "");
  if (!conn) {
    std::fprintf(stderr, "dial: %s\n", conn.error().message().c_str());
    return 1;
  }
  int rc = 0;
  if (mode == "up") {
    auto plan = desktop::planUploadSelections({local}, remote);
    if (plan.err || !plan.lines.empty()) return 1;
    auto r = (*conn)->UploadAll(plan.jobs, [](int, int64_t, int64_t) { return true; });
    for (auto& e : r.errs)
      if (e) rc = 1;
    if (r.attempted != static_cast<int>(plan.jobs.size())) rc = 1;
  } else if (mode == "upbefore") {
    // The file manager's upload as it was before batching: every file staged
    // one after the other, then each swapped in, one at a time.
    auto plan = desktop::planUploadSelections({local}, remote);
    if (plan.err || !plan.lines.empty()) return 1;
    auto raw = sshsess::Dial("127.0.0.1", port, user, pw ? pw : "");
    if (!raw) return 1;
    std::vector<sshsess::UploadJob> staged = plan.jobs;
    for (auto& j : staged)
      if (!j.Dir) j.Remote = sshsess::tempSibling(j.Remote);
    auto r = (*raw)->UploadAll(staged, [](int, int64_t, int64_t) { return true; });
    std::vector<std::pair<std::string, std::string>> copies;
    for (size_t i = 0; i < staged.size(); ++i) {
      if (r.errs[i]) rc = 1;
      if (!plan.jobs[i].Dir) copies.emplace_back(staged[i].Remote, plan.jobs[i].Remote);
    }
    for (auto& e : (*raw)->ReplaceAll(copies))
      if (e) rc = 1;
    (void)(*raw)->Close();
  } else if (mode == "downfile") {
    // A single file, as the page's download of one row does.
    if (auto s = (*conn)->Download(remote, local); !s) rc = 1;
  } else {
    auto r = (*conn)->DownloadDir(remote, local, {});
    if (r.err) rc = 1;
    for (auto& e : r.errs)
      if (e) rc = 1;
  }
  (*conn)->Close();
  return rc;
}

double runTimed(const std::function<int()>& fn, bool* ok) {
  auto t0 = std::chrono::steady_clock::now();
  *ok = fn() == 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class noBridge final : public desktop::IBridge {
 public:
  Result<std::string> AttachPanes(const std::vector<termview::Pane>&) override { return Error("none"); }
  void DropPage(const std::string&) override {}
  void ExpireUnlessHeld(const std::string&, std::chrono::milliseconds) override {}
  void SetDirectory(termview::Directory) override {}
  void SetCommandHook(termview::CommandHook) override {}
  void Close() override {}
};

class onePick final : public platform::Picker {
 public:
  std::vector<std::string> paths;
  Result<std::string> pickDownloadDir() override { return Error("none"); }
  Result<std::string> pickSavePath(const std::string&) override { return Error("none"); }
  Result<std::vector<std::string>> pickUpload() override { return paths; }
};

// Opening a folder through the file session, as a click on a folder does:
// the model's whole openFilePath (the listing and the record written), at 0
// and 20 ms round trip, for a folder of 3 and one of 3,200 entries; next to
// the cost of one "ls" in an OpenSSH sftp session (the batch with n listings
// less the batch with none, over n), alternated.
int openBench(int rounds) {
  bench::Scratch scratch;
  if (!scratch.make("fopen")) return 1;
  Sshd sshd(scratch.sshdOptions());
  const auto& u = Sshd::user();
  const std::string root = u.home + "/fopen";
  for (auto [name, n] : {std::pair<std::string, int>{"three", 3}, {"many", 3200}}) {
    fs::create_directories(root + "/" + name);
    for (int i = 0; i < n; ++i) std::ofstream(root + "/" + name + "/f" + std::to_string(i)) << i;
  }
  testsupport::chownToUser(root);
  if (auto c = desktop::sshFileDialer()("127.0.0.1", sshd.port(), u.name, u.password); c) (*c)->Close();
  int rc = 0;
  for (int rttMs : {0, 20}) {
    std::unique_ptr<testsupport::DelayProxy> proxy;
    int port = sshd.port();
    if (rttMs > 0) {
      proxy = std::make_unique<testsupport::DelayProxy>("127.0.0.1", sshd.port(), std::chrono::microseconds(rttMs * 500));
      port = proxy->port();
    }
    testing::ServiceDouble svc;
    if (!svc.Start()) return 1;
    uint64_t owner = svc.addUser("o@x.test", "O", "pw-123456");
    std::string token = svc.issueToken(owner);
    uint64_t team = svc.addTeam(owner, "T");
    uint64_t host = svc.addTerm(team, "box", "127.0.0.1", port, u.name, u.password);
    auto client = service::Client::New(svc.url());
    if (!client) return 1;
    auto app = desktop::newApp(std::make_shared<service::Client>(std::move(*client)), std::make_shared<noBridge>(),
                               svc.url());
    {
      std::lock_guard l(app->mu);
      app->token = token;
      app->teamID = team;
      app->screen = desktop::Screen::Home;
    }
    app->openFiles(host);
    const std::string sftp = "sftp -q -b " + scratch.tmp + "/batch -i " + scratch.key +
                             " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
                             " -P " + std::to_string(port) + " " + u.name + "@127.0.0.1 >/dev/null";
    auto batch = [&](const std::string& dir, int n) {
      std::ofstream b(scratch.tmp + "/batch");
      for (int i = 0; i < n; ++i) b << "ls -l " << dir << "\n";
      b.close();
      bool ok;
      double t = runTimed([&] { return testsupport::runCommand(sftp); }, &ok);
      return ok ? t : -1.0;
    };
    for (const char* name : {"three", "many"}) {
      const std::string dir = root + "/" + name;
      std::vector<double> ours, theirs;
      const int perBatch = 10;
      for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < perBatch; ++k) {
          // Away and back, so that each open lists anew.
          app->openFilePath(root);
          auto t0 = std::chrono::steady_clock::now();
          app->openFilePath(dir);
          ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
          if (auto s = app->snapshot(); !s.fileErr.empty() || s.fileEntries.empty()) {
            std::fprintf(stderr, "files_bench: the folder did not list: %s\n", s.fileErr.c_str());
            return 1;
          }
        }
        const double with = batch(dir, perBatch), without = batch(dir, 0);
        if (with < 0 || without < 0) {
          std::fprintf(stderr, "files_bench: sftp failed\n");
          return 1;
        }
        theirs.push_back(std::max(0.0, (with - without) * 1000 / perBatch));
      }
      auto o = bench::stats(ours), t = bench::stats(theirs);
      std::printf("open a folder of %s entries at %d ms RTT, ms: ours min %.1f median %.1f   sftp ls min %.1f median %.1f"
                  "   ratio (median) %.2f\n",
                  std::string(name) == "three" ? "3" : "3,200", rttMs, o.min, o.median, t.min, t.median,
                  t.median > 0 ? o.median / t.median : 0.0);
    }
    app->closeFiles();
    app->tasks.waitIdle(std::chrono::seconds(30));
  }
  fs::remove_all(root);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--child")
    return child(argv[2], std::atoi(argv[3]), argv[4], argv[5], argv[6]);
  if (argc >= 2 && std::string(argv[1]) == "open") {
    if (auto why = Sshd::unavailableReason(); !why.empty()) {
      std::fprintf(stderr, "files_bench: %s\n", why.c_str());
      return 1;
    }
    return openBench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const long mib = argc > 2 ? std::atol(argv[2]) : 256;
  const int rttMs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
  // One case alone: small, mixed or large (then the redraw count is left out).
  const std::string only = argc > 4 ? argv[4] : "";
  if (auto why = Sshd::unavailableReason(); !why.empty()) {
    std::fprintf(stderr, "files_bench: %s\n", why.c_str());
    return 1;
  }
  bench::Scratch scratch;
  if (!scratch.make("fbench")) return 1;
  const std::string tmp = scratch.tmp, key = scratch.key;

  int rc = 0;
  {
    Sshd sshd(scratch.sshdOptions());
    const auto& u = Sshd::user();
    ::setenv("KELVARO_BENCH_PW", u.password.c_str(), 1);
    const std::string remoteRoot = u.home + "/fbench";
    fs::create_directories(remoteRoot);
    testsupport::chownToUser(remoteRoot);

    // 2,000 files of 1-8 KiB in 20 folders; 200 of mixed sizes in 10, twice;
    // one of 64 MiB.
    std::mt19937 rng(7);
    auto makeFile = [&](const std::string& path, size_t size) {
      fs::create_directories(fs::path(path).parent_path());
      std::string data(size, '\0');
      for (auto& c : data) c = static_cast<char>(rng());
      std::ofstream(path, std::ios::binary) << data;
    };
    for (int i = 0; i < kFiles; ++i)
      makeFile(tmp + "/small/d" + std::to_string(i % 20) + "/f" + std::to_string(i), 1024 + rng() % 7168);
    // Mixed: sizes spread evenly on a log scale, 256 B to 1 MiB (a source
    // or document tree, about 23 MiB), and a heavy mix of 1 KiB to 4 MiB
    // (about 100 MiB, where the bytes outweigh the round trips).
    for (int i = 0; i < 200; ++i) {
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      makeFile(tmp + "/mixed/d" + std::to_string(i % 10) + "/f" + std::to_string(i),
               static_cast<size_t>(256.0 * std::pow(4096.0, u)));
      makeFile(tmp + "/heavy/d" + std::to_string(i % 10) + "/f" + std::to_string(i),
               static_cast<size_t>(1024.0 * std::pow(4096.0, u)));
    }
    makeFile(tmp + "/large/one.bin", 64u << 20);
    // A known_hosts entry for the children: the first dial records the key.
    if (auto c = desktop::sshFileDialer()("127.0.0.1", sshd.port(), u.name, u.password); c) (*c)->Close();

    // Both sides reach the server through the same delay.
    std::unique_ptr<testsupport::DelayProxy> proxy;
    int port = sshd.port();
    if (rttMs > 0) {
      proxy = std::make_unique<testsupport::DelayProxy>("127.0.0.1", sshd.port(), std::chrono::microseconds(rttMs * 500));
      port = proxy->port();
    }
    const std::string self = fs::canonical("/proc/self/exe");
    auto ours = [&](const std::string& mode, const std::string& local, const std::string& remote) {
      std::string cmd = "'" + self + "' --child " + mode + " " + std::to_string(port) + " " + u.name + " '" +
                        local + "' '" + remote + "'";
      return testsupport::runCommand(cmd);
    };
    const std::string sftp = "sftp -q -b " + tmp + "/batch -i " + key +
                             " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
                             " -P " + std::to_string(port) + " " + u.name + "@127.0.0.1 >/dev/null";
    auto theirs = [&](const std::string& line) {
      std::ofstream(tmp + "/batch") << line << "\n";
      return testsupport::runCommand(sftp);
    };
    auto same = [&](const std::string& a, const std::string& b) {
      return testsupport::runCommand("diff -r -q '" + a + "' '" + b + "' >/dev/null") == 0;
    };

    // Each case up and down, ours and sftp's in turn within every round.
    struct Case {
      const char* title;
      std::string src;   // the local folder or file
      std::string name;  // its name on the server, under remoteRoot
      bool file;
    };
    const Case cases[] = {{"2,000 small files", tmp + "/small", "small", false},
                          {"200 mixed files", tmp + "/mixed", "mixed", false},
                          {"200 heavy mixed", tmp + "/heavy", "heavy", false},
                          {"one file of 64 MiB", tmp + "/large/one.bin", "one.bin", true}};
    std::printf("files_bench: %d ms RTT, %d rounds, whole processes (connect included), seconds\n", rttMs, rounds);
    for (const Case& k : cases) {
      if (!only.empty() && only != (k.file ? std::string("large") : k.name)) continue;
      const std::string remote = remoteRoot + "/" + k.name, down = tmp + "/down";
      auto clear = [&](const std::string& p) {
        std::error_code ec;
        fs::remove_all(p, ec);
      };
      std::vector<double> upOurs, upTheirs, downOurs, downTheirs, upBefore;
      bool ok = true;
      for (int r = 0; r < rounds && ok; ++r) {
        bool good;
        const bool oursFirst = r % 2 == 0;
        if (k.file) {
          clear(remote);
          upBefore.push_back(runTimed([&] { return ours("upbefore", k.src, remoteRoot); }, &good));
          ok = good && same(k.src, remote);
        }
        for (int side = 0; side < 2 && ok; ++side) {
          clear(remote);
          if ((side == 0) == oursFirst) {
            upOurs.push_back(runTimed([&] { return ours("up", k.src, remoteRoot); }, &good));
          } else {
            const std::string line = k.file ? "put " + k.src + " " + remote : "put -r " + k.src + " " + remote;
            upTheirs.push_back(runTimed([&] { return theirs(line); }, &good));
          }
          ok = good && same(k.src, remote);
        }
        testsupport::chownToUser(remoteRoot);
        for (int side = 0; side < 2 && ok; ++side) {
          clear(down);
          if ((side == 0) == oursFirst) {
            downOurs.push_back(runTimed([&] { return ours(k.file ? "downfile" : "down", down, remote); }, &good));
          } else {
            const std::string line = k.file ? "get " + remote + " " + down : "get -r " + remote + " " + down;
            downTheirs.push_back(runTimed([&] { return theirs(line); }, &good));
          }
          ok = good && same(k.src, down);
        }
      }
      clear(remote);
      clear(down);
      if (!ok) {
        std::fprintf(stderr, "files_bench: %s: a transfer failed or its copy differs from the source\n", k.title);
        rc = 1;
        continue;
      }
      auto uo = bench::stats(upOurs), ut = bench::stats(upTheirs), dO = bench::stats(downOurs),
           dt = bench::stats(downTheirs);
      std::printf("%-20s upload:   ours min %7.3f median %7.3f   sftp min %7.3f median %7.3f   sftp/ours (median) %.2f\n",
                  k.title, uo.min, uo.median, ut.min, ut.median, ut.median / uo.median);
      if (!upBefore.empty()) {
        auto ub = bench::stats(upBefore);
        std::printf("%-20s upload as before batching: min %7.3f median %7.3f   before/ours (median) %.2f\n", k.title,
                    ub.min, ub.median, ub.median / uo.median);
      }
      std::printf("%-20s download: ours min %7.3f median %7.3f   sftp min %7.3f median %7.3f   sftp/ours (median) %.2f\n",
                  k.title, dO.min, dO.median, dt.min, dt.median, dt.median / dO.median);
      std::fflush(stdout);
    }

    // The redraw count of one large upload through the file session.
    if (only.empty()) {
      testing::ServiceDouble svc;
      if (!svc.Start()) return 1;
      uint64_t owner = svc.addUser("b@x.test", "B", "pw-123456");
      std::string token = svc.issueToken(owner);
      uint64_t team = svc.addTeam(owner, "T");
      uint64_t host = svc.addTerm(team, "box", "127.0.0.1", sshd.port(), u.name, u.password);
      auto client = service::Client::New(svc.url());
      if (!client) return 1;
      auto app = desktop::newApp(std::make_shared<service::Client>(std::move(*client)),
                                 std::make_shared<noBridge>(), svc.url());
      ui::Scheduler sched;
      std::atomic<long> redraws{0};
      sched.setWaker([&] { redraws.fetch_add(1); });
      app->win.store(&sched);
      onePick pick;
      app->picker = &pick;
      {
        std::lock_guard l(app->mu);
        app->token = token;
        app->teamID = team;
        app->screen = desktop::Screen::Home;
      }
      // In files of at most 64 MiB: one file may not pass 100 MiB.
      const std::string big = tmp + "/big";
      fs::create_directories(big);
      {
        std::string block(1 << 20, '\0');
        for (long i = 0; i < mib; ++i) {
          static std::ofstream f;
          if (i % 64 == 0) {
            if (f.is_open()) f.close();
            f.open(big + "/part" + std::to_string(i / 64), std::ios::binary);
          }
          for (auto& c : block) c = static_cast<char>(rng());
          f.write(block.data(), static_cast<std::streamsize>(block.size()));
          if (i == mib - 1) f.close();
        }
      }
      const long items = (mib + 63) / 64;
      app->openFiles(host);
      app->openFilePath(remoteRoot);
      if (auto s = app->snapshot(); !s.fileErr.empty() || !s.fileOn) {
        std::fprintf(stderr, "files_bench: the file session did not open: %s\n", s.fileErr.c_str());
        return 1;
      }
      pick.paths = {big};
      redraws = 0;
      auto t0 = std::chrono::steady_clock::now();
      app->promptUpload();
      app->tasks.waitIdle(std::chrono::minutes(10));
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const long bytes = mib << 20;
      const long bound = bytes / desktop::kRedrawBytes + static_cast<long>(secs * 10) + items + 4;
      if (auto s = app->snapshot(); !s.banner.empty()) std::fprintf(stderr, "files_bench: %s\n", s.banner.c_str());
      bool landed = same(big, remoteRoot + "/big");
      std::printf("upload of %ld MiB through the file session: %.2f s, %ld redraws, bound %ld (%s)\n", mib, secs,
                  redraws.load(), bound, landed && redraws.load() <= bound ? "within" : "OVER or failed");
      if (!landed || redraws.load() > bound) rc = 1;
      app->closeFiles();
      app->tasks.waitIdle(std::chrono::seconds(30));
    }
    fs::remove_all(remoteRoot);
  }
  fs::remove_all(tmp);
  return rc;
}
