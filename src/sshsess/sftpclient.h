// One SFTP channel on a connection, each libssh call under the connection's
// lock so that operations and the shell interleave call by call.
#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "sshsess/internal.h"

namespace kelvaro::sshsess {

// An SFTP failure with the server's status code, for Remove's choice.
struct SftpError {
  int code = 0;
  Error err;
};

class SftpClient {
 public:
  static Result<std::unique_ptr<SftpClient>> open(ConnState& c);
  ~SftpClient();

  Result<FileEntry> stat(const std::string& path, bool follow, int* code = nullptr);
  Result<std::vector<FileEntry>> list(const std::string& path);
  Status mkdir(const std::string& path);
  Status rename(const std::string& a, const std::string& b);
  Status unlink(const std::string& path, int* code);
  Status rmdir(const std::string& path, int* code);
  Result<sftp_file> openFile(const std::string& path, int flags, mode_t mode);
  Status closeFile(sftp_file f);
  Status write(sftp_file f, const char* p, size_t n);
  Result<size_t> read(sftp_file f, char* p, size_t n);

  ConnState& conn() { return c_; }

 private:
  SftpClient(ConnState& c, sftp_session s) : c_(c), s_(s) {}
  Error lastError(int* code = nullptr);  // under the lock
  ConnState& c_;
  sftp_session s_;
};

// Reads a remote file in order with several requests in flight.
class PipelinedReader {
 public:
  // sizeHint: the listed size, or -1; beyond it one request at a time.
  PipelinedReader(SftpClient& c, sftp_file f, int64_t sizeHint = -1) : c_(c), f_(f), sizeHint_(sizeHint) {}
  ~PipelinedReader();
  // Next bytes of the file into buf (up to kChunk); 0 at the end.
  Result<size_t> next(char* buf);
  static constexpr uint32_t kChunk = 32 * 1024;
  static constexpr size_t kDepth = 32;

 private:
  struct Req {
    int id;
    uint32_t len;
  };
  void drain();
  SftpClient& c_;
  sftp_file f_;
  std::deque<Req> pending_;
  int64_t sizeHint_;
  uint64_t offset_ = 0;     // end of the bytes handed out
  uint64_t requested_ = 0;  // end of the bytes asked for
  bool eof_ = false;
};

// Writes a remote file in order with several write requests in flight.
// libssh 0.10 only has a synchronous sftp_write (one round trip per chunk),
// so the requests are framed here and sent on the SFTP session's own
// channel; every reply is taken off that channel here too, before libssh
// reads from it again (it refuses replies to requests it did not send).
class PipelinedWriter {
 public:
  PipelinedWriter(SftpClient& c, sftp_file f);
  ~PipelinedWriter();
  // Queues the bytes; may wait for earlier replies. A failure of an earlier
  // request may surface here.
  Status write(const char* p, size_t n);
  // Waits for every reply; the first failure. Call it before closing the
  // file; later calls only repeat the result.
  Status finish();
  static constexpr size_t kChunk = 32 * 1024;
  static constexpr size_t kDepth = 64;

 private:
  Status send(const char* p, size_t n);
  Status takeReply();
  Status readExact(char* p, size_t n);
  SftpClient& c_;
  sftp_file f_;
  std::deque<uint32_t> pending_;
  uint32_t nextId_ = 0x80000000u;  // far from libssh's own counter
  uint64_t offset_;
  std::optional<Error> err_;  // first failure; nothing more is sent
  bool broken_ = false;       // the channel is out of step: nothing more is read
  bool finished_ = false;
  std::string pkt_;
};

FileEntry entryFrom(sftp_attributes a);

}  // namespace kelvaro::sshsess
