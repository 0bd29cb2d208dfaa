#include "termview/recorder_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "termview/recorder.h"

namespace kelvaro::termview {

namespace {

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeftBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlankOrTab(s[i])) ++i;
  return s.substr(i);
}

std::string_view trimRightCR(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == '\r') --n;
  return s.substr(0, n);
}

bool hasAtOrBracket(std::string_view s) { return s.find_first_of("@[") != std::string_view::npos; }

// Text without escape sequences; no copy when there is no ESC at all.
struct Stripped {
  std::string own;
  std::string_view view;
};

Stripped stripped(std::string_view b) {
  Stripped s;
  if (b.find('\x1b') == std::string_view::npos) {
    s.view = b;
  } else {
    s.own = stripANSI(b);
    s.view = s.own;
  }
  return s;
}

}  // namespace

std::string stripANSI(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  while (i < b.size()) {
    size_t esc = b.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(b.substr(i));
      break;
    }
    out.append(b.substr(i, esc - i));
    if (esc + 1 >= b.size()) {  // a lone ESC at the very end stays
      out.push_back('\x1b');
      break;
    }
    char kind = b[esc + 1];
    size_t j = esc + 2;
    if (kind == '[') {
      while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7e)) ++j;
      i = j < b.size() ? j + 1 : b.size();
    } else if (kind == ']') {
      while (j < b.size() && b[j] != '\x07' && b[j] != '\x1b') ++j;
      if (j >= b.size()) {
        i = b.size();
      } else if (b[j] == '\x07') {
        i = j + 1;
      } else {
        i = (j + 1 < b.size() && b[j + 1] == '\\') ? j + 2 : j + 1;
      }
    } else {
      // Intermediate bytes (ESC "(" "B") run up to the sequence's final byte.
      size_t k = esc + 1;
      while (k < b.size() && b[k] >= 0x20 && b[k] <= 0x2f) ++k;
      if (k == esc + 1)
        i = esc + 2;
      else if (k < b.size() && b[k] >= 0x30 && b[k] <= 0x7e)
        i = k + 1;
      else
        i = k;
    }
  }
  return out;
}

size_t runeLen(std::string_view b, size_t i) {
  unsigned char c = static_cast<unsigned char>(b[i]);
  if (c < 0x80) return 1;
  size_t n = utf8SequenceLength(b.substr(i, 4));
  return n == 0 ? 1 : n;
}

namespace {

// Length of the ASCII run the first `limit` bytes begin with, eight bytes at
// a time: rows and output are mostly ASCII.
size_t asciiPrefix(std::string_view b, size_t limit) {
  size_t i = 0;
  for (; i + 8 <= limit; i += 8) {
    uint64_t w;
    memcpy(&w, b.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < limit && static_cast<unsigned char>(b[i]) < 0x80) ++i;
  return i;
}

}  // namespace

size_t runeCount(std::string_view b) {
  size_t i = asciiPrefix(b, b.size());
  size_t n = i;
  for (; i < b.size(); ++n) i += static_cast<unsigned char>(b[i]) < 0x80 ? 1 : runeLen(b, i);
  return n;
}

size_t colOffset(std::string_view b, long n) {
  if (n <= 0) return 0;
  // No character is shorter than a byte: n of them reach past the end.
  if (static_cast<size_t>(n) >= b.size()) return b.size();
  size_t i = asciiPrefix(b, std::min(static_cast<size_t>(n), b.size()));
  for (long k = static_cast<long>(i); k < n && i < b.size(); ++k)
    i += static_cast<unsigned char>(b[i]) < 0x80 ? 1 : runeLen(b, i);
  return i;
}

std::string_view cutRunes(std::string_view text, long n) {
  if (n < 1 || text.empty()) return {};
  return text.substr(0, colOffset(text, n));
}

bool blankText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return isBlank(text.substr(i));
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  }
  return true;
}

