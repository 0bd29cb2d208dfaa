// The listing area of the file page: the message views, the list view with
// its header and rows, and the tile view. Only the rows in view are laid out.
#include <algorithm>
#include <optional>

#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

// The background rule for the presses of an area this frame.
void backgroundPress(App& a, Ctx& ctx, const int* tag) {
  // All presses of the frame are gathered first, and a secondary press wins over a primary one.
  // pressFileBackground is called even when there was none, with both flags false.
  bool primary = false, secondary = false;
  FPoint w;
  for (const Event& e : ctx.in->events(tag)) {
    if (e.kind != Event::Kind::Press) continue;
    if (e.button == Button::Secondary) secondary = true;
    else if (e.button == Button::Primary) primary = true;
    else continue;
    // Other buttons have been skipped by now, so this keeps the place of the last primary or
    // secondary press.
    w = e.windowPos;
  }
  pressFileBackground(a, ctx, primary && !secondary, secondary, filePagePoint(a, w));
}

namespace {
constexpr Color kDrop = rgb(197, 220, 255);

// The header and the rows both take their widths from this list, which keeps the columns aligned.
const std::vector<sheetCol>& fileCols() {
  static const std::vector<sheetCol> cols{{"名称", 5}, {"类型", 2}, {"大小", 2}, {"修改时间", 3}};
  return cols;
}

// The selection holds names, not indices, so it does not depend on the order of the entries. The
// search is linear and runs for the entries being laid out.
bool selected(const App& a, const std::string& name) {
  return std::find(a.fileSel.begin(), a.fileSel.end(), name) != a.fileSel.end();
}

// State belongs to a position in the listing, not to a name: when the listing changes, another
// entry may take over the state at its index. The store grows on demand and is not shrunk here.
filePageRow& rowState(App& a, int i) {
  if (size_t(i) >= a.fileRows.size()) a.fileRows.resize(i + 1);
  return a.fileRows[i];
}

// One entry's input, before it is drawn: the drag, the secondary press
// (the menu), the row's or tile's clicks (the selection) and, in the list,
// the name's clicks (opening).
void entryInput(App& a, Ctx& ctx, filePageRow& r, const fileItem& e, const snap& s, bool tile) {
  // Read before updateFileDrag, so that the click loops below use the value from before that call
  // even if it ends the drag.
  const bool armed = a.fileDragArmed;  // a drag's release is no click
  updateFileDrag(a, ctx, r, e, s);
  // The clickable is set to the primary button by both callers, so the secondary button is read
  // from the raw events. The menu opens on the press, after ensureFileSel has dealt with the
  // selection.
  for (const Event& ev : ctx.in->events(&r.click))
    if (ev.kind == Event::Kind::Press && ev.button == Button::Secondary) {
      ensureFileSel(a, e.name);
      const IPoint p = filePagePoint(a, ev.windowPos);
      openFileMenu(a, ctx, p.x, p.y, e.name);
    }
  // Saved before selectFileClick can change the anchor; the name's loop needs to know whether a
  // Shift click had an anchor to extend from.
  const bool anchorEmpty = a.fileAnchor.empty();
  bool open = false;
  while (r.click.clicked(ctx)) {
    const Click& c = r.click.lastClick();
    // Skipped clicks use continue, not break, so the loop still drains the rest of the queue.
    if (c.button != Button::Primary || armed) continue;
    const bool plain = selectFileClick(a, ctx, s.fileEntries.vec(), e.name, c.mods);
    // In the list a click on the row only selects; opening is left to the name's loop.
    if (!tile) continue;
    const int n = fileOpenClicks(a, e.name, c.clicks, c.mods, clickStarted(r.click, ctx.now));
    // A tile needs a second click without selection modifiers, for folders as well as files.
    if (plain && n > 1) open = true;
  }
  while (!tile && r.name.clicked(ctx)) {
    const Click& c = r.name.lastClick();
    if (c.button != Button::Primary || armed) continue;
    closeFileMenu(a, ctx);
    const int n = fileOpenClicks(a, e.name, c.clicks, c.mods, clickStarted(r.name, ctx.now));
    if (n < 1) continue;
    // A Ctrl click, or a Shift click with an anchor, is about the selection and must not open
    // anything. Shift without an anchor counts as an ordinary click.
    if ((c.mods & ModCtrl) || ((c.mods & ModShift) && !anchorEmpty)) continue;
    // In the list a folder opens at count 1 exactly, so the second click of a double click does
    // not open it again; a file needs two.
    if (e.dir ? n == 1 : n >= 2) open = true;
  }
  // Done once after both loops, so several clicks in one frame open the entry a single time.
  if (open) openFileEntry(a, e);
}

}  // namespace

