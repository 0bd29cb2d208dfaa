// A service double with one account whose team holds many hosts, for the
// start-up bench's memory figure:  hosts_double PORT HOSTS
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "servicedouble.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  kelvaro::testing::ServiceDouble d;
  const uint64_t user = d.addUser("bench@kelvaro.test", "Bench", "bench1234");
  const uint64_t team = d.addTeam(user, "bench");
  for (int i = 0; i < std::atoi(argv[2]); ++i)
    d.addTerm(team, "host-" + std::to_string(i), "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 22,
              "root", "pw");
  if (auto st = d.Start(uint16_t(std::atoi(argv[1]))); !st) return 1;
  std::printf("%s\n", d.url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  d.Stop();
  return 0;
}
