// The text editor's view on the file page (its bar and the text area) and
// the close question of a dirty editor.
#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/widgets/palette.h"
#include "desktop/ui/editor_widget.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {
constexpr Color kUnsaved = rgb(184, 134, 11);
constexpr Color kEditorBg = rgb(250, 251, 254);

// Builds the bar across the full width: name over path on the left, then the unsaved mark, save
// and close. The children are collected in a vector first because the mark is present only for a
// dirty editor.
Dims layoutEditorBar(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const int W = std::max(ctx.cs.max.x, 1), H = ctx.dp(56);
  ctx.ops->fillRect({0, 0, float(W), float(H)}, palette::white);
  // The rule takes the bar's bottom pixel row, from H - 1 to H, so it must be painted after the
  // white fill.
  ctx.ops->fillRect({0, float(H - 1), float(W), float(H)}, palette::rowRule);
  const bool dirty = a.editorDirty(s.fileEditBody);
  Ctx k = ctx.with(Constraints::tight({W, H}));
  Inset{0, 16, 0, 16}.layout(k, [&](Ctx& c) {
    std::vector<FlexChild> kids;
    kids.push_back(flexed(1, [&](Ctx& q) {
      Ctx t = q;
      // Drops the minimum so the two labels are measured at their own height; the tight height
      // from the bar would otherwise carry into them.
      t.cs.min = {0, 0};
      const int w = q.cs.max.x;
      t.fonts = th.shaper;
      // Line boxes, not ink boxes: stacked ink would touch (the name's
      // baseline on the path's cap line).
      auto line = [&](Ctx& y, Weight w, float sp, Color col, const std::string& text) {
        Label l;
        l.font = th.font(w);
        l.sizeSp = sp;
        l.color = col;
        l.maxLines = 1;
        return l.layout(y, fileShownName(text));
      };
      const Dims d = layoutVCenter(t, [&](Ctx& z) {
        return column(z, Alignment::Start,
                      {rigid([&](Ctx& y) { return line(y, Weight::SemiBold, 14, palette::text, s.fileEditName); }),
                       rigid([&](Ctx& y) { return line(y, Weight::Regular, 12, palette::secondary, s.fileEditPath); })});
      });
      // Reporting the full width w rather than the text's width is what keeps the buttons at the
      // right edge, even beside a short name.
      return Dims{{w, d.size.y}, 0};  // the labels take the remaining width
    }));
    // The mark and its gap are added together, so a clean editor leaves no hole before the save
    // button.
    if (dirty) {
      kids.push_back(rigid([&](Ctx& q) { return layoutInkText(q, th, Weight::Regular, kUnsaved, "未保存", 12); }));
      kids.push_back(rigid([](Ctx& q) { return spacer(q, 12, 0); }));
    }
    kids.push_back(rigid([&](Ctx& q) {
      return layoutToolbarButton(q, th, a.fileEditSave, s.fileEditSaving ? "保存中" : "保存");
    }));
    kids.push_back(rigid([](Ctx& q) { return spacer(q, 8, 0); }));
    kids.push_back(rigid([&](Ctx& q) {
      // Loosens the minimum and caps the width at 72 dp, so the button is not stretched by the
      // row's constraints.
      Ctx b = q.with(Constraints{{0, 0}, {q.dp(72), q.cs.max.y}});
      return layoutOutlineButton(b, th, a.fileEditClose, "关闭");
    }));
    return row(c, Alignment::Middle, std::span<const FlexChild>(kids));
  });
  return {{W, H}, 0};
}

}  // namespace

