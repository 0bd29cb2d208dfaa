// Transfers through the delay proxy: a server at a distance.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "delayproxy/delayproxy.h"
#include "env.h"
#include "sshsess/internal.h"

namespace kelvaro::sshsess::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::DelayProxy;

// The same size and seed give the same bytes on every run, since the standard fixes the output of
// mt19937. Random content also makes blocks that were swapped or written at a wrong offset show up
// in a comparison.
std::string randomBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// At a 20 ms round trip a transfer that waits for each reply before the next
// request would move one request per round trip; many must be out at once.
TEST_F(SshTest, TransfersAtTwentyMillisecondsKeepManyRequestsInFlight) {
  // The delay is one way, so 10 ms in each direction makes the 20 ms round trip.
  DelayProxy proxy("127.0.0.1", sshd->port(), 10ms);
  const std::string data = randomBytes(24 << 20, 3);
  put("far.bin", data);
  writeAll(local + "/up.bin", data);
  auto c = Dial("127.0.0.1", proxy.port(), Sshd::user().name, Sshd::user().password);
  ASSERT_TRUE(c) << c.error().message();

  // The counters are read after a transfer has ended, so they hold peaks. Without a reset the
  // upload would inherit those of the download.
  wireStats().reset();
  ASSERT_TRUE((*c)->Download(work + "/far.bin", local + "/back.bin").ok());
  EXPECT_TRUE(readAll(local + "/back.bin") == data);
  // Far more than OpenSSH's client keeps open for the server (a 2 MiB window).
  EXPECT_GE(wireStats().readsInFlight.load(), 16u) << "reads in flight at once";
  // 6 MiB is three times the 2 MiB window, so the client cannot be limiting its requests to one
  // window of data.
  EXPECT_GE(wireStats().readBytesInFlight.load(), 6u << 20) << "bytes asked for at once";
  EXPECT_EQ(wireStats().writesInFlight.load(), 0u);

  wireStats().reset();
  // A job is a local path, a remote path and a flag for a folder; folder jobs leave the local path
  // empty.
  auto up = (*c)->UploadAll({{local + "/up.bin", work + "/up.bin", false}});
  ASSERT_FALSE(up.errs[0]) << up.errs[0]->message();
  EXPECT_TRUE(readAll(work + "/up.bin") == data);
  // The server's channel window (2 MiB for OpenSSH) is what bounds writes.
  EXPECT_GE(wireStats().writesInFlight.load(), 4u) << "writes in flight at once";
  EXPECT_GE(wireStats().writeBytesInFlight.load(), 1u << 20) << "bytes in flight at once";

  // A tree of small files is fetched and sent intact at the same distance.
  for (int i = 0; i < 12; ++i) put("tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i), randomBytes(1000 + i * 3000, i));
  // The tree has three folders with four files each, from 1000 to 34000 bytes.
  auto down = (*c)->DownloadDir(work + "/tree", local + "/tree");
  ASSERT_FALSE(down.err) << down.err->message();
  for (const auto& e : down.errs) EXPECT_FALSE(e) << e->message();
  EXPECT_EQ(testsupport::runCommand("diff -r -q " + work + "/tree " + local + "/tree >/dev/null"), 0);
  // Folders are listed ahead of what goes into them, the root first.
  std::vector<UploadJob> jobs = {{"", work + "/sent", true}};
  for (int d = 0; d < 3; ++d) {
    jobs.push_back({"", work + "/sent/d" + std::to_string(d), true});
    // Starting at d in steps of 3 selects the files put into folder d: for d = 1 these are 1, 4, 7
    // and 10.
    for (int i = d; i < 12; i += 3) {
      std::string rel = "d" + std::to_string(d) + "/f" + std::to_string(i);
      jobs.push_back({local + "/tree/" + rel, work + "/sent/" + rel, false});
    }
  }
  auto sent = (*c)->UploadAll(jobs);
  EXPECT_EQ(sent.attempted, static_cast<int>(jobs.size()));
  for (const auto& e : sent.errs) EXPECT_FALSE(e) << e->message();
  EXPECT_EQ(testsupport::runCommand("diff -r -q " + work + "/tree " + work + "/sent >/dev/null"), 0);
}

// ---- The proxy itself ----

struct Echo {
  int fd = -1;
  int port = 0;
  std::thread t;
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns. Only one connection is served.
  Echo() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 4);
    t = std::thread([this] {
      int c = ::accept(fd, nullptr, nullptr);
      char buf[65536];
      // Runs until the client ends its sending side. The shutdown after it passes that end back,
      // which lets the reader finish.
      for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      ::close(c);
    });
  }
  ~Echo() {
    // Waits for the thread, which sits in accept until someone connects, so every Echo needs one
    // client.
    t.join();
    ::close(fd);
  }
};

// Returns -1 on failure; otherwise the caller owns the descriptor and closes it.
int dialLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(DelayProxy, HoldsEachDirectionForItsDelayAndKeepsTheBytes) {
  Echo echo;
  DelayProxy proxy("127.0.0.1", echo.port, 15ms);
  int fd = dialLoopback(proxy.port());
  ASSERT_GE(fd, 0);
  const std::string data = randomBytes(3 << 20, 9);
  // Switched on before the first byte is sent, so that the recorded total can equal the data size.
  proxy.record(true);
  auto t0 = std::chrono::steady_clock::now();
  // Sending needs its own thread. 3 MiB may not fit in the socket buffers, and with nobody reading
  // the echo, both ends could block in send.
  std::thread writer([&] {
    ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  });
  std::string back;
  char buf[65536];
  std::chrono::steady_clock::duration firstByte{};
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    // Taken for the first chunk only, while back is still empty.
    if (back.empty()) firstByte = std::chrono::steady_clock::now() - t0;
    back.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  ::close(fd);
  EXPECT_TRUE(back == data) << "echoed " << back.size() << " of " << data.size() << " bytes";
  EXPECT_GE(firstByte, 30ms) << "a round trip is two one-way delays";
  auto got = proxy.toClient();
  ASSERT_FALSE(got.empty());
  size_t total = 0;
  for (const auto& d : got) total += d.bytes;
  EXPECT_EQ(total, data.size());
  // A window of one hour spans the whole run, so its peak has to be all 3145728 bytes.
  EXPECT_EQ(proxy.peakToClient(1h), data.size());
}

}  // namespace
}  // namespace kelvaro::sshsess::testing
