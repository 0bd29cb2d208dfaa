#include "desktop/ui/editor_widget.h"

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/text.h"
#include "desktop/ui/ops.h"

namespace kelvaro::ui {
namespace {

float advanceOf(const FontRun& run, char32_t c) {
  if (!run.font) return 0.f;
  float a = c <= 0xFFFF ? run.font->GetCharAdvance(static_cast<ImWchar>(c)) : run.font->FallbackAdvanceX;
  if (c == U'\t') a = run.font->GetCharAdvance(static_cast<ImWchar>(U' ')) * 4.f;
  if (c == U'\r') a = 0.f;
  return a * run.scale;
}

// The text as the font draws it: a tab as four spaces (its measured width), a
// carriage return as nothing. The editor's own text keeps both.
std::string drawable(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c == U'\t') out += "    ";
    else if (c != U'\r') appendUtf8(out, c);
  }
  return out;
}

// Keys an editor takes while focused; Esc stays with the page, and Tab with
// the focus chain unless the editor takes tabs.
void registerKeys(Ctx& ctx, Editor& ed) {
  const Mods move = ModShift | ModCtrl;
  if (ed.tabs) ctx.in->keyFilter(&ed, {Key::Tab, ModNone, ModNone, true});
  for (Key k : {Key::Left, Key::Right, Key::Home, Key::End, Key::Backspace, Key::Delete})
    ctx.in->keyFilter(&ed, {k, ModNone, move, true});
  if (!ed.singleLine)
    for (Key k : {Key::Up, Key::Down, Key::PageUp, Key::PageDown, Key::Enter})
      ctx.in->keyFilter(&ed, {k, ModNone, move, true});
  else if (ed.submit)
    ctx.in->keyFilter(&ed, {Key::Enter, ModNone, ModShift, true});
  for (Key k : {Key::A, Key::C, Key::X, Key::V, Key::Z, Key::Y})
    ctx.in->keyFilter(&ed, {k, ModCtrl, ModShift, true});
}

void handleKey(Editor& ed, const Event& e) {
  const bool ctrl = (e.mods & ModCtrl) != 0;
  const bool shift = (e.mods & ModShift) != 0;
  EditMods m{shift, ctrl};
  switch (e.key) {
    case Key::Left: ed.key(EditKey::Left, m); break;
    case Key::Right: ed.key(EditKey::Right, m); break;
    case Key::Up: ed.key(EditKey::Up, m); break;
    case Key::Down: ed.key(EditKey::Down, m); break;
    case Key::Home: ed.key(EditKey::Home, m); break;
    case Key::End: ed.key(EditKey::End, m); break;
    case Key::PageUp: ed.key(EditKey::PageUp, m); break;
    case Key::PageDown: ed.key(EditKey::PageDown, m); break;
    case Key::Backspace: ed.key(EditKey::Backspace, m); break;
    case Key::Delete: ed.key(EditKey::Delete, m); break;
    case Key::Enter: ed.key(EditKey::Enter, m); break;
    // In order with the text around it, which a slow frame gathers with it.
    case Key::Tab: if (ed.tabs && e.mods == ModNone && !ed.readOnly) ed.insert("\t"); break;
    case Key::A: if (ctrl) ed.key(EditKey::SelectAll); break;
    case Key::C: if (ctrl) ed.key(EditKey::Copy); break;
    case Key::X: if (ctrl) ed.key(EditKey::Cut); break;
    case Key::V: if (ctrl) ed.key(EditKey::Paste); break;
    case Key::Z: if (ctrl) ed.key(shift ? EditKey::Redo : EditKey::Undo); break;
    case Key::Y: if (ctrl) ed.key(EditKey::Redo); break;
    default: break;
  }
}

}  // namespace

