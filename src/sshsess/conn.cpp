// Dial, the known-hosts store and the connection's lifetime.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "sshsess/internal.h"

namespace kelvaro::sshsess {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
    "aes128-ctr,aes192-ctr,aes256-ctr";

// The host is written into known_hosts lines and handed to the resolver, so
// only what a DNS name or an IP literal can hold is let through.
bool validHost(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  for (unsigned char c : h) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%')) return false;
  }
  return h.front() != '-';
}

Error connectError(const std::string& addr, const std::string& why) {
  return Error::withCause("连接 " + addr + " 失败: " + why, Error(why));
}

Error loginError(const std::string& why) {
  return Error::withCause("SSH 登录失败: " + why, Error(why));
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Non-blocking connect with one deadline shared by every address tried.
Result<int> tcpConnect(std::string_view host, int port, const std::string& addr, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  std::string hostStr(host), portStr = std::to_string(port);
  int gai = getaddrinfo(hostStr.c_str(), portStr.c_str(), &hints, &res);
  if (gai != 0) return connectError(addr, gai == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(gai));
  std::string lastErr = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int left = remainingMs(deadline);
    if (left == 0) { lastErr = std::strerror(ETIMEDOUT); break; }
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) { lastErr = std::strerror(errno); continue; }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
      lastErr = std::strerror(errno);
      ::close(fd);
      continue;
    }
    if (rc != 0) {
      pollfd p{fd, POLLOUT, 0};
      int pr;
      do {
        pr = ::poll(&p, 1, remainingMs(deadline));
      } while (pr < 0 && errno == EINTR);
      if (pr <= 0) {
        lastErr = std::strerror(pr == 0 ? ETIMEDOUT : errno);
        ::close(fd);
        continue;
      }
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      if (soErr != 0) {
        lastErr = std::strerror(soErr);
        ::close(fd);
        continue;
      }
    }
    // Request/reply traffic (SFTP, keystrokes) must not wait for delayed ACKs.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    freeaddrinfo(res);
    return fd;
  }
  freeaddrinfo(res);
  return connectError(addr, lastErr);
}

void setTimeoutMs(ssh_session s, int ms) {
  long sec = ms / 1000, usec = (ms % 1000) * 1000L;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &sec);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

// Appends from several dials of this process, and of other processes, are
// serialised: the process lock first, then an exclusive lock on the file.
std::mutex knownHostsMu;

struct StorePath {
  std::string path;
  // Empty while the store may be written; else why it cannot be.
  std::string notWritable;
};

Result<StorePath> knownHostsPath() {
  auto dir = platform::userConfigDir();
  if (dir) return StorePath{*dir + "/known_hosts", ""};
  // The folder cannot be made or is not ours (a read-only home, a link in
  // its place): the store can then not be written, which must not fail the
  // dial, but one that is there is still read, so that a changed key is
  // still refused.
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    return Error::wrap("无法读取 known_hosts", dir.error());
  }
  return StorePath{base + "/kelvaro/known_hosts", dir.error().message()};
}

// The store may be a link (as OpenSSH's own known_hosts may be): what is
// read and appended to is the file at its end, which must be a regular file
// of this user, or keys of someone else's choosing would count as known.
std::string notOurFile(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  if (st.st_uid != ::geteuid()) return "not owned by this user";
  return {};
}

// A store that exists but cannot be read fails the check; libssh itself
// would treat it as empty.
Status readableStore(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return sysError("无法读取 known_hosts: open", path, errno);
  }
  if (std::string why = notOurFile(fd); !why.empty()) {
    ::close(fd);
    return Error("无法读取 known_hosts: " + path + ": " + why);
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysError("无法读取 known_hosts: read", path, e);
    }
  }
  ::close(fd);
  return {};
}

Status verdict(ssh_session s, const std::string& address, bool* known) {
  *known = false;
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      *known = true;
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
      return Error(address + " 的主机密钥已改变，拒绝连接");
    case SSH_KNOWN_HOSTS_OTHER:
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return {};
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return Error("无法检查主机密钥: " + sshErrorText(s));
  }
}

// Best effort: a store that cannot be written leaves the key accepted for
// this connection only. Returns why the key was not recorded ("" when it
// was, or when another dial had recorded it meanwhile).
std::string appendEntry(ssh_session s, const std::string& path, const std::string& address) {
  std::lock_guard lock(knownHostsMu);
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return std::strerror(errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  if (std::string why = notOurFile(fd); !why.empty()) return why;
  if (::flock(fd, LOCK_EX) != 0) return std::strerror(errno);
  ::fchmod(fd, 0600);
  // Another dial may have written it while we waited for the lock.
  bool known = false;
  if (auto st = verdict(s, address, &known); !st) return st.error().message();
  if (known) return {};
  char* entry = nullptr;
  if (ssh_session_export_known_hosts_entry(s, &entry) != SSH_OK || !entry) return sshErrorText(s);
  std::string line(entry);
  ssh_string_free_char(entry);
  if (line.empty() || line.back() != '\n') line += '\n';
  // A store edited by hand may lack its last newline; the new entry
  // must not run into the last one.
  struct stat st{};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
    line.insert(line.begin(), '\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::strerror(n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// The one line on stderr for a key that is trusted without being recorded:
// the next connection to the host is not checked against it.
void sayNotRecorded(const std::string& path, const std::string& why, const std::string& address) {
  std::fprintf(stderr, "known_hosts: %s: %s: the host key of %s is accepted for this connection only\n",
               path.c_str(), why.c_str(), address.c_str());
  std::fflush(stderr);
}

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

const ErrorKind ErrUploadInterrupted{"上传已中断"};
const ErrorKind ErrExists{"exists"};
const ErrorKind ErrDownloadInterrupted{"下载已中断"};

bool isInterrupted(const Error& err) {
  return err.is(ErrUploadInterrupted) || err.is(ErrDownloadInterrupted);
}

std::string sshErrorText(ssh_session s) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  if (!e || !*e) return "SSH 错误";
  return e;
}

Error sysError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + std::strerror(err));
}

