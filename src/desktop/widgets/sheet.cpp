// List pages and sheets.
#include <algorithm>
#include <climits>
#include <cmath>

#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;


Dims layoutToolHeaderGap(Ctx& ctx, WidgetRef header, float gapDp) {
  return column(ctx, Alignment::Start,
                {rigid([&](Ctx& c) { return Inset{12, 24, 12, 24}.layout(c, header); }),
                 rigid([&](Ctx& c) { return layoutRule(c, palette::titleRule); }), rigid(gap(0, gapDp))});
}

Dims layoutToolHeader(Ctx& ctx, WidgetRef header) { return layoutToolHeaderGap(ctx, header, 16); }

// The header takes its natural height and the body gets what is left, which gives a list inside it
// a bounded height to scroll in.
Dims layoutListPage(Ctx& ctx, WidgetRef header, WidgetRef body) {
  return column(ctx, Alignment::Start,
                {rigid([&](Ctx& c) { return layoutToolHeader(c, header); }),
                 flexed(1, [&](Ctx& c) { return Inset{0, 0, 16, 24}.layout(c, body); })});
}

Dims layoutToolbarButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  std::string text(label);
  const float sp = th.textSize - 2;
  // The label is measured before the button is drawn because the button's width comes from it: a
  // label 60 px wide at scale 1 makes a button of 60 + 2 × 12 = 84 px.
  Recorded lab = record(ctx, [&](Ctx& c) {
    Ctx l = c.with(Constraints::loose(c.cs.max));
    return layoutInkText(l, th, Weight::Regular, palette::white, text, sp);
  });
  const int h = ctx.dp(32);
  const int w = lab.dims.size.x + 2 * ctx.dp(12);
  const bool active = click.hovered(ctx) || click.focused(ctx);
  Ctx box = ctx.with(Constraints::tight({w, h}));
  return click.layout(
      box,
      [&](Ctx& c) {
        fillRoundedRect(c, FRect{0, 0, float(w), float(h)}, float(h / 2),
                        active ? palette::accentHover : palette::accent);
        place(c, lab.rec, std::max((w - lab.dims.size.x) / 2, 0), std::max((h - lab.dims.size.y) / 2, 0));
        return Dims{{w, h}, 0};
      },
      Semantics{Role::Button, text}, Cursor::Hand);
}

Dims layoutListTools(Ctx& ctx, const Theme& th, Clickable& btn, std::string_view label, Editor& searchEd,
                     const int* searchTag, std::string_view hint) {
  std::string l(label), h(hint);
  // The flexible middle cell draws nothing; it takes up the spare width and so holds the button at
  // the left and the search box at the right.
  return row(ctx, Alignment::Middle,
             {rigid([&](Ctx& c) { return layoutToolbarButton(c, th, btn, l); }),
              flexed(1, [&](Ctx& c) { return Dims{{c.cs.min.x, 0}, 0}; }),
              rigid([&](Ctx& c) { return layoutSearchBox(c, th, searchEd, searchTag, h); })});
}

ui::ScrollBarStyle gutterBarStyle(const Theme& th) {
  ScrollBarStyle b = thinScrollBar(th.fg, th.fingerSize);
  b.floating = false;
  b.trackPress = ScrollBarStyle::TrackPress::Jump;
  return b;
}

