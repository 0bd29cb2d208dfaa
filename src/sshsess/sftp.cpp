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
// Runs remote file operations over SFTP: listing, creating, renaming, deleting, replacing, reading
// and writing. Short operations go through withSFTP, which lends out one cached client per
// connection and serialises its users; Download and ReplaceAll open a client of their own. Two
// locks are involved: sftpMu is held for a whole cached operation, and inside it mu is held for
// one libssh step at a time. Larger bodies move through PipelinedReader and PipelinedWriter, whose
// close must run before the result is known. Failures travel back as Error values carrying
// libssh's text.
const char* kNotEditableDir = "不能编辑目录";
const char* kTooLarge = "文件超过 2 MiB，请下载后编辑";
}  // namespace

// Copies what it needs out of a and leaves the caller to free it. A null name becomes an empty
// string. The mask drops the file type bits: 0100644 gives perm 0644, with the kind of entry taken
// from a->type instead.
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
    // The text is captured before sftp_free, whose own traffic on the session could replace it.
    Error e(sshErrorText(c.session));
    sftp_free(s);
    return e;
  }
  // The constructor is private, so make_unique could not reach it.
  return std::unique_ptr<SftpClient>(new SftpClient(c, s));
}

// Asked by withSFTP before a cached client is reused. A channel at EOF fails too, since the server
// will send no more replies on it.
bool SftpClient::sound() {
  if (c_.closed || (wire_ && wire_->broken())) return false;
  std::lock_guard l(c_.mu);
  ssh_channel ch = s_->channel;
  return ch && ssh_channel_is_open(ch) && !ssh_channel_is_eof(ch);
}

SftpClient::~SftpClient() {
  // sftp_free closes the channel through the shared session, so it needs the lock like any other
  // call.
  std::lock_guard l(c_.mu);
  sftp_free(s_);
}

// Must run under the same hold of the lock as the call that failed, or another user of the session
// could overwrite the error. The status goes to code when that is not null.
Error SftpClient::lastError(int* code) {
  int sc = sftp_get_error(s_);
  if (code) *code = sc;
  return Error(sshErrorText(c_.session));
}

// libssh takes paths as C strings: one holding a NUL would name another file.
#define KELVARO_REFUSE_NUL(p) \
  if ((p).find('\0') != std::string::npos) return Error(kBadPath)

// With follow a link is resolved to its target; without it the link itself is described. code is
// written only when the server call fails: success and a refused path leave it as it was, so
// callers set it beforehand.
Result<FileEntry> SftpClient::stat(const std::string& path, bool follow, int* code) {
  KELVARO_REFUSE_NUL(path);
  std::lock_guard l(c_.mu);
  sftp_attributes a = follow ? sftp_stat(s_, path.c_str()) : sftp_lstat(s_, path.c_str());
  if (!a) return lastError(code);
  FileEntry e = entryFrom(a);
  sftp_attributes_free(a);
  return e;
}

Status SftpClient::mkdir(const std::string& path) {
  KELVARO_REFUSE_NUL(path);
  std::lock_guard l(c_.mu);
  if (sftp_mkdir(s_, path.c_str(), 0755) != SSH_OK) return lastError();
  return {};
}

Status SftpClient::rename(const std::string& a, const std::string& b) {
  KELVARO_REFUSE_NUL(a);
  KELVARO_REFUSE_NUL(b);
  std::lock_guard l(c_.mu);
  if (sftp_rename(s_, a.c_str(), b.c_str()) != SSH_OK) return lastError();
  return {};
}

Status SftpClient::unlink(const std::string& path, int* code) {
  KELVARO_REFUSE_NUL(path);
  std::lock_guard l(c_.mu);
  if (sftp_unlink(s_, path.c_str()) != SSH_OK) return lastError(code);
  return {};
}

Status SftpClient::rmdir(const std::string& path, int* code) {
  KELVARO_REFUSE_NUL(path);
  std::lock_guard l(c_.mu);
  if (sftp_rmdir(s_, path.c_str()) != SSH_OK) return lastError(code);
  return {};
}

Status SftpClient::chmod(const std::string& path, uint32_t mode) {
  KELVARO_REFUSE_NUL(path);
  std::lock_guard l(c_.mu);
  if (sftp_chmod(s_, path.c_str(), mode & 07777) != SSH_OK) return lastError();
  return {};
}

