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
  return ui::layoutFieldPress(ctx, pressTag, &ed);
}

std::string editorSample(const Editor* ed, std::string_view fallback) {
  if (!ed || ed->empty()) return std::string(fallback);
  // A masked editor is measured by what it shows: the secret itself would
  // move the bullets up and down with its letters (and be copied here).
  if (ed->mask) return toUtf8(ed->displayRunes());
  return ed->text();
}

Dims layoutFieldEditor(Ctx& ctx, const Theme& th, std::string_view sample, WidgetRef editor, float sp) {
  return ui::layoutFieldEditor(ctx, th.shaper, sample, editor, sp);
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

Dims layoutSearchIcon(Ctx& ctx) { return ui::layoutSearchIcon(ctx); }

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
  std::string h(hint);
  return ui::layoutSearchBoxFrame(
      ctx, [&](Ctx& c) { return layoutSearchEditor(c, th, ed, pressTag, h); }, widthDp);
}

Dims layoutSearchBox(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint) {
  return layoutSearchBoxW(ctx, th, ed, pressTag, hint, 260);
}

Dims layoutOutlineButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  return ui::layoutOutlineButton(ctx, th.shaper, click, label);
}

// Shared with fields.cpp.
Dims roundEditorLayers(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint) {
  return editorLayers(ctx, th, ed, pressTag, hint, 14);
}

}  // namespace kelvaro::desktop
