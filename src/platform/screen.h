// Display metrics for placing windows: the DPI the desktop asks for and the
// work area of the primary monitor. Needs InitGui() first.
#pragma once

#include <optional>

namespace kelvaro::platform {

// Starts the GUI toolkit on this thread; false when there is no display.
bool InitGui();

// The desktop's DPI (Xft.dpi through the GTK settings); 96 when unknown or lower.
int SystemDpi();

// The DPI a window scales by (scale = DPI / 96): the monitor's own when it
// is at least 96, else the desktop's raised to 96 (a monitor that reports
// less, or nothing, is taken at the desktop's word).
inline double EffectiveDpi(double monitorDpi, double desktopDpi) {
  if (monitorDpi >= 96) return monitorDpi;
  return desktopDpi > 96 ? desktopDpi : 96;
}

// The desktop's Xft.dpi read from the X resource database, without GTK;
// 0 when there is no X display or no such resource. Needs no InitGui().
double DesktopDpi();

// The scale from logical to device pixels of the monitor under (0, 0); 1 when unknown.
int MonitorScale();

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The work area (logical pixels) of the monitor that holds (0, 0), else of
// the primary monitor; empty when neither is known.
std::optional<ScreenRect> PrimaryWorkArea();

}  // namespace kelvaro::platform
