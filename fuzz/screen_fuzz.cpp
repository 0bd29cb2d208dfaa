// The screen model alone: any text and escape sequences keep it within its
// bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "termview/recorder_screen.h"

using namespace kelvaro::termview;

namespace {
// A failed check aborts even in builds with NDEBUG, where assert would vanish.
void require(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScreenModel m;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Each event: one byte of kind and length, then that many bytes.
  while (!in.empty()) {
    uint8_t op = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    // The low two bits of op choose the action; the other six give a length of 1 to 64, cut to the
    // bytes left.
    size_t len = std::min<size_t>(in.size(), (op >> 2) + 1);
    std::string_view chunk = in.substr(0, len);
    switch (op & 3) {
      case 0:
        m.paint(chunk);
        m.note(chunk);
        break;
      case 1: {
        std::string seq = "\x1b[" + std::string(chunk);
        (void)m.noteEditing(seq);
        m.paintEscape(seq);
        m.note(seq);
        break;
      }
      case 2:
        // Widths run from -8 to 55, so zero and negative ones are tried too.
        m.setCols(static_cast<long>(op >> 2) - 8);
        // This event takes no payload: the next round reads the chunk's first byte as its op, and
        // the loop still ends because this op is already consumed.
        len = 0;
        break;
      case 3:
        m.noteTailEnd();
        (void)m.logicalLine();
        len = 0;
        break;
    }
    in.remove_prefix(len);
    require(m.crow() >= 0 && m.crow() <= ScreenModel::kMaxCursorRow);
    require(m.ccol() >= 0);
    require(m.tailSize() <= ScreenModel::kTailLimit);
  }
  require(m.rows().size() <= ScreenModel::kMaxCursorRow + 2);
  for (const auto& row : m.rows()) require(row.size() <= ScreenModel::kRowLimit + 4);
  return 0;
}
