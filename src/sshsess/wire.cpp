// SFTP requests framed by hand on the session's channel: pipelined reads and
// writes, and directory listings that keep whole names.
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "sshsess/sftpclient.h"

namespace kelvaro::sshsess {

namespace {

using wire::kFxpClose, wire::kFxpRead, wire::kFxpWrite, wire::kFxpReaddir, wire::kFxpMkdir, wire::kFxpStatus,
    wire::kFxpData, wire::kFxpName, wire::protocolError;

// A silent server fails the operation after this long without a byte.
constexpr auto kReplyTimeout = std::chrono::seconds(30);
// The connection's lock is let go this often while a reply is awaited, so
// that other operations on the connection go on meanwhile.
constexpr int kReadSliceMs = 20;

uint32_t getU32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

void notePeak(std::atomic<size_t>& peak, size_t n) {
  size_t cur = peak.load();
  while (n > cur && !peak.compare_exchange_weak(cur, n)) {
  }
}

}  // namespace

WireStats& wireStats() {
  static WireStats s;
  return s;
}

namespace wire {

void putU32(std::string& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}
void putU64(std::string& b, uint64_t v) {
  putU32(b, static_cast<uint32_t>(v >> 32));
  putU32(b, static_cast<uint32_t>(v));
}
void putString(std::string& b, std::string_view v) {
  putU32(b, static_cast<uint32_t>(v.size()));
  b.append(v);
}

std::string begin(uint8_t t, uint32_t id) {
  std::string p(4, '\0');
  p.push_back(static_cast<char>(t));
  putU32(p, id);
  return p;
}

void seal(std::string& pkt) {
  uint32_t n = static_cast<uint32_t>(pkt.size() - 4);
  for (int i = 0; i < 4; ++i) pkt[i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
}

std::string_view handleOf(sftp_file f) {
  return {static_cast<const char*>(ssh_string_data(f->handle)), ssh_string_len(f->handle)};
}

uint32_t Cursor::u32() {
  if (!ok || s.size() < 4) {
    ok = false;
    return 0;
  }
  uint32_t v = getU32(s.data());
  s.remove_prefix(4);
  return v;
}

uint64_t Cursor::u64() {
  uint64_t hi = u32();
  return (hi << 32) | u32();
}

std::string_view Cursor::str() {
  uint32_t n = u32();
  if (!ok || s.size() < n) {
    ok = false;
    return {};
  }
  std::string_view v = s.substr(0, n);
  s.remove_prefix(n);
  return v;
}

uint32_t statusCode(std::string_view body) {
  Cursor c{body};
  uint32_t code = c.u32();
  return c.ok ? code : SSH_FX_FAILURE;
}

Error statusError(std::string_view body, uint32_t* code) {
  Cursor c{body};
  uint32_t sc = c.u32();
  std::string_view msg = c.str();
  if (code) *code = c.ok || body.size() >= 4 ? sc : SSH_FX_FAILURE;
  return Error("SFTP server: " + std::string(msg));
}

bool parseEntry(Cursor& c, FileEntry& e) {
  e.name = std::string(c.str());
  (void)c.str();  // the long name, as ls would print it
  return parseAttrs(c, e);
}

bool parseAttrs(Cursor& c, FileEntry& e) {
  uint32_t flags = c.u32();
  uint32_t perm = 0;
  bool havePerm = false;
  if (flags & SSH_FILEXFER_ATTR_SIZE) e.size = static_cast<int64_t>(c.u64());
  if (flags & SSH_FILEXFER_ATTR_UIDGID) {
    (void)c.u32();
    (void)c.u32();
  }
  if (flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
    perm = c.u32();
    havePerm = true;
  }
  if (flags & SSH_FILEXFER_ATTR_ACMODTIME) {
    (void)c.u32();
    e.modTime = c.u32();
  }
  if (flags & SSH_FILEXFER_ATTR_EXTENDED) {
    uint32_t n = c.u32();
    for (uint32_t i = 0; i < n && c.ok; ++i) {
      (void)c.str();
      (void)c.str();
    }
  }
  e.perm = perm & 07777;
  e.type = FileType::Other;
  if (havePerm) {
    switch (perm & S_IFMT) {
      case S_IFREG: e.type = FileType::Regular; break;
      case S_IFDIR: e.type = FileType::Dir; break;
      case S_IFLNK: e.type = FileType::Symlink; break;
      default: break;
    }
  }
  return c.ok;
}

}  // namespace wire

// ---- The channel ----------------------------------------------------------------

SftpWire::SftpWire(SftpClient& c) : c_(c) {}

void SftpWire::reserve(size_t window) {
  if (buf_.size() < window + kMaxReply) buf_.resize(window + kMaxReply);
}

size_t SftpWire::window() {
  std::lock_guard l(c_.conn().mu);
  return ssh_channel_window_size(c_.session()->channel);
}

Status SftpWire::send(const std::string& pkt) {
  if (broken_) return protocolError("channel out of step");
  std::lock_guard l(c_.conn().mu);
  int w = ssh_channel_write(c_.session()->channel, pkt.data(), static_cast<uint32_t>(pkt.size()));
  if (w != static_cast<int>(pkt.size())) {
    // Part of a request may have gone out: the channel is out of step.
    broken_ = true;
    return Error(sshErrorText(c_.conn().session));
  }
  return {};
}

Result<size_t> SftpWire::sendSome(std::string_view bytes) {
  if (broken_) return protocolError("channel out of step");
  std::lock_guard l(c_.conn().mu);
  ssh_channel ch = c_.session()->channel;
  const size_t n = std::min<size_t>(bytes.size(), ssh_channel_window_size(ch));
  if (n == 0) return size_t{0};
  int w = ssh_channel_write(ch, bytes.data(), static_cast<uint32_t>(n));
  if (w != static_cast<int>(n)) {
    broken_ = true;
    return Error(sshErrorText(c_.conn().session));
  }
  return n;
}

void SftpWire::compact() {
  if (buf_.empty()) reserve(256 * 1024);
  if (rd_ > 0) {
    std::memmove(buf_.data(), buf_.data() + rd_, wr_ - rd_);
    wr_ -= rd_;
    rd_ = 0;
  }
}

// One read under the lock; timeoutMs 0 takes only what has arrived.
Status SftpWire::readSome(ssh_channel ch, uint32_t count, int timeoutMs, int* got) {
  int r = timeoutMs > 0 ? ssh_channel_read_timeout(ch, buf_.data() + wr_, count, 0, timeoutMs)
                        : ssh_channel_read_nonblocking(ch, buf_.data() + wr_, count, 0);
  if (r < 0 && r != SSH_AGAIN) {
    broken_ = true;
    return Error(sshErrorText(c_.conn().session));
  }
  if (r <= 0 && (ssh_channel_is_eof(ch) || !ssh_channel_is_open(ch))) {
    broken_ = true;
    return protocolError("channel closed");
  }
  *got = r > 0 ? r : 0;
  wr_ += static_cast<size_t>(*got);
  sinceGrow_ += static_cast<size_t>(*got);
  return {};
}

Status SftpWire::fill() {
  compact();
  auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  for (;;) {
    int got = 0;
    {
      std::lock_guard l(c_.conn().mu);
      ssh_channel ch = c_.session()->channel;
      // Asking for more than the server may still send is what makes libssh
      // open the channel window (to what was asked). That is done once half
      // of the last opening was read; in between a read asks for no more
      // than is open, so that not every small reply sends a window adjust.
      const size_t free = buf_.size() - wr_;
      size_t count = free;
      if (sinceGrow_ < granted_ / 2) {
        count = std::min(free, granted_ - sinceGrow_);
      } else {
        granted_ = free;
        sinceGrow_ = 0;
      }
      if (auto s = readSome(ch, static_cast<uint32_t>(count), kReadSliceMs, &got); !s) return s;
    }
    if (got > 0) return {};
    if (c_.conn().closed) {
      broken_ = true;
      return Error(kConnClosed);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      broken_ = true;
      return Error(std::strerror(ETIMEDOUT));
    }
  }
}

bool SftpWire::replyDue() const {
  return wr_ - rd_ >= 4 && wr_ - rd_ >= 4 + size_t{getU32(buf_.data() + rd_)};
}

Status SftpWire::pump(int ms) {
  if (broken_) return protocolError("channel out of step");
  compact();
  for (int pass = 0; pass < 2; ++pass) {
    {
      std::lock_guard l(c_.conn().mu);
      ssh_channel ch = c_.session()->channel;
      // Reading processes every packet that has come, the window's
      // openings among them, even when none of it is for this channel.
      const size_t free = buf_.size() - wr_;
      int got = 0;
      if (free > 0)
        if (auto s = readSome(ch, static_cast<uint32_t>(free), 0, &got); !s) return s;
      if (got > 0 || pass == 1) return {};
    }
    if (c_.conn().closed) {
      broken_ = true;
      return Error(kConnClosed);
    }
    // Waiting outside the lock; another reader of the connection may take
    // the bytes first, hence the short wait.
    pollfd p{c_.conn().fd, POLLIN, 0};
    (void)::poll(&p, 1, ms);
  }
  return {};
}

Result<SftpReply> SftpWire::receive() {
  if (broken_) return protocolError("channel out of step");
  while (wr_ - rd_ < 4)
    if (auto s = fill(); !s) return s.error();
  uint32_t len = getU32(buf_.data() + rd_);
  if (len < 5 || len > kMaxReply) {
    broken_ = true;
    return protocolError("malformed reply");
  }
  while (wr_ - rd_ < 4 + size_t{len})
    if (auto s = fill(); !s) return s.error();
  const char* p = buf_.data() + rd_ + 4;
  rd_ += 4 + size_t{len};
  SftpReply r;
  r.type = static_cast<uint8_t>(p[0]);
  r.id = getU32(p + 1);
  r.body = std::string_view(p + 5, len - 5);
  return r;
}

SftpWire& SftpClient::wire() {
  if (!wire_) wire_ = std::make_unique<SftpWire>(*this);
  return *wire_;
}

void SftpClient::forget(sftp_file f) {
  std::lock_guard l(c_.mu);
  if (f->handle) ssh_string_free(f->handle);
  f->handle = nullptr;
  sftp_close(f);  // with no handle it only frees
}

namespace {

Status sendClose(SftpWire& w, sftp_file f, uint32_t id) {
  std::string pkt = wire::begin(kFxpClose, id);
  wire::putString(pkt, wire::handleOf(f));
  wire::seal(pkt);
  return w.send(pkt);
}

}  // namespace

// ---- Reading ----------------------------------------------------------------------

PipelinedReader::PipelinedReader(SftpClient& c, sftp_file f, int64_t sizeHint)
    : w_(c.wire()), f_(f), sizeHint_(sizeHint) {
  chunk_ = std::min(kChunk, c.limits(sizeHint < 0 ? UINT64_MAX : static_cast<uint64_t>(sizeHint)).read);
  maxDepth_ = std::max<size_t>(4, kWindow / chunk_);
  depth_ = sizeHint < 0 ? 4 : maxDepth_;
  w_.reserve(kWindow);
}

PipelinedReader::~PipelinedReader() { (void)close(); }

Error PipelinedReader::fail(Error e) {
  if (!err_) err_ = e;
  return e;
}

Status PipelinedReader::sendRead(uint64_t off, uint32_t len) {
  uint32_t id = w_.newId();
  std::string pkt = wire::begin(kFxpRead, id);
  wire::putString(pkt, wire::handleOf(f_));
  wire::putU64(pkt, off);
  wire::putU32(pkt, len);
  wire::seal(pkt);
  if (auto s = w_.send(pkt); !s) return fail(s.error());
  pending_.push_back({id, off, len});
  peak_ = std::max(peak_, pending_.size());
  notePeak(wireStats().readsInFlight, pending_.size());
  size_t bytes = 0;
  for (const auto& r : pending_) bytes += r.len;
  notePeak(wireStats().readBytesInFlight, bytes);
  return {};
}

Status PipelinedReader::issue() {
  while (!gaps_.empty() && pending_.size() < depth_) {
    auto [off, len] = gaps_.front();
    gaps_.pop_front();
    if (off >= eofAt_) continue;
    if (auto s = sendRead(off, len); !s) return s;
  }
  // With a known size: requests that end at it, and one at it to see the
  // end, all in the same round trip.
  const uint64_t size = sizeHint_ < 0 ? UINT64_MAX : static_cast<uint64_t>(sizeHint_);
  while (pending_.size() < depth_ && requested_ < eofAt_ && (pending_.empty() || requested_ <= size)) {
    uint32_t len = chunk_;
    if (requested_ < size && size - requested_ < len) len = static_cast<uint32_t>(size - requested_);
    if (auto s = sendRead(requested_, len); !s) return s;
    requested_ += len;
  }
  return {};
}

Result<std::string_view> PipelinedReader::next() {
  for (;;) {
    if (err_) return *err_;
    if (closed_) return protocolError("file closed");
    if (auto it = early_.find(next_); it != early_.end()) {
      held_ = std::move(it->second);
      early_.erase(it);
      next_ += held_.size();
      return std::string_view(held_);
    }
    if (next_ >= eofAt_) return std::string_view();
    if (auto s = issue(); !s) return s.error();
    if (pending_.empty()) return fail(protocolError("read stalled"));
    auto rep = w_.receive();
    if (!rep) return fail(rep.error());
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Req& r) { return r.id == rep->id; });
    if (it == pending_.end()) {
      w_.breakOff();
      return fail(protocolError("unexpected reply"));
    }
    Req req = *it;
    pending_.erase(it);
    if (rep->type == kFxpStatus) {
      uint32_t code = 0;
      Error e = wire::statusError(rep->body, &code);
      if (code != SSH_FX_EOF) return fail(e);
      eofAt_ = std::min(eofAt_, req.off);
      continue;
    }
    if (rep->type != kFxpData) {
      w_.breakOff();
      return fail(protocolError("unexpected reply"));
    }
    wire::Cursor c{rep->body};
    std::string_view data = c.str();
    if (!c.ok || data.size() > req.len) {
      w_.breakOff();
      return fail(protocolError("malformed reply"));
    }
    if (data.empty()) {
      eofAt_ = std::min(eofAt_, req.off);
      continue;
    }
    if (data.size() < req.len) {
      // The rest of the range is asked again; later requests of the server's
      // smaller size run into no more short replies.
      gaps_.push_front({req.off + data.size(), static_cast<uint32_t>(req.len - data.size())});
      chunk_ = std::max<uint32_t>(4096, static_cast<uint32_t>(data.size()));
    } else if (sizeHint_ < 0 && depth_ < maxDepth_) {
      depth_ = std::min(maxDepth_, depth_ * 2);
    }
    if (req.off == next_) {
      next_ += data.size();
      return data;
    }
    if (req.off > next_ && req.off < eofAt_) early_.emplace(req.off, std::string(data));
  }
}

