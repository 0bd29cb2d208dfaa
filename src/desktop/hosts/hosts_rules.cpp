/*
 * Holds the rules of the host screens that need no drawing: searching the list, sizing the card
 * grid, checking the form and keeping the split selection. A search passes through filterTerms,
 * which lowers the query and then every host's mark and IP with lowerText. The form's texts go
 * through termInput, which lets parsePort refuse a bad port before anything is copied. None of
 * these functions keeps state between calls.
 */
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "desktop/hosts/hosts.h"

namespace kelvaro::desktop {

// ASCII is lowered byte by byte. The first other character starts a run that reaches to the next
// ASCII byte, and ICU lowers that run as a whole.
std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  std::u16string src;
  while (i < s.size()) {
    char32_t cp = decodeUtf8(s, i);
    if (cp < 0x80) {  // the common case needs no ICU
      out.push_back(char(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
      continue;
    }
    // Full mapping works on strings (İ → i̇), so give ICU the rest of the run.
    src.clear();
    size_t j = i;
    for (char32_t c = cp;;) {
      if (c <= 0xFFFF) {
        src.push_back(char16_t(c));
      } else {
        // Splits a code point above U+FFFF into a surrogate pair: U+1F600 leaves 0xF600, which
        // gives 0xD83D and 0xDE00.
        c -= 0x10000;
        src.push_back(char16_t(0xD800 + (c >> 10)));
        src.push_back(char16_t(0xDC00 + (c & 0x3FF)));
      }
      if (j >= s.size() || static_cast<unsigned char>(s[j]) < 0x80) break;
      c = decodeUtf8(s, j);
    }
    i = j;
    // Lowering can lengthen text, as İ grows from one unit to two. The spare room matters because
    // a result that does not fit counts as a failure and would leave the run unlowered.
    std::u16string dst(src.size() * 3 + 4, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(dst.data()), int32_t(dst.size()),
                             reinterpret_cast<const UChar*>(src.data()), int32_t(src.size()), "", &err);
    if (U_FAILURE(err)) n = 0, dst = src;  // keep the text rather than lose it
    else dst.resize(size_t(n));
    for (size_t k = 0; k < dst.size(); ++k) {
      char32_t c = dst[k];
      if (c >= 0xD800 && c < 0xDC00 && k + 1 < dst.size()) c = 0x10000 + ((c - 0xD800) << 10) + (dst[++k] - 0xDC00);
      appendUtf8(out, c);
    }
  }
  return out;
}

Shared<Term> filterTerms(const Shared<Term>& list, std::string_view query) {
  const std::string lowered = lowerText(query);
  const std::string_view q = trimSpace(lowered);
  if (q.empty()) return list;
  std::vector<Term> out;
  for (const Term& t : list)
    if (lowerText(t.mark).find(q) != std::string::npos || lowerText(t.ip).find(q) != std::string::npos)
      out.push_back(t);
  return Shared<Term>(std::move(out));
}

cardGrid cardGridOf(const ui::Metric& m, int widthPx, size_t n) {
  cardGrid g;
  g.gap = m.dp(18);
  g.side = m.dp(24);
  const int minW = m.dp(230);
  g.avail = std::max(1, widthPx - 2 * g.side);
  // n cards have only n - 1 gaps between them, so one gap is added to the width before dividing.
  // At 1 px per dp and 1000 px, avail is 952 and 970 / 248 gives 3 columns of (952 - 36) / 3 = 305
  // px.
  g.cols = std::max(1, (g.avail + g.gap) / (g.gap + minW));
  if (g.cols == 1) {
    g.cardW = g.avail;
  } else {
    g.cardW = (g.avail - (g.cols - 1) * g.gap) / g.cols;
    if (g.cardW < 1) g.cardW = g.avail;
  }
  // Rounds up, so 7 hosts in 3 columns take 3 rows and no hosts take none.
  g.rows = int((n + size_t(g.cols) - 1) / size_t(g.cols));
  return g;
}

std::string hostLine(const Term& t) { return t.user.empty() ? t.ip : t.user + "@" + t.ip; }

std::string hostAddr(const Term& t) {
  std::string s = t.port <= 0 ? t.ip : t.ip + ":" + std::to_string(t.port);
  return t.user.empty() ? s : t.user + "@" + s;
}

Result<int64_t> parsePort(std::string_view s) {
  s = trimSpace(s);
  if (s.empty()) return int64_t(22);
  static const Error bad("端口不正确");
  bool neg = false;
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // Refuses a lone sign and a second one. from_chars reads a minus itself, so "--5" would
  // otherwise come out as port 5.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return bad;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return bad;  // too large
  if (neg) v = -v;
  if (v < 1 || v > 65535) return bad;
  return v;
}

// Only the port can make this fail. The password is the one text left untrimmed, since spaces may
// belong to it.
Result<service::TermInput> termInput(std::string_view mark, std::string_view ip, std::string_view port,
                                     std::string_view user, const std::string& password) {
  auto p = parsePort(port);
  if (!p) return p.error();
  service::TermInput in;
  in.mark = std::string(trimSpace(mark));
  in.ip = std::string(trimSpace(ip));
  in.port = *p;
  in.user = std::string(trimSpace(user));
  in.password = password;
  return in;
}

// The order of sel is the order of the screens. Removing 9 from {7, 9, 4} leaves {7, 4}, so host 4
// moves up from third to second; a new id is ignored once the selection is full.
void toggleSplit(std::vector<uint64_t>& sel, uint64_t id) {
  auto it = std::find(sel.begin(), sel.end(), id);
  if (it != sel.end()) sel.erase(it);
  else if (sel.size() < kSplitMax) sel.push_back(id);
}

std::string splitHint(size_t picked) {
  return "请选择 2～4 台服务器，按选择顺序排列（已选 " + std::to_string(picked) + "/" + std::to_string(kSplitMax) + "）";
}

std::string hostConfirmText(std::string_view name) {
  return "确定删除主机「" + std::string(name.empty() ? std::string_view("该主机") : name) + "」？";
}

}  // namespace kelvaro::desktop
