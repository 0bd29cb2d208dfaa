// SFTP throughput of sshsess next to OpenSSH's sftp client with its default
// settings, both as whole processes, against the same sshd and the same
// files, through a delay proxy at 0, 20 and 50 ms round trip. Each case runs
// both clients alternately (who goes first changes every run), several
// times, and prints minimum and median of each and the ratio of the medians.
// Usage: sshsess_bench [--runs N] [--mib M] [--files F] [--rtt a,b,c] [--only WORD]   (root)
#include <fcntl.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "delayproxy/delayproxy.h"
#include "sftp_harness.h"
#include "sshd/sshd.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using testsupport::Sshd;
using bench::Stats;
using bench::stats;

extern char** environ;

namespace {

void writeRandom(const std::string& path, size_t bytes, uint64_t seed) {
  std::ofstream f(path, std::ios::binary);
  std::mt19937_64 rng(seed);
  std::string block(std::min<size_t>(bytes, 1 << 20), '\0');
  size_t left = bytes;
  while (left > 0) {
    size_t n = std::min(left, block.size());
    for (size_t k = 0; k + 8 <= n; k += 8) {
      uint64_t v = rng();
      std::memcpy(&block[k], &v, 8);
    }
    f.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// CPU seconds of the last process timed (with its children: OpenSSH's sftp runs ssh).
double lastCpu = 0;

// Seconds from spawn to exit; negative when the process failed.
double timed(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  struct rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  ::waitpid(pid, &st, 0);
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto sec = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  lastCpu = sec(after.ru_utime) - sec(before.ru_utime) + sec(after.ru_stime) - sec(before.ru_stime);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? s : -1;
}

// What the proxy relays at no delay, from one socket into another that only
// reads: it must be far above any transfer that runs through it.
double proxyMBps() {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(lfd, 1);
  const size_t total = size_t{2} << 30;
  std::thread sink([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    std::vector<char> buf(1 << 20);
    while (::recv(c, buf.data(), buf.size(), 0) > 0) {
    }
    ::close(c);
  });
  double mbps = 0;
  {
    testsupport::DelayProxy proxy("127.0.0.1", ntohs(a.sin_port), std::chrono::microseconds(0));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in p{};
    p.sin_family = AF_INET;
    p.sin_port = htons(static_cast<uint16_t>(proxy.port()));
    p.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&p), sizeof p);
    std::vector<char> buf(1 << 20, 'x');
    auto t0 = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < total; sent += buf.size()) ::send(fd, buf.data(), buf.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char c;
    ::recv(fd, &c, 1, 0);  // the end comes back once the sink has read everything
    mbps = total / 1e6 / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
  }
  sink.join();
  ::close(lfd);
  return mbps;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  long mib = 256;
  int files = 200;
  std::vector<int> rtts = {0, 20, 50};
  std::string only;  // run only the cases whose name holds this
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--runs") runs = std::atoi(v.c_str());
    else if (k == "--mib") mib = std::atol(v.c_str());
    else if (k == "--files") files = std::atoi(v.c_str());
    else if (k == "--only") only = v;
    else if (k == "--rtt") {
      rtts.clear();
      std::stringstream ss(v);
      for (std::string x; std::getline(ss, x, ',');) rtts.push_back(std::atoi(x.c_str()));
    }
  }
  if (auto why = Sshd::unavailableReason(); !why.empty()) {
    std::fprintf(stderr, "sshsess_bench: %s\n", why.c_str());
    return 1;
  }
  const std::string self = fs::canonical("/proc/self/exe").parent_path();
  const std::string client = self + "/sshsess_bench_client";
  if (::access(client.c_str(), X_OK) != 0 || ::access("/usr/bin/sftp", X_OK) != 0) {
    std::fprintf(stderr, "sshsess_bench: needs %s and /usr/bin/sftp\n", client.c_str());
    return 1;
  }
  // OpenSSH logs in with a key of its own, so that no password prompt is needed.
  bench::Scratch scratch;
  if (!scratch.make("bench")) return 1;
  const std::string tmp = scratch.tmp, key = scratch.key;