Status PipelinedReader::close() {
  if (closed_) return *closed_;
  Status result;
  if (!w_.broken()) {
    uint32_t closeId = w_.newId();
    result = sendClose(w_, f_, closeId);
    bool closeDue = result.ok();
    while (!w_.broken() && (closeDue || !pending_.empty())) {
      auto rep = w_.receive();
      if (!rep) {
        if (closeDue) result = rep.error();
        break;
      }
      if (closeDue && rep->id == closeId) {
        closeDue = false;
        if (rep->type != kFxpStatus) {
          w_.breakOff();
          result = protocolError("unexpected reply");
        } else if (wire::statusCode(rep->body) != SSH_FX_OK) {
          result = wire::statusError(rep->body);
        }
        continue;
      }
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Req& r) { return r.id == rep->id; });
      if (it == pending_.end()) {
        w_.breakOff();
        if (closeDue) result = protocolError("unexpected reply");
        break;
      }
      pending_.erase(it);
    }
  } else {
    result = protocolError("channel out of step");
  }
  pending_.clear();
  w_.client().forget(f_);
  closed_ = result;
  return result;
}

// ---- Writing ----------------------------------------------------------------------

PipelinedWriter::PipelinedWriter(SftpClient& c, sftp_file f, uint64_t size)
    : w_(c.wire()), f_(f), offset_(f->offset), chunk_(c.limits(size).write) {}

