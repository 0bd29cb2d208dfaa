// Small text helpers shared by every module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaro {

// Strips Unicode white space at both ends: ASCII \t \n \v \f \r and space,
// U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::string_view trimSpace(std::string_view s);
bool isBlank(std::string_view s);

// True when s is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view s);
// s with every ill-formed sequence replaced by U+FFFD, one per maximal bad subpart.
std::string sanitizeUtf8(std::string_view s);
// Length of the well-formed UTF-8 sequence at s[0], or 0 when it is ill-formed
// or cut short.
size_t utf8SequenceLength(std::string_view s);
// Decodes one code point at s[i] and advances i; ill-formed input yields U+FFFD
// and advances by one byte.
char32_t decodeUtf8(std::string_view s, size_t& i);
void appendUtf8(std::string& out, char32_t cp);

// Standard Base64 (RFC 4648 alphabet), padding optional; nullopt on any other
// character, misplaced padding or an impossible length.
std::optional<std::string> base64Decode(std::string_view s);
std::string base64Encode(std::string_view s);

// URL query form encoding: letters, digits and "-_.~" stay, a blank becomes
// "+", every other byte is %XX with upper-case hex digits.
std::string queryEscape(std::string_view s);
// What the reverse does with a "%" not followed by two hex digits: fail, or
// keep that "%" as a plain character and go on after it.
enum class BadEscape { Fail, Keep };
// The reverse; nullopt on a malformed % escape under BadEscape::Fail (never
// under BadEscape::Keep).
std::optional<std::string> queryUnescape(std::string_view s, BadEscape bad = BadEscape::Fail);

std::string toLowerAscii(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace kelvaro
