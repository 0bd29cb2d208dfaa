#include "platform/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>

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

  // Input order. The web view hands key events to its page on one path,
  // each after the page has handled the one before, and pointer events on
  // another: behind a busy page a click (or a paste by the middle button)
  // overtook keys typed before it, and a key the click that came before
  // it. So a button or scroll event waits here until the page has seen
  // every key given to the view before it, a key until the page has seen
  // every button event before it, and whatever comes after a held event
  // waits behind it.
  struct Count {
    uint64_t given = 0;   // let through to the web view
    uint64_t seen = 0;    // of those, dispatched in the page (as counted there)
    int64_t offset = 0;   // page count + offset = seen (see holdExpired)
    bool behind() const { return seen < given; }
  };
  Count keys, buttons;
  std::deque<GdkEvent*> held;
  // Events given, by their marks: the web view passes a key its page did
  // not take on to the toolkit again, as a copy that comes back through the
  // view's own signal; that copy is neither a new event nor to be held.
  struct Mark {
    GdkEventType type;
    guint32 time;
    guint what;
    double x;
    bool operator==(const Mark&) const = default;
  };
  std::deque<Mark> given;
  bool replaying = false;
  guint holdTimer = 0;
  // Whether the page has stopped short of the counts or is only slow (a
  // loaded machine, a page busy drawing): a script run in it answers only
  // once it has handled what was sent to it before (see holdExpired).
  uint64_t progress = 0;   // times the page's counts moved on
  uint64_t probeFrom = 0;  // progress when the probe under way was sent
  uint64_t probeSeq = 0;   // of the probe under way (older answers are ignored)
  int probeRounds = 0;     // probes answered without progress
  bool probing = false;
  gint64 quietSince = 0;   // monotonic µs: the last progress, or the hold's start
  GCancellable* probeCancel = nullptr;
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

// Counts, in the page, the key and button events it dispatches. Runs
// before the page's own scripts, so no listener of theirs can keep an
// event from it.
constexpr const char* kInputCounter =
    "(function () {"
    "  var n = [0, 0];"
    "  function seen(i) {"
    "    return function () {"
    "      n[i]++;"
    "      try { window.webkit.messageHandlers.kelvaroInput.postMessage([n[0], n[1]]); } catch (e) {}"
    "    };"
    "  }"
    "  window.addEventListener('keydown', seen(0), true);"
    "  window.addEventListener('keyup', seen(0), true);"
    "  window.addEventListener('mousedown', seen(1), true);"
    "  window.addEventListener('mouseup', seen(1), true);"
    "})();";

// Held events go once the page has reported no progress for this long and
// has then answered two probes in a row without any: a page that counts
// differently (or not at all) costs a delay, not the event, while a page
// that is only slow (it answers late too) keeps them, up to kStallMs. Two
// probes, since the view may still hold back a mouse event behind one the
// page had not answered: the first answer lets it go, the second comes
// after the page has handled it.
constexpr guint kQuietMs = 2000;
constexpr gint64 kStallMs = 30000;

bool isKey(const GdkEvent* ev) { return ev->type == GDK_KEY_PRESS || ev->type == GDK_KEY_RELEASE; }
// Only plain presses and releases: the toolkit's extra double and triple
// click events have no page event of their own.
bool isButton(const GdkEvent* ev) { return ev->type == GDK_BUTTON_PRESS || ev->type == GDK_BUTTON_RELEASE; }

WebView::Impl::Count* countOf(WebView::Impl* impl, const GdkEvent* ev) {
  if (isKey(ev)) return &impl->keys;
  if (isButton(ev)) return &impl->buttons;
  return nullptr;
}

WebView::Impl::Mark markOf(const GdkEvent* ev) {
  if (isKey(ev)) return {ev->type, ev->key.time, ev->key.keyval, double(ev->key.hardware_keycode)};
  return {ev->type, ev->button.time, ev->button.button, ev->button.x};
}