bool mayHoldPrompt(std::string_view text) {
  static constexpr auto kEnds = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'$', '#', '%', '>', '\xe2', '\xce', '\xc2', '\xee'}) t[c] = true;
    return t;
  }();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: rows and output lines are read for these
  // bytes again and again (short ones, as a number on its own line, only
  // byte by byte).
  if (text.size() >= 16) {
    const __m128i dollar = _mm_set1_epi8('$'), hash = _mm_set1_epi8('#'), percent = _mm_set1_epi8('%'),
                  angle = _mm_set1_epi8('>'), arrow = _mm_set1_epi8('\xe2'), lambda = _mm_set1_epi8('\xce'),
                  guillemet = _mm_set1_epi8('\xc2'), powerline = _mm_set1_epi8('\xee');
    for (; i + 16 <= text.size(); i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dollar), _mm_cmpeq_epi8(v, hash)),
                                 _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, percent), _mm_cmpeq_epi8(v, angle)),
                                              _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, arrow),
                                                                        _mm_cmpeq_epi8(v, powerline)),
                                                           _mm_or_si128(_mm_cmpeq_epi8(v, lambda),
                                                                        _mm_cmpeq_epi8(v, guillemet)))));
      if (_mm_movemask_epi8(hit) != 0) return true;
    }
  }
#endif
  for (; i < text.size(); ++i)
    if (kEnds[static_cast<unsigned char>(text[i])]) return true;
  return false;
}

bool isBarePrompt(std::string_view b) {
  std::string_view t = trimRightCR(trimLeftBlanks(b));
  if (t.empty() || t.size() > 256) return false;
  if (endsWith(t, "$ ") || endsWith(t, "# ") || endsWith(t, "% ") || endsWith(t, "\u276f") ||
      endsWith(t, "\u279c"))
    return true;
  return t.back() == '#' && hasAtOrBracket(t);
}

size_t promptCut(std::string_view b) {
  // Equivalent to testing every prefix with isBarePrompt, shortest first,
  // but jumping between the bytes that can end a prompt ("$", "#", "%" and
  // the first byte of the two arrows). A prefix ending in CR trims back to
  // a shorter one already tested.
  size_t limit = std::min<size_t>(b.size(), 256);
  size_t start = 0;
  while (start < limit && isBlankOrTab(b[start])) ++start;
  if (start >= limit) return 0;
  const char* base = b.data();
  auto next = [&](char c, size_t from) -> size_t {
    if (from >= limit) return limit;
    const void* p = memchr(base + from, c, limit - from);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - base) : limit;
  };
  size_t at = next('@', start), br = next('[', start);
  size_t firstAtOrBracket = std::min(at, br);
  size_t nd = next('$', start), nh = next('#', start), np = next('%', start), ne = next('\xe2', start);
  for (;;) {
    size_t p = std::min({nd, nh, np, ne});
    if (p >= limit) return 0;
    char c = b[p];
    if (c == '#' && firstAtOrBracket < p) return p + 1;
    if (c != '\xe2') {
      if (p + 2 <= limit && b[p + 1] == ' ') return p + 2;
    } else if (p + 3 <= limit && ((b[p + 1] == '\x9d' && b[p + 2] == '\xaf') || (b[p + 1] == '\x9e' && b[p + 2] == '\x9c'))) {
      return p + 3;
    }
    if (p == nd) nd = next('$', p + 1);
    if (p == nh) nh = next('#', p + 1);
    if (p == np) np = next('%', p + 1);
    if (p == ne) ne = next('\xe2', p + 1);
  }
}

size_t shellPromptCut(std::string_view row) {
  Stripped s = stripped(row);
  std::string_view x = trimRightCR(s.view);
  size_t cr = x.rfind('\r');
  if (cr != std::string_view::npos) x = x.substr(cr + 1);
  size_t n = promptCut(x);
  if (n == 0) return 0;
  std::string_view prompt = trimLeftBlanks(x.substr(0, n));
  if (hasAtOrBracket(prompt)) return n;
  if (prompt.size() <= 16 && isBarePrompt(prompt) &&
      prompt.find_first_of("0123456789") == std::string_view::npos)
    return n;
  return 0;
}

bool lineHasPrompt(std::string_view line) {
  Stripped s = stripped(line);
  std::string_view x = trimRightCR(trimLeftBlanks(s.view));
  if (x.empty() || x.size() > 512) return false;
  if (isBarePrompt(x)) return true;
  for (std::string_view pat : {std::string_view("$ "), std::string_view("# "), std::string_view("% ")}) {
    for (size_t p = x.find(pat); p != std::string_view::npos; p = x.find(pat, p + 1)) {
      if (isBarePrompt(x.substr(0, p + pat.size()))) return true;
    }
  }
  return false;
}

