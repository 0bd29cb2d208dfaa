/*
 * Runs a real sshd for tests under a throwaway account. The constructor gets the account from
 * user(), makes a temporary folder with three host keys and calls start(), which reserves a port,
 * writes the config, forks sshd and waits until that very process listens. restart() goes through
 * stop() and start() and keeps the port, because port_ and portLock_ outlive the server. The
 * account sits in one static holder shared by the objects of the process, whose destructor deletes
 * it at normal exit; leftovers of crashed processes are recognised by the pid in their names.
 */
#include "sshd/sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvaro::testsupport {

namespace fs = std::filesystem;

namespace {

std::string randomHex(size_t n) {
  std::random_device rd;
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += digits[rd() % 16];
  return s;
}

// useradd and chpasswd lock /etc/passwd; parallel test processes retry.
void runRetrying(const std::string& cmd) {
  // The pauses grow from 100 ms to 1080 ms, 29.5 seconds in total, before this gives up and
  // throws.
  for (int i = 0; i < 50; ++i) {
    if (runCommand(cmd) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + i * 20));
  }
  throw std::runtime_error("command failed: " + cmd);
}

// Scans /proc and returns the pids pred accepts. It is a snapshot: a process may end or a new one
// start while it runs, so callers that must catch them all scan again.
std::vector<pid_t> processesWhere(const std::function<bool(pid_t pid, pid_t ppid, uid_t uid)>& pred) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    std::ifstream st(e.path() / "stat");
    std::string line;
    // A process that ended after the directory was listed has no stat to read and is skipped.
    if (!std::getline(st, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one. In "42 (a) b) S 7" rp + 2 lands on S, and the parent is 7.
    auto rp = line.rfind(')');
    if (rp == std::string::npos) continue;
    std::istringstream rest(line.substr(rp + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    struct stat sb{};
    if (::stat(e.path().c_str(), &sb) != 0) continue;
    if (pred(pid, ppid, sb.st_uid)) out.push_back(pid);
  }
  return out;
}

// Owns the account. made stays false until useradd has succeeded, so the destructor does not try
// to delete an account that was never created.
struct UserHolder {
  TestUser user;
  bool made = false;
  ~UserHolder() {
    if (!made) return;
    // Sessions left over by a failed test: only processes of our own user.
    for (int round = 0; round < 3; ++round) {
      // Scanned again after each round, since a process can fork between the scan and the kill.
      auto pids = processesWhere([&](pid_t, pid_t, uid_t uid) { return uid == user.uid; });
      if (pids.empty()) break;
      for (pid_t p : pids) ::kill(p, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 50; ++i) {
      // Retried because another process may hold the lock on the password file. The second command
      // ends the loop when the account is already gone although userdel reported a failure.
      if (runCommand("userdel -r -f " + user.name + " >/dev/null 2>&1") == 0) break;
      if (runCommand("id -u " + user.name + " >/dev/null 2>&1") != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

// Users of test processes that died without their destructors (a crash):
// "kvt<pid>x<hex>" whose process is gone.
void sweepStaleUsers() {
  std::ifstream pw("/etc/passwd");
  std::string line;
  std::vector<std::string> stale;
  while (std::getline(pw, line)) {
    std::string name = line.substr(0, line.find(':'));
    if (name.rfind("kvt", 0) != 0) continue;
    auto x = name.find('x', 3);
    // There must be digits, and only digits, between the prefix and the x. In "kvt123xab12" both
    // searches give 6; in "kvt12axb" the first non-digit is at 5 but the x at 6, so the name is
    // left alone.
    if (x == std::string::npos || x == 3 || name.find_first_not_of("0123456789", 3) != x) continue;
    pid_t pid = std::stoi(name.substr(3, x - 3));
    // Signal 0 only asks whether the process exists. Other errors than ESRCH, such as EPERM, mean
    // that it does. If the pid has been reused, the account stays until a later sweep.
    if (::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  // Deleted only after the loop, because userdel changes the file the loop reads.
  for (const auto& n : stale) runCommand("userdel -r -f " + n + " >/dev/null 2>&1");
}

// A function's static is built on first use and destroyed at normal exit, which is when the
// account is removed.
UserHolder& holder() {
  static UserHolder h;
  return h;
}

// Binds a socket to loopback and closes it again, so a true result describes that moment and
// reserves nothing. Port 0 lets the kernel pick one, which tests only whether the address family
// works. chosen is filled for IPv4 only.
bool canBind(int family, int port, int* chosen) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (ok && chosen) {
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      *chosen = ntohs(a.sin_port);
    }
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ::close(fd);
  return ok;
}

// Whether process pid itself holds a listening socket on loopback:port (and
// on ::1 when asked). A connection that merely succeeds proves nothing: it
// may reach a socket the server being replaced still held.
bool listensOn(pid_t pid, int port, bool ipv6) {
  // Collects the inodes of listening sockets on the port, in the form the links under
  // /proc/<pid>/fd have. Only the port is compared, not the address.
  auto listening = [port](const char* table) {
    std::vector<std::string> inodes;
    std::ifstream t(table);
    std::string line;
    std::getline(t, line);  // header
    while (std::getline(t, line)) {
      std::istringstream f(line);
      // The queue and timer columns are each two values joined by a colon, so they read as one
      // word and the inode is the tenth.
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back("socket:[" + inode + "]");
    }
    return inodes;
  };
  // Looks for one of those inodes among the process's open descriptors. A descriptor closed during
  // the scan is passed over.
  auto held = [pid](const std::vector<std::string>& inodes) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      auto target = fs::read_symlink(e.path(), ec);
      if (ec) continue;
      for (const auto& i : inodes)
        if (target.string() == i) return true;
    }
    return false;
  };
  if (!held(listening("/proc/net/tcp"))) return false;
  return !ipv6 || held(listening("/proc/net/tcp6"));
}

}  // namespace

int runCommand(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  // -1 stands for a shell that could not be started or was ended by a signal, so it cannot be
  // confused with an exit status, which is 0 to 255.
  if (st == -1 || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// Links are changed themselves and not followed: lchown acts on the link, and symlink_status keeps
// a link to a folder from being descended into. The first call may create the test user.
void chownToUser(const std::string& path) {
  const auto& u = Sshd::user();
  ::lchown(path.c_str(), u.uid, u.gid);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec)))
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
      ::lchown(e.path().c_str(), u.uid, u.gid);
}

std::string Sshd::unavailableReason() {
  if (::geteuid() != 0) return "needs root: the sshd fixture creates a test user and runs sshd";
  if (::access("/usr/sbin/sshd", X_OK) != 0) return "/usr/sbin/sshd is missing (openssh-server)";
  return "";
}

const TestUser& Sshd::user() {
  static std::once_flag once;
  // Concurrent first callers wait here until the account is complete; later calls return at once.
  std::call_once(once, [] {
    auto& h = holder();
    sweepStaleUsers();
    // sweepStaleUsers depends on this shape: pid 1234 gives "kvt1234x" and four hex digits. Change
    // both together.
    h.user.name = "kvt" + std::to_string(::getpid()) + "x" + randomHex(4);
    h.user.password = "pw-" + randomHex(16);
    runRetrying("useradd -m -s /bin/bash " + h.user.name + " >/dev/null 2>&1");
    // Set before the password step, so that the account is removed at exit even if chpasswd fails.
    h.made = true;
    runRetrying("echo '" + h.user.name + ":" + h.user.password + "' | chpasswd >/dev/null 2>&1");
    passwd* pw = ::getpwnam(h.user.name.c_str());
    if (!pw) throw std::runtime_error("test user not found after useradd");
    h.user.home = pw->pw_dir;
    h.user.uid = pw->pw_uid;
    h.user.gid = pw->pw_gid;
  });
  return holder().user;
}

Sshd::Sshd(SshdOptions opts) : opts_(std::move(opts)) {
  user();
  char tmpl[] = "/tmp/kelvaro-sshd-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0755);  // the user's side reads authorized_keys here
  ::mkdir("/run/sshd", 0755);
  // The three keys are made once and stay in dir_, so a restart can present another key or return
  // to the earlier one.
  for (auto [name, type] : {std::pair{"key_primary", "ed25519"}, std::pair{"key_alternate", "ed25519"},
                            std::pair{"key_ecdsa", "ecdsa"}}) {
    std::string cmd = "ssh-keygen -q -t " + std::string(type) + " -N '' -f " + dir_ + "/" + name +
                      " </dev/null >/dev/null 2>&1";
    if (runCommand(cmd) != 0) throw std::runtime_error("ssh-keygen failed");
  }
  // Port 0 on ::1 asks only whether the host has IPv6 loopback. The answer decides whether sshd is
  // told to listen there and whether start() waits for it.
  ipv6_ = canBind(AF_INET6, 0, nullptr);
  start();
}

// The server goes first: its port is given up only once nothing of ours listens on it, and its
// files are removed after it has ended.
Sshd::~Sshd() {
  stop();
  releasePort();
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (!root_.empty()) fs::remove_all(root_, ec);
}

// Called by start() for each attempt, after port_ is set. It must cope with files from an earlier
// call, so they are overwritten.
void Sshd::writeConfig() {
  const char* key = opts_.keys == HostKeys::Primary     ? "key_primary"
                    : opts_.keys == HostKeys::Alternate ? "key_alternate"
                                                        : "key_ecdsa";
  std::ofstream c(dir_ + "/sshd_config");
  c << "Port " << port_ << "\n"
    << "ListenAddress 127.0.0.1\n";
  if (ipv6_) c << "ListenAddress ::1\n";
  c << "HostKey " << dir_ << "/" << key << "\n"
    << "PidFile " << dir_ << "/sshd.pid\n"
    << "PasswordAuthentication yes\n"
    << "KbdInteractiveAuthentication no\n"
    << "PubkeyAuthentication " << (opts_.authorizedKey.empty() ? "no" : "yes") << "\n"
    << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
    << "UsePAM no\n"
    << "PermitRootLogin no\n"
    << "AllowUsers " << user().name << "\n"
    << "StrictModes no\n"
    << "PrintMotd no\n"
    << "PrintLastLog no\n"
    << "UseDNS no\n"
    << "LogLevel " << opts_.logLevel << "\n"
    << "MaxStartups 200\n"
    << "MaxSessions 200\n"
    << "PermitTTY " << (opts_.permitTTY ? "yes" : "no") << "\n";
  if (opts_.ownRoot) {
    // sshd wants every component of the path root's and not writable by
    // others: /tmp is not, /run is.
    if (root_.empty()) {
      // Named after this process: those of processes that are gone (a
      // crashed test) are swept first.
      const std::string prefix = "kelvaro-sftproot-";
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/run", ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) != 0) continue;
        const auto dash = n.find('-', prefix.size());
        // The owner's pid must run from the prefix to the next dash, as in "kelvaro-sftproot-77-"
        // plus six random characters; other names are left alone.
        if (dash == std::string::npos || n.find_first_not_of("0123456789", prefix.size()) != dash) continue;
        const pid_t owner = std::stoi(n.substr(prefix.size(), dash - prefix.size()));
        if (::kill(owner, 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
      }
      // mkdtemp replaces the X characters in place, so it needs a writable buffer. The folder is
      // made once and kept in root_, so its content survives a restart.
      std::string tmpl = "/run/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
      if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp for the SFTP root failed");
      root_ = tmpl;
      ::chmod(root_.c_str(), 0755);
    }
    c << "ChrootDirectory " << root_ << "\n";
  }
  if (!opts_.ciphers.empty()) c << "Ciphers " << opts_.ciphers << "\n";
  if (opts_.sftp && !opts_.sftpFault.empty()) {
    // The subsystem runs as the test user, who may not reach the build tree
    // (a checkout under a 0700 folder): run a copy from our own folder.
    const std::string fault = dir_ + "/sftpfault";
    // Overwrites, because a retry or a restart finds the copy of the previous call.
    fs::copy_file(KELVARO_SFTPFAULT, fault, fs::copy_options::overwrite_existing);
    ::chmod(fault.c_str(), 0755);
    // sftpfault takes its flags first and treats the first argument without a dash as the server
    // to run, so the path must come last.
    c << "Subsystem sftp " << fault << " " << opts_.sftpFault << " /usr/lib/openssh/sftp-server\n";
  }
  else if (opts_.sftp)
    c << "Subsystem sftp internal-sftp\n";
  // Closing flushes the text to disk; sshd reads the file as soon as it is started.
  c.close();
  std::ofstream k(dir_ + "/authorized_keys");
  k << opts_.authorizedKey << "\n";
  k.close();
  ::chmod((dir_ + "/authorized_keys").c_str(), 0644);
}

// The port is taken below the kernel's ephemeral range (where bind(0) and
// every outgoing connection get theirs), so no connection of another process
// can land on it while a restart leaves it free; a lock file per port keeps
// the fixtures of parallel test processes apart.
int Sshd::reservePort() {
  const std::string dir = "/tmp/kelvaro-sshd-ports";
  ::mkdir(dir.c_str(), 01777);
  std::random_device rd;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // Gives 20000 to 31999, below Linux's default ephemeral range, which starts at 32768.
    const int p = 20000 + static_cast<int>(rd() % 12000);
    const std::string lock = dir + "/" + std::to_string(p);
    // O_CLOEXEC matters: an flock lasts while a descriptor of the same open file exists, so an
    // sshd that inherited this one would keep the port locked after releasePort().
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) continue;
    // The lock keeps out other fixtures, the bind test finds programs that know nothing of the
    // lock files. The lock comes first, so that two fixtures do not both pass the test for one
    // port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !canBind(AF_INET, p, nullptr)) {
      ::close(fd);
      continue;
    }
    portLock_ = fd;
    return p;
  }
  throw std::runtime_error("no free port");
}

void Sshd::releasePort() {
  // Closing the descriptor drops the lock. The lock file stays: if it were deleted, two processes
  // could each lock a different file of the same name.
  if (portLock_ >= 0) ::close(portLock_);
  portLock_ = -1;
}

void Sshd::start() {
  // Read once, before the loop sets port_. A first start may thus pick a new port on each attempt,
  // while a restart, with port_ already set, retries the same one.
  const bool fixedPort = port_ != 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!fixedPort) {
      releasePort();  // a port whose server did not start is given back
      int p = reservePort();
      if (ipv6_ && !canBind(AF_INET6, p, nullptr)) {
        releasePort();
        continue;
      }
      port_ = p;
    }
    writeConfig();
    const std::string log = dir_ + "/sshd.log";
    const std::string cfg = dir_ + "/sshd_config";
    // Taken before the fork, to be compared in the child.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // Only async-signal-safe calls here (the test may have threads: a
      // lock another thread held at the fork stays held).
      // A test process that crashes runs no destructor: the server goes with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl took effect, no signal would come any more; a changed
      // parent pid reveals that.
      if (::getppid() != parent) ::_exit(1);
      int nul = ::open("/dev/null", O_RDWR);
      // Appending keeps the output of earlier attempts and servers, so log() spans restarts.
      int lg = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      ::dup2(lg >= 0 ? lg : nul, 2);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", cfg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // -D keeps sshd in the foreground, so this pid is the listener's own, which listensOn() and
    // stop() rely on.
    pid_ = pid;
    // A loaded machine may take seconds to start it.
    for (int i = 0; i < 1500; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // waitpid has reaped the process, so its pid may be reused; clearing pid_ keeps stop()
        // from signalling a stranger.
        pid_ = -1;
        break;
      }
      if (listensOn(pid, port_, ipv6_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running but not listening in time: ended before the next attempt starts another.
    if (pid_ > 0) stop();
    if (fixedPort) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The log carries sshd's own reason, such as a rejected config line, into the exception.
  std::ifstream lg(dir_ + "/sshd.log");
  std::stringstream ss;
  ss << lg.rdbuf();
  throw std::runtime_error("sshd did not start: " + ss.str());
}

// Does nothing when no server runs, so the destructor may call it after a test already has. port_
// and the port's lock are left alone for restart().
void Sshd::stop() {
  if (pid_ <= 0) return;
  pid_t listener = pid_;
  // Per-connection children first, so that no session outlives the server.
  for (pid_t p : processesWhere([&](pid_t, pid_t ppid, uid_t) { return ppid == listener; })) ::kill(p, SIGTERM);
  ::kill(listener, SIGTERM);
  int status = 0;
  // Allows 2 seconds for a normal end. After that SIGKILL follows, and the blocking waitpid reaps
  // the process so that no zombie remains.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(listener, &status, WNOHANG) == listener) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(listener, SIGKILL);
  ::waitpid(listener, &status, 0);
  pid_ = -1;
}

std::string Sshd::log() const {
  std::ifstream lg(dir_ + "/sshd.log");
  std::stringstream ss;
  ss << lg.rdbuf();
  return ss.str();
}

// The old server must be gone before start() binds the same port, and opts_ must be replaced
// before start(), whose writeConfig() reads it.
void Sshd::restart(SshdOptions opts) {
  stop();
  opts_ = std::move(opts);
  start();
}

}  // namespace kelvaro::testsupport
