#include "termview/window.h"

#include <iostream>

#include "platform/screen.h"
#include "platform/webview.h"
#include "termview/window_parts.h"

namespace kelvaro::termview {

Status RunWindow(const std::string& pageUrlArg) {
  // "-": the URL comes on standard input, so the session identifiers it
  // carries never show in the process list.
  std::string pageUrl = pageUrlArg;
  if (pageUrl == "-") {
    pageUrl.clear();
    std::getline(std::cin, pageUrl);
    if (!pageUrl.empty() && pageUrl.back() == '\r') pageUrl.pop_back();
  }

  auto hold = holdWindow(pageUrl);
  if (!hold) return hold.error();

  WindowSpec spec = windowSpecFromURL(pageUrl);
  if (!platform::InitGui()) return Error(kNoWebView);

  int dpi = platform::SystemDpi();
  // GTK sizes are logical pixels: the monitor's scale is already in them.
  int scale = platform::MonitorScale();
  int width = scaleForDpi(spec.width, dpi) / scale;
  int height = scaleForDpi(spec.height, dpi) / scale;

  platform::WebView::Options options;
  options.title = spec.title;
  options.width = width;
  options.height = height;
  if (auto area = platform::PrimaryWorkArea()) {
    WindowRect r = fitInArea(width, height, area->left, area->top, area->right, area->bottom);
    options.place = true;
    options.x = r.left;
    options.y = r.top;
    options.width = r.width;
    options.height = r.height;
  }

  auto view = platform::WebView::Create(options);
  if (!view) return Error(kNoWebView);
  platform::WebView* w = view->get();
  w->SetTitle(spec.title);
  w->Bind("termClose", [w](const std::string&) { w->Terminate(); });
  w->Bind("termTitle", [w](const std::string& text) { w->SetTitle(text.empty() ? "Kelvaro" : text); });
  w->Navigate(pageUrl);
  w->Run();
  view->reset();
  (*hold)->Close();
  return {};
}

}  // namespace kelvaro::termview
