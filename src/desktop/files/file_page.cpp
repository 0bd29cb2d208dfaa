// The file page's frame: the per-frame resync with the snapshot, the
// shortcuts, the editor's two buttons, the toolbar with the crumbs and the
// view switch, the transfer panel, and the body (listing or editor).
#include <algorithm>
#include <cmath>
#include <utility>

#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

// Runs one frame of the file page in the window thread. layoutFilePage first matches the widget
// state in App to the snapshot, then handles keys and button clicks, and lays out the toolbar,
// transfer panel and body. An asked-for save is carried out after the body, and the menu and drag
// ghost come last. Slow work such as listing a folder goes to a.spawn, and its result reaches the
// page through a later snapshot, whose sequence numbers tell syncFileUI what to reset. Fields of
// the session model that are read outside the snapshot, as here, are read under a.mu.
bool editorOpen(App& a) {
  std::lock_guard lock(a.mu);
  return a.fileEditOn;
}

void openFileEntry(App& a, const fileItem& e) {
  if (e.dir) {
    std::string path;
    {
      std::lock_guard lock(a.mu);
      // The path is copied and the lock released before the task is spawned, so a.mu is not held
      // while the folder is opened.
      path = a.fileListed;
    }
    const std::string to = joinRemote(path, e.name);
    // The joined path is captured by value because the task may run after this function has
    // returned.
    a.spawn([&a, to] { a.openFilePath(to); });
  } else if (editableName(e.name) && e.size <= kEditLimit) {
    a.openFileEditor(e.name);
  } else {
    a.promptDownload(e.name);
  }
}

// Brings the window's own state in line with the snapshot. Each part acts only when its path or
// sequence number differs from the one last seen, so whatever the user does between two changes is
// kept.
void syncFileUI(App& a, const snap& s) {
  if (s.filePath != a.fileCrumbFor) {
    a.fileCrumbFor = s.filePath;
    // A deep path can be wider than the bar; scrolling to the end keeps the current folder's crumb
    // in view.
    a.fileCrumbs.scrollToEnd();
  }
  if (s.fileSeq != a.fileSeenSeq) {
    a.fileSeenSeq = s.fileSeq;
    // The selection, anchor, click memory, drag and band all refer to entries by name or position
    // in the old listing, so none of them may outlive it.
    a.fileSel.clear();
    a.fileAnchor.clear();
    a.fileClickName.clear();
    a.fileClickAt = {};
    clearFileDrag(a);
    clearFileBox(a);
    if (a.fileMenuOn) {
      a.fileMenuOn = false;
      a.invalidate();
    }
    // The dialogs were opened on entries or a folder of the previous listing, so they close with
    // it.
    a.fileMkdirOn = a.fileNewTxtOn = a.fileRenameOn = a.fileDeleteOn = a.fileMoveOn = a.filePropOn = false;
  }
  if (s.fileEditSeq != a.fileEditSeen) {
    a.fileEditSeen = s.fileEditSeq;
    // The body is pushed into the editor only when the sequence number moves; doing so each frame
    // would overwrite what the user is typing. Equal text is left alone.
    if (a.fileEditEd.text() != s.fileEditBody) (void)a.fileEditEd.setText(s.fileEditBody);
  }
}

void setFileListMode(App& a, bool list) {
  // Choosing the view already shown must not lose the scroll position or close an open menu.
  if (a.fileListMode == list) return;
  a.fileListMode = list;
  a.fileList.scrollTo(0);
  a.fileMenuOn = false;
  a.invalidate();
}

// ---- toolbar ---------------------------------------------------------------

