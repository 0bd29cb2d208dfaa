// An SFTP subsystem for the test sshd that runs OpenSSH's sftp-server and
// changes some of its answers on the way back, so that tests meet what a
// real server rarely does:
//   --fail-close  the close of every file handle fails
//   --nul-names   a '~' in a listed name arrives as a NUL byte
//   --log=PATH    the type of every request, one decimal number a line
// Usage (as sshd's Subsystem): sftpfault [--fail-close] [--nul-names] [--log=PATH] SERVER
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// The packet types the relay looks at. In a packet as held here, bytes 0 to 3 are the length, byte
// 4 is the type, bytes 5 to 8 are the request id, and the body starts at byte 9.
constexpr uint8_t kOpen = 3, kClose = 4, kReaddir = 12, kStatus = 101, kHandle = 102, kName = 104;

// A pipe may hand over fewer bytes than asked for, so this loops until n are there. End of stream
// and a read error both give false, which packet() turns into an empty string.
bool readExact(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const std::string& s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads a big-endian number. Past the end it gives 0 instead of failing, which the walk through a
// name list in main relies on for short packets.
uint32_t u32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) return 0;
  auto u = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

void putU32(std::string& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}

// One packet with its length in front, or empty at the end of the stream.
std::string packet(int fd) {
  char len[4];
  if (!readExact(fd, len, 4)) return {};
  std::string p(len, 4);
  // The length does not count its own four bytes, so the buffer is 4 + n long.
  uint32_t n = u32(p, 0);
  p.resize(4 + n);
  if (!readExact(fd, p.data() + 4, n)) return {};
  return p;
}

// mu guards the four sets, which the request thread fills and the answer loop consults. The first
// three hold ids of requests whose answer is awaited; fileHandles holds the handles that answered
// an open.
std::mutex mu;
std::set<uint32_t> opens, readdirs, fileCloses;
std::set<std::string> fileHandles;

std::string handleAt(const std::string& p, size_t at) {
  uint32_t n = u32(p, at);
  return at + 4 + n <= p.size() ? p.substr(at + 4, n) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  bool failClose = false, nulNames = false;
  FILE* log = nullptr;
  int i = 1;
  // Stops at the first argument without a dash: that is the server's path, and argv + i becomes
  // the server's own argument list.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--fail-close") == 0) failClose = true;
    if (std::strcmp(argv[i], "--nul-names") == 0) nulNames = true;
    if (std::strncmp(argv[i], "--log=", 6) == 0) log = std::fopen(argv[i] + 6, "a");
  }
  if (i >= argc) return 2;
  int toServer[2], fromServer[2];
  if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0) return 1;
  // Forked before the thread starts, so the child is a copy of a single-threaded process. Parent
  // and child then close the pipe ends they do not use; a write end left open in the parent would
  // keep the answer loop from seeing the server's end of stream.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toServer[0], 0);
    ::dup2(fromServer[1], 1);
    ::close(toServer[1]);
    ::close(fromServer[0]);
    ::execv(argv[i], argv + i);
    ::_exit(127);
  }
  ::close(toServer[0]);
  ::close(fromServer[1]);

  std::thread up([&] {
    for (std::string p; !(p = packet(0)).empty();) {
      uint8_t type = static_cast<uint8_t>(p[4]);
      uint32_t id = u32(p, 5);
      if (log) {
        std::fprintf(log, "%d\n", type);
        std::fflush(log);
      }
      {
        // The id is noted before the request is forwarded, so the answer cannot overtake its
        // entry.
        std::lock_guard l(mu);
        if (type == kOpen) opens.insert(id);
        if (type == kReaddir) readdirs.insert(id);
        // Only handles that answered kOpen are looked up here; the handle from opening a directory
        // is not recorded.
        if (type == kClose && fileHandles.count(handleAt(p, 9))) fileCloses.insert(id);
      }
      if (!writeAll(toServer[1], p)) break;
    }
    ::close(toServer[1]);
  });
  for (std::string p; !(p = packet(fromServer[0])).empty();) {
    uint8_t type = static_cast<uint8_t>(p[4]);
    uint32_t id = u32(p, 5);
    std::lock_guard l(mu);
    if (type == kHandle && opens.erase(id)) fileHandles.insert(handleAt(p, 9));
    // The server has already carried out the close; only its answer is replaced. The id is erased
    // whether or not failClose is set.
    if (type == kStatus && fileCloses.erase(id) && failClose) {
      std::string msg = "close failed";
      std::string r;
      // Room for the length, filled in below once the size is known: 4 + 1 + 4 + 4 + 4 + 12 + 4 =
      // 33 bytes, so n is 29.
      putU32(r, 0);
      r.push_back(static_cast<char>(kStatus));
      putU32(r, id);
      putU32(r, 4);  // SSH_FX_FAILURE
      putU32(r, static_cast<uint32_t>(msg.size()));
      r += msg;
      putU32(r, 0);
      uint32_t n = static_cast<uint32_t>(r.size() - 4);
      for (int k = 0; k < 4; ++k) r[k] = static_cast<char>((n >> (24 - 8 * k)) & 0xff);
      p = r;
    }
    // One byte replaces one byte, so no length in the packet changes. The long name is skipped and
    // keeps its '~'.
    if (type == kName && readdirs.erase(id) && nulNames) {
      uint32_t count = u32(p, 9);
      size_t at = 13;
      for (uint32_t k = 0; k < count && at + 4 <= p.size(); ++k) {
        uint32_t n = u32(p, at);
        for (size_t c = at + 4; c < at + 4 + n && c < p.size(); ++c)
          if (p[c] == '~') p[c] = '\0';
        at += 4 + n;
        at += 4 + u32(p, at);  // long name
        // The flags say which attributes follow, and each must be stepped over to reach the next
        // name. With the low four bits set that is 8 + 8 + 4 + 8 = 28 bytes; the top bit adds a
        // count of string pairs.
        uint32_t flags = u32(p, at);
        at += 4;
        if (flags & 0x1) at += 8;
        if (flags & 0x2) at += 8;
        if (flags & 0x4) at += 4;
        if (flags & 0x8) at += 8;
        if (flags & 0x80000000u) {
          uint32_t ext = u32(p, at);
          at += 4;
          for (uint32_t e = 0; e < ext; ++e) {
            at += 4 + u32(p, at);
            at += 4 + u32(p, at);
          }
        }
      }
    }
    if (!writeAll(1, p)) break;
  }
  ::close(fromServer[0]);
  up.join();
  int st = 0;
  ::waitpid(pid, &st, 0);
  return 0;
}