PipelinedWriter::~PipelinedWriter() { (void)close(); }

Status PipelinedWriter::fail(Error e) {
  pending_.clear();
  pendingBytes_ = 0;
  closeSent_ = false;
  out_.clear();
  outPos_ = 0;
  if (!err_) err_ = e;
  return e;
}

Status PipelinedWriter::takeReply() {
  auto rep = w_.receive();
  if (!rep) return fail(rep.error());
  if (closeSent_ && rep->id == closeId_) {
    closeSent_ = false;
    if (rep->type != kFxpStatus) {
      w_.breakOff();
      closeErr_ = protocolError("unexpected reply");
    } else if (wire::statusCode(rep->body) != SSH_FX_OK) {
      closeErr_ = wire::statusError(rep->body);
    }
    return {};
  }
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == rep->id; });
  if (it == pending_.end() || rep->type != kFxpStatus) {
    w_.breakOff();
    return fail(protocolError("unexpected reply"));
  }
  pendingBytes_ -= it->second;
  pending_.erase(it);
  if (wire::statusCode(rep->body) != SSH_FX_OK && !err_) err_ = wire::statusError(rep->body);
  return {};
}

Status PipelinedWriter::push() {
  if (outPos_ >= out_.size()) return {};
  auto sent = w_.sendSome(std::string_view(out_).substr(outPos_));
  if (!sent) return fail(sent.error());
  outPos_ += *sent;
  return {};
}

