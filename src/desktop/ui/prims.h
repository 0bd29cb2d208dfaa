// Generic drawing primitives: rounded rectangles, the bordered surface
// that clips its content, strokes, rules, vertical centring and the ink
// shift of an editor. Colours are the caller's (the shell's widgets give
// the palette's); sizes in dp/sp are converted by the context, px
// arguments are pixels.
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

// A surface in `fill` with a 1-dp `border` behind the content, which is
// clipped to the inner rounded rectangle (unclipped when that is empty).
Dims layoutSurface(Ctx& ctx, WidgetRef content, float radiusDp, Color fill, Color border);

void strokeLine(Ctx& ctx, Color col, float widthPx, float x0, float y0, float x1, float y1);
// (available width, max(round(1 dp), 1 px)) filled with the colour.
Dims layoutRule(Ctx& ctx, Color col);
// w laid out with min 0 at x = 0, y = (H − h)/2 (truncating);
// returns (max(w, min w), H) with H the available height.
Dims layoutVCenter(Ctx& ctx, WidgetRef w);
// VCenter of the editor moved down by lineInkShift(sample); the move does
// not change the size used for centring.
Dims layoutFieldEditor(Ctx& ctx, std::string_view sample, WidgetRef editor, float sp);

}  // namespace kelvaro::ui