std::string visibleCommand(std::string_view row) {
  Stripped s = stripped(row);
  std::string_view x = trimRightCR(s.view);
  size_t n = promptCut(x);
  if (n > 0) {
    bool promptEndsBlank = isBlankOrTab(x[n - 1]);
    x = x.substr(n);
    if (!promptEndsBlank && !x.empty() && isBlankOrTab(x[0])) x = x.substr(1);
  }
  if (x == ">") return {};
  if (x.substr(0, 2) == "> ") x = x.substr(2);
  return std::string(x);
}

bool freshPrompt(std::string_view row) { return shellPromptCut(row) > 0 && isBlank(visibleCommand(row)); }

// ---- command completeness ----

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// The text without heredoc bodies (and their terminator lines): quotes or
// keywords inside a body are data, not shell syntax.
std::string withoutHeredocBodies(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string pending;
  bool first = true;
  for (std::string_view raw : splitLines(text)) {
    std::string_view line = trimRightCR(raw);
    if (!pending.empty()) {
      if (line == pending) pending.clear();
      continue;
    }
    pending = heredocWord(line);
    if (!first) out.push_back('\n');
    out.append(raw);
    first = false;
  }
  return out;
}

struct Token {
  std::string word;
  bool commandPosition = false;
};

bool isReserved(std::string_view w, std::initializer_list<std::string_view> set) {
  // Keywords are a few bytes: compared here, not through a call.
  for (auto s : set) {
    if (s.size() != w.size()) continue;
    size_t i = 0;
    while (i < s.size() && s[i] == w[i]) ++i;
    if (i == s.size()) return true;
  }
  return false;
}

// Words outside quotes, each marked whether it stands where a command may
// begin (so that keywords count there only, never as arguments).
std::vector<Token> shellTokens(std::string_view text) {
  std::vector<Token> tokens;
  tokens.reserve(16);  // a command line's words, mostly, without regrowing
  std::string word;
  bool inWord = false;
  bool cmdPos = true;
  bool wordAtCmdPos = true;
  auto endWord = [&] {
    if (inWord && !word.empty()) {
      tokens.push_back({word, wordAtCmdPos});
      // Reserved words that are followed by a command.
      cmdPos = wordAtCmdPos && isReserved(word, {"then", "do", "else", "elif", "if", "while", "until", "!",
                                                 "time", "{"});
    }
    word.clear();
    inWord = false;
  };
  auto addByte = [&](char c) {
    if (!inWord) {
      inWord = true;
      wordAtCmdPos = cmdPos;
    }
    word.push_back(c);
  };
  enum { kNone, kSingle, kDouble } quote = kNone;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == kSingle) {
      if (c == '\'') quote = kNone;
      continue;
    }
    if (quote == kDouble) {
      if (c == '\\' && i + 1 < text.size())
        ++i;
      else if (c == '"')
        quote = kNone;
      continue;
    }
    switch (c) {
      case '\\':
        if (!inWord) {
          inWord = true;
          wordAtCmdPos = cmdPos;
        }
        if (i + 1 < text.size()) ++i;
        break;
      case '\'':
      case '"':
        if (!inWord) {
          inWord = true;
          wordAtCmdPos = cmdPos;
        }
        quote = c == '\'' ? kSingle : kDouble;
        break;
      case ' ':
      case '\t':
        endWord();
        break;
      case '\n':
        endWord();
        cmdPos = true;
        break;
      case ';':
        endWord();
        // ";;", ";&" and ";;&" end a case clause: a word of their own.
        if (i + 1 < text.size() && (text[i + 1] == ';' || text[i + 1] == '&')) {
          ++i;
          if (text[i] == ';' && i + 1 < text.size() && text[i + 1] == '&') ++i;
          tokens.push_back({";;", false});
        }
        cmdPos = true;
        break;
      case '|':
        endWord();
        cmdPos = true;
        break;
      case '&': {
        bool redirect = (i > 0 && (text[i - 1] == '>' || text[i - 1] == '<')) ||
                        (i + 1 < text.size() && text[i + 1] == '>');
        if (redirect) {
          addByte(c);
        } else {
          endWord();
          cmdPos = true;
        }
        break;
      }
      case '(':
      case ')':
      case '{':
      case '}': {
        endWord();
        bool at = cmdPos;
        tokens.push_back({std::string(1, c), at});
        cmdPos = c == '(' || c == ')' || (c == '{' && at);
        break;
      }
      default:
        addByte(c);
    }
  }
  endWord();
  return tokens;
}

}  // namespace