// Draws the list at full width with its own bar off, then a separate bar at the right edge.
// Elements end 24 dp before that edge, so the 10-dp bar never covers them: at scale 1 and W = 800
// they are 776 px wide and the bar starts at 790. Input on the bar is applied after the list has
// been drawn, so it shows in the next frame.
Dims layoutGutterList(Ctx& ctx, const Theme& th, GutterListState& st, int n, ListElementRef elem) {
  const int W = std::max(ctx.cs.max.x, 1);
  const int gutter = ctx.dp(24);
  const int innerW = std::max(W - gutter, 1);

  ListStyle style;
  style.showBar = false;
  Ctx lc = ctx.with(Constraints{{W, ctx.cs.min.y}, {W, ctx.cs.max.y}});
  Dims d = list(lc, st.list, style, n, [&](Ctx& c, int i) {
    Ctx e = c.with(Constraints{{0, 0}, {innerW, c.cs.max.y}});
    return elem(e, i);
  });
  const int listH = d.size.y;

  // The position as the scrollbar sees it; the list measures the end
  // distance and estimates the whole length (unseen elements at the mean).
  const ListPosition& lp = st.list.position;
  SheetPosition pos;
  pos.First = lp.first;
  pos.Offset = lp.offset;
  pos.Count = lp.visible;
  pos.OffsetLast = lp.offsetLast;
  pos.Length = lp.length;
  // Stored before the bar's input is applied, so it describes the list as drawn in this frame.
  st.position = pos;
  const double avg = n > 0 ? double(lp.length) / n : 0;
  auto [s, e] = sheetViewport(pos, n, listH);

  const ScrollBarStyle bs = gutterBarStyle(th);
  const int barW = ctx.dp(10);
  const int barX = std::max(W - barW, 0);
  // An empty list can scroll neither way unless a position is left over; the flags tell the bar
  // which wheel directions it can use.
  const bool canBack = lp.first > 0 || lp.offset > 0, canFwd = n > 0 && !lp.atEnd;
  ScrollBarResult r;
  {
    OffsetScope off(ctx, float(barX), 0);
    Ctx bc = ctx.with(Constraints::tight({barW, listH}));
    r = scrollBar(bc, st.bar, bs, s, e, uint8_t((canBack ? ScrollUp : 0) | (canFwd ? ScrollDown : 0)));
  }
  // A wheel turn over the bar arrives in pixels and scrolls the list directly, without the
  // conversion to elements below.
  if (r.wheelPx != 0) st.list.scrollBy(int(std::lround(r.wheelPx)));
  // Drags of the indicator and presses on the track give a fraction of
  // the content; the list moves by that many elements.
  if (r.delta != 0 && n > 0) {
    // Whole elements and the rest in pixels, both in the direction of the
    // move; a negative offset is stepped back by the list itself, so a
    // small move towards the start never lands further down.
    const double elems = double(r.delta) * n;
    // With 200 elements averaging 30 px, a delta of 0.0123 is 2.46 elements: 2 whole ones and 0.46
    // × 30, rounded to 14 px. A delta of -0.002 is -0.4 elements: truncation gives 0 whole ones
    // and -12 px, where rounding down would give -1 and +18 px.
    const double whole = std::trunc(elems);
    const int px = static_cast<int>(std::lround((elems - whole) * avg));
    auto& p = st.list.position;
    const int target = p.first + static_cast<int>(whole);
    // A move past the start lands exactly on it; keeping the old offset would leave the first
    // element partly scrolled out.
    if (target < 0) {
      p.first = 0;
      p.offset = 0;
    } else {
      // The target stops at the last element.
      p.first = std::min(target, std::max(n - 1, 0));
      p.offset += px;
    }
    // This frame already shows the old position, so another one is requested.
    ctx.invalidate();
  }
  if (r.wheelPx != 0) ctx.invalidate();
  return {{W, listH}, 0};
}

