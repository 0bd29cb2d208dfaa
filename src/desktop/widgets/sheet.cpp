// List pages and sheets.
#include <algorithm>
#include <climits>
#include <cmath>

#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;


Dims layoutToolHeaderGap(Ctx& ctx, const Widget& header, float gapDp) {
  return column(ctx, Alignment::Start,
                {rigid([&](Ctx& c) { return Inset{12, 24, 12, 24}.layout(c, header); }),
                 rigid([&](Ctx& c) { return layoutRule(c, palette::titleRule); }), rigid(gap(0, gapDp))});
}

Dims layoutToolHeader(Ctx& ctx, const Widget& header) { return layoutToolHeaderGap(ctx, header, 16); }

Dims layoutListPage(Ctx& ctx, const Widget& header, const Widget& body) {
  return column(ctx, Alignment::Start,
                {rigid([&](Ctx& c) { return layoutToolHeader(c, header); }),
                 flexed(1, [&](Ctx& c) { return Inset{0, 0, 16, 24}.layout(c, body); })});
}

Dims layoutToolbarButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  std::string text(label);
  const float sp = th.textSize - 2;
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
  return row(ctx, Alignment::Middle,
             {rigid([&](Ctx& c) { return layoutToolbarButton(c, th, btn, l); }),
              flexed(1, [&](Ctx& c) { return Dims{{c.cs.min.x, 0}, 0}; }),
              rigid([&](Ctx& c) { return layoutSearchBox(c, th, searchEd, searchTag, h); })});
}

Dims layoutGutterList(Ctx& ctx, const Theme& th, GutterListState& st, int n, const ListElement& elem) {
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
  st.position = pos;
  const double avg = n > 0 ? double(lp.length) / n : 0;
  auto [s, e] = sheetViewport(pos, n, listH);

  // The scrollbar: a 10-dp strip at the right, a 6-dp indicator padded 2 dp.
  const int barW = ctx.dp(10);
  const int pad = ctx.dp(2);
  const int barX = std::max(W - barW, 0);
  const float trackLen = float(std::max(listH - 2 * pad, 1));
  const float minLen = std::min(float(ctx.dp(th.fingerSize)), trackLen);
  float y0 = float(pad) + s * trackLen;
  float y1 = float(pad) + e * trackLen;
  if (y1 - y0 < minLen) {
    // Keep the short indicator within the track, grown around its span.
    float mid = (y0 + y1) / 2;
    y0 = std::clamp(mid - minLen / 2, float(pad), float(pad) + trackLen - minLen);
    y1 = y0 + minLen;
  }

  {
    OffsetScope off(ctx, float(barX), 0);
    addArea(ctx, &st.barTag, {barW, listH}, Cursor::Default, {Role::None, ""}, false, false);
    bool over = false;
    if (ctx.in) {
      for (const auto& a : ctx.in->areas())
        if (a.tag == &st.barTag) {
          FPoint p = ctx.in->pointer();
          float ly = p.y - float(a.rect.y0);
          over = a.rect.contains(p) && ly >= y0 && ly < y1;
          break;
        }
      if (ctx.in->held(&st.barTag)) over = true;
    }
    Color c = th.fg;
    c.a = over ? 200 : 150;
    fillRoundedRect(ctx, FRect{float(pad), y0, float(pad + ctx.dp(6)), y1}, float(ctx.dp(3)), c);

    // Drags of the indicator and presses on the track give a fraction of
    // the content; the list moves by that many elements.
    float delta = 0;
    if (ctx.in) {
      for (const Event& ev : ctx.in->events(&st.barTag)) {
        const float frac = (ev.pos.y - float(pad)) / trackLen;
        switch (ev.kind) {
          case Event::Kind::Press:
            if (ev.pos.y >= y0 && ev.pos.y < y1) {
              st.dragging = true;
              st.grabFrac = frac - s;
              st.lastFrac = s;
            } else {
              delta += frac - (s + e) / 2;
              st.dragging = false;
            }
            break;
          case Event::Kind::Drag:
            if (st.dragging) {
              const float want = frac - st.grabFrac;
              delta += want - st.lastFrac;
              st.lastFrac = want;
            }
            break;
          case Event::Kind::Release:
          case Event::Kind::Cancel: st.dragging = false; break;
          default: break;
        }
      }
    }
    if (delta != 0 && n > 0) {
      // Whole elements and the rest in pixels, both in the direction of the
      // move; a negative offset is stepped back by the list itself, so a
      // small move towards the start never lands further down.
      const double elems = double(delta) * n;
      const double whole = std::trunc(elems);
      const int px = static_cast<int>(std::lround((elems - whole) * avg));
      auto& p = st.list.position;
      const int target = p.first + static_cast<int>(whole);
      if (target < 0) {
        p.first = 0;
        p.offset = 0;
      } else {
        p.first = std::min(target, std::max(n - 1, 0));
        p.offset += px;
      }
      ctx.invalidate();
    }
  }
  return {{W, listH}, 0};
}

