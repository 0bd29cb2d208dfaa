/*
 * Supplies a RunWindow that always fails, without opening a window.
 */
#include "termview/window.h"

namespace kelvaro::termview {

Status RunWindow(const std::string&) { return Error("terminal window is not available in this build"); }

}  // namespace kelvaro::termview