Status PipelinedWriter::flush() {
  // How long one wait for the window lasts; the wait ends early when
  // anything arrives.
  constexpr int kWindowWaitMs = 5;
  for (;;) {
    if (auto s = push(); !s) return s;
    if (outPos_ >= out_.size()) return {};
    // The replies that came meanwhile are taken, so that a failed write
    // stops the upload early. A request begun is sent whole even then:
    // the channel would be out of step otherwise.
    while (w_.replyDue())
      if (auto s = takeReply(); !s) return s;
    if (auto s = w_.pump(kWindowWaitMs); !s) return fail(s.error());
  }
}

Status PipelinedWriter::queue(const char* p, size_t n) {
  if (auto s = flush(); !s) return s;
  if (err_) return *err_;
  while (pending_.size() >= kDepth) {
    if (auto s = takeReply(); !s) return s;
    if (err_) return *err_;
  }
  uint32_t id = w_.newId();
  out_ = wire::begin(kFxpWrite, id);
  wire::putString(out_, wire::handleOf(f_));
  wire::putU64(out_, offset_);
  wire::putString(out_, std::string_view(p, n));
  wire::seal(out_);
  outPos_ = 0;
  pending_.push_back({id, static_cast<uint32_t>(n)});
  pendingBytes_ += n;
  notePeak(wireStats().writesInFlight, pending_.size());
  notePeak(wireStats().writeBytesInFlight, pendingBytes_);
  offset_ += n;
  return push();
}

