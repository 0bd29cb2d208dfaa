// The system's own file choosers for transfers: a folder to download into,
// a file to save a download as, and files and folders to upload, chosen
// together. Every call blocks its (background) caller until the dialog
// closes; the dialogs themselves run on a GTK thread of their own, so no GTK
// call ever happens on the window thread or on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvaro::platform {

// A cancel, or a dialog closed without a choice; never shown to the user.
extern const ErrorKind ErrPickCanceled;  // "canceled"
bool pickCanceled(const Error& err);

inline constexpr const char* kPickSetupFailed = "无法打开选择窗口";

class Picker {
 public:
  virtual ~Picker() = default;
  // "下载到": an absolute local folder.
  virtual Result<std::string> pickDownloadDir() = 0;
  // "下载": an absolute local file path; replacing an existing file is asked first.
  virtual Result<std::string> pickSavePath(const std::string& name) = 0;
  // "上传": absolute local paths of files and folders, as bytes.
  virtual Result<std::vector<std::string>> pickUpload() = 0;
};

// The GTK implementation, one per process. Without a display every call
// fails with "无法打开选择窗口".
Picker& nativePicker();

// The main window (an X11 window id) the dialogs are modal for; 0: none.
void setPickerOwner(uint64_t x11Window);
// While a dialog is up the main window takes no input.
bool pickerShowing();
// The folder the dialogs open in; empty: the toolkit's choice. Tests set it.
void setPickerStartFolder(const std::string& dir);

// A proposed save name from a remote listing: "/" and NUL become "_".
std::string safeSaveName(std::string_view name);

}  // namespace kelvaro::platform