// Works in two passes. The first records every cell to find the tallest, which sets the row
// height; the second paints background and rule, then places the recordings over them. Painting
// must wait for the measuring because the background needs the final height.
Dims layoutSheetRowPad(Ctx& ctx, int minH, Color bg, Color ruleCol, float vInsetDp, const std::vector<sheetCol>& cols,
                       std::span<const WidgetRef> cells) {
  const int W = std::max(ctx.cs.max.x, 1);
  int widthsLocal[16];
  std::vector<int> widthsHeap;
  if (cols.size() > 16) widthsHeap.resize(cols.size());
  std::span<int> widths(cols.size() > 16 ? widthsHeap.data() : widthsLocal, cols.size());
  sheetColumnWidths(ctx, cols, W, widths);
  const int side = ctx.dp(16);
  const int vin = ctx.dp(vInsetDp);
  struct Cell {
    Recorded rec;
    int x = 0, w = 0, h = 0, innerW = 0;
  };
  // Cells beyond the last column are ignored, and columns without a cell stay blank.
  const size_t count = std::min(cells.size(), cols.size());
  Cell local[16];
  std::vector<Cell> heap;
  if (count > std::size(local)) heap.resize(count);
  Cell* laid = count > std::size(local) ? heap.data() : local;
  int x = 0, ch = 0;
  for (size_t i = 0; i < count; ++i) {
    Cell c;
    c.x = x;
    c.w = widths[i];
    // A column narrower than its two side paddings gives its cell width 0, never a negative one.
    c.innerW = std::max(c.w - 2 * side, 0);
    const bool centre = cols[i].Center;
    Ctx cc = ctx.with(Constraints{{0, 0}, {c.innerW, ctx.cs.max.y}});
    const WidgetRef& cell = cells[i];
    if (cell) {
      c.rec = record(cc, [&](Ctx& k) { return centre ? layoutSheetCenter(k, cell) : cell(k); });
      c.h = c.rec.dims.size.y + 2 * vin;
    } else {
      // An empty cell still counts its vertical padding but has no recording, so the placing loop
      // skips it.
      c.h = 2 * vin;
    }
    ch = std::max(ch, c.h);
    x += c.w;
    laid[i] = c;
  }
  const int H = std::max(ch, minH);
  ctx.ops->fillRect(FRect{0, 0, float(W), float(H)}, bg);
  // Exactly one device pixel at every scale.
  if (H > 0) ctx.ops->fillRect(FRect{0, float(H - 1), float(W), float(H)}, ruleCol);
  // Cells are centred in two steps: the tallest within the row, then each within the tallest. With
  // minH 44, padding 8 and contents 20 and 14 px high, ch is 36 and dy 4. The contents start at 12
  // and 15, so both have their middle at 22.
  const int dy = (H - ch) / 2;
  for (size_t i = 0; i < count; ++i) {
    const Cell& c = laid[i];
    if (!c.rec.rec.valid()) continue;
    const int cy = dy + (ch - c.h) / 2;
    const int bx = c.x + side, by = cy + vin;
    // Clipping to the inner width keeps long content out of the padding and the next column. The
    // scope ends with each turn of the loop, so clips do not add up.
    ClipScope clip(ctx, FRect{float(bx), float(by), float(bx + c.innerW), float(by + c.rec.dims.size.y)});
    place(ctx, c.rec.rec, bx, by);
  }
  return {{W, H}, 0};
}

namespace {
// Borrowed references to a vector of widget values, on the stack when few.
struct Refs {
  explicit Refs(const std::vector<Widget>& ws) {
    // The heap must have its final size before data points into it; growing it later would leave
    // data dangling.
    if (ws.size() > std::size(local)) heap.resize(ws.size());
    data = ws.size() > std::size(local) ? heap.data() : local;
    // An empty widget becomes an empty reference, which the row code can test for and treat as a
    // blank cell. The references borrow from ws, so the vector must outlive this object.
    for (size_t i = 0; i < ws.size(); ++i) data[i] = ws[i] ? WidgetRef(ws[i]) : WidgetRef();
    n = ws.size();
  }
  std::span<const WidgetRef> span() const { return {data, n}; }
  WidgetRef local[16];
  std::vector<WidgetRef> heap;
  // Points into this object's own local or heap, so a plain copy would still refer to the storage
  // of the original.
  WidgetRef* data;
  size_t n = 0;
};
}  // namespace

Dims layoutSheetRowPad(Ctx& ctx, int minH, Color bg, Color ruleCol, float vInsetDp, const std::vector<sheetCol>& cols,
                       std::initializer_list<WidgetRef> cells) {
  return layoutSheetRowPad(ctx, minH, bg, ruleCol, vInsetDp, cols, std::span<const WidgetRef>(cells.begin(), cells.size()));
}

