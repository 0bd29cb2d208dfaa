// The shell's side of the file page's session: ending it (page switch, team
// switch, sign-out) and resetting the page's dialogs. The file manager
// builds the session itself.
#include "desktop/shell/app.h"

namespace kelvaro::desktop {

FileConnPtr App::detachFilesLocked() {
  ++fileGen;
  ++fileSeq;
  ++fileMoveEpoch;
  FileConnPtr conn = std::move(fileConn);
  fileConn.reset();
  fileOn = false;
  fileEntries = {};
  fileErr.clear();
  fileLoading = false;
  fileBusy = false;
  fileRedial = fileDialing = false;
  fileUpload.reset();
  fileMovePath.clear();
  fileMoveDirs = {};
  fileMoveErr.clear();
  fileMoveLoading = false;
  clearEditorLocked();
  return conn;
}

void App::closeFiles() {
  FileConnPtr conn;
  {
    std::lock_guard lock(mu);
    conn = detachFilesLocked();
  }
  if (conn) spawn([conn] { conn->Close(); });
  resetFileUI();
  invalidate();
}

void App::resetFileUI() {
  fileMenuOn = false;
  fileNewTxtOn = fileMkdirOn = fileRenameOn = fileDeleteOn = filePropOn = fileMoveOn = fileEditAsk = false;
  fileEditThen = nullptr;
  fileSel.clear();
  fileAnchor.clear();
  fileClickName.clear();
  fileClickAt = {};
  fileDragArmed = false;
  fileDragArmedAt = {};
  fileDragFrom.clear();
  fileDragPath.clear();
  fileDragNames.clear();
  fileDragHover.clear();
  fileDragOver.clear();
  fileDragPt = {};
  fileBoxOn = fileBoxHot = fileBoxAdd = false;
  fileBoxBase.clear();
}

}  // namespace kelvaro::desktop
