// Single SFTP operations on a connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/random.h"
#include "sshsess/sftpclient.h"
#include "sshsess/localfs.h"

namespace kelvaro::sshsess {

namespace {
// Well under the 256 KiB message limit of the OpenSSH server; halves the
// round trips of synchronous writes.
constexpr size_t kWriteChunk = 64 * 1024;
const char* kNotEditableDir = "不能编辑目录";
const char* kTooLarge = "文件超过 2 MiB，请下载后编辑";
}  // namespace

FileEntry entryFrom(sftp_attributes a) {
  FileEntry e;
  e.name = a->name ? a->name : "";
  e.size = static_cast<int64_t>(a->size);
  e.perm = a->permissions & 07777;
  e.modTime = static_cast<int64_t>(a->mtime);
  switch (a->type) {
    case SSH_FILEXFER_TYPE_REGULAR: e.type = FileType::Regular; break;
    case SSH_FILEXFER_TYPE_DIRECTORY: e.type = FileType::Dir; break;
    case SSH_FILEXFER_TYPE_SYMLINK: e.type = FileType::Symlink; break;
    default: e.type = FileType::Other; break;
  }
  return e;
}

Result<std::unique_ptr<SftpClient>> SftpClient::open(ConnState& c) {
  if (c.closed || !c.session) return Error(kConnClosed);
  std::lock_guard l(c.mu);
  sftp_session s = sftp_new(c.session);
  if (!s) return Error(sshErrorText(c.session));
  if (sftp_init(s) != SSH_OK) {
    Error e(sshErrorText(c.session));
    sftp_free(s);
    return e;
  }
  return std::unique_ptr<SftpClient>(new SftpClient(c, s));
}

SftpClient::~SftpClient() {
  std::lock_guard l(c_.mu);
  sftp_free(s_);
}

Error SftpClient::lastError(int* code) {
  int sc = sftp_get_error(s_);
  if (code) *code = sc;
  return Error(sshErrorText(c_.session));
}

Result<FileEntry> SftpClient::stat(const std::string& path, bool follow, int* code) {
  std::lock_guard l(c_.mu);
  sftp_attributes a = follow ? sftp_stat(s_, path.c_str()) : sftp_lstat(s_, path.c_str());
  if (!a) return lastError(code);
  FileEntry e = entryFrom(a);
  sftp_attributes_free(a);
  return e;
}

Result<std::vector<FileEntry>> SftpClient::list(const std::string& path) {
  sftp_dir d;
  {
    std::lock_guard l(c_.mu);
    d = sftp_opendir(s_, path.c_str());
    if (!d) return lastError();
  }
  std::vector<FileEntry> out;
  std::optional<Error> err;
  for (;;) {
    std::lock_guard l(c_.mu);
    sftp_attributes a = sftp_readdir(s_, d);
    if (!a) {
      if (!sftp_dir_eof(d)) err = lastError();
      break;
    }
    FileEntry e = entryFrom(a);
    sftp_attributes_free(a);
    if (e.name == "." || e.name == "..") continue;
    out.push_back(std::move(e));
  }
  std::lock_guard l(c_.mu);
  if (sftp_closedir(d) != SSH_NO_ERROR && !err) err = lastError();
  if (err) return *err;
  return out;
}

Status SftpClient::mkdir(const std::string& path) {
  std::lock_guard l(c_.mu);
  if (sftp_mkdir(s_, path.c_str(), 0755) != SSH_OK) return lastError();
  return {};
}

Status SftpClient::rename(const std::string& a, const std::string& b) {
  std::lock_guard l(c_.mu);
  if (sftp_rename(s_, a.c_str(), b.c_str()) != SSH_OK) return lastError();
  return {};
}

Status SftpClient::unlink(const std::string& path, int* code) {
  std::lock_guard l(c_.mu);
  if (sftp_unlink(s_, path.c_str()) != SSH_OK) return lastError(code);
  return {};
}

Status SftpClient::rmdir(const std::string& path, int* code) {
  std::lock_guard l(c_.mu);
  if (sftp_rmdir(s_, path.c_str()) != SSH_OK) return lastError(code);
  return {};
}

Result<sftp_file> SftpClient::openFile(const std::string& path, int flags, mode_t mode) {
  std::lock_guard l(c_.mu);
  sftp_file f = sftp_open(s_, path.c_str(), flags, mode);
  if (!f) return lastError();
  return f;
}

Status SftpClient::closeFile(sftp_file f) {
  std::lock_guard l(c_.mu);
  if (sftp_close(f) != SSH_NO_ERROR) return lastError();
  return {};
}

Status SftpClient::write(sftp_file f, const char* p, size_t n) {
  while (n > 0) {
    size_t piece = std::min(n, kWriteChunk);
    ssize_t w;
    {
      std::lock_guard l(c_.mu);
      w = sftp_write(f, p, piece);
      if (w < 0) return lastError();
    }
    if (w == 0) return Error("write: 0 bytes written");
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

Result<size_t> SftpClient::read(sftp_file f, char* p, size_t n) {
  std::lock_guard l(c_.mu);
  ssize_t r = sftp_read(f, p, n);
  if (r < 0) return lastError();
  return static_cast<size_t>(r);
}

PipelinedReader::~PipelinedReader() { drain(); }

void PipelinedReader::drain() {
  std::string sink(kChunk, '\0');
  while (!pending_.empty()) {
    Req r = pending_.front();
    pending_.pop_front();
    std::lock_guard l(c_.conn().mu);
    // Once libssh has seen the end it answers 0 without taking the reply
    // off its queue; a seek clears that, so every reply is consumed.
    sftp_seek64(f_, offset_);
    if (sftp_async_read(f_, sink.data(), r.len, static_cast<uint32_t>(r.id)) < 0) {
      pending_.clear();
      return;
    }
  }
  requested_ = offset_;
}

Result<size_t> PipelinedReader::next(char* buf) {
  for (;;) {
    while (!eof_ && pending_.size() < kDepth &&
           (pending_.empty() || sizeHint_ < 0 || requested_ <= static_cast<uint64_t>(sizeHint_))) {
      std::lock_guard l(c_.conn().mu);
      int id = sftp_async_read_begin(f_, kChunk);
      if (id < 0) return Error(sshErrorText(c_.conn().session));
      pending_.push_back({id, kChunk});
      requested_ += kChunk;
    }
    if (pending_.empty()) return size_t{0};
    Req r = pending_.front();
    pending_.pop_front();
    int n;
    {
      std::lock_guard l(c_.conn().mu);
      n = sftp_async_read(f_, buf, r.len, static_cast<uint32_t>(r.id));
      if (n < 0) {
        Error e(sshErrorText(c_.conn().session));
        pending_.clear();  // the file is closed next; the replies go with it
        return e;
      }
    }
    if (n == 0) {
      eof_ = true;
      drain();
      return size_t{0};
    }
    offset_ += static_cast<uint64_t>(n);
    if (static_cast<uint32_t>(n) < r.len) {
      // A short reply: the requests behind it start at the wrong offset.
      // Drop them and go on from where this one ended.
      drain();
      std::lock_guard l(c_.conn().mu);
      if (sftp_seek64(f_, offset_) < 0) return Error(sshErrorText(c_.conn().session));
      requested_ = offset_;
    }
    return static_cast<size_t>(n);
  }
}

namespace {

constexpr uint8_t kFxpWrite = 6;
constexpr uint8_t kFxpStatus = 101;
constexpr uint32_t kMaxReply = 256 * 1024;

void putU32(std::string& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}
void putU64(std::string& b, uint64_t v) {
  putU32(b, static_cast<uint32_t>(v >> 32));
  putU32(b, static_cast<uint32_t>(v));
}
uint32_t getU32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

}  // namespace

PipelinedWriter::PipelinedWriter(SftpClient& c, sftp_file f) : c_(c), f_(f), offset_(f->offset) {}

PipelinedWriter::~PipelinedWriter() { (void)finish(); }

Status PipelinedWriter::readExact(char* p, size_t n) {
  while (n > 0) {
    std::lock_guard l(c_.conn().mu);
    ssh_channel ch = f_->sftp->channel;
    int r = ssh_channel_read(ch, p, static_cast<uint32_t>(n), 0);
    if (r < 0) return Error(sshErrorText(c_.conn().session));
    if (r == 0) {
      if (ssh_channel_is_eof(ch) || !ssh_channel_is_open(ch)) return Error("SFTP channel closed");
      return Error(std::strerror(ETIMEDOUT));
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return {};
}

Status PipelinedWriter::takeReply() {
  char hdr[4];
  Status s = readExact(hdr, sizeof hdr);
  uint32_t len = s ? getU32(hdr) : 0;
  if (s && (len < 9 || len > kMaxReply)) s = Error("SFTP: malformed reply");
  std::string body;
  if (s) {
    body.resize(len);
    s = readExact(body.data(), len);
  }
  uint32_t id = s ? getU32(body.data() + 1) : 0;
  auto it = s ? std::find(pending_.begin(), pending_.end(), id) : pending_.end();
  if (s && (it == pending_.end() || static_cast<uint8_t>(body[0]) != kFxpStatus))
    s = Error("SFTP: unexpected reply");
  if (!s) {
    broken_ = true;
    pending_.clear();
    if (!err_) err_ = s.error();
    return s;
  }
  pending_.erase(it);
  uint32_t code = getU32(body.data() + 5);
  if (code != SSH_FX_OK && !err_) {
    std::string msg;
    if (len >= 13) {
      uint32_t mlen = getU32(body.data() + 9);
      if (mlen <= len - 13) msg.assign(body.data() + 13, mlen);
    }
    err_ = Error("SFTP server: " + msg);
  }
  return {};
}

Status PipelinedWriter::send(const char* p, size_t n) {
  ssh_string handle = f_->handle;
  const size_t hlen = ssh_string_len(handle);
  pkt_.clear();
  putU32(pkt_, static_cast<uint32_t>(1 + 4 + 4 + hlen + 8 + 4 + n));
  pkt_.push_back(static_cast<char>(kFxpWrite));
  const uint32_t id = nextId_++;
  putU32(pkt_, id);
  putU32(pkt_, static_cast<uint32_t>(hlen));
  pkt_.append(static_cast<const char*>(ssh_string_data(handle)), hlen);
  putU64(pkt_, offset_);
  putU32(pkt_, static_cast<uint32_t>(n));
  pkt_.append(p, n);
  for (;;) {
    // Make room first: a full pipe, or a channel window too small for the
    // request, is eased by taking the replies that are due.
    bool wait;
    {
      std::lock_guard l(c_.conn().mu);
      wait = !pending_.empty() &&
             (pending_.size() >= kDepth || ssh_channel_window_size(f_->sftp->channel) < pkt_.size());
    }
    if (!wait) break;
    if (auto s = takeReply(); !s) return s;
    if (err_) return *err_;
  }
  {
    std::lock_guard l(c_.conn().mu);
    int w = ssh_channel_write(f_->sftp->channel, pkt_.data(), static_cast<uint32_t>(pkt_.size()));
    if (w != static_cast<int>(pkt_.size())) {
      // Part of a request may have gone out: the channel is out of step.
      broken_ = true;
      Error e(sshErrorText(c_.conn().session));
      pending_.clear();
      if (!err_) err_ = e;
      return e;
    }
  }
  pending_.push_back(id);
  offset_ += n;
  return {};
}

Status PipelinedWriter::write(const char* p, size_t n) {
  if (err_) return *err_;
  while (n > 0) {
    size_t piece = std::min(n, kChunk);
    if (auto s = send(p, piece); !s) return s;
    p += piece;
    n -= piece;
  }
  return {};
}

Status PipelinedWriter::finish() {
  // The file may be closed (and freed) after the first call.
  if (!finished_) {
    finished_ = true;
    while (!pending_.empty() && !broken_) (void)takeReply();
    f_->offset = offset_;
  }
  if (err_) return *err_;
  return {};
}

namespace {

template <class F>
Status withSFTP(ConnState& c, F&& fn) {
  auto cl = SftpClient::open(c);
  if (!cl) return cl.error();
  return fn(**cl);
}

Status removeOne(SftpClient& c, const std::string& path) {
  int uc = 0, rc = 0;
  Status u = c.unlink(path, &uc);
  if (u) return {};
  Status r = c.rmdir(path, &rc);
  if (r) return {};
  if (uc == rc) return u;
  auto st = c.stat(path, true);
  if (!st) return st.error();
  if (st->isDir()) return r;
  return u;
}

Status removeAll(SftpClient& c, const std::string& path) {
  auto st = c.stat(path, false);
  if (!st) return st.error();
  if (st->isDir()) {
    auto entries = c.list(path);  // the whole listing before deleting in it
    if (!entries) return entries.error();
    for (const auto& e : *entries) {
      if (e.name.empty() || e.name.find('/') != std::string::npos) continue;
      std::string child = path + "/" + e.name;
      Status s = e.isDir() ? removeAll(c, child) : removeOne(c, child);
      if (!s) return s;
    }
  }
  return removeOne(c, path);
}

}  // namespace

Result<std::vector<FileEntry>> Conn::ReadDir(const std::string& path) {
  auto cl = SftpClient::open(*st_);
  if (!cl) return cl.error();
  return (*cl)->list(path.empty() ? "." : path);
}

Status Conn::Mkdir(const std::string& path) {
  return withSFTP(*st_, [&](SftpClient& c) { return c.mkdir(path); });
}

Status Conn::Rename(const std::string& oldPath, const std::string& newPath) {
  // Plain SFTP rename: the server refuses an existing target.
  return withSFTP(*st_, [&](SftpClient& c) { return c.rename(oldPath, newPath); });
}

Status Conn::Remove(const std::string& path) {
  return withSFTP(*st_, [&](SftpClient& c) { return removeOne(c, path); });
}

Status Conn::RemoveAll(const std::string& path) {
  std::string clean = cleanRemote(path);
  if (path.empty() || clean == "." || clean == "/") return Error(kBadPath);
  return withSFTP(*st_, [&](SftpClient& c) { return removeAll(c, path); });
}

Status Conn::WriteFile(const std::string& path, std::string_view bytes) {
  return withSFTP(*st_, [&](SftpClient& c) -> Status {
    auto f = c.openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!f) return f.error();
    Status w;
    {
      PipelinedWriter wr(c, *f);
      w = wr.write(bytes.data(), bytes.size());
      Status fin = wr.finish();
      if (w) w = fin;
    }
    Status cl = c.closeFile(*f);
    if (!w) return w;
    return cl;
  });
}

Status Conn::Download(const std::string& remote, const std::string& local) {
  return withSFTP(*st_, [&](SftpClient& c) -> Status {
    auto f = c.openFile(remote, O_RDONLY, 0);
    if (!f) return f.error();
    Status result;
    {
      auto parent = openLocalParent(local);
      if (!parent) {
        result = parent.error();
      } else {
        PipelinedReader rd(c, *f);
        std::string buf(PipelinedReader::kChunk, '\0');
        result = saveLocal(parent->fd, parent->name, local, [&]() { return rd.next(buf.data()); }, buf.data(),
                           nullptr);
      }
    }
    (void)c.closeFile(*f);
    return result;
  });
}

Result<std::string> Conn::ReadFileLimited(const std::string& path, int64_t limit) {
  if (limit < 0) limit = 0;
  std::string out;
  Status s = withSFTP(*st_, [&](SftpClient& c) -> Status {
    auto st = c.stat(path, true);
    if (!st) return st.error();
    if (st->isDir()) return Error(kNotEditableDir);
    if (st->size > limit) return Error(kTooLarge);
    auto f = c.openFile(path, O_RDONLY, 0);
    if (!f) return f.error();
    std::string buf(32 * 1024, '\0');
    Status r;
    const size_t cap = static_cast<size_t>(limit) + 1;
    while (out.size() < cap) {
      auto n = c.read(*f, buf.data(), std::min(buf.size(), cap - out.size()));
      if (!n) {
        r = n.error();
        break;
      }
      if (*n == 0) break;
      out.append(buf.data(), *n);
    }
    Status cl = c.closeFile(*f);
    if (!r) return r;
    if (out.size() > static_cast<size_t>(limit)) return Error(kTooLarge);
    return cl;
  });
  if (!s) return s.error();
  return out;
}

}  // namespace kelvaro::sshsess