// Lays the bar at its own height and gives the rest to one of three bodies: the loading text, the
// error, or the editor. Loading is tested first, so with both set the error stays hidden until
// loading ends.
Dims layoutFileEditor(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const ISize size = ctx.cs.max;
  Ctx k = ctx.with(Constraints::tight(size));
  // Scales with the theme: a text size of 16 gives 14.
  const float sp = th.textSize * 14 / 16;
  column(k, Alignment::Start,
         {rigid([&](Ctx& c) { return layoutEditorBar(a, th, c, s); }),
          flexed(1, [&](Ctx& c) {
            Ctx b = c;
            // Makes the body fill its share, so the messages are centered in the whole area and
            // not in a box of their own size.
            b.cs.min = b.cs.max;
            if (s.fileEditLoading)
              return center(b, [&](Ctx& q) { return layoutInkText(q, th, Weight::Regular, palette::secondary, "正在加载", sp); });
            if (!s.fileEditErr.empty())
              return center(b, [&](Ctx& q) {
                return layoutInkText(q, th, Weight::Regular, palette::danger, fileShownName(s.fileEditErr), sp);
              });
            // Painted before the inset is applied, so the margins around the text get the editor's
            // background too.
            b.ops->fillRect({0, 0, float(b.cs.max.x), float(b.cs.max.y)}, kEditorBg);
            // Read-only while saving, and for a body the editor cannot give
            // back byte for byte.
            a.fileEditEd.readOnly = s.fileEditSaving || !editorWritable(s.fileEditBody);
            a.fileEditEd.tabs = true;
            // Asks for focus once per sequence number; asking on each layout would keep pulling it
            // back from other widgets. The returns above come first, so a new number waits until
            // loading is over and the text area is really laid out.
            if (s.fileEditSeq != a.fileEditFocused) {
              a.fileEditFocused = s.fileEditSeq;
              a.fileEditEd.requestFocus();
            }
            Inset{8, 16, 12, 16}.layout(b, [&](Ctx& q) {
              Ctx e = q;
              // Stretches the editor over the whole inset area, even when the text is short.
              e.cs.min = e.cs.max;
              EditorStyle st;
              st.font = th.font();
              st.sizeSp = 13;
              st.color = palette::text;
              st.selection = th.selection();
              return layoutEditor(e, a.fileEditEd, st);
            });
            return Dims{b.cs.max, 0};
          })});
  return {size, 0};
}

// Reads the clicks before it looks at the flag, then draws the dialog only while the flag is set.
// a.fileEditThen holds what should happen after a confirmed close; it may be empty.
Dims layoutFileEditAsk(App& a, const Theme& th, Ctx& ctx) {
  // Shared by the refusing button and the overlay. Dropping the pending action matters: a later
  // confirmed close would otherwise run a step the user had already turned down.
  auto refuse = [&a] {
    a.fileEditAsk = false;
    a.fileEditThen = nullptr;
    a.invalidate();
  };
  while (a.fileEditAskNo.clicked(ctx)) refuse();
  while (a.fileEditAskYes.clicked(ctx)) {
    // Taken into a local first, because closeEditor runs before the action and the action may
    // itself set a new fileEditThen. The member is then cleared by hand, as a moved-from
    // std::function has no specified content.
    std::function<void()> then = std::move(a.fileEditThen);
    a.fileEditThen = nullptr;
    a.closeEditor();
    if (then) then();
    // Leaves at once, so the dialog is not drawn in the frame that confirmed it.
    return {};
  }
  if (!a.fileEditAsk) return {};
  return layoutOverlay(ctx, &a.fileEditAskScrim, refuse, [&](Ctx& c) {
    return layoutFormModal(c, th, "关闭编辑", [&](Ctx& q) {
      return column(q, Alignment::Start,
                    {rigid([&](Ctx& z) {
                       Label l{th.font(), th.textSize * 14 / 16, palette::secondary};
                       return l.layout(z, "有未保存的修改，确定关闭？");
                     }),
                     rigid([](Ctx& z) { return spacer(z, 0, 16); }),
                     rigid([&](Ctx& z) { return layoutModalActions(z, th, a.fileEditAskNo, a.fileEditAskYes, "关闭"); })});
    });
  });
}

}  // namespace kelvaro::desktop