namespace {

Dims layoutChevron(Ctx& ctx) {
  Path p;
  p.moveTo(ctx.dpPt(2, 3)).lineTo(ctx.dpPt(7, 8)).lineTo(ctx.dpPt(2, 13));
  ctx.ops->strokePath(p, 1.3f, palette::crumbChevron);
  return {{ctx.dp(10), ctx.dp(16)}, 0};
}

// Draws one crumb, preceded by a chevron for all but the first. Clicks are drained before drawing:
// the current folder's crumb reloads the listing, another opens its path.
Dims layoutFileCrumb(App& a, const Theme& th, Ctx& ctx, int i, const remoteCrumb& c, bool last,
                     const snap& s) {
  // Buttons are kept by crumb index across frames so hover, focus and clicks persist. The vector
  // only grows, and the reference is taken after the resize, which can move the elements.
  if (size_t(i) >= a.fileCrumbBtns.size()) a.fileCrumbBtns.resize(i + 1);
  Clickable& btn = a.fileCrumbBtns[i];
  btn.passThrough = true;
  while (btn.clicked(ctx)) {
    closeFileMenu(a, ctx);
    const std::string path = c.Path;
    // A dirty editor asks before the folder changes.
    auto go = [&a, path, same = path == s.filePath] {
      if (same)
        a.spawn([&a] { a.reloadFiles(); });
      else
        a.spawn([&a, path] { a.openFilePath(path); });
    };
    if (a.leaveEditorFirst(go)) go();
  }
  std::vector<FlexChild> kids;
  if (i > 0) kids.push_back(rigid([](Ctx& k) {
    return Inset{0, 2, 0, 2}.layout(k, [](Ctx& q) { return layoutChevron(q); });
  }));
  kids.push_back(rigid([&](Ctx& k) {
    Ctx b = k;
    // The first crumb carries the server label, which can be long; the cap of 320 dp leaves room
    // for the folders.
    if (i == 0) b.cs.max.x = std::min(b.cs.max.x, k.dp(320));
    const bool hot = btn.hovered(b) || btn.focused(b);
    return btn.layout(
        b,
        [&](Ctx& q) {
          // The label is recorded first because the hover background needs its size, yet has to be
          // painted beneath it.
          Recorded lab = record(q, [&](Ctx& r) {
            return Inset{4, 8, 4, 8}.layout(r, [&](Ctx& t) {
              return layoutInkText(t, th, last ? Weight::SemiBold : Weight::Regular, palette::text,
                                   fileShownName(c.Label), 13);
            });
          });
          if (hot)
            fillRoundedRect(q, {0, 0, float(lab.dims.size.x), float(lab.dims.size.y)}, float(q.dp(4)),
                            palette::crumbHover);
          place(q, lab.rec, 0, 0);
          return lab.dims;
        },
        {Role::Button, c.Label}, filePointerCursor(a));
  }));
  return row(ctx, Alignment::Middle, std::span<const FlexChild>(kids));
}

Dims layoutFileCrumbs(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  std::vector<remoteCrumb> crumbs = remoteCrumbs(s.filePath);
  // remoteCrumbs puts the root first with an empty label, so index 0 exists for any path. For
  // "/a/b" there are three crumbs, and index 2 is drawn as the last.
  crumbs[0].Label = fileServerLabel(s.fileTitle, s.fileDetail);
  ListStyle st;
  st.axis = Axis::Horizontal;
  st.showBar = false;
  const int h = ctx.cs.max.y;
  return list(ctx, a.fileCrumbs, st, int(crumbs.size()), [&](Ctx& c, int i) {
    Ctx k = c;
    // Each crumb is forced to the full bar height so that it can be centred vertically.
    k.cs.min.y = k.cs.max.y = h;
    return layoutVCenter(k, [&](Ctx& q) {
      return layoutFileCrumb(a, th, q, i, crumbs[i], size_t(i) + 1 == crumbs.size(), s);
    });
  });
}

Dims layoutTileModeIcon(Ctx& ctx, Color col) {
  const float r = float(ctx.dp(1));
  // Four tiles of 6×4 dp start at x 0 and 8 and y 0 and 6, which fills exactly 14×10 dp.
  for (int cx : {0, 8})
    for (int cy : {0, 6}) {
      const FPoint p = ctx.dpPt(cx, cy), q = ctx.dpPt(cx + 6, cy + 4);
      ctx.ops->fillRoundRect({p.x, p.y, q.x, q.y}, r, col);
    }
  return {{ctx.dp(14), ctx.dp(10)}, 0};
}

Dims layoutDetailModeIcon(Ctx& ctx, Color col) {
  // Three lines, each a 3 dp mark and a bar from 5 to 14 dp. The last starts at 8 and is 2 high,
  // giving the same 14×10 dp as the tile icon.
  for (int y : {0, 4, 8}) {
    const float y0 = float(ctx.dp(y)), y1 = float(ctx.dp(y + 2));
    ctx.ops->fillRoundRect({0, y0, float(ctx.dp(3)), y1}, 1, col);
    ctx.ops->fillRoundRect({float(ctx.dp(5)), y0, float(ctx.dp(14)), y1}, 1, col);
  }
  return {{ctx.dp(14), ctx.dp(10)}, 0};
}

Dims layoutFileViewBtn(App& a, Ctx& ctx, Clickable& btn, bool active, bool tiles) {
  const int s = ctx.dp(28);
  Ctx k = ctx.with(Constraints::tight({s, s}));
  const bool hot = btn.hovered(k) || btn.focused(k);
  const Color ic = active ? palette::accent : palette::viewSwitchIcon;
  return btn.layout(
      k,
      [&](Ctx& q) {
        // The active state wins over hover, so the chosen view keeps its background under the
        // pointer.
        if (active)
          fillRoundedRect(q, {0, 0, float(s), float(s)}, float(q.dp(6)), palette::selectedBg);
        else if (hot)
          fillRoundedRect(q, {0, 0, float(s), float(s)}, float(q.dp(6)), palette::rowHover);
        return center(q, [&](Ctx& c) { return tiles ? layoutTileModeIcon(c, ic) : layoutDetailModeIcon(c, ic); });
      },
      {Role::Button, tiles ? "平铺" : "列表"}, filePointerCursor(a));
}

// Clicks are taken before the buttons are drawn, so the highlight already shows the new mode in
// the same frame.
Dims layoutFileViewSwitch(App& a, Ctx& ctx) {
  while (a.fileViewTileBtn.clicked(ctx)) setFileListMode(a, false);
  while (a.fileViewListBtn.clicked(ctx)) setFileListMode(a, true);
  return row(ctx, Alignment::Middle,
             {rigid([&](Ctx& c) { return layoutFileViewBtn(a, c, a.fileViewTileBtn, !a.fileListMode, true); }),
              rigid([](Ctx& c) { return spacer(c, 2, 0); }),
              rigid([&](Ctx& c) { return layoutFileViewBtn(a, c, a.fileViewListBtn, a.fileListMode, false); })});
}

}  // namespace

