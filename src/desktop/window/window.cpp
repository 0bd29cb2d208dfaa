#include "desktop/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "desktop/widgets/theme.h"
#include "platform/pick.h"
#include "platform/screen.h"

namespace kelvaro::desktop {

int startupDensity(std::optional<int> monitorDpi, int systemDpi) {
  return static_cast<int>(platform::EffectiveDpi(monitorDpi.value_or(0), systemDpi));
}

ui::ISize startupSize(std::optional<ui::IRect> workAreaPx, std::optional<ui::ISize> framePx,
                      std::optional<int> monitorDpi, int systemDpi) {
  if (!workAreaPx) return kStartupMaxDp;
  const int density = startupDensity(monitorDpi, systemDpi);
  ui::ISize frame = framePx.value_or(kFrameFallbackPx);
  frame.x = std::max(frame.x, 0);
  frame.y = std::max(frame.y, 0);
  const long long availW = static_cast<long long>(workAreaPx->width()) - frame.x;
  const long long availH = static_cast<long long>(workAreaPx->height()) - frame.y;
  if (availW <= 0 || availH <= 0) return kStartupMaxDp;
  const long long wDp = availW * kBaseDpi / density, hDp = availH * kBaseDpi / density;
  if (wDp <= 0 || hDp <= 0) return kStartupMaxDp;
  return {static_cast<int>(std::min<long long>(wDp, kStartupMaxDp.x)),
          static_cast<int>(std::min<long long>(hDp, kStartupMaxDp.y))};
}

namespace {

std::optional<ui::IRect> workArea() {
  SDL_Point origin{0, 0};
  int index = SDL_GetPointDisplayIndex(&origin);
  if (index < 0) index = 0;
  SDL_Rect r{};
  if (SDL_GetDisplayUsableBounds(index, &r) != 0) return std::nullopt;
  return ui::IRect{r.x, r.y, r.x + r.w, r.y + r.h};
}

}  // namespace

Result<std::unique_ptr<ui::Host>> openMainWindow() {
  // Initialises SDL's video; the host reads the display again.
  if (auto d = ui::Host::queryDisplay(); !d) return d.error();
  // X has no density per monitor that desktops set: Xft.dpi is the one.
  const int dpi = startupDensity(std::nullopt, static_cast<int>(std::lround(platform::DesktopDpi())));
  // The frame is known only once a window manager has framed a mapped
  // window; before that the fallback stands in for it.
  const ui::ISize size = startupSize(workArea(), std::nullopt, std::nullopt, dpi);
  ui::HostOptions o;
  o.title = "Kelvaro";
  o.widthDp = float(size.x);
  o.heightDp = float(size.y);
  o.minWidthDp = float(size.x);
  o.minHeightDp = float(size.y);
  o.centred = true;
  o.scale = float(dpi) / kBaseDpi;
  return ui::Host::create(o, themeFonts());
}

void ownPickers(ui::Host& win) {
  platform::setPickerOwner(win.nativeWindow());
  win.setInputGate(&platform::pickerShowing);
}

}  // namespace kelvaro::desktop