// The full-area message: connecting, empty, or an error with "重试".
Dims layoutFileMessage(App& a, const Theme& th, Ctx& ctx, const std::string& text, bool err) {
  const ISize size = ctx.cs.max;
  backgroundPress(a, ctx, &a.fileBlank);
  // Registered before the content, so the retry button laid out later lies above it and gets its
  // own clicks.
  addArea(ctx, &a.fileBlank, size);
  while (a.fileRetry.clicked(ctx)) a.spawn([&a] { a.retryFiles(); });
  // The empty state is recognised by its text alone, so this string must stay identical to the one
  // layoutFileTable passes, or the folder icon disappears.
  const bool empty = text == "此目录为空";
  // The tight context gives center the whole area to work in, while the loose one inside it lets
  // the column keep its natural size.
  Ctx k = ctx.with(Constraints::tight(size));
  center(k, [&](Ctx& c) {
    Ctx q = c.with(Constraints::loose(size));
    std::vector<FlexChild> kids;
    if (empty) {
      kids.push_back(rigid([](Ctx& z) { return layoutFolderIcon(z, z.dp(28)); }));
      kids.push_back(rigid([](Ctx& z) { return spacer(z, 0, 10); }));
    }
    kids.push_back(rigid([&](Ctx& z) {
      Label l{th.font(), th.textSize * 14 / 16, err ? palette::danger : palette::secondary};
      l.wrapAnywhere = true;
      // Error texts pass through fileShownName like names do, so control characters in them show
      // as replacement marks.
      return l.layout(z, fileShownName(text));
    }));
    if (err) {
      kids.push_back(rigid([](Ctx& z) { return spacer(z, 0, 12); }));
      kids.push_back(rigid([&](Ctx& z) {
        Ctx b = z;
        b.cs.max.x = z.dp(72);
        return layoutOutlineButton(b, th, a.fileRetry, "重试");
      }));
    }
    return column(q, Alignment::Middle, std::span<const FlexChild>(kids));
  });
  return {size, 0};
}

// The row frame of the header and the rows.
Dims paintFileRow(Ctx& ctx, int h, Color fill, Color line, WidgetRef content) {
  const int W = std::max(ctx.cs.max.x, 1);
  ctx.ops->fillRect({0, 0, float(W), float(h)}, fill);
  // The rule is painted over the last pixel line inside h, so it adds nothing to the row height
  // that the hit geometry counts on.
  if (h > 0) ctx.ops->fillRect({0, float(h - 1), float(W), float(h)}, line);
  Ctx k = ctx.with(Constraints::tight({W, h}));
  Inset{0, 16, 0, 16}.layout(k, [&](Ctx& c) { return layoutVCenter(c, content); });
  return {{W, h}, 0};
}

