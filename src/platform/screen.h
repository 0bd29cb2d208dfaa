// Display metrics for placing windows: the DPI the desktop asks for and the
// work area of the primary monitor. Needs InitGui() first.
#pragma once

#include <optional>

namespace kelvaro::platform {

// Starts the GUI toolkit on this thread; false when there is no display.
bool InitGui();

// The desktop's DPI (Xft.dpi through the GTK settings); 96 when unknown or lower.
int SystemDpi();

// The scale from logical to device pixels of the monitor under (0, 0); 1 when unknown.
int MonitorScale();

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The work area (logical pixels) of the monitor that holds (0, 0), else of
// the primary monitor; empty when neither is known.
std::optional<ScreenRect> PrimaryWorkArea();

}  // namespace kelvaro::platform
