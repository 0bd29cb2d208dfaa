// Drag and drop within the file listing: the payload, the gesture of each
// entry, the folders' drop side, the drop itself, the cursor outside the
// page, and the ghost card that follows the pointer. Window thread only;
// only the window's own drag and drop carries the payload.
#include <algorithm>
#include <cmath>

#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {
// How long liftProgress takes to reach 1 after the drag is armed.
constexpr auto kLift = std::chrono::milliseconds(160);

// The payload puts one name on each line, so a name with a line break would be read back as two,
// and an empty one as a blank line. Both encoding and decoding leave such names out.
bool goodDragName(const std::string& n) {
  return !n.empty() && n.find('\r') == std::string::npos && n.find('\n') == std::string::npos;
}

const fileItem* listed(const std::vector<fileItem>& entries, const std::string& name) {
  for (const fileItem& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}
}  // namespace

// The cleaned folder comes first, then one name per line: "/srv" with a and b gives "/srv", "a",
// "b" joined by newlines. Unusable names are dropped silently, so the result can be the folder
// alone, which dropFileDrag ignores.
std::string encodeDragMove(const std::string& dir, const std::vector<std::string>& names) {
  std::string out = cleanRemote(dir);
  for (const auto& n : names)
    if (goodDragName(n)) out += "\n" + n;
  return out;
}

