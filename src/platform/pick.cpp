// The pickers' state and their front: each pick hands the dialogs what the
// main window set (owner, start folder) and the flag that gates its input.
#include <atomic>
#include <mutex>

#include "platform/pick.h"
#include "platform/pick_backend.h"

namespace kelvaro::platform {

const ErrorKind ErrPickCanceled{"pick canceled"};

bool pickCanceled(const Error& err) { return err.is(ErrPickCanceled); }

std::string safeSaveName(std::string_view name) {
  std::string s(name);
  // Each byte is replaced in place, so the length stays: "a/b" becomes "a_b".
  for (char& c : s)
    if (c == '/' || c == '\0') c = '_';
  return s;
}

namespace {

std::atomic<uint64_t> gOwner{0};
std::atomic<bool> gShowing{false};
std::mutex gStartMu;
std::string gStartFolder;

// Owner and start folder are copied for each pick, so a later setter call affects only later
// picks. The two pointers refer to objects of static lifetime: what is written through showing is
// what pickerShowing reads.
PickContext context() {
  PickContext ctx;
  ctx.owner = gOwner.load();
  {
    // Copying the string while another thread assigns it would be a data race.
    std::lock_guard l(gStartMu);
    ctx.startFolder = gStartFolder;
  }
  ctx.showing = &gShowing;
  ctx.canceled = &ErrPickCanceled;
  return ctx;
}

// Holds no state, and asks for the backend on each call: a null one fails that pick alone, and the
// next pick asks again.
class FrontPicker final : public Picker {
 public:
  Result<std::string> pickDownloadDir() override {
    const PickBackend* b = gtkPickBackend();
    if (!b) return Error(kPickSetupFailed);
    return b->downloadDir(context());
  }
  Result<std::string> pickSavePath(const std::string& name) override {
    const PickBackend* b = gtkPickBackend();
    if (!b) return Error(kPickSetupFailed);
    return b->savePath(context(), safeSaveName(name));
  }
  Result<std::vector<std::string>> pickUpload() override {
    const PickBackend* b = gtkPickBackend();
    if (!b) return Error(kPickSetupFailed);
    return b->upload(context());
  }
};

}  // namespace

Picker& nativePicker() {
  // Built on the first call, once even if threads race, and shared by all callers.
  static FrontPicker p;
  return p;
}

void setPickerOwner(uint64_t x11Window) { gOwner = x11Window; }
bool pickerShowing() { return gShowing; }
void setPickerStartFolder(const std::string& dir) {
  std::lock_guard l(gStartMu);
  gStartFolder = dir;
}

}  // namespace kelvaro::platform
