// Pieces of sshsess shared by its translation units and its tests.
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sshsess/sshsess.h"

namespace kelvaro::sshsess {

inline constexpr const char* kConnClosed = "连接已关闭";
inline constexpr const char* kBadPath = "路径无效";
inline constexpr const char* kDirLoop = "目录循环";

class SftpClient;

struct ConnState {
  std::mutex mu;                 // guards every libssh call on session
  ssh_session session = nullptr;
  int fd = -1;
  std::atomic<bool> closed{true};
  // The SFTP client of the single operations, kept from one to the next
  // (transfers open their own); opened on first use and dropped after a
  // failure, so that the next operation opens a fresh one. sftpMu lets one
  // operation at a time use it.
  std::mutex sftpMu;
  std::shared_ptr<SftpClient> sftp;
};

// Text of the session's last error; call under the lock right after the failure.
std::string sshErrorText(ssh_session s);
// A local error: "<op> <path>: <strerror(err)>".
Error sysError(std::string_view op, std::string_view path, int err);

// The elements between the slashes, empty ones included.
std::vector<std::string_view> splitSlash(std::string_view p);
// The child's cleaned path, or nullopt when the server-sent name is unsafe.
std::optional<std::string> safeRemoteChild(std::string_view dir, std::string_view name);
// The local path for a "/"-separated relative name under localDir.
Result<std::string> localUnder(std::string_view localDir, std::string_view rel);

struct downloadItem {
  std::string Remote;
  std::string Rel;
  bool Dir = false;
  int64_t Size = 0;
};
using Lister = std::function<Result<std::vector<FileEntry>>(const std::string& path)>;
Result<std::vector<downloadItem>> planDownload(std::string_view remote, const Lister& lister);

// The most that reads and writes of a file had in flight at once since the
// last reset, over all transfers of the process (for tests): requests, and
// the bytes they asked for or carried.
struct WireStats {
  std::atomic<size_t> readsInFlight{0};
  std::atomic<size_t> readBytesInFlight{0};
  std::atomic<size_t> writesInFlight{0};
  std::atomic<size_t> writeBytesInFlight{0};
  void reset() {
    readsInFlight = 0;
    readBytesInFlight = 0;
    writesInFlight = 0;
    writeBytesInFlight = 0;
  }
};
WireStats& wireStats();

// Known-hosts check on a connected session, before authentication.
Status checkHostKey(ssh_session s, const std::string& address);

}  // namespace kelvaro::sshsess
