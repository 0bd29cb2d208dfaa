// SSH connections to a team's hosts: password login with a known-hosts
// check, interactive shells on a pseudo-terminal, SFTP operations and batch
// transfers. Every operation returns an error value; its text is shown to the
// user as it stands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "termtypes/terminal.h"

namespace kelvaro::sshsess {

// The two fixed values that mark a transfer stopped by its progress callback.
// Test with err.is(ErrUploadInterrupted); the text is for display.
extern const ErrorKind ErrUploadInterrupted;    // "上传已中断"
extern const ErrorKind ErrDownloadInterrupted;  // "下载已中断"
bool isInterrupted(const Error& err);
// CreateNew found something at the path.
extern const ErrorKind ErrExists;

// Lexical path cleaning by the POSIX rules: "." and empty elements go, ".."
// takes the element before it (none above the root); "" cleans to ".".
std::string cleanRemote(std::string_view p);
std::string cleanLocal(std::string_view p);
// The path of target relative to base, lexically; nullopt when there is none.
std::optional<std::string> relLocal(std::string_view base, std::string_view target);
// A fresh hidden name beside target, for a copy that is to replace it.
std::string tempSibling(std::string_view target);

enum class FileType { Regular, Dir, Symlink, Other };

// A remote directory entry as the server reports it for the entry itself
// (a link is a link, not its target).
struct FileEntry {
  std::string name;
  int64_t size = 0;
  FileType type = FileType::Other;
  uint32_t perm = 0;     // permission bits (07777)
  int64_t modTime = 0;   // Unix seconds
  bool isDir() const { return type == FileType::Dir; }
};

struct UploadJob {
  std::string Local;   // local file; unused for a folder job
  std::string Remote;  // remote path to create
  bool Dir = false;    // true: make the remote folder Remote with its parents
};

// progress(jobIndex, bytesDone, bytesTotal) -> false stops the upload.
using UploadProgress = std::function<bool(int index, int64_t done, int64_t total)>;
// progress(index, count, name, bytesDone, bytesTotal) -> false stops the download.
using DownloadProgress = std::function<bool(int index, int count, const std::string& name,
                                            int64_t done, int64_t total)>;

struct UploadResult {
  int attempted = 0;
  std::vector<std::optional<Error>> errs;  // one slot per job; empty: success or not started
};

struct DownloadResult {
  std::vector<std::string> names;          // display name per planned item
  int processed = 0;
  std::vector<std::optional<Error>> errs;  // one slot per planned item
  std::optional<Error> err;                // overall error
};

class Conn;
class Shell;
using ConnPtr = std::shared_ptr<Conn>;
using ShellPtr = std::shared_ptr<Shell>;

// Limits of one dial. Dial uses the defaults; tests shorten them.
struct DialOptions {
  int connectTimeoutMs = 10'000;
  int handshakeTimeoutMs = 30'000;  // SSH handshake and password login together
};

// Connects over TCP (port <= 0 means 22; an IPv6 host is bracketed) and logs
// in with the password. Errors: "连接 <addr> 失败: ..." for the TCP part,
// "SSH 登录失败: ..." for everything after it.
Result<ConnPtr> Dial(std::string_view host, int port, std::string_view user,
                     std::string_view password);
Result<ConnPtr> Dial(std::string_view host, int port, std::string_view user,
                     std::string_view password, const DialOptions& opts);

// "host:port", or "[host]:port" when the host holds a ':'; port <= 0 is 22.
std::string dialAddress(std::string_view host, int port);

struct ConnState;

// One SSH connection. libssh forbids concurrent use of a session, so every
// libssh call on it runs under the connection's lock, one call at a time, and
// nothing waits inside libssh for longer than one round trip while holding it.
// A default-constructed Conn holds no connection: every operation on it fails
// with "连接已关闭", like one that was closed.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn();
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Closes the connection; later operations fail with "连接已关闭". Idempotent.
  Status Close();
  bool isOpen() const;
  // Open, and the SSH session has not dropped (the peer went away or the
  // socket failed).
  bool alive();

  // A login shell on a 24x80 "xterm-256color" pseudo-terminal.
  Result<ShellPtr> Shell();

  // Single SFTP operations; each opens and closes its own SFTP channel.
  Result<std::vector<FileEntry>> ReadDir(const std::string& path);
  Status Mkdir(const std::string& path);
  Status Rename(const std::string& oldPath, const std::string& newPath);
  Status Remove(const std::string& path);
  Status RemoveAll(const std::string& path);
  // Creates an empty file; an existing entry is never touched: then the
  // error is of kind ErrExists.
  Status CreateNew(const std::string& path);
  // Sets the permission bits (07777).
  Status Chmod(const std::string& path, uint32_t mode);
  // Puts each finished copy (first) in place of its target (second), over
  // one SFTP channel. An existing regular file is moved aside first and put
  // back if the swap fails, so its data is never lost; its permission bits
  // go over to the new copy. A copy that does not take its place is removed.
  // One result per pair.
  std::vector<std::optional<Error>> ReplaceAll(
      const std::vector<std::pair<std::string, std::string>>& copies);
  Status WriteFile(const std::string& path, std::string_view bytes);
  Status Download(const std::string& remote, const std::string& local);
  Result<std::string> ReadFileLimited(const std::string& path, int64_t limit);

  UploadResult UploadAll(const std::vector<UploadJob>& jobs, const UploadProgress& progress = {});
  // UploadAll where each file is written to a hidden sibling and put in
  // place of its target (as ReplaceAll does) only once whole and closed;
  // a copy that does not take its place is removed. Small files go in
  // batches (bounded in files and bytes): the opens of a batch, its writes
  // and closes, its swaps in one to three steps; the next batch's folders and
  // opens go out with this one's writes, and its writes with this one's
  // swaps. Progress keeps UploadAll's order; a stop leaves no copy of any
  // batch not yet in place, nor the folders of one not yet begun.
  UploadResult UploadStaged(const std::vector<UploadJob>& jobs, const UploadProgress& progress = {});
  DownloadResult DownloadDir(const std::string& remote, const std::string& local,
                             const DownloadProgress& progress = {});

  ConnState& state() { return *st_; }

 private:
  friend Result<ConnPtr> Dial(std::string_view, int, std::string_view, std::string_view,
                              const DialOptions&);
  std::unique_ptr<ConnState> st_;
};

struct ShellState;

// The remote login shell of one terminal pane. Standard output and standard
// error arrive merged through Read, handed over chunk by chunk: a reader that
// does not read holds the remote side back through SSH flow control.
class Shell final : public termview::Terminal {
 public:
  explicit Shell(std::unique_ptr<ShellState> st);
  ~Shell() override;
  // Ends the shell and the whole connection under it; every call returns the
  // first call's result. Wakes a pending Read at once.
  Status Close() override;
  // 0 means end of output: both streams ended and everything was read, or
  // the shell was closed.
  Result<size_t> Read(char* buf, size_t len) override;
  Status Resize(int rows, int cols) override;
  Result<size_t> Write(std::string_view data) override;

 private:
  std::unique_ptr<ShellState> st_;
};

}  // namespace kelvaro::sshsess
