/*
 * Checks, converts, trims and compares text without using the locale. utf8SequenceLength decides
 * what is well-formed: decoding, validation, cleaning and trimming all ask it, so a change there
 * reaches all four. Base64 encoding and decoding share one alphabet, and the query functions work
 * on single bytes, whatever characters those form. No call leaves state behind for the next.
 * trimSpace returns a view into its argument, so the caller's bytes must outlive the result.
 */
#include "base/text.h"

#include <array>

namespace kelvaro {

namespace {

bool isSpaceCodePoint(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the last code point ending at s[end-1]; returns its start, or
// npos when the bytes there are not a well-formed sequence.
size_t lastCodePointStart(std::string_view s, size_t end) {
  size_t start = end;
  // Four bytes is the longest sequence, so a lead byte must turn up within four steps back.
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
      // The sequence must end exactly at end. For the bytes 41 80 the step back reaches 41, whose
      // length is 1 and not 2, so the stray 80 gives npos.
      if (utf8SequenceLength(s.substr(start)) == end - start) return start;
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  // Only the second byte has a range that depends on the lead. After E0 and F0 the raised lower
  // bound shuts out overlong forms, after ED the lowered upper bound shuts out surrogates, and
  // after F4 it shuts out values past U+10FFFF. C0 and C1 could only start overlong forms, so they
  // match no branch below.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  return n;
}

// i must be below s.size(): at the end the length is 0 as well, and i would step past the text.
// The advance of at least one byte is what lets callers loop on i.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  size_t n = utf8SequenceLength(s.substr(i));
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  char32_t cp;
  switch (n) {
    case 1: cp = b(0); break;
    case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    // For example E2 82 AC gives 2000 + 80 + 2C in hex, which is U+20AC.
    case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default:
      cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  i += n;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the appended
  // bytes well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example U+00E9 becomes C3 A9: the upper bits 3 go into the lead, the lower six bits 29
    // into the second byte.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t i = begin;
    size_t n = utf8SequenceLength(s.substr(i));
    // An ill-formed byte counts as content: it ends the trimming and stays in the result.
    if (n == 0) break;
    char32_t c = decodeUtf8(s, i);
    if (!isSpaceCodePoint(c)) break;
    begin = i;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = lastCodePointStart(s, end);
    if (start == std::string_view::npos || start < begin) break;
    size_t i = start;
    if (!isSpaceCodePoint(decodeUtf8(s, i))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8SequenceLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceLength(s.substr(i));
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    // Skip the maximal prefix of a sequence that could have been valid.
    size_t skip = 1;
    unsigned char lead = static_cast<unsigned char>(s[i]);
    // The lead byte says how many bytes the sequence wanted. E2 82 followed by 41 is skipped as
    // two bytes and gives one U+FFFD, while in E0 80 the 80 is out of range, so each byte gives
    // its own.
    size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    while (skip < want && i + skip < s.size() &&
           (static_cast<unsigned char>(s[i + skip]) & 0xC0) == 0x80) {
      // Stop where the second byte is outside the lead's allowed range.
      if (skip == 1) {
        unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        // These ranges repeat those in utf8SequenceLength and must change together with them.
        if ((lead == 0xE0 && c1 < 0xA0) || (lead == 0xED && c1 > 0x9F) ||
            (lead == 0xF0 && c1 < 0x90) || (lead == 0xF4 && c1 > 0x8F) || lead > 0xF4)
          break;
      }
      ++skip;
    }
    out += "\xEF\xBF\xBD";
    i += skip;
  }
  return out;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeB64Table() {
  std::array<int8_t, 256> t{};
  // Zero is the value of A, so characters outside the alphabet need -1 as their mark.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kB64Table = makeB64Table();
}  // namespace

std::optional<std::string> base64Decode(std::string_view s) {
  size_t pad = 0;
  // Padding is taken off only when the whole length is a multiple of four. In any other text an =
  // stays in body, where the table rejects it.
  if (s.size() % 4 == 0 && !s.empty()) {
    if (s.back() == '=') ++pad;
    if (s.size() >= 2 && s[s.size() - 2] == '=') ++pad;
  }
  std::string_view body = s.substr(0, s.size() - pad);
  // One character left over holds six bits, too few for a byte.
  if (body.size() % 4 == 1) return std::nullopt;
  // Every character gives six bits: exactly size * 3 / 4 whole bytes.
  std::string out(body.size() * 3 / 4, '\0');
  size_t n = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : body) {
    int v = kB64Table[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    // At most six bits are still pending here, so the older bits shifted out at the top have
    // already been written. QUI= has the values 16, 20 and 8 and yields the two bytes AB; two zero
    // bits remain.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero for a canonical encoding; accept either way
  // as decoders commonly do.
  return out;
}

std::string base64Encode(std::string_view s) {
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(s[i]) << 16) |
                 (static_cast<unsigned char>(s[i + 1]) << 8) | static_cast<unsigned char>(s[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i < s.size()) {
    // One or two bytes are left, placed as if zeros followed them. A alone gives the values 16 and
    // 16, hence QQ and two padding signs.
    uint32_t v = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < s.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> queryUnescape(std::string_view s, BadEscape bad) {
  auto hexValue = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text; a % too near the end counts as malformed.
      const int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (bad == BadEscape::Fail) return std::nullopt;
        // Only the % is kept, and the characters after it are read afresh: under Keep, %%41
        // becomes %A.
        out += c;
        continue;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass unchanged and the length
  // stays the same.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr stops at the end of s, so a text shorter than the prefix compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace kelvaro
