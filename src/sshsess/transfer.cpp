// Batch upload and folder download, with progress and stopping.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/text.h"
#include "sshsess/localfs.h"
#include "sshsess/sftpclient.h"

namespace kelvaro::sshsess {

namespace {

// One read of the local file per write request of the largest size a
// server names (OpenSSH: 255 KiB).
constexpr size_t kUploadChunk = 255 * 1024;

Error uploadStopped() { return Error(ErrUploadInterrupted, "上传已中断"); }
Error downloadStopped() { return Error(ErrDownloadInterrupted, "下载已中断"); }

std::string remoteParent(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return cleanRemote(p.substr(0, slash));
}

// Folders of the remote side that this batch made or saw, so that a file
// job into one of them asks the server nothing before its open.
using KnownDirs = std::set<std::string>;

void remember(KnownDirs& known, std::string path) {
  for (;;) {
    if (path.empty() || path == "/" || path == "." || !known.insert(path).second) return;
    path = remoteParent(path);
  }
}

// The folder with every missing parent. The mkdir goes first: for the new
// folders of an upload that is one round trip each.
Status mkdirAllRemote(SftpClient& c, const std::string& path, KnownDirs& known) {
  if (known.count(cleanRemote(path))) return {};
  Status m = c.mkdirOnce(path);
  if (m) {
    remember(known, cleanRemote(path));
    return {};
  }
  auto st = c.stat(path, true);
  if (st) {
    if (!st->isDir()) return Error("mkdir " + path + ": not a directory");
    remember(known, cleanRemote(path));
    return {};
  }
  std::string parent = remoteParent(path);
  if (parent.empty() || parent == "/" || parent == "." || parent == path) return m;
  if (auto s = mkdirAllRemote(c, parent, known); !s) return s;
  if (Status again = c.mkdirOnce(path); !again) {
    auto made = c.stat(path, true);  // made meanwhile by someone else
    if (!made || !made->isDir()) return again;
  }
  remember(known, cleanRemote(path));
  return {};
}

int64_t uploadByteTotal(const std::vector<UploadJob>& jobs) {
  int64_t total = 0;
  for (const auto& j : jobs) {
    if (j.Dir || j.Local.empty()) continue;
    struct stat st{};
    if (::stat(j.Local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

Status putFile(SftpClient& c, const UploadJob& job, const std::function<bool(size_t)>& report, KnownDirs& known) {
  if (job.Dir) {
    if (job.Remote.empty() || job.Remote == "/" || job.Remote == ".") return {};
    return mkdirAllRemote(c, job.Remote, known);
  }
  // Non-blocking only for the open: a named pipe would otherwise hold the
  // whole batch until something writes into it.
  UniqueFd in(::open(job.Local.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return sysError("open", job.Local, errno);
  // A folder or device would only fail at the first read, after the remote
  // file was already truncated.
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return sysError("stat", job.Local, errno);
  if (!S_ISREG(st.st_mode)) return sysError("read", job.Local, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (int fl = ::fcntl(in.get(), F_GETFL); fl < 0 || ::fcntl(in.get(), F_SETFL, fl & ~O_NONBLOCK) < 0)
    return sysError("open", job.Local, errno);

  const std::string parent = remoteParent(job.Remote);
  const bool hasParent = !parent.empty() && parent != "/" && parent != ".";
  const bool parentKnown = hasParent && known.count(parent);
  if (hasParent && !parentKnown)
    if (auto s = mkdirAllRemote(c, parent, known); !s) return s;
  int code = 0;
  auto f = c.openFile(job.Remote, O_WRONLY | O_CREAT | O_TRUNC, 0666, &code);
  if (!f && parentKnown && code == SSH_FX_NO_SUCH_FILE) {
    // The folder went away during the batch: make it again, once.
    known.erase(parent);
    if (auto s = mkdirAllRemote(c, parent, known); !s) return s;
    f = c.openFile(job.Remote, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  }
  if (!f) return f.error();
  std::string buf(kUploadChunk, '\0');
  Status copy;
  PipelinedWriter out(c, *f, static_cast<uint64_t>(st.st_size));
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copy = sysError("read", job.Local, errno);
      break;
    }
    if (n == 0) break;
    bool goOn = !report || report(static_cast<size_t>(n));
    // The chunk read is still written before a stop takes effect.
    if (auto w = out.write(buf.data(), static_cast<size_t>(n)); !w) {
      copy = w;
      break;
    }
    if (!goOn) {
      copy = uploadStopped();
      break;
    }
  }
  // The close goes out behind the last write and every reply is taken; a
  // write that failed late wins over a stop, as a failed write of the last
  // chunk would, and the close's own failure counts when nothing else failed.
  Status closed = out.close();
  if (copy.ok()) return closed;
  if (copy.error().is(ErrUploadInterrupted) && out.writeFailed()) return closed;
  return copy;
}

// Small files of a folder download fetched many at a time: their opens in
// one round trip, then their reads and closes in a second, so that a small
// file costs a fraction of a round trip instead of three. Nothing local is
// written here; each file is saved in plan order by the caller.
struct Prefetched {
  std::optional<Error> err;  // the open (or the wire) failed
  bool complete = false;     // data is the whole file; else fetch it the usual way
  std::string data;
  Status closed;             // the server's answer to the close
};

using wire::kFxpOpen, wire::kFxpClose, wire::kFxpRead, wire::kFxpStatus, wire::kFxpHandle, wire::kFxpData,
    wire::protocolError;
constexpr uint32_t kSmallFile = 32 * 1024;  // one read request of the default size
constexpr int64_t kPrefetchMax = 1 << 20;    // larger files stream one at a time
constexpr size_t kBatchFiles = 64;
constexpr int64_t kBatchBytes = 4 << 20;

std::string request(uint32_t type, uint32_t id, std::string_view handleOrPath) {
  std::string pkt = wire::begin(static_cast<uint8_t>(type), id);
  wire::putString(pkt, handleOrPath);
  return pkt;
}

// Fetches the given remote files; an error of the wire itself fails them all.
std::vector<Prefetched> prefetchSmall(SftpClient& c, const std::vector<std::string>& remotes,
                                      const std::vector<int64_t>& sizes) {
  std::vector<Prefetched> out(remotes.size());
  SftpWire& w = c.wire();
  auto failAll = [&](const Error& e) {
    for (auto& p : out)
      if (!p.err) p.err = e;
    return out;
  };
  std::string batch;
  std::vector<uint32_t> ids;
  for (const auto& r : remotes) {
    if (r.find('\0') != std::string::npos) return failAll(Error(kBadPath));
    const uint32_t id = w.newId();
    std::string pkt = request(kFxpOpen, id, r);
    wire::putU32(pkt, SSH_FXF_READ);
    wire::putU32(pkt, 0);  // no attributes
    wire::seal(pkt);
    batch += pkt;
    ids.push_back(id);
  }
  if (auto st = w.send(batch); !st) return failAll(st.error());
  std::vector<std::string> handles(remotes.size());
  for (size_t i = 0; i < remotes.size(); ++i) {
    auto rep = w.receive();
    if (!rep) return failAll(rep.error());
    if (rep->id != ids[i] || (rep->type != kFxpHandle && rep->type != kFxpStatus)) {
      w.breakOff();
      return failAll(protocolError("unexpected reply"));
    }
    if (rep->type == kFxpStatus) {
      out[i].err = wire::statusError(rep->body);
      continue;
    }
    wire::Cursor cur{rep->body};
    handles[i] = std::string(cur.str());
    if (!cur.ok) {
      w.breakOff();
      return failAll(protocolError("malformed reply"));
    }
  }
  // Per open file: reads of kSmallFile bytes over its listed size, one just
  // past it (EOF confirms the end), and the close.
  batch.clear();
  ids.clear();
  std::vector<int> reads(remotes.size(), 0);
  for (size_t i = 0; i < remotes.size(); ++i) {
    if (out[i].err) continue;
    reads[i] = static_cast<int>(std::max<int64_t>(sizes[i], 0) / kSmallFile) + 2;
    for (int k = 0; k <= reads[i]; ++k) {
      const bool isRead = k < reads[i];
      const uint32_t id = w.newId();
      std::string pkt = request(isRead ? kFxpRead : kFxpClose, id, handles[i]);
      if (isRead) {
        wire::putU64(pkt, uint64_t{kSmallFile} * static_cast<uint64_t>(k));
        wire::putU32(pkt, kSmallFile);
      }
      wire::seal(pkt);
      batch += pkt;
      ids.push_back(id);
    }
  }
  if (ids.empty()) return out;
  w.reserve(PipelinedReader::kWindow);
  if (auto st = w.send(batch); !st) return failAll(st.error());
  size_t at = 0;
  for (size_t i = 0; i < remotes.size(); ++i) {
    if (out[i].err) continue;
    // Whole only when every read up to the end came full, then EOF for the
    // rest, the one past the listed size included.
    bool ended = false, whole = true;
    for (int k = 0; k <= reads[i]; ++k) {
      auto rep = w.receive();
      if (!rep) return failAll(rep.error());
      if (rep->id != ids[at++]) {
        w.breakOff();
        return failAll(protocolError("unexpected reply"));
      }
      if (k == reads[i]) {
        if (rep->type != kFxpStatus) {
          w.breakOff();
          return failAll(protocolError("unexpected reply"));
        }
        if (wire::statusCode(rep->body) != SSH_FX_OK) out[i].closed = wire::statusError(rep->body);
        continue;
      }
      if (rep->type == kFxpData) {
        wire::Cursor cur{rep->body};
        std::string_view d = cur.str();
        if (!cur.ok) {
          w.breakOff();
          return failAll(protocolError("malformed reply"));
        }
        if (ended) whole = false;  // bytes after a short read: it grew or changed
        else out[i].data.append(d);
        if (d.size() < kSmallFile) ended = true;
      } else if (rep->type == kFxpStatus) {
        const uint32_t code = wire::statusCode(rep->body);
        if (code == SSH_FX_EOF) ended = true;
        else if (!out[i].err) out[i].err = wire::statusError(rep->body);
      } else {
        w.breakOff();
        return failAll(protocolError("unexpected reply"));
      }
    }
    // A file that grew past the reads, or a read that failed, is fetched the
    // usual way instead, which reports its own error.
    out[i].complete = !out[i].err && ended && whole;
    if (!out[i].complete) {
      out[i].err.reset();
      out[i].data.clear();
    }
  }
  return out;
}

// ---- Staged uploads, small files a batch at a time --------------------------------

using wire::kFxpWrite, wire::kFxpLstat, wire::kFxpSetstat, wire::kFxpRemove, wire::kFxpRename, wire::kFxpAttrs,
    wire::kFxpMkdir, wire::kFxpRmdir;
constexpr int64_t kSmallUpload = 1 << 20;  // larger files stream one at a time
constexpr size_t kUploadBatchFiles = 64;
constexpr int64_t kUploadBatchBytes = 4 << 20;

// Requests sent together; the pipe that carries them files each reply in,
// in whatever order they come.
class Round {
 public:
  struct Got {
    uint8_t type = 0;
    std::string body;
  };
  explicit Round(SftpWire& w) : w_(w) {}
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;
  // A request of type t with the fields fill appends; its reply's slot.
  template <class F>
  size_t add(uint8_t t, F&& fill) {
    const uint32_t id = w_.newId();
    std::string pkt = wire::begin(t, id);
    fill(pkt);
    wire::seal(pkt);
    out_ += pkt;
    ids_.emplace_back(id, got_.size());
    got_.emplace_back();
    return got_.size() - 1;
  }
  size_t path(uint8_t t, std::string_view p) {
    return add(t, [&](std::string& b) { wire::putString(b, p); });
  }
  size_t rename(std::string_view from, std::string_view to) {
    return add(kFxpRename, [&](std::string& b) {
      wire::putString(b, from);
      wire::putString(b, to);
    });
  }
  bool empty() const { return got_.empty(); }
  bool queued() const { return queued_; }
  bool answered() const { return queued_ && left_ == 0; }
  const Got& operator[](size_t slot) const { return got_[slot]; }
  // A STATUS reply as a result.
  Status status(size_t slot) const {
    const Got& g = got_[slot];
    if (g.type != kFxpStatus) return protocolError("unexpected reply");
    if (wire::statusCode(g.body) != SSH_FX_OK) return wire::statusError(g.body);
    return {};
  }
  // Called once every reply has come; it may queue further rounds.
  std::function<void()> then;

 private:
  friend class Pipe;
  SftpWire& w_;
  std::string out_;
  std::vector<std::pair<uint32_t, size_t>> ids_;
  std::vector<Got> got_;
  size_t left_ = 0;
  uint64_t end_ = 0;  // where its last request ends in the pipe's stream
  bool queued_ = false;
};

// Rounds in flight on one wire at once: their requests go out in the order
// they were queued, as the send window takes them (never holding the
// connection while it is shut), and each reply goes to the round that asked.
// A round stays where it is until its replies are in. After a failure of the
// wire every wait answers with it.
class Pipe {
 public:
  explicit Pipe(SftpWire& w) : w_(w) {}
  void queue(Round& r) {
    r.queued_ = true;
    r.left_ = r.ids_.size();
    for (auto [id, slot] : r.ids_) ids_.emplace(id, std::make_pair(&r, slot));
    out_ += r.out_;
    queuedAt_ += r.out_.size();
    r.end_ = queuedAt_;
    std::string().swap(r.out_);
    (void)push();  // a failure shows at the next wait
    if (r.left_ == 0) fire(r);
  }
  Status wait(Round& r) {
    while (!r.answered())
      if (auto s = step(r.end_); !s) return s;
    return {};
  }
  // Until done() holds; something must be in flight meanwhile.
  template <class Done>
  Status until(Done&& done) {
    while (!done())
      if (auto s = step(queuedAt_); !s) return s;
    return {};
  }
  // Every reply in: libssh may use the channel again.
  Status drain() { return until([&] { return ids_.empty(); }); }
  bool idle() const { return ids_.empty() || err_.has_value(); }

 private:
  // Sends what the window takes; then takes one reply if one has come, or
  // waits for one once every request up to need is out.
  Status step(uint64_t need) {
    constexpr int kWindowWaitMs = 5;
    if (auto s = push(); !s) return s;
    if (!w_.replyDue() && sentAt_ < need) {
      if (auto st = w_.pump(kWindowWaitMs); !st) return fail(st.error());
      return {};
    }
    if (ids_.empty()) return fail(protocolError("unexpected reply"));  // nothing can come
    auto rep = w_.receive();
    if (!rep) return fail(rep.error());
    auto it = ids_.find(rep->id);
    if (it == ids_.end()) {
      w_.breakOff();
      return fail(protocolError("unexpected reply"));
    }
    Round& r = *it->second.first;
    r.got_[it->second.second] = Round::Got{rep->type, std::string(rep->body)};
    ids_.erase(it);
    if (--r.left_ == 0) fire(r);
    return {};
  }
  // What the send window takes now.
  Status push() {
    if (err_) return *err_;
    if (sentAt_ == queuedAt_) return {};
    auto sent = w_.sendSome(std::string_view(out_).substr(pos_));
    if (!sent) return fail(sent.error());
    pos_ += *sent;
    sentAt_ += *sent;
    if (pos_ == out_.size()) {
      out_.clear();
      pos_ = 0;
    }
    return {};
  }
  static void fire(Round& r) {
    if (!r.then) return;
    auto f = std::move(r.then);
    r.then = nullptr;
    f();
  }
  Error fail(const Error& e) {
    if (!err_) err_ = e;
    return *err_;
  }
  SftpWire& w_;
  std::string out_;
  size_t pos_ = 0;
  uint64_t queuedAt_ = 0, sentAt_ = 0;
  std::map<uint32_t, std::pair<Round*, size_t>> ids_;
  std::optional<Error> err_;
};

struct StagedFile {
  int job = 0;
  std::string data;
  std::string tmp, aside;
  std::string handle;  // the open copy's, once opened
  bool parentKnown = false;
  bool slow = false;    // its folder went away: the file goes the usual way
  bool isReg = false;   // the target is a regular file (old holds it)
  bool placed = false;
  bool madeDirs = false;  // its folder is made by its own batch
  int64_t size = 0;
  FileEntry old;
  std::optional<Error> err;
};

// The whole of a small local file, checked as putFile checks it.
Status readSmall(const std::string& path, std::string& out) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return sysError("open", path, errno);
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return sysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return sysError("read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (int fl = ::fcntl(in.get(), F_GETFL); fl < 0 || ::fcntl(in.get(), F_SETFL, fl & ~O_NONBLOCK) < 0)
    return sysError("open", path, errno);
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() + 64 * 1024);  // it grew meanwhile
    ssize_t n = ::read(in.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return {};
}

// One file the usual way: streamed to its hidden sibling, then swapped in;
// the sibling never stays.
Status putStagedOne(SftpClient& c, const UploadJob& job, const std::function<bool(size_t)>& report,
                    KnownDirs& known) {
  UploadJob staged = job;
  staged.Remote = tempSibling(job.Remote);
  Status s = putFile(c, staged, report, known);
  if (s) s = replaceWith(c, staged.Remote, job.Remote);
  if (!s) {
    int ignored = 0;
    (void)c.unlink(staged.Remote, &ignored);
  }
  return s;
}

// Small files staged a batch at a time, and batches overlapped: the next
// batch's folders and opens go out while this batch's writes are answered,
// and a batch's swaps run beside the next one's writes. At most two batches
// hold data (each bounded in files and bytes) and one more is being swapped.
// Progress stays in job order: a batch's first index before its files are
// counted, then each file once its bytes are on the server. A stop removes
// every copy not yet in place, and the folders made for a batch not yet
// begun; batches already counted are swapped in.
struct Batch {
  explicit Batch(SftpWire& w) : opens(w), writes(w), swap1(w), swap2(w), swap3(w), drop(w) {}
  int first = 0, end = 0;  // its jobs
  std::vector<StagedFile> files;
  std::set<std::string> targets;
  std::vector<std::string> dirs;  // folders made ahead of the opens, parents first
  std::vector<size_t> dirSlots;
  Round opens, writes, swap1, swap2, swap3, drop;
  std::vector<std::pair<size_t, size_t>> openSlots;
  std::vector<std::optional<Error>> lookErr;
  struct Sent {
    std::vector<size_t> writes;
    size_t close = SIZE_MAX, chmod = SIZE_MAX;
  };
  std::vector<Sent> sent;
  std::vector<size_t> s1, s2;
  bool opened = false;   // its opens were taken
  bool swapped = false;  // every swap step answered
  bool wireFailed = false;
};

class StagedUpload {
 public:
  StagedUpload(SftpClient& c, const std::vector<UploadJob>& jobs, const UploadProgress& progress, UploadResult& res)
      : c_(c), w_(c.wire()), pipe_(w_), jobs_(jobs), progress_(progress), res_(res) {}

  void run() {
    const int n = static_cast<int>(jobs_.size());
    total_ = uploadByteTotal(jobs_);
    // The write size is asked for before anything is in flight.
    int64_t largest = 0;
    for (int k = 0; k < n; ++k)
      if (int64_t s = smallSize(k); s > largest) largest = s;
    chunk_ = largest > 0 ? c_.limits(static_cast<uint64_t>(largest)).write : 32 * 1024;
    std::unique_ptr<Batch> cur;
    for (int i = 0; i < n;) {
      if (!cur) {
        if (progress_ && !progress_(i, done_, total_)) return stopBefore(i, nullptr);
        cur = plan(i);
        if (!cur) {
          if (!one(i)) return;
          ++i;
          continue;
        }
      }
      if (!cur->opens.queued()) {
        finish(swapping_.get());
        sendOpens(*cur);
      }
      takeOpens(*cur);
      sendWrites(*cur);
      std::unique_ptr<Batch> next = cur->end < n ? plan(cur->end) : nullptr;
      if (next && !overlaps(*next, *cur)) sendOpens(*next);  // else after cur's swap
      takeWrites(*cur);
      if (int stopAt = report(*cur); stopAt >= 0) {
        dropCopies(*cur, stopAt);
        if (next) dropCopies(*next, -1);
        finish(swapping_.get());
        record(*cur, stopAt);
        res_.attempted = stopAt + 1;
        return;
      }
      finish(swapping_.get());
      startSwap(*cur);
      swapping_ = std::move(cur);
      i = swapping_->end;
      cur = std::move(next);
      if (cur && progress_ && !progress_(i, done_, total_)) return stopBefore(i, cur.get());
    }
    finish(swapping_.get());
    res_.attempted = n;
  }

 private:
  // The size of job k when it goes in a batch, else -1.
  int64_t smallSize(int k) const {
    const UploadJob& j = jobs_[k];
    struct stat st{};
    if (j.Dir || ::stat(j.Local.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kSmallUpload) return -1;
    return st.st_size;
  }

  // The small files from job i, up to the batch's bounds; none when job i
  // is not one. A target named twice ends the batch: the later copy
  // replaces the earlier one, as one file after the other would.
  std::unique_ptr<Batch> plan(int i) {
    auto b = std::make_unique<Batch>(w_);
    b->first = i;
    int64_t bytes = 0;
    const int n = static_cast<int>(jobs_.size());
    int k = i;
    for (; k < n && b->files.size() < kUploadBatchFiles; ++k) {
      const int64_t size = smallSize(k);
      if (size < 0) break;
      if (!b->files.empty() && bytes + size > kUploadBatchBytes) break;
      if (!b->targets.insert(cleanRemote(jobs_[k].Remote)).second) break;
      bytes += size;
      StagedFile f;
      f.job = k;
      b->files.push_back(std::move(f));
    }
    if (b->files.empty()) return nullptr;
    b->end = k;
    for (auto& f : b->files) {
      const UploadJob& job = jobs_[f.job];
      if (auto r = readSmall(job.Local, f.data); !r) {
        f.err = r.error();
        continue;
      }
      f.size = static_cast<int64_t>(f.data.size());
      if (job.Remote.find('\0') != std::string::npos) {
        f.err = Error(kBadPath);
        continue;
      }
      const std::string parent = remoteParent(job.Remote);
      const bool hasParent = !parent.empty() && parent != "/" && parent != ".";
      f.parentKnown = hasParent && known_.count(parent);
      if (hasParent && !known_.count(parent)) {
        // Its missing folders, made ahead of the opens; counted as there
        // for the files after it until their answer says otherwise.
        std::vector<std::string> chain;
        for (std::string p = parent; !p.empty() && p != "/" && p != "." && !known_.count(p); p = remoteParent(p))
          chain.push_back(p);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
          b->dirs.push_back(*it);
          known_.insert(*it);
        }
      }
      // Its folder is made in this batch: if that fails, so does its open.
      f.madeDirs = hasParent && std::find(b->dirs.begin(), b->dirs.end(), parent) != b->dirs.end();
      f.tmp = tempSibling(job.Remote);
    }
    return b;
  }

  // Whether b looks at a target that an earlier batch has yet to swap in:
  // then its opens wait until that swap has ended.
  bool overlaps(const Batch& b, const Batch& cur) const {
    auto shares = [&](const Batch* o) {
      if (!o || o->swapped) return false;
      for (const auto& t : b.targets)
        if (o->targets.count(t)) return true;
      return false;
    };
    return shares(&cur) || shares(swapping_.get());
  }

  // The folders, the opens of the hidden siblings, and what each target is.
  void sendOpens(Batch& b) {
    for (const auto& d : b.dirs)
      b.dirSlots.push_back(b.opens.add(kFxpMkdir, [&](std::string& x) {
        wire::putString(x, d);
        wire::putU32(x, SSH_FILEXFER_ATTR_PERMISSIONS);
        wire::putU32(x, 0755);
      }));
    b.openSlots.assign(b.files.size(), {SIZE_MAX, SIZE_MAX});
    for (size_t k = 0; k < b.files.size(); ++k) {
      StagedFile& f = b.files[k];
      if (f.err) continue;
      b.openSlots[k].first = b.opens.add(kFxpOpen, [&](std::string& x) {
        wire::putString(x, f.tmp);
        wire::putU32(x, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC);
        wire::putU32(x, SSH_FILEXFER_ATTR_PERMISSIONS);
        wire::putU32(x, 0666);
      });
      b.openSlots[k].second = b.opens.path(kFxpLstat, jobs_[f.job].Remote);
    }
    pipe_.queue(b.opens);
  }

  void takeOpens(Batch& b) {
    b.opened = true;
    b.lookErr.assign(b.files.size(), std::nullopt);
    if (auto r = pipe_.wait(b.opens); !r) {
      failRest(b, r.error());
      return;
    }
    for (size_t d = 0; d < b.dirs.size(); ++d)
      if (!b.opens.status(b.dirSlots[d])) known_.erase(b.dirs[d]);  // there already, or not made: the opens tell
    for (size_t k = 0; k < b.files.size(); ++k) {
      StagedFile& f = b.files[k];
      if (f.err) continue;
      const std::string& target = jobs_[f.job].Remote;
      const auto& o = b.opens[b.openSlots[k].first];
      if (o.type == kFxpHandle) {
        wire::Cursor cur{o.body};
        f.handle = std::string(cur.str());
        if (!cur.ok || f.handle.empty()) f.err = protocolError("malformed reply");
        else remember(known_, remoteParent(target));
      } else if (o.type == kFxpStatus) {
        uint32_t code = 0;
        Error e = wire::statusError(o.body, &code);
        // Its folders could not be made, or went away during the upload:
        // the file goes the usual way, which makes them once more or says
        // why not.
        if (f.madeDirs || (code == SSH_FX_NO_SUCH_FILE && f.parentKnown)) {
          f.slow = true;
          known_.erase(remoteParent(target));
        } else {
          f.err = e;
        }
      } else {
        f.err = protocolError("unexpected reply");
      }
      const auto& l = b.opens[b.openSlots[k].second];
      if (l.type == kFxpAttrs) {
        wire::Cursor cur{l.body};
        if (!wire::parseAttrs(cur, f.old)) b.lookErr[k] = protocolError("malformed reply");
        f.isReg = f.old.type == FileType::Regular;
      } else if (l.type == kFxpStatus) {
        if (wire::statusCode(l.body) != SSH_FX_NO_SUCH_FILE) b.lookErr[k] = wire::statusError(l.body);
      } else {
        b.lookErr[k] = protocolError("unexpected reply");
      }
    }
  }

  // The writes and the close of each copy; a copy that replaces a file
  // takes over its permission bits.
  void sendWrites(Batch& b) {
    b.sent.assign(b.files.size(), {});
    for (size_t k = 0; k < b.files.size(); ++k) {
      StagedFile& f = b.files[k];
      if (f.handle.empty()) continue;
      for (size_t off = 0; off < f.data.size(); off += chunk_) {
        const std::string_view part = std::string_view(f.data).substr(off, chunk_);
        b.sent[k].writes.push_back(b.writes.add(kFxpWrite, [&](std::string& x) {
          wire::putString(x, f.handle);
          wire::putU64(x, off);
          wire::putString(x, part);
        }));
      }
      b.sent[k].close = b.writes.path(kFxpClose, f.handle);
      if (f.isReg && !b.lookErr[k])
        b.sent[k].chmod = b.writes.add(kFxpSetstat, [&](std::string& x) {
          wire::putString(x, f.tmp);
          wire::putU32(x, SSH_FILEXFER_ATTR_PERMISSIONS);
          wire::putU32(x, f.old.perm);
        });
      std::string().swap(f.data);  // framed: the round holds the bytes now
    }
    pipe_.queue(b.writes);
  }

  void takeWrites(Batch& b) {
    if (auto r = pipe_.wait(b.writes); !r) {
      failRest(b, r.error());
      return;
    }
    for (size_t k = 0; k < b.files.size(); ++k) {
      StagedFile& f = b.files[k];
      if (f.handle.empty()) continue;
      for (size_t slot : b.sent[k].writes)
        if (auto st = b.writes.status(slot); !st && !f.err) f.err = st.error();
      if (auto st = b.writes.status(b.sent[k].close); !st && !f.err) f.err = st.error();
      if (!f.err && b.lookErr[k]) f.err = b.lookErr[k];
      if (b.sent[k].chmod != SIZE_MAX)
        if (auto st = b.writes.status(b.sent[k].chmod); !st && !f.err) f.err = st.error();
    }
  }

  // Each file counted once its bytes are on the server, in order; the job
  // index of a stop, or -1.
  int report(Batch& b) {
    if (b.wireFailed) return -1;
    for (auto& f : b.files) {
      const int i = f.job;
      if (f.slow) {
        quiet();
        bool reported = false;
        std::function<bool(size_t)> report = [&](size_t n) {
          reported = true;
          done_ += static_cast<int64_t>(n);
          return !progress_ || progress_(i, done_, total_);
        };
        f.slow = false;
        Status s = putStagedOne(c_, jobs_[i], report, known_);
        f.handle.clear();  // in place or failed: nothing more to do for it
        if (!s) {
          f.err = s.error();
          if (s.error().is(ErrUploadInterrupted)) return i;
          // Failed before its bytes went: counted as a batched file that failed is.
          if (!reported) {
            done_ += f.size;
            if (progress_ && !progress_(i, done_, total_)) return i;
          }
        }
        continue;
      }
      done_ += f.size;
      if (progress_ && !progress_(i, done_, total_)) return i;
    }
    return -1;
  }

  // The swaps: a new name in one round trip; an existing file moved aside,
  // the copy renamed in, and the old one removed (or put back), each step
  // only after the one before answered.
  void startSwap(Batch& b) {
    b.s1.assign(b.files.size(), SIZE_MAX);
    b.s2.assign(b.files.size(), SIZE_MAX);
    for (size_t k = 0; k < b.files.size(); ++k) {
      StagedFile& f = b.files[k];
      if (f.handle.empty()) continue;
      const std::string& target = jobs_[f.job].Remote;
      if (f.err) {
        (void)b.swap1.path(kFxpRemove, f.tmp);
        continue;
      }
      if (f.isReg) f.aside = tempSibling(target);
      b.s1[k] = f.isReg ? b.swap1.rename(target, f.aside) : b.swap1.rename(f.tmp, target);
    }
    b.swap1.then = [this, &b] {
      for (size_t k = 0; k < b.files.size(); ++k) {
        StagedFile& f = b.files[k];
        if (b.s1[k] == SIZE_MAX) continue;
        if (auto st = b.swap1.status(b.s1[k]); !st) {
          f.err = st.error();
          (void)b.swap2.path(kFxpRemove, f.tmp);
        } else if (!f.isReg) {
          f.placed = true;
        } else {
          b.s2[k] = b.swap2.rename(f.tmp, jobs_[f.job].Remote);
        }
      }
      b.swap2.then = [this, &b] {
        for (size_t k = 0; k < b.files.size(); ++k) {
          StagedFile& f = b.files[k];
          if (b.s2[k] == SIZE_MAX) continue;
          if (auto st = b.swap2.status(b.s2[k]); !st) {
            f.err = st.error();
            (void)b.swap3.rename(f.aside, jobs_[f.job].Remote);
            (void)b.swap3.path(kFxpRemove, f.tmp);
          } else {
            f.placed = true;
            (void)b.swap3.path(kFxpRemove, f.aside);
          }
        }
        b.swap3.then = [&b] { b.swapped = true; };
        pipe_.queue(b.swap3);
      };
      pipe_.queue(b.swap2);
    };
    pipe_.queue(b.swap1);
  }

  // The batch being swapped in, to its end; its errors recorded.
  void finish(Batch* b) {
    if (!b) return;
    if (!b->swapped)
      if (auto r = pipe_.until([&] { return b->swapped; }); !r) {
        failRest(*b, r.error());
        b->swapped = true;
      }
    record(*b, INT_MAX);
  }
  void quietSwap() {
    finish(swapping_.get());
    swapping_.reset();
  }
  // Nothing in flight: libssh may use the channel.
  void quiet() {
    quietSwap();
    (void)pipe_.drain();
  }

  // A stop: the copies of b not in place go, and so do the folders made
  // for b when none of its files was counted (stopAt -1). Files up to
  // stopAt not done are reported as interrupted.
  void dropCopies(Batch& b, int stopAt) {
    if (b.opens.queued() && !b.opened) takeOpens(b);
    for (auto& f : b.files) {
      if (f.handle.empty()) continue;
      if (!b.writes.queued()) (void)b.drop.path(kFxpClose, f.handle);
      (void)b.drop.path(kFxpRemove, f.tmp);
      if (f.job <= stopAt && !f.err) f.err = uploadStopped();
    }
    if (stopAt < 0 && b.opens.answered())
      for (size_t d = b.dirs.size(); d-- > 0;)
        if (b.opens.status(b.dirSlots[d])) (void)b.drop.path(kFxpRmdir, b.dirs[d]);
    if (!b.drop.empty()) {
      pipe_.queue(b.drop);
      (void)pipe_.wait(b.drop);
    }
  }

  void stopBefore(int i, Batch* next) {
    if (next) dropCopies(*next, -1);
    finish(swapping_.get());
    res_.attempted = i;
  }

  // A job that is not batched, alone, once nothing else is in flight;
  // false on a stop.
  bool one(int i) {
    quiet();
    std::function<bool(size_t)> report = [&](size_t chunk) {
      done_ += static_cast<int64_t>(chunk);
      return !progress_ || progress_(i, done_, total_);
    };
    Status s = jobs_[i].Dir ? putFile(c_, jobs_[i], report, known_) : putStagedOne(c_, jobs_[i], report, known_);
    if (!s) {
      res_.errs[i] = s.error();
      if (s.error().is(ErrUploadInterrupted)) {
        res_.attempted = i + 1;
        return false;
      }
    }
    return true;
  }

  void failRest(Batch& b, const Error& e) {
    b.wireFailed = true;
    for (auto& f : b.files)
      if (!f.err && !f.slow && !f.placed) f.err = e;
  }
  void record(const Batch& b, int upTo) {
    for (auto& f : b.files)
      if (f.err && f.job <= upTo) res_.errs[f.job] = f.err;
  }

  SftpClient& c_;
  SftpWire& w_;
  Pipe pipe_;
  const std::vector<UploadJob>& jobs_;
  const UploadProgress& progress_;
  UploadResult& res_;
  KnownDirs known_;
  int64_t done_ = 0, total_ = 0;
  uint32_t chunk_ = 32 * 1024;
  std::unique_ptr<Batch> swapping_;  // counted, its swap under way
};

std::string lastLocalElement(const std::string& local) {
  std::string clean = cleanLocal(local);
  if (clean == "/") return clean;
  auto slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

}  // namespace

UploadResult Conn::UploadAll(const std::vector<UploadJob>& jobs, const UploadProgress& progress) {
  UploadResult res;
  const int n = static_cast<int>(jobs.size());
  res.errs.resize(jobs.size());
  if (n == 0) return res;
  auto cl = SftpClient::open(*st_);
  if (!cl) {
    for (auto& e : res.errs) e = cl.error();
    res.attempted = n;
    return res;
  }
  const int64_t total = uploadByteTotal(jobs);
  int64_t done = 0;
  KnownDirs known;
  for (int i = 0; i < n; ++i) {
    if (progress && !progress(i, done, total)) {
      res.attempted = i;
      return res;
    }
    std::function<bool(size_t)> report = [&](size_t chunk) {
      done += static_cast<int64_t>(chunk);
      return !progress || progress(i, done, total);
    };
    Status s = putFile(**cl, jobs[i], report, known);
    if (!s) {
      res.errs[i] = s.error();
      if (s.error().is(ErrUploadInterrupted)) {
        res.attempted = i + 1;
        return res;
      }
    }
  }
  res.attempted = n;
  return res;
}

UploadResult Conn::UploadStaged(const std::vector<UploadJob>& jobs, const UploadProgress& progress) {
  UploadResult res;
  const int n = static_cast<int>(jobs.size());
  res.errs.resize(jobs.size());
  if (n == 0) return res;
  auto cl = SftpClient::open(*st_);
  if (!cl) {
    for (auto& e : res.errs) e = cl.error();
    res.attempted = n;
    return res;
  }
  StagedUpload(**cl, jobs, progress, res).run();
  return res;
}

DownloadResult Conn::DownloadDir(const std::string& remote, const std::string& local,
                                 const DownloadProgress& progress) {
  DownloadResult res;
  if (isBlank(local)) {
    res.err = Error(kBadPath);
    return res;
  }
  auto cl = SftpClient::open(*st_);
  if (!cl) {
    res.err = cl.error();
    return res;
  }
  SftpClient& c = **cl;
  auto plan = planDownload(remote, [&](const std::string& p) { return c.list(p); });
  if (!plan) {
    res.err = plan.error();
    return res;
  }
  const auto& items = *plan;
  const int count = static_cast<int>(items.size());
  res.names.reserve(items.size());
  for (const auto& it : items) res.names.push_back(it.Rel.empty() ? lastLocalElement(local) : it.Rel);
  res.errs.resize(items.size());
  int64_t total = 0, done = 0;
  for (const auto& it : items)
    if (!it.Dir && it.Size > 0) total += it.Size;

  const std::string root = cleanLocal(local);
  const Error stop = downloadStopped();
  // The small files from here on, fetched a batch ahead of their turn.
  std::map<int, Prefetched> ahead;
  auto small = [&](int k) { return !items[k].Dir && items[k].Size >= 0 && items[k].Size <= kPrefetchMax; };
  for (int i = 0; i < count; ++i) {
    const auto& it = items[i];
    if (small(i) && !ahead.count(i)) {
      ahead.clear();
      std::vector<int> which;
      std::vector<std::string> remotes;
      std::vector<int64_t> sizes;
      int64_t bytes = 0;
      for (int k = i; k < count && which.size() < kBatchFiles; ++k)
        if (small(k)) {
          if (!which.empty() && bytes + items[k].Size > kBatchBytes) break;
          bytes += items[k].Size;
          which.push_back(k);
          remotes.push_back(items[k].Remote);
          sizes.push_back(items[k].Size);
        }
      auto got = prefetchSmall(c, remotes, sizes);
      for (size_t k = 0; k < which.size(); ++k) ahead[which[k]] = std::move(got[k]);
    }
    const std::string& name = res.names[i];
    if (progress && !progress(i, count, name, done, total)) {
      res.processed = i;
      return res;
    }
    auto target = localUnder(root, it.Rel);
    if (!target) {
      res.errs[i] = target.error();
      continue;
    }
    Status s;
    if (it.Rel.empty()) {
      s = mkdirAllLocal(root);
    } else {
      const auto parts = splitSlash(it.Rel);
      std::vector<std::string> elems(parts.begin(), parts.end());
      std::string last = elems.back();
      if (!it.Dir) elems.pop_back();
      UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (rootFd.get() < 0) {
        s = sysError("open", root, errno);
      } else if (it.Dir) {
        auto d = openDirUnder(rootFd.get(), elems, true, *target);
        if (!d) s = d.error();
      } else if (auto pre = ahead.find(i); pre != ahead.end() && (pre->second.err || pre->second.complete)) {
        Prefetched& p = pre->second;
        if (p.err) {
          s = *p.err;
        } else {
          auto d = openDirUnder(rootFd.get(), elems, true, *target);
          if (!d) {
            s = d.error();
          } else {
            bool given = false;
            s = saveLocal(
                d->get(), last, *target,
                [&]() -> Result<std::string_view> {
                  if (given) return std::string_view();
                  given = true;
                  return std::string_view(p.data);
                },
                [&](size_t chunk) {
                  done += static_cast<int64_t>(chunk);
                  return !progress || progress(i, count, name, done, total);
                },
                &stop, [&]() { return p.closed; });
          }
        }
      } else {
        auto f = c.openFile(it.Remote, O_RDONLY, 0);
        if (!f) {
          s = f.error();
        } else {
          // Closed on every path: by the save before its rename, else here.
          PipelinedReader rd(c, *f, it.Size);
          auto d = openDirUnder(rootFd.get(), elems, true, *target);
          if (!d) {
            s = d.error();
          } else {
            s = saveLocal(
                d->get(), last, *target, [&]() { return rd.next(); },
                [&](size_t chunk) {
                  done += static_cast<int64_t>(chunk);
                  return !progress || progress(i, count, name, done, total);
                },
                &stop, [&]() { return rd.close(); });
          }
        }
      }
    }
    if (!s) {
      res.errs[i] = s.error();
      if (s.error().is(ErrDownloadInterrupted)) {
        res.processed = i + 1;
        return res;
      }
    }
  }
  res.processed = count;
  return res;
}

}  // namespace kelvaro::sshsess
