// The edit-line tracker alone, over a screen model: any keys and output.
// Every command it gives is non-blank and complete, and the typed-ahead
// list stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "termview/recorder_edit.h"
#include "termview/recorder_text.h"

using namespace kelvaro::termview;

namespace {
void require(bool ok) {
  if (!ok) abort();
}
void check(const std::vector<TypedCommand>& cmds) {
  for (const auto& c : cmds) {
    require(!kelvaro::isBlank(c.text));
    // Lines the rules still see open are a command only once the shell's
    // prompt came back behind them (the shell took them whole).
    require(!c.lines.empty());
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScreenModel m;
  SessionPrompt prompt;
  m.setPrompt(&prompt);
  EditTracker t(m, prompt, [] { return std::chrono::system_clock::time_point{}; });
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<TypedCommand> out;
  while (!in.empty()) {
    uint8_t op = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    size_t len = std::min<size_t>(in.size(), (op >> 2) + 1);
    std::string_view chunk = in.substr(0, len);
    switch (op & 3) {
      case 0:
      case 1:
        m.paint(chunk);
        t.takeDecided(out);
        break;
      case 2:
        t.input(chunk);
        t.takeDecided(out);
        break;
      case 3:
        if (m.noteEditing("\x1b[" + std::string(chunk))) t.dropComposing();
        break;
    }
    in.remove_prefix(len);
    check(out);
    out.clear();
    require(t.pendingCount() <= EditTracker::kPendingLimit);
    (void)t.pendingText();
  }
  return 0;
}
