// Uploads and downloads: each flow runs from the picker to its summary in
// one background task; the session is claimed only after the picker closed.
// A transfer stops when its session is detached: the next progress report
// answers false and the summary, finding another generation, says nothing.
#include <sys/stat.h>

#include <cstdio>

#include "desktop/shell/app.h"
#include "desktop/shell/files.h"

namespace kelvaro::desktop {

namespace {

// The failure count is separate from the total: fmtCount("已上传", 2, 3, 1) gives "已上传 2/3，1 个失败".
std::string fmtCount(const char* verb, int64_t ok, int64_t of, int64_t failed) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s %lld/%lld，%lld 个失败", verb, static_cast<long long>(ok),
                static_cast<long long>(of), static_cast<long long>(failed));
  return buf;
}

// Whether an existing element of dir/rel (rel "/"-separated) is a link: a
// folder download never writes through one.
bool crossesLink(const std::string& dir, const std::string& rel) {
  // Each leading part is tested in turn, "a" and then "a/b", because lstat looks at the last
  // element only and follows links before it. The first part that does not exist ends the search,
  // as nothing can lie below it.
  std::string p = dir;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    p += "/" + rel.substr(i, j - i);
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    i = j + 1;
  }
  return false;
}

// A missing path, or one that cannot be examined, answers false.
bool isLink(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void App::promptUpload() {
  spawn([this] {
    auto picked = picker->pickUpload();
    if (!picked) {
      if (!platform::pickCanceled(picked.error())) bannerMsg(&picked.error(), "");
      return;
    }
    auto c = beginFileAction();
    if (!c.ok) return;
    std::string target;
    {
      std::lock_guard lock(mu);
      // Read after the picker has closed, so files go to the folder open at that moment, even if
      // it changed while the dialog was up.
      target = filePath;
    }
    // Planning walks the local disk and can take long, so it runs without mu.
    uploadPlan plan = planUploadSelections(*picked, target);
    if (plan.err) {
      finishFileAction(c.gen, *plan.err, false);  // nothing is uploaded
      return;
    }
    if (!plan.jobs.empty()) {
      runUploads(c.conn, c.gen, plan.jobs, plan.lines);
      return;
    }
    {
      std::lock_guard lock(mu);
      if (fileGen == c.gen) {
        // No transfer follows on this path, so the busy mark has to be cleared here; otherwise
        // endTransferLocked or finishFileAction ends the action.
        fileBusy = false;
        if (!plan.lines.empty()) {
          const auto n = static_cast<int64_t>(plan.lines.size());
          // Every picked file was refused during planning: done and total are both the number of
          // lines, which are kept for display.
          fileUpload = fileProgress{false, n, n, 0, 0, "", plan.lines};
          Error e("上传失败");
          noteBannerLocked(&e, "");
        } else {
          Error e("没有可上传的文件");
          noteBannerLocked(&e, "");
        }
      }
    }
    invalidate();
  });
}

void App::runUploads(const FileConnPtr& conn, int64_t gen, const std::vector<sshsess::UploadJob>& jobs,
                     const std::vector<std::string>& planLines) {
  // Same order as jobs, so one index serves names, the progress reports and res.errs.
  std::vector<std::string> names;
  for (const auto& j : jobs) names.push_back(remoteItemName(j.Remote));
  {
    std::lock_guard lock(mu);
    if (fileGen != gen) return;
    fileProgress p;
    p.total = static_cast<int64_t>(jobs.size());
    fileUpload = p;
  }
  invalidate();
  redrawGate gate;
  auto progress = [&](int i, int64_t b, int64_t t) {
    bool goOn;
    {
      std::lock_guard lock(mu);
      // Answers false as well when fileUpload has been emptied, not only when the session changed.
      goOn = fileGen == gen && fileUpload.has_value();
      if (goOn) {
        fileUpload->done = i;
        fileUpload->current = i >= 0 && i < static_cast<int>(names.size()) ? names[i] : "";
        fileUpload->bytes = b;
        fileUpload->byteTotal = t;
      }
    }
    if (gate.want(i, b, t, redrawGate::Clock::now())) invalidate();
    return goOn;
  };
  // Runs without mu, since the progress callback locks it for each report.
  sshsess::UploadResult res = conn->UploadAll(jobs, progress);
  std::vector<std::string> lines;
  int64_t uploaded = 0;
  for (int i = 0; i < res.attempted && i < static_cast<int>(res.errs.size()); ++i) {
    const auto& e = res.errs[i];
    if (!e) ++uploaded;
    else if (!sshsess::isInterrupted(*e)) lines.push_back(names[i] + ": " + e->message());
  }
  // Files refused in planning count as failures but not in the total: 3 jobs with 2 sent and 1
  // failed, plus 1 refused file, read 2/3 with 2 failures.
  lines.insert(lines.end(), planLines.begin(), planLines.end());
  bool matched;
  {
    std::lock_guard lock(mu);
    matched = fileGen == gen;
    if (matched) endTransferLocked(res.attempted, lines, uploaded, static_cast<int64_t>(jobs.size()), "上传");
  }
  invalidate();
  // Called after the lock is released, because reloadFiles takes mu itself. With nothing uploaded
  // the listing is left alone.
  if (matched && uploaded > 0) reloadFiles();
}

// The caller holds mu and has checked the generation. Without lines the progress is removed and no
// banner appears; with lines it stays, so that the errors can be shown.
void App::endTransferLocked(int done, const std::vector<std::string>& lines, int64_t ok, int64_t total,
                            const std::string& verb) {
  fileBusy = false;
  if (fileUpload) {
    fileUpload->done = done;
    fileUpload->current.clear();
    if (fileUpload->byteTotal > 0) fileUpload->bytes = fileUpload->byteTotal;
    fileUpload->errors = lines;
  }
  if (lines.empty()) {
    fileUpload.reset();
    return;
  }
  // With no success at all the plain failure text is used; otherwise the banner gives the counts.
  Error e(ok == 0 ? verb + "失败" : fmtCount(("已" + verb).c_str(), ok, total, static_cast<int64_t>(lines.size())));
  noteBannerLocked(&e, "");
}

void App::promptDownload(const std::string& name) {
  std::string folder;
  {
    std::lock_guard lock(mu);
    // The folder the shown entries came from. filePath may already name the next folder while its
    // listing is still loading.
    folder = fileListed;
  }
  spawn([this, name, folder] {
    // The listed name goes to the server as it stands; locally it is only
    // the save dialog's proposal, and never ".." or a path.
    if (auto v = listedEntryName(name); !v) return bannerMsg(&v.error(), "");
    auto local = picker->pickSavePath(name);
    if (!local) {
      if (!platform::pickCanceled(local.error())) bannerMsg(&local.error(), "");
      return;
    }
    auto c = beginFileAction();
    if (!c.ok) return;
    const std::string remote = joinRemote(folder, name);
    // Written to a temporary sibling and renamed over the target only when complete.
    finishFileAction(c.gen, c.conn->Download(remote, *local), false);
  });
}

void App::promptDownloadDir(const std::string& name) {
  std::string folder;
  {
    std::lock_guard lock(mu);
    folder = fileListed;
  }
  spawn([this, name, folder] {
    auto chosen = picker->pickDownloadDir();
    if (!chosen) {
      if (!platform::pickCanceled(chosen.error())) bannerMsg(&chosen.error(), "");
      return;
    }
    // The stricter check applies here because the name becomes a local folder, where a backslash
    // or a colon can have a meaning of its own.
    if (auto v = validEntryName(name); !v) return bannerMsg(&v.error(), "");
    const std::string local = cleanLocalPath(*chosen + "/" + name);
    // crossesLink looks only below this folder, so the folder itself is tested here, before the
    // session is claimed.
    if (isLink(local)) {
      Error e(kBadPathText);
      return bannerMsg(&e, "");
    }
    auto c = beginFileAction();
    if (!c.ok) return;
    std::string remote;
    {
      std::lock_guard lock(mu);
      remote = joinRemote(folder, name);
      if (fileGen == c.gen) {
        fileProgress p;
        p.download = true;
        fileUpload = p;
      }
    }
    invalidate();
    {
      std::lock_guard lock(mu);
      // The session ended before the download began: nothing is started, and the state now belongs
      // to another session.
      if (fileGen != c.gen) return;
    }
    redrawGate gate;
    auto progress = [&](int i, int count, const std::string& r, int64_t b, int64_t t) {
      bool goOn;
      {
        std::lock_guard lock(mu);
        goOn = fileGen == c.gen && fileUpload.has_value();
        if (goOn) {
          fileUpload->done = i;
          fileUpload->total = count;
          fileUpload->current = r.empty() ? name : r;
          fileUpload->bytes = b;
          fileUpload->byteTotal = t;
        }
      }
      if (gate.want(i, b, t, redrawGate::Clock::now())) invalidate();
      return goOn;
    };
    sshsess::DownloadResult res = c.conn->DownloadDir(remote, local, progress);
    // An error of the download as a whole: the progress is removed and a single banner replaces
    // the summary per file.
    if (res.err) {
      {
        std::lock_guard lock(mu);
        if (fileGen == c.gen) {
          fileBusy = false;
          fileUpload.reset();
          noteBannerLocked(&*res.err, "");
        }
      }
      invalidate();
      return;
    }
    std::vector<std::string> lines;
    int64_t downloaded = 0;
    // Bounded by both processed and the size of errs, so entries that were not reached are not
    // counted as downloaded.
    for (int k = 0; k < res.processed && k < static_cast<int>(res.errs.size()); ++k) {
      const auto& e = res.errs[k];
      if (!e) {
        ++downloaded;
        continue;
      }
      if (sshsess::isInterrupted(*e)) continue;
      std::string shown = k < static_cast<int>(res.names.size()) && !res.names[k].empty() ? res.names[k] : name;
      std::string text = e->message();
      // A failure below a link already present in the local folder is reported as a bad path, in
      // place of the message that came with it.
      if (k > 0 && crossesLink(local, shown)) text = kBadPathText;
      lines.push_back(shown + ": " + text);
    }
    {
      std::lock_guard lock(mu);
      if (fileGen == c.gen)
        endTransferLocked(res.processed, lines, downloaded, static_cast<int64_t>(res.names.size()), "下载");
    }
    invalidate();
  });
}

}  // namespace kelvaro::desktop
