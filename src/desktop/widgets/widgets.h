// The shared widgets of the desktop shell: fields and buttons, ink text and
// small widgets, the modal overlay and title, list pages and sheets, form
// modals, pop cards and the back link.
//
// All are immediate-mode: each call lays out and draws into the frame's
// layout context and returns its size in whole pixels. State that lasts
// between frames (editors, click states, press tags, list states, visibility
// flags) belongs to the caller and is passed in; a widget never reports a
// click: the caller asks the click state in the same frame. Sizes are dp and
// sp, colours straight RGBA (see palette.h).
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/widgets/theme.h"
#include "desktop/ui/editor.h"
#include "desktop/ui/editor_widget.h"
#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"
#include "desktop/ui/prims.h"
#include "desktop/ui/text.h"

namespace kelvaro::desktop {

using ui::Clickable;
using ui::Color;
using ui::Ctx;
using ui::Dims;
using ui::Editor;
using ui::Widget;
using ui::WidgetRef;
using ui::editorSubmitted;

// ---- drawing primitives and ink text ---------------------------------

using ui::fillRoundedRect;
using ui::layoutRule;
using ui::layoutVCenter;
using ui::paintRoundedRect;
using ui::strokeLine;
inline ui::FPoint dpPt(const Ctx& ctx, double x, double y) { return ctx.dpPt(x, y); }
// A white surface with a 1-dp (221,221,221) border behind the content,
// which is clipped to its inner rounded rectangle.
Dims layoutSurface(Ctx& ctx, WidgetRef content, float radiusDp);
// layoutRule in (238,241,246): under the home header, in the split dialog.
Dims layoutHairline(Ctx& ctx);

ui::InkBox glyphInk(Ctx& ctx, const Theme& th, const ui::Font& font, std::string_view text, float sp);
int lineInkShift(Ctx& ctx, const Theme& th, std::string_view text, float sp);
ui::InkLabel layoutInkLabel(Ctx& ctx, const Theme& th, ui::Weight w, Color col, std::string_view text, float sp);
Dims layoutInkText(Ctx& ctx, const Theme& th, ui::Weight w, Color col, std::string_view text, float sp);
Dims layoutCenteredText(Ctx& ctx, const Theme& th, std::string_view text, Color col, ui::Weight w, float sp);

// ---- editor building blocks -----------------------------------------

// A press area over the available size (I-beam); each release on it
// focuses the editor.
Dims layoutFieldPress(Ctx& ctx, const int* pressTag, Editor& ed);
// The editor's text when there is one and it is not empty, else the
// fallback; a masked editor gives its mask characters, as drawn.
std::string editorSample(const Editor* ed, std::string_view fallback);
// VCenter of the editor widget moved down by the sample's ink shift.
Dims layoutFieldEditor(Ctx& ctx, const Theme& th, std::string_view sample, WidgetRef editor, float sp);
// VCenter of the hint as ink text, regular, in (34,34,34,187) unless a page
// gives its own hint colour (the permission pop-up's search).
Dims layoutFieldPlaceholder(Ctx& ctx, const Theme& th, std::string_view hint, float sp,
                            Color col = palette::placeholder);
// The editor drawn in the theme's face, regular, line height 1.0, (34,34,34),
// no hint of its own, the theme's selection colour.
Dims layoutPlainEditor(Ctx& ctx, const Theme& th, Editor& ed, float sp);

// ---- search box and outlined button ------------------------------------

Dims layoutSearchIcon(Ctx& ctx);
Dims layoutSearchEditor(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint);
Dims layoutSearchBoxW(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint, float widthDp);
Dims layoutSearchBox(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint);
Dims layoutOutlineButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label);

// ---- text fields and buttons ----------------------------------------

Dims layoutRoundFieldInset(Ctx& ctx, WidgetRef content, float rightInsetDp);
Dims layoutRoundField(Ctx& ctx, WidgetRef content);
Dims layoutRoundEditor(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint);
Dims layoutRoundInput(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint);
// Flips `visible` when the reveal was clicked this frame, sets the mask
// ("•" while hidden), then draws the field with its eye button.
Dims layoutRoundPasswordInput(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, Clickable& reveal,
                              bool& visible, std::string_view hint);
