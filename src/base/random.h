#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace kelvaro {

// Bytes from the operating system's secure random source.
Result<std::string> secureRandomBytes(size_t n);
// Lower-case hexadecimal text of the bytes.
std::string hexLower(const std::string& bytes);

}  // namespace kelvaro