Dims layoutSheetRowPad(Ctx& ctx, int minH, Color bg, Color ruleCol, float vInsetDp, const std::vector<sheetCol>& cols,
                       const std::vector<Widget>& cells) {
  Refs r(cells);
  return layoutSheetRowPad(ctx, minH, bg, ruleCol, vInsetDp, cols, r.span());
}

Dims layoutSheetRow(Ctx& ctx, int minH, Color bg, Color ruleCol, const std::vector<sheetCol>& cols,
                    std::initializer_list<WidgetRef> cells) {
  return layoutSheetRowPad(ctx, minH, bg, ruleCol, 8, cols, std::span<const WidgetRef>(cells.begin(), cells.size()));
}

Dims layoutSheetRow(Ctx& ctx, int minH, Color bg, Color ruleCol, const std::vector<sheetCol>& cols,
                    const std::vector<Widget>& cells) {
  Refs r(cells);
  return layoutSheetRowPad(ctx, minH, bg, ruleCol, 8, cols, r.span());
}

Dims layoutSheetHead(Ctx& ctx, const Theme& th, const std::vector<sheetCol>& cols, int minH) {
  // One titled cell per column, each drawing its column's title.
  struct Title {
    const Theme* th;
    const std::string* text;
    Dims operator()(Ctx& k) const { return layoutSheetText(k, *th, *text, true); }
  };
  const size_t n = cols.size();
  Title local[16];
  WidgetRef refs[16];
  std::vector<Title> heapT;
  std::vector<WidgetRef> heapR;
  Title* ts = local;
  WidgetRef* rs = refs;
  // Both vectors are sized before the loop because each reference borrows its Title in place;
  // adding titles one by one could move those already referred to.
  if (n > 16) {
    heapT.resize(n);
    heapR.resize(n);
    ts = heapT.data();
    rs = heapR.data();
  }
  for (size_t i = 0; i < n; ++i) {
    ts[i] = {&th, &cols[i].Title};
    rs[i] = ts[i];
  }
  // Going through the same row function gives the head the column widths and side padding of the
  // data rows.
  return layoutSheetRowPad(ctx, minH, palette::sheetHeadBg, palette::titleRule, 8, cols,
                           std::span<const WidgetRef>(rs, n));
}

Dims layoutSheetCenter(Ctx& ctx, WidgetRef w) {
  const int maxW = ctx.cs.max.x;
  Ctx l = ctx.with(Constraints{{0, 0}, ctx.cs.max});
  Recorded r = record(l, w);
  place(ctx, r.rec, std::max((maxW - r.dims.size.x) / 2, 0), 0);
  // The full width is reported so that the content counts as filling its column. Content 50 px
  // wide in 120 starts at 35; content wider than the column starts at 0 and reports its own width.
  return {{std::max(maxW, r.dims.size.x), r.dims.size.y}, r.dims.baseline};
}

Dims layoutSheetTextColor(Ctx& ctx, const Theme& th, std::string_view text, Color col, float sp) {
  // Empty text keeps the minimum width but adds no height.
  if (text.empty()) return {{ctx.cs.min.x, 0}, 0};
  Ctx l = ctx.with(Constraints{{0, 0}, ctx.cs.max});
  Dims d = layoutInkText(l, th, Weight::Regular, col, text, sp);
  int w = d.size.x;
  if (ctx.cs.max.x > 0) w = std::min(w, ctx.cs.max.x);
  // The minimum is applied after the cap, so it wins if the two conflict.
  w = std::max(w, ctx.cs.min.x);
  return {{w, d.size.y}, d.baseline};
}

Dims layoutSheetText(Ctx& ctx, const Theme& th, std::string_view text, bool head) {
  if (head) return layoutSheetTextColor(ctx, th, text, palette::sheetHead, 12);
  return layoutSheetTextColor(ctx, th, text, palette::sheetText, 14);
}