namespace {

Dims layoutFileCells(Ctx& ctx, std::initializer_list<WidgetRef> cells) {
  const int W = ctx.cs.max.x, H = ctx.cs.max.y;
  // Four widths, one for each entry of fileCols. A new column needs a larger array here and
  // another cell in both layoutFileHead and layoutFileEntry.
  int widths[4];
  sheetColumnWidths(ctx, fileCols(), W, widths);
  int x = 0, i = 0;
  for (WidgetRef w : cells) {
    Ctx c = ctx.with(Constraints{{0, 0}, {widths[i], H}});
    // A cell is recorded first because its height must be known to centre it; it is then replayed
    // clipped to its column, so long text cannot run into the next one.
    Recorded r = record(c, w);
    {
      ClipScope clip(ctx, {float(x), 0, float(x + widths[i]), float(H)});
      place(ctx, r.rec, x, (H - r.dims.size.y) / 2);
    }
    x += widths[i++];
  }
  return {{W, H}, 0};
}

Dims cellText(Ctx& ctx, const Theme& th, const std::string& t, Color col, float sp) {
  return layoutSheetTextColor(ctx, th, t, col, sp);
}

Dims layoutFileHead(App& a, const Theme& th, Ctx& ctx) {
  const int W = std::max(ctx.cs.max.x, 1), H = ctx.dp(40);
  // A press on the header counts as a press on the background.
  backgroundPress(a, ctx, &a.fileHeadHit);
  Ctx hk = ctx.with(Constraints::tight({W, H}));
  paintFileRow(hk, H, palette::sheetHeadBg, palette::titleRule, [&](Ctx& c) {
    const auto& cols = fileCols();
    return layoutFileCells(c, {[&](Ctx& z) { return cellText(z, th, cols[0].Title, palette::sheetHead, 13); },
                               [&](Ctx& z) { return cellText(z, th, cols[1].Title, palette::sheetHead, 13); },
                               [&](Ctx& z) { return cellText(z, th, cols[2].Title, palette::sheetHead, 13); },
                               [&](Ctx& z) { return cellText(z, th, cols[3].Title, palette::sheetHead, 13); }});
  });
  addArea(ctx, &a.fileHeadHit, {W, H});
  return {{W, H}, 0};
}

Dims layoutFileEntry(App& a, const Theme& th, Ctx& ctx, int i, int rowH, const fileItem& e, const snap& s) {
  filePageRow& r = rowState(a, i);
  r.click.buttons = Button::Primary;
  r.click.keyClicks = r.name.keyClicks = false;  // Enter opens the selection (the page's key)
  // entryInput needs a click on the name to reach the row as well: r.click does the selecting and
  // r.name the opening.
  r.name.passThrough = true;
  // Input comes before the colours are chosen, so a click already shows in this frame's selection.
  entryInput(a, ctx, r, e, s, false);
  const int W = std::max(ctx.cs.max.x, 1);
  // An empty fileDragOver means no folder is under the drag. The drop colour then outranks
  // selection, and selection outranks hover.
  const bool drop = e.dir && !a.fileDragOver.empty() && e.name == a.fileDragOver;
  const Color fill = drop                      ? kDrop
                     : selected(a, e.name)     ? palette::selectedBg
                     : r.click.hovered(ctx)    ? palette::rowHover
                                               : palette::white;
  Ctx k = ctx.with(Constraints::tight({W, rowH}));
  // The row's area goes first, so the name's area lies above it.
  r.click.layoutArea(k, {W, rowH}, {Role::None, ""}, Cursor::Default);
  // The scope dims what is painted until the reset below, which comes before the drop frame so
  // that the frame keeps its full strength.
  std::optional<OpacityScope> fade;
  if (fileDragFaded(a, e.name)) fade.emplace(k, 0.42f);
  Dims d = paintFileRow(k, rowH, fill, palette::rowRule, [&](Ctx& q) {
          return layoutFileCells(
              q, {[&](Ctx& z) {
                    // The name clickable covers the icon, the gap and the name only.
                    Ctx n = z.with(Constraints{{0, z.cs.max.y}, z.cs.max});
                    layoutVCenter(n, [&](Ctx& v) {
                      return r.name.layout(
                        v,
                        [&](Ctx& m) {
                          return row(m, Alignment::Middle,
                                     {rigid([&](Ctx& y) {
                                        return e.dir ? layoutFolderIcon(y, y.dp(16))
                                               : editableName(e.name) ? layoutTextFileIcon(y)
                                                                      : layoutFileIcon(y);
                                      }),
                                      rigid([](Ctx& y) { return spacer(y, 8, 0); }),
                                      flexed(1, [&](Ctx& y) {
                                        Ctx t = y;
                                        // A minimum width handed down by the flexed slot would
                                        // stretch the name's clickable across the rest of the
                                        // cell.
                                        t.cs.min.x = 0;
                                        return layoutInkText(t, th, Weight::Regular, palette::text,
                                                             fileShownName(e.name), 14);
                                      })});
                        },
                        {Role::Button, e.name}, filePointerCursor(a));
                    });
                    // Reports the whole cell although the clickable is narrower, so
                    // layoutFileCells does not shift the name when centring.
                    return Dims{{z.cs.max.x, z.cs.max.y}, 0};
                  },
                  [&](Ctx& z) { return cellText(z, th, fileKindLabel(e), palette::sheetText, 14); },
                  [&](Ctx& z) { return cellText(z, th, formatSize(e.size, e.dir), palette::sheetText, 14); },
                  [&](Ctx& z) { return cellText(z, th, formatMod(e.modTime), palette::sheetText, 14); }});
  });
  fade.reset();
  if (drop) paintDropFrame(k, W, rowH, k.dp(2));
  paintFileDrop(a, k, r, e, {W, rowH});
  return d;
}

}  // namespace

