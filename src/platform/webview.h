// A top-level window that hosts a web view (WebKitGTK on GTK3), with named
// native functions that page script can call. One thread: create, bind, run
// and destroy on the thread that called InitGui().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace kelvaro::platform {

class WebView {
 public:
  struct Options {
    std::string title;
    int width = 800;
    int height = 600;
    // Put the window at (x, y); else the toolkit centres it. Wayland
    // compositors place windows themselves and ignore this (the size holds).
    bool place = false;
    int x = 0;
    int y = 0;
  };

  // Fails when there is no display or the web view cannot be made.
  static Result<std::unique_ptr<WebView>> Create(const Options& options);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void SetTitle(const std::string& title);
  // Makes window.<name>(arg) callable from page script, returning a promise.
  // The handler gets the argument as text. Bind before Navigate.
  void Bind(const std::string& name, std::function<void(const std::string&)> handler);
  void Navigate(const std::string& url);
  // Runs the message loop until the window is destroyed.
  void Run();
  // Destroys the window once the current callback has returned; Run() then ends.
  void Terminate();
  // The GtkWindow*.
  void* NativeWindow() const;

  struct Impl;  // opaque; public only for the toolkit's C callbacks

 private:
  WebView() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvaro::platform
