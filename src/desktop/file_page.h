// The file page: its frame with the toolbar (crumbs and the view switch), the
// transfer panel, the list and tile views, the entry icons, the keyboard
// shortcuts, the text editor's view and its close question. It draws the
// file session's model from the frame's snapshot and calls the model's
// operations; its own state is the widget state of App (window thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.h"
#include "desktop/theme.h"
#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"

namespace kelvaro::desktop {

// ---- texts ------------------------------------------------------------

struct remoteCrumb {
  std::string Label;
  std::string Path;
};
// The crumbs of a path: "/" first (empty label), then one per element.
std::vector<remoteCrumb> remoteCrumbs(std::string_view path);
// "name（detail）", the name "主机" when the title is blank.
std::string fileServerLabel(std::string_view title, std::string_view detail);
// A name as drawn: one line, control characters and bidirectional controls
// replaced by U+FFFD. The model keeps the real name.
std::string fileShownName(std::string_view name);
std::string formatSize(int64_t size, bool dir);
std::string formatMod(std::chrono::system_clock::time_point t);
std::string fileKindLabel(const fileItem& e);
std::string fileTileMeta(const fileItem& e);

// ---- geometry (whole pixels) -------------------------------------------

struct fileTileLayout {
  int cols = 1;
  int width = 1;
};
fileTileLayout fileTileCols(int w, int pad, int minW, int gap);

// The listing's geometry for hit tests, in listing-local pixels (y from the
// listing's top, below the header in the list view).
struct fileHitGeom {
  bool tiles = false;
  int first = 0, offset = 0;  // the list's scroll position
  int rowH = 0;               // list rows
  int cols = 1, spacer = 0, pitch = 0, tileH = 0, pad = 0, gap = 0, tileW = 0;  // tiles
};
// The rectangle of entry i in the listing's viewport.
ui::IRect fileItemRect(const fileHitGeom& g, int i);
// The entry under a point, or -1 (gaps between tiles hit nothing).
int fileItemAt(const fileHitGeom& g, int n, ui::FPoint p);
fileHitGeom fileTileGeom(const ui::Ctx& ctx, int width, const ui::ListPosition& pos);

// Entry icons.
struct folderIconGeom {
  ui::ISize size;
  ui::IRect tab, body;
};
folderIconGeom folderIconRects(int widthPx);
// A drawn size (w, h) scaled uniformly to a width.
ui::ISize scaledIconSize(ui::ISize own, int widthPx);
// Where an icon of that size sits in a square slot.
ui::IPoint iconSlotOffset(ui::ISize icon, int slotPx);
ui::ISize fileIconSize(const ui::Ctx& ctx);  // 14×16 dp
ui::Dims layoutFolderIconColor(ui::Ctx& ctx, int widthPx, ui::Color col);
ui::Dims layoutFileIconColor(ui::Ctx& ctx, ui::Color page, ui::Color lines);
ui::Dims layoutTextFileIconColor(ui::Ctx& ctx, ui::Color page, ui::Color corner, ui::Color letter);
ui::Dims layoutFolderIcon(ui::Ctx& ctx, int widthPx);
ui::Dims layoutFileIcon(ui::Ctx& ctx);
ui::Dims layoutTextFileIcon(ui::Ctx& ctx);
ui::Dims layoutScaledIcon(ui::Ctx& ctx, ui::WidgetRef icon, int widthPx);
ui::Dims layoutEntryIcon(ui::Ctx& ctx, const fileItem& e, int widthPx);
ui::Dims layoutEntryIconSlot(ui::Ctx& ctx, const fileItem& e);

// ---- keyboard ----------------------------------------------------------

enum class fileShortcut {
  None, CloseEditAsk, CloseMove, CloseProp, CloseDelete, CloseRename, CloseMkdir, CloseNewTxt,
  CloseMenu, DismissEditor, Reload, GoUp, Rename, NewFolder, Open,
};
struct fileKeyState {
  bool editorOn = false, editAsk = false, mkdir = false, newTxt = false, rename = false, del = false,
       prop = false, move = false, menu = false, loading = false, busy = false;
  std::string path;
  std::vector<std::string> sel;
  Shared<fileItem> entries;
};
fileKeyState fileKeysOf(const App& a, const snap& s);
bool fileListKeysOpen(const fileKeyState& k);
fileShortcut fileShortcutFor(ui::Key key, ui::Mods mods, const fileKeyState& k);
void applyFileShortcut(App& a, fileShortcut sc, const snap& s);
void takeFileKeys(App& a, ui::Ctx& ctx, const snap& s);
bool editorOpen(App& a);

// ---- the page ----------------------------------------------------------

// Opens a listed entry: a folder is browsed, a text file the editor takes
// opens in it, anything else is offered for download.
void openFileEntry(App& a, const fileItem& e);
void syncFileUI(App& a, const snap& s);
void setFileListMode(App& a, bool list);
ui::Dims layoutFilePage(App& a, const Theme& th, ui::Ctx& ctx, snap& s);
ui::Dims layoutFileBar(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
ui::Dims layoutFileProgress(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
ui::Dims layoutUploadBar(ui::Ctx& ctx, int64_t done, int64_t total);
ui::Dims layoutFileTable(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
ui::Dims layoutFileTiles(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
ui::Dims layoutFileEditor(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The close question of a dirty editor (a dialog layer of the home screen).
ui::Dims layoutFileEditAsk(App& a, const Theme& th, ui::Ctx& ctx);

}  // namespace kelvaro::desktop