Dims layoutFileTable(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const int n = int(s.fileEntries.size());
  const ISize size = ctx.cs.max;
  // Loading and error messages take over the area only when there is nothing to show; entries
  // already listed stay visible during a reload or after a failure.
  if (s.fileLoading && n == 0) return layoutFileMessage(a, th, ctx, "正在连接", false);
  if (!s.fileErr.empty() && n == 0) return layoutFileMessage(a, th, ctx, s.fileErr, true);
  if (!a.fileListMode) {
    if (n == 0) return layoutFileMessage(a, th, ctx, "此目录为空", false);
    return layoutFileTiles(a, th, ctx, s);
  }
  // Also serves as the row height, and must match the 40 dp that layoutFileHead uses for itself.
  const int headH = ctx.dp(40);
  Ctx k = ctx.with(Constraints::tight(size));
  column(k, Alignment::Start,
         {rigid([&](Ctx& c) { return layoutFileHead(a, th, c); }),
          flexed(1, [&](Ctx& c) {
            Ctx b = c;
            b.cs.min = b.cs.max;
            // Unlike the tile view, the list keeps its header above the empty message.
            if (n == 0) return layoutFileMessage(a, th, b, "此目录为空", false);
            fileHitGeom g;
            g.first = a.fileList.position.first;
            g.offset = a.fileList.position.offset;
            g.rowH = headH;
            // Hit-testing uses the scroll position as it stands before list() runs. The box is
            // updated ahead of the rows and painted after them, so it lies on top.
            updateFileBox(a, b, s, g);
            ListStyle st;
            st.bar = thinScrollBar(th.fg, th.fingerSize);
            list(b, a.fileList, st, n, [&](Ctx& q, int i) { return layoutFileEntry(a, th, q, i, headH, s.fileEntries[i], s); });
            {
              ClipScope clip(b, {0, 0, float(b.cs.max.x), float(b.cs.max.y)});
              paintFileBox(a, b);
            }
            addArea(b, &a.fileBlank, b.cs.max, Cursor::Default, {}, true);
            return Dims{b.cs.max, 0};
          })});
  return {size, 0};
}

// ---- tiles -------------------------------------------------------------------

