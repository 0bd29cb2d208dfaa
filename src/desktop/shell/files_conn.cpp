// The file session's connection over sshsess.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "desktop/shell/files_conn.h"

namespace kelvaro::desktop {

namespace {

class sshFileConn final : public FileConn {
 public:
  explicit sshFileConn(sshsess::ConnPtr c) : c_(std::move(c)) {}
  // A close during an upload waits for the upload to stop (its next
  // progress report stops it) so that its temporary file can be removed;
  // a transfer that does not stop within kCloseGrace is cut off.
  bool Alive() override { return c_->alive(); }
  void Close() override {
    {
      std::lock_guard l(mu_);
      if (uploads_ > 0) {
        closePending_ = true;
        // Ends as soon as the upload has stopped: a thread that still held
        // the connection later could free it while the process exits.
        std::thread([c = c_, st = closing_] {
          std::unique_lock w(st->mu);
          st->cv.wait_for(w, kCloseGrace, [&] { return st->stopped; });
          w.unlock();
          (void)c->Close();
        }).detach();
        return;
      }
    }
    (void)c_->Close();
  }
  Result<std::vector<sshsess::FileEntry>> ReadDir(const std::string& p) override { return c_->ReadDir(p); }
  Status Mkdir(const std::string& p) override { return c_->Mkdir(p); }
  Status CreateNew(const std::string& p) override { return c_->CreateNew(p); }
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
    // only once the whole copy was written and closed; small files go a
    // batch at a time.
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
          std::lock_guard w(self->closing_->mu);
          self->closing_->stopped = true;
          self->closing_->cv.notify_all();
        }
      }
    } guard{this};
    return c_->UploadStaged(jobs, progress);
  }

 private:
  static constexpr std::chrono::seconds kCloseGrace{10};
  struct Closing {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
  };
  sshsess::ConnPtr c_;
  std::shared_ptr<Closing> closing_ = std::make_shared<Closing>();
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
