/*
 * Draws random bytes from the Linux getrandom call and writes bytes as hex text.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace kelvaro {

Result<std::string> secureRandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    // A call may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // until got reaches n.
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("random: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string hexLower(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace kelvaro
