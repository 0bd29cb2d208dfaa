// The file page's selection: clicks with their modifiers, the page's own
// double-click memory, presses on the background and the rubber band, and
// the hit tests they use. Window thread only.
#include <algorithm>
#include <cmath>

#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/widgets/palette.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {
// Turns presses, clicks and drags in the listing into the selection in App. Entries' clicks go
// through selectFileClick, and fileOpenClicks decides whether a click counts as a double one.
// updateFileBox handles the blank area: it runs the rubber band from press to release and then
// applies the background press rule. The selection holds names, not indexes, and fileAnchor is the
// fixed end of a Shift range. The band's hit tests need the geometry the listing is drawn with.
constexpr auto kDoubleClick = std::chrono::milliseconds(500);
constexpr Color kBandFill = rgba(0, 113, 255, 56);
}  // namespace

bool containsName(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The other names keep their order and a new one goes to the end: toggling a in [a, b] gives [b],
// toggling c gives [a, b, c].
std::vector<std::string> toggleSelect(const std::vector<std::string>& sel, const std::string& name) {
  std::vector<std::string> out;
  bool removed = false;
  for (const auto& n : sel) {
    if (n == name) {
      removed = true;
      continue;
    }
    out.push_back(n);
  }
  if (!removed) out.push_back(name);
  return out;
}

std::vector<std::string> rangeSelect(const std::vector<fileItem>& listing, const std::string& anchor,
                                     const std::string& target) {
  int ia = -1, it = -1;
  for (int i = 0; i < int(listing.size()); ++i) {
    if (ia < 0 && listing[i].name == anchor) ia = i;
    if (it < 0 && listing[i].name == target) it = i;
  }
  // Without both ends there is no range, so the target alone is selected.
  if (ia < 0 || it < 0) return {target};
  std::vector<std::string> out;
  // Works in either direction and returns listing order: in a, b, c, d an anchor of d and a target
  // of b give b, c, d.
  for (int i = std::min(ia, it); i <= std::max(ia, it); ++i) out.push_back(listing[i].name);
  return out;
}

std::vector<std::string> mergeSel(const std::vector<std::string>& base, const std::vector<std::string>& names) {
  std::vector<std::string> out = base;
  for (const auto& n : names)
    if (!n.empty() && !containsName(out, n)) out.push_back(n);
  return out;
}

void clearFileClick(App& a) {
  a.fileClickName.clear();
  a.fileClickAt = {};
}

void clearFileSel(App& a) {
  a.fileSel.clear();
  a.fileAnchor.clear();
  clearFileClick(a);
}

void ensureFileSel(App& a, const std::string& name) {
  // A name already selected leaves a multiple selection whole, so an action begun on one of its
  // entries can apply to all.
  if (containsName(a.fileSel, name)) return;
  a.fileSel = {name};
  a.fileAnchor = name;
}

void closeFileMenu(App& a, Ctx& ctx) {
  if (!a.fileMenuOn) return;
  a.fileMenuOn = false;
  ctx.invalidate();
}

bool selectFileClick(App& a, Ctx& ctx, const std::vector<fileItem>& listing, const std::string& name, Mods mods) {
  closeFileMenu(a, ctx);
  // Shift is tested before Ctrl and leaves the anchor alone, so further Shift clicks measure from
  // the same entry.
  if ((mods & ModShift) && !a.fileAnchor.empty()) {
    a.fileSel = rangeSelect(listing, a.fileAnchor, name);
    return false;
  }
  if (mods & ModCtrl) {
    a.fileSel = toggleSelect(a.fileSel, name);
    // The anchor moves here even when the click has just deselected the entry.
    a.fileAnchor = name;
    return false;
  }
  a.fileSel = {name};
  a.fileAnchor = name;
  return true;
}

int fileOpenClicks(App& a, const std::string& name, int c, Mods mods, TimePoint t) {
  // Modified clicks and counts the toolkit already sees as double pass through unchanged and wipe
  // the memory, so neither can pair with a later click.
  if ((mods & (ModCtrl | ModShift)) || c >= 2) {
    clearFileClick(a);
    return c;
  }
  if (c < 1) return c;
  // Two single clicks on one name at most 500 ms apart count as a double click. Clicks at 1000,
  // 1400 and 1500 ms return 1, 2 and 1, because the pair clears the memory.
  if (!name.empty() && name == a.fileClickName && a.fileClickAt != TimePoint{} && t >= a.fileClickAt &&
      t - a.fileClickAt <= kDoubleClick) {
    clearFileClick(a);
    return 2;
  }
  a.fileClickName = name;
  a.fileClickAt = t;
  return 1;
}

TimePoint clickStarted(const Clickable& c, TimePoint frame) {
  const TimePoint t = c.lastClick().pressed;
  return t == TimePoint{} ? frame : t;
}

bool canEditText(const fileItem& e) { return !e.dir && editableName(e.name) && e.size <= kEditLimit; }

bool pointerPastSlop(const Ctx& ctx, float x0, float y0, float x1, float y1) {
  const float s = float(ctx.dp(3));
  const float dx = x1 - x0, dy = y1 - y0;
  // Squares are compared to avoid a root, and the limit itself does not pass: with a slop of 3 px,
  // (3, 0) gives 9 and stays, (3, 1) gives 10 and passes.
  return dx * dx + dy * dy > s * s;
}

IRect dragRect(IPoint a, IPoint b) {
  IRect r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  // A straight drag would have no width or height and hit nothing, so each side is at least 1 px:
  // (10, 20) to (10, 5) becomes x 10 to 11, y 5 to 20.
  if (r.x1 - r.x0 < 1) r.x1 = r.x0 + 1;
  if (r.y1 - r.y0 < 1) r.y1 = r.y0 + 1;
  return r;
}

std::vector<std::string> fileNamesInBox(const std::vector<fileItem>& listing, IRect r, const fileHitGeom& g) {
  std::vector<std::string> out;
  if (listing.empty() || r.empty()) return out;
  for (int k = 0; k < int(listing.size()); ++k) {
    if (g.tiles) {
      if (g.cols < 1 || g.tileW < 1 || g.tileH < 1 || g.pitch < 1) return out;
      const IRect t = fileItemRect(g, k);
      if (t.empty()) continue;
      // Strict comparisons mean that sharing only an edge is not a touch.
      if (t.x0 < r.x1 && t.x1 > r.x0 && t.y0 < r.y1 && t.y1 > r.y0) out.push_back(listing[k].name);
    } else {
      if (g.rowH <= 0) return out;
      // The row's place relative to the scroll position, widened to 64 bits before multiplying.
      // With rowH 36, first 10 and offset 12, row 12 spans 60 to 96; rows above the view get
      // negative values and still count.
      const int64_t top = int64_t(k - g.first) * g.rowH - g.offset, bottom = top + g.rowH;
      // A row is treated as spanning the whole width, hence the very wide horizontal limits.
      if (top < r.y1 && bottom > r.y0 && -1048576 < r.x1 && 1048576 > r.x0) out.push_back(listing[k].name);
    }
  }
  return out;
}

void clearFileBox(App& a) {
  a.fileBoxOn = a.fileBoxHot = a.fileBoxAdd = false;
  a.fileBoxBase.clear();
}

IPoint filePagePoint(const App& a, FPoint w) {
  // Floor, unlike a plain cast, also rounds down left of or above the window's origin: -0.5
  // becomes -1, not 0.
  return {int(std::floor(w.x)) - a.filePageOrigin.x, int(std::floor(w.y)) - a.filePageOrigin.y};
}

void pressFileBackground(App& a, Ctx& ctx, bool primary, bool secondary, IPoint pt) {
  if (!primary && !secondary) return;
  clearFileSel(a);
  if (secondary)
    openFileMenu(a, ctx, pt.x, pt.y, "");
  else
    closeFileMenu(a, ctx);
}

namespace {

IPoint rounded(FPoint p) { return {int(std::lround(p.x)), int(std::lround(p.y))}; }

// Computes the selection anew from the whole band at each step, so entries drop out again as it
// shrinks. An adding band merges with the selection saved at the press, not with its own last
// result.
void applyFileBox(App& a, const snap& s, const fileHitGeom& g) {
  const std::vector<std::string> n = fileNamesInBox(s.fileEntries.vec(), dragRect(a.fileBoxAt, a.fileBoxTo), g);
  a.fileSel = a.fileBoxAdd ? mergeSel(a.fileBoxBase, n) : n;
  if (!n.empty()) a.fileAnchor = n.back();
}

}  // namespace

void updateFileBox(App& a, Ctx& ctx, const snap& s, const fileHitGeom& g) {
  if (!ctx.in) return;
  const int n = int(s.fileEntries.size());
  bool accepted = false;
  // First pass: the band's state. It is on after a press on blank space, but changes the selection
  // only once it is hot, that is, once the pointer has moved past the slop.
  for (const Event& e : ctx.in->events(&a.fileBlank)) {
    switch (e.kind) {
      case Event::Kind::Press: {
        if (a.fileBoxOn || e.button != Button::Primary) break;
        accepted = true;
        a.fileBoxHot = a.fileBoxAdd = false;
        const FPoint at{std::trunc(e.pos.x), std::trunc(e.pos.y)};
        a.fileBoxOn = fileItemAt(g, n, at) < 0;
        if (a.fileBoxOn) {
          a.fileBoxAdd = (e.mods & ModCtrl) != 0;
          // Saved now because the press rule further down may clear the selection.
          a.fileBoxBase = a.fileSel;
          // The exact position is kept for the slop test; the rounded corners are for the
          // rectangle.
          a.fileBoxFrom = e.pos;
          a.fileBoxAt = a.fileBoxTo = rounded(e.pos);
        }
        break;
      }
      case Event::Kind::Drag:
        if (!a.fileBoxOn) break;
        a.fileBoxTo = rounded(e.pos);
        if (!a.fileBoxHot && pointerPastSlop(ctx, a.fileBoxFrom.x, a.fileBoxFrom.y, e.pos.x, e.pos.y)) {
          a.fileBoxHot = true;
          closeFileMenu(a, ctx);
        }
        if (a.fileBoxHot) {
          applyFileBox(a, s, g);
          ctx.invalidate();
        }
        break;
      case Event::Kind::Release:
        if (!a.fileBoxOn) break;
        if (a.fileBoxHot) {
          // The release may lie beyond the last drag event, so the band is applied once more at
          // its final point.
          a.fileBoxTo = rounded(e.pos);
          applyFileBox(a, s, g);
          ctx.invalidate();
        }
        clearFileBox(a);
        break;
      case Event::Kind::Cancel:
        // A cancel in the same batch as an accepted press does not end the band that press began.
        if (!accepted) clearFileBox(a);
        break;
      default: break;
    }
  }
  // The area's press rule: the background's, unless the press is on an entry.
  bool primary = false, secondary = false;
  FPoint at, win;
  for (const Event& e : ctx.in->events(&a.fileBlank)) {
    if (e.kind != Event::Kind::Press) continue;
    if (e.button == Button::Secondary) {
      secondary = true;
      at = e.pos;
      win = e.windowPos;
    } else if (e.button == Button::Primary) {
      primary = true;
      at = e.pos;
      win = e.windowPos;
    }
  }
  if (!primary && !secondary) return;
  if (fileItemAt(g, n, {std::trunc(at.x), std::trunc(at.y)}) >= 0) return;
  // While an adding band is on, its press closes the menu but keeps the selection that the band
  // will extend.
  if (primary && !secondary && a.fileBoxAdd) {
    closeFileMenu(a, ctx);
    return;
  }
  pressFileBackground(a, ctx, primary && !secondary, secondary, filePagePoint(a, win));
}

void paintFileBox(App& a, Ctx& ctx) {
  if (!a.fileBoxHot) return;
  const IRect r = dragRect(a.fileBoxAt, a.fileBoxTo);
  const FRect f{float(r.x0), float(r.y0), float(r.x1), float(r.y1)};
  ctx.ops->fillRect(f, kBandFill);
  // The border is at least one pixel at any scale, and is drawn over the translucent fill.
  const float w = float(std::max(ctx.dp(1), 1));
  ctx.ops->fillRect({f.x0, f.y0, f.x1, f.y0 + w}, palette::accent);
  ctx.ops->fillRect({f.x0, f.y1 - w, f.x1, f.y1}, palette::accent);
  ctx.ops->fillRect({f.x0, f.y0, f.x0 + w, f.y1}, palette::accent);
  ctx.ops->fillRect({f.x1 - w, f.y0, f.x1, f.y1}, palette::accent);
}

}  // namespace kelvaro::desktop
