// The local side of downloads: files are written to a temporary sibling and
// renamed into place when complete, and folders below a download target are
// walked by descriptor without following links.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvaro::sshsess {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

struct LocalParent {
  UniqueFd dir;
  int fd = -1;       // == dir.get()
  std::string name;  // last element of the target
};

// The existing folder of a local target path, opened.
Result<LocalParent> openLocalParent(const std::string& path);

// mkdir -p with 0755 for folders it makes; an existing non-folder fails.
Status mkdirAllLocal(const std::string& path);

// Opens the folders elems below root one by one, making missing ones (0755)
// when create is set; an element that is a link or not a folder fails.
Result<UniqueFd> openDirUnder(int rootFd, const std::vector<std::string>& elems, bool create,
                              const std::string& shownPath);

// Copies chunks from next() (empty: the end) into dir/name through a
// temporary sibling. onChunk(n) after each chunk was written; false stops
// with stopErr. beforeCommit runs once everything is written, before the
// copy takes the target's place; its failure fails the save. On any failure
// the temporary file is removed and dir/name is untouched. A regular file
// that is replaced keeps its permission bits.
Status saveLocal(int dirFd, const std::string& name, const std::string& shownPath,
                 const std::function<Result<std::string_view>()>& next,
                 const std::function<bool(size_t)>& onChunk, const Error* stopErr = nullptr,
                 const std::function<Status()>& beforeCommit = {});

}  // namespace kelvaro::sshsess
