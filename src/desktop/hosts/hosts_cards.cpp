// Page 0: the host cards with their search.
#include <algorithm>

#include "base/text.h"
#include "desktop/hosts/hosts.h"
#include "desktop/widgets/palette.h"
#include "desktop/ui/ops.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

// The card's "编辑": a small grey label, red while hovered or focused.
Dims quietButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  const Color col = click.hovered(ctx) || click.focused(ctx) ? palette::danger : palette::cardEdit;
  std::string l(label);
  return click.layout(
      ctx,
      [&](Ctx& c) {
        // With the minimum dropped, the press area is the text plus its 6 dp inset, not the whole
        // space the row offers.
        Ctx k = c.with(Constraints::loose(c.cs.max));
        return Inset{0, 0, 0, 6}.layout(k, [&](Ctx& c2) { return layoutInkText(c2, th, Weight::Regular, col, l, 12); });
      },
      Semantics{Role::Button, l}, Cursor::Hand);
}

// The presses of a card's buttons, asked before it is drawn so that the
// pressed card reads "连接中" in the same frame.
void takeCardClicks(App& a, Ctx& ctx, const Term& t, rowButtons& b, uint64_t& connectingNow) {
  bool pressed = false;
  // Every press of the frame is used up here. The second press of a
  // double-click (the toolkit counts presses within its double-click time)
  // launches nothing: the first one's launch may already have ended.
  while (b.term.clicked(ctx))
    if (b.term.lastClick().clicks < 2) pressed = true;
  // One launch runs at a time across the cards: while host 3 connects, a press on host 7 is used
  // up and ignored.
  if (pressed && connectingNow == 0) {
    // This writes through to the caller's variable, which is then passed to layoutServerCard.
    connectingNow = t.id;
    // The id has to be stored before the task starts. Otherwise a quick task could reset it to 0
    // first, and the late store would leave the card marked as connecting and block further
    // launches.
    a.connecting.store(t.id);
    a.invalidate();
    // The id is copied because t belongs to the frame's list, which may be gone when the task
    // runs.
    a.spawn([&a, id = t.id] {
      a.connect(id);
      a.connecting.store(0);
      // The redraw is requested after the reset, so that frame finds 0 and shows the normal label
      // again.
      a.invalidate();
    });
  }
  bool files = false;
  while (b.files.clicked(ctx)) files = true;
  if (files) {
    // The other panels close and the file view is reset here, before the task is spawned, so the
    // reset can't undo what openFiles sets up. closeHostForm is used instead of clearing its flag
    // because it also wipes the typed password.
    a.accountOpen = false;
    a.teamActionID = 0;
    closeHostForm(a);
    a.splitOn = false;
    a.resetFileUI();
    a.spawn([&a, id = t.id] { a.openFiles(id); });
  }
  bool edit = false;
  while (b.edit.clicked(ctx)) edit = true;
  if (edit) showHostForm(a, &t);
}

}  // namespace

Dims layoutServerCard(App& a, const Theme& th, Ctx& ctx, const Term& t, uint64_t connectingNow) {
  // The same entry that takeCardClicks polled, so the buttons laid out here deliver their presses
  // there in a later frame.
  rowButtons& b = a.rows[t.id];
  const int W = ctx.cs.max.x, H = ctx.dp(210);
  paintRoundedRect(ctx, FRect{0, 0, float(W), float(H)}, float(ctx.dp(8)), float(ctx.dp(1)), palette::cardFill,
                   palette::cardBorder);
  const int pad = ctx.dp(14);
  // 14 dp off both ends of 210 leaves 182 dp for the content. The clamp keeps a very narrow card
  // from getting a negative size.
  Ctx inner = ctx.with(Constraints::tight({std::max(W - 2 * pad, 0), std::max(H - 2 * pad, 0)}));
  // The offset lasts until the function returns, so it shifts all the content below but not the
  // frame painted above.
  OffsetScope off(ctx, float(pad), float(pad));
  const std::string line = hostLine(t);
  // This changes just the label. The button stays pressable, and takeCardClicks is what refuses a
  // second launch.
  const bool busy = connectingNow == t.id;
  // Gives a child the full width as its minimum, so that flexed parts have space to share and the
  // address can sit at the right.
  auto full = [](Ctx& c) { return c.with(Constraints{{c.cs.max.x, 0}, c.cs.max}); };
  column(inner, Alignment::Start,
         {rigid([&](Ctx& c) {
            Ctx k = full(c);
            return row(k, Alignment::Middle,
                       {flexed(1,
                               [&](Ctx& c2) {
                                 const int strip = c2.dp(24);
                                 // A long mark is cut at the edge of its strip instead of running
                                 // under the edit button.
                                 ClipScope clip(c2, FRect{0, 0, float(c2.cs.max.x), float(strip)});
                                 Ctx s = c2.with(Constraints::tight({c2.cs.max.x, strip}));
                                 return layoutVCenter(s, [&](Ctx& c3) {
                                   return layoutInkText(c3, th, Weight::SemiBold, palette::cardMark, t.mark, 15);
                                 });
                               }),
                        rigid([&](Ctx& c2) { return quietButton(c2, th, b.edit, "编辑"); })});
          }),
          flexed(1,
                 [&](Ctx& c) {
                   // The glyph takes the height the other children leave, which keeps the address
                   // and the buttons at the card's foot.
                   Ctx k = c.with(Constraints::tight(c.cs.max));
                   return center(k, [&](Ctx& c2) {
                     return layoutInkText(c2, th, Weight::Regular, palette::cardGlyph, ">_", 26);
                   });
                 }),
          rigid([&](Ctx& c) {
            Ctx k = full(c);
            return direction(k, Direction::NE,
                             [&](Ctx& c2) {
                               return layoutInkText(c2, th, Weight::Regular, palette::cardAddress, line, 12);
                             });
          }),
          rigid(gap(0, 10)), rigid([&](Ctx& c) { return layoutRule(c, palette::cardRule); }), rigid(gap(0, 10)),
          rigid([&](Ctx& c) {
            Ctx k = full(c);
            // The buttons share the width equally: a 260 dp card has 232 inside, less the 8 dp
            // gap, so 112 each.
            return row(k, Alignment::Start,
                       {flexed(1, [&](Ctx& c2) { return layoutOutlineButton(c2, th, b.term, busy ? "连接中" : "终端"); }),
                        rigid(gap(8, 0)),
                        flexed(1, [&](Ctx& c2) { return layoutOutlineButton(c2, th, b.files, "文件"); })});
          })});
  return {{W, H}, 0};
}

