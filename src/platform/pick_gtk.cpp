// GTK 3 file choosers on a thread of their own. GTK is single-threaded: the
// thread calls gtk_init_check once and then runs the default main context;
// callers hand it requests with g_main_context_invoke and wait for the
// answer. The pickers' own state lives in pick.cpp; this side may be a module
// of its own, loaded on the first pick.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/pick.h"
#include "platform/pick_backend.h"

// Last: X11 defines macros (Status, ...) that our headers must not see.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace kelvaro::platform {

namespace {

constexpr int kUploadResponse = 1;  // not ACCEPT: a selected folder is returned, not entered

// The caller's kind, so that pickCanceled knows it from whichever side.
Error canceled(const PickContext& ctx) { return Error(*ctx.canceled, "canceled"); }
Error setupFailed() { return Error(kPickSetupFailed); }

// The GTK thread: started on first use, lives as long as the process.
class GtkThread {
 public:
  static GtkThread& get() {
    static GtkThread* t = new GtkThread();  // never destroyed: the thread may be in a dialog at exit
    return *t;
  }
  bool ready() const { return ok_; }

  // Runs fn on the GTK thread and waits for it.
  void run(std::function<void()> fn) {
    struct call {
      std::function<void()> fn;
      std::promise<void> done;
    };
    auto* c = new call{std::move(fn), {}};
    auto fut = c->done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<call*>(p);
          c->fn();
          c->done.set_value();
          delete c;
          return G_SOURCE_REMOVE;
        },
        c);
    fut.wait();
  }

 private:
  GtkThread() {
    auto started = std::make_shared<std::promise<bool>>();
    auto fut = started->get_future();
    std::thread([started] {
      // The default main context belongs to this thread from here on.
      g_main_context_acquire(g_main_context_default());
      bool ok = gtk_init_check(nullptr, nullptr);
      started->set_value(ok);
      if (!ok) return;
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop);
    }).detach();
    ok_ = fut.get();
  }
  bool ok_ = false;
};

struct selection {
  std::vector<std::string> paths;
};

std::vector<std::string> localPaths(GtkFileChooser* fc) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_files(fc);
  for (GSList* l = files; l; l = l->next) {
    GFile* f = G_FILE(l->data);
    // Items without a local path are left out; the path stays as bytes.
    if (char* p = g_file_get_path(f)) {
      if (*p) out.emplace_back(p);
      g_free(p);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return out;
}

void onSelectionChanged(GtkFileChooser* fc, gpointer data) {
  auto* sel = static_cast<selection*>(data);
  sel->paths = localPaths(fc);
}

// Return in the upload dialog's list or location box: one folder is opened,
// anything else is uploaded as the button would. The dialog sees the key
// before its children, whose own Return would only act on a stock response.
gboolean onUploadReturn(GtkWidget* dlg, GdkEventKey* ev, gpointer) {
  const bool enter = ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter || ev->keyval == GDK_KEY_ISO_Enter;
  if (!enter || (ev->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dlg));
  const bool inList = focus && GTK_IS_TREE_VIEW(focus);
  const bool inLocation = focus && GTK_IS_ENTRY(focus) && !GTK_IS_SEARCH_ENTRY(focus);
  if (!inList && !inLocation) return FALSE;
  auto paths = localPaths(GTK_FILE_CHOOSER(dlg));
  if (paths.empty()) return FALSE;
  if (paths.size() == 1 && g_file_test(paths[0].c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), paths[0].c_str());
    return TRUE;
  }
  gtk_dialog_response(GTK_DIALOG(dlg), kUploadResponse);
  return TRUE;
}

void makeModal(GtkWidget* dlg, uint64_t owner) {
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  GdkDisplay* disp = gdk_display_get_default();
  if (!owner || !disp || !GDK_IS_X11_DISPLAY(disp)) return;
  gtk_widget_realize(dlg);
  GdkWindow* parent = gdk_x11_window_foreign_new_for_display(disp, static_cast<Window>(owner));
  if (!parent) return;
  gdk_window_set_transient_for(gtk_widget_get_window(dlg), parent);
  g_object_set_data_full(G_OBJECT(dlg), "kelvaro-owner", parent, g_object_unref);
}

