// The whole recorder: mixed terminal streams: keystrokes, shell output and
// resizes in any order. No crash, no hang, bounded memory, and every result
// within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "termview/recorder.h"
#include "termview/recorder_text.h"

using namespace kelvaro::termview;

namespace {

void require(bool ok) {
  if (!ok) abort();
}

// A byte the terminal never shows: typed, it was not echoed, so it must
// never reach a command, an output or an echo.
constexpr char kUnshown = 'Q';
bool markersNamed = false;  // an "E" marker may name any text

void checkCommands(const std::vector<Command>& cmds) {
  for (const auto& c : cmds) {
    if (!markersNamed) {
      require(c.text.find(kUnshown) == std::string::npos);
      require(c.output.find(kUnshown) == std::string::npos);
    }
    require(c.seq != 0);
    require(!c.echo);
    require(runeCount(c.output) <= 500);
    require(!(c.outputSet && c.echoWait));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  markersNamed = false;
  auto rec = newRecorder([] { return std::chrono::system_clock::time_point{}; });
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Each event: one byte of kind and length, then that many bytes.
  while (!in.empty()) {
    uint8_t op = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    size_t len = std::min<size_t>(in.size(), (op >> 2) + 1);
    std::string_view chunk = in.substr(0, len);
    switch (op & 3) {
      case 0:
      case 1: {
        std::string shown(chunk);
        std::erase(shown, kUnshown);
        if (shown.find("133;E") != std::string::npos) markersNamed = true;
        RecorderOutput o = rec->Output(shown);
        require(o.data == shown);
        checkCommands(o.commands);
        in.remove_prefix(len);
        break;
      }
      case 2:
        checkCommands(rec->Input(chunk));
        in.remove_prefix(len);
        break;
      case 3:
        rec->SetSize(24, static_cast<int>(op >> 2) - 8);
        break;
    }
    for (const auto& e : rec->TakeEchoes()) {
      require(e.seq != 0);
      require(runeCount(e.text) <= 500);
      require(markersNamed || e.text.find(kUnshown) == std::string::npos);
    }
  }
  checkCommands(rec->Close());
  for (const auto& e : rec->TakeEchoes()) require(runeCount(e.text) <= 500);
  // The pure rules on the raw bytes too.
  (void)commandOpen(std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096)));
  (void)visibleCommand(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)lineHasPrompt(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