// The caller owns the returned handle and must have it closed, either by sftp_close under the lock
// or through a pipelined reader or writer. The lock is released on return.
Result<sftp_file> SftpClient::openFile(const std::string& path, int flags, mode_t mode, int* code) {
  KELVARO_REFUSE_NUL(path);
  std::lock_guard l(c_.mu);
  sftp_file f = sftp_open(s_, path.c_str(), flags, mode);
  if (!f) return lastError(code);
  return f;
}

namespace {

// Lends the cached client to fn, opening one when there is none or the old one is no longer sound.
// sftpMu stays held until fn returns, so cached operations on a connection run one after another.
// Any error from fn drops the client, even a plain refusal such as a file over the size limit.
template <class F>
Status withSFTP(ConnState& c, F&& fn) {
  std::lock_guard op(c.sftpMu);
  if (c.sftp && !c.sftp->sound()) c.sftp.reset();
  if (!c.sftp) {
    auto cl = SftpClient::open(c);
    if (!cl) return cl.error();
    c.sftp = std::move(*cl);
  }
  Status s = fn(*c.sftp);
  // A failure may have left the channel out of step or closed: the next
  // operation starts on a fresh client.
  if (!s) c.sftp.reset();
  return s;
}

// One operation on a client of its own, for the whole of it.
template <class F>
Status withOwnSFTP(ConnState& c, F&& fn) {
  auto cl = SftpClient::open(c);
  if (!cl) return cl.error();
  return fn(**cl);
}

// Deletes without knowing the kind of entry: unlink first, then rmdir. When both fail with the
// same code, unlink's error is returned. When the codes differ, say 3 from unlink and 4 from
// rmdir, a stat picks the error that fits: rmdir's for a directory, unlink's for anything else.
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

// Works depth first, since a directory must be empty before rmdir accepts it. The first failure
// ends the walk, and what was deleted up to then stays deleted.
Status removeAll(SftpClient& c, const std::string& path) {
  // Links are not followed here, so a link to a directory is removed as a link and its target's
  // contents are left alone.
  auto st = c.stat(path, false);
  if (!st) return st.error();
  if (st->isDir()) {
    auto entries = c.list(path);  // the whole listing before deleting in it
    if (!entries) return entries.error();
    for (const auto& e : *entries) {
      // A name that is empty or holds a slash or NUL cannot be a single child of path, so joining
      // it could point elsewhere.
      if (e.name.empty() || e.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) continue;
      std::string child = path + "/" + e.name;
      Status s = e.isDir() ? removeAll(c, child) : removeOne(c, child);
      if (!s) return s;
    }
  }
  return removeOne(c, path);
}

}  // namespace

Result<std::vector<FileEntry>> Conn::ReadDir(const std::string& path) {
  std::vector<FileEntry> entries;
  Status s = withSFTP(*st_, [&](SftpClient& c) -> Status {
    auto got = c.list(path.empty() ? "." : path);
    if (!got) return got.error();
    entries = std::move(*got);
    return {};
  });
  if (!s) return s.error();
  return entries;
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
  // The cleaned form serves only this check: "a/.." cleans to "." and is refused, while the walk
  // below receives the path as given.
  std::string clean = cleanRemote(path);
  if (path.empty() || clean == "." || clean == "/") return Error(kBadPath);
  return withSFTP(*st_, [&](SftpClient& c) { return removeAll(c, path); });
}

Status Conn::CreateNew(const std::string& path) {
  return withSFTP(*st_, [&](SftpClient& c) -> Status {
    // O_EXCL makes the server do the existence test and the creation as one step, so an existing
    // file is not opened or truncated.
    auto f = c.openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!f) {
      // SFTP v3 has no "exists" status: look whether something is there now.
      if (c.stat(path, false).ok()) return Error(ErrExists, f.error().message());
      return f.error();
    }
    // openFile has already released the lock, and this direct libssh call needs it again, as does
    // reading the error text.
    std::lock_guard l(c.conn().mu);
    if (sftp_close(*f) != SSH_NO_ERROR) return Error(sshErrorText(c.conn().session));
    return {};
  });
}

Status Conn::Chmod(const std::string& path, uint32_t mode) {
  return withSFTP(*st_, [&](SftpClient& c) { return c.chmod(path, mode); });
}

