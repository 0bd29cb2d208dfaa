// The file page's dialogs: the three name dialogs, the delete question, the
// properties and the move dialog with its folder browser. Each frame first
// takes its buttons and Enter, then draws.
#include <algorithm>

#include "base/text.h"
#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/widgets/form_dialog.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

// Returns the first entry with exactly this name, or null when the listing no longer holds it. The
// pointer goes into `entries`, so it is good only while that vector lives unchanged.
const fileItem* findEntry(const std::vector<fileItem>& entries, const std::string& name) {
  for (const fileItem& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Replaces the first "%d" only and leaves the rest of the pattern as it is, so a pattern with two
// of them can be filled by two calls, as selectionPropLines does. A pattern without "%d" comes
// back unchanged.
std::string fmt(const char* pattern, long long n) {
  std::string p(pattern);
  const auto at = p.find("%d");
  return at == std::string::npos ? p : p.substr(0, at) + std::to_string(n) + p.substr(at + 2);
}

// The text may hold entry names, so it goes through fileShownName before it is drawn; wrapAnywhere
// lets a long name without spaces break across lines.
Dims messageText(Ctx& ctx, const Theme& th, const std::string& text, Color col = palette::secondary) {
  Label l{th.font(), th.textSize * 14 / 16, col};
  l.wrapAnywhere = true;
  return l.layout(ctx, fileShownName(text));
}

// One name dialog: Cancel, then OK or Enter through `submit` (false keeps
// it open), then the overlay.
Dims nameDialog(App& a, const Theme& th, Ctx& ctx, bool& flag, const int* scrim, Clickable& cancel, Clickable& ok,
                const char* title, const char* hint, const char* okLabel,
                const std::function<bool(const std::string&)>& submit) {
  // Cancel is read before OK and Enter, so when both arrive in one frame nothing is submitted.
  if (cancel.clicked(ctx)) {
    flag = false;
    ctx.invalidate();
    return {};
  }
  // `submit` runs only on a real submission. When it refuses the name, control falls through to
  // the drawing below, so the dialog stays up with the typed text still in the editor. All three
  // name dialogs share a.fileNameEd, so its text belongs to whichever of them is open.
  if (formSubmitted(ctx, ok, {&a.fileNameEd}) && submit(a.fileNameEd.text())) {
    ctx.invalidate();
    return {};
  }
  if (!flag) return {};
  // The file page's dialogs open without a focused field: a press on it focuses it.
  const FormDialog d{title, &flag, scrim, &cancel, &ok, okLabel, false};
  return layoutFormDialog(ctx, th, d,
                          {rigid([&](Ctx& k) { return layoutRoundInput(k, th, a.fileNameEd, &a.fileNameHit, hint); })});
}

// The checked name, or the banner's error and nothing.
std::optional<std::string> checkedName(App& a, std::string name) {
  // The name comes back unchanged when it passes. On failure the banner already shows the reason,
  // so a caller has only to return false to keep its dialog open.
  if (auto v = validEntryName(name); !v) {
    a.bannerMsg(&v.error(), "");
    return std::nullopt;
  }
  return name;
}

}  // namespace

// Blanks around the typed text are dropped before the check, so " docs " creates "docs". The flag
// is cleared only once the name has passed.
Dims layoutFileMkdir(App& a, const Theme& th, Ctx& ctx) {
  return nameDialog(a, th, ctx, a.fileMkdirOn, &a.fileMkdirScrim, a.fileMkdirCancel, a.fileMkdirSave, "新建文件夹",
                    "文件夹名称", "创建", [&a](const std::string& t) {
                      auto n = checkedName(a, std::string(trimSpace(t)));
                      if (!n) return false;
                      a.fileMkdirOn = false;
                      a.createFolder(*n);
                      return true;
                    });
}

Dims layoutFileNewTxt(App& a, const Theme& th, Ctx& ctx) {
  return nameDialog(a, th, ctx, a.fileNewTxtOn, &a.fileNewTxtScrim, a.fileNewTxtCancel, a.fileNewTxtSave,
                    "新建文本文件", "文件名称（自动加 .txt）", "创建", [&a](const std::string& t) {
                      // The check runs on the result of textFileName, the name that will really be
                      // created, and not on the text as typed.
                      auto n = checkedName(a, textFileName(t));
                      if (!n) return false;
                      a.fileNewTxtOn = false;
                      a.createTextFile(*n);
                      return true;
                    });
}

// The entry to rename is a.fileRenameTarget, not the current selection, so a selection that
// changes while the dialog is open does not redirect the rename.
Dims layoutFileRename(App& a, const Theme& th, Ctx& ctx) {
  return nameDialog(a, th, ctx, a.fileRenameOn, &a.fileRenameScrim, a.fileRenameCancel, a.fileRenameSave, "重命名",
                    "新名称", "确定", [&a](const std::string& t) {
                      auto n = checkedName(a, std::string(trimSpace(t)));
                      if (!n) return false;
                      a.fileRenameOn = false;
                      a.renameEntry(a.fileRenameTarget, *n);
                      return true;
                    });
}

// Picks the wording by how many of the names are folders, because deleting a folder takes its
// contents too. A name missing from `entries` counts as a file. With three names of which one is a
// folder, folders is 1 and total 3, so the mixed text with "3 项" is used; with three folders the
// two counts match and the folder text is used.
std::string deleteConfirm(const std::vector<fileItem>& entries, const std::vector<std::string>& names) {
  if (names.empty()) return "确定删除？";
  int folders = 0;
  for (const auto& n : names)
    if (const fileItem* e = findEntry(entries, n); e && e->dir) ++folders;
  const long long total = (long long)names.size();
  if (total == 1)
    return folders ? "确定删除文件夹「" + names[0] + "」？将删除整个文件夹及其内容。"
                   : "确定删除文件「" + names[0] + "」？";
  if (folders == total) return fmt("确定删除选中的 %d 个文件夹？将删除整个文件夹及其内容。", total);
  if (folders > 0) return fmt("确定删除选中的 %d 项（含文件夹）？文件夹将连同其内容一并删除。", total);
  return fmt("确定删除选中的 %d 个文件？", total);
}

Dims layoutFileDelete(App& a, const Theme& th, Ctx& ctx, snap& s) {
  if (a.fileDeleteCancel.clicked(ctx)) {
    a.fileDeleteOn = false;
    ctx.invalidate();
    return {};
  }
  if (a.fileDeleteOK.clicked(ctx)) {
    // Selection and listing are copied before the call, so the arguments stay fixed whatever
    // deleteEntries does to the state they come from.
    const std::vector<std::string> sel = a.fileSel;
    const std::vector<fileItem> entries = s.fileEntries.vec();
    a.fileDeleteOn = false;
    a.deleteEntries(entries, sel);
    ctx.invalidate();
    return {};
  }
  // Built anew in each frame from the current selection and snapshot, the same two sources the OK
  // branch reads, so the question names what a click would delete. The lambdas below hold `q` by
  // reference and must run before this function returns.
  const std::string q = deleteConfirm(s.fileEntries.vec(), a.fileSel);
  return layoutOverlay(
      ctx, &a.fileDeleteScrim,
      [&] {
        a.fileDeleteOn = false;
        ctx.invalidate();
      },
      [&](Ctx& c) {
        return layoutFormModal(c, th, "确认删除", [&](Ctx& b) {
          return column(b, Alignment::Start,
                        {rigid([&](Ctx& k) { return messageText(k, th, q); }),
                         rigid([](Ctx& k) { return spacer(k, 0, 16); }),
                         rigid([&](Ctx& k) { return layoutModalActions(k, th, a.fileDeleteCancel, a.fileDeleteOK, "删除"); })});
        });
      });
}

// ---- properties --------------------------------------------------------------

namespace {

std::vector<filePropLine> entryPropLines(const std::string& dir, const fileItem& e) {
  return {{"名称", e.name},
          {"类型", fileKindLabel(e)},
          {"位置", joinRemote(dir, e.name)},
          {"大小", formatSize(e.size, e.dir)},
          {"修改时间", formatMod(e.modTime)}};
}

// Describes the browsed folder itself. Its own size and time are not among the listed entries,
// hence the dashes.
std::vector<filePropLine> dirPropLines(const std::string& dir) {
  const std::string p = cleanRemote(dir);
  // The path is cleaned first, so the part after the last slash is the folder's name: "/home/docs"
  // gives "docs". For the root that part would be empty, so "/" stands for itself.
  std::string name = p == "/" ? "/" : p.substr(p.rfind('/') + 1);
  return {{"名称", name}, {"类型", "文件夹"}, {"位置", p}, {"大小", "—"}, {"修改时间", "—"}};
}

// Sums up a selection of several entries. A selected name that is no longer listed still counts as
// a file but adds nothing to the size.
std::vector<filePropLine> selectionPropLines(const std::string& dir, const std::vector<fileItem>& entries,
                                             const std::vector<std::string>& sel) {
  long long folders = 0, files = 0;
  int64_t total = 0;
  for (const auto& n : sel) {
    const fileItem* e = findEntry(entries, n);
    if (e && e->dir) {
      ++folders;
      continue;
    }
    ++files;
    if (e && e->size > 0) total += e->size;
  }
  // In the mixed case the inner call fills the first "%d" with the folder count and leaves the
  // second for the outer call: 2 folders and 3 files become "2 个文件夹，3 个文件".
  std::string kind = folders == 0   ? fmt("%d 个文件", files)
                     : files == 0   ? fmt("%d 个文件夹", folders)
                                    : fmt(fmt("%d 个文件夹，%d 个文件", folders).c_str(), files);
  // A total is shown only when the selection is all files. With a folder in it the sum would cover
  // just the files beside the folder and read as too small, so a dash is shown.
  const std::string size = folders > 0 || files == 0 ? "—" : formatSize(total, false);
  return {{"名称", fmt("选中 %d 项", (long long)sel.size())},
          {"类型", kind},
          {"位置", cleanRemote(dir)},
          {"大小", size},
          {"修改时间", "—"}};
}

}  // namespace

// Decides what the dialog describes. An empty target means the folder `dir`, even when something
// is selected. A listed target is described alone unless two or more entries are selected; then
// the selection is summed up. If the target has left the listing, the selection decides, and `dir`
// is the last resort.
std::vector<filePropLine> filePropLines(const std::string& dir, const std::vector<fileItem>& entries,
                                        const std::string& target, const std::vector<std::string>& sel) {
  if (target.empty()) return dirPropLines(dir);
  if (const fileItem* t = findEntry(entries, target)) {
    if (sel.size() <= 1) return entryPropLines(dir, *t);
    return selectionPropLines(dir, entries, sel);
  }
  if (sel.size() == 1)
    if (const fileItem* e = findEntry(entries, sel[0])) return entryPropLines(dir, *e);
  if (sel.size() > 1) return selectionPropLines(dir, entries, sel);
  return dirPropLines(dir);
}

Dims layoutFileProp(App& a, const Theme& th, Ctx& ctx) {
  if (a.filePropClose.clicked(ctx)) {
    a.filePropOn = false;
    ctx.invalidate();
    return {};
  }
  // The lines are taken from App as they were stored, not worked out again from the snapshot, so a
  // reload of the listing does not alter an open dialog. An empty set still gets one row.
  std::vector<filePropLine> lines = a.filePropLines;
  if (lines.empty()) lines.push_back({"名称", "—"});
  return layoutOverlay(
      ctx, &a.filePropScrim,
      [&] {
        a.filePropOn = false;
        ctx.invalidate();
      },
      [&](Ctx& c) {
        return layoutFormModal(c, th, "属性", [&](Ctx& b) {
          std::vector<FlexChild> kids;
          for (size_t i = 0; i < lines.size(); ++i) {
            // The gap goes before every row except the first, so there is none under the title.
            if (i > 0) kids.push_back(rigid([](Ctx& k) { return spacer(k, 0, 10); }));
            // `i` is captured by value because the lambda runs after the loop has moved on;
            // `lines` may be held by reference since it outlives the layout call.
            kids.push_back(rigid([&, i](Ctx& k) {
              const int lw = k.dp(72);
              return row(k, Alignment::Start,
                         {rigid([&](Ctx& z) {
                            // The label column has a fixed width of 72 dp and reports that width
                            // whatever its text needs, so the values of all rows start at the same
                            // x.
                            Ctx q = z.with(Constraints{{lw, 0}, {lw, z.cs.max.y}});
                            Label l{th.font(), 13, palette::secondary};
                            l.maxLines = 1;
                            Dims d = l.layout(q, lines[i].Label);
                            return Dims{{lw, d.size.y}, d.baseline};
                          }),
                          rigid([](Ctx& z) { return spacer(z, 12, 0); }),
                          flexed(1, [&](Ctx& z) {
                            Label l{th.font(), 13, palette::text};
                            l.maxLines = 3;
                            l.wrapAnywhere = true;
                            return l.layout(z, fileShownName(lines[i].Value));
                          })});
            }));
          }
          kids.push_back(rigid([](Ctx& k) { return spacer(k, 0, 16); }));
          kids.push_back(rigid([&](Ctx& k) {
            const int bw = k.dp(96);
            const int W = k.cs.max.x;
            Ctx bc = k.with(Constraints::tight({bw, k.dp(40)}));
            {
              // Pushes the button to the right edge: with W 400 and bw 96 it starts at 304. In a
              // space narrower than the button the offset stays at 0 instead of going negative.
              // The full width W is reported below, so the column does not shrink to the button.
              OffsetScope off(k, float(std::max(W - bw, 0)), 0);
              layoutPillButton(bc, th, a.filePropClose, "关闭", palette::accent, palette::accentHover, palette::white,
                               false);
            }
            return Dims{{W, k.dp(40)}, 0};
          }));
          return column(b, Alignment::Start, std::span<const FlexChild>(kids));
        });
      });
}

// ---- move dialog ---------------------------------------------------------------

std::string movePrompt(const std::vector<fileItem>& items) {
  if (items.size() == 1)
    return items[0].dir ? "将文件夹「" + items[0].name + "」移动到" : "将文件「" + items[0].name + "」移动到";
  return fmt("将选中的 %d 项移动到", (long long)items.size());
}

// The bool tells layoutFileMove whether the destination is acceptable and so picks the hint's
// colour. moveDestError yields a value when the move is possible and an error otherwise, so `!e`
// is the refusal, and its message becomes the hint.
std::pair<std::string, bool> moveHint(const std::string& src, const std::vector<fileItem>& items,
                                      const std::string& typed) {
  const std::string t(trimSpace(typed));
  if (auto e = moveDestError(src, items, t); !e) return {e.error().message(), false};
  return {"移动到 " + cleanRemote(t), true};
}

namespace {

// Takes the whole browser area with tight constraints so that the text is centred in the box and
// not just in its own line. It stands in for the list while there are no rows to show.
Dims moveBrowserNote(Ctx& ctx, const Theme& th, const std::string& text, bool err) {
  Ctx k = ctx.with(Constraints::tight(ctx.cs.max));
  return Inset{0, 16, 0, 16}.layout(k, [&](Ctx& c) {
    Ctx q = c.with(Constraints::tight(c.cs.max));
    return center(q, [&](Ctx& z) {
      Label l{th.font(), th.textSize * 14 / 16, err ? palette::danger : palette::secondary};
      l.maxLines = 3;
      l.wrapAnywhere = true;
      l.align = TextAlign::Middle;
      return l.layout(z, fileShownName(text));
    });
  });
}

Dims layoutMoveDirRow(App& a, const Theme& th, Ctx& ctx, int i, const std::string& browsed, const fileItem& e) {
  // Row state is kept by position and grows on demand. It has to grow before the reference below
  // is taken, since growing may move the elements.
  if (size_t(i) >= a.fileMoveRows.size()) a.fileMoveRows.resize(i + 1);
  Clickable& b = a.fileMoveRows[i];
  while (b.clicked(ctx)) a.loadMoveDir(joinRemote(browsed, e.name));
  const int W = std::max(ctx.cs.max.x, 1), H = ctx.dp(40);
  const bool hot = b.hovered(ctx) || b.focused(ctx);
  Ctx k = ctx.with(Constraints::tight({W, H}));
  paintFileRow(k, H, hot ? palette::rowHover : palette::white, palette::rowRule, [&](Ctx& c) {
    return row(c, Alignment::Middle,
               {rigid([](Ctx& z) { return layoutFolderIcon(z, z.dp(16)); }),
                rigid([](Ctx& z) { return spacer(z, 8, 0); }),
                flexed(1, [&](Ctx& z) {
                  Ctx t = z;
                  t.cs.min.x = 0;
                  return layoutInkText(t, th, Weight::Regular, palette::text, fileShownName(e.name), 14);
                })});
  });
  b.layoutArea(k, {W, H}, {Role::Button, e.name}, filePointerCursor(a));
  return {{W, H}, 0};
}

Dims layoutMoveBrowser(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const int W = std::max(ctx.cs.max.x, 1), H = ctx.dp(200);
  const float r = float(ctx.dp(8)), b = float(ctx.dp(1));
  paintRoundedRect(ctx, {0, 0, float(W), float(H)}, r, b, palette::white, palette::border);
  const FRect inner{b, b, float(W) - b, float(H) - b};
  // Border and background are already painted, so the rows are clipped to the area inside the
  // border. The inner radius is smaller by the border's width to keep the two curves parallel. The
  // content loses the border on both sides: at one pixel per dp, 200 high leaves 198.
  ClipScope clip(ctx, inner, std::max(r - b, 0.f));
  OffsetScope off(ctx, b, b);
  Ctx k = ctx.with(Constraints::tight({std::max(W - 2 * int(b), 1), std::max(H - 2 * int(b), 1)}));
  // This test has to come first. While the snapshot's epoch differs from the wanted one, its error
  // and folders belong to an earlier request, and drawing them would let a click open a folder
  // from the wrong listing.
  if (s.fileMoveEpoch != a.fileMoveWant || s.fileMoveLoading) return moveBrowserNote(k, th, "正在加载", false);
  if (!s.fileMoveErr.empty()) return moveBrowserNote(k, th, s.fileMoveErr, true);
  if (s.fileMoveDirs.empty()) return moveBrowserNote(k, th, "没有子文件夹", false);
  ListStyle st;
  st.bar.floating = true;
  // The path the shown rows were listed from, not the text in the path box, which may have been
  // edited since. A clicked row's name is joined to it.
  const std::string browsed = s.fileMovePath;
  return list(k, a.fileMoveList, st, int(s.fileMoveDirs.size()),
              [&](Ctx& c, int i) { return layoutMoveDirRow(a, th, c, i, browsed, s.fileMoveDirs[i]); });
}

}  // namespace

Dims layoutFileMove(App& a, const Theme& th, Ctx& ctx, snap& s) {
  if (a.fileMoveCancel.clicked(ctx)) {
    a.fileMoveOn = false;
    ctx.invalidate();
    return {};
  }
  if (a.fileMoveUp.clicked(ctx)) {
    // Goes up from a.fileMoveFor, not from the typed text. Where parentRemote reports no parent,
    // nothing is loaded.
    auto [up, ok] = parentRemote(a.fileMoveFor);
    if (ok) a.loadMoveDir(up);
  }
  // Enter in the path box only browses to the typed folder; starting the move takes the OK button.
  if (editorSubmitted(a.fileMoveEd)) a.loadMoveDir(a.fileMoveEd.text());
  if (a.fileMoveOK.clicked(ctx)) {
    // confirmMove also learns which folder the snapshot lists, its error, and whether it answers
    // the latest request. It accepts by clearing fileMoveOn; if the flag is still set afterwards,
    // the dialog is drawn again in this frame.
    a.confirmMove(a.fileMoveEd.text(), s.fileMovePath, s.fileMoveErr, s.fileMoveEpoch == a.fileMoveWant);
    if (!a.fileMoveOn) {
      ctx.invalidate();
      return {};
    }
  }
  const std::string prompt = movePrompt(a.fileMoveItems);
  // Plain names: a lambda here may not capture a structured binding (clang 14).
  const auto shown = moveHint(a.fileMoveSrc, a.fileMoveItems, a.fileMoveEd.text());
  const auto& hint = shown.first;
  const bool valid = shown.second;
  return layoutOverlay(
      ctx, &a.fileMoveScrim,
      [&] {
        a.fileMoveOn = false;
        ctx.invalidate();
      },
      [&](Ctx& c) {
        return layoutFormModal(c, th, "移动到", [&](Ctx& b) {
          return column(
              b, Alignment::Start,
              {rigid([&](Ctx& k) {
                 Label l{th.font(), th.textSize * 14 / 16, palette::secondary};
                 l.maxLines = 1;
                 return l.layout(k, fileShownName(prompt));
               }),
               rigid([](Ctx& k) { return spacer(k, 0, 12); }),
               rigid([&](Ctx& k) {
                 Ctx q = k;
                 // Forces the row to the full width, so that the path box takes everything the
                 // fixed 72 dp button and the gap leave over.
                 q.cs.min.x = q.cs.max.x;
                 return row(q, Alignment::Middle,
                            {flexed(1, [&](Ctx& z) { return layoutRoundInput(z, th, a.fileMoveEd, &a.fileMoveHit, "目标路径"); }),
                             rigid([](Ctx& z) { return spacer(z, 8, 0); }),
                             rigid([&](Ctx& z) {
                               Ctx o = z.with(Constraints{{z.dp(72), 0}, {z.dp(72), z.cs.max.y}});
                               return layoutOutlineButton(o, th, a.fileMoveUp, "上级");
                             })});
               }),
               rigid([](Ctx& k) { return spacer(k, 0, 8); }),
               rigid([&](Ctx& k) {
                 Label l{th.font(), 13, valid ? palette::secondary : palette::danger};
                 l.maxLines = 2;
                 l.wrapAnywhere = true;
                 return l.layout(k, fileShownName(hint));
               }),
               rigid([](Ctx& k) { return spacer(k, 0, 12); }),
               rigid([&](Ctx& k) { return layoutMoveBrowser(a, th, k, s); }),
               rigid([](Ctx& k) { return spacer(k, 0, 16); }),
               rigid([&](Ctx& k) { return layoutModalActions(k, th, a.fileMoveCancel, a.fileMoveOK, "移动到此处"); })});
        });
      },
      false);  // like the file page's other dialogs: the path box is focused by a press on it
}

}  // namespace kelvaro::desktop
