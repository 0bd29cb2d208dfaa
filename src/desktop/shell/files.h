// The remote file manager's pure rules: remote paths, the order of a listing,
// the name checks of the file actions, the text-file rule of the editor, the
// transfer panel's record and the planning of uploads. Nothing here touches
// the network or App.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sshsess/sshsess.h"

namespace kelvaro::desktop {

inline constexpr int64_t kUploadLimit = 104857600;  // per file, inclusive
inline constexpr int64_t kEditLimit = 2097152;      // editor open and load
inline constexpr int64_t kRedrawBytes = 262144;
inline constexpr std::chrono::milliseconds kRedrawEvery{100};

inline constexpr const char* kConnClosedText = "连接已关闭";
inline constexpr const char* kBadPathText = "路径无效";


// One remote directory entry of the file page.
struct fileItem {
  std::string name;
  bool dir = false;
  int64_t size = 0;  // bytes
  std::chrono::system_clock::time_point modTime{};
};

// The transfer panel's record of a running upload or download.
struct fileProgress {
  bool download = false;
  int64_t done = 0, total = 0;         // items
  int64_t bytes = 0, byteTotal = 0;    // bytes
  std::string current;                 // the item under way
  std::vector<std::string> errors;     // error lines
};

// Remote paths: "/"-separated, absolute, lexically cleaned. No trimming and
// no backslash conversion.
std::string cleanRemote(std::string_view p);
// The cleaned folder joined with name; at the root "/" + name as it stands.
std::string joinRemote(std::string_view dir, std::string_view name);
// The parent folder; the root gives ("/", false).
std::pair<std::string, bool> parentRemote(std::string_view p);

// A listed name that can address an entry of its folder at all: not empty,
// not "." or "..", no "/" and no NUL.
bool listableName(std::string_view name);
// The listing in the page's order: "." and ".." (and names that could
// address another path) dropped, folders first, then by the Unicode
// lower-cased name compared byte-wise; ties by the raw bytes.
std::vector<fileItem> fileItems(const std::vector<sshsess::FileEntry>& entries);
// The sort key of a name: each code point lower-cased (simple mapping),
// ill-formed bytes as U+FFFD. The name itself is never changed.
std::string foldName(std::string_view name);

// Name checks of the file actions: validEntryName for names the user types
// (a new folder, a new file, a rename's new name); listedEntryName for names
// the server listed, which are joined to their folder as they stand.
Status validEntryName(std::string_view name);  // "名称不能为空" / "名称无效"
Status listedEntryName(std::string_view name);  // "名称无效" unless listableName
std::string textFileName(std::string_view name);
std::vector<fileItem> pickedMoveItems(const std::vector<fileItem>& entries,
                                      const std::vector<std::string>& names);
Status moveDestError(std::string_view src, const std::vector<fileItem>& items, std::string_view target);

// The editor's text rule.
bool editableName(std::string_view name);
bool isLogName(std::string_view name);
// A loaded body the editor may change and save: no NUL byte and well-formed
// UTF-8. Anything else is shown read-only so that no byte changes silently.
bool editorWritable(std::string_view body);

// Upload planning over the local file system (POSIX path rules).
struct uploadPick {
  std::string path;  // cleaned
  std::string walk;  // for a folder: its real path; else path
  bool dir = false;
  bool regular = false;
  int64_t size = 0;
};

struct uploadPlan {
  std::vector<sshsess::UploadJob> jobs;
  std::vector<std::string> lines;
  std::optional<Error> err;  // a folder that could not be walked: nothing is uploaded
};

std::string cleanLocalPath(std::string_view p);
bool pathInside(std::string_view path, std::string_view base);
bool selectionCovered(size_t x, const std::vector<uploadPick>& picks);
uploadPlan collectUploadRoot(const std::string& root, const std::string& target, std::string name);
bool remoteHasFile(std::string_view dir, const std::vector<sshsess::UploadJob>& jobs);
bool remoteHasDescendant(std::string_view dir, const std::vector<std::string>& dirs);
std::vector<std::string> leafEmptyDirs(const std::vector<std::string>& dirs,
                                       const std::vector<sshsess::UploadJob>& jobs);
uploadPlan planUploadSelections(const std::vector<std::string>& picked, const std::string& target);
// The item name of an upload job: the last element of its remote path.
std::string remoteItemName(std::string_view remote);

// The redraw bound of a transfer's progress reports: one redraw per item
// change, per kRedrawBytes, per kRedrawEvery, and one when all bytes are done.
class redrawGate {
 public:
  using Clock = std::chrono::steady_clock;
  bool want(int index, int64_t bytes, int64_t total, Clock::time_point now);

 private:
  int lastIndex_ = -1;
  int64_t lastBytes_ = 0;
  Clock::time_point lastAt_{};
};

}  // namespace kelvaro::desktop
