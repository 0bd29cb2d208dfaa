// The file page's context menu: its entries with their enabled rules, the
// panel with the icon bar, its placement inside the page, and the actions.
#include <algorithm>

#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {
constexpr Color kMenuText = rgb(34, 34, 34);
constexpr Color kMenuDisabled = rgb(176, 176, 176);
constexpr Color kMenuHover = rgb(244, 247, 251);

// An empty name means the menu was opened on no entry. Null also covers an entry that has since
// left the list, so callers must test the result; it points into the snapshot's entries.
const fileItem* listedEntry(const snap& s, const std::string& name) {
  if (name.empty()) return nullptr;
  for (const fileItem& e : s.fileEntries)
    if (e.name == name) return &e;
  return nullptr;
}

bool oneListedSel(const App& a, const snap& s) { return a.fileSel.size() == 1 && listedEntry(s, a.fileSel[0]); }

// Disabled wins over danger: a delete entry that cannot run is grey, not red.
Color entryColor(const fileMenuSpec& m) {
  if (!m.enabled) return kMenuDisabled;
  return m.danger ? palette::danger : kMenuText;
}

// A 16-dp icon stroked through points given in dp.
template <class F>
Dims strokeIcon(Ctx& ctx, Color col, F&& build) {
  Path p;
  // Converts without rounding, so 1.6 dp at 2 pixels per dp stays 3.2 and the fine shapes keep
  // their proportions. A density of zero or less counts as 1.
  auto pt = [&](float x, float y) {
    const float k = ctx.metric.pxPerDp > 0 ? ctx.metric.pxPerDp : 1;
    return FPoint{x * k, y * k};
  };
  build(p, pt);
  const float w = std::max(1.3f * float(ctx.dp(1)), 1.0f);
  ctx.ops->strokePath(p, w, col);
  return {{ctx.dp(16), ctx.dp(16)}, 0};
}

// Three strokes: the shaft, the arrow head with its tip at y = 8.4, and an open tray with rounded
// lower corners.
Dims layoutDownloadIcon(Ctx& ctx, Color col) {
  return strokeIcon(ctx, col, [](Path& p, auto pt) {
    p.moveTo(pt(8, 1.6f)).lineTo(pt(8, 7.2f));
    p.moveTo(pt(4.4f, 4.8f)).lineTo(pt(8, 8.4f)).lineTo(pt(11.6f, 4.8f));
    p.moveTo(pt(2.6f, 10)).lineTo(pt(2.6f, 12.8f)).quadTo(pt(2.6f, 14.4f), pt(4.2f, 14.4f)).lineTo(pt(11.8f, 14.4f));
    p.quadTo(pt(13.4f, 14.4f), pt(13.4f, 12.8f)).lineTo(pt(13.4f, 10));
  });
}

// A slanted closed outline with its point at the lower left; the second stroke joins the two
// corners next to the point and so sets the tip apart.
Dims layoutRenameIcon(Ctx& ctx, Color col) {
  return strokeIcon(ctx, col, [](Path& p, auto pt) {
    p.moveTo(pt(2.4f, 13.6f)).lineTo(pt(5.2f, 13)).lineTo(pt(13.3f, 4.9f)).lineTo(pt(11.1f, 2.7f)).lineTo(pt(3, 10.8f)).close();
    p.moveTo(pt(5.2f, 13)).lineTo(pt(3, 10.8f));
  });
}

// Handle, lid line and an open can whose sides lean inward, from 3.8 to 4.6 on the left and from
// 12.2 to 11.4 on the right.
Dims layoutDeleteIcon(Ctx& ctx, Color col) {
  return strokeIcon(ctx, col, [](Path& p, auto pt) {
    p.moveTo(pt(6.3f, 4.4f)).lineTo(pt(6.3f, 2.6f)).quadTo(pt(8, 1.5f), pt(9.7f, 2.6f)).lineTo(pt(9.7f, 4.4f));
    p.moveTo(pt(2.4f, 4.4f)).lineTo(pt(13.6f, 4.4f));
    p.moveTo(pt(3.8f, 6.1f)).lineTo(pt(4.6f, 12.7f)).quadTo(pt(4.8f, 14.4f), pt(6.4f, 14.4f)).lineTo(pt(9.6f, 14.4f));
    p.quadTo(pt(11.2f, 14.4f), pt(11.4f, 12.7f)).lineTo(pt(12.2f, 6.1f));
  });
}

}  // namespace

