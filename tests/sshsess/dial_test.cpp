/*
 * Dials an sshd and checks both what the caller gets back and what lands in known_hosts under
 * cfgHome. The store tests share a pattern: a first dial records the key, a restart makes the
 * server offer another, and a later dial shows whether the store was honoured. Steps inside a test
 * therefore depend on their order, since the store carries over from one dial to the next. The
 * remaining tests cover ciphers, time limits and descriptors left open. Errors come in two
 * families, one for the TCP connection and one for everything after it, and the tests tell them
 * apart by their prefix.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "env.h"

namespace kelvaro::sshsess::testing {
namespace {

using testsupport::HostKeys;
using testsupport::SshdOptions;

// Counts newlines, so a last line without one is not counted; a result of 1 also proves that the
// entry was terminated.
int lineCount(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Binding with port 0 lets the kernel pick a port, and getsockname reads it back. Once the socket
// is closed nothing listens there, so a dial is refused. The port is not reserved after the
// return, so use it at once.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST_F(SshTest, DialRecordsANewHostOnceWithPrivateModes) {
  auto c = dial();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE((*c)->isOpen());
  EXPECT_TRUE((*c)->Close().ok());
  // A second Close must also succeed, so callers may close without tracking whether they already
  // did.
  EXPECT_TRUE((*c)->Close().ok());
  EXPECT_FALSE((*c)->isOpen());

  std::string kh = knownHosts();
  EXPECT_EQ(lineCount(kh), 1) << kh;
  // Because the port is not 22, the entry takes the bracketed [host]:port form.
  EXPECT_EQ(kh.rfind("[127.0.0.1]:" + std::to_string(sshd->port()) + " ssh-ed25519 ", 0), 0u) << kh;
  struct stat st{};
  ASSERT_EQ(::stat((cfgHome + "/kelvaro/known_hosts").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The file is for its owner alone,
  // and so is the folder checked next.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((cfgHome + "/kelvaro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(dial()) << "a known key is accepted";
  // An unchanged store shows that the second dial matched the entry instead of adding it again.
  EXPECT_EQ(knownHosts(), kh);
}

TEST_F(SshTest, DialFailures) {
  auto wrong = Dial("127.0.0.1", sshd->port(), Sshd::user().name, "not-the-password");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message().rfind("SSH 登录失败: ", 0), 0u) << wrong.error().message();

  // TCP fails here before any SSH is spoken, so the message names the address and the system's
  // reason and lacks the login prefix seen above.
  int closed = freePort();
  auto refused = Dial("127.0.0.1", closed, "u", "p");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "连接 127.0.0.1:" + std::to_string(closed) + " 失败: Connection refused");

  // Text that would forge known_hosts lines never reaches the network.
  for (const char* bad : {"", "a b", "h\nx ssh-ed25519 AAAA", "*", "h,other", "u@h"}) {
    // In known_hosts a newline would begin another entry, "*" is a pattern matching any host, and
    // a comma lists several names.
    auto r = Dial(bad, 22, "u", "p");
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message().find("主机地址无效"), std::string::npos) << r.error().message();
  }
}

TEST_F(SshTest, DialIPv6UsesBracketedAddress) {
  if (!sshd->hasIPv6()) GTEST_SKIP() << "no ::1 on this host";
  auto c = dial("::1");
  ASSERT_TRUE(c) << c.error().message();
  // The address goes in as a bare ::1 and must come out in brackets, or its colons would run into
  // the port.
  EXPECT_EQ(knownHosts().rfind("[::1]:" + std::to_string(sshd->port()) + " ", 0), 0u) << knownHosts();
  int closed = freePort();
  auto r = Dial("::1", closed, "u", "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("连接 [::1]:" + std::to_string(closed) + " 失败: ", 0), 0u)
      << r.error().message();
}

TEST_F(SshTest, ChangedKeyIsRefusedAndOtherTypeIsAppended) {
  ASSERT_TRUE(dial());
  std::string before = knownHosts();

  // sshd's privileged side logs every password it checks ("Accepted
  // password for ..."), the right one included: the refused key must end the
  // dial before the password goes out. The first dial shows the log line.
  auto logHas = [&](const std::string& what, size_t from) {
    // sshd writes its log on its own schedule, so the search repeats: 100 tries 20 ms apart, about
    // two seconds before giving up.
    for (int i = 0; i < 100; ++i) {
      if (sshd->log().find(what, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  sshd->restart(SshdOptions{.keys = HostKeys::Primary, .logLevel = "VERBOSE"});
  ASSERT_TRUE(dial());
  EXPECT_TRUE(logHas("Accepted password for " + Sshd::user().name, 0)) << sshd->log();
  // The server comes back at the same address and port with another key, so the stored entry
  // applies and has to mismatch.
  sshd->restart(SshdOptions{.keys = HostKeys::Alternate, .logLevel = "VERBOSE"});
  // Taken after the restart and before the dial, so the "Accepted password" line of the earlier
  // login lies outside the part searched below.
  const size_t logBefore = sshd->log().size();
  auto changed = dial();
  ASSERT_FALSE(changed);
  const std::string& msg = changed.error().message();
  EXPECT_EQ(msg.rfind("SSH 登录失败: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("127.0.0.1:" + std::to_string(sshd->port())), std::string::npos) << msg;
  EXPECT_NE(msg.find("主机密钥已改变"), std::string::npos) << msg;
  EXPECT_EQ(knownHosts(), before);
  // The server saw the connection and its key exchange, and no password.
  EXPECT_TRUE(logHas("Connection from", logBefore)) << sshd->log().substr(logBefore);
  // Absence cannot be polled for. Once the connection is logged, this pause gives a late password
  // line time to appear before the search.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sshd->log().find("password", logBefore), std::string::npos) << sshd->log().substr(logBefore);

  // The store has no key of this type for the host, so the dial counts as a first meeting: the key
  // is appended and the ed25519 entry stays.
  sshd->restart(SshdOptions{.keys = HostKeys::EcdsaOnly});
  auto other = dial();
  ASSERT_TRUE(other) << other.error().message();
  std::string store = knownHosts();
  EXPECT_EQ(lineCount(store), 2) << store;
  EXPECT_NE(store.find(" ecdsa-sha2-nistp256 "), std::string::npos) << store;
}

TEST_F(SshTest, StoreThatCannotBeReadFailsOneThatCannotBeWrittenDoesNot) {
  fs::create_directories(cfgHome + "/kelvaro/known_hosts");  // a folder: unreadable as a store
  auto r = dial();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("SSH 登录失败: ", 0), 0u) << r.error().message();
  fs::remove(cfgHome + "/kelvaro/known_hosts");

  // A link into a path that cannot exist: empty to read, impossible to write.
  writeAll(cfgHome + "/plainfile", "x");
  // plainfile is a regular file, so no path can lead through it, and creating the store there
  // fails with "Not a directory".
  fs::create_symlink(cfgHome + "/plainfile/known_hosts", cfgHome + "/kelvaro/known_hosts");
  const std::string addr = "127.0.0.1:" + std::to_string(sshd->port());
  // Each key taken without being recorded is one line on stderr.
  auto saidOnce = [&](const std::string& said, const std::string& why) {
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("the host key of " + addr + " is accepted for this connection only"), std::string::npos)
        << said;
    EXPECT_NE(said.find(why), std::string::npos) << said;
  };
  ::testing::internal::CaptureStderr();
  auto ok = dial();
  // The captured text is fetched before the ASSERT, which would otherwise leave the test with
  // stderr still being captured.
  saidOnce(::testing::internal::GetCapturedStderr(), "Not a directory");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(readAll(cfgHome + "/plainfile"), "x");

  // A configuration folder that cannot be made at all is a store that
  // cannot be written either.
  ::setenv("XDG_CONFIG_HOME", (cfgHome + "/plainfile").c_str(), 1);
  ::testing::internal::CaptureStderr();
  auto noFolder = dial();
  // XDG_CONFIG_HOME names a regular file at this point, and the message has to show that path.
  saidOnce(::testing::internal::GetCapturedStderr(), cfgHome + "/plainfile");
  ::setenv("XDG_CONFIG_HOME", cfgHome.c_str(), 1);
  // Checked only after the variable points at cfgHome again, so an early exit does not leave the
  // plain file as configuration folder.
  ASSERT_TRUE(noFolder) << noFolder.error().message();
  EXPECT_EQ(readAll(cfgHome + "/plainfile"), "x");

  // Nor is one whose folder is a link (not ours to write into); a store
  // there is still read, so a changed key is still refused.
  fs::remove_all(cfgHome + "/kelvaro");
  const std::string shared = cfgHome + "/shared";
  fs::create_directories(shared);
  ASSERT_TRUE(dial()) << "a first key in a folder of its own";
  // The recorded key moves to the shared folder, and a link then takes the place of the real one.
  // The store is thus reached through a linked folder, not through a linked file as in the next
  // test.
  fs::rename(cfgHome + "/kelvaro/known_hosts", shared + "/known_hosts");
  fs::remove_all(cfgHome + "/kelvaro");
  fs::create_directory_symlink(shared, cfgHome + "/kelvaro");
  const std::string kept = readAll(shared + "/known_hosts");
  // A key of a type the store lacks is needed to provoke the write: the recorded one would simply
  // match and say nothing on stderr.
  sshd->restart(SshdOptions{.keys = HostKeys::EcdsaOnly});
  ::testing::internal::CaptureStderr();
  auto linkedFolder = dial();
  saidOnce(::testing::internal::GetCapturedStderr(), "is a symbolic link");
  ASSERT_TRUE(linkedFolder) << linkedFolder.error().message();
  sshd->restart(SshdOptions{.keys = HostKeys::Alternate});
  auto changed = dial();
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().message().find("主机密钥已改变"), std::string::npos) << changed.error().message();
  EXPECT_EQ(readAll(shared + "/known_hosts"), kept);
}

// known_hosts may be a link, as OpenSSH's own may be: keys are read and
// appended through it, so pinning holds, and a changed key is refused.
TEST_F(SshTest, ALinkedStoreIsReadAndAppendedThroughTheLink) {
  struct Case {
    const char* name;
    bool targetExists;
    bool viaSecondLink;
  };
  const Case cases[] = {
      {"link to an empty file", true, false},
      {"link to a file yet to be made", false, false},
      {"link to a link to a file", true, true},
  };
  const std::string store = cfgHome + "/kelvaro/known_hosts";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(cfgHome + "/kelvaro", ec);
    fs::remove_all(cfgHome + "/dotfiles", ec);
    fs::create_directories(cfgHome + "/kelvaro");
    fs::create_directories(cfgHome + "/dotfiles");
    const std::string target = cfgHome + "/dotfiles/known_hosts";
    // When this is skipped the link dangles, and the dial has to create the file at the link's
    // target.
    if (c.targetExists) writeAll(target, "");
    if (c.viaSecondLink) {
      fs::create_symlink(target, cfgHome + "/dotfiles/hop");
      fs::create_symlink(cfgHome + "/dotfiles/hop", store);
    } else {
      fs::create_symlink(target, store);
    }
    // The previous pass ended with the alternate key, so the server must return to the primary one
    // before the first dial.
    sshd->restart(SshdOptions{.keys = HostKeys::Primary});

    ::testing::internal::CaptureStderr();
    auto first = dial();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the key was recorded";
    ASSERT_TRUE(first) << first.error().message();
    // Replacing the store by renaming a new file over it would turn the link into a regular file
    // and leave the target without the key.
    EXPECT_TRUE(fs::is_symlink(store)) << "the link stays a link";
    const std::string kh = readAll(target);
    EXPECT_EQ(lineCount(kh), 1) << kh;
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Holds for a target that existed before the dial as well as for one the dial made.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(dial()) << "the recorded key is known through the link";
    EXPECT_EQ(readAll(target), kh);

    sshd->restart(SshdOptions{.keys = HostKeys::Alternate});
    auto changed = dial();
    ASSERT_FALSE(changed) << "a changed key must be refused";
    EXPECT_NE(changed.error().message().find("主机密钥已改变"), std::string::npos) << changed.error().message();
    EXPECT_EQ(readAll(target), kh);
  }
}

// The file at the end of the store (or of its link) must be the user's own:
// keys that someone else wrote are no proof of a host, so the check fails.
TEST_F(SshTest, AStoreOfAnotherUserFailsTheCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string store = cfgHome + "/kelvaro/known_hosts";
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "the file itself");
    std::error_code ec;
    fs::remove_all(cfgHome + "/kelvaro", ec);
    fs::create_directories(cfgHome + "/kelvaro");
    const std::string file = linked ? cfgHome + "/theirs" : store;
    // The store is empty, so no key in it can mismatch; the owner alone makes the dial fail.
    writeAll(file, "");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    if (linked) fs::create_symlink(file, store);
    auto r = dial();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("not owned by this user"), std::string::npos) << r.error().message();
    EXPECT_EQ(readAll(file), "");
    fs::remove(file);
  }
}

TEST_F(SshTest, AppendKeepsAHandEditedLastLine) {
  const std::string other = "other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDv3dHqtpyl2ccEFeRDYb8QfNhkVpKJxM8EhBV0H6e7x";
  fs::create_directories(cfgHome + "/kelvaro");
  // Appending straight after this text would glue both entries into one line and lose them both.
  // The writer has to supply the missing newline first, which makes the count 2.
  writeAll(cfgHome + "/kelvaro/known_hosts", other);  // no newline at the end
  ASSERT_TRUE(dial());
  std::string kh = knownHosts();
  EXPECT_EQ(lineCount(kh), 2) << kh;
  EXPECT_EQ(kh.rfind(other + "\n[127.0.0.1]:", 0), 0u) << kh;
  ASSERT_TRUE(dial()) << "the appended entry is read back as a whole";
  EXPECT_EQ(knownHosts(), kh);
}

TEST_F(SshTest, ParallelFirstDialsWriteTheKeyOnce) {
  std::vector<std::thread> ts;
  // Four threads raise it at once, so it must be atomic.
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (dial()) ++good;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 4);
  // All four may find the store without the key. Looking again and appending must happen as one
  // step, or the same line would be written up to four times.
  EXPECT_EQ(lineCount(knownHosts()), 1) << knownHosts();
}

TEST_F(SshTest, CipherPreference) {
  // A server of its own, so the fixture's sshd keeps its ciphers. With only aes128-cbc on offer
  // the two sides share no cipher and the handshake fails; the CTR server below is accepted.
  Sshd cbc(SshdOptions{.ciphers = "aes128-cbc"});
  auto r = Dial("127.0.0.1", cbc.port(), Sshd::user().name, Sshd::user().password);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("SSH 登录失败: ", 0), 0u) << r.error().message();

  Sshd ctr(SshdOptions{.ciphers = "aes192-ctr"});
  auto ok = Dial("127.0.0.1", ctr.port(), Sshd::user().name, Sshd::user().password);
  EXPECT_TRUE(ok) << ok.error().message();
}

TEST_F(SshTest, SilentServerAndFullBacklogTimeOut) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  // A backlog of 0 keeps the queue of finished connections tiny, which the second half of the test
  // needs. Nothing calls accept, so whatever enters the queue stays there.
  ASSERT_EQ(::listen(lfd, 0), 0);
  int port = ntohs(a.sin_port);

  // Accepts TCP (the kernel does) but never speaks SSH.
  auto t0 = std::chrono::steady_clock::now();
  // The kernel completes the TCP connection at once, so the 700 ms handshake limit is the one that
  // ends this dial. The check against 5 s leaves room for a slow machine.
  auto r = Dial("127.0.0.1", port, "u", "p", DialOptions{.connectTimeoutMs = 2000, .handshakeTimeoutMs = 700});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("SSH 登录失败: ", 0), 0u) << r.error().message();
  EXPECT_LT(took, std::chrono::seconds(5));

  // Fill the backlog so that a further SYN is not answered.
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, because connect would hang in this loop as soon as the queue is full.
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  // Gives the connections that still fit time to settle, so the queue is full when the dial
  // starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  t0 = std::chrono::steady_clock::now();
  auto slow = Dial("127.0.0.1", port, "u", "p", DialOptions{.connectTimeoutMs = 400, .handshakeTimeoutMs = 700});
  took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(slow);
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string& m = slow.error().message();
  // This time the connect limit of 400 ms expires, so the error belongs to the connection family
  // and reads like the system's own timeout.
  EXPECT_EQ(m, "连接 127.0.0.1:" + std::to_string(port) + " 失败: Connection timed out");
  for (int f : fillers) ::close(f);
  ::close(lfd);
}

}  // namespace
}  // namespace kelvaro::sshsess::testing

namespace kelvaro::sshsess::testing {
namespace {

size_t openFds() {
  size_t n = 0;
  // Opening the folder takes a descriptor, which is counted too. Both counts include it, so they
  // can be compared but are not exact totals.
  for (auto& e : fs::directory_iterator("/proc/self/fd")) n += (void(e), 1);
  return n;
}

TEST_F(SshTest, NoDescriptorOutlivesItsConnection) {
  { auto warm = dial(); }  // first use makes the config folder and known_hosts
  // The baseline comes after a complete dial, so whatever the first use opens for good is not
  // mistaken for a leak.
  size_t before = openFds();

  // These connections are never closed by hand. Locals are destroyed in reverse order, so the
  // shell goes before its connection, whose destructor has to release the rest.
  for (int i = 0; i < 3; ++i) {
    auto c = dial();
    ASSERT_TRUE(c);
    auto sh = (*c)->Shell();
    ASSERT_TRUE(sh);
    (void)(*sh)->Close();
    auto l = (*c)->ReadDir("");
    (void)l;
  }
  // The second loop takes the other ways out: an explicit Close followed by the destructor, and a
  // login that fails after its socket was opened.
  for (int i = 0; i < 3; ++i) {
    auto c = dial();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->ReadDir("").ok());
    ASSERT_TRUE((*c)->Close().ok());
    auto bad = Dial("127.0.0.1", sshd->port(), Sshd::user().name, "wrong");
    ASSERT_FALSE(bad);
  
  }
  // Equality is meant: a single descriptor lost per round would already raise the count by three.
  EXPECT_EQ(openFds(), before);
}

}  // namespace
}  // namespace kelvaro::sshsess::testing
