// One SFTP channel on a connection, each libssh call under the connection's
// lock so that operations and the shell interleave call by call.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "sshsess/internal.h"

namespace kelvaro::sshsess {

// An SFTP failure with the server's status code, for Remove's choice.
struct SftpError {
  int code = 0;
  Error err;
};

class SftpWire;

class SftpClient {
 public:
  static Result<std::unique_ptr<SftpClient>> open(ConnState& c);
  ~SftpClient();
  // Still fit for another operation: the connection open, the channel open
  // and in step.
  bool sound();

  Result<FileEntry> stat(const std::string& path, bool follow, int* code = nullptr);
  Result<std::vector<FileEntry>> list(const std::string& path);
  Status mkdir(const std::string& path);
  // One MKDIR request and its answer, nothing more.
  Status mkdirOnce(const std::string& path);
  Status rename(const std::string& a, const std::string& b);
  Status unlink(const std::string& path, int* code);
  Status rmdir(const std::string& path, int* code);
  Status chmod(const std::string& path, uint32_t mode);
  Result<sftp_file> openFile(const std::string& path, int flags, mode_t mode, int* code = nullptr);
  // Frees a file whose handle was closed on the wire (or cannot be).
  void forget(sftp_file f);

  ConnState& conn() { return c_; }
  sftp_session session() { return s_; }
  SftpWire& wire();

  // Bytes per read and per write request. The server is asked once, and
  // only for a transfer larger than one request of the default size.
  struct Limits {
    uint32_t read = 32 * 1024;
    uint32_t write = 32 * 1024;
  };
  Limits limits(uint64_t knownSize = UINT64_MAX);

 private:
  SftpClient(ConnState& c, sftp_session s) : c_(c), s_(s) {}
  Error lastError(int* code = nullptr);  // under the lock
  ConnState& c_;
  sftp_session s_;
  std::unique_ptr<SftpWire> wire_;
  std::optional<Limits> limits_;
};

// SFTP requests framed here and sent on the session's own channel, with
// their replies taken off that channel here too. libssh 0.10 has no
// pipelined writes, reads with at most a small channel window, and names cut
// at the first NUL; this is the way round all three. libssh itself refuses
// replies to requests it did not send, so every request sent here is
// answered and taken here before libssh reads from the channel again.
struct SftpReply {
  uint8_t type = 0;
  uint32_t id = 0;
  std::string_view body;  // what follows the id; valid until the next receive
};

class SftpWire {
 public:
  explicit SftpWire(SftpClient& c);
  // The receive buffer, and with it the channel window that the server may
  // fill before we read: requests in flight never wait on the window.
  void reserve(size_t window);
  uint32_t newId() { return nextId_++; }
  // What the channel's send window takes now without waiting.
  size_t window();
  Status send(const std::string& pkt);
  // Sends as much of the bytes as the send window takes now, without
  // waiting for it to open; how many went. A request may so go out in
  // parts: this channel carries one operation, so nothing comes between.
  Result<size_t> sendSome(std::string_view bytes);
  Result<SftpReply> receive();
  // A whole reply has arrived and waits to be received.
  bool replyDue() const;
  // Takes what has arrived off the connection (replies, and the server's
  // openings of the send window); when nothing had, waits up to ms for it.
  Status pump(int ms);
  bool broken() const { return broken_; }
  void breakOff() { broken_ = true; }
  SftpClient& client() { return c_; }

  static constexpr size_t kMaxReply = 256 * 1024 + 1024;

