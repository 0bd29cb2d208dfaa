// Runs the service double by hand with a small demo data set:
//   servicedouble [--port N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "servicedouble.h"

int main(int argc, char** argv) {
  uint16_t port = 7070;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--port" || a == "-port") && i + 1 < argc) {
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (a.rfind("--port=", 0) == 0) {
      port = static_cast<uint16_t>(std::atoi(a.c_str() + 7));
    } else {
      std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  kelvaro::testing::ServiceDouble d;
  d.loadDemo();
  if (auto st = d.Start(port); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("service double on %s\n", d.url().c_str());
  std::printf("demo accounts: demo@kelvaro.test / demo1234, lin@kelvaro.test / demo1234\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  d.Stop();
  return 0;
}
