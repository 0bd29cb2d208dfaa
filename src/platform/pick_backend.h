// Between the pickers' front (pick.cpp: the state the main window sets, no
// GTK) and the GTK dialogs (pick_gtk.cpp). The product opens the dialogs from
// a module of their own on the first pick, so that the desktop role maps no
// GTK until then; the two sides may then hold separate copies of our
// libraries, so the dialogs get everything of the front's through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvaro::platform {

struct PickContext {
  uint64_t owner = 0;       // X11 window the dialog is modal for; 0: none
  std::string startFolder;  // empty: the toolkit's choice
  std::atomic<bool>* showing = nullptr;
  const ErrorKind* canceled = nullptr;  // the kind a cancel is reported with
};

struct PickBackend {
  Result<std::string> (*downloadDir)(const PickContext&);
  Result<std::string> (*savePath)(const PickContext&, const std::string& proposedName);
  Result<std::vector<std::string>> (*upload)(const PickContext&);
};

// The GTK dialogs; empty when they cannot be had.
const PickBackend* gtkPickBackend();

}  // namespace kelvaro::platform
