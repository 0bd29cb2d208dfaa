// Pieces of reading an HTTP reply that every HTTP client of ours shares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaro {

// For a status line ("HTTP/1.1 200 OK\r\n"): the text after the version
// ("200 OK"), as valid UTF-8. nullopt for any other header line.
std::optional<std::string> httpStatusText(std::string_view headerLine);

// Appends data to body up to limit bytes in all. Returns false when data went
// past the limit: the rest is dropped and cut is set.
bool appendCapped(std::string& body, std::string_view data, size_t limit, bool& cut);

}  // namespace kelvaro
