// The output capture alone: any output text, both kinds of capture. Results
// stay within 500 characters and come at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "termview/recorder_capture.h"
#include "termview/recorder_text.h"

using namespace kelvaro::termview;

namespace {
void require(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  EchoCap c;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool attach = in[0] & 1;
  in.remove_prefix(1);
  c.start(1, in.substr(0, std::min<size_t>(in.size(), 8)), attach);
  int results = 0;
  while (!in.empty()) {
    size_t len = std::min<size_t>(in.size(), static_cast<uint8_t>(in[0]) % 64 + 1);
    if (auto s = c.feed(in.substr(0, len))) {
      ++results;
      require(runeCount(s->text) <= EchoCap::kLimit);
    }
    require(runeCount(c.text(true)) <= EchoCap::kLimit);
    in.remove_prefix(len);
  }
  if (auto s = c.seal(true)) {
    ++results;
    require(runeCount(s->text) <= EchoCap::kLimit);
  }
  require(results <= 1);
  return 0;
}
