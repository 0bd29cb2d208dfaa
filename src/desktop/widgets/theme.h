// The one theme the main window draws with: colours, text size, the finger
// size and the text shaper (the UI layer's font manager over the product's
// font collection: CJK faces, the default faces, the display faces).
#pragma once

#include <string>

#include "desktop/widgets/palette.h"
#include "desktop/ui/text.h"
#include "desktop/ui/units.h"

namespace kelvaro::desktop {

struct Theme {
  ui::Color bg = palette::white;
  ui::Color fg = palette::text;
  ui::Color contrastBg = palette::accent;
  ui::Color contrastFg = palette::white;
  float textSize = 16;    // sp
  float fingerSize = 38;  // dp: the minimum touch target (scroll indicators use it)
  std::string face;       // empty: the collection's default face
  ui::FontMgr* shaper = nullptr;

  // Editors select with the accent at alpha 96 (255 × 0x60 / 255).
  ui::Color selection() const { return {contrastBg.r, contrastBg.g, contrastBg.b, 96}; }
  // The theme's face in a weight, upright.
  ui::Font font(ui::Weight w = ui::Weight::Regular) const { return {face, ui::Style::Regular, w}; }
};

// The product wordmark's font ("Kelvaro" when display faces exist, else the
// default proportional family); the caller sets weight and size.
using ui::wordmarkFont;

// The collection the theme's shaper is built over, in order.
ui::FontCollection themeFonts();
// The theme over a shaper made from themeFonts() (the window's font manager).
Theme NewTheme(ui::FontMgr* shaper);

}  // namespace kelvaro::desktop
