// Batch upload and folder download, with progress and stopping.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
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

using wire::kFxpWrite, wire::kFxpLstat, wire::kFxpSetstat, wire::kFxpRemove, wire::kFxpRename, wire::kFxpAttrs;
constexpr int64_t kSmallUpload = 1 << 20;  // larger files stream one at a time
constexpr size_t kUploadBatchFiles = 64;
constexpr int64_t kUploadBatchBytes = 4 << 20;

// Requests sent together and every reply taken, in whatever order they come.
class Round {
 public:
  struct Got {
    uint8_t type = 0;
    std::string body;
  };
  explicit Round(SftpWire& w) : w_(w) {}
  // A request of type t with the fields fill appends; its reply's slot.
  template <class F>
  size_t add(uint8_t t, F&& fill) {
    const uint32_t id = w_.newId();
    std::string pkt = wire::begin(t, id);
    fill(pkt);
    wire::seal(pkt);
    out_ += pkt;
    ids_.emplace(id, got_.size());
    got_.emplace_back();
    return got_.size() - 1;
  }
  size_t path(uint8_t t, std::string_view p) {
    return add(t, [&](std::string& b) { wire::putString(b, p); });
  }
  bool empty() const { return got_.empty(); }
  // Sends as the window opens (never holding the connection while it is
  // shut), then takes the replies.
  Status run() {
    constexpr int kWindowWaitMs = 5;
    size_t pos = 0;
    while (pos < out_.size()) {
      auto sent = w_.sendSome(std::string_view(out_).substr(pos));
      if (!sent) return sent.error();
      pos += *sent;
      if (pos < out_.size())
        if (auto st = w_.pump(kWindowWaitMs); !st) return st;
    }
    while (!ids_.empty()) {
      auto rep = w_.receive();
      if (!rep) return rep.error();
      auto it = ids_.find(rep->id);
      if (it == ids_.end()) {
        w_.breakOff();
        return protocolError("unexpected reply");
      }
      got_[it->second] = Got{rep->type, std::string(rep->body)};
      ids_.erase(it);
    }
    return {};
  }
  const Got& operator[](size_t slot) const { return got_[slot]; }
  // A STATUS reply as a result.
  Status status(size_t slot) const {
    const Got& g = got_[slot];
    if (g.type != kFxpStatus) return protocolError("unexpected reply");
    if (wire::statusCode(g.body) != SSH_FX_OK) return wire::statusError(g.body);
    return {};
  }

