// Runs the service double by hand with a small demo data set:
//   servicedouble [--port N] [--sshd]
// --sshd also starts a private sshd on a free loopback port (the tests'
// fixture: its own host key and config, a throwaway account with a random
// password) and points every demo host at it; both go when the double ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "servicedouble.h"
#include "sshd/sshd.h"

int main(int argc, char** argv) {
  uint16_t port = 7070;
  bool withSshd = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--port" || a == "-port") && i + 1 < argc) {
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (a.rfind("--port=", 0) == 0) {
      port = static_cast<uint16_t>(std::atoi(a.c_str() + 7));
    } else if (a == "--sshd" || a == "-sshd") {
      withSshd = true;
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--sshd]\n", argv[0]);
      return 2;
    }
  }
  using kelvaro::testsupport::Sshd;
  // Before the signals are blocked: sshd inherits the mask and must still
  // end on SIGTERM.
  std::unique_ptr<Sshd> sshd;
  std::optional<kelvaro::testing::ServiceDouble::DemoSsh> ssh;
  if (withSshd) {
    if (std::string why = Sshd::unavailableReason(); !why.empty()) {
      std::fprintf(stderr, "no demo sshd (%s): the demo hosts answer nowhere\n", why.c_str());
    } else {
      try {
        sshd = std::make_unique<Sshd>();
        ssh = {sshd->port(), Sshd::user().name, Sshd::user().password};
      } catch (const std::exception& e) {
        std::fprintf(stderr, "no demo sshd: %s\n", e.what());
      }
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  kelvaro::testing::ServiceDouble d;
  d.loadDemo(ssh);
  if (auto st = d.Start(port); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("service double on %s\n", d.url().c_str());
  std::printf("demo accounts: demo@kelvaro.test / demo1234, lin@kelvaro.test / demo1234\n");
  if (ssh)
    std::printf("demo hosts: 127.0.0.1:%d as %s (an account of this run, removed at the end)\n", ssh->port,
                ssh->user.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  d.Stop();
  return 0;
}