// Needs up to four steps for a regular target: copy its permissions to tmp, move it aside, move
// tmp in, delete the old one. The order keeps the old data under some name until the new file is
// in place.
Status replaceWith(SftpClient& c, const std::string& tmp, const std::string& target) {
  int code = 0;
  auto old = c.stat(target, false, &code);
  // Only a definite "no such file" counts as absent. Any other failure, including a refused path
  // that leaves code at 0, stops before anything is renamed.
  if (!old && code != SSH_FX_NO_SUCH_FILE) return old.error();
  if (!old || old->type != FileType::Regular) return c.rename(tmp, target);
  if (auto s = c.chmod(tmp, old->perm); !s) return s;
  const std::string aside = tempSibling(target);
  if (auto r = c.rename(target, aside); !r) return r;
  // The old file is moved back on failure, and the caller gets this rename's error whether or not
  // the move back worked.
  if (auto r = c.rename(tmp, target); !r) {
    (void)c.rename(aside, target);
    return r;
  }
  // The swap is already done, so failing to delete the old file does not turn it into an error.
  int ignored = 0;
  (void)c.unlink(aside, &ignored);
  return {};
}

std::vector<std::optional<Error>> Conn::ReplaceAll(const std::vector<std::pair<std::string, std::string>>& copies) {
  std::vector<std::optional<Error>> out(copies.size());
  auto cl = SftpClient::open(*st_);
  for (size_t i = 0; i < copies.size(); ++i) {
    // Without a client each slot receives the same open error, so the result still has one entry
    // per pair.
    if (!cl) {
      out[i] = cl.error();
      continue;
    }
    const auto& [tmp, target] = copies[i];
    if (Status s = replaceWith(**cl, tmp, target); !s) {
      out[i] = s.error();
      // The unused copy is cleared away as best it can be; the pair keeps the error that stopped
      // it.
      int ignored = 0;
      (void)(*cl)->unlink(tmp, &ignored);
    }
  }
  return out;
}

Status Conn::WriteFile(const std::string& path, std::string_view bytes) {
  return withSFTP(*st_, [&](SftpClient& c) -> Status {
    auto f = c.openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!f) return f.error();
    PipelinedWriter wr(c, *f, bytes.size());
    Status w = wr.write(bytes.data(), bytes.size());
    // Closed even after a failed write, so that outstanding replies are taken and the handle
    // released. The write's error takes precedence over the close's.
    Status cl = wr.close();
    if (!w) return w;
    return cl;
  });
}

Status Conn::Download(const std::string& remote, const std::string& local) {
  // Using a separate client keeps a long download from holding sftpMu and blocking the short
  // operations.
  return withOwnSFTP(*st_, [&](SftpClient& c) -> Status {
    // Opening the remote file first means a missing one fails before the local side is touched.
    auto f = c.openFile(remote, O_RDONLY, 0);
    if (!f) return f.error();
    PipelinedReader rd(c, *f);
    auto parent = openLocalParent(local);
    if (!parent) return parent.error();
    // The remote close is answered before the copy takes the target's place.
    return saveLocal(parent->fd, parent->name, local, [&]() { return rd.next(); }, nullptr, nullptr,
                     [&]() { return rd.close(); });
  });
}

Result<std::string> Conn::ReadFileLimited(const std::string& path, int64_t limit) {
  if (limit < 0) limit = 0;
  std::string out;
  Status s = withSFTP(*st_, [&](SftpClient& c) -> Status {
    // Follows links, so the type and size checked are those of the file that will be read.
    auto st = c.stat(path, true);
    if (!st) return st.error();
    if (st->isDir()) return Error(kNotEditableDir);
    if (st->size > limit) return Error(kTooLarge);
    auto f = c.openFile(path, O_RDONLY, 0);
    if (!f) return f.error();
    PipelinedReader rd(c, *f, st->size);
    Status r;
    // One byte beyond the limit is enough to detect a file that grew after the stat or reported
    // too small a size. With limit 10, cap is 11: reading stops at 11 bytes and the check below
    // refuses it, while exactly 10 bytes pass.
    const size_t cap = static_cast<size_t>(limit) + 1;
    while (out.size() < cap) {
      auto n = rd.next();
      if (!n) {
        r = n.error();
        break;
      }
      if (n->empty()) break;
      out.append(n->substr(0, cap - out.size()));
    }
    // The reader is closed on each way out of the loop before the outcome is judged. A read error
    // comes first, then the size, then the close's own result.
    Status cl = rd.close();
    if (!r) return r;
    if (out.size() > static_cast<size_t>(limit)) return Error(kTooLarge);
    return cl;
  });
  if (!s) return s.error();
  return out;
}

}  // namespace kelvaro::sshsess