 private:
  SftpWire& w_;
  std::string out_;
  std::map<uint32_t, size_t> ids_;
  std::vector<Got> got_;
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

// A batch of small files: opens of the hidden siblings with a look at each
// target, then the writes and closes, then the swaps. Progress is reported
// per file in order once its bytes were written; a stop there removes every
// copy of the batch not yet in place. The job index of the stop, or -1.
int putBatch(SftpClient& c, const std::vector<UploadJob>& jobs, std::vector<StagedFile>& batch, KnownDirs& known,
             int64_t& done, int64_t total, const UploadProgress& progress, UploadResult& res) {
  SftpWire& w = c.wire();
  auto failRest = [&](const Error& e) {
    for (auto& f : batch)
      if (!f.err && !f.slow && !f.placed) f.err = e;
  };
  auto record = [&](int upTo = INT_MAX) {
    for (auto& f : batch)
      if (f.err && f.job <= upTo) res.errs[f.job] = f.err;
  };
  size_t largest = 0;
  for (auto& f : batch) {
    const UploadJob& job = jobs[f.job];
    if (auto r = readSmall(job.Local, f.data); !r) {
      f.err = r.error();
      continue;
    }
    largest = std::max(largest, f.data.size());
    if (job.Remote.find('\0') != std::string::npos) {
      f.err = Error(kBadPath);
      continue;
    }
    const std::string parent = remoteParent(job.Remote);
    const bool hasParent = !parent.empty() && parent != "/" && parent != ".";
    f.parentKnown = hasParent && known.count(parent);
    if (hasParent && !f.parentKnown)
      if (auto m = mkdirAllRemote(c, parent, known); !m) {
        f.err = m.error();
        continue;
      }
    f.tmp = tempSibling(job.Remote);
  }
  const uint32_t chunk = largest > 0 ? c.limits(largest).write : 32 * 1024;

  // The opens, and what each target is now.
  Round opens(w);
  std::vector<std::pair<size_t, size_t>> slots(batch.size());
  for (size_t k = 0; k < batch.size(); ++k) {
    StagedFile& f = batch[k];
    if (f.err) continue;
    slots[k].first = opens.add(kFxpOpen, [&](std::string& b) {
      wire::putString(b, f.tmp);
      wire::putU32(b, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC);
      wire::putU32(b, SSH_FILEXFER_ATTR_PERMISSIONS);
      wire::putU32(b, 0666);
    });
    slots[k].second = opens.path(kFxpLstat, jobs[f.job].Remote);
  }
  if (auto r = opens.run(); !r) {
    failRest(r.error());
    record();
    return -1;
  }
  std::vector<std::optional<Error>> lookErr(batch.size());
  for (size_t k = 0; k < batch.size(); ++k) {
    StagedFile& f = batch[k];
    if (f.err) continue;
    const auto& o = opens[slots[k].first];
    if (o.type == kFxpHandle) {
      wire::Cursor cur{o.body};
      f.handle = std::string(cur.str());
      if (!cur.ok || f.handle.empty()) f.err = protocolError("malformed reply");
    } else if (o.type == kFxpStatus) {
      uint32_t code = 0;
      Error e = wire::statusError(o.body, &code);
      // The folder went away during the batch: made again, once, the usual way.
      if (code == SSH_FX_NO_SUCH_FILE && f.parentKnown) {
        f.slow = true;
        known.erase(remoteParent(jobs[f.job].Remote));
      } else {
        f.err = e;
      }
    } else {
      f.err = protocolError("unexpected reply");
    }
    const auto& l = opens[slots[k].second];
    if (l.type == kFxpAttrs) {
      wire::Cursor cur{l.body};
      if (!wire::parseAttrs(cur, f.old)) lookErr[k] = protocolError("malformed reply");
      f.isReg = f.old.type == FileType::Regular;
    } else if (l.type == kFxpStatus) {
      if (wire::statusCode(l.body) != SSH_FX_NO_SUCH_FILE) lookErr[k] = wire::statusError(l.body);
    } else {
      lookErr[k] = protocolError("unexpected reply");
    }
  }

  // The writes and the close of each copy; a copy that replaces a file
  // takes over its permission bits.
  Round writes(w);
  struct Sent {
    std::vector<size_t> writes;
    size_t close = 0, chmod = SIZE_MAX;
  };
  std::vector<Sent> sent(batch.size());
  for (size_t k = 0; k < batch.size(); ++k) {
    StagedFile& f = batch[k];
    if (f.handle.empty()) continue;
    for (size_t off = 0; off < f.data.size(); off += chunk) {
      const std::string_view part = std::string_view(f.data).substr(off, chunk);
      sent[k].writes.push_back(writes.add(kFxpWrite, [&](std::string& b) {
        wire::putString(b, f.handle);
        wire::putU64(b, off);
        wire::putString(b, part);
      }));
    }
    sent[k].close = writes.path(kFxpClose, f.handle);
    if (f.isReg && !lookErr[k])
      sent[k].chmod = writes.add(kFxpSetstat, [&](std::string& b) {
        wire::putString(b, f.tmp);
        wire::putU32(b, SSH_FILEXFER_ATTR_PERMISSIONS);
        wire::putU32(b, f.old.perm);
      });
  }
  if (auto r = writes.run(); !r) {
    failRest(r.error());
    record();
    return -1;
  }
  for (size_t k = 0; k < batch.size(); ++k) {
    StagedFile& f = batch[k];
    if (f.handle.empty()) continue;
    for (size_t slot : sent[k].writes)
      if (auto st = writes.status(slot); !st && !f.err) f.err = st.error();
    if (auto st = writes.status(sent[k].close); !st && !f.err) f.err = st.error();
    if (!f.err && lookErr[k]) f.err = lookErr[k];
    if (sent[k].chmod != SIZE_MAX)
      if (auto st = writes.status(sent[k].chmod); !st && !f.err) f.err = st.error();
  }

  // Each file counted once its bytes are on the server, in order.
  int stopAt = -1;
  for (auto& f : batch) {
    const int i = f.job;
    if (f.slow) {
      std::function<bool(size_t)> report = [&](size_t n) {
        done += static_cast<int64_t>(n);
        return !progress || progress(i, done, total);
      };
      f.slow = false;
      if (Status s = putStagedOne(c, jobs[i], report, known); !s) {
        f.err = s.error();
        if (s.error().is(ErrUploadInterrupted)) {
          stopAt = i;
          break;
        }
      }
      f.handle.clear();  // in place or failed: nothing more to do for it
      continue;
    }
    done += static_cast<int64_t>(f.data.size());
    if (progress && !progress(i, done, total)) {
      stopAt = i;
      break;
    }
  }
  if (stopAt >= 0) {
    Round drop(w);
    for (auto& f : batch) {
      if (f.handle.empty()) continue;
      (void)drop.path(kFxpRemove, f.tmp);
      if (f.job <= stopAt && !f.err) f.err = uploadStopped();
    }
    if (!drop.empty()) (void)drop.run();
    record(stopAt);
    return stopAt;
  }

  // The swaps: a new name in one round trip; an existing file moved aside,
  // the copy renamed in, and the old one removed (or put back), each step
  // only after the one before answered.
  Round first(w), second(w), third(w);
  std::vector<size_t> s1(batch.size(), SIZE_MAX), s2(batch.size(), SIZE_MAX);
  for (size_t k = 0; k < batch.size(); ++k) {
    StagedFile& f = batch[k];
    if (f.handle.empty()) continue;
    const std::string& target = jobs[f.job].Remote;
    if (f.err) {
      (void)first.path(kFxpRemove, f.tmp);
      continue;
    }
    if (f.isReg) f.aside = tempSibling(target);
    const std::string& from = f.isReg ? target : f.tmp;
    const std::string& to = f.isReg ? f.aside : target;
    s1[k] = first.add(kFxpRename, [&](std::string& b) {
      wire::putString(b, from);
      wire::putString(b, to);
    });
  }
  if (auto r = first.run(); !r) {
    failRest(r.error());
    record();
    return -1;
  }
  for (size_t k = 0; k < batch.size(); ++k) {
    StagedFile& f = batch[k];
    if (s1[k] == SIZE_MAX) continue;
    if (auto st = first.status(s1[k]); !st) {
      f.err = st.error();
      (void)second.path(kFxpRemove, f.tmp);
    } else if (!f.isReg) {
      f.placed = true;
    } else {
      s2[k] = second.add(kFxpRename, [&](std::string& b) {
        wire::putString(b, f.tmp);
        wire::putString(b, jobs[f.job].Remote);
      });
    }
  }
  if (!second.empty())
    if (auto r = second.run(); !r) {
      failRest(r.error());
      record();
      return -1;
    }
  for (size_t k = 0; k < batch.size(); ++k) {
    StagedFile& f = batch[k];
    if (s2[k] == SIZE_MAX) continue;
    if (auto st = second.status(s2[k]); !st) {
      f.err = st.error();
      (void)third.add(kFxpRename, [&](std::string& b) {
        wire::putString(b, f.aside);
        wire::putString(b, jobs[f.job].Remote);
      });
      (void)third.path(kFxpRemove, f.tmp);
    } else {
      f.placed = true;
      (void)third.path(kFxpRemove, f.aside);
    }
  }
  if (!third.empty())
    if (auto r = third.run(); !r) failRest(r.error());
  record();
  return -1;
}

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
  SftpClient& c = **cl;
  const int64_t total = uploadByteTotal(jobs);
  int64_t done = 0;
  KnownDirs known;
  for (int i = 0; i < n;) {
    // The small files from here, up to the batch's bounds.
    // A target named twice ends the batch: the later copy replaces the
    // earlier one, as one file after the other would.
    std::vector<StagedFile> batch;
    std::set<std::string> targets;
    int64_t bytes = 0;
    for (int k = i; k < n && batch.size() < kUploadBatchFiles; ++k) {
      const UploadJob& j = jobs[k];
      struct stat st{};
      if (j.Dir || ::stat(j.Local.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kSmallUpload) break;
      if (!batch.empty() && bytes + st.st_size > kUploadBatchBytes) break;
      if (!targets.insert(cleanRemote(j.Remote)).second) break;
      bytes += st.st_size;
      StagedFile f;
      f.job = k;
      batch.push_back(std::move(f));
    }
    if (progress && !progress(i, done, total)) {
      res.attempted = i;
      return res;
    }
    if (!batch.empty()) {
      const int stopAt = putBatch(c, jobs, batch, known, done, total, progress, res);
      if (stopAt >= 0) {
        res.attempted = stopAt + 1;
        return res;
      }
      i = batch.back().job + 1;
      continue;
    }
    std::function<bool(size_t)> report = [&](size_t chunk) {
      done += static_cast<int64_t>(chunk);
      return !progress || progress(i, done, total);
    };
    Status s = jobs[i].Dir ? putFile(c, jobs[i], report, known) : putStagedOne(c, jobs[i], report, known);
    if (!s) {
      res.errs[i] = s.error();
      if (s.error().is(ErrUploadInterrupted)) {
        res.attempted = i + 1;
        return res;
      }
    }
    ++i;
  }
  res.attempted = n;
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
