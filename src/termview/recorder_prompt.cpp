#include "termview/recorder_prompt.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "termview/recorder.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {

namespace {

bool mentionsSecret(std::string_view s) {
  std::string low = toLowerAscii(s);
  for (std::string_view w : {"password", "passphrase", "passcode", "pin:", "secret", "token", "\xe5\xaf\x86\xe7\xa0\x81"})
    if (low.find(w) != std::string::npos) return true;
  return false;
}

// A continuation prompt ("> ", "for> ", "dquote> ") is no session prompt,
// nor a REPL's made of angles alone (Python's ">>> "): the lines typed
// behind them are a program's input, not the shell's commands.
bool continuationOnly(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || s[i] == ' ')) ++i;
  if (s.substr(i) == "> ") return true;
  return i == 0 && s.size() >= 2 && s.find_first_not_of('>') == s.size() - 1 && s.back() == ' ';
}

std::string_view afterLastCR(std::string_view row) {
  while (!row.empty() && row.back() == '\r') row.remove_suffix(1);
  const void* cr = row.empty() ? nullptr : memrchr(row.data(), '\r', row.size());
  return cr ? row.substr(static_cast<size_t>(static_cast<const char*>(cr) - row.data()) + 1) : row;
}

}  // namespace

void SessionPrompt::learn(std::string_view shown) {
  // Most lines begin behind the same prompt as the one before.
  if (shown == lastShown_) return;
  lastShown_.assign(shown);
  std::string s = stripANSI(shown);
  std::string_view v = afterLastCR(s);
  size_t lead = 0;
  while (lead < v.size() && (v[lead] == ' ' || v[lead] == '\t')) ++lead;
  v = v.substr(lead);
  if (v.size() < 2 || v.size() > 256 || !isValidUtf8(v) || mentionsSecret(v) || continuationOnly(v)) return;
  // Output that ended without a line feed in front of a known prompt
  // ("abc# "): no new prompt.
  if (size_t n = endingPrompt(v); n > 0 && n < v.size()) return;
  // The marks prompts end in: the shells' own, and the glyphs themed ones
  // use (arrows, chevrons, a lambda, a powerline segment's end).
  bool shaped = false;
  for (std::string_view end : {"$ ", "# ", "% ", "> ", "\u276f ", "\u279c ", "\u276f", "\u279c", "\u03bb ", "\u00bb ",
                               "\u2192 ", "\u25b6 ", "\u27a4 ", "\u2771 ", "\ue0b0 ", "\ue0b1 "})
    if (endsWith(v, end)) shaped = true;
  // Or they begin with such a glyph, the directory and a branch behind it
  // ("\u279c  ~ git:(main) "), a blank before the line.
  for (std::string_view start : {"\u276f ", "\u279c ", "\u03bb ", "\u00bb ", "\u2192 ", "\u25b6 ", "\u27a4 ", "\u2771 "})
    if (v.substr(0, start.size()) == start && v.back() == ' ') shaped = true;
  if (!shaped) return;
  std::string p(v);
  if (std::find(learnt_.begin(), learnt_.end(), p) != learnt_.end()) return;
  learnt_.push_back(std::move(p));
  if (learnt_.size() > kKeep) learnt_.erase(learnt_.begin());
}

size_t SessionPrompt::cut(std::string_view row) const {
  // Every prompt, learnt or fixed, ends in one of these bytes.
  if (!mayHoldPrompt(row)) return 0;
  std::string_view v = afterLastCR(row);
  size_t lead = 0;
  while (lead < v.size() && (v[lead] == ' ' || v[lead] == '\t')) ++lead;
  // The learnt prompt may stand behind output that ended without a line
  // feed ("Password: " of read -s).
  size_t best = std::string_view::npos;
  for (const auto& p : learnt_) {
    // A short one ("$ ") only where the row begins.
    size_t at = p.size() >= 6 ? v.find(p) : (v.substr(lead, p.size()) == p ? lead : std::string_view::npos);
    if (at != std::string_view::npos && (best == std::string_view::npos || at + p.size() < best))
      best = at + p.size();
  }
  if (best != std::string_view::npos) return best + (v.data() - row.data());
  size_t n = shellPromptCut(v);
  if (n == 0) return 0;
  // Once the session's prompt is known, the fixed rules only vouch for a
  // user@host or bracketed one (the same prompt in another directory).
  if (known()) {
    std::string_view p = v.substr(lead, n - std::min(n, lead));
    if (p.find_first_of("@[") == std::string_view::npos) return 0;
  }
  return n + (v.data() - row.data());
}

std::string SessionPrompt::commandAt(std::string_view row, size_t n) {
  if (n == 0) return {};
  std::string_view rest = row.substr(n);
  char last = row[n - 1];
  if (last != ' ' && last != '\t' && !rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
  return std::string(rest);
}

size_t SessionPrompt::startsWithPrompt(std::string_view text) const {
  for (const auto& p : learnt_)
    if (text.substr(0, p.size()) == p) return p.size();
  return 0;
}

size_t SessionPrompt::endingPrompt(std::string_view text) const {
  size_t n = 0;
  for (const auto& p : learnt_)
    if (p.size() > n && endsWith(text, p)) n = p.size();
  return n;
}

bool SessionPrompt::endsCapture(std::string_view line) const {
  if (!known()) return lineHasPrompt(line);
  // Output lines rarely hold escapes: those without are read as they stand.
  if (line.find('\x1b') == std::string_view::npos) return cut(line) > 0;
  return cut(stripANSI(line)) > 0;
}

}  // namespace kelvaro::termview