// Takes the position in the layer's pixels and an entry name, empty for the blank area. It only
// stores state; layoutFileMenu does the placing and drawing.
void openFileMenu(App& a, Ctx& ctx, int x, int y, const std::string& name) {
  const bool was = a.fileMenuOn;
  // While fileMenuOpened is set, layoutFileMenu ignores presses on the catcher, so the press that
  // opened the menu cannot also close it.
  a.fileMenuOn = a.fileMenuOpened = true;
  a.fileMenuX = x;
  a.fileMenuY = y;
  a.fileMenuName = name;
  // Done before the entries are built, because rename, delete and move work on the selection and
  // not on the clicked name.
  if (!name.empty()) ensureFileSel(a, name);
  if (!was) ctx.invalidate();
}

// The icon commands for the clicked entry, or an empty list when there is none, which also removes
// the bar's divider. Each spec reads: button, label, danger, enabled, rule, action.
std::vector<fileMenuSpec> fileMenuBar(App& a, const snap& s) {
  const fileItem* t = listedEntry(s, a.fileMenuName);
  if (!t) return {};
  // Loading blocks the download of a folder but not of a file; busy blocks both.
  const bool B = s.fileBusy, L = s.fileLoading;
  return {
      {&a.fileMenuDown, "下载", false, !B && (!t->dir || !L), false, menuDownload},
      {&a.fileMenuRename, "重命名", false, oneListedSel(a, s) && !B && !L, false, menuRename},
      {&a.fileMenuDelete, "删除", true, !a.fileSel.empty() && !B && !L, false, menuDelete},
  };
}

std::vector<fileMenuSpec> fileMenuSpecs(App& a, const snap& s) {
  const bool target = listedEntry(s, a.fileMenuName) != nullptr;
  const bool B = s.fileBusy, L = s.fileLoading;
  std::vector<fileMenuSpec> out{
      {&a.fileMenuUpload, "上传", false, !B && !L, false, menuUpload},
      {&a.fileMenuNewTxt, "新建文本文件", false, !B && !L, false, menuNewTxt},
      {&a.fileMenuMkdir, "新建文件夹", false, !B && !L, false, menuMkdir},
  };
  // Offered only when the menu was opened on a listed entry, and it then moves the whole
  // selection.
  if (target) out.push_back({&a.fileMenuMove, "移动到…", false, !a.fileSel.empty() && !B && !L, false, menuMove});
  // Always enabled, as showing properties starts no file operation.
  out.push_back({&a.fileMenuProp, "属性", false, true, false, menuProp});
  // The divider has no button, so code that handles clicks or draws a row must test for it first.
  out.push_back({nullptr, "", false, false, true, menuNone});
  out.push_back({&a.fileMenuRefresh, "刷新", false, !L, false, menuRefresh});
  return out;
}

// Keeps the panel 4 pixels inside the layer. In a layer of 800 by 600, a panel of 228 by 300 asked
// for at (700, 400) goes to 800 - 228 - 4 = 568 and 600 - 300 - 4 = 296.
IPoint fileMenuPlace(ISize layer, ISize panel, IPoint at) {
  const int W = std::max(layer.x, 1), H = std::max(layer.y, 1);
  int x = at.x, y = at.y;
  if (x + panel.x > W - 4) x = W - panel.x - 4;
  // Comes after the right-edge correction so that it wins when the panel does not fit: a layer 200
  // wide gives -32, then 4, and the panel runs over on the right with its start still visible.
  if (x < 4) x = 4;
  if (y + panel.y > H - 4) y = H - panel.y - 4;
  if (y < 4) y = 4;
  return {x, y};
}

