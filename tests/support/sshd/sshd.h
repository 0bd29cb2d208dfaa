// A real OpenSSH sshd for tests: its own config and host keys in a temporary
// folder, a free port on 127.0.0.1 (and ::1 when the host has it), and a test
// user with a password made for this process. Everything is stopped and
// removed when the object goes away, also when a test fails.
// Tests that dial it point XDG_CONFIG_HOME at a temporary folder first, so
// that the known_hosts store they write is their own.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvaro::testsupport {

enum class HostKeys {
  Primary,    // an ed25519 key
  Alternate,  // another ed25519 key: the same address presents a changed key
  EcdsaOnly,  // only an ECDSA key: a key of another type
};

struct SshdOptions {
  HostKeys keys = HostKeys::Primary;
  std::string ciphers;        // empty: sshd's defaults
  bool permitTTY = true;
  std::string authorizedKey;  // a public key line: also allow key login (for benchmarks)
  bool sftp = true;           // false: no SFTP subsystem
  std::string sftpFault;      // flags of the sftpfault subsystem; empty: internal-sftp
  std::string logLevel = "ERROR";  // sshd's, into log()
  // Sessions are chrooted into a fresh folder of their own (root()): SFTP
  // sees it as "/", so tests that list "/" do not see each other. No shell
  // works then (nothing to run inside); needs the internal SFTP subsystem.
  bool ownRoot = false;
};

// The user every Sshd of this process logs in; made once, removed at exit.
struct TestUser {
  std::string name;
  std::string password;
  std::string home;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Make it on a thread that lives at least as long as the object: the server
// is also stopped when the thread that started it ends (so that a crashed
// test leaves nothing running).
class Sshd {
 public:
  // Empty when this process can run sshd here; else why not (for GTEST_SKIP).
  static std::string unavailableReason();
  static const TestUser& user();

  explicit Sshd(SshdOptions opts = {});  // starts; throws std::runtime_error
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // Stops and starts again on the same port with other options.
  void restart(SshdOptions opts);
  void stop();

  int port() const { return port_; }
  bool hasIPv6() const { return ipv6_; }
  const std::string& dir() const { return dir_; }
  // The folder the sessions see as "/" (ownRoot), else empty.
  const std::string& root() const { return root_; }
  // The listening server's process (its sessions are its children).
  pid_t pid() const { return pid_; }
  // What sshd wrote to its log so far (at the options' logLevel).
  std::string log() const;

 private:
  void start();
  int reservePort();
  void releasePort();
  void writeConfig();
  SshdOptions opts_;
  std::string dir_;
  std::string root_;
  int port_ = 0;
  bool ipv6_ = false;
  pid_t pid_ = -1;
  int portLock_ = -1;  // held while the port is this object's
};

// Runs a shell command line (sh -c); returns its exit status.
int runCommand(const std::string& cmd);
// Makes path (and what is below it) owned by the test user.
void chownToUser(const std::string& path);

}  // namespace kelvaro::testsupport
