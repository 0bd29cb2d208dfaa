// Where the installed system fonts are: the fallback for characters the
// program's own font collection lacks.
#pragma once

#include <optional>
#include <string>

namespace kelvaro::platform {

struct SystemFontFile {
  std::string path;
  int index = 0;       // face index within a collection
  std::string family;  // empty when the system does not name it
};

// An installed scalable face that has the code point, or nothing. `failed`
// tells a lookup that could not be made (no font configuration) from one
// that found nothing. Safe to call from any thread.
std::optional<SystemFontFile> SystemFontFor(char32_t cp, bool* failed = nullptr);

}  // namespace kelvaro::platform