// Whether ev may go to the view now, as far as the page has caught up.
bool mayGo(WebView::Impl* impl, const GdkEvent* ev) {
  if (isKey(ev)) return !impl->buttons.behind();
  if (ev->type == GDK_MOTION_NOTIFY) return true;
  return !impl->keys.behind();
}

void noteGiven(WebView::Impl* impl, const GdkEvent* ev) {
  auto* c = countOf(impl, ev);
  if (!c) return;
  c->given++;
  impl->given.push_back(markOf(ev));
  if (impl->given.size() > 256) impl->given.pop_front();
}

// An event the web view passes on again (see given): forgets its mark.
bool passedOn(WebView::Impl* impl, const GdkEvent* ev) {
  if (!countOf(impl, ev)) return false;
  auto mark = markOf(ev);
  for (auto it = impl->given.begin(); it != impl->given.end(); ++it) {
    if (*it == mark) {
      impl->given.erase(it);
      return true;
    }
  }
  return false;
}

void giveToView(WebView::Impl* impl, GdkEvent* ev) {
  noteGiven(impl, ev);
  if (impl->view) {
    impl->replaying = true;
    gtk_widget_event(GTK_WIDGET(impl->view), ev);
    impl->replaying = false;
  }
  gdk_event_free(ev);
}

gboolean holdExpired(gpointer data);

// Lets held events go, in order, as far as the page has caught up.
void releaseHeld(WebView::Impl* impl) {
  while (!impl->held.empty() && mayGo(impl, impl->held.front())) {
    GdkEvent* ev = impl->held.front();
    impl->held.pop_front();
    giveToView(impl, ev);
  }
  if (impl->held.empty() && impl->holdTimer) {
    g_source_remove(impl->holdTimer);
    impl->holdTimer = 0;
  }
}

void armQuiet(WebView::Impl* impl) {
  if (impl->holdTimer) g_source_remove(impl->holdTimer);
  impl->holdTimer = g_timeout_add(kQuietMs, holdExpired, impl);
}

// The page has gone quiet short of the counts: it will not see the rest.
// Count from here.
void giveUpHold(WebView::Impl* impl) {
  impl->probing = false;
  for (auto* c : {&impl->keys, &impl->buttons}) {
    c->offset += static_cast<int64_t>(c->given) - static_cast<int64_t>(c->seen);
    c->seen = c->given;
  }
  impl->quietSince = g_get_monotonic_time();
  releaseHeld(impl);
  if (!impl->held.empty()) armQuiet(impl);
}

void sendProbe(WebView::Impl* impl);

struct ProbeCall {
  WebView::Impl* impl;
  GCancellable* cancel;  // cancelled when impl goes
  uint64_t seq;
};

void onProbe(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ProbeCall> call(static_cast<ProbeCall*>(data));
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (v) g_object_unref(v);
  const bool gone = g_cancellable_is_cancelled(call->cancel);
  g_object_unref(call->cancel);
  if (gone) return;
  // An answer, or an error (a page that cannot run it is no slower for it).
  WebView::Impl* impl = call->impl;
  if (!impl->probing || call->seq != impl->probeSeq) return;
  impl->probing = false;
  // Progress meanwhile re-armed the quiet wait, or nothing is held.
  if (impl->held.empty() || impl->progress != impl->probeFrom) return;
  if (++impl->probeRounds < 2) return sendProbe(impl);
  giveUpHold(impl);
}

void sendProbe(WebView::Impl* impl) {
  if (!impl->view) return;
  impl->probing = true;
  impl->probeFrom = impl->progress;
  auto* call = new ProbeCall{impl, G_CANCELLABLE(g_object_ref(impl->probeCancel)), ++impl->probeSeq};
  webkit_web_view_evaluate_javascript(impl->view, "0", -1, nullptr, nullptr, impl->probeCancel, onProbe, call);
}

gboolean holdExpired(gpointer data) {
  auto* impl = static_cast<WebView::Impl*>(data);
  impl->holdTimer = 0;
  if (impl->probing) {
    // The page has not even answered: stalled, or gone.
    if (g_get_monotonic_time() - impl->quietSince >= kStallMs * 1000)
      giveUpHold(impl);
    else
      armQuiet(impl);
    return G_SOURCE_REMOVE;
  }
  impl->probeRounds = 0;
  sendProbe(impl);
  armQuiet(impl);
  return G_SOURCE_REMOVE;
}

