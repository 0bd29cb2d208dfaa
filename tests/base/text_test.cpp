/*
 * Pins down the text helpers with tables of input and expected output: trimming, UTF-8 repair,
 * base64, query escaping, and the two helpers for HTTP replies. Most rows sit on an edge, such as
 * cut-off sequences, missing padding or a body that just fits its limit.
 */
#include "base/text.h"
#include "base/http.h"

#include <gtest/gtest.h>

namespace kelvaro {
namespace {

TEST(TrimSpace, UnicodeSpaces) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000主机\u3000", "主机"},
      {"\u00a0\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085y", "y"},
      {"\u200bz", "\u200bz"},  // zero-width space is not white space
      {"", ""},
      {" \u3000 ", ""},
      {"\xff ", "\xff"},  // invalid bytes are kept, never eaten
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Utf8, ValidityAndSanitizing) {
  // The number of U+FFFD marks matters. A sequence cut short gives one for its two bytes, but in
  // the surrogate row the second byte cannot follow the first, so each of the three bytes gets its
  // own.
  struct Case {
    std::string in;
    bool valid;
    std::string sanitized;
  } cases[] = {
      {"plain", true, "plain"},
      {"中文", true, "中文"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xff" "b", false, "a\uFFFDb"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},           // overlong
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xE4\xB8", false, "\uFFFD"},                  // cut short
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
    EXPECT_EQ(sanitizeUtf8(c.in), c.sanitized) << c.in;
  }
}

TEST(Base64, PaddedAndUnpadded) {
  struct Case {
    std::string in;
    // An empty optional means the input was refused, which differs from the empty text that ""
    // decodes to. A lone "Z" carries 6 bits, too few for a byte.
    std::optional<std::string> want;
  } cases[] = {
      {"bHMgLWxh", "ls -la"},
      {"ZWNobyBoaQ==", "echo hi"},
      {"ZWNobyBoaQ", "echo hi"},
      {"", ""},
      {"Zm9v!", std::nullopt},
      {"Z", std::nullopt},
      {"Zg=a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64Decode(c.in), c.want) << c.in;
  EXPECT_EQ(base64Encode("echo hi"), "ZWNobyBoaQ==");
  // The length is passed because the text starts with a NUL, where a plain literal would end.
  EXPECT_EQ(base64Decode(base64Encode(std::string("\0\xff\x10", 3))), std::string("\0\xff\x10", 3));
}

TEST(Query, EscapeAndUnescape) {
  // A space becomes "+", and a character outside ASCII is escaped byte by byte, here as three
  // escapes.
  EXPECT_EQ(queryEscape("A-z_0.9~ +/:,\n分"), "A-z_0.9~+%2B%2F%3A%2C%0A%E5%88%86");
  EXPECT_EQ(queryUnescape("a+b%2c%E5%88%86"), std::optional<std::string>("a b,分"));
  EXPECT_EQ(queryUnescape(queryEscape("x y&z=1\n")), std::optional<std::string>("x y&z=1\n"));
  for (const char* bad : {"%zz", "abc%4", "%"}) EXPECT_FALSE(queryUnescape(bad)) << bad;
}

// A bad escape fails the whole text, or, when the caller keeps it, leaves
// that one "%" as it is and decodes the rest as usual.
TEST(Query, BadEscapesFailOrStay) {
  struct {
    const char* in;
    const char* kept;
  } cases[] = {
      {"%", "%"},           {"a%", "a%"},           {"%G1", "%G1"},       {"%1G", "%1G"},
      {"%4", "%4"},         {"ab%4", "ab%4"},       {"%%41", "%A"},       {"%+1", "% 1"},
      {"x%zz+%41", "x%zz A"}, {"%E5%88%8", "\xE5\x88%8"}, {"a+%", "a %"}, {"%41%", "A%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queryUnescape(c.in), std::nullopt) << c.in;
    // Gives the same result as the call above, which shows that Fail is the default.
    EXPECT_EQ(queryUnescape(c.in, BadEscape::Fail), std::nullopt) << c.in;
    EXPECT_EQ(queryUnescape(c.in, BadEscape::Keep), std::optional<std::string>(c.kept)) << c.in;
  }
  // Good escapes decode the same either way.
  for (const char* good : {"", "a+b%2c%E5%88%86", "%41%42", "100%25"})
    EXPECT_EQ(queryUnescape(good, BadEscape::Keep), queryUnescape(good)) << good;
}

TEST(HttpReply, StatusLineAndCappedBody) {
  EXPECT_EQ(httpStatusText("HTTP/1.1 204 No Content\r\n"), std::optional<std::string>("204 No Content"));
  EXPECT_EQ(httpStatusText("HTTP/2 200\r\n"), std::optional<std::string>("200"));
  // A byte that is not valid UTF-8 is replaced, so the status text can be shown.
  EXPECT_EQ(httpStatusText("HTTP/1.1 200 \xff\r\n"), std::optional<std::string>("200 \uFFFD"));
  EXPECT_FALSE(httpStatusText("Content-Type: text/plain\r\n"));

  std::string body;
  bool cut = false;
  EXPECT_TRUE(appendCapped(body, "abc", 5, cut));
  EXPECT_TRUE(appendCapped(body, "de", 5, cut));  // exactly the limit
  EXPECT_FALSE(cut);
  // Nothing fits any more: the body stays as it was and cut records the loss.
  EXPECT_FALSE(appendCapped(body, "f", 5, cut));
  EXPECT_TRUE(cut);
  EXPECT_EQ(body, "abcde");
}

}  // namespace
}  // namespace kelvaro
