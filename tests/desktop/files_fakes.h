// A file session's connection without a network: a tree in memory, every
// operation recorded, and latches that hold chosen operations until the test
// lets them go. Plus a scripted picker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/files_conn.h"
#include "platform/pick.h"

namespace kelvaro::desktop::testing {

// Holds whoever waits until released; counts arrivals.
class Latch {
 public:
  // Once open_ is set it stays set, so later arrivals pass straight through. The notify before the
  // wait is for reached(), which sleeps on the same condition variable.
  void wait() {
    std::unique_lock l(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  void release() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (bounded) until someone is held here.
  bool reached(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // arrived_ is never lowered, so this stays true after release() and cannot tell a second
    // arrival from the first.
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return arrived_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
};

// Operations on paths go through step(), which records, holds and fails them by an exact key;
// Close and Alive bypass it. mu guards the maps and the log, as a held operation sits on another
// thread than the test.
class FakeConn final : public FileConn {
 public:
  // A listing per folder; "op path" keys of latches ("ReadDir /a", "Mkdir /x", ...).
  std::map<std::string, std::vector<sshsess::FileEntry>> tree;
  std::map<std::string, std::shared_ptr<Latch>> latches;
  std::map<std::string, std::string> failing;  // "op path" -> error text
  std::vector<std::string> calls;
  int closes = 0;
  std::string writtenBody;

  // Call this before the operation starts, since step() looks its latch up just once. A key used
  // again gives the same latch, already open if it was released.
  std::shared_ptr<Latch> hold(const std::string& key) {
    std::lock_guard l(mu);
    auto& p = latches[key];
    if (!p) p = std::make_shared<Latch>();
    return p;
  }
  int closed() {
    std::lock_guard l(mu);
    return closes;
  }
  std::vector<std::string> log() {
    std::lock_guard l(mu);
    return calls;
  }

  void Close() override {
    std::lock_guard l(mu);
    ++closes;
  }
  // Atomic because Alive() reads it without mu. Setting it fails no other operation by itself.
  std::atomic<bool> dead{false};  // the SSH session dropped
  bool Alive() override { return !dead; }
  // step() takes mu itself and the mutex is not recursive, so the lock must come after it. The
  // tree is read after any hold, so a listing changed meanwhile is the one returned.
  Result<std::vector<sshsess::FileEntry>> ReadDir(const std::string& p) override {
    if (auto s = step("ReadDir", p); !s) return s.error();
    std::lock_guard l(mu);
    auto it = tree.find(p);
    if (it == tree.end()) return Error("no such folder " + p);
    return it->second;
  }
  Status Mkdir(const std::string& p) override { return step("Mkdir", p); }
  Status CreateNew(const std::string& p) override { return step("CreateNew", p); }
  Status Rename(const std::string& a, const std::string& b) override { return step("Rename", a + " " + b); }
  Status Remove(const std::string& p) override { return step("Remove", p); }
  Status RemoveAll(const std::string& p) override { return step("RemoveAll", p); }
  // A failed write leaves the body of the last good one in place.
  Status WriteFile(const std::string& p, std::string_view bytes) override {
    auto s = step("WriteFile", p);
    std::lock_guard l(mu);
    if (s) writtenBody = std::string(bytes);
    return s;
  }
  Status Download(const std::string& r, const std::string& l) override { return step("Download", r + " " + l); }
  // The size limit is ignored, and a path without a body reads as empty text.
  Result<std::string> ReadFileLimited(const std::string& p, int64_t) override {
    if (auto s = step("Read", p); !s) return s.error();
    std::lock_guard l(mu);
    return bodies[p];
  }
  // The key carries the job count, as "UploadAll 2" for two jobs. A text in failing changes
  // nothing here, but a latch still holds the call.
  sshsess::UploadResult UploadAll(const std::vector<sshsess::UploadJob>& jobs,
                                  const sshsess::UploadProgress&) override {
    (void)step("UploadAll", std::to_string(jobs.size()));
    sshsess::UploadResult r;
    r.attempted = static_cast<int>(jobs.size());
    r.errs.resize(jobs.size());
    return r;
  }
  sshsess::DownloadResult DownloadDir(const std::string& r, const std::string& l,
                                      const sshsess::DownloadProgress&) override {
    (void)step("DownloadDir", r + " " + l);
    return {};
  }

  std::map<std::string, std::string> bodies;
  std::mutex mu;

 private:
  Status step(const std::string& op, const std::string& arg) {
    std::string key = op + " " + arg;
    std::shared_ptr<Latch> latch;
    std::string fail;
    {
      // Latch and error text are copied out under mu and the wait happens outside it, or log() and
      // hold() would block while an operation is held. The call is logged before the wait, so a
      // test can see it pending; an error set during the hold comes too late for it.
      std::lock_guard l(mu);
      calls.push_back(key);
      if (auto it = latches.find(key); it != latches.end()) latch = it->second;
      if (auto it = failing.find(key); it != failing.end()) fail = it->second;
    }
    if (latch) latch->wait();
    if (!fail.empty()) return Error(fail);
    return {};
  }
};

inline sshsess::FileEntry fent(const std::string& name, bool dir, int64_t size = 0) {
  sshsess::FileEntry e;
  e.name = name;
  e.type = dir ? sshsess::FileType::Dir : sshsess::FileType::Regular;
  e.size = size;
  return e;
}

class FakePicker final : public platform::Picker {
 public:
  // Stays set between calls, so each pick fails until the test clears it.
  std::optional<Error> err;  // else the paths
  std::vector<std::string> paths;
  int calls = 0;
  Result<std::string> pickDownloadDir() override {
    ++calls;
    if (err) return *err;
    return paths.empty() ? std::string() : paths[0];
  }
  // Counted once, by the call it passes on to.
  Result<std::string> pickSavePath(const std::string&) override { return pickDownloadDir(); }
  Result<std::vector<std::string>> pickUpload() override {
    ++calls;
    if (err) return *err;
    return paths;
  }
};

}  // namespace kelvaro::desktop::testing