Dims layoutFileBar(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const int W = std::max(ctx.cs.max.x, 1), H = ctx.dp(48);
  backgroundPress(a, ctx, &a.fileBarHit);
  ctx.ops->fillRect({0, 0, float(W), float(H)}, palette::white);
  ctx.ops->fillRect({0, float(H - 1), float(W), float(H)}, palette::rowRule);
  addArea(ctx, &a.fileBarHit, {W, H});
  Ctx k = ctx.with(Constraints::tight({W, H}));
  Inset{0, 8, 0, 8}.layout(k, [&](Ctx& c) {
    return row(c, Alignment::Middle,
               {flexed(1, [&](Ctx& q) {
                  Ctx r = q;
                  // layoutFileCrumbs takes its height from the maximum constraint, so that is
                  // pinned to the bar's height here.
                  r.cs.min.y = r.cs.max.y = H;
                  return layoutFileCrumbs(a, th, r, s);
                }),
                rigid([](Ctx& q) { return spacer(q, 8, 0); }),
                rigid([&](Ctx& q) { return layoutFileViewSwitch(a, q); })});
  });
  return {{W, H}, 0};
}

// ---- transfer panel --------------------------------------------------------

Dims layoutUploadBar(Ctx& ctx, int64_t done, int64_t total) {
  const int W = std::max(ctx.cs.max.x, 1), H = ctx.dp(6);
  const float r = float(H) / 2;
  fillRoundedRect(ctx, {0, 0, float(W), float(H)}, r, palette::transferTrack);
  if (total > 0 && done > 0) {
    // Integer share of the width, kept between 1 and W. With W = 300, 250 of 1000 gives 75, while
    // 1 of 1000 gives 0 and is raised to 1, so a started transfer is visible; done beyond total
    // stops at the full width.
    const int64_t f = std::clamp<int64_t>(done * W / total, 1, W);
    fillRoundedRect(ctx, {0, 0, float(f), float(H)}, r, palette::accent);
  }
  return {{W, H}, 0};
}

