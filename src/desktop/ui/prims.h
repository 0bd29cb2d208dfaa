// Shared drawing primitives and small widgets every page uses: rounded
// rectangles, the bordered surface, rules, the field press area, vertical
// centring, the search box frame and icon, and the outlined button.
// Sizes in dp/sp are converted by the context; px arguments are pixels.
#pragma once

#include <string>
#include <string_view>

#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"
#include "desktop/ui/text.h"
#include "desktop/ui/units.h"

namespace kelvaro::ui {

// Fills (x0,y0)-(x1,y1) with all four corners rounded by r (px).
void fillRoundedRect(Ctx& ctx, FRect r, float radius, Color col);
// A rounded rectangle with an optional border of width b (px): the whole
// rect in the border colour, then the inner rect (ends ordered, radius
// max(r−b,0)) in the fill colour. No border when b ≤ 0 or border is (0,0,0,0).
void paintRoundedRect(Ctx& ctx, FRect r, float radius, float b, Color fill, Color border);
// The inner rectangle paintRoundedRect fills (exposed for tests).
FRect innerRect(FRect r, float b);

// White surface with a 1-dp (221,221,221) border behind the content, which
// is clipped to the inner rounded rectangle (unclipped when that is empty).
Dims layoutSurface(Ctx& ctx, WidgetRef content, float radiusDp);

void strokeLine(Ctx& ctx, Color col, float widthPx, float x0, float y0, float x1, float y1);
// (available width, max(round(1 dp), 1 px)) filled with the colour.
Dims layoutRule(Ctx& ctx, Color col);
Dims layoutHairline(Ctx& ctx);

// An input area over the available size under pressTag, I-beam cursor;
// each release on it this frame requests the keyboard focus for focusTag.
// Draws nothing.
Dims layoutFieldPress(Ctx& ctx, const void* pressTag, const void* focusTag);
// w laid out with min 0 at x = 0, y = (H − h)/2 (truncating);
// returns (max(w, min w), H) with H the available height.
Dims layoutVCenter(Ctx& ctx, WidgetRef w);
// The editor's text when not empty, else the fallback.
std::string editorSample(std::string_view editorText, std::string_view fallback);
// VCenter of the editor moved down by lineInkShift(sample); the move does
// not change the size used for centring.
Dims layoutFieldEditor(Ctx& ctx, FontMgr* fonts, std::string_view sample, WidgetRef editor, float sp);

// The magnifier: 14 dp square, circle (1,1)-(9,9) dp and handle (8,8)-(12,12) dp
// stroked 1.4 px (not scaled) in (160,166,176). Constraints that force a
// bigger box (a tight row) are honoured: the icon reports that box and
// draws its square centred in it.
Dims layoutSearchIcon(Ctx& ctx);
// The search box frame: (w, 36 dp), w = widthDp or the available width
// when 0 < avail < w; white, 1-dp (216,220,227) border, radius 6 dp; inside
// an inset of 10 dp left / 12 dp right a row of the icon, 8 dp, and the
// `inner` widget (the search editor layers) flexed and vertically centred.
Dims layoutSearchBoxFrame(Ctx& ctx, WidgetRef inner, float widthDp);
// The inside of the search box: the press area, the hint (13 sp,
// (34,34,34,187)) while the editor text is empty, and the editor widget
// moved by the ink shift of the sample. The editor widget draws the text.
Dims layoutSearchEditor(Ctx& ctx, FontMgr* fonts, std::string_view editorText, WidgetRef editor,
                        const void* pressTag, const void* focusTag, std::string_view hint);

// Full-width outlined button, 32 dp high, label 13 sp (85,85,85) centred;
// hover/focus shows the active colours. The caller reads clicks from `click`.
Dims layoutOutlineButton(Ctx& ctx, FontMgr* fonts, Clickable& click, std::string_view label);

}  // namespace kelvaro::ui