Dims layoutServers(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  // Held in a local so the list outlives the grid call, which takes its vector by reference.
  const Shared<Term> shown = filterTerms(s.terms, a.searchEd.text());
  return layoutServerGrid(a, th, ctx, shown.vec());
}

Dims layoutServerGrid(App& a, const Theme& th, Ctx& ctx, const std::vector<Term>& shown) {
  while (a.addOpenBtn.clicked(ctx)) showHostForm(a, nullptr);
  const ISize size = ctx.cs.max;
  Ctx page = ctx.with(Constraints::tight(size));
  return column(
      page, Alignment::Start,
      {rigid([&](Ctx& c) {
         return layoutToolHeaderGap(
             c,
             [&](Ctx& c2) {
               return layoutListTools(c2, th, a.addOpenBtn, "添加主机", a.searchEd, &a.searchHit, "服务器备注或者IP地址");
             },
             0);
       }),
       flexed(1, [&](Ctx& c) {
         const ISize area = c.cs.max;
         if (shown.empty()) {
           // The query is trimmed as in the filter, so blanks alone give the text for having no
           // hosts.
           const bool searching = !trimSpace(a.searchEd.text()).empty();
           Ctx k = c.with(Constraints::tight(area));
           return Inset{0, 24, 0, 24}.layout(k, [&](Ctx& c2) {
             Ctx m = c2.with(Constraints::tight(c2.cs.max));
             return center(m, [&](Ctx& c3) {
               return layoutInkText(c3, th, Weight::Regular, palette::secondary,
                                    searching ? "没有匹配的主机" : "还没有主机", th.textSize);
             });
           });
         }
         // The columns are worked out for the full area width, so the scroll bar below floats over
         // the rows instead of taking a strip from them.
         const cardGrid g = cardGridOf(c.metric, area.x, shown.size());
         uint64_t connectingNow = 0;
         ListStyle style;
         style.bar.floating = true;
         style.bar.insetStartDp = style.bar.insetEndDp = style.bar.insetSideDp = 0;
         Ctx k = c.with(Constraints::tight(area));
         return list(k, a.list, style, g.rows, [&](Ctx& c2, int r) {
           // The first row adds 16 dp above and the last 20 dp below. With several rows the first
           // is 16 + 210 + 18 = 244 dp high; a single row is 246.
           const int top = r == 0 ? c2.dp(16) : 0;
           const int bottom = r == g.rows - 1 ? c2.dp(20) : c2.dp(18);
           const int cardH = c2.dp(210);
           for (int col = 0; col < g.cols; ++col) {
             // With three columns, row 2 and column 1 give index 7. If there are eight hosts, the
             // next column's 8 ends the loop and the rest of the row stays blank.
             const size_t i = size_t(r) * size_t(g.cols) + size_t(col);
             if (i >= shown.size()) break;
             const Term& t = shown[i];
             rowButtons& b = a.rows[t.id];
             // Read once per card; a press this frame stores its own id.
             connectingNow = a.connecting.load();
             takeCardClicks(a, c2, t, b, connectingNow);
             // With side 24, card width 200 and gap 16, column 2 starts at 24 + 2 * 216 = 456 px.
             // The scope ends with the loop pass, so offsets don't add up from card to card.
             OffsetScope off(c2, float(g.side + col * (g.cardW + g.gap)), float(top));
             Ctx card = c2.with(Constraints::tight({g.cardW, cardH}));
             layoutServerCard(a, th, card, t, connectingNow);
           }
           // The full row height is reported even when the last row is partly filled.
           return Dims{{c2.cs.max.x, top + cardH + bottom}, 0};
         });
       })});
}

}  // namespace kelvaro::desktop
