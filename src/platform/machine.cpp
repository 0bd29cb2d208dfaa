/*
 * Collects machine facts from the environment, system files and the C library. The lookups are
 * independent and can be called in any order; one that finds nothing gives an empty value instead
 * of an error.
 */
#include "platform/machine.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "base/text.h"

namespace kelvaro::platform {

std::string localZoneName() {
  // With TZ set the zone is TZ's own, which the next step reports as it stands.
  if (const char* tz = std::getenv("TZ"); tz && *tz) return "";
  char target[PATH_MAX];
  // readlink adds no terminator, so the view below takes its length from n.
  ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    std::string_view link(target, static_cast<size_t>(n));
    size_t at = link.rfind("zoneinfo/");
    if (at != std::string_view::npos) {
      // Skips the 9 characters of "zoneinfo/": /usr/share/zoneinfo/posix/Asia/Tokyo leaves
      // posix/Asia/Tokyo, and then Asia/Tokyo.
      std::string_view name = link.substr(at + 9);
      if (startsWith(name, "posix/")) name.remove_prefix(6);
      if (startsWith(name, "right/")) name.remove_prefix(6);
      if (!name.empty()) return std::string(name);
    }
  }
  std::ifstream f("/etc/timezone");
  std::string line;
  if (f && std::getline(f, line)) return std::string(trimSpace(line));
  return "";
}

// A TZ set to nothing gives "" here, not nullopt, although localZoneName treats it like an unset
// one.
std::optional<std::string> tzVariable() {
  const char* tz = std::getenv("TZ");
  if (!tz) return std::nullopt;
  return std::string(tz);
}

std::string localZoneAbbreviation() {
  time_t now = time(nullptr);
  struct tm tmv {};
  if (localtime_r(&now, &tmv) && tmv.tm_zone) return tmv.tm_zone;
  return "";
}

std::string systemName() { return "linux"; }

std::string cpuArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  struct utsname u {};
  return uname(&u) == 0 ? u.machine : "";
#endif
}

std::string deviceModel() {
  std::ifstream f("/sys/class/dmi/id/product_name");
  if (!f) return "";
  std::string line;
  std::getline(f, line);
  // The cut can split a multi-byte character, so it comes before the UTF-8 clean-up.
  if (line.size() > 256) line.resize(256);
  return sanitizeUtf8(trimSpace(line));
}

}  // namespace kelvaro::platform