// The chooser takes the size it had last time, which may be a larger
// screen's: a dialog that does not fit its monitor's work area is made to
// fit, and moved into it. Runs once the dialog is mapped (its own sizing is
// done by then); a dialog that fits is left as it is.
void fitToWorkArea(GtkWidget* dlg, gpointer) {
  GdkDisplay* disp = gdk_display_get_default();
  GdkWindow* win = gtk_widget_get_window(dlg);
  if (!disp || !win) return;
  GdkMonitor* mon = nullptr;
  if (auto* owner = static_cast<GdkWindow*>(g_object_get_data(G_OBJECT(dlg), "kelvaro-owner")))
    mon = gdk_display_get_monitor_at_window(disp, owner);
  if (!mon) mon = gdk_display_get_primary_monitor(disp);
  if (!mon && gdk_display_get_n_monitors(disp) > 0) mon = gdk_display_get_monitor(disp, 0);
  if (!mon) return;
  GdkRectangle wa{};
  gdk_monitor_get_workarea(mon, &wa);
  if (wa.width <= 0 || wa.height <= 0) return;
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(dlg), &w, &h);
  gtk_window_get_position(GTK_WINDOW(dlg), &x, &y);
  GtkRequisition least{};
  gtk_widget_get_preferred_size(dlg, &least, nullptr);
  const int fw = w > wa.width ? std::max(wa.width * 9 / 10, least.width) : w;
  const int fh = h > wa.height ? std::max(wa.height * 9 / 10, least.height) : h;
  if (fw != w || fh != h) {
    gtk_window_set_default_size(GTK_WINDOW(dlg), fw, fh);
    gtk_window_resize(GTK_WINDOW(dlg), fw, fh);
  }
  const bool inside = x >= wa.x && y >= wa.y && x + fw <= wa.x + wa.width && y + fh <= wa.y + wa.height;
  if (!inside)
    gtk_window_move(GTK_WINDOW(dlg), wa.x + std::max(0, (wa.width - fw) / 2), wa.y + std::max(0, (wa.height - fh) / 2));
}

void startIn(GtkWidget* dlg, const std::string& folder) {
  if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), folder.c_str());
}

// Shows a dialog on the GTK thread; answer runs there with the response.
template <class T>
Result<T> show(const PickContext& ctx, const std::function<GtkWidget*()>& make,
               const std::function<Result<T>(GtkWidget*, int)>& answer) {
  static std::mutex oneAtATime;  // a nested dialog loop would run a second request inside the first
  std::lock_guard l(oneAtATime);
  GtkThread& t = GtkThread::get();
  if (!t.ready()) return setupFailed();
  std::optional<Result<T>> out;
  t.run([&] {
    GtkWidget* dlg = make();
    if (!dlg) {
      out.emplace(setupFailed());
      return;
    }
    startIn(dlg, ctx.startFolder);
    makeModal(dlg, ctx.owner);
    g_signal_connect_after(dlg, "map", G_CALLBACK(fitToWorkArea), nullptr);
    *ctx.showing = true;
    int resp = gtk_dialog_run(GTK_DIALOG(dlg));
    out.emplace(answer(dlg, resp));
    gtk_widget_destroy(dlg);
    *ctx.showing = false;
    while (gtk_events_pending()) gtk_main_iteration();
  });
  return std::move(*out);
}

std::function<Result<std::string>(GtkWidget*, int)> onePath(const PickContext& ctx) {
  return [&ctx](GtkWidget* dlg, int resp) -> Result<std::string> {
    if (resp != GTK_RESPONSE_ACCEPT) return canceled(ctx);
    auto paths = localPaths(GTK_FILE_CHOOSER(dlg));
    if (paths.empty()) return canceled(ctx);
    return paths.front();
  };
}

Result<std::string> pickDownloadDir(const PickContext& ctx) {
  return show<std::string>(
      ctx,
      [] {
        GtkWidget* d = gtk_file_chooser_dialog_new("下载到", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
                                                   GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        return d;
      },
      onePath(ctx));
}

Result<std::string> pickSavePath(const PickContext& ctx, const std::string& proposed) {
  return show<std::string>(
      ctx,
      [&] {
        GtkWidget* d = gtk_file_chooser_dialog_new("下载", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                                   GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_local_only(fc, TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        gtk_file_chooser_set_current_name(fc, proposed.c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        return d;
      },
      onePath(ctx));
}

Result<std::vector<std::string>> pickUpload(const PickContext& ctx) {
  selection sel;
  return show<std::vector<std::string>>(
      ctx,
      [&] {
        GtkWidget* d = gtk_file_chooser_dialog_new("上传", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
                                                   GTK_RESPONSE_CANCEL, "上传", kUploadResponse, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_local_only(fc, TRUE);
        gtk_file_chooser_set_select_multiple(fc, TRUE);
        g_signal_connect(d, "key-press-event", G_CALLBACK(onUploadReturn), nullptr);
        g_signal_connect(d, "selection-changed", G_CALLBACK(onSelectionChanged), &sel);
        return d;
      },
      [&](GtkWidget* dlg, int resp) -> Result<std::vector<std::string>> {
        if (resp != kUploadResponse) return canceled(ctx);
        auto paths = localPaths(GTK_FILE_CHOOSER(dlg));
        if (paths.empty()) paths = sel.paths;
        if (paths.empty()) return canceled(ctx);
        return paths;
      });
}

}  // namespace

const PickBackend* gtkPickBackend() {
  static const PickBackend backend{pickDownloadDir, pickSavePath, pickUpload};
  return &backend;
}

}  // namespace kelvaro::platform