Status PipelinedWriter::write(const char* p, size_t n) {
  if (err_) return *err_;
  if (closed_) return protocolError("file closed");
  while (n > 0) {
    const size_t take = std::min<size_t>(n, chunk_);
    if (auto s = queue(p, take); !s) return s;
    if (err_) return *err_;
    p += take;
    n -= take;
  }
  return {};
}

Status PipelinedWriter::close() {
  if (closed_) return *closed_;
  if (!w_.broken()) {
    if (flush().ok()) {
      closeId_ = w_.newId();
      out_ = wire::begin(kFxpClose, closeId_);
      wire::putString(out_, wire::handleOf(f_));
      wire::seal(out_);
      outPos_ = 0;
      closeSent_ = true;
      if (auto s = flush(); !s && !closeErr_) closeErr_ = s.error();
    }
    while (!w_.broken() && (closeSent_ || !pending_.empty())) (void)takeReply();
    if (closeSent_ && !closeErr_) closeErr_ = protocolError("no answer to the close");
  } else if (!err_) {
    err_ = protocolError("channel out of step");
  }
  w_.client().forget(f_);
  if (err_) closed_ = Status(*err_);
  else if (closeErr_) closed_ = Status(*closeErr_);
  else closed_ = Status();
  return *closed_;
}

// ---- The server's limits ------------------------------------------------------------

// Requests carry 32 KiB, all that every server must take, unless the server
// names larger limits itself. A transfer that fits in one request does not ask.
SftpClient::Limits SftpClient::limits(uint64_t knownSize) {
  if (limits_) return *limits_;
  Limits l;
  if (knownSize <= l.read) return l;
  int supported;
  {
    std::lock_guard lock(c_.mu);
    supported = sftp_extension_supported(s_, "limits@openssh.com", "1");
  }
  limits_ = l;
  if (!supported) return l;
  SftpWire& w = wire();
  uint32_t id = w.newId();
  std::string pkt = wire::begin(SSH_FXP_EXTENDED, id);
  wire::putString(pkt, "limits@openssh.com");
  wire::seal(pkt);
  if (!w.send(pkt)) return l;
  auto rep = w.receive();
  if (!rep) return l;
  if (rep->id != id) {
    w.breakOff();
    return l;
  }
  if (rep->type != SSH_FXP_EXTENDED_REPLY) return l;
  wire::Cursor c{rep->body};
  (void)c.u64();  // packet length
  uint64_t rd = c.u64(), wr = c.u64();
  if (!c.ok) return l;
  // Room for the request's own fields below the largest request we send.
  constexpr uint64_t kMax = 256 * 1024 - 1024;
  constexpr uint64_t kMaxWrite = kMax;
  if (rd > 0) l.read = static_cast<uint32_t>(std::clamp<uint64_t>(rd, 4096, kMax));
  if (wr > 0) l.write = static_cast<uint32_t>(std::clamp<uint64_t>(wr, 4096, kMaxWrite));
  limits_ = l;
  return l;
}