bool trailingEscape(std::string_view text) {
  std::string_view t = trimRightBlanks(text);
  size_t n = 0;
  while (n < t.size() && t[t.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

bool unclosedQuote(std::string_view text) {
  enum { kNone, kSingle, kDouble } q = kNone;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (q == kSingle) {
      if (c == '\'') q = kNone;
    } else if (q == kDouble) {
      if (c == '\\' && i + 1 < text.size())
        ++i;
      else if (c == '"')
        q = kNone;
    } else {
      if (c == '\\' && i + 1 < text.size())
        ++i;
      else if (c == '\'')
        q = kSingle;
      else if (c == '"')
        q = kDouble;
    }
  }
  return q != kNone;
}

std::string heredocWord(std::string_view line) {
  enum { kNone, kSingle, kDouble } q = kNone;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (q == kSingle) {
      if (c == '\'') q = kNone;
      continue;
    }
    if (q == kDouble) {
      if (c == '\\' && i + 1 < line.size())
        ++i;
      else if (c == '"')
        q = kNone;
      continue;
    }
    if (c == '\\' && i + 1 < line.size()) {
      ++i;
      continue;
    }
    if (c == '\'') {
      q = kSingle;
      continue;
    }
    if (c == '"') {
      q = kDouble;
      continue;
    }
    if (c != '<' || i + 1 >= line.size() || line[i + 1] != '<') continue;
    if (i + 2 < line.size() && line[i + 2] == '<') {
      // A here-string: no terminator line follows.
      while (i + 1 < line.size() && line[i + 1] == '<') ++i;
      continue;
    }
    std::string_view rest = trimLeftBlanks(line.substr(i + 2));
    if (!rest.empty() && rest[0] == '-') rest = trimLeftBlanks(rest.substr(1));
    while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\'' || rest.back() == '"')) rest.remove_suffix(1);
    size_t n = 0;
    while (n < rest.size()) {
      char w = rest[n];
      bool ok = (w >= 'A' && w <= 'Z') || (w >= 'a' && w <= 'z') || (w >= '0' && w <= '9') || w == '_' || w == '-';
      if (!ok) break;
      ++n;
    }
    if (n > 0 && !(rest[0] >= '0' && rest[0] <= '9') && rest[0] != '-') return std::string(rest.substr(0, n));
  }
  return {};
}

bool heredocPending(std::string_view text) {
  std::string pending;
  for (std::string_view raw : splitLines(text)) {
    std::string_view line = trimRightCR(raw);
    if (pending.empty()) {
      pending = heredocWord(line);
    } else if (line == pending) {
      pending.clear();
    }
  }
  return !pending.empty();
}

namespace {

bool blockPendingIn(const std::vector<Token>& tokens) {
  // Each open block, and whether it can end with "end": a loop or an "if"
  // whose body began without "do" or "then" is fish's, which "end" closes.
  // A case reads its word, "in", then patterns up to their ")" (no
  // subshell) and a body up to ";;" or "esac"; fish's switch has cases of
  // its own, which open nothing. A function is fish's up to its "end"
  // unless a brace begins its body (the shells' "function f {").
  enum Kind : unsigned char { kPlain, kCase, kSwitch, kFunction };
  enum CaseAt : unsigned char { kSubject, kIn, kPattern, kPatternOn, kBody };
  struct Block {
    bool endable;
    Kind kind = kPlain;
    CaseAt at = kSubject;
  };
  std::vector<Block> open;
  for (const Token& t : tokens) {
    const std::string& w = t.word;
    if (!open.empty() && open.back().kind == kCase) {
      Block& c = open.back();
      bool taken = true;
      switch (c.at) {
        case kSubject:
          // A word all in quotes makes no token: "in" comes first then.
          if (w == "(" || w == ")")
            taken = false;
          else
            c.at = w == "in" ? kPattern : kIn;
          break;
        case kIn:
          if (w == "in")
            c.at = kPattern;
          else
            taken = false;
          break;
        case kPattern:
        case kPatternOn:
          if (w == "esac" && c.at == kPattern)
            open.pop_back();
          else if (w == ")")
            c.at = kBody;
          else if (w != ";;")
            c.at = kPatternOn;
          break;
        case kBody:
          if (w == ";;")
            c.at = kPattern;
          else if (w == "esac" && t.commandPosition)
            open.pop_back();
          else
            taken = false;
          break;
      }
      if (taken) continue;
    }
    if (w == "(") {
      open.push_back({false});
    } else if (w == ")") {
      if (!open.empty()) open.pop_back();
    } else if (!t.commandPosition) {
      continue;
    } else if (isReserved(w, {"if", "for", "until", "while"})) {
      open.push_back({true});
    } else if (w == "switch") {
      open.push_back({true, kSwitch});
    } else if (w == "function") {
      open.push_back({true, kFunction});
    } else if (w == "begin") {
      open.push_back({true});
    } else if (w == "case") {
      if (open.empty() || open.back().kind != kSwitch) open.push_back({false, kCase});
    } else if (w == "{") {
      if (!open.empty() && open.back().kind == kFunction) open.pop_back();
      open.push_back({false});
    } else if (isReserved(w, {"do", "then"})) {
      if (!open.empty()) open.back().endable = false;
    } else if (isReserved(w, {"}", "fi", "done", "esac"})) {
      if (!open.empty()) open.pop_back();
    } else if (w == "end") {
      if (!open.empty() && open.back().endable) open.pop_back();
    }
  }
  return !open.empty();
}

// The text's last word is a keyword that wants more after it; the text is
// trimmed of blanks at its end, the tokens are its own.
bool connectorWordIn(std::string_view t, const std::vector<Token>& tokens) {
  if (tokens.empty() || !tokens.back().commandPosition) return false;
  for (std::string_view w : {"do", "then", "else", "elif"}) {
    if (tokens.back().word == w && hasSuffixWord(t, w)) return true;
  }
  return false;
}

bool connectorSign(std::string_view t) { return endsWith(t, "&&") || endsWith(t, "||") || endsWith(t, "|"); }

}  // namespace

