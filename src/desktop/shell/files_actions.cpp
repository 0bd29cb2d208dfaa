// The file actions: one at a time per session (fileBusy), each with its
// remote work in a background task, its error in the banner and a new
// listing on success; and the move dialog's folder browser.
#include "base/text.h"
#include "desktop/shell/app.h"
#include "desktop/shell/files.h"

namespace kelvaro::desktop {

namespace {

// For call sites that do not hold mu; code already inside the lock uses noteBannerLocked instead.
void badBanner(App& a, const Error& e) { a.bannerMsg(&e, ""); }

// A name taken from the listing, the selection or a drag is the server's
// own: joined to its folder as it stands, unless it could address another
// path ("/", NUL, "." or "..").
std::optional<Error> refusedName(const std::vector<std::string>& names) {
  // The whole list is checked before any remote call, so one bad name refuses the batch while
  // nothing has been changed yet. An empty list passes.
  for (const auto& n : names)
    if (auto s = listedEntryName(n); !s) return s.error();
  return std::nullopt;
}

}  // namespace

// Claims the session's single action slot and hands out the connection together with its
// generation. A claim with ok set must be given back, through finishFileAction or by clearing
// fileBusy under mu; until then, or until the session is detached, further actions are turned
// away.
App::fileClaim App::beginFileAction() {
  std::lock_guard lock(mu);
  if (fileBusy || !fileOn || !fileConn) return {};
  fileBusy = true;
  return {fileConn, fileGen, true};
}

// Runs at the end of an action's task. detachFilesLocked raises fileGen, so a task that outlives
// its session finds a different number and leaves the newer session's busy flag and banner alone.
// The reload waits until mu is released.
void App::finishFileAction(int64_t gen, const Status& result, bool reload) {
  bool matched;
  {
    std::lock_guard lock(mu);
    matched = fileGen == gen;
    if (matched) {
      fileBusy = false;
      if (!result) noteBannerLocked(&result.error(), "");
    }
  }
  invalidate();
  if (matched && result && reload) reloadFiles();
}

void App::createFolder(const std::string& name) {
  std::string n(trimSpace(name));
  // Checked before the claim, so a refused name never occupies the slot.
  if (auto v = validEntryName(n); !v) return badBanner(*this, v.error());
  auto c = beginFileAction();
  if (!c.ok) return;
  std::string path;
  {
    std::lock_guard lock(mu);
    // The full path is fixed here, so browsing to another folder while the task runs cannot
    // redirect it.
    path = joinRemote(filePath, n);
  }
  spawn([this, c, path] { finishFileAction(c.gen, c.conn->Mkdir(path), true); });
}

void App::createTextFile(const std::string& name) {
  std::string n = textFileName(name);
  if (auto v = validEntryName(n); !v) return badBanner(*this, v.error());
  auto c = beginFileAction();
  if (!c.ok) return;
  std::string path;
  bool clash = false;
  {
    std::lock_guard lock(mu);
    for (const auto& e : fileEntries)
      if (e.name == n) clash = true;  // exact case only
    if (clash) {
      // No task will run for a clash, so finishFileAction is never reached and the slot has to be
      // given back here.
      fileBusy = false;
      Error e("「" + n + "」已存在");
      noteBannerLocked(&e, "");
    } else {
      path = joinRemote(filePath, n);
    }
  }
  if (clash) {
    invalidate();
    return;
  }
  spawn([this, c, path, n] {
    // Created exclusively: a file that appeared behind the listing is never emptied.
    Status made = c.conn->CreateNew(path);
    // The server may hold a file the listing did not show yet; both cases then read the same to
    // the user. Other errors pass through unchanged.
    if (!made && made.error().is(ErrExists)) made = Error("「" + n + "」已存在");
    finishFileAction(c.gen, made, true);
  });
}

void App::renameEntry(const std::string& oldName, const std::string& newName) {
  std::string n(trimSpace(newName));
  if (auto v = validEntryName(n); !v) return badBanner(*this, v.error());
  // Compared after trimming: typing " a.txt " for a.txt ends here without a remote call.
  if (n == oldName) return;
  if (auto bad = refusedName({oldName})) return badBanner(*this, *bad);
  auto c = beginFileAction();
  if (!c.ok) return;
  std::string dir;
  {
    std::lock_guard lock(mu);
    dir = filePath;
  }
  spawn([this, c, dir, oldName, n] {
    finishFileAction(c.gen, c.conn->Rename(joinRemote(dir, oldName), joinRemote(dir, n)), true);
  });
}

void App::deleteEntries(const std::vector<fileItem>& entries, const std::vector<std::string>& names) {
  if (names.empty()) return badBanner(*this, Error("请先选择要删除的文件或文件夹"));
  if (auto bad = refusedName(names)) return badBanner(*this, *bad);
  auto c = beginFileAction();
  if (!c.ok) return;
  std::string dir;
  {
    std::lock_guard lock(mu);
    dir = filePath;
  }
  std::vector<std::pair<std::string, bool>> work;
  for (const auto& n : names) {
    // A name with no folder entry in entries counts as a file and gets Remove, so RemoveAll, which
    // takes the contents too, needs a listed folder.
    bool folder = false;
    for (const auto& e : entries)
      if (e.name == n && e.dir) folder = true;
    work.emplace_back(n, folder);
  }
  spawn([this, c, dir, work] {
    Status r;
    for (const auto& [n, folder] : work) {
      std::string p = joinRemote(dir, n);
      r = folder ? c.conn->RemoveAll(p) : c.conn->Remove(p);
      if (!r) break;  // the earlier deletions stay; the listing stays as it was
    }
    finishFileAction(c.gen, r, true);
  });
}

void App::openMove(const std::vector<fileItem>& entries, const std::vector<std::string>& names,
                   const std::string& src) {
  auto items = pickedMoveItems(entries, names);
  if (items.empty()) return badBanner(*this, Error("请先选择要移动的文件或文件夹"));
  // Kept for confirmMove, which moves these items from this folder even if the page's selection
  // changes while the dialog is open.
  fileMoveItems = std::move(items);
  fileMoveSrc = cleanRemote(src);
  fileMoveOn = true;
  fileMoveFor.clear();
  fileMoveList.scrollTo(0);
  loadMoveDir(src);
}

void App::loadMoveDir(const std::string& path) {
  std::string dir = cleanRemote(trimSpace(path));
  (void)fileMoveEd.setText(dir);
  if (dir != fileMoveFor) {
    fileMoveFor = dir;
    fileMoveList.scrollTo(0);
  }
  // Numbers the request so that only the latest may fill the dialog. If /a is asked for as 5 and
  // /b as 6, a late answer for /a finds fileMoveEpoch at 6 and is dropped.
  const int64_t w = ++fileMoveWant;
  FileConnPtr conn;
  int64_t g;
  {
    std::lock_guard lock(mu);
    conn = fileOn ? fileConn : nullptr;
    g = fileGen;
    fileMoveEpoch = w;
    fileMovePath = dir;
    fileMoveDirs = {};
    fileMoveErr.clear();
    // Set only when a task will follow, since that task is what clears it.
    fileMoveLoading = conn != nullptr;
    if (!conn) fileMoveErr = kConnClosedText;
  }
  invalidate();
  if (!conn) return;
  spawn([this, conn, g, w, dir] {
    auto listed = conn->ReadDir(dir);
    {
      std::lock_guard lock(mu);
      if (fileGen == g && fileMoveEpoch == w) {
        fileMoveLoading = false;
        if (!listed) {
          fileMoveErr = listed.error().message();
          fileMoveDirs = {};
        } else {
          fileMoveErr.clear();
          std::vector<fileItem> dirs;
          // Filtering keeps the order fileItems produced.
          for (auto& it : fileItems(*listed))
            if (it.dir) dirs.push_back(std::move(it));
          fileMoveDirs = std::move(dirs);
        }
      }
    }
    invalidate();
  });
}

void App::confirmMove(const std::string& typed, const std::string& browsed, const std::string& browseErr,
                      bool current) {
  std::string target = cleanRemote(trimSpace(typed));
  // When current is set and the browsed folder failed to list, choosing that same folder repeats
  // its error instead of trying the move. A different typed path goes on to the checks below.
  if (current && !browseErr.empty() && target == cleanRemote(browsed)) return badBanner(*this, Error(browseErr));
  auto items = fileMoveItems;
  if (auto e = moveDestError(fileMoveSrc, items, target); !e) return badBanner(*this, e.error());
  // The dialog closes once the move has started; a later failure appears in the banner.
  if (moveEntries(fileMoveSrc, items, target)) fileMoveOn = false;
}

// Returns true when the background task was started, not when the items have arrived. The
// destination is checked again here, so the result does not depend on what the caller checked.
bool App::moveEntries(const std::string& src, const std::vector<fileItem>& items, const std::string& target) {
  std::string s = cleanRemote(src), t = cleanRemote(target);
  auto copy = items;
  if (auto e = moveDestError(s, copy, t); !e) {
    badBanner(*this, e.error());
    return false;
  }
  std::vector<std::string> names;
  for (const auto& it : copy) names.push_back(it.name);
  if (auto bad = refusedName(names)) {
    badBanner(*this, *bad);
    return false;
  }
  auto c = beginFileAction();
  if (!c.ok) {
    badBanner(*this, Error("正在处理，请稍候"));
    return false;
  }
  spawn([this, c, s, t, names] {
    Status r;
    size_t moved = 0;
    for (const auto& n : names) {
      // Plain rename: an existing target is refused, never replaced.
      Status one = c.conn->Rename(joinRemote(s, n), joinRemote(t, n));
      if (!one) {
        r = Error::withCause("移动「" + n + "」失败：" + one.error().message(), one.error());
        break;
      }
      ++moved;
    }
    finishFileAction(c.gen, r, true);
    // finishFileAction reloads only on success, but a partial move has changed the folder too.
    // With three items and a failure on the second, moved is 1 and the listing is refreshed; a
    // failure on the first leaves it at 0 and nothing needs reloading.
    if (!r && moved > 0) {
      bool same;
      {
        std::lock_guard lock(mu);
        // Tested again because the session may have been detached since the renames ran.
        same = fileGen == c.gen;
      }
      if (same) reloadFiles();
    }
  });
  return true;
}

}  // namespace kelvaro::desktop