 private:
  Status fill();
  void compact();
  Status readSome(ssh_channel ch, uint32_t count, int timeoutMs, int* got);
  SftpClient& c_;
  std::vector<char> buf_;
  size_t rd_ = 0, wr_ = 0;
  size_t granted_ = 0;    // what the last read that opened the window asked for
  size_t sinceGrow_ = 0;  // bytes read since
  uint32_t nextId_ = 0x80000000u;  // far from libssh's own counter
  bool broken_ = false;            // out of step: nothing more is sent or read
};

// Request framing and reply parsing shared by the readers and writers.
namespace wire {
// Packet types (SFTP version 3).
inline constexpr uint8_t kFxpOpen = 3, kFxpClose = 4, kFxpRead = 5, kFxpWrite = 6, kFxpLstat = 7,
                         kFxpSetstat = 9, kFxpReaddir = 12, kFxpRemove = 13, kFxpMkdir = 14, kFxpRmdir = 15,
                         kFxpRename = 18,
                         kFxpStatus = 101, kFxpHandle = 102, kFxpData = 103, kFxpName = 104, kFxpAttrs = 105;
inline Error protocolError(const char* what) { return Error(std::string("SFTP: ") + what); }
void putU32(std::string& b, uint32_t v);
void putU64(std::string& b, uint64_t v);
void putString(std::string& b, std::string_view v);
// A request of type t with the given id; the caller appends the fields and
// then calls seal to write the length in front.
std::string begin(uint8_t t, uint32_t id);
void seal(std::string& pkt);
std::string_view handleOf(sftp_file f);
struct Cursor {
  std::string_view s;
  bool ok = true;
  uint32_t u32();
  uint64_t u64();
  std::string_view str();
};
// The error of a STATUS reply that is not OK, in libssh's words.
Error statusError(std::string_view body, uint32_t* code = nullptr);
uint32_t statusCode(std::string_view body);
// A directory entry of a NAME reply (version 3 attributes).
bool parseEntry(Cursor& c, FileEntry& e);
// The attributes alone, as an ATTRS reply carries them (the name is left).
bool parseAttrs(Cursor& c, FileEntry& e);
}  // namespace wire

// Reads a remote file in order with many requests in flight, in a channel
// window large enough for all of them.
class PipelinedReader {
 public:
  // sizeHint: the listed size, or -1 (then the pipeline starts small and
  // doubles with each reply).
  PipelinedReader(SftpClient& c, sftp_file f, int64_t sizeHint = -1);
  ~PipelinedReader();
  // The next bytes of the file; empty at the end. Valid until the next call.
  Result<std::string_view> next();
  // Closes the remote handle (after the replies still due) and frees the
  // file; the server's answer to the close. Later calls repeat it.
  Status close();
  size_t inFlightPeak() const { return peak_; }

  static constexpr uint32_t kChunk = 256 * 1024;  // at most, within the server's limit
  static constexpr size_t kWindow = 8 << 20;

 private:
  struct Req {
    uint32_t id;
    uint64_t off;
    uint32_t len;
  };
  Status issue();
  Status sendRead(uint64_t off, uint32_t len);
  Error fail(Error e);
  SftpWire& w_;
  sftp_file f_;
  int64_t sizeHint_;
  std::deque<Req> pending_;
  std::deque<std::pair<uint64_t, uint32_t>> gaps_;  // ranges a short reply left out
  std::map<uint64_t, std::string> early_;            // replies ahead of their turn
  std::string held_;
  uint64_t next_ = 0;       // end of the bytes handed out
  uint64_t requested_ = 0;  // end of the sequential requests
  uint64_t eofAt_ = UINT64_MAX;
  uint32_t chunk_;
  size_t maxDepth_;
  size_t depth_;
  size_t peak_ = 0;
  std::optional<Error> err_;
  std::optional<Status> closed_;
};

// Writes a remote file in order with several write requests in flight. The
// bytes go out as fast as the server opens the channel window, whatever the
// request boundaries, so the window stays full; the close goes out right
// behind the last write, so a small file costs one round trip after its open.
class PipelinedWriter {
 public:
  // size: the bytes to come, when known (a small file asks no limits).
  PipelinedWriter(SftpClient& c, sftp_file f, uint64_t size = UINT64_MAX);
  ~PipelinedWriter();
  // Queues the bytes; may wait for earlier replies. A failure of an earlier
  // request may surface here.
  Status write(const char* p, size_t n);
  // Closes the handle and takes every reply: the first write failure, else
  // the close's. The file is freed; later calls repeat the result.
  Status close();
  bool writeFailed() const { return err_.has_value(); }

  static constexpr size_t kDepth = 64;

 private:
  // Queues n bytes (at most one request's worth) as one write request.
  Status queue(const char* p, size_t n);
  // Sends what the window takes of the queued request now.
  Status push();
  // Sends the whole queued request, taking replies and window openings as
  // they come.
  Status flush();
  Status takeReply();
  Status fail(Error e);
  SftpWire& w_;
  sftp_file f_;
  std::deque<std::pair<uint32_t, uint32_t>> pending_;  // id and bytes
  size_t pendingBytes_ = 0;
  uint32_t closeId_ = 0;
  bool closeSent_ = false;
  uint64_t offset_;
  uint32_t chunk_;
  std::optional<Error> err_;       // first write failure; nothing more is sent
  std::optional<Error> closeErr_;
  std::optional<Status> closed_;
  std::string out_;    // the request being sent
  size_t outPos_ = 0;  // how much of it went
};

FileEntry entryFrom(sftp_attributes a);

// Puts the finished copy tmp in place of target: an existing regular file is
// moved aside first and put back if the swap fails; its permission bits go
// over to the copy.
Status replaceWith(SftpClient& c, const std::string& tmp, const std::string& target);

}  // namespace kelvaro::sshsess
