/*
 * Reads display metrics from GTK settings and GDK. Scale and work area go through one monitor
 * lookup, so both describe the same screen. Without a display or monitor, callers get a fixed
 * default or an empty result.
 */
#include "platform/screen.h"

#include <gtk/gtk.h>

namespace kelvaro::platform {
namespace {

GdkMonitor* primaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, 0, 0);
  if (!m) m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

}  // namespace

bool InitGui() {
  // The first outcome is kept, so a failed start is not retried.
  static int state = 0;  // 0 untried, 1 ok, 2 failed
  if (state == 0) state = gtk_init_check(nullptr, nullptr) ? 1 : 2;
  return state == 1;
}

int SystemDpi() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return 96;
  gint xftDpi = -1;  // 1024 * dots per inch, -1 when unset
  g_object_get(settings, "gtk-xft-dpi", &xftDpi, nullptr);
  if (xftDpi <= 0) return 96;
  // Whole-number division drops fractions: 147456 / 1024 gives 144, while 73728 gives 72 and is
  // raised to 96.
  int dpi = xftDpi / 1024;
  return dpi < 96 ? 96 : dpi;
}

int MonitorScale() {
  GdkMonitor* m = primaryMonitor();
  int s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return s > 0 ? s : 1;
}

std::optional<ScreenRect> PrimaryWorkArea() {
  GdkMonitor* m = primaryMonitor();
  if (!m) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_workarea(m, &r);
  return ScreenRect{r.x, r.y, r.x + r.width, r.y + r.height};
}

}  // namespace kelvaro::platform
