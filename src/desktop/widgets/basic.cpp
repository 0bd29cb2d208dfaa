// Ink text and the editor building blocks over the UI layer's primitives.
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

InkBox glyphInk(Ctx& ctx, const Theme& th, const Font& font, std::string_view text, float sp) {
  return ui::glyphInk(ctx, th.shaper, font, text, sp);
}

int lineInkShift(Ctx& ctx, const Theme& th, std::string_view text, float sp) {
  return ui::lineInkShift(ctx, th.shaper, text, sp);
}

InkLabel layoutInkLabel(Ctx& ctx, const Theme& th, Weight w, Color col, std::string_view text, float sp) {
  return ui::layoutInkLabel(ctx, th.shaper, w, col, text, sp);
}

Dims layoutInkText(Ctx& ctx, const Theme& th, Weight w, Color col, std::string_view text, float sp) {
  return ui::layoutInkText(ctx, th.shaper, w, col, text, sp);
}

Dims layoutCenteredText(Ctx& ctx, const Theme& th, std::string_view text, Color col, Weight w, float sp) {
  return ui::layoutCenteredText(ctx, th.shaper, text, col, w, sp);
}

Dims layoutFieldPress(Ctx& ctx, const int* pressTag, Editor& ed) {
  const ISize s = ctx.cs.max;
  if (ctx.in) {
    // The first field of a dialog that has just opened: typing goes into it
    // at once, after any text it already holds.
    if (ctx.in->takeFieldFocus()) {
      ed.setCaret(ed.len());
      ctx.in->requestFocus(&ed);
    }
    for (const Event& e : ctx.in->events(pressTag))
      if (e.kind == Event::Kind::Release && e.inside) ctx.in->requestFocus(&ed);
  }
  addArea(ctx, pressTag, s, Cursor::Text);
  return {s, 0};
}

Dims layoutSurface(Ctx& ctx, WidgetRef content, float radiusDp) {
  return ui::layoutSurface(ctx, content, radiusDp, palette::white, palette::border);
}

Dims layoutHairline(Ctx& ctx) { return layoutRule(ctx, palette::hairline); }

std::string editorSample(const Editor* ed, std::string_view fallback) {
  if (!ed || ed->empty()) return std::string(fallback);
  // A masked editor is measured by what it shows: the secret itself would
  // move the bullets up and down with its letters (and be copied here).
  if (ed->mask) return toUtf8(ed->displayRunes());
  return ed->text();
}

Dims layoutFieldEditor(Ctx& ctx, const Theme& th, std::string_view sample, WidgetRef editor, float sp) {
  Ctx k = ctx;
  k.fonts = th.shaper;
  return ui::layoutFieldEditor(k, sample, editor, sp);
}

Dims layoutFieldPlaceholder(Ctx& ctx, const Theme& th, std::string_view hint, float sp, Color col) {
  std::string h(hint);
  return layoutVCenter(ctx, [&](Ctx& c) { return layoutInkText(c, th, Weight::Regular, col, h, sp); });
}

Dims layoutPlainEditor(Ctx& ctx, const Theme& th, Editor& ed, float sp) {
  EditorStyle st;
  st.font = th.font(Weight::Regular);
  st.sizeSp = sp;
  st.color = palette::text;
  st.selection = th.selection();
  st.lineHeight = 1.0f;
  return layoutEditor(ctx, ed, st);
}

Dims layoutSearchIcon(Ctx& ctx) {
  const int s = ctx.dp(14);
  const Color col{160, 166, 176, 255};
  // Forced into a bigger box (a tight row), the icon reports that box and
  // keeps its glyph in the middle of it rather than at the top.
  const ISize box = ctx.cs.constrain({s, s});
  const float ox = float((box.x - s) / 2), oy = float((box.y - s) / 2);
  FPoint a = ctx.dpPt(1, 1), b = ctx.dpPt(9, 9);
  FPoint h0 = ctx.dpPt(8, 8), h1 = ctx.dpPt(12, 12);
  for (FPoint* p : {&a, &b, &h0, &h1}) {
    p->x += ox;
    p->y += oy;
  }
  ctx.ops->strokeEllipse({(a.x + b.x) / 2, (a.y + b.y) / 2}, (b.x - a.x) / 2, (b.y - a.y) / 2, 1.4f, col);
  ctx.ops->strokeLine(h0, h1, 1.4f, col);
  return {box, 0};
}