Dims layoutSheetRowPad(Ctx& ctx, int minH, Color bg, Color ruleCol, float vInsetDp, const std::vector<sheetCol>& cols,
                       const std::vector<Widget>& cells) {
  const int W = std::max(ctx.cs.max.x, 1);
  const auto widths = sheetColumnWidths(ctx, cols, W);
  const int side = ctx.dp(16);
  const int vin = ctx.dp(vInsetDp);
  struct Cell {
    Recorded rec;
    int x = 0, w = 0, h = 0, innerW = 0;
  };
  std::vector<Cell> laid;
  int x = 0, ch = 0;
  const size_t count = std::min(cells.size(), cols.size());
  for (size_t i = 0; i < count; ++i) {
    Cell c;
    c.x = x;
    c.w = widths[i];
    c.innerW = std::max(c.w - 2 * side, 0);
    const bool centre = cols[i].Center;
    Ctx cc = ctx.with(Constraints{{0, 0}, {c.innerW, ctx.cs.max.y}});
    const Widget& cell = cells[i];
    if (cell) {
      c.rec = record(cc, [&](Ctx& k) { return centre ? layoutSheetCenter(k, cell) : cell(k); });
      c.h = c.rec.dims.size.y + 2 * vin;
    } else {
      c.h = 2 * vin;
    }
    ch = std::max(ch, c.h);
    x += c.w;
    laid.push_back(std::move(c));
  }
  const int H = std::max(ch, minH);
  ctx.ops->fillRect(FRect{0, 0, float(W), float(H)}, bg);
  // Exactly one device pixel at every scale.
  if (H > 0) ctx.ops->fillRect(FRect{0, float(H - 1), float(W), float(H)}, ruleCol);
  const int dy = (H - ch) / 2;
  for (const Cell& c : laid) {
    if (!c.rec.rec.valid()) continue;
    const int cy = dy + (ch - c.h) / 2;
    const int bx = c.x + side, by = cy + vin;
    ClipScope clip(ctx, FRect{float(bx), float(by), float(bx + c.innerW), float(by + c.rec.dims.size.y)});
    place(ctx, c.rec.rec, bx, by);
  }
  return {{W, H}, 0};
}

Dims layoutSheetRow(Ctx& ctx, int minH, Color bg, Color ruleCol, const std::vector<sheetCol>& cols,
                    const std::vector<Widget>& cells) {
  return layoutSheetRowPad(ctx, minH, bg, ruleCol, 8, cols, cells);
}

Dims layoutSheetHead(Ctx& ctx, const Theme& th, const std::vector<sheetCol>& cols, int minH) {
  std::vector<Widget> cells;
  cells.reserve(cols.size());
  for (const auto& c : cols) {
    std::string t = c.Title;
    cells.push_back([&th, t](Ctx& k) { return layoutSheetText(k, th, t, true); });
  }
  return layoutSheetRow(ctx, minH, palette::sheetHeadBg, palette::titleRule, cols, cells);
}

Dims layoutSheetCenter(Ctx& ctx, const Widget& w) {
  const int maxW = ctx.cs.max.x;
  Ctx l = ctx.with(Constraints{{0, 0}, ctx.cs.max});
  Recorded r = record(l, w);
  place(ctx, r.rec, std::max((maxW - r.dims.size.x) / 2, 0), 0);
  return {{std::max(maxW, r.dims.size.x), r.dims.size.y}, r.dims.baseline};
}

Dims layoutSheetTextColor(Ctx& ctx, const Theme& th, std::string_view text, Color col, float sp) {
  if (text.empty()) return {{ctx.cs.min.x, 0}, 0};
  Ctx l = ctx.with(Constraints{{0, 0}, ctx.cs.max});
  Dims d = layoutInkText(l, th, Weight::Regular, col, text, sp);
  int w = d.size.x;
  if (ctx.cs.max.x > 0) w = std::min(w, ctx.cs.max.x);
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
  place(ctx, r.rec, std::max((W - r.dims.size.x) / 2, 0), pad);
  return {{W, r.dims.size.y + 2 * pad}, 0};
}

Dims layoutLabeledTags(Ctx& ctx, const Widget& label, const std::vector<Widget>& tags) {
  const int maxW = std::max(ctx.cs.max.x, 1);
  std::vector<measured> ms;
  int sum = 0;
  for (const auto& t : tags) {
    Ctx tc = ctx.with(Constraints{{0, 0}, {maxW, ctx.cs.max.y}});
    Recorded r = record(tc, t);
    sum += r.dims.size.x;
    ms.push_back({r.rec, r.dims});
  }
  const int labelMax = std::max(maxW - sum, 1);
  Ctx lc = ctx.with(Constraints{{0, 0}, {labelMax, ctx.cs.max.y}});
  Recorded lab = record(lc, label);
  int lineH = lab.dims.size.y;
  for (const auto& m : ms) lineH = std::max(lineH, m.dims.size.y);
  lineH = std::max(lineH, 1);
  place(ctx, lab.rec, 0, (lineH - lab.dims.size.y) / 2);
  int x = std::min(lab.dims.size.x, labelMax);
  for (const auto& m : ms) {
    place(ctx, m.rec, x, (lineH - m.dims.size.y) / 2);
    x += m.dims.size.x;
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
  paintRoundedRect(ctx, FRect{0, 0, float(s.x), float(s.y)}, float(s.y / 2), float(ctx.dp(1)), palette::white,
                   ui::rgb(238, 238, 238));
  place(ctx, r.rec, 0, 0);
  return {s, 0};
}

}  // namespace kelvaro::desktop