std::pair<std::string, std::vector<std::string>> decodeDragMove(std::string_view text) {
  if (text.empty()) return {};
  std::vector<std::string> parts;
  size_t at = 0;
  // The text after the last newline is a part too, so `parts` has at least one element and
  // parts[0] below exists. A trailing newline just adds an empty part, which goodDragName drops.
  while (true) {
    const size_t nl = text.find('\n', at);
    parts.emplace_back(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  std::pair<std::string, std::vector<std::string>> out;
  out.first = cleanRemote(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i)
    if (goodDragName(parts[i])) out.second.push_back(parts[i]);
  return out;
}

// An entry outside the selection is dragged alone; one inside it takes the whole selection along,
// in the selection's order. If no selected name can be carried, the pressed name is returned so
// that the ghost has something to show, though encodeDragMove will drop it if it is unusable.
std::vector<std::string> dragMoveNames(const std::vector<std::string>& sel, const std::string& name) {
  if (name.empty()) return {};
  if (!containsName(sel, name)) return {name};
  std::vector<std::string> out;
  for (const auto& n : sel)
    if (goodDragName(n)) out.push_back(n);
  if (out.empty()) return {name};
  return out;
}

// Decides whether a folder is marked as a drop target. `target` is a name within `dir`, not a
// path. moveDestError converts to true when there is no error, so the result reads the opposite
// way to its name.
bool dragDropAllowed(const std::string& dir, const std::vector<fileItem>& entries,
                     const std::vector<std::string>& names, const std::string& target) {
  if (target.empty() || names.empty()) return false;
  const fileItem* t = listed(entries, target);
  if (!t || !t->dir) return false;
  return bool(moveDestError(dir, pickedMoveItems(entries, names), joinRemote(dir, target)));
}

void clearFileDrag(App& a) {
  // Remembered before the fields are cleared: a redraw is requested here only if a folder was
  // marked as the drop target.
  const bool over = !a.fileDragOver.empty();
  a.fileDragFrom.clear();
  a.fileDragPath.clear();
  a.fileDragNames.clear();
  a.fileDragHover.clear();
  a.fileDragOver.clear();
  a.fileDragArmed = false;
  a.fileDragArmedAt = {};
  a.fileDragPt = {};
  if (over) a.invalidate();
}

namespace {

// Derives the marked folder from the hovered one: fileDragHover is where the pointer is,
// fileDragOver is that folder only if the drag is armed and may be dropped there. It redraws only
// on a change, so updateFileDrag can call it in every frame without keeping the window repainting.
void syncFileDragOver(App& a, const snap& s) {
  std::string v;
  if (a.fileDragArmed && dragDropAllowed(s.fileListed, s.fileEntries.vec(), a.fileDragNames, a.fileDragHover))
    v = a.fileDragHover;
  if (v != a.fileDragOver) {
    a.fileDragOver = v;
    a.invalidate();
  }
}

void hoverFileDrag(App& a, const std::string& name, bool entering, const snap& s) {
  if (entering) {
    a.fileDragHover = name;
    syncFileDragOver(a, s);
  } else if (a.fileDragHover == name) {
    // A leave counts only while this entry is still the hovered one. If the next folder's enter
    // was handled first, clearing here would wipe the new hover.
    a.fileDragHover.clear();
    syncFileDragOver(a, s);
  }
}

// Turns a press into a running drag, once per gesture: it returns if the drag is already armed or
// no press is on record.
void armFileDrag(App& a, Ctx& ctx, const snap& s, Tag source) {
  if (a.fileDragArmed || a.fileDragFrom.empty()) return;
  // Has to run before the names are collected, since dragMoveNames reads the selection this call
  // leaves behind.
  ensureFileSel(a, a.fileDragFrom);
  a.fileDragNames = dragMoveNames(a.fileSel, a.fileDragFrom);
  a.fileDragPath = s.fileListed;
  a.fileDragArmed = true;
  a.fileDragArmedAt = ctx.now;
  closeFileMenu(a, ctx);
  // Works only after the names and the armed flag are set, because syncFileDragOver marks nothing
  // for an unarmed drag. It also covers a folder hovered since the press.
  syncFileDragOver(a, s);
  // The data is asked for only at the drop, while the drag is still armed.
  ctx.in->startDrag(source, kFileMoveMime, [&a] {
    // The empty string of a cleared drag decodes to no names, so dropFileDrag does nothing with
    // it.
    return a.fileDragArmed ? encodeDragMove(a.fileDragPath, a.fileDragNames) : std::string();
  });
  ctx.invalidate();
}

// Stores the pointer in whole page pixels, the space in which ghostOrigin and dragPointerOutside
// work. Outside the page the values may be negative.
void noteFileDragPt(App& a, FPoint window) {
  const IPoint p = filePagePoint(a, {std::round(window.x), std::round(window.y)});
  a.fileDragPt = {float(p.x), float(p.y)};
}

void dropFileDrag(App& a, const std::string& target, const std::string& text, const snap& s) {
  auto [dir, names] = decodeDragMove(text);
  if (names.empty()) return;
  // The listing may have changed folder since the drag began. The names are then not looked up in
  // it, as an equal name there would be a different entry.
  if (cleanRemote(dir) != cleanRemote(s.fileListed)) return;
  const fileItem* t = listed(s.fileEntries.vec(), target);
  if (!t || !t->dir) return;
  // A name that could address another path is never joined to one.
  for (const auto& n : names)
    if (auto v = listedEntryName(n); !v) {
      // One refused name stops the whole drop; the other names are not moved either.
      a.bannerMsg(&v.error(), "");
      return;
    }
  const std::vector<fileItem> items = pickedMoveItems(s.fileEntries.vec(), names);
  const std::string dest = joinRemote(s.fileListed, target);
  if (auto err = moveDestError(dir, items, dest); !err) {
    // A single folder let go over itself, as after a short drag, ends quietly. Other refused
    // destinations show their error in the banner.
    if (names.size() == 1 && names[0] == target) return;
    a.bannerMsg(&err.error(), "");
    return;
  }
  a.moveEntries(dir, items, dest);
}

}  // namespace

// Runs per entry and reads three event sources: r.click for the press and movement, r.drag for the
// end of a started drag, and r.drop for a folder as the target. A press records the entry,
// movement past the slop arms the drag, and the end events clear the shared state in App.
void updateFileDrag(App& a, Ctx& ctx, filePageRow& r, const fileItem& e, const snap& s) {
  if (!ctx.in) return;
  bool clearAfter = false;
  for (const Event& ev : ctx.in->events(&r.click)) {
    switch (ev.kind) {
      case Event::Kind::Press:
        if (ev.button != Button::Primary) break;
        r.tracking = true;
        r.dragAt = ev.windowPos;
        a.fileDragFrom = e.name;
        a.fileDragPath = s.fileListed;
        a.fileDragNames.clear();
        a.fileDragArmed = false;
        a.fileDragHover.clear();
        a.fileDragOver.clear();
        // The pointer is already over the pressed folder, so the hover starts here without waiting
        // for an enter event. It is not marked yet, since the drag is unarmed.
        if (e.dir) a.fileDragHover = e.name;
        noteFileDragPt(a, ev.windowPos);
        // A new press in the same batch of events cancels the clearing asked for by an earlier
        // release; otherwise the end of this function would wipe the gesture just begun.
        clearAfter = false;
        break;
      case Event::Kind::Drag:
        if (!r.tracking || a.fileDragFrom.empty()) break;
        noteFileDragPt(a, ev.windowPos);
        ctx.invalidate();
        // Distance is measured from the press in window coordinates, so a small tremble during a
        // click does not start a drag.
        if (!a.fileDragArmed && pointerPastSlop(ctx, r.dragAt.x, r.dragAt.y, ev.windowPos.x, ev.windowPos.y))
          armFileDrag(a, ctx, s, &r.drag);
        break;
      case Event::Kind::Release:
        if (!r.tracking) break;
        r.tracking = false;
        // Only an unarmed gesture is cleared on release. An armed one must keep its state, because
        // the payload is still asked for at the drop; the done or cancel event on r.drag clears
        // it.
        if (!a.fileDragArmed) clearAfter = true;
        break;
      case Event::Kind::Cancel:
        if (!r.tracking) break;
        r.tracking = false;
        clearFileDrag(a);
        break;
      default: break;
    }
  }
  for (const Event& ev : ctx.in->events(&r.drag))
    if (ev.kind == Event::Kind::DragDone || ev.kind == Event::Kind::DragCancel) clearFileDrag(a);
  if (e.dir) {
    for (const Event& ev : ctx.in->events(&r.drop)) {
      switch (ev.kind) {
        case Event::Kind::Enter:
        case Event::Kind::DropEnter: hoverFileDrag(a, e.name, true, s); break;
        case Event::Kind::Leave:
        case Event::Kind::DropLeave: hoverFileDrag(a, e.name, false, s); break;
        case Event::Kind::Drop:
          if (ev.mime == kFileMoveMime) dropFileDrag(a, e.name, ev.text, s);
          // Ends the hover after a drop here, so the folder's mark does not depend on a leave
          // event following.
          if (a.fileDragHover == e.name) hoverFileDrag(a, e.name, false, s);
          break;
        default: break;
      }
    }
    // Checks the marked or hovered folder again in each frame, so the mark goes away if a new
    // snapshot makes the drop impossible.
    if (a.fileDragHover == e.name || a.fileDragOver == e.name) syncFileDragOver(a, s);
  }
  if (clearAfter) clearFileDrag(a);
}

// Registers the folder's drop area under &r.drop, the tag whose events updateFileDrag reads.
// passThrough leaves presses to the entry's own area, and the MIME type limits it to this kind of
// payload.
void paintFileDrop(App& a, Ctx& ctx, filePageRow& r, const fileItem& e, ISize size) {
  (void)a;
  if (!e.dir) return;
  AreaSpec spec;
  spec.tag = &r.drop;
  spec.rect = {0, 0, std::max(size.x, 1), std::max(size.y, 1)};
  spec.passThrough = true;
  spec.dropMime = kFileMoveMime;
  ctx.ops->area(std::move(spec));
}

bool fileDragFaded(const App& a, const std::string& name) {
  return a.fileDragArmed && containsName(a.fileDragNames, name);
}

void paintDropFrame(Ctx& ctx, int w, int h, int t) {
  if (w <= 0 || h <= 0 || t <= 0) return;
  // Two opposite strips of this thickness would meet and fill the box, so it falls back to one
  // pixel: a height of 10 with t 5 is drawn with t 1.
  if (2 * t >= w || 2 * t >= h) t = 1;
  const float W = float(w), H = float(h), T = float(t);
  ctx.ops->fillRect({0, 0, W, T}, palette::accent);
  ctx.ops->fillRect({0, H - T, W, H}, palette::accent);
  ctx.ops->fillRect({0, 0, T, H}, palette::accent);
  ctx.ops->fillRect({W - T, 0, W, H}, palette::accent);
}

Cursor filePointerCursor(const App& a) { return a.fileDragArmed ? Cursor::Default : Cursor::Hand; }

// The right and bottom edges are already outside: on a page 800 wide, x 799 is inside and 800 is
// not. Without a page size yet, nothing counts as outside.
bool dragPointerOutside(const App& a) {
  if (!a.fileDragArmed || a.filePageSize.x <= 0 || a.filePageSize.y <= 0) return false;
  const FPoint p = a.fileDragPt;
  return p.x < 0 || p.y < 0 || p.x >= float(a.filePageSize.x) || p.y >= float(a.filePageSize.y);
}

// Sets the cursor both on an area filling the constraints and on the drag itself; when the pointer
// is back over the page it takes no space and adds no area.
Dims layoutDragOutsideCursor(App& a, const Theme&, Ctx& ctx) {
  if (!dragPointerOutside(a)) return {};
  addArea(ctx, &a.fileOutsideHit, ctx.cs.max, Cursor::NotAllowed, {}, true, false);
  if (ctx.in) ctx.in->setDragCursor(Cursor::NotAllowed);
  return {ctx.cs.max, 0};
}

// ---- the ghost ----------------------------------------------------------------

float liftProgress(std::chrono::nanoseconds elapsed) {
  if (elapsed >= kLift) return 1;
  const float t = float(std::max<int64_t>(elapsed.count(), 0)) / float(std::chrono::nanoseconds(kLift).count());
  // Eases in and out from 0.35 to 1: at 80 ms t is 0.5, the curve gives 0.5 and the result is
  // 0.675. A negative elapsed time was raised to 0 above and gives 0.35.
  return 0.35f + 0.65f * t * t * (3 - 2 * t);
}

// Mixes each channel towards white and keeps the alpha. With amount 0.4 a channel of 100 becomes
// 60 + 102 = 162; the added 0.5 rounds to the nearest value.
Color softenColor(Color c, float amount) {
  if (amount <= 0) return c;
  amount = std::min(amount, 1.0f);
  auto mix = [&](uint8_t v) { return uint8_t(float(v) * (1 - amount) + 255 * amount + 0.5f); };
  return {mix(c.r), mix(c.g), mix(c.b), c.a};
}

// Centres a square big enough for the text's longer side plus both margins. For a 9×17 text,
// margin 5 and smallest 22 the side is 27; on a 76×80 card the square starts at (24, 26) and the
// text at (33, 31). The far edges are start plus side, so halving an odd number cannot change the
// size.
dragBadge dragCountBadge(int W, int H, int tw, int th, int margin, int smallest) {
  const int side = std::max(std::max(std::max(tw, 1), std::max(th, 1)) + 2 * margin, smallest);
  dragBadge b;
  b.square = {(W - side) / 2, (H - side) / 2, (W - side) / 2 + side, (H - side) / 2 + side};
  b.text = {b.square.x0 + (side - tw) / 2, b.square.y0 + (side - th) / 2};
  return b;
}

// Returns the icon's origin, not the corner of its ink, so that the ink together with the stack's
// shift is centred. With H 80, ink from 6 to 39 and extra 6, the result is 20 - 6 = 14: the ink
// starts at 20 and the stack ends at 59.
IPoint placeDragInk(int W, int H, IRect ink, int extra) {
  return {(W + ink.x0 - ink.x1 - extra) / 2 - ink.x0, (H + ink.y0 - ink.y1 - extra) / 2 - ink.y0};
}

namespace {

int layerExtra(int n, int o) { return n >= 2 && o >= 1 ? o * (n - 1) : 0; }

int filePixelHeight(const Ctx& ctx, int w) {
  const int d14 = std::max(ctx.dp(14), 1);
  return std::max(int(std::lround(double(w) * ctx.dp(16) / d14)), 1);
}

// The part of the icon that is really painted. A folder leaves a blank strip on top: at width 48
// its ink runs from 6 to 39. A file icon fills its whole box.
IRect dragIconInk(const Ctx& ctx, bool folder, int w) {
  if (folder) {
    const int s = std::max(w, 8);
    return {0, s / 8, s, 13 * s / 16};
  }
  return {0, 0, w, filePixelHeight(ctx, w)};
}

// The widest icon whose height still fits, using the proportions of dragIconInk: a height of 58
// allows a folder 71 wide, which a room 54 wide then cuts to 54.
int dragFitWidth(bool folder, int roomW, int roomH) {
  const int w = folder ? roomH * 16 / 13 : roomH * 14 / 16;
  return std::max(std::min(w, roomW), 1);
}

void drawDragIcon(Ctx& ctx, const fileItem& e, IPoint at, int w) {
  OffsetScope off(ctx, float(at.x), float(at.y));
  if (e.dir) {
    layoutFolderIconColor(ctx, w, softenColor(palette::folderIcon, 0.46f));
  } else if (editableName(e.name)) {
    const Color page = softenColor(palette::textIconDark, 0.32f), corner = softenColor(palette::textIconLight, 0.40f);
    layoutScaledIcon(ctx, [&](Ctx& c) { return layoutTextFileIconColor(c, page, corner, palette::white); }, w);
  } else {
    const Color page = softenColor(palette::fileIconDark, 0.42f), lines = softenColor(palette::fileIconLight, 0.28f);
    layoutScaledIcon(ctx, [&](Ctx& c) { return layoutFileIconColor(c, page, lines); }, w);
  }
}

void paintDragStackAt(Ctx& ctx, const std::vector<fileItem>& items, IPoint at, int w, int o) {
  // Draws from last to first so that items[0] ends up on top; three items with o 3 are shifted by
  // 6, 3 and 0.
  for (int i = int(items.size()) - 1; i >= 0; --i) drawDragIcon(ctx, items[i], {at.x + o * i, at.y + o * i}, w);
}

void paintDragStack(Ctx& ctx, const std::vector<fileItem>& items, int W, int H, int p, int o) {
  if (items.empty()) return;
  const int extra = layerExtra(int(items.size()), o);
  const bool folder = items[0].dir;
  const int w = dragFitWidth(folder, std::max(W - 2 * p - extra, 1), std::max(H - 2 * p - extra, 1));
  const IRect ink = dragIconInk(ctx, folder, w);
  paintDragStackAt(ctx, items, placeDragInk(W, H, ink, extra), w, o);
}

}  // namespace

// Sizes for a drag with both kinds. Each stack is centred by itself, so they overlap, and files
// are made narrower by an eighth, at least 4 pixels: folders 54 wide give files 48. Each rectangle
// covers only the front icon, from its origin to the bottom of its ink, without the stack's shift.
dragSlots dragMixedSlots(const Ctx& ctx, int W, int H, int p, int o, int files, int folders) {
  const int fx = layerExtra(folders, o), px = layerExtra(files, o);
  dragSlots s;
  s.folderW = std::max(std::min(std::max(H - 2 * p - fx, 1) * 16 / 13, std::max(W - 2 * p - fx, 1)), 1);
  s.fileW = std::max(s.folderW - std::max(s.folderW / 8, 4), 1);
  const IRect fi = dragIconInk(ctx, true, s.folderW), li = dragIconInk(ctx, false, s.fileW);
  const IPoint fa = placeDragInk(W, H, fi, fx), la = placeDragInk(W, H, li, px);
  s.folders = {fa.x, fa.y, fa.x + s.folderW, fa.y + fi.y1};
  s.files = {la.x, la.y, la.x + s.fileW, la.y + li.y1};
  return s;
}

dragPile dragPileIcons(const std::vector<fileItem>& entries, const std::vector<std::string>& names) {
  dragPile p;
  for (const auto& n : names) {
    const fileItem* e = listed(entries, n);
    // A dragged name that has left the listing is still shown, as a plain file. At most three
    // icons of each kind are kept, while the badge counts all the names.
    fileItem it = e ? *e : fileItem{n, false, 0, {}};
    auto& stack = it.dir ? p.folders : p.files;
    if (stack.size() < 3) stack.push_back(std::move(it));
  }
  return p;
}

// Puts the card above the pointer and to its left, counting the shadow's 1 and 2 dp. At one pixel
// per dp a pointer at (300, 200) gives (246, 110), so the shadow ends at 192, 8 above the pointer.
IPoint ghostOrigin(const Ctx& ctx, IPoint pt) {
  const int W = ctx.dp(76), H = ctx.dp(80);
  return {pt.x - (W + ctx.dp(1)) / 2 - ctx.dp(16), pt.y - (H + ctx.dp(2)) - ctx.dp(8)};
}

Dims layoutFileDragGhost(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const ISize size{std::max(ctx.cs.max.x, 1), std::max(ctx.cs.max.y, 1)};
  if (!a.fileDragArmed || a.fileDragNames.empty()) return {size, 0};
  const float lift = liftProgress(ctx.now - a.fileDragArmedAt);
  // Asks for further frames only until the lift is complete; from then on the card is redrawn when
  // something else requests it. The opacity goes from about 0.80 to 0.96.
  if (lift < 1) ctx.invalidate();
  ClipScope clip(ctx, {0, 0, float(size.x), float(size.y)});
  OpacityScope op(ctx, 0.72f + 0.24f * lift);
  const int W = ctx.dp(76), H = ctx.dp(80), p = ctx.dp(8), o = ctx.dp(3);
  const IPoint at = ghostOrigin(ctx, {int(a.fileDragPt.x), int(a.fileDragPt.y)});
  OffsetScope off(ctx, float(at.x), float(at.y));
  const float r = float(ctx.dp(8));
  fillRoundedRect(ctx, {float(ctx.dp(1)), float(ctx.dp(2)), float(W + ctx.dp(1)), float(H + ctx.dp(2))}, r,
                  palette::shadow);
  paintRoundedRect(ctx, {0, 0, float(W), float(H)}, r, 1, palette::white, palette::border);
  const dragPile pile = dragPileIcons(s.fileEntries.vec(), a.fileDragNames);
  if (!pile.folders.empty() && !pile.files.empty()) {
    const dragSlots sl = dragMixedSlots(ctx, W, H, p, o, int(pile.files.size()), int(pile.folders.size()));
    // Files are painted first, so the folders lie over them where the stacks overlap.
    paintDragStackAt(ctx, pile.files, {sl.files.x0, sl.files.y0}, sl.fileW, o);
    paintDragStackAt(ctx, pile.folders, {sl.folders.x0, sl.folders.y0}, sl.folderW, o);
  } else {
    paintDragStack(ctx, pile.folders.empty() ? pile.files : pile.folders, W, H, p, o);
  }
  const std::string count = std::to_string(a.fileDragNames.size());
  Ctx lc = ctx.with(Constraints::loose({W, H}));
  // The count is recorded before it is drawn because the badge's size depends on it. It is placed
  // after the badge is filled, or the badge would cover it.
  Recorded label = record(lc, [&](Ctx& c) { return layoutInkText(c, th, Weight::SemiBold, palette::white, count, 14); });
  const dragBadge b = dragCountBadge(W, H, label.dims.size.x, label.dims.size.y, ctx.dp(5), ctx.dp(22));
  const float side = float(b.square.width());
  fillRoundedRect(ctx, {float(b.square.x0), float(b.square.y0), float(b.square.x1), float(b.square.y1)}, side / 2,
                  palette::dragBadge);
  place(ctx, label.rec, b.text.x, b.text.y);
  return {size, 0};
}

}  // namespace kelvaro::desktop