void hold(WebView::Impl* impl, const GdkEvent* ev) {
  if (impl->held.empty()) impl->quietSince = g_get_monotonic_time();
  impl->held.push_back(gdk_event_copy(ev));
  if (!impl->holdTimer) armQuiet(impl);
}

// A new document counts from zero; what was given to the old one is done.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* impl = static_cast<WebView::Impl*>(data);
  impl->keys = {};
  impl->buttons = {};
  impl->given.clear();
  impl->probing = false;
  releaseHeld(impl);
}

gboolean onInputEvent(GtkWidget*, GdkEvent* ev, gpointer data) {
  auto* impl = static_cast<WebView::Impl*>(data);
  if (impl->replaying || passedOn(impl, ev)) return FALSE;
  if (impl->held.empty() && mayGo(impl, ev)) {
    noteGiven(impl, ev);
    return FALSE;
  }
  hold(impl, ev);
  return TRUE;
}

// The page's count of one kind; true when it moved on.
bool takeCount(WebView::Impl::Count& c, JSCValue* v) {
  if (!v || !jsc_value_is_number(v)) return false;
  double n = jsc_value_to_double(v);
  if (!(n >= 0)) return false;
  int64_t seen = static_cast<int64_t>(n) + c.offset;
  if (seen > static_cast<int64_t>(c.given)) {
    // The page saw more than it was given (events of its own making):
    // count from what was given.
    c.offset -= seen - static_cast<int64_t>(c.given);
    seen = static_cast<int64_t>(c.given);
  }
  if (seen <= static_cast<int64_t>(c.seen)) return false;
  c.seen = static_cast<uint64_t>(seen);
  return true;
}

void onInputSeen(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<WebView::Impl*>(data);
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (!v || !jsc_value_is_array(v)) return;
  JSCValue* k = jsc_value_object_get_property_at_index(v, 0);
  JSCValue* b = jsc_value_object_get_property_at_index(v, 1);
  bool moved = takeCount(impl->keys, k);
  moved = takeCount(impl->buttons, b) || moved;
  if (k) g_object_unref(k);
  if (b) g_object_unref(b);
  if (!moved) return;
  ++impl->progress;
  impl->probing = false;
  impl->quietSince = g_get_monotonic_time();
  releaseHeld(impl);
  if (!impl->held.empty()) armQuiet(impl);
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
  impl->probeCancel = g_cancellable_new();
  // Ephemeral: the page URL carries session identifiers, which must not end
  // up in an on-disk cache or history.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", impl->ucm,
                                            "is-ephemeral", TRUE, nullptr));
  if (!view) return Error("the web view could not be created");
  impl->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  if (webkit_user_content_manager_register_script_message_handler(impl->ucm, "kelvaroInput")) {
    g_signal_connect(impl->ucm, "script-message-received::kelvaroInput", G_CALLBACK(onInputSeen), impl);
    WebKitUserScript* counter = webkit_user_script_new(kInputCounter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->ucm, counter);
    webkit_user_script_unref(counter);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), impl);
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                             "scroll-event", "motion-notify-event"})
    g_signal_connect(view, signal, G_CALLBACK(onInputEvent), impl);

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
  if (impl_->holdTimer) g_source_remove(impl_->holdTimer);
  impl_->holdTimer = 0;
  if (impl_->probeCancel) {
    // A probe answered after this must not reach impl_.
    g_cancellable_cancel(impl_->probeCancel);
    g_object_unref(impl_->probeCancel);
    impl_->probeCancel = nullptr;
  }
  for (GdkEvent* ev : impl_->held) gdk_event_free(ev);
  impl_->held.clear();
  if (impl_->view) g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  if (impl_->window) {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
  if (impl_->ucm) {
    g_signal_handlers_disconnect_by_data(impl_->ucm, impl_.get());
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