Dims layoutFileProgress(App&, const Theme& th, Ctx& ctx, const snap& s) {
  if (!s.fileUpload) return {};
  const fileProgress& p = *s.fileUpload;
  // An upload with nothing counted and no errors takes no space, whereas a download is shown from
  // the start as being prepared.
  if (p.total == 0 && p.errors.empty() && !p.download) return {};
  const std::string word = p.download ? "下载" : "上传";
  std::string title = p.total < 1 ? "准备" + word
                                  : word + "进度 " + std::to_string(p.done) + " / " + std::to_string(p.total);
  if (!p.current.empty()) title += "    " + fileShownName(p.current);
  // The bar follows bytes when their total is known and falls back to item counts; the title
  // counts items either way.
  const bool bytes = p.byteTotal >= 1;
  const int64_t done = bytes ? p.bytes : p.done, total = bytes ? p.byteTotal : p.total;
  std::vector<FlexChild> kids;
  kids.push_back(rigid([&](Ctx& c) { return layoutInkText(c, th, Weight::Regular, palette::secondary, title, 12); }));
  if (total > 0) {
    kids.push_back(rigid([](Ctx& c) { return spacer(c, 0, 6); }));
    kids.push_back(rigid([&](Ctx& c) { return layoutUploadBar(c, done, total); }));
  }
  // At most three errors are listed, so a transfer with many failures cannot push the listing off
  // the page.
  for (size_t i = 0; i < p.errors.size() && i < 3; ++i) {
    kids.push_back(rigid([](Ctx& c) { return spacer(c, 0, 4); }));
    // The index is captured by value because the children run after the loop has ended; the
    // references stay valid until the column is laid out below.
    kids.push_back(rigid([&, i](Ctx& c) {
      return layoutInkText(c, th, Weight::Regular, palette::danger, fileShownName(p.errors[i]), 12);
    }));
  }
  Ctx k = ctx;
  k.cs.min.x = k.cs.max.x;
  k.cs.min.y = 0;
  return Inset{8, 16, 8, 16}.layout(k, [&](Ctx& c) {
    Ctx q = c;
    q.cs.min.x = q.cs.max.x;
    return column(q, Alignment::Start, std::span<const FlexChild>(kids));
  });
}

// ---- the page --------------------------------------------------------------

Dims layoutFilePage(App& a, const Theme& th, Ctx& ctx, snap& s) {
  // Page points are window points less the page's place in the last frame.
  for (const AreaInfo& ar : ctx.in->areas())
    if (ar.tag == &a.filePageHit) a.filePageOrigin = {ar.rect.x0, ar.rect.y0};
  a.fileMenuOpened = false;
  syncFileUI(a, s);
  if (a.fileDragArmed) {
    // A drag whose end its source row did not see (scrolled away) ends here.
    if (!ctx.in->dragging())
      clearFileDrag(a);
    else
      a.fileDragPt = [&] {
        const FPoint p = ctx.in->pointer();
        // The position is rounded before the conversion, which floors: 10.6 becomes 11, not 10.
        const IPoint q = filePagePoint(a, {std::round(p.x), std::round(p.y)});
        return FPoint{float(q.x), float(q.y)};
      }();
  }
  takeFileKeys(a, ctx, s);
  if (s.fileEditOn)
    while (a.fileEditClose.clicked(ctx)) a.dismissEditor(s.fileEditBody);
  if (s.fileEditOn)
    while (a.fileEditSave.clicked(ctx)) a.fileSaveAsked = true;
  // Read from the model again, since the keys and clicks above may have closed the editor after
  // the snapshot was taken. This value, not s.fileEditOn, picks the body.
  const bool open = editorOpen(a);
  if (open) {
    clearFileDrag(a);
    clearFileBox(a);
  }
  const ISize size = ctx.cs.max;
  a.filePageSize = size;
  Ctx k = ctx.with(Constraints::tight(size));
  addArea(k, &a.filePageHit, {std::max(size.x, 1), std::max(size.y, 1)}, Cursor::Default, {}, true, false);
  // Adds up the height above the body: the toolbar sets it and the transfer panel adds its own, so
  // the toolbar must be laid out first.
  a.fileChrome = 0;
  column(k, Alignment::Start,
         {rigid([&](Ctx& c) {
            Dims d = layoutFileBar(a, th, c, s);
            a.fileChrome = d.size.y;
            return d;
          }),
          rigid([&](Ctx& c) {
            Dims d = layoutFileProgress(a, th, c, s);
            a.fileChrome += d.size.y;
            return d;
          }),
          flexed(1, [&](Ctx& c) {
            Ctx b = c;
            b.cs.min = b.cs.max;
            return open ? layoutFileEditor(a, th, b, s) : layoutFileTable(a, th, b, s);
          })});
  // A save asked for in this frame (Ctrl+S, "保存") takes the text once the
  // editor above has taken the typing the frame gathered before it: a slow
  // frame gets the last keys and the save together.
  if (std::exchange(a.fileSaveAsked, false) && s.fileEditOn && a.canSaveEditor(s))
    a.saveFileEditor(a.fileEditEd.text());
  // Laid out after the column so that both appear over the listing. With the editor open the menu
  // flag is dropped instead, or the menu would return when the editor closes.
  if (!open) {
    layoutFileMenu(a, th, k, s);
    layoutFileDragGhost(a, th, k, s);
  } else if (a.fileMenuOn) {
    a.fileMenuOn = false;
  }
  return {size, 0};
}

}  // namespace kelvaro::desktop