// ---- Folders ----------------------------------------------------------------------

// libssh's own mkdir asks again after a failure, to tell an existing path
// apart; a batch that looks for itself needs only the one request.
Status SftpClient::mkdirOnce(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error(kBadPath);
  SftpWire& w = wire();
  uint32_t id = w.newId();
  std::string pkt = wire::begin(kFxpMkdir, id);
  wire::putString(pkt, path);
  wire::putU32(pkt, SSH_FILEXFER_ATTR_PERMISSIONS);
  wire::putU32(pkt, 0755);
  wire::seal(pkt);
  if (auto s = w.send(pkt); !s) return s;
  auto rep = w.receive();
  if (!rep) return rep.error();
  if (rep->id != id || rep->type != kFxpStatus) {
    w.breakOff();
    return protocolError("unexpected reply");
  }
  if (wire::statusCode(rep->body) != SSH_FX_OK) return wire::statusError(rep->body);
  return {};
}

// ---- Listing ----------------------------------------------------------------------

// A listing in two round trips: OPENDIR, then a window of READDIRs and the
// CLOSE sent together; a server answers READDIR past the end with EOF, so a
// folder that fits the window is read whole with its handle closed. One that
// does not is read again with a window sixteen times as large.
Result<std::vector<FileEntry>> SftpClient::list(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error(kBadPath);
  SftpWire& w = wire();
  for (size_t window = 4;; window *= 16) {
    std::string handle;
    {
      std::lock_guard l(c_.mu);
      sftp_dir d = sftp_opendir(s_, path.c_str());
      if (!d) return lastError();
      handle.assign(static_cast<const char*>(ssh_string_data(d->handle)), ssh_string_len(d->handle));
      // Closed on the wire below, not by libssh.
      ssh_string_free(d->handle);
      d->handle = nullptr;
      (void)sftp_closedir(d);
    }
    std::string batch;
    std::vector<uint32_t> ids;
    for (size_t i = 0; i <= window; ++i) {
      const uint32_t id = w.newId();
      std::string pkt = wire::begin(i < window ? kFxpReaddir : kFxpClose, id);
      wire::putString(pkt, handle);
      wire::seal(pkt);
      batch += pkt;
      ids.push_back(id);
    }
    if (auto st = w.send(batch); !st) return st.error();
    std::vector<FileEntry> out;
    std::optional<Error> err;
    bool eof = false;
    // Every reply is taken, whatever came before it, so that the channel
    // stays in step.
    for (size_t i = 0; i < ids.size(); ++i) {
      auto rep = w.receive();
      if (!rep) return rep.error();
      if (rep->id != ids[i]) {
        w.breakOff();
        return protocolError("unexpected reply");
      }
      if (i == window) {  // the CLOSE
        if (rep->type != kFxpStatus) {
          w.breakOff();
          return protocolError("unexpected reply");
        }
        if (wire::statusCode(rep->body) != SSH_FX_OK && !err && eof) err = wire::statusError(rep->body);
        continue;
      }
      if (eof || err) continue;
      if (rep->type == kFxpStatus) {
        uint32_t code = 0;
        Error e = wire::statusError(rep->body, &code);
        if (code == SSH_FX_EOF) eof = true;
        else err = e;
        continue;
      }
      if (rep->type != kFxpName) {
        w.breakOff();
        return protocolError("unexpected reply");
      }
      wire::Cursor c{rep->body};
      uint32_t count = c.u32();
      for (uint32_t k = 0; k < count && c.ok; ++k) {
        FileEntry e;
        if (!wire::parseEntry(c, e)) break;
        if (e.name == "." || e.name == "..") continue;
        out.push_back(std::move(e));
      }
      if (!c.ok) err = protocolError("malformed reply");
    }
    if (err) return *err;
    if (eof) return out;
  }
}

}  // namespace kelvaro::sshsess