namespace {

// Carries out one entry's action. Dialogs are opened by setting their flag, with the shared name
// editor and any target filled in beforehand.
void runMenuAction(App& a, int act, const snap& s, const std::vector<filePropLine>& props) {
  const fileItem* t = listedEntry(s, a.fileMenuName);
  switch (act) {
    case menuDownload:
      if (!t) return;
      if (t->dir)
        a.promptDownloadDir(t->name);
      else
        a.promptDownload(t->name);
      return;
    case menuRename:
      // Works on the selection, which has to be a single name, and not on the clicked entry t.
      if (a.fileSel.size() != 1) return;
      a.fileRenameTarget = a.fileSel[0];
      (void)a.fileNameEd.setText(a.fileSel[0]);
      a.fileRenameOn = true;
      return;
    case menuDelete: a.fileDeleteOn = true; return;
    case menuUpload: a.promptUpload(); return;
    case menuNewTxt:
      (void)a.fileNameEd.setText("");
      a.fileNewTxtOn = true;
      return;
    case menuMkdir:
      (void)a.fileNameEd.setText("");
      a.fileMkdirOn = true;
      return;
    case menuMove: {
      // Passes its own copies, so changes to a.fileSel during openMove cannot alter the arguments
      // it is working from.
      const std::vector<fileItem> entries = s.fileEntries.vec();
      const std::vector<std::string> sel = a.fileSel;
      a.openMove(entries, sel, s.filePath);
      return;
    }
    case menuProp:
      a.filePropLines = props;
      a.filePropOn = true;
      return;
    case menuRefresh: a.spawn([&a] { a.reloadFiles(); }); return;
    default: return;
  }
}

// Runs the clicks of one entry: an enabled one closes the menu and acts.
void takeMenuClicks(App& a, Ctx& ctx, const fileMenuSpec& m, const snap& s, const std::vector<filePropLine>& props) {
  if (!m.btn) return;
  // Drains all waiting clicks, also those of a disabled entry, so none is left over to act later
  // when the entry becomes enabled.
  while (m.btn->clicked(ctx)) {
    // Testing fileMenuOn again lets only the first click act: once the menu is off, further clicks
    // in the same frame, on this or another entry, are dropped.
    if (!m.enabled || !a.fileMenuOn) continue;
    // Closes before acting, so the menu's own cleanup cannot disturb a dialog that the action
    // opens.
    closeFileMenu(a, ctx);
    runMenuAction(a, m.act, s, props);
  }
}

// One icon-over-label cell of the bar. The content is recorded first, since the highlight lies
// beneath it yet needs its height.
Dims layoutFileMenuCommand(App& a, const Theme& th, Ctx& ctx, const fileMenuSpec& m) {
  const Color col = entryColor(m);
  Clickable& b = *m.btn;
  // Keyboard focus highlights like the pointer does; a disabled entry gets neither.
  const bool hot = m.enabled && (b.hovered(ctx) || b.focused(ctx));
  const int W = std::max(ctx.cs.max.x, 1);
  Recorded body = record(ctx, [&](Ctx& c) {
    return Inset{8, 0, 8, 0}.layout(c, [&](Ctx& q) {
      Ctx k = q;
      k.cs.min.x = k.cs.max.x;
      return column(k, Alignment::Middle,
                    {rigid([&](Ctx& z) {
                       // The last branch is a catch-all: any action other than download or rename
                       // gets the delete icon, so a new bar command needs a branch of its own.
                       return m.act == menuDownload ? layoutDownloadIcon(z, col)
                              : m.act == menuRename ? layoutRenameIcon(z, col)
                                                    : layoutDeleteIcon(z, col);
                     }),
                     rigid([](Ctx& z) { return spacer(z, 0, 4); }),
                     rigid([&](Ctx& z) { return layoutInkText(z, th, Weight::Regular, col, m.label, 12); })});
    });
  });
  const int H = body.dims.size.y;
  if (hot) {
    // Leaves 3 dp free on each side, so the highlights of neighboring cells do not touch.
    const float i = float(ctx.dp(3));
    fillRoundedRect(ctx, {i, i, float(W) - i, float(H) - i}, float(ctx.dp(6)), kMenuHover);
  }
  place(ctx, body.rec, 0, 0);
  // The whole cell is clickable, not just icon and label. A disabled one still lays its area, but
  // without the button role and with the default cursor.
  b.layoutArea(ctx, {W, H}, {m.enabled ? Role::Button : Role::None, m.label},
               m.enabled ? filePointerCursor(a) : Cursor::Default);
  return {{W, H}, 0};
}

// A text row, built like the bar's cells: record, highlight, place, then the click area. Its
// highlight spans the full width without rounding.
Dims layoutFileMenuItem(App& a, const Theme& th, Ctx& ctx, const fileMenuSpec& m) {
  const Color col = entryColor(m);
  Clickable& b = *m.btn;
  const bool hot = m.enabled && (b.hovered(ctx) || b.focused(ctx));
  const int W = std::max(ctx.cs.max.x, 1);
  Recorded body = record(ctx, [&](Ctx& c) {
    return Inset{6, 14, 6, 14}.layout(c, [&](Ctx& q) { return layoutInkText(q, th, Weight::Regular, col, m.label, 14); });
  });
  const int H = body.dims.size.y;
  if (hot) ctx.ops->fillRect({0, 0, float(W), float(H)}, kMenuHover);
  place(ctx, body.rec, 0, 0);
  b.layoutArea(ctx, {W, H}, {m.enabled ? Role::Button : Role::None, m.label},
               m.enabled ? filePointerCursor(a) : Cursor::Default);
  return {{W, H}, 0};
}

Dims fileMenuRuleGap(Ctx& ctx, float above, float below) {
  return Inset{above, 0, below, 0}.layout(ctx, [](Ctx& c) { return layoutRule(c, palette::titleRule); });
}

// Stacks the bar, its divider and the rows. The child lambdas hold references into bar and items,
// so both vectors must live until the column has been laid out.
Dims layoutFileMenuItems(App& a, const Theme& th, Ctx& ctx, const std::vector<fileMenuSpec>& bar,
                         const std::vector<fileMenuSpec>& items) {
  std::vector<FlexChild> kids;
  // Less space on top when the bar is there, because its cells bring 8 dp of padding of their own.
  kids.push_back(rigid([&](Ctx& c) { return spacer(c, 0, bar.empty() ? 5 : 2); }));
  if (!bar.empty()) {
    kids.push_back(rigid([&](Ctx& c) {
      std::vector<FlexChild> cmds;
      // Equal weights give the commands equal widths, whatever the length of their labels.
      for (const auto& m : bar)
        cmds.push_back(flexed(1, [&a, &th, &m](Ctx& q) { return layoutFileMenuCommand(a, th, q, m); }));
      Ctx k = c;
      k.cs.min.x = k.cs.max.x;
      return row(k, Alignment::Middle, std::span<const FlexChild>(cmds));
    }));
    kids.push_back(rigid([](Ctx& c) { return fileMenuRuleGap(c, 1, 4); }));
  }
  for (const auto& m : items) {
    if (m.rule)
      kids.push_back(rigid([](Ctx& c) { return fileMenuRuleGap(c, 4, 4); }));
    else
      kids.push_back(rigid([&a, &th, &m](Ctx& c) { return layoutFileMenuItem(a, th, c, m); }));
  }
  kids.push_back(rigid([](Ctx& c) { return spacer(c, 0, 5); }));
  Ctx k = ctx;
  k.cs.min.x = k.cs.max.x;
  return column(k, Alignment::Start, std::span<const FlexChild>(kids));
}

}  // namespace