std::string dialAddress(std::string_view host, int port) {
  if (port <= 0) port = 22;
  std::string h(host);
  if (h.find(':') != std::string::npos) return "[" + h + "]:" + std::to_string(port);
  return h + ":" + std::to_string(port);
}

Status checkHostKey(ssh_session s, const std::string& address) {
  auto store = knownHostsPath();
  if (!store) return store.error();
  const std::string& path = store->path;
  if (auto st = readableStore(path); !st) return st;
  if (ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, path.c_str()) != SSH_OK)
    return Error("无法检查主机密钥: " + sshErrorText(s));
  bool known = false;
  if (auto st = verdict(s, address, &known); !st) return st;
  if (known) return {};
  std::string why = store->notWritable;
  if (why.empty()) why = appendEntry(s, path, address);
  if (!why.empty()) sayNotRecorded(path, why, address);
  return {};
}

Result<ConnPtr> Dial(std::string_view host, int port, std::string_view user,
                     std::string_view password) {
  return Dial(host, port, user, password, DialOptions{});
}

Result<ConnPtr> Dial(std::string_view host, int port, std::string_view user,
                     std::string_view password, const DialOptions& opts) {
  if (port <= 0) port = 22;
  const std::string addr = dialAddress(host, port);
  if (!validHost(host) || port > 65535) return connectError(addr, "主机地址无效");

  auto fdRes = tcpConnect(host, port, addr, opts.connectTimeoutMs);
  if (!fdRes) return fdRes.error();
  int fd = *fdRes;

  auto deadline = Clock::now() + std::chrono::milliseconds(opts.handshakeTimeoutMs);
  ssh_session s = ssh_new();
  if (!s) {
    ::close(fd);
    return loginError("无法创建 SSH 会话");
  }
  // Until ssh_connect the descriptor is ours; from then on libssh's socket
  // owns it and ssh_free closes it. ssh_disconnect is never called: with a
  // descriptor handed in, it forgets the descriptor without closing it.
  bool handedOver = false;
  auto fail = [&](const std::string& why) -> Result<ConnPtr> {
    ssh_free(s);
    if (!handedOver) ::close(fd);
    return loginError(why);
  };

  std::string hostStr(host), userStr(user);
  unsigned int uport = static_cast<unsigned int>(port);
  int off = 0;
  int quiet = SSH_LOG_NOLOG;  // libssh writes its log to stderr otherwise
  // Only our own settings count: no ssh_config, no global known hosts.
  if (ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_FD, &fd) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_HOST, hostStr.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &uport) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_USER, userStr.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PUBKEY_AUTH, &off) != SSH_OK)
    return fail(sshErrorText(s));
  if (ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers) != SSH_OK)
    return fail(sshErrorText(s));
  if (auto kh = knownHostsPath(); kh) ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, kh->path.c_str());

  setTimeoutMs(s, std::max(1, remainingMs(deadline)));
  handedOver = true;
  if (ssh_connect(s) != SSH_OK) return fail(sshErrorText(s));

  // The key is checked before the password leaves this process.
  if (auto st = checkHostKey(s, addr); !st) return fail(st.error().message());

  int left = remainingMs(deadline);
  if (left == 0) return fail(std::strerror(ETIMEDOUT));
  setTimeoutMs(s, left);
  std::string pw(password);
  int rc = ssh_userauth_password(s, nullptr, pw.c_str());
  wipe(pw);
  if (rc != SSH_AUTH_SUCCESS) {
    std::string why = sshErrorText(s);
    if (rc == SSH_AUTH_PARTIAL) why = "服务器要求更多认证方式";
    return fail(why);
  }
  // Later blocking calls (SFTP round trips) get the same bound.
  setTimeoutMs(s, opts.handshakeTimeoutMs);

  auto conn = std::make_shared<Conn>();
  conn->st_->session = s;
  // A descriptor of our own for Close's shutdown: libssh closes its own on
  // a socket error, and that number may then belong to another connection.
  conn->st_->fd = ::fcntl(ssh_get_fd(s), F_DUPFD_CLOEXEC, 0);
  conn->st_->closed = false;
  return conn;
}

Conn::Conn() : st_(std::make_unique<ConnState>()) {}

Conn::~Conn() {
  st_->sftp.reset();  // before its session
  if (st_->fd >= 0) ::close(st_->fd);
  if (!st_->session) return;
  std::lock_guard lock(st_->mu);
  ssh_free(st_->session);  // closes libssh's descriptor (see Dial)
  st_->session = nullptr;
}

bool Conn::isOpen() const { return !st_->closed; }

bool Conn::alive() {
  if (st_->closed) return false;
  std::lock_guard l(st_->mu);
  if (st_->closed || !st_->session || !ssh_is_connected(st_->session)) return false;
  return (ssh_get_status(st_->session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

Status Conn::Close() {
  if (st_->closed.exchange(true)) return {};
  // Wakes any thread waiting inside libssh; the session itself is freed when
  // the last user lets go of the Conn, so no call touches freed memory.
  if (st_->fd >= 0 && ::shutdown(st_->fd, SHUT_RDWR) != 0 && errno != ENOTCONN)
    return Error(std::string("close: ") + std::strerror(errno));
  return {};
}

}  // namespace kelvaro::sshsess