  int rc = 0;
  {
    Sshd sshd(scratch.sshdOptions());
    const auto& u = Sshd::user();
    ::setenv("KELVARO_BENCH_PASSWORD", u.password.c_str(), 1);
    const std::string remote = u.home + "/bench";
    fs::create_directories(remote);

    // The sources: one large file and a tree of small ones, on both sides.
    const std::string bigLocal = tmp + "/big.bin", bigRemote = remote + "/big.bin";
    writeRandom(bigLocal, static_cast<size_t>(mib) << 20, 42);
    fs::copy_file(bigLocal, bigRemote);
    const std::string treeLocal = tmp + "/tree", treeRemote = remote + "/tree";
    std::mt19937 rng(7);
    for (int i = 0; i < files; ++i) {
      std::string dir = treeLocal + "/d" + std::to_string(i % 10);
      fs::create_directories(dir);
      writeRandom(dir + "/f" + std::to_string(i), 4096 + rng() % (60 * 1024), 1000 + i);
    }
    fs::copy(treeLocal, treeRemote, fs::copy_options::recursive);
    testsupport::chownToUser(remote);
    uintmax_t treeBytes = 0;
    for (auto& e : fs::recursive_directory_iterator(treeLocal))
      if (e.is_regular_file()) treeBytes += e.file_size();

    std::printf("sshsess vs OpenSSH sftp (defaults), %d runs each, alternated; times in seconds\n", runs);
    std::printf("file: %ld MiB; tree: %d files in 10 folders, %.1f MB\n", mib, files, treeBytes / 1e6);
    std::printf("the delay proxy relays %.0f MB/s at 0 ms\n", proxyMBps());
    std::printf("%-5s %-13s | %-18s | %-18s | %s\n", "rtt", "case", "sshsess min/med", "openssh min/med",
                "openssh/sshsess (median)");
    std::fflush(stdout);

    struct Case {
      const char* name;
      const char* ours;
      std::string from, to;  // the sshsess client's arguments
      std::string batch;     // OpenSSH's, with the same roles
    };
    for (int rtt : rtts) {
      testsupport::DelayProxy proxy("127.0.0.1", sshd.port(), std::chrono::microseconds(rtt * 500));
      const std::string port = std::to_string(proxy.port());
      const std::vector<Case> cases = {
          {"file download", "get", bigRemote, tmp + "/out.bin", "get " + bigRemote + " " + tmp + "/out.bin"},
          {"file upload", "put", bigLocal, remote + "/up.bin", "put " + bigLocal + " " + remote + "/up.bin"},
          {"tree download", "getdir", treeRemote, tmp + "/outtree", "get -r " + treeRemote + " " + tmp + "/outtree"},
          {"tree upload", "putdir", treeLocal, remote + "/uptree", "put -r " + treeLocal + " " + remote + "/uptree"},
      };
      for (const auto& c : cases) {
        if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
        std::vector<double> ours, theirs;
        double oursCpu = 0, theirCpu = 0;
        std::ofstream(tmp + "/batch") << c.batch << "\n";
        const std::vector<std::string> oursArgs = {client, c.ours, "127.0.0.1", port, u.name, c.from, c.to};
        const std::vector<std::string> theirArgs = {
            "/usr/bin/sftp", "-q", "-F", "/dev/null", "-b", tmp + "/batch", "-i", key, "-o",
            "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-P", port,
            u.name + "@127.0.0.1"};
        auto check = [&](const char* who) {
          std::string cmd = fs::is_directory(c.to) ? "diff -r -q " + c.from + " " + c.to + " >/dev/null"
                                                   : "cmp -s " + c.from + " " + c.to;
          if (testsupport::runCommand(cmd) != 0) {
            std::fprintf(stderr, "%s, %s: the copy differs from the source\n", c.name, who);
            rc = 1;
          }
          fs::remove_all(c.to);
        };
        for (int r = 0; r < runs; ++r) {
          for (int turn = 0; turn < 2; ++turn) {
            bool oursNow = (turn == 0) == (r % 2 == 0);
            double t = timed(oursNow ? oursArgs : theirArgs);
            if (t < 0) {
              std::fprintf(stderr, "%s: %s failed\n", c.name, oursNow ? "sshsess" : "openssh");
              rc = 1;
            }
            (oursNow ? ours : theirs).push_back(t);
            (oursNow ? oursCpu : theirCpu) += lastCpu;
            check(oursNow ? "sshsess" : "openssh");
          }
        }
        Stats a = stats(ours), b = stats(theirs);
        std::printf("%3d ms %-13s | %7.2f / %7.2f  | %7.2f / %7.2f  | %.2f   (cpu per run %.2f / %.2f)\n", rtt,
                    c.name, a.min, a.median, b.min, b.median, b.median / a.median, oursCpu / runs, theirCpu / runs);
        std::fflush(stdout);
      }
    }
    fs::remove_all(remote);
  }
  fs::remove_all(tmp);
  return rc;
}
