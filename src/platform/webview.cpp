#include "platform/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>

#include "platform/screen.h"

namespace kelvaro::platform {

struct WebView::Impl {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool destroyed = false;
  guint idle = 0;
  struct Binding {
    std::function<void(const std::string&)> handler;
  };
  std::map<std::string, std::unique_ptr<Binding>> bindings;
};

namespace {

void onDestroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<WebView::Impl*>(data);
  impl->destroyed = true;
  impl->window = nullptr;
  impl->view = nullptr;
  gtk_main_quit();
}

gboolean destroyLater(gpointer data) {
  auto* impl = static_cast<WebView::Impl*>(data);
  impl->idle = 0;
  if (impl->window) gtk_widget_destroy(impl->window);
  return G_SOURCE_REMOVE;
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* b = static_cast<WebView::Impl::Binding*>(data);
  std::string arg;
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (v && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    if (s) arg = s;
    g_free(s);
  }
  if (b->handler) b->handler(arg);
}

bool plainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '_') return false;
  return !g_ascii_isdigit(name[0]);
}

}  // namespace

Result<std::unique_ptr<WebView>> WebView::Create(const Options& options) {
  if (!InitGui()) return Error("no display for the web view");
  std::unique_ptr<WebView> w(new WebView());
  w->impl_ = std::make_unique<Impl>();
  Impl* impl = w->impl_.get();

  impl->ucm = webkit_user_content_manager_new();
  // Ephemeral: the page URL carries session identifiers, which must not end
  // up in an on-disk cache or history.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", impl->ucm,
                                            "is-ephemeral", TRUE, nullptr));
  if (!view) return Error("the web view could not be created");
  impl->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(impl->window), options.width, options.height);
  if (options.place)
    gtk_window_move(GTK_WINDOW(impl->window), options.x, options.y);
  else
    gtk_window_set_position(GTK_WINDOW(impl->window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(impl->window), view);
  g_signal_connect(impl->window, "destroy", G_CALLBACK(onDestroy), impl);
  gtk_widget_show_all(impl->window);
  gtk_widget_grab_focus(view);
  return w;
}

WebView::~WebView() {
  if (!impl_) return;
  if (impl_->idle) g_source_remove(impl_->idle);
  if (impl_->window) {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
  if (impl_->ucm) {
    for (auto& [name, b] : impl_->bindings) g_signal_handlers_disconnect_by_data(impl_->ucm, b.get());
    g_object_unref(impl_->ucm);
  }
  // Let the toolkit finish the destruction before the bindings go away
  // (bounded: a busy web process must not keep us here).
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

void WebView::SetTitle(const std::string& title) {
  if (impl_->window) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
}

void WebView::Bind(const std::string& name, std::function<void(const std::string&)> handler) {
  if (!plainName(name) || impl_->bindings.count(name)) return;
  auto b = std::make_unique<Impl::Binding>();
  b->handler = std::move(handler);
  if (!webkit_user_content_manager_register_script_message_handler(impl_->ucm, name.c_str())) return;
  std::string signal = "script-message-received::" + name;
  g_signal_connect(impl_->ucm, signal.c_str(), G_CALLBACK(onScriptMessage), b.get());
  std::string js = "window." + name + " = function (a) { return Promise.resolve(window.webkit.messageHandlers." +
                   name + ".postMessage(a === undefined || a === null ? '' : String(a))); };";
  WebKitUserScript* script = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->ucm, script);
  webkit_user_script_unref(script);
  impl_->bindings.emplace(name, std::move(b));
}

void WebView::Navigate(const std::string& url) {
  if (impl_->view) webkit_web_view_load_uri(impl_->view, url.c_str());
}

void WebView::Run() {
  if (!impl_->destroyed && impl_->window) gtk_main();
}

void WebView::Terminate() {
  if (impl_->window && !impl_->idle) impl_->idle = g_idle_add(destroyLater, impl_.get());
}

void* WebView::NativeWindow() const { return impl_->window; }

}  // namespace kelvaro::platform
