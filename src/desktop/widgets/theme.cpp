/*
 * Supplies the system font collection and default themes that hold a given shaper.
 */
#include "desktop/widgets/theme.h"

namespace kelvaro::desktop {

ui::FontCollection themeFonts() { return ui::FontCollection::system(); }

Theme NewTheme(ui::FontMgr* shaper) {
  Theme th;
  th.shaper = shaper;
  return th;
}

}  // namespace kelvaro::desktop
