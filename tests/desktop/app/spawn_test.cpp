// Starting terminal window processes for real: the arguments, the URL on
// standard input, no inherited descriptors, no zombies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>

#include "fixture.h"
#include "platform/spawn.h"

namespace kelvaro::desktop::testing {
namespace {

// A whole small file; "" once it is gone (a /proc file may vanish mid-read).
std::string slurp(const std::string& path) {
  std::string s;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return s;
}

// Running, or a zombie nobody collected; 0 once it is gone.
char procState(pid_t pid) {
  std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = s.rfind(')');
  if (close == std::string::npos || close + 2 >= s.size()) return 0;  // gone
  return s[close + 2];
}

bool reaped(pid_t pid) {
  return waitFor([&] { return procState(pid) == 0; }, 5s);
}

TEST(Spawn, TheWindowGetsTheURLOnStandardInputAndNothingElseOfOurs) {
  std::string dir = makeTempDir();
  std::string out = dir + "/out";
  ::setenv("KELVARO_STUB_OUT", out.c_str(), 1);
  // Descriptors a careless start would hand down.
  int leaked = ::open("/dev/null", O_RDONLY);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_GE(leaked, 3);
  const std::string url = "http://127.0.0.1:5/?label=a&sid=0123456789abcdef0123456789abcdef&title=web";
  auto pid = startTermWindow(KELVARO_SPAWN_STUB, url);
  ASSERT_TRUE(pid) << pid.error().message();
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out); })) << "the stub's report";
  EXPECT_EQ(slurp(out), "arg --term\narg -\nstdin " + url + "\nfds 0 1 2 \n");
  EXPECT_TRUE(reaped(*pid)) << "state " << procState(*pid);
  ::close(leaked);
  ::close(p[0]);
  ::close(p[1]);
  ::unsetenv("KELVARO_STUB_OUT");
  std::filesystem::remove_all(dir);
}

TEST(Spawn, AMissingProgramIsAnErrorAndABrowserStartIsReaped) {
  EXPECT_FALSE(startTermWindow("/nonexistent/kelvaro", "http://x/"));
  auto pid = platform::spawnDetached("true", {"true", "https://x.test"}, {.searchPath = true, .input = {}});
  ASSERT_TRUE(pid);
  EXPECT_TRUE(reaped(*pid));
}

// The real executable in its window role: it reads the URL from standard
// input and holds the sessions it names; the process list never shows them.
TEST(Spawn, TheRealExecutableReadsTheURLFromStandardInput) {
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(ls, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string sid = "fedcba9876543210fedcba9876543210";
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/?sid=" + sid + "&title=x";
  auto pid = startTermWindow(KELVARO_EXE, url);
  ASSERT_TRUE(pid) << pid.error().message();
  timeval tv{10, 0};
  ::setsockopt(ls, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int c = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(c, 0) << "the window's hold request";
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req;
  char buf[1024];
  while (req.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /hold?sid=" + sid + " HTTP/1.1");
  std::string cmdline = slurp("/proc/" + std::to_string(*pid) + "/cmdline");
  EXPECT_EQ(cmdline.find(sid), std::string::npos);
  EXPECT_NE(cmdline.find(std::string("--term\0-", 8)), std::string::npos);
  std::string no = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  (void)!::write(c, no.data(), no.size());
  ::close(c);
  ::close(ls);
  EXPECT_TRUE(reaped(*pid)) << "state " << procState(*pid);
}

}  // namespace
}  // namespace kelvaro::desktop::testing
