// Lexical path rules and the plan of a folder download.
#include <algorithm>
#include <set>

#include "base/random.h"
#include "sshsess/internal.h"

namespace kelvaro::sshsess {

// The views point into p, which must outlive them. "a//b/" gives "a", "", "b", "", and an empty p
// gives one empty element.
std::vector<std::string_view> splitSlash(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    // After a trailing slash i equals p.size(), which allows one last empty element; after the
    // final element it is one larger and ends the loop.
    i = j + 1;
  }
  return out;
}

namespace {

// POSIX lexical cleaning: "" and "." give ".", ".." above the root vanish.
std::string cleanPosix(std::string_view p) {
  if (p.empty()) return ".";
  bool abs = p.front() == '/';
  std::vector<std::string_view> parts;
  for (auto e : splitSlash(p)) {
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." removes the name before it, but a leading ".." of a relative path must stay:
      // "a/../../b" becomes "../b", while "/a/../../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back(e);
      continue;
    }
    parts.push_back(e);
  }
  std::string out = abs ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// NUL counts with the separators: libssh and the local system take paths as
// C strings, so a name holding one would name another file.
bool badElement(std::string_view e) {
  // The explicit length 4 keeps the NUL in the set; taken as a C string, the literal would end
  // after the colon.
  return e.empty() || e == "." || e == ".." ||
         e.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
}

}  // namespace

std::string cleanRemote(std::string_view p) { return cleanPosix(p); }
std::string cleanLocal(std::string_view p) { return cleanPosix(p); }

// Purely lexical, without looking at the disk: base "/a/b" and target "/a/c/d" share "a", so one
// ".." for "b" and then "c/d" give "../c/d". An absolute and a relative path have no common start
// and give nullopt.
std::optional<std::string> relLocal(std::string_view base, std::string_view target) {
  std::string b = cleanLocal(base), t = cleanLocal(target);
  if ((b.front() == '/') != (t.front() == '/')) return std::nullopt;
  if (b == t) return ".";
  auto elems = [](const std::string& s) {
    std::vector<std::string> v;
    if (s == "." || s == "/") return v;
    for (auto e : splitSlash(s.front() == '/' ? std::string_view(s).substr(1) : std::string_view(s)))
      v.emplace_back(e);
    return v;
  };
  auto be = elems(b), te = elems(t);
  size_t i = 0;
  while (i < be.size() && i < te.size() && be[i] == te[i]) ++i;
  for (size_t k = i; k < be.size(); ++k)
    if (be[k] == "..") return std::nullopt;  // cannot know what ".." of base is
  std::string out;
  for (size_t k = i; k < be.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = i; k < te.size(); ++k) {
    if (!out.empty()) out += '/';
    out += te[k];
  }
  return out;
}

std::string tempSibling(std::string_view target) {
  auto rnd = secureRandomBytes(8);
  const std::string name = ".kelvaro-" + (rnd ? hexLower(*rnd) : std::string("0")) + ".part";
  const std::string clean = cleanRemote(target);
  const size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return name;
  // Keeping the slash leaves a target directly under the root there: "/b" gives "/" plus the name.
  return clean.substr(0, slash + 1) + name;
}

std::optional<std::string> safeRemoteChild(std::string_view dir, std::string_view name) {
  if (badElement(name)) return std::nullopt;
  return cleanRemote(std::string(dir) + "/" + std::string(name));
}

Result<std::string> localUnder(std::string_view localDir, std::string_view rel) {
  std::string base = cleanLocal(localDir);
  if (rel.empty()) return base;
  // Elements are checked before cleaning, which would fold "a/../b" into "b" and hide the "..". A
  // leading or doubled slash fails too, as an empty element.
  for (auto e : splitSlash(rel))
    if (badElement(e)) return Error(kBadPath);
  std::string joined = cleanLocal(base + "/" + std::string(rel));
  auto r = relLocal(base, joined);
  // Compares with "../" rather than "..", so that a name such as "..x" still passes.
  if (!r || *r == ".." || r->rfind("../", 0) == 0) return Error(kBadPath);
  return joined;
}

namespace {

// Lists a folder ahead of its contents, so going through out in order meets each parent before its
// children. seen is shared by the whole recursion, and a folder path met twice, even through a
// repeated name in one listing, fails the plan.
Status walk(const std::string& remote, const std::string& rel, const Lister& lister,
            std::set<std::string>& seen, std::vector<downloadItem>& out) {
  if (!seen.insert(remote).second) return Error(kDirLoop);
  out.push_back({remote, rel, true, 0});
  auto entries = lister(remote);
  if (!entries) return entries.error();
  auto list = std::move(*entries);
  // Sorting by name makes the plan independent of the order in which the lister returns entries.
  std::stable_sort(list.begin(), list.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  for (const auto& e : list) {
    auto child = safeRemoteChild(remote, e.name);
    // An unsafe name drops just that entry, whereas a failed listing ends the whole plan.
    if (!child) continue;
    std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    switch (e.type) {
      // Links are left out, so the walk never descends through one.
      case FileType::Symlink: break;
      case FileType::Dir:
        if (auto s = walk(*child, childRel, lister, seen, out); !s) return s;
        break;
      case FileType::Regular: out.push_back({*child, childRel, false, e.size}); break;
      case FileType::Other: break;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<downloadItem>> planDownload(std::string_view remote, const Lister& lister) {
  std::string root = cleanRemote(remote);
  // An empty path cleans to "." and so also means the root.
  if (root == ".") root = "/";
  std::set<std::string> seen;
  std::vector<downloadItem> out;
  if (auto s = walk(root, "", lister, seen, out); !s) return s.error();
  return out;
}

}  // namespace kelvaro::sshsess