Dims layoutSheetEmpty(Ctx& ctx, const Theme& th, std::string_view text) {
  const int W = std::max(ctx.cs.max.x, 1);
  const int pad = ctx.dp(28);
  std::string t(text);
  Recorded r = record(ctx, [&](Ctx& c) {
    Ctx l = c.with(Constraints::loose({W, c.cs.max.y}));
    return layoutInkText(l, th, Weight::Regular, palette::sheetText, t, 14.f / 16.f * th.textSize);
  });
  // The same 28 dp goes above and below the text, so the block is the text height plus 56 dp.
  place(ctx, r.rec, std::max((W - r.dims.size.x) / 2, 0), pad);
  return {{W, r.dims.size.y + 2 * pad}, 0};
}

Dims layoutLabeledTags(Ctx& ctx, WidgetRef label, const std::vector<Widget>& tags) {
  Refs r(tags);
  return layoutLabeledTags(ctx, label, r.span());
}

Dims layoutLabeledTags(Ctx& ctx, WidgetRef label, std::initializer_list<WidgetRef> tags) {
  return layoutLabeledTags(ctx, label, std::span<const WidgetRef>(tags.begin(), tags.size()));
}

// Tags are measured first and keep their size; the label gets the rest. With 300 px and tags of 60
// and 50, the label may use 190. Tags wider than the line leave it 1 px and run past the right
// edge.
Dims layoutLabeledTags(Ctx& ctx, WidgetRef label, std::span<const WidgetRef> tags) {
  const int maxW = std::max(ctx.cs.max.x, 1);
  measured local[16];
  std::vector<measured> heap;
  if (tags.size() > 16) heap.resize(tags.size());
  measured* ms = tags.size() > 16 ? heap.data() : local;
  int sum = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    Ctx tc = ctx.with(Constraints{{0, 0}, {maxW, ctx.cs.max.y}});
    Recorded r = record(tc, tags[i]);
    sum += r.dims.size.x;
    ms[i] = {r.rec, r.dims};
  }
  const int labelMax = std::max(maxW - sum, 1);
  Ctx lc = ctx.with(Constraints{{0, 0}, {labelMax, ctx.cs.max.y}});
  Recorded lab = record(lc, label);
  int lineH = lab.dims.size.y;
  // The tallest of label and tags sets the line height, and all are centred on it.
  for (size_t i = 0; i < tags.size(); ++i) lineH = std::max(lineH, ms[i].dims.size.y);
  lineH = std::max(lineH, 1);
  place(ctx, lab.rec, 0, (lineH - lab.dims.size.y) / 2);
  // The first tag follows the label's real width, so a short label leaves no gap; the cap stops an
  // oversized label from pushing the tags out.
  int x = std::min(lab.dims.size.x, labelMax);
  for (size_t i = 0; i < tags.size(); ++i) {
    place(ctx, ms[i].rec, x, (lineH - ms[i].dims.size.y) / 2);
    x += ms[i].dims.size.x;
  }
  return {{std::max(x, ctx.cs.min.x), lineH}, 0};
}

Dims layoutTag(Ctx& ctx, const Theme& th, std::string_view text) {
  std::string t(text);
  Recorded r = record(ctx, [&](Ctx& c) {
    Ctx l = c.with(Constraints::loose(c.cs.max));
    return Inset{1, 8, 1, 8}.layout(l, [&](Ctx& k) {
      return layoutInkText(k, th, Weight::Regular, ui::rgb(170, 170, 170), t, 12);
    });
  });
  const ISize s = r.dims.size;
  // The text is recorded beforehand because the box is sized from it and must lie beneath it. Half
  // the height as radius makes the ends round.
  paintRoundedRect(ctx, FRect{0, 0, float(s.x), float(s.y)}, float(s.y / 2), float(ctx.dp(1)), palette::white,
                   ui::rgb(238, 238, 238));
  place(ctx, r.rec, 0, 0);
  return {s, 0};
}

}  // namespace kelvaro::desktop