namespace {

Dims fileClipText(Ctx& ctx, const Theme& th, const std::string& text, Color col, float sp) {
  const int lim = std::max(ctx.cs.max.x, 1);
  Ctx k = ctx.with(Constraints{{0, 0}, {lim, ctx.cs.max.y}});
  Recorded r = record(k, [&](Ctx& c) { return layoutInkText(c, th, Weight::Regular, col, text, sp); });
  // The text is measured by recording it first; the reported width is its own, capped at the
  // limit, and the clip cuts off the rest.
  const int w = std::min(lim, r.dims.size.x), h = std::max(r.dims.size.y, 1);
  ClipScope clip(ctx, {0, 0, float(lim), float(h)});
  place(ctx, r.rec, 0, 0);
  return {{w, h}, 0};
}

Dims layoutFileTile(App& a, const Theme& th, Ctx& ctx, int n, const fileItem& e, const fileHitGeom& g,
                    const snap& s) {
  filePageRow& r = rowState(a, n);
  r.click.buttons = Button::Primary;
  r.click.keyClicks = false;
  // As in the list, input is handled before the colours are picked; the flag makes the tile's own
  // clicks open the entry, since r.name is not laid out here.
  entryInput(a, ctx, r, e, s, true);
  const bool drop = e.dir && !a.fileDragOver.empty() && e.name == a.fileDragOver;
  const bool sel = selected(a, e.name);
  Ctx k = ctx.with(Constraints::tight({g.tileW, g.tileH}));
  const bool hot = r.click.hovered(k);
  std::optional<OpacityScope> fade;
  if (fileDragFaded(a, e.name)) fade.emplace(k, 0.42f);
  Dims d = r.click.layout(
      k,
      [&](Ctx& c) {
        const FRect box{0, 0, float(g.tileW), float(g.tileH)};
        const float rad = float(c.dp(6));
        if (drop)
          paintRoundedRect(c, box, rad, float(c.dp(2)), kDrop, palette::accent);
        else if (sel)
          fillRoundedRect(c, box, rad, palette::selectedBg);
        else if (hot)
          fillRoundedRect(c, box, rad, palette::rowHover);
        return Inset{8, 10, 8, 10}.layout(c, [&](Ctx& q) {
          return row(q, Alignment::Middle,
                     {rigid([&](Ctx& z) { return layoutEntryIconSlot(z, e); }),
                      rigid([](Ctx& z) { return spacer(z, 10, 0); }),
                      flexed(1, [&](Ctx& z) {
                        Ctx t = z;
                        // Clears the minimum so the two text lines keep their natural height and
                        // row can centre them beside the icon.
                        t.cs.min = {0, 0};
                        return column(t, Alignment::Start,
                                      {rigid([&](Ctx& y) { return fileClipText(y, th, fileShownName(e.name), palette::text, 14); }),
                                       rigid([](Ctx& y) { return spacer(y, 0, 3); }),
                                       rigid([&](Ctx& y) { return fileClipText(y, th, fileTileMeta(e), palette::sheetText, 12); })});
                      })});
        });
      },
      {Role::Button, e.name}, filePointerCursor(a));
  fade.reset();
  paintFileDrop(a, k, r, e, {g.tileW, g.tileH});
  return d;
}

}  // namespace

Dims layoutFileTiles(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const ISize size = ctx.cs.max;
  const int n = int(s.fileEntries.size());
  // One geometry serves both the box's hit-testing and the placing of the tiles, so what is drawn
  // and what is hit agree.
  const fileHitGeom g = fileTileGeom(ctx, size.x, a.fileList.position);
  updateFileBox(a, ctx, s, g);
  // Rounds up: 10 entries in 3 columns give (10 + 2) / 3 = 4 rows.
  const int rows = (n + g.cols - 1) / g.cols;
  ListStyle st;
  st.bar = thinScrollBar(th.fg, th.fingerSize);
  Ctx k = ctx.with(Constraints::tight(size));
  // The extra item is the spacer at index 0, the shift by one that fileItemRect undoes with first
  // - 1.
  list(k, a.fileList, st, rows + 1, [&](Ctx& c, int item) {
    const int W = std::max(c.cs.max.x, 1);
    if (item == 0) return Dims{{W, g.spacer}, 0};
    const int r = item - 1;
    // The second condition ends a last row that is not full.
    for (int i = 0; i < g.cols && r * g.cols + i < n; ++i) {
      const int idx = r * g.cols + i;
      const Recorded t = record(c, [&](Ctx& q) { return layoutFileTile(a, th, q, idx, s.fileEntries[idx], g, s); });
      place(c, t.rec, g.pad + (g.tileW + g.gap) * i, 0);
    }
    // Every row reports the full pitch, the last included, because fileItemRect multiplies by it.
    return Dims{{W, g.pitch}, 0};
  });
  {
    ClipScope clip(k, {0, 0, float(size.x), float(size.y)});
    paintFileBox(a, k);
  }
  addArea(k, &a.fileBlank, size, Cursor::Default, {}, true);
  return {size, 0};
}

}  // namespace kelvaro::desktop
