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

#include "desktop/shell/app.h"
#include "desktop/widgets/theme.h"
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

// ---- selection, clicks and the rubber band ------------------------------

bool containsName(const std::vector<std::string>& list, std::string_view name);
std::vector<std::string> toggleSelect(const std::vector<std::string>& sel, const std::string& name);
// The listing-order slice from the anchor to the target; the target alone
// when either is not listed.
std::vector<std::string> rangeSelect(const std::vector<fileItem>& listing, const std::string& anchor,
                                     const std::string& target);
std::vector<std::string> mergeSel(const std::vector<std::string>& base, const std::vector<std::string>& names);
void clearFileSel(App& a);
void clearFileClick(App& a);
void ensureFileSel(App& a, const std::string& name);
void closeFileMenu(App& a, ui::Ctx& ctx);
// The selection rule of one click on an entry; true when it was a plain
// click (or Shift without an anchor), the only kind that may open a tile.
bool selectFileClick(App& a, ui::Ctx& ctx, const std::vector<fileItem>& listing, const std::string& name,
                     ui::Mods mods);
// The page's own double-click memory over the toolkit's click count.
int fileOpenClicks(App& a, const std::string& name, int clicks, ui::Mods mods, ui::TimePoint t);
// When the press of the click last drained went down (else the frame time).
ui::TimePoint clickStarted(const ui::Clickable& c, ui::TimePoint frame);
bool canEditText(const fileItem& e);
// Squared distance past 3 dp (whole px), in float.
bool pointerPastSlop(const ui::Ctx& ctx, float x0, float y0, float x1, float y1);
ui::IRect dragRect(ui::IPoint a, ui::IPoint b);
// Every listed entry (visible or not) that the rectangle touches, in
// listing order.
std::vector<std::string> fileNamesInBox(const std::vector<fileItem>& listing, ui::IRect r, const fileHitGeom& g);
void clearFileBox(App& a);
// The band's event step over the rows' area, then the area's press rule.
void updateFileBox(App& a, ui::Ctx& ctx, const snap& s, const fileHitGeom& g);
void paintFileBox(App& a, ui::Ctx& ctx);
void pressFileBackground(App& a, ui::Ctx& ctx, bool primary, bool secondary, ui::IPoint pagePt);
// A window point in page coordinates (whole px).
ui::IPoint filePagePoint(const App& a, ui::FPoint window);

// ---- context menu ----------------------------------------------------------

struct fileMenuSpec {
  ui::Clickable* btn = nullptr;
  std::string label;
  bool danger = false;
  bool enabled = false;
  bool rule = false;
  int act = 0;  // which action (fileMenuAct)
};
enum fileMenuAct { menuNone, menuDownload, menuRename, menuDelete, menuUpload, menuNewTxt, menuMkdir, menuMove,
                   menuProp, menuRefresh };
void openFileMenu(App& a, ui::Ctx& ctx, int x, int y, const std::string& name);
std::vector<fileMenuSpec> fileMenuBar(App& a, const snap& s);
std::vector<fileMenuSpec> fileMenuSpecs(App& a, const snap& s);
// The panel's place: 4 px inside the layer where it fits, else 4 px from
// the left or top edge.
ui::IPoint fileMenuPlace(ui::ISize layer, ui::ISize panel, ui::IPoint at);
ui::Dims layoutFileMenu(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);

// ---- dialogs ---------------------------------------------------------------

std::string deleteConfirm(const std::vector<fileItem>& entries, const std::vector<std::string>& names);
std::vector<filePropLine> filePropLines(const std::string& dir, const std::vector<fileItem>& entries,
                                        const std::string& target, const std::vector<std::string>& sel);
std::string movePrompt(const std::vector<fileItem>& items);
// The status line and whether the typed target is acceptable.
std::pair<std::string, bool> moveHint(const std::string& src, const std::vector<fileItem>& items,
                                      const std::string& typed);
ui::Dims layoutFileMkdir(App& a, const Theme& th, ui::Ctx& ctx);
ui::Dims layoutFileNewTxt(App& a, const Theme& th, ui::Ctx& ctx);
ui::Dims layoutFileRename(App& a, const Theme& th, ui::Ctx& ctx);
ui::Dims layoutFileDelete(App& a, const Theme& th, ui::Ctx& ctx, snap& s);
ui::Dims layoutFileProp(App& a, const Theme& th, ui::Ctx& ctx);
ui::Dims layoutFileMove(App& a, const Theme& th, ui::Ctx& ctx, snap& s);

// ---- drag and drop within the listing, and its ghost --------------------

inline constexpr const char* kFileMoveMime = "application/x-kelvaro-file-move";
std::string encodeDragMove(const std::string& dir, const std::vector<std::string>& names);
std::pair<std::string, std::vector<std::string>> decodeDragMove(std::string_view text);
std::vector<std::string> dragMoveNames(const std::vector<std::string>& sel, const std::string& name);
bool dragDropAllowed(const std::string& dir, const std::vector<fileItem>& entries,
                     const std::vector<std::string>& names, const std::string& target);
void clearFileDrag(App& a);
// The drag of one visible entry (before its clicks) and, for a folder, its
// drop side. `rect` is the entry's area in its own pixels.
void updateFileDrag(App& a, ui::Ctx& ctx, filePageRow& r, const fileItem& e, const snap& s);
// The entry's drop area (folders) after its drawing.
void paintFileDrop(App& a, ui::Ctx& ctx, filePageRow& r, const fileItem& e, ui::ISize size);
bool fileDragFaded(const App& a, const std::string& name);
void paintDropFrame(ui::Ctx& ctx, int w, int h, int t);
ui::Cursor filePointerCursor(const App& a);
bool dragPointerOutside(const App& a);
ui::Dims layoutDragOutsideCursor(App& a, const Theme& th, ui::Ctx& ctx);
// The ghost's pieces.
float liftProgress(std::chrono::nanoseconds elapsed);
ui::Color softenColor(ui::Color c, float amount);
struct dragBadge {
  ui::IRect square;
  ui::IPoint text;
};
dragBadge dragCountBadge(int W, int H, int tw, int th, int margin, int smallest);
ui::IPoint placeDragInk(int W, int H, ui::IRect ink, int extra);
struct dragSlots {
  ui::IRect files, folders;  // icon boxes: origin and width (x1 − x0), height of the ink
  int fileW = 0, folderW = 0;
};
dragSlots dragMixedSlots(const ui::Ctx& ctx, int W, int H, int p, int o, int files, int folders);
struct dragPile {
  std::vector<fileItem> folders, files;
};
dragPile dragPileIcons(const std::vector<fileItem>& entries, const std::vector<std::string>& names);
ui::IPoint ghostOrigin(const ui::Ctx& ctx, ui::IPoint pt);
ui::Dims layoutFileDragGhost(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);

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
ui::Dims paintFileRow(ui::Ctx& ctx, int h, ui::Color fill, ui::Color line, ui::WidgetRef content);
void backgroundPress(App& a, ui::Ctx& ctx, const int* tag);
ui::Dims layoutFileTable(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
ui::Dims layoutFileTiles(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
ui::Dims layoutFileEditor(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The close question of a dirty editor (a dialog layer of the home screen).
ui::Dims layoutFileEditAsk(App& a, const Theme& th, ui::Ctx& ctx);

}  // namespace kelvaro::desktop