Dims layoutEditor(Ctx& ctx, Editor& ed, const EditorStyle& style) {
  FontRun run;
  if (ctx.fonts) run = ctx.fonts->run(style.font, static_cast<float>(ctx.sp(style.sizeSp)));
  const float lineH =
      std::max(1.f, (std::ceil(run.ascent) + std::ceil(run.descent)) * style.lineHeight);
  ed.lineHeight = lineH;
  ed.measure = [run](char32_t c) { return advanceOf(run, c); };

  // The box: the full maximum width when bounded, else the text's width.
  // Start-aligned text in a bounded box needs no width of every line, which
  // keeps a frame of a large file cheap.
  const int bigW = INT_MAX / 4;
  const bool bounded = ctx.cs.max.x < bigW;
  const bool allWidths = !bounded || ed.alignment != EditAlign::Start;
  auto ls = ed.lines(allWidths);
  float textW = 0.f;
  for (const auto& l : ls) textW = std::max(textW, l.width);
  int w = bounded ? ctx.cs.max.x : static_cast<int>(std::ceil(textW)) + 1;
  int contentH = static_cast<int>(std::ceil(lineH * static_cast<float>(ls.size())));
  int h = contentH;
  if (ed.singleLine) h = static_cast<int>(std::ceil(lineH));
  ISize size = ctx.cs.constrain({w, h});
  ed.boxWidth = static_cast<float>(size.x);

  // Input.
  Input* in = ctx.in;
  if (in) {
    if (ed.takeFocusRequest()) in->requestFocus(&ed);
    ed.clipboard = {[in](const std::string& t) { in->setClipboardText(t); }, [in] { return in->clipboardText(); }};
    ed.setFocused(in->focused(&ed));
    registerKeys(ctx, ed);
    for (const Event& e : in->events(&ed)) {
      float lx = e.pos.x + ed.scrollX, ly = e.pos.y + ed.scrollY;
      switch (e.kind) {
        case Event::Kind::Press:
          if (e.button == Button::Primary) {
            in->requestFocus(&ed);
            ed.pointerPress(lx, ly, (e.mods & ModShift) != 0, e.clicks);
          }
          break;
        case Event::Kind::Drag: ed.pointerDrag(lx, ly); break;
        case Event::Kind::Key:
          handleKey(ed, e);
          // A submit is read by its owner before this widget's next layout
          // (dialogs handle Enter first): that frame must come.
          ctx.invalidate();
          break;
        case Event::Kind::Text:
          if (ed.focused() || in->focused(&ed)) ed.typeText(e.text);
          break;
        case Event::Kind::Editing: ed.setComposition(e.text, e.cursor); break;
        case Event::Kind::FocusIn: ed.setFocused(true); break;
        case Event::Kind::FocusOut: ed.setFocused(false); break;
        case Event::Kind::Scroll:
          // The wheel moves a multi-line editor by whole lines; what is
          // left of a line waits for the next movement (touchpads).
          if (!ed.singleLine) {
            ed.wheelRest += e.scroll.y;
            const float n = std::trunc(ed.wheelRest / lineH);
            ed.wheelRest -= n * lineH;
            ed.scrollY += n * lineH;
          }
          break;
        default: break;
      }
    }
  }

  // Keep the caret in view (after the input changed the text).
  ls = ed.lines(allWidths);
  const std::u32string maskedText = ed.mask ? ed.displayRunes() : std::u32string();
  const std::u32string& disp = ed.mask ? maskedText : ed.runes();
  // x of a position within a line, before scrolling.
  auto lineX = [&](const Editor::Line& l, int pos) {
    float x = l.x0;
    for (int i = l.start; i < pos && i < l.end; ++i) x += advanceOf(run, disp[static_cast<size_t>(i)]);
    return x;
  };
  auto lineWidth = [&](const Editor::Line& l) { return allWidths ? l.width : lineX(l, l.end) - l.x0; };
  const int caretPos = ed.caret();
  size_t caretLine = 0;
  {
    auto it = std::upper_bound(ls.begin(), ls.end(), caretPos,
                               [](int pos, const Editor::Line& l) { return pos < l.start; });
    caretLine = it == ls.begin() ? 0 : static_cast<size_t>(it - ls.begin() - 1);
  }
  const float cx = lineX(ls[caretLine], caretPos);
  const float cy = lineH * static_cast<float>(caretLine);
  // A masked editor masks the input method's uncommitted text as well.
  const std::u32string comp =
      ed.mask ? std::u32string(ed.composition().size(), ed.mask) : ed.composition();
  float compW = 0.f;
  for (char32_t c : comp) compW += advanceOf(run, c);
  const float boxW = static_cast<float>(size.x), boxH = static_cast<float>(size.y);
  // Follow the caret when it moved or the text changed, not after a wheel
  // scroll that left it out of view.
  const bool follow = ed.caret() != ed.viewCaret || ed.len() != ed.viewLen || !ed.composition().empty();
  ed.viewCaret = ed.caret();
  ed.viewLen = ed.len();
  if (follow && cy + lineH - ed.scrollY > boxH) ed.scrollY = cy + lineH - boxH;
  if (follow && cy - ed.scrollY < 0.f) ed.scrollY = cy;
  ed.scrollY = std::clamp(ed.scrollY, 0.f, std::max(0.f, lineH * static_cast<float>(ls.size()) - boxH));
  // The lines in view.
  const size_t firstLine = std::min(ls.size() - 1, static_cast<size_t>(std::max(0.f, ed.scrollY / lineH)));
  const size_t endLine = std::min(ls.size(), static_cast<size_t>((ed.scrollY + boxH) / lineH) + 1);
  if (follow && cx + compW - ed.scrollX > boxW - 1.f) ed.scrollX = cx + compW - boxW + 1.f;
  if (follow && cx - ed.scrollX < 0.f) ed.scrollX = cx;
  float maxW = cx + compW;
  for (size_t li = firstLine; li < endLine; ++li) maxW = std::max(maxW, ls[li].x0 + lineWidth(ls[li]));
  ed.scrollX = std::clamp(ed.scrollX, 0.f, std::max(0.f, maxW + 1.f - boxW));

  {
    AreaSpec a;
    a.tag = &ed;
    a.rect = IRect{0, 0, size.x, size.y};
    a.cursor = Cursor::Text;
    a.focusable = true;
    a.scroll = !ed.singleLine;
    const float maxScroll = std::max(0.f, lineH * static_cast<float>(ls.size()) - boxH);
    if (ed.scrollY > 0.f) a.scrollDirs |= ScrollUp;
    if (ed.scrollY < maxScroll) a.scrollDirs |= ScrollDown;
    a.semantics = {Role::Editor, ""};
    ctx.ops->area(std::move(a));
  }

  // Drawing, clipped to the box.
  ClipScope clip(ctx, FRect{0, 0, boxW, boxH});
  auto [selA, selB] = ed.selection();
  for (size_t li = firstLine; li < endLine; ++li) {
    const auto& l = ls[li];
    float y = lineH * static_cast<float>(li) - ed.scrollY;
    if (y + lineH < 0.f || y > boxH) continue;
    float x = l.x0 - ed.scrollX;
    // Selection behind the text.
    if (selA != selB && selB >= l.start && selA <= l.end) {
      const float ax = lineX(l, std::max(selA, l.start)), bx = lineX(l, std::min(selB, l.end));
      float extra = selB > l.end ? advanceOf(run, U' ') : 0.f;  // the selected line break
      ctx.ops->fillRect(FRect{ax - ed.scrollX, y, bx - ed.scrollX + extra, y + lineH}, style.selection);
    }
    const bool caretHere = caretPos >= l.start && caretPos <= l.end;
    if (caretHere && !ed.composition().empty()) {
      // The composition is drawn at the caret, underlined, and pushes the rest on.
      int k = caretPos;
      std::string left = drawable(std::u32string_view(disp).substr(l.start, k - l.start));
      std::string mid = toUtf8(comp);
      std::string right = drawable(std::u32string_view(disp).substr(k, l.end - k));
      float px = lineX(l, k) - ed.scrollX;
      if (run.font) {
        ctx.ops->text(run.font, run.drawSize, run.emPx, {x, y}, style.color, left);
        ctx.ops->text(run.font, run.drawSize, run.emPx, {px, y}, style.color, mid);
        ctx.ops->text(run.font, run.drawSize, run.emPx, {px + compW, y}, style.color, right);
      }
      ctx.ops->fillRect(FRect{px, y + lineH - 1.f, px + compW, y + lineH}, style.color);
    } else if (run.font && l.end > l.start) {
      std::string s = drawable(std::u32string_view(disp).substr(l.start, l.end - l.start));
      ctx.ops->text(run.font, run.drawSize, run.emPx, {x, y}, style.color, s);
    }
    if (ed.empty() && li == 0 && !style.hint.empty() && run.font && ed.composition().empty())
      ctx.ops->text(run.font, run.drawSize, run.emPx, {x, y}, style.hintColor, style.hint);
  }
  // The caret blinks while focused, shown for half a second after any change
  // or move; each toggle is one timed frame, so an idle field costs little.
  const bool moved = follow || !in;
  if (moved || !ed.focused()) ed.blinkStart = ctx.now;
  const auto phase = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now - ed.blinkStart).count() / 500;
  const bool caretOn = phase % 2 == 0;
  if (ed.focused() && ctx.sched) ctx.invalidateAt(ed.blinkStart + std::chrono::milliseconds(500 * (phase + 1)));
  if (ed.focused()) {
    float caretX = cx - ed.scrollX;
    if (!ed.composition().empty()) {
      float before = 0.f;
      for (int i = 0; i < ed.compositionCursor(); ++i) before += advanceOf(run, comp[static_cast<size_t>(i)]);
      caretX += before;
    }
    float cw = std::max(1.f, static_cast<float>(ctx.dp(1)));
    float top = cy - ed.scrollY;
    if (caretOn) ctx.ops->fillRect(FRect{caretX, top, caretX + cw, top + lineH}, style.color);
    if (in && !ed.readOnly) {
      // The candidate window goes at the caret; the frame resolves it to
      // window pixels where this drawing finally lands, in the same frame.
      ctx.ops->textCaret(IRect{static_cast<int>(caretX), static_cast<int>(top), static_cast<int>(caretX + cw),
                               static_cast<int>(top + lineH)});
    }
  }
  // Distance from the bottom edge up to the first line's baseline.
  int baseline = std::max(0, size.y - static_cast<int>(std::ceil(run.ascent)));
  return {size, baseline};
}

}  // namespace kelvaro::ui
