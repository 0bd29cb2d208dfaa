// The file page's keyboard: which shortcut a press means (a pure function
// of the key, its exact modifiers and the state at the frame's start) and
// carrying it out.
#include <algorithm>

#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"

namespace kelvaro::desktop {

using namespace ui;

// Gathers the state from two sources: dialog flags and selection from the app, the editor,
// loading, busy, path and entries from the snapshot.
fileKeyState fileKeysOf(const App& a, const snap& s) {
  fileKeyState k;
  k.editorOn = s.fileEditOn;
  k.editAsk = a.fileEditAsk;
  k.mkdir = a.fileMkdirOn;
  k.newTxt = a.fileNewTxtOn;
  k.rename = a.fileRenameOn;
  k.del = a.fileDeleteOn;
  k.prop = a.filePropOn;
  k.move = a.fileMoveOn;
  k.menu = a.fileMenuOn;
  k.loading = s.fileLoading;
  k.busy = s.fileBusy;
  k.path = s.filePath;
  k.sel = a.fileSel;
  k.entries = s.fileEntries;
  return k;
}

// Any open editor, question, dialog or menu turns the list shortcuts off. Loading and busy are
// left out on purpose of this test, since each shortcut treats them differently.
bool fileListKeysOpen(const fileKeyState& k) {
  return !(k.editorOn || k.editAsk || k.mkdir || k.newTxt || k.rename || k.del || k.prop || k.move || k.menu);
}

namespace {
// Null for an empty or multiple selection, and also for a single selected name that is no longer
// in the list. The pointer leads into k.entries and lives only as long as they do.
const fileItem* oneListed(const fileKeyState& k) {
  if (k.sel.size() != 1) return nullptr;
  for (const fileItem& e : k.entries)
    if (e.name == k.sel[0]) return &e;
  return nullptr;
}
}  // namespace

fileShortcut fileShortcutFor(Key key, Mods mods, const fileKeyState& k) {
  using S = fileShortcut;
  if (key == Key::Escape) {
    // Modifiers must match exactly, so Shift+Esc does nothing.
    if (mods != ModNone) return S::None;
    // One press closes one thing, and the order decides which. With the close question over a
    // dirty editor, the first Esc takes the question away and the next one dismisses the editor.
    if (k.editAsk) return S::CloseEditAsk;
    if (k.move) return S::CloseMove;
    if (k.prop) return S::CloseProp;
    if (k.del) return S::CloseDelete;
    if (k.rename) return S::CloseRename;
    if (k.mkdir) return S::CloseMkdir;
    if (k.newTxt) return S::CloseNewTxt;
    if (k.menu) return S::CloseMenu;
    if (k.editorOn) return S::DismissEditor;
    return S::None;
  }
  if (!fileListKeysOpen(k)) return S::None;
  switch (key) {
    case Key::F5:
      return mods == ModNone && !k.loading ? S::Reload : S::None;
    case Key::Up:
      // Needs a parent folder, but is allowed while the list is loading or busy.
      return mods == ModAlt && parentRemote(k.path).second ? S::GoUp : S::None;
    case Key::F2:
      return mods == ModNone && !k.loading && !k.busy && oneListed(k) ? S::Rename : S::None;
    case Key::Enter:
      // Opening, unlike renaming, does not wait for loading or busy to end.
      return mods == ModNone && oneListed(k) ? S::Open : S::None;
    case Key::N:
      // Compares the whole mask: Ctrl+N alone, or the same keys with Alt added, gives None.
      return mods == (ModCtrl | ModShift) && !k.loading && !k.busy ? S::NewFolder : S::None;
    default:
      return S::None;
  }
}

// Cases that change page state break and reach the repaint at the end; those that hand over to
// another method return without it.
void applyFileShortcut(App& a, fileShortcut sc, const snap& s) {
  using S = fileShortcut;
  switch (sc) {
    case S::None:
      return;
    case S::CloseEditAsk:
      a.fileEditAsk = false;
      a.fileEditThen = nullptr;  // the road that asked is not taken
      break;
    case S::CloseMove: a.fileMoveOn = false; break;
    case S::CloseProp: a.filePropOn = false; break;
    case S::CloseDelete: a.fileDeleteOn = false; break;
    case S::CloseRename: a.fileRenameOn = false; break;
    case S::CloseMkdir: a.fileMkdirOn = false; break;
    case S::CloseNewTxt: a.fileNewTxtOn = false; break;
    case S::CloseMenu:
      if (!a.fileMenuOn) return;
      a.fileMenuOn = false;
      break;
    case S::DismissEditor:
      a.dismissEditor(s.fileEditBody);
      return;
    case S::Reload:
      a.spawn([&a] { a.reloadFiles(); });
      return;
    case S::GoUp: {
      auto parent = parentRemote(s.filePath);
      // The task owns the path by move, because the local pair is gone once this function returns.
      if (parent.second) a.spawn([&a, up = std::move(parent.first)] { a.openFilePath(up); });
      return;
    }
    case S::Rename:
      // Checked again on the live selection, since an earlier press in the same frame may have
      // changed it after the shortcut state was built.
      if (a.fileSel.size() != 1) return;
      // Keeps the old name apart from the name editor, whose text the user is about to change.
      a.fileRenameTarget = a.fileSel[0];
      (void)a.fileNameEd.setText(a.fileSel[0]);
      a.fileRenameOn = true;
      break;
    // The name editor is shared with the rename dialog, so its text is cleared before this one
    // opens.
    case S::NewFolder:
      (void)a.fileNameEd.setText("");
      a.fileMkdirOn = true;
      break;
    case S::Open:
      if (a.fileSel.size() != 1) return;
      for (const fileItem& e : s.fileEntries)
        if (e.name == a.fileSel[0]) {
          openFileEntry(a, e);
          break;
        }
      return;
  }
  a.invalidate();
}

void takeFileKeys(App& a, Ctx& ctx, const snap& s) {
  const fileKeyState k = fileKeysOf(a, s);
  // The filters and the event loop below must use the same tag, or the presses asked for would not
  // be read.
  const Tag tag = &a.fileKeyHit;
  // Esc reaches the page behind its own dialogs (they lie above it).
  ctx.in->keyFilter(tag, {Key::Escape, ModNone, ModNone, false, true});
  // Ctrl+S is claimed only when a body has loaded without an error.
  const bool edit = s.fileEditOn && !s.fileEditLoading && s.fileEditErr.empty();
  if (edit) ctx.in->keyFilter(tag, {Key::S, ModCtrl, ModNone, false});
  // Registered only while the list has the keyboard, so Enter or F2 is not claimed from a dialog's
  // field or the editor.
  if (fileListKeysOpen(k)) {
    for (Key key : {Key::F5, Key::F2, Key::Enter}) ctx.in->keyFilter(tag, {key, ModNone, ModNone, false});
    ctx.in->keyFilter(tag, {Key::Up, ModAlt, ModNone, false});
    ctx.in->keyFilter(tag, {Key::N, ModCtrl | ModShift, ModNone, false});
  }
  // Each press is judged by the same k. Two Esc presses in one frame with the rename dialog open
  // therefore both mean closing that dialog, and the second does not fall through to the editor.
  for (const Event& e : ctx.in->events(tag)) {
    if (e.kind != Event::Kind::Key) continue;
    if (e.key == Key::S) {
      if (e.mods != ModCtrl || !s.fileEditOn) continue;
      // Saving and busy are tested here and not in the filter: the press is still taken by the
      // page, but it asks for no second save.
      if (s.fileEditLoading || s.fileEditSaving || s.fileBusy || !s.fileEditErr.empty()) continue;
      a.fileSaveAsked = true;  // saved once the editor has taken this frame's typing
      continue;
    }
    applyFileShortcut(a, fileShortcutFor(e.key, e.mods, k), s);
  }
}

}  // namespace kelvaro::desktop
