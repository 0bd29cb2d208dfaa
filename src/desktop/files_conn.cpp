// The file session's connection over sshsess. sshsess has no exclusive
// create, no permission change and no way to replace a file by a finished
// copy, so those few steps run on an SFTP channel of this file's own, each
// libssh call under the connection's lock as sshsess requires.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/random.h"
#include "desktop/files.h"
#include "desktop/files_conn.h"
#include "sshsess/internal.h"
#include "sshsess/sftpclient.h"

namespace kelvaro::desktop {

const ErrorKind ErrExists{"exists"};

namespace {

using sshsess::ConnState;

// One SFTP channel for the steps sshsess lacks.
class rawSftp {
 public:
  static Result<std::unique_ptr<rawSftp>> open(ConnState& c) {
    if (c.closed || !c.session) return Error(sshsess::kConnClosed);
    std::lock_guard l(c.mu);
    sftp_session s = sftp_new(c.session);
    if (!s) return Error(sshsess::sshErrorText(c.session));
    if (sftp_init(s) != SSH_OK) {
      Error e(sshsess::sshErrorText(c.session));
      sftp_free(s);
      return e;
    }
    return std::unique_ptr<rawSftp>(new rawSftp(c, s));
  }
  ~rawSftp() {
    std::lock_guard l(c_.mu);
    sftp_free(s_);
  }

  // The entry itself (links not followed); nullopt when it does not exist.
  Result<std::optional<sshsess::FileEntry>> lstat(const std::string& p) {
    std::lock_guard l(c_.mu);
    sftp_attributes a = sftp_lstat(s_, p.c_str());
    if (!a) {
      if (sftp_get_error(s_) == SSH_FX_NO_SUCH_FILE) return std::optional<sshsess::FileEntry>();
      return err();
    }
    auto e = sshsess::entryFrom(a);
    sftp_attributes_free(a);
    return std::optional<sshsess::FileEntry>(e);
  }
  Status createExclusive(const std::string& p) {
    std::lock_guard l(c_.mu);
    sftp_file f = sftp_open(s_, p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!f) return err();
    if (sftp_close(f) != SSH_NO_ERROR) return err();
    return {};
  }
  Status chmod(const std::string& p, uint32_t mode) {
    std::lock_guard l(c_.mu);
    if (sftp_chmod(s_, p.c_str(), mode) != SSH_OK) return err();
    return {};
  }
  Status rename(const std::string& a, const std::string& b) {
    std::lock_guard l(c_.mu);
    if (sftp_rename(s_, a.c_str(), b.c_str()) != SSH_OK) return err();
    return {};
  }
  Status unlink(const std::string& p) {
    std::lock_guard l(c_.mu);
    if (sftp_unlink(s_, p.c_str()) != SSH_OK) return err();
    return {};
  }

