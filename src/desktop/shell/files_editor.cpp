// The text editor's model: opening a listed text file, loading it (no byte
// changed on the way), saving it in place, the dirty test and closing, and
// the question before any road leaves unsaved changes behind.
#include "base/text.h"
#include "desktop/shell/app.h"
#include "desktop/shell/files.h"

namespace kelvaro::desktop {

void App::openFileEditor(const std::string& name) {
  FileConnPtr conn;
  int64_t g;
  std::string path;
  bool opened = false;
  {
    std::lock_guard lock(mu);
    const fileItem* found = nullptr;
    for (const auto& e : fileEntries)
      if (e.name == name) found = &e;
    const bool fits = found && !found->dir && found->size <= kEditLimit;
    if (fileOn && fileConn && fits && editableName(name) && listableName(name)) {
      conn = fileConn;
      g = fileGen;
      path = joinRemote(fileListed, name);
      fileEditOn = true;
      fileEditName = name;
      fileEditPath = path;
      fileEditBody.clear();
      fileEditErr.clear();
      fileEditLoading = true;
      fileEditSaving = false;
      ++fileEditSeq;
      opened = true;
    } else {
      Error e(found && !found->dir && found->size > kEditLimit ? "文件超过 2 MiB，请下载后编辑"
                                                               : "该文件类型不支持编辑");
      noteBannerLocked(&e, "");
    }
  }
  if (!opened) {
    invalidate();
    return;
  }
  fileMenuOn = false;
  invalidate();
  spawn([this, conn, g, path] { loadFileEditor(conn, g, path); });
}

void App::loadFileEditor(const FileConnPtr& conn, int64_t gen, const std::string& path) {
  auto got = conn->ReadFileLimited(path, kEditLimit);
  {
    std::lock_guard lock(mu);
    if (fileGen == gen && fileEditOn && fileEditPath == path) {
      fileEditLoading = false;
      if (!got) {
        fileEditErr = got.error().message();
        noteBannerLocked(&got.error(), "");
      } else if (editorWritable(*got)) {
        // Byte for byte: no conversion of encoding or line ends.
        fileEditBody = std::move(*got);
        fileEditErr.clear();
      } else {
        // A NUL (a .log too) or ill-formed UTF-8: the text area could show
        // none of it, so the file is no text here; it stays downloadable.
        fileEditErr = "该文件不是文本";
        Error e(fileEditErr);
        noteBannerLocked(&e, "");
      }
      ++fileEditSeq;
    }
  }
  invalidate();
}

void App::saveFileEditor(const std::string& text) {
  auto c = beginFileAction();
  if (!c.ok) return;
  std::string path;
  {
    std::lock_guard lock(mu);
    if (fileEditOn && !fileEditPath.empty() && !fileEditLoading && fileEditErr.empty() &&
        editorWritable(fileEditBody) && editorWritable(text)) {
      fileEditSaving = true;
      path = fileEditPath;
    } else {
      fileBusy = false;
    }
  }
  if (path.empty()) return;
  invalidate();
  spawn([this, c, path, text] {
    // In place, so mode, owner and links stay; every byte and the close checked.
    Status r = c.conn->WriteFile(path, text);
    bool reload = false;
    {
      std::lock_guard lock(mu);
      if (fileGen == c.gen) {
        fileBusy = false;
        if (fileEditOn && fileEditPath == path) {
          fileEditSaving = false;
          if (!r) {
            noteBannerLocked(&r.error(), "");
          } else {
            fileEditBody = text;
            ++fileEditSeq;
            reload = true;
          }
        }
      }
    }
    invalidate();
    if (reload) reloadFiles();
  });
}

bool App::editorDirty(const std::string& body) {
  {
    std::lock_guard lock(mu);
    if (!fileEditOn || fileEditLoading) return false;
  }
  if (!editorWritable(body)) return false;  // shown read-only: nothing to lose
  return fileEditEd.text() != body;
}

bool App::canSaveEditor(const snap& s) {
  return !s.fileEditLoading && !s.fileEditSaving && !s.fileBusy && s.fileEditErr.empty() &&
         editorWritable(s.fileEditBody) && editorDirty(s.fileEditBody);
}

bool App::dismissEditor(const std::string& body) {
  if (editorDirty(body)) {
    fileEditAsk = true;
    invalidate();
    return false;
  }
  closeEditor();
  return true;
}

void App::clearEditorLocked() {
  fileEditOn = false;
  fileEditName.clear();
  fileEditPath.clear();
  fileEditBody.clear();
  fileEditErr.clear();
  fileEditLoading = false;
  fileEditSaving = false;
}

void App::closeEditor() {
  {
    std::lock_guard lock(mu);
    clearEditorLocked();
    ++fileEditSeq;
  }
  fileEditAsk = false;
  auto then = std::move(fileEditThen);
  fileEditThen = nullptr;
  invalidate();
  if (then) then();
}

bool App::leaveEditorFirst(std::function<void()> then) {
  std::string body;
  {
    std::lock_guard lock(mu);
    body = fileEditBody;
  }
  if (!editorDirty(body)) return true;
  fileEditAsk = true;
  fileEditThen = std::move(then);
  invalidate();
  return false;
}

}  // namespace kelvaro::desktop
