// One frame of the main window.
#pragma once

#include "desktop/widgets/theme.h"
#include "desktop/ui/layout.h"

namespace kelvaro::desktop {

struct App;

// One frame: forwards to layoutContent.
ui::Dims Layout(App& a, const Theme& th, ui::Ctx& ctx);
// Takes the snapshot, applies the one-shot flags in their order, fills the
// window with the screen's background and draws the screen.
ui::Dims layoutContent(App& a, const Theme& th, ui::Ctx& ctx);

}  // namespace kelvaro::desktop
