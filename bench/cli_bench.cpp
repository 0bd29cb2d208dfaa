// "kelvaro --help" against "ssh -V", both as whole processes, in turn, for
// several rounds: wall time, CPU time and page faults (min and median), the
// ratio of each pair's wall times, and how many shared libraries each maps.
//
//   kelvaro_cli_bench [rounds, default 30] [ssh, default ssh]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

// Starts two commands as child processes in alternating order and collects what each run cost.
// Every measurement goes through runOnce, which spawns, waits and returns one Run; main gathers
// these per command and report prints one field at a time. Library counts come from extra runs
// after the timed rounds, because loader tracing would distort the timings.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double wallMs = 0;
  double cpuMs = 0;
  double faults = 0;
};

// Runs argv with stdout and stderr to outPath (or /dev/null) and waits.
Run runOnce(const std::vector<std::string>& args, char** env, const char* outPath = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int st = 0;
  rusage ru{};
  // wait4 fills ru with the usage of this one child, so earlier runs do not add to its CPU time or
  // faults.
  wait4(pid, &st, 0, &ru);
  Run r;
  r.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // User plus system time in milliseconds: 1500 us and 500 us give 2.0.
  r.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  r.faults = double(ru.ru_minflt + ru.ru_majflt);
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

// The libraries the loader maps for this command, as it reports them.
size_t librariesMapped(const std::vector<std::string>& args) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("LD_DEBUG", 0) != 0) envs.push_back(*e);
  envs.push_back("LD_DEBUG=files");
  // These pointers refer into the strings of envs, so envs must not change from here until the
  // child has been spawned.
  std::vector<char*> envp;
  for (auto& v : envs) envp.push_back(v.data());
  envp.push_back(nullptr);
  char path[] = "/tmp/kelvaro-cli-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  close(fd);
  runOnce(args, envp.data(), path);
  std::set<std::string> files;
  if (FILE* f = std::fopen(path, "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      std::string s = line;
      size_t at = s.find("file=");
      // A library can appear on several lines, so the set counts names, not lines: "file=libc.so.6
      // [0];" adds "libc.so.6" once.
      if (at == std::string::npos || s.find("[0]") == std::string::npos) continue;
      size_t end = s.find(' ', at);
      files.insert(s.substr(at + 5, end - at - 5));
    }
    std::fclose(f);
  }
  unlink(path);
  return files.size();
}

// Needs at least one value, which main ensures by clamping rounds to 1. An even count takes the
// upper middle value: with 30 rounds, the 16th smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* what, const std::vector<Run>& runs, double Run::*field, const char* unit) {
  std::vector<double> v;
  for (const auto& r : runs) v.push_back(r.*field);
  std::sort(v.begin(), v.end());
  std::printf("  %-10s min %9.1f  median %9.1f %s\n", what, v.front(), median(v), unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const std::string ssh = argc > 2 ? argv[2] : "ssh";
  const std::vector<std::string> a = {KELVARO_APP, "--help"};
  const std::vector<std::string> b = {ssh, "-V"};
  // One unrecorded run of each, so that the first round does not pay for loading the files from
  // disk.
  runOnce(a, environ);
  runOnce(b, environ);
  std::vector<Run> ra, rb;
  std::vector<double> ratio;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which goes first so that neither always runs warmer.
    Run x, y;
    if (i % 2 == 0) {
      x = runOnce(a, environ);
      y = runOnce(b, environ);
    } else {
      y = runOnce(b, environ);
      x = runOnce(a, environ);
    }
    ra.push_back(x);
    rb.push_back(y);
    // Dividing within a round lets slow spells of the machine affect both sides: 3 ms against 6 ms
    // gives 0.50.
    ratio.push_back(x.wallMs / y.wallMs);
  }
  std::printf("kelvaro --help (%zu shared libraries mapped)\n", librariesMapped(a));
  report("wall", ra, &Run::wallMs, "ms");
  report("cpu", ra, &Run::cpuMs, "ms");
  report("faults", ra, &Run::faults, "");
  std::printf("%s -V (%zu shared libraries mapped)\n", ssh.c_str(), librariesMapped(b));
  report("wall", rb, &Run::wallMs, "ms");
  report("cpu", rb, &Run::cpuMs, "ms");
  report("faults", rb, &Run::faults, "");
  std::sort(ratio.begin(), ratio.end());
  std::printf("ratio kelvaro/ssh, wall, pair by pair: min %.2f  median %.2f  (%d rounds)\n", ratio.front(),
              median(ratio), rounds);
  return 0;
}