Dims layoutPasswordReveal(Ctx& ctx, Clickable& reveal, bool visible);
Dims layoutEyeIcon(Ctx& ctx, Color col, bool open);
void paintEyeIcon(Ctx& ctx, Color col, float sizePx, bool open);
void paintClosedEyeIcon(Ctx& ctx, Color col, float sizePx, float strokePx);

// Where a pill button's label goes (exposed for tests): x, y in pixels.
std::pair<int, int> pillLabelPos(int w, int h, int lw, int lh, int padPx);
Dims layoutPillButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label, Color fill,
                      Color hoverFill, Color labelCol, bool bordered);
Dims layoutPrimaryButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label);
Dims layoutCancelButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label);
// The danger variant of the member confirmation.
Dims layoutDangerButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label);
Widget layoutTextLink(const Theme& th, Clickable& click, std::string label);
int loginCardWidth(const Ctx& ctx, int availPx);
Dims layoutLoginCard(Ctx& ctx, WidgetRef content);

// ---- modal overlay and title -------------------------------------------

using Action = std::function<void()>;
using ActionRef = ui::FnRef<void()>;
// The whole area takes the pointer (under pressTag) for everything drawn
// before it; filled when col's alpha is not 0; every pointer release on it
// this frame runs `dismiss` (when given). A press alone does nothing.
Dims layoutScrim(Ctx& ctx, const int* pressTag, Color col, ActionRef dismiss);
// A transparent click catcher over the whole area for a pop-up that keeps
// the page's keyboard focus (a search field typing into its own candidate
// list): unlike layoutScrim it starts no modal layer. It takes the pointer
// for everything drawn before it, but lets the wheel through to the page;
// each press on it this frame runs `dismiss`.
Dims layoutClickCatcher(Ctx& ctx, const int* pressTag, ActionRef dismiss);
// A (0,0,0,85) scrim over the whole area and the content centred above it.
// In the frame the overlay opens (its scrim was not drawn in the last one)
// the first text field of the content takes the keyboard focus, with the
// caret after its text, unless the dialog keeps the focus where it is.
Dims layoutOverlay(Ctx& ctx, const int* pressTag, ActionRef dismiss, WidgetRef content,
                   bool focusFirstField = true);
// The 48-dp title row (22-dp gaps, medium 20 sp, cut with "…"), an optional
// trailing widget at its right end, and a (212,217,225) rule below.
Dims layoutModalTitle(Ctx& ctx, const Theme& th, std::string_view title, WidgetRef trailing = {});

// ---- list pages and sheets ---------------------------------------------

struct sheetCol {
  std::string Title;
  float Flex = 0;      // weight of a flexible column
  float Width = 0;     // dp; > 0 makes the column fixed
  bool Center = false; // centre the cell content
  float Adjust = 0;    // dp; unused (every table holds 0)
};

// A recorded drawing with its size.
struct measured {
  ui::Recording rec;
  Dims dims;
};

// The pixel widths of a sheet's columns in a row W wide: fixed ones
// exactly their width, flexible ones sharing what is left (never below 0)
// by weight, each floor(rest·w/Σw), the last flexible one the remainder.
// Head and rows use this one function, so their columns line up.
std::vector<int> sheetColumnWidths(const Ctx& ctx, const std::vector<sheetCol>& cols, int w);
// The same into `out` (as many entries as columns).
void sheetColumnWidths(const Ctx& ctx, const std::vector<sheetCol>& cols, int w, std::span<int> out);

// A list's position as the scrollbar sees it.
struct SheetPosition {
  int First = 0;       // first visible element
  int Offset = 0;      // pixels of it scrolled out
  int Count = 0;       // visible elements
  int OffsetLast = 0;  // viewport end − end of the last visible element (≤ 0 when it sticks out)
  int Length = 0;      // estimated length of all elements, pixels
};
// The visible part of the content as fractions (start, end) in [0, 1].
std::pair<float, float> sheetViewport(const SheetPosition& pos, int n, int visibleLen);