// Runs in a fixed order: presses outside the panel, entry clicks, then drawing. Either of the
// first two can close the menu, and then nothing is drawn in that frame.
Dims layoutFileMenu(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  if (!a.fileMenuOn) return {};
  const ISize size{std::max(ctx.cs.max.x, 1), std::max(ctx.cs.max.y, 1)};
  bool scrimPress = false;
  // Goes through all the events without stopping at the first hit; only primary and secondary
  // presses count.
  for (const Event& e : ctx.in->events(&a.fileMenuScrim))
    if (e.kind == Event::Kind::Press && (e.button == Button::Primary || e.button == Button::Secondary))
      scrimPress = true;
  if (scrimPress && !a.fileMenuOpened) {
    closeFileMenu(a, ctx);
    return {};
  }
  // Built once per pass and used for both clicks and drawing, so what an entry shows and what its
  // click may do agree.
  const std::vector<fileMenuSpec> bar = fileMenuBar(a, s), items = fileMenuSpecs(a, s);
  // Live until 属性 is clicked, then frozen in the dialog.
  const std::vector<filePropLine> props = filePropLines(s.filePath, s.fileEntries.vec(), a.fileMenuName, a.fileSel);
  for (const auto& m : bar) takeMenuClicks(a, ctx, m, s, props);
  for (const auto& m : items) takeMenuClicks(a, ctx, m, s, props);
  // A click above may have closed the menu; stopping here keeps the panel from showing for one
  // more frame behind the new dialog.
  if (!a.fileMenuOn) return {};
  // The catcher lies below the panel and lets presses through to the page.
  addArea(ctx, &a.fileMenuScrim, size, Cursor::Default, {}, true, false);
  const int w = ctx.dp(228);
  // The width is fixed at 228 dp, while the height follows the content up to the layer's height.
  Ctx pc = ctx.with(Constraints{{w, 0}, {w, size.y}});
  // Recorded before it is drawn, because the placement needs the finished size.
  Recorded panel = record(pc, [&](Ctx& c) {
    return layoutSurface(c, [&](Ctx& q) { return layoutFileMenuItems(a, th, q, bar, items); }, 8);
  });
  const IPoint at = fileMenuPlace(size, panel.dims.size, {a.fileMenuX, a.fileMenuY});
  const float r = float(ctx.dp(8));
  {
    // The shadow is the panel's own shape moved 1 dp right and 2 dp down. It is painted first, so
    // only its edge shows.
    OffsetScope off(ctx, float(at.x + ctx.dp(1)), float(at.y + ctx.dp(2)));
    fillRoundedRect(ctx, {0, 0, float(panel.dims.size.x), float(panel.dims.size.y)}, r, palette::shadow);
  }
  {
    OffsetScope off(ctx, float(at.x), float(at.y));
    // Added after the catcher and before the entries: it covers the catcher across the panel,
    // while the buttons still lie above it.
    addArea(ctx, &a.fileMenuPlate, panel.dims.size);
    place(ctx, panel.rec, 0, 0);
  }
  return {size, 0};
}

}  // namespace kelvaro::desktop