bool blockPending(std::string_view text) { return blockPendingIn(shellTokens(text)); }

bool hasSuffixWord(std::string_view text, std::string_view word) {
  if (!endsWith(text, word)) return false;
  if (text.size() == word.size()) return true;
  char before = text[text.size() - word.size() - 1];
  return before == ' ' || before == '\t' || before == '\n' || before == ';';
}

bool endsWithConnector(std::string_view text) {
  std::string_view t = trimRightBlanks(text);
  return connectorSign(t) || connectorWordIn(t, shellTokens(t));
}

// Whether the text may leave a command open at all: only quotes, escapes,
// heredocs, connectors, brackets and the block keywords can. Most command
// lines have none of them, and the full test tokenizes the text.
static bool mayBeOpen(std::string_view text) {
  size_t word = 0;  // start of the current run of letters
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ' ';
    if (c >= 'a' && c <= 'z') continue;
    // Those words are two to eight letters long.
    if (i - word >= 2 && i - word <= 8) {
      std::string_view w = text.substr(word, i - word);
      if (isReserved(w, {"if", "elif", "for", "case", "until", "while", "do", "then", "else", "end", "switch",
                         "begin", "function"}))
        return true;
    }
    word = i + 1;
    switch (c) {
      case '\'':
      case '"':
      case '\\':
      case '<':
      case '|':
      case '&':
      case '{':
      case '(':
        return true;
      default: break;
    }
  }
  return false;
}

// What blockPending and endsWithConnector tell, from one tokenization. With
// no escape or quote left open at its end, the text tokenizes as it does
// trimmed of its blanks there.
static bool codeOpen(std::string_view code) {
  if (trailingEscape(code) || unclosedQuote(code)) return true;
  std::vector<Token> tokens = shellTokens(code);
  if (blockPendingIn(tokens)) return true;
  std::string_view t = trimRightBlanks(code);
  return connectorSign(t) || connectorWordIn(t, tokens);
}

bool commandOpen(std::string_view text) {
  if (!mayBeOpen(text)) return false;
  // Without "<<" there is no heredoc: the code is the text as it stands.
  if (text.find("<<") == std::string_view::npos) return codeOpen(text);
  if (heredocPending(text)) return true;
  return codeOpen(withoutHeredocBodies(text));
}

std::string decodeCommand(std::string_view payload) {
  auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
  std::optional<std::string> out;
  // Most shells send it without blanks: decoded where it stands.
  if (std::none_of(payload.begin(), payload.end(), blank)) {
    out = base64Decode(payload);
  } else {
    std::string compact;
    compact.reserve(payload.size());
    for (char c : payload)
      if (!blank(c)) compact.push_back(c);
    out = base64Decode(compact);
  }
  if (!out || !isValidUtf8(*out)) return {};
  return std::move(*out);
}

}  // namespace kelvaro::termview