 private:
  rawSftp(ConnState& c, sftp_session s) : c_(c), s_(s) {}
  Error err() { return Error(sshsess::sshErrorText(c_.session)); }
  ConnState& c_;
  sftp_session s_;
};

std::string tempSibling(const std::string& target) {
  auto rnd = secureRandomBytes(8);
  std::string tag = rnd ? hexLower(*rnd) : "0";
  auto [dir, ok] = parentRemote(target);
  (void)ok;
  return joinRemote(dir, ".kelvaro-" + tag + ".part");
}

// Puts the finished copy tmp in place of target. An existing file is moved
// aside first and put back if the swap fails, so its data is never lost;
// its permission bits go over to the new copy.
Status replaceWith(rawSftp& s, const std::string& tmp, const std::string& target) {
  auto old = s.lstat(target);
  if (!old) return old.error();
  if (!old->has_value() || (*old)->type != sshsess::FileType::Regular) return s.rename(tmp, target);
  if (auto c = s.chmod(tmp, (*old)->perm & 07777); !c) return c;
  const std::string aside = tempSibling(target);
  if (auto r = s.rename(target, aside); !r) return r;
  if (auto r = s.rename(tmp, target); !r) {
    (void)s.rename(aside, target);
    return r;
  }
  (void)s.unlink(aside);
  return {};
}

class sshFileConn final : public FileConn {
 public:
  explicit sshFileConn(sshsess::ConnPtr c) : c_(std::move(c)) {}
  // A close during an upload waits for the upload to stop (its next
  // progress report stops it) so that its temporary file can be removed;
  // a transfer that does not stop within kCloseGrace is cut off.
  void Close() override {
    {
      std::lock_guard l(mu_);
      if (uploads_ > 0) {
        closePending_ = true;
        std::thread([c = c_] {
          std::this_thread::sleep_for(kCloseGrace);
          (void)c->Close();
        }).detach();
        return;
      }
    }
    (void)c_->Close();
  }
  Result<std::vector<sshsess::FileEntry>> ReadDir(const std::string& p) override { return c_->ReadDir(p); }
  Status Mkdir(const std::string& p) override { return c_->Mkdir(p); }
  Status CreateNew(const std::string& p) override {
    auto s = rawSftp::open(c_->state());
    if (!s) return s.error();
    Status made = (*s)->createExclusive(p);
    if (made) return made;
    // SFTP v3 has no "exists" status: look whether something is there now.
    auto st = (*s)->lstat(p);
    if (st && st->has_value()) return Error(ErrExists, made.error().message());
    return made;
  }
  Status Rename(const std::string& a, const std::string& b) override { return c_->Rename(a, b); }
  Status Remove(const std::string& p) override { return c_->Remove(p); }
  Status RemoveAll(const std::string& p) override { return c_->RemoveAll(p); }
  Status WriteFile(const std::string& p, std::string_view bytes) override { return c_->WriteFile(p, bytes); }
  Status Download(const std::string& r, const std::string& l) override { return c_->Download(r, l); }
  Result<std::string> ReadFileLimited(const std::string& p, int64_t limit) override {
    return c_->ReadFileLimited(p, limit);
  }
  sshsess::DownloadResult DownloadDir(const std::string& r, const std::string& l,
                                      const sshsess::DownloadProgress& progress) override {
    return c_->DownloadDir(r, l, progress);
  }

  sshsess::UploadResult UploadAll(const std::vector<sshsess::UploadJob>& jobs,
                                  const sshsess::UploadProgress& progress) override {
    // Each file goes to a temporary sibling first and replaces its target
    // only once the whole copy was written and closed.
    {
      std::lock_guard l(mu_);
      ++uploads_;
    }
    struct done {
      sshFileConn* self;
      ~done() {
        std::unique_lock l(self->mu_);
        if (--self->uploads_ == 0 && self->closePending_) {
          l.unlock();
          (void)self->c_->Close();
        }
      }
    } guard{this};
    std::vector<sshsess::UploadJob> staged = jobs;
    for (auto& j : staged)
      if (!j.Dir) j.Remote = tempSibling(j.Remote);
    sshsess::UploadResult res = c_->UploadAll(staged, progress);
    auto s = rawSftp::open(c_->state());
    for (int i = 0; i < res.attempted && i < static_cast<int>(jobs.size()); ++i) {
      if (jobs[i].Dir) continue;
      if (!s) {
        if (!res.errs[i]) res.errs[i] = s.error();
        continue;
      }
      if (!res.errs[i]) {
        if (auto r = replaceWith(**s, staged[i].Remote, jobs[i].Remote); !r) res.errs[i] = r.error();
      }
      if (res.errs[i]) (void)(*s)->unlink(staged[i].Remote);
    }
    return res;
  }

 private:
  static constexpr std::chrono::seconds kCloseGrace{10};
  sshsess::ConnPtr c_;
  std::mutex mu_;
  int uploads_ = 0;
  bool closePending_ = false;
};

}  // namespace

FileConnPtr wrapSshConn(sshsess::ConnPtr c) { return std::make_shared<sshFileConn>(std::move(c)); }

FileDialer sshFileDialer() {
  return [](const std::string& ip, int port, const std::string& user,
            const std::string& password) -> Result<FileConnPtr> {
    auto c = sshsess::Dial(ip, port, user, password);
    if (!c) return c.error();
    return wrapSshConn(*c);
  };
}

}  // namespace kelvaro::desktop
