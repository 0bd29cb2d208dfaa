// Memory of the desktop app signed in with 2,000 hosts on its cards page:
// resident set and the shared libraries it maps, once the first card shows
// and the start-up tasks have settled. Against the service double; needs a
// display (run it under tests/support/with-xvfb). Given a second executable
// (another build of the app), the two run in turn, round by round, and the
// ratio of the medians follows.
//
//   kelvaro_rss_bench [rounds, default 3] [other executable]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "servicedouble.h"
#include "xdrive.h"

using namespace std::chrono_literals;
using namespace kelvaro::testing::xdrive;

namespace {

struct Sample {
  double rssMiB = 0;
  double libraries = 0;
};

Sample sample(pid_t pid) {
  Sample s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) s.rssMiB = std::atof(line.c_str() + 6) / 1024.0;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libs;
  for (std::string line; std::getline(maps, line);) {
    size_t at = line.find('/');
    if (at == std::string::npos) continue;
    std::string path = line.substr(at);
    if (path.find(".so") != std::string::npos) libs.insert(path);
  }
  s.libraries = double(libs.size());
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const std::string& what, const std::vector<Sample>& v) {
  std::vector<double> rss, libs;
  for (const auto& s : v) {
    rss.push_back(s.rssMiB);
    libs.push_back(s.libraries);
  }
  std::printf("%s\n  RSS        min %7.1f  median %7.1f MiB\n  libraries  min %7.0f  median %7.0f\n",
              what.c_str(), *std::min_element(rss.begin(), rss.end()), median(rss),
              *std::min_element(libs.begin(), libs.end()), median(libs));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::string> apps = {KELVARO_APP};
  if (argc > 2) apps.push_back(argv[2]);
  kelvaro::testing::ServiceDouble service;
  const uint64_t user = service.addUser("rss@kelvaro.test", "内存", "rss-pass-1");
  const uint64_t team = service.addTeam(user, "内存团队");
  for (int i = 0; i < 2000; ++i)
    service.addTerm(team, "host-" + std::to_string(i), "127.0.0.1", 22, "root", "pw");
  if (!service.Start()) return 1;
  std::vector<std::vector<Sample>> got(apps.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t a = 0; a < apps.size(); ++a) {
      AppSession app("/tmp/kelvaro-rss-bench");
      std::string why;
      if (!app.start({apps[a], "--service", service.url()}, {}, &why) ||
          !app.signIn("rss@kelvaro.test", "rss-pass-1", &why)) {
        std::fprintf(stderr, "%s: %s\n", apps[a].c_str(), why.c_str());
        return 1;
      }
      if (!app.waitFirstCard(30s, 100ms)) {
        std::fprintf(stderr, "%s: no host card\n", apps[a].c_str());
        return 1;
      }
      // The start-up tasks (visit, restore, version check) settle first.
      std::this_thread::sleep_for(3s);
      got[a].push_back(sample(app.process().pid));
      app.close(5s);
    }
  }
  for (size_t a = 0; a < apps.size(); ++a) report(apps[a], got[a]);
  if (apps.size() == 2) {
    std::vector<double> x, y;
    for (const auto& s : got[0]) x.push_back(s.rssMiB);
    for (const auto& s : got[1]) y.push_back(s.rssMiB);
    std::printf("RSS ratio, medians, first / second: %.2f (%d rounds)\n", median(x) / median(y), rounds);
  }
  service.Stop();
  return 0;
}
