// The pieces of the terminal window process that tests reach directly.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/text.h"

namespace kelvaro::termview {

inline constexpr char kHoldFailed[] = "无法保持终端窗口";
inline constexpr char kNoWebView[] = "没有找到 WebKitGTK 运行时";

// The parts of a page URL the window process reads.
struct PageUrl {
  std::string host;  // host[:port] as written
  std::string hostname;
  std::string port;
  // First values of the query keys (form-decoded); absent keys give "".
  std::string sid, label, title;
};
// Empty when the URL does not parse as http://host[:port]/...
bool parsePageUrl(const std::string& url, PageUrl* out);

struct WindowSpec {
  std::string title;
  int width = 0;
  int height = 0;
};
WindowSpec windowSpecFromURL(const std::string& url);

// w * dpi / 96, multiplying first; dpi below 96 counts as 96.
int scaleForDpi(int value, int dpi);

struct WindowRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};
WindowRect fitInArea(int width, int height, int left, int top, int right, int bottom);

// The window's end of the hold connection; closing it (or destroying it)
// lets the bridge drop the window's sessions.
class HoldConn {
 public:
  explicit HoldConn(int fd) : fd_(fd) {}
  ~HoldConn() { Close(); }
  HoldConn(const HoldConn&) = delete;
  HoldConn& operator=(const HoldConn&) = delete;
  void Close();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads the answer to the hold request from fd until `deadline`: the status
// line must hold " 200 " and the header must end within 32 lines.
Status readHoldStatus(int fd, std::chrono::steady_clock::time_point deadline);

Result<std::unique_ptr<HoldConn>> holdWindow(const std::string& url,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kelvaro::termview