// The search box's frame around its inside: (w, 36 dp), w = widthDp or the
// available width when 0 < avail < w; white, 1-dp border, radius 6 dp;
// inside an inset of 10 dp left / 12 dp right a row of the icon, 8 dp, and
// the inside, flexed and vertically centred.
static Dims searchBoxFrame(Ctx& ctx, WidgetRef inner, float widthDp) {
  int w = ctx.dp(widthDp);
  const int avail = ctx.cs.max.x;
  if (avail > 0 && avail < w) w = avail;
  const int h = ctx.dp(36);
  paintRoundedRect(ctx, {0, 0, float(w), float(h)}, float(ctx.dp(6)), float(ctx.dp(1)), palette::white,
                   palette::searchBorder);
  Ctx k = ctx.with(Constraints::tight({w, h}));
  Inset{0, 12, 0, 10}.layout(k, [&](Ctx& c) {
    return row(c, Alignment::Middle,
               {rigid([](Ctx& c2) {
                  // Loose across the row: the icon keeps its 14 dp and the row centres it.
                  Ctx icon = c2.with(Constraints::loose(c2.cs.max));
                  return layoutSearchIcon(icon);
                }),
                rigid([](Ctx& c2) { return spacer(c2, 8, 0); }),
                flexed(1, [&](Ctx& c2) { return layoutVCenter(c2, inner); })});
  });
  return {{w, h}, 0};
}

// Press area, hint while empty, editor: each layer takes the full area.
static Dims editorLayers(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint,
                         float sp) {
  std::string h(hint);
  // Every layer takes the whole available area, drawn in order: the press
  // area, the hint, the editor. The editor takes this frame's typing while it
  // is laid out, so it is recorded first: the hint and the ink shift then
  // follow the text as it now stands, not as it stood before the keystroke
  // (else the first character typed shows over the hint, a frame too high).
  Ctx full = ctx.with(Constraints::tight(ctx.cs.max));
  layoutFieldPress(full, pressTag, ed);
  Recorded editor =
      record(full, [&](Ctx& c) { return layoutVCenter(c, [&](Ctx& c2) { return layoutPlainEditor(c2, th, ed, sp); }); });
  if (ed.empty() && ed.composition().empty()) layoutFieldPlaceholder(full, th, h, sp);
  // As layoutFieldEditor: the centred editor moved down by the sample's shift.
  place(full, editor.rec, 0, lineInkShift(full, th, editorSample(&ed, hint), sp));
  return {ctx.cs.max, 0};
}

Dims layoutSearchEditor(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint) {
  return editorLayers(ctx, th, ed, pressTag, hint, 13);
}

Dims layoutSearchBoxW(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint,
                      float widthDp) {
  return searchBoxFrame(ctx, [&](Ctx& c) { return layoutSearchEditor(c, th, ed, pressTag, hint); }, widthDp);
}

Dims layoutSearchBox(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint) {
  return layoutSearchBoxW(ctx, th, ed, pressTag, hint, 260);
}

Dims layoutOutlineButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  const int W = ctx.cs.max.x, h = ctx.dp(32);
  const bool active = click.hovered(ctx) || click.focused(ctx);
  const Color fill = active ? palette::outlineActiveFill : palette::white;
  const Color border = active ? palette::outlineActiveBorder : palette::outlineBorder;
  paintRoundedRect(ctx, {0, 0, float(W), float(h)}, float(ctx.dp(6)), float(ctx.dp(1)), fill, border);
  Ctx k = ctx.with(Constraints::tight({W, h}));
  center(k, [&](Ctx& c) { return layoutInkText(c, th, Weight::Regular, palette::buttonGreyText, label, 13); });
  click.layoutArea(ctx, {W, h}, {Role::Button, std::string(label)}, Cursor::Hand);
  return {{W, h}, 0};
}

// Shared with fields.cpp.
Dims roundEditorLayers(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint) {
  return editorLayers(ctx, th, ed, pressTag, hint, 14);
}

}  // namespace kelvaro::desktop
