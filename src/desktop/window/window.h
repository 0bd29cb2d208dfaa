// The main window's size at start and the window itself.
#pragma once

#include <memory>
#include <optional>

#include "base/error.h"
#include "desktop/ui/host.h"
#include "desktop/ui/units.h"

namespace kelvaro::desktop {

// The largest start size, also the fallback, in dp.
inline constexpr ui::ISize kStartupMaxDp{1200, 750};
// The frame's size in pixels when the window system does not tell it.
inline constexpr ui::ISize kFrameFallbackPx{16, 39};
inline constexpr int kBaseDpi = 96;

// The density that sizes the window: the monitor's when known and at least
// 96, else the system's, raised to 96.
int startupDensity(std::optional<int> monitorDpi, int systemDpi);

// The start size (and minimum size) of the main window in dp, from the
// work area of the display that holds (0, 0) and the window frame, both in
// pixels (nothing: unknown), and the density. Never fails.
ui::ISize startupSize(std::optional<ui::IRect> workAreaPx, std::optional<ui::ISize> framePx,
                      std::optional<int> monitorDpi, int systemDpi);

// Opens the main window "Kelvaro" at the start size (also its minimum),
// centred, at the desktop's density (px per dp = DPI / 96). Not shown until
// its loop runs.
Result<std::unique_ptr<ui::Host>> openMainWindow();

// Makes the native file pickers modal for the window: they name it as their
// owner, and it takes no input while one is up.
void ownPickers(ui::Host& win);

}  // namespace kelvaro::desktop
