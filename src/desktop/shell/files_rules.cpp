/*
 * Turns folder listings, typed names and picked local paths into what the file page shows, accepts
 * or uploads. Remote folders pass through cleanRemote first, so later checks can compare plain
 * text prefixes. An upload is planned before anything is sent: planUploadSelections cleans and
 * stats the picks, drops those selectionCovered finds inside another, and hands each folder to
 * collectUploadRoot. That walks the disk with walkUpload, gathering jobs, lines for files left out
 * and the folders seen, from which leafEmptyDirs picks those needing a job of their own.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "desktop/shell/files.h"

namespace kelvaro::desktop {

namespace {

// Trailing slashes go first, but a lone "/" survives: "/a/b//" gives "b", "///" gives "/", and an
// empty path gives ".".
std::string lastElement(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

Error sysErr(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + std::strerror(err));
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The comparison is exact and the tables below are lower case, so the caller folds the name first.
template <size_t N>
bool inTable(const std::array<std::string_view, N>& t, std::string_view s) {
  return std::find(t.begin(), t.end(), s) != t.end();
}

constexpr std::array<std::string_view, 51> kTextExt = {
    "txt",  "text", "log",  "md",   "markdown", "yaml", "yml",  "json", "jsonc",      "xml", "xsl",
    "xsd",  "svg",  "conf", "cfg",  "config",   "ini",  "properties", "env",  "example", "sh",  "bash",
    "zsh",  "fish", "toml", "cnf",  "service",  "rules", "csv", "tsv",  "sql",        "lua", "py",
    "go",   "js",   "ts",   "css",  "scss",     "less", "html", "htm",  "vue",        "php", "rb",
    "pl",   "rs",   "java", "c",    "h",        "cpp",  "hpp"};
constexpr std::array<std::string_view, 7> kTextNames = {"dockerfile", "makefile",    "gemfile",    "rakefile",
                                                        "procfile",   "vagrantfile", "jenkinsfile"};
constexpr std::array<std::string_view, 12> kDotStems = {"env",     "gitignore", "dockerignore", "editorconfig",
                                                        "bashrc",  "zshrc",     "profile",      "bash_profile",
                                                        "bash_logout", "npmrc", "yarnrc",       "prettierrc"};

}  // namespace

// The file manager's remote paths are absolute: a relative one is taken from the root.
std::string cleanRemote(std::string_view p) { return sshsess::cleanRemote("/" + std::string(p)); }

std::string joinRemote(std::string_view dir, std::string_view name) {
  std::string d = cleanRemote(dir);
  if (d == "/") return "/" + std::string(name);
  return cleanRemote(d + "/" + std::string(name));
}

// The flag tells whether there was a parent to go to: "/a/b" gives {"/a", true}, "/a" gives {"/",
// true}, and the root gives itself with false.
std::pair<std::string, bool> parentRemote(std::string_view p) {
  std::string c = cleanRemote(p);
  if (c == "/") return {"/", false};
  auto slash = c.rfind('/');
  return {slash == 0 ? std::string("/") : c.substr(0, slash), true};
}

bool listableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// decodeUtf8 moves i forward, which is what ends the loop. The folded text may differ in length
// from the name, so the reserve is only a first size.
std::string foldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    char32_t cp = decodeUtf8(name, i);
    appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
  }
  return out;
}

// The folded key is computed once per entry and kept beside the item, so the sort does not fold
// names again at every comparison.
std::vector<fileItem> fileItems(const std::vector<sshsess::FileEntry>& entries) {
  struct keyed {
    fileItem item;
    std::string key;
  };
  std::vector<keyed> v;
  v.reserve(entries.size());
  for (const auto& e : entries) {
    if (!listableName(e.name)) continue;
    v.push_back({fileItem{e.name, e.isDir(), e.size, std::chrono::system_clock::time_point(std::chrono::seconds(e.modTime))},
               foldName(e.name)});
  }
  std::sort(v.begin(), v.end(), [](const keyed& a, const keyed& b) {
    if (a.item.dir != b.item.dir) return a.item.dir;
    if (a.key != b.key) return a.key < b.key;
    // Names that differ only in case fold to the same key; the raw bytes then decide, so "A" comes
    // before "a" on every listing.
    return a.item.name < b.item.name;
  });
  std::vector<fileItem> out;
  out.reserve(v.size());
  for (auto& k : v) out.push_back(std::move(k.item));
  return out;
}

Status validEntryName(std::string_view name) {
  std::string_view t = trimSpace(name);
  if (t.empty()) return Error("名称不能为空");
  // The explicit length 4 keeps the NUL in the set; without it the view would end before that
  // character.
  if (t == "." || t == ".." || t.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos)
    return Error("名称无效");
  return {};
}

// Looser than validEntryName: a name that already exists on the server may hold a colon, a
// backslash or outer spaces.
Status listedEntryName(std::string_view name) {
  if (!listableName(name)) return Error("名称无效");
  return {};
}

// The suffix is matched without regard to case: "Notes.TXT" stays, "a.md" becomes "a.md.txt", and
// a blank name comes back empty for the caller to refuse.
std::string textFileName(std::string_view name) {
  std::string t(trimSpace(name));
  if (t.empty()) return t;
  if (endsWith(foldName(t), ".txt")) return t;
  return t + ".txt";
}

// Keeps the order of names and the first of any duplicates. A name that is not in entries is still
// returned, with only its name filled in.
std::vector<fileItem> pickedMoveItems(const std::vector<fileItem>& entries, const std::vector<std::string>& names) {
  std::vector<fileItem> out;
  for (const auto& raw : names) {
    std::string n(trimSpace(raw));
    if (n.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const fileItem& f) { return f.name == n; })) continue;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const fileItem& e) { return e.name == n; });
    fileItem f;
    f.name = n;
    if (it != entries.end()) {
      f.name = it->name;
      f.dir = it->dir;
    }
    out.push_back(std::move(f));
  }
  return out;
}

Status moveDestError(std::string_view src, const std::vector<fileItem>& items, std::string_view target) {
  std::string s = cleanRemote(src), t = cleanRemote(target);
  if (items.empty()) return Error("请先选择要移动的文件或文件夹");
  if (t == s) return Error("目标就是当前目录");
  for (const auto& it : items) {
    std::string p = joinRemote(s, it.name);
    // The added slash keeps siblings apart: moving "b" out of "/a", the target "/a/b/c" is refused
    // while "/a/bc" is allowed.
    if (t == p || startsWith(t, p + "/")) return Error("不能把「" + it.name + "」移动到它自身或它的子目录");
  }
  return {};
}

bool editableName(std::string_view name) {
  std::string t = foldName(trimSpace(name));
  if (t.empty()) return false;
  if (endsWith(t, ".log") || inTable(kTextNames, t)) return true;
  if (t.front() == '.') {
    std::string_view rest = std::string_view(t).substr(1);
    // Only the part up to the next dot counts, so ".env.local" is looked up as "env" and accepted.
    std::string_view stem = rest.substr(0, rest.find('.'));
    if (inTable(kDotStems, stem)) return true;
  }
  auto dot = t.rfind('.');
  if (dot == std::string::npos) return false;
  return inTable(kTextExt, std::string_view(t).substr(dot + 1));
}

bool isLogName(std::string_view name) { return endsWith(foldName(trimSpace(name)), ".log"); }

bool editorWritable(std::string_view body) {
  return body.find('\0') == std::string_view::npos && isValidUtf8(body);
}

// ---- upload planning ----

std::string cleanLocalPath(std::string_view p) { return sshsess::cleanLocal(p); }

// Strictly inside: base itself gives "." and does not count. Only ".." or a leading "../" means
// outside, so a child called "..x" is still inside.
bool pathInside(std::string_view path, std::string_view base) {
  auto rel = sshsess::relLocal(base, path);
  return rel && *rel != "." && *rel != ".." && rel->rfind("../", 0) != 0;
}

bool selectionCovered(size_t x, const std::vector<uploadPick>& picks) {
  const uploadPick& X = picks[x];
  for (size_t y = 0; y < picks.size(); ++y) {
    const uploadPick& Y = picks[y];
    if (y == x || Y.path == X.path || !Y.dir) continue;
    // Two picks that resolve to one folder must not cover each other, or neither would be sent:
    // with picks 0 and 1, pick 0 answers false here and pick 1 true.
    if (X.dir && Y.walk == X.walk) return y < x;
    if (pathInside(X.path, Y.path) || pathInside(X.path, Y.walk) || pathInside(X.walk, Y.walk)) return true;
  }
  return false;
}

namespace {

struct walkCtx {
  std::string target, name;
  uploadPlan* plan;
  std::vector<std::string> dirs;
};

// Depth first, each folder's entries in byte order, links not followed.
Status walkUpload(walkCtx& w, const std::string& local, const std::string& rel) {
  std::string display = rel.empty() ? w.name : w.name + "/" + rel;
  // Recorded before the folder is read, so an empty one is known to leafEmptyDirs as well.
  w.dirs.push_back(joinRemote(w.target, display));
  DIR* d = ::opendir(local.c_str());
  if (!d) return sysErr("open", local, errno);
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  if (errno != 0) return sysErr("readdir", local, errno);
  // Closed before the recursion, so a deep tree does not hold one open directory per level.
  guard.reset();
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string childLocal = local == "/" ? "/" + n : local + "/" + n;
    std::string childRel = rel.empty() ? n : rel + "/" + n;
    std::string childDisplay = w.name + "/" + childRel;
    struct stat st{};
    if (::lstat(childLocal.c_str(), &st) != 0) {
      // One entry that cannot be examined costs a line and the walk goes on, whereas a folder that
      // cannot be opened or read ends the whole walk.
      w.plan->lines.push_back(childDisplay + ": " + sysErr("lstat", childLocal, errno).message());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto s = walkUpload(w, childLocal, childRel); !s) return s;
    } else if (S_ISREG(st.st_mode)) {
      if (st.st_size > kUploadLimit)
        w.plan->lines.push_back(childDisplay + ": 超过 100 MiB 限制");
      else
        w.plan->jobs.push_back({childLocal, joinRemote(w.target, childDisplay), false});
    }
  }
  return {};
}

}  // namespace

// A name that is empty, "." or contains a separator is replaced by the last element of root. When
// the walk fails, err is set and jobs still holds what was found before, so the caller must look
// at err first.
uploadPlan collectUploadRoot(const std::string& root, const std::string& target, std::string name) {
  uploadPlan plan;
  std::string r = sshsess::cleanLocal(root);
  if (name.empty() || name == "." || name.find_first_of("/\\") != std::string::npos) name = lastElement(r);
  walkCtx w{target, name, &plan, {}};
  if (auto s = walkUpload(w, r, ""); !s) {
    plan.err = s.error();
    return plan;
  }
  for (auto& d : leafEmptyDirs(w.dirs, plan.jobs)) plan.jobs.push_back({"", d, true});
  return plan;
}

namespace {
// The root becomes "/" rather than "//", and the closing slash keeps "/a" from matching "/ab/f".
std::string dirPrefix(std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && d.back() == '/') d.pop_back();
  return d + "/";
}
}  // namespace

bool remoteHasFile(std::string_view dir, const std::vector<sshsess::UploadJob>& jobs) {
  std::string pre = dirPrefix(dir);
  return std::any_of(jobs.begin(), jobs.end(),
                     [&](const sshsess::UploadJob& j) { return !j.Dir && startsWith(j.Remote, pre); });
}

bool remoteHasDescendant(std::string_view dir, const std::vector<std::string>& dirs) {
  std::string pre = dirPrefix(dir);
  return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) { return startsWith(d, pre); });
}

// First drops folders with a file job at any depth below, then those with another candidate
// beneath them. For "/t/a" and "/t/a/b" without files only "/t/a/b" is left, since its path
// already contains the parent.
std::vector<std::string> leafEmptyDirs(const std::vector<std::string>& dirs,
                                       const std::vector<sshsess::UploadJob>& jobs) {
  std::vector<std::string> cand;
  for (const auto& d : dirs)
    if (!remoteHasFile(d, jobs)) cand.push_back(d);
  std::vector<std::string> out;
  for (const auto& c : cand)
    if (!remoteHasDescendant(c, cand)) out.push_back(c);
  return out;
}

uploadPlan planUploadSelections(const std::vector<std::string>& picked, const std::string& target) {
  uploadPlan plan;
  std::vector<uploadPick> picks;
  for (const auto& raw : picked) {
    std::string p = sshsess::cleanLocal(raw);
    if (raw.empty() || p == ".") continue;
    if (std::any_of(picks.begin(), picks.end(), [&](const uploadPick& k) { return k.path == p; })) continue;
    struct stat st{};
    // stat follows links, so a picked link counts as the file or folder it points to; inside a
    // walked folder lstat is used and links are passed over.
    if (::stat(p.c_str(), &st) != 0) {
      plan.lines.push_back(lastElement(p) + ": " + sysErr("stat", p, errno).message());
      continue;
    }
    uploadPick k;
    k.path = p;
    k.walk = p;
    k.dir = S_ISDIR(st.st_mode);
    k.regular = S_ISREG(st.st_mode);
    k.size = st.st_size;
    if (k.dir) {
      // If the path cannot be resolved, walk stays the path as picked. The buffer is allocated by
      // realpath and has to be freed here.
      if (char* real = ::realpath(p.c_str(), nullptr)) {
        k.walk = sshsess::cleanLocal(real);
        std::free(real);
      }
    }
    picks.push_back(std::move(k));
  }
  for (size_t i = 0; i < picks.size(); ++i) {
    if (selectionCovered(i, picks)) continue;
    const uploadPick& k = picks[i];
    // Taken from path, not walk, so a folder picked through a link is uploaded under the link's
    // name.
    std::string base = lastElement(k.path);
    if (k.dir) {
      uploadPlan sub = collectUploadRoot(k.walk, target, base);
      plan.jobs.insert(plan.jobs.end(), sub.jobs.begin(), sub.jobs.end());
      plan.lines.insert(plan.lines.end(), sub.lines.begin(), sub.lines.end());
      // One unreadable folder ends the planning: later picks are not looked at, and the jobs
      // gathered so far are returned together with err.
      if (sub.err) {
        plan.err = sub.err;
        return plan;
      }
      continue;
    }
    if (!k.regular) continue;
    if (k.size <= kUploadLimit)
      plan.jobs.push_back({k.path, joinRemote(target, base), false});
    else
      plan.lines.push_back(base + ": 超过 100 MiB 限制");
  }
  return plan;
}

std::string remoteItemName(std::string_view remote) { return lastElement(remote); }

// A report is dropped only if it concerns the same item, is not its last, and both the bytes and
// the time since the last redraw are small.
bool redrawGate::want(int index, int64_t bytes, int64_t total, Clock::time_point now) {
  const bool skip = index == lastIndex_ && bytes != total && bytes - lastBytes_ < kRedrawBytes &&
                    now - lastAt_ < kRedrawEvery;
  if (skip) return false;
  // Updated only when a redraw is granted, so many small steps add up until they pass the byte
  // threshold.
  lastIndex_ = index;
  lastBytes_ = bytes;
  lastAt_ = now;
  return true;
}

}  // namespace kelvaro::desktop