Dims layoutToolHeaderGap(Ctx& ctx, WidgetRef header, float gapDp);
Dims layoutToolHeader(Ctx& ctx, WidgetRef header);
Dims layoutListPage(Ctx& ctx, WidgetRef header, WidgetRef body);
Dims layoutToolbarButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label);
Dims layoutListTools(Ctx& ctx, const Theme& th, Clickable& btn, std::string_view label, Editor& searchEd,
                     const int* searchTag, std::string_view hint);

// Caller-owned state of a gutter list: the list and its scrollbar.
struct GutterListState {
  ui::ListState list;
  ui::ScrollBarState bar;    // its address names the bar's input area
  SheetPosition position;    // as of the last frame (tests read it)
};
// The gutter list's scroll bar: a 6-dp indicator padded 2 dp in a 10-dp
// strip, corners of 3 dp, at least the theme's finger size long, the
// foreground at alpha 150 (200 hovered or held); a press on the track
// moves the indicator there.
ui::ScrollBarStyle gutterBarStyle(const Theme& th);
using ListElement = std::function<Dims(Ctx&, int)>;
using ui::ListElementRef;
Dims layoutGutterList(Ctx& ctx, const Theme& th, GutterListState& state, int n, ListElementRef elem);

// The cells as a braced list of widgets (borrowed for the call) or as a
// vector of widget values.
Dims layoutSheetRowPad(Ctx& ctx, int minH, Color bg, Color ruleCol, float vInsetDp, const std::vector<sheetCol>& cols,
                       std::span<const WidgetRef> cells);
Dims layoutSheetRowPad(Ctx& ctx, int minH, Color bg, Color ruleCol, float vInsetDp, const std::vector<sheetCol>& cols,
                       std::initializer_list<WidgetRef> cells);
Dims layoutSheetRowPad(Ctx& ctx, int minH, Color bg, Color ruleCol, float vInsetDp, const std::vector<sheetCol>& cols,
                       const std::vector<Widget>& cells);
Dims layoutSheetRow(Ctx& ctx, int minH, Color bg, Color ruleCol, const std::vector<sheetCol>& cols,
                    std::initializer_list<WidgetRef> cells);
Dims layoutSheetRow(Ctx& ctx, int minH, Color bg, Color ruleCol, const std::vector<sheetCol>& cols,
                    const std::vector<Widget>& cells);
Dims layoutSheetHead(Ctx& ctx, const Theme& th, const std::vector<sheetCol>& cols, int minH);
Dims layoutSheetCenter(Ctx& ctx, WidgetRef w);
Dims layoutSheetText(Ctx& ctx, const Theme& th, std::string_view text, bool head);
Dims layoutSheetTextColor(Ctx& ctx, const Theme& th, std::string_view text, Color col, float sp);
Dims layoutSheetEmpty(Ctx& ctx, const Theme& th, std::string_view text);
Dims layoutLabeledTags(Ctx& ctx, WidgetRef label, std::span<const WidgetRef> tags);
Dims layoutLabeledTags(Ctx& ctx, WidgetRef label, std::initializer_list<WidgetRef> tags);
Dims layoutLabeledTags(Ctx& ctx, WidgetRef label, const std::vector<Widget>& tags);
Dims layoutTag(Ctx& ctx, const Theme& th, std::string_view text);

// ---- form modals, pop cards, the back link ----------------------------

int formModalWidth(const Ctx& ctx, int availPx);
Dims layoutFormModal(Ctx& ctx, const Theme& th, std::string_view title, WidgetRef body);
Dims layoutModalActions(Ctx& ctx, const Theme& th, Clickable& cancel, Clickable& ok, std::string_view okLabel);
Dims layoutPopCard(Ctx& ctx, WidgetRef content);
Dims layoutPermBack(Ctx& ctx, const Theme& th, Clickable& click);

}  // namespace kelvaro::desktop
