/*
 * Reads the status line of an HTTP reply and gathers its body up to a limit the caller sets.
 */
#include "base/http.h"

#include "base/text.h"

namespace kelvaro {

std::optional<std::string> httpStatusText(std::string_view line) {
  if (!startsWith(line, "HTTP/")) return std::nullopt;
  size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return sanitizeUtf8(rest);
}

bool appendCapped(std::string& body, std::string_view data, size_t limit, bool& cut) {
  // The comparison keeps the unsigned subtraction from wrapping when body is already past limit;
  // room is then 0.
  size_t room = body.size() < limit ? limit - body.size() : 0;
  if (data.size() > room) {
    body.append(data.substr(0, room));
    cut = true;
    return false;
  }
  body.append(data);
  return true;
}

}  // namespace kelvaro
