#include "termview/recorder_capture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {

bool EchoCap::isPrompt(std::string_view line) const {
  return prompt_ ? prompt_->endsCapture(line) : lineHasPrompt(line);
}

// A prompt waits for keys: a line feed behind a bare one, with none typed
// since the command began, is the command's, and so is the line ("u@vm:~$ "
// printed). With a line behind it, the shell may be showing one typed ahead.
bool EchoCap::printedPrompt() const {
  if (keysTyped_) return false;
  size_t n = prompt_ ? prompt_->cut(line_) : shellPromptCut(line_);
  return n > 0 && n <= line_.size() && blankText(std::string_view(line_).substr(n));
}

void EchoCap::keysTyped(std::string_view data) {
  keysTyped_ = running();
  if (!running()) return;
  bool text = true, echoable = true;
  for (char c : data) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) text = false;
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\r') || c == 0x7f) echoable = false;
  }
  // Other keys are echoed in ways of their own: what came before them can
  // no longer be followed.
  if (!echoable || typedEcho_.size() + data.size() > kTypedEchoLimit) {
    typedEcho_.clear();
    echoLine_ = false;
    echoText_.clear();
    echoWhole_ = false;
  } else
    typedEcho_.append(data);
  if (!text) return;
  recentKeys_.append(data);
  if (recentKeys_.size() > kRecentKeys) recentKeys_.erase(0, recentKeys_.size() - kRecentKeys);
}

// The terminal's echo of keys typed while the command prints, each key a
// stretch of its own: where it begins a line ("ech" in front of "p3"), it
// is the next command typed ahead (an answer to the program follows its
// question on the question's line), no output; Enter's line feed then ends
// no line of the command's.
bool EchoCap::takeTypedEcho(std::string_view text) {
  if (text.empty() || !partial_.empty()) return false;
  bool enter = typedEcho_[0] == '\r';
  if (enter ? text != "\r\n" : typedEcho_.compare(0, text.size(), text) != 0) return false;
  // Followed either way, so that the keys after it are known by their echo.
  typedEcho_.erase(0, enter ? 1 : text.size());
  bool atStart = line_.empty() && !cr_, taken = atStart && !dropLine_;
  echoLine_ = taken && !enter;
  // A row already known as the echo (dropped) still counts for the whole line.
  if (!atStart) echoWhole_ = false;
  if (!enter) {
    if (echoText_.size() < kTypedEchoLimit) echoText_.append(text);
  } else {
    if (atStart && echoWhole_ && !echoText_.empty()) echoedLine_ = std::move(echoText_);
    echoText_.clear();
    echoWhole_ = true;
  }
  return taken;
}

// Once such an echo began a line, the rest of its keys may come in one read
// with the command's output, ahead of a line or behind its line feed ("n"
// of "np3", "p3\r\nn"): at a line's start, the bytes that continue it are
// the echo, no output.
size_t EchoCap::typedEchoAhead(std::string_view run) const {
  if (!echoLine_ || typedEcho_.empty() || !line_.empty() || cr_ || forward_ > 0 || dropLine_) return 0;
  size_t k = 0;
  while (k < run.size() && k < typedEcho_.size() && run[k] == typedEcho_[k] && typedEcho_[k] != '\r') ++k;
  while (k > 0 && k < run.size() && (static_cast<unsigned char>(run[k]) & 0xC0) == 0x80) --k;
  return k;
}

void EchoCap::start(uint64_t seq, std::string_view command, bool attach, TimePoint at) {
  const SessionPrompt* p = prompt_;
  reset();
  prompt_ = p;
  on_ = true;
  seq_ = seq;
  cmd_ = std::string(command);
  attach_ = attach;
  at_ = at;
}

std::string EchoCap::stripLeadingCommand(std::string_view out, std::string_view command) {
  command = trimLF(command);
  if (out.empty() || command.empty()) return std::string(out);
  if (out == command) return {};
  if (out.size() > command.size() && out.substr(0, command.size()) == command && out[command.size()] == '\n')
    return std::string(out.substr(command.size() + 1));
  return std::string(out);
}

std::pair<std::string_view, std::string_view> EchoCap::splitPartialRune(std::string_view b) {
  // Only the last character can be cut off: the bytes before it are what
  // they are, valid or not.
  if (b.empty() || static_cast<unsigned char>(b.back()) < 0x80) return {b, {}};
  size_t i = b.size() - 1;
  size_t steps = 0;
  while (steps < 3 && i > 0 && (static_cast<unsigned char>(b[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  std::string_view left = b.substr(i);
  // Only the start of a character that more bytes could complete waits; a
  // stray byte before it is complete as it is.
  unsigned char c0 = static_cast<unsigned char>(left[0]);
  size_t need = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 0;
  if (left.size() < need && !isValidUtf8(left)) return {b.substr(0, i), left};
  return {b, {}};
}

std::string EchoCap::text(bool includeLine) const {
  std::string t = buf_;
  if (includeLine && !line_.empty() && !isPrompt(line_)) {
    if (!t.empty()) t.push_back('\n');
    t += line_;
  }
  // Trailing lines of nothing but blanks (a shell's end-of-output mark
  // erased with blanks) are no output.
  for (;;) {
    size_t lf = t.rfind('\n');
    std::string_view last = lf == std::string::npos ? std::string_view(t) : std::string_view(t).substr(lf + 1);
    if (!last.empty() && !blankText(last)) break;
    if (lf == std::string::npos) {
      if (blankText(t)) t.clear();
      break;
    }
    t.resize(lf);
  }
  std::string s = stripLeadingCommand(trimLF(t), cmd_);
  if (!lateEcho_.empty()) s = stripLeadingCommand(s, lateEcho_);
  std::string_view v = trimLF(s);
  if (blankText(v)) return {};
  return std::string(cutRunes(v, kLimit));
}

std::optional<Sealed> EchoCap::seal(bool includeLine) {
  if (!running()) return std::nullopt;
  Sealed s{attach_, seq_, at_, text(includeLine)};
  on_ = false;
  sent_ = true;
  partial_.clear();
  return s;
}

std::pair<bool, bool> EchoCap::endLine() {
  // The line is emptied on every way out, its buffer kept for the next.
  bool promptByte = linePromptByte_;
  linePromptByte_ = false;
  size_t lineRunes = lineRunes_;
  lineRunes_ = 0;
  cr_ = false;
  if (!attach_ && promptByte && isPrompt(line_) && !printedPrompt()) {
    line_.clear();
    cutToMark();
    return {true, false};
  }
  if (dropLine_) {
    dropLine_ = false;
    // But for the output that stood in front of the prompt on it: as the
    // editor's echo told, or as the row held when its line editor began
    // there (the prompt drawn behind it).
    bool markHere = mark_ && markBuf_ == buf_.size() && !markLine_.empty() &&
                    line_.compare(0, markLine_.size(), markLine_) == 0;
    if (dropKeep_.empty() && markHere) dropKeep_ = markLine_;
    line_.assign(dropKeep_);
    dropKeep_.clear();
    if (blankText(line_)) {
      line_.clear();
      return {false, false};
    }
    lineRunes = runeCount(line_);
  }
  if (buf_.empty() && line_.empty()) return {false, false};
  if (!buf_.empty()) {
    buf_.push_back('\n');
    ++bufRunes_;
  }
  buf_ += line_;
  line_.clear();
  bufRunes_ += lineRunes;
  if (bufRunes_ >= kLimit) {
    buf_.resize(cutRunes(buf_, kLimit).size());
    bufRunes_ = kLimit;
    return {true, true};
  }
  return {false, false};
}

bool EchoCap::cutAtLimit() {
  std::string t = buf_;
  if (!line_.empty()) {
    if (!buf_.empty()) t.push_back('\n');
    t += line_;
  }
  buf_ = std::string(cutRunes(t, kLimit));
  bufRunes_ = runeCount(buf_);
  line_.clear();
  lineRunes_ = 0;
  linePromptByte_ = false;
  return true;
}

void EchoCap::cutToMark() {
  if (!mark_ || markBuf_ > buf_.size()) return;
  mark_ = false;
  std::string_view after = std::string_view(buf_).substr(markBuf_);
  size_t lines = static_cast<size_t>(std::count(after.begin(), after.end(), '\n')) +
                 (markBuf_ == 0 && !after.empty() ? 1 : 0);
  if (lines > kPromptHeadLines) return;
  buf_.resize(markBuf_);
  // A prompt learnt only once its line was typed on (a nested shell's) was
  // drawn before the line editor began: it stands on the kept line too.
  if (prompt_) markLine_.resize(markLine_.size() - prompt_->endingPrompt(markLine_));
  if (!blankText(markLine_)) {
    if (!buf_.empty()) buf_.push_back('\n');
    buf_ += markLine_;
  }
  bufRunes_ = runeCount(buf_);
}

// zsh and fish mark output that ended without a line feed: one character,
// then blanks up to the same column of the next row, and a carriage return
// there, so that the prompt starts on a row of its own whether or not the
// output left the cursor at a row's start. The line in front of the mark
// is the output's last; the mark and the blanks are none of it.
bool EchoCap::endOfLineMark() {
  if (cols_ <= 1 || lineRunes_ < static_cast<size_t>(cols_)) return false;
  size_t blanks = 0;
  while (blanks < line_.size() && line_[line_.size() - 1 - blanks] == ' ') ++blanks;
  if (blanks != static_cast<size_t>(cols_ - 1) || blanks == line_.size()) return false;
  size_t mark = line_.size() - blanks - 1;
  while (mark > 0 && (static_cast<unsigned char>(line_[mark]) & 0xC0) == 0x80) --mark;
  std::string before = line_.substr(0, mark);
  line_.clear();
  lineRunes_ = 0;
  linePromptByte_ = false;
  // Keys typed while the command ran may be what the terminal echoed there.
  if (!keysTyped_ && !blankText(before)) {
    if (!buf_.empty()) {
      buf_.push_back('\n');
      ++bufRunes_;
    }
    bufRunes_ += runeCount(before);
    buf_ += before;
  }
  // The shell draws its prompt next: the lines up to it are the prompt's
  // (the first of a two-line one), as from where its line editor begins.
  if (!attach_) {
    mark_ = true;
    markBuf_ = buf_.size();
    markLine_.clear();
  }
  return true;
}

std::optional<Sealed> EchoCap::feed(std::string_view text) {
  if (!running() || (text.empty() && partial_.empty())) return std::nullopt;
  if (!typedEcho_.empty() && takeTypedEcho(text)) return std::nullopt;
  std::string joined;
  std::string_view data = text;
  if (!partial_.empty()) {
    joined = partial_;
    joined.append(text);
    partial_.clear();
    data = joined;
  }
  auto [complete, left] = splitPartialRune(data);
  std::string leftOver(left);
  for (size_t i = 0; i < complete.size();) {
    char c = complete[i];
    if (static_cast<unsigned char>(c) >= 0x20) {
      // A run of text: taken at once (no character in it is a control byte,
      // and a character never spans one).
      size_t end = i + 1;
      // Eight bytes at a time while none is below 0x20 (a tab ends the fast part only).
      for (; end + 8 <= complete.size(); end += 8) {
        uint64_t w;
        std::memcpy(&w, complete.data() + end, 8);
        if ((w - 0x2020202020202020ULL) & ~w & 0x8080808080808080ULL) break;
      }
      while (end < complete.size() && (static_cast<unsigned char>(complete[end]) >= 0x20 || complete[end] == '\t')) ++end;
      std::string_view run = complete.substr(i, end - i);
      if (size_t k = typedEchoAhead(run); k > 0) {
        if (echoText_.size() < kTypedEchoLimit) echoText_.append(run.substr(0, k));
        typedEcho_.erase(0, k);
        i += k;
        continue;
      }
      if (cr_ && forward_ > 0 && recentKeys_.find(run.substr(0, runeLen(run, 0))) != std::string::npos) {
        line_.resize(colOffset(line_, forward_));
        lineRunes_ = runeCount(line_);
        if (lineRunes_ < static_cast<size_t>(forward_)) {
          line_.append(static_cast<size_t>(forward_) - lineRunes_, ' ');
          lineRunes_ = static_cast<size_t>(forward_);
        }
        linePromptByte_ = mayHoldPrompt(line_);
        cr_ = false;
      }
      forward_ = 0;
      if (cr_) {
        line_.clear();
        lineRunes_ = 0;
        linePromptByte_ = false;
        cr_ = false;
      }
      if (!keyEchoes_.empty() && run.size() >= 2 && run[0] == '^' && run[1] == keyEchoes_.front()) {
        keyEchoes_.erase(0, 1);
        i += 2;
        continue;
      }
      line_.append(run);
      if (!linePromptByte_) linePromptByte_ = mayHoldPrompt(run);
      lineRunes_ += runeCount(run);
      if (overLimit()) return seal(false);
      i = end;
      continue;
    }
    size_t n = runeLen(complete, i);
    forward_ = 0;
    if (c == '\n') {
      auto [ended, byLimit] = endLine();
      if (ended) return seal(byLimit);
    } else if (c == '\r') {
      endOfLineMark();
      cr_ = true;
    } else {
      if (cr_) {
        line_.clear();
        lineRunes_ = 0;
        linePromptByte_ = false;
        cr_ = false;
      }
      if (!(n == 1 && static_cast<unsigned char>(c) < 0x20 && c != '\t')) {
        line_.append(complete.substr(i, n));
        if (!linePromptByte_) linePromptByte_ = mayHoldPrompt(complete.substr(i, n));
        ++lineRunes_;
        if (overLimit()) return seal(false);
      }
    }
    i += n;
  }
  partial_ = std::move(leftOver);
  // The next prompt usually comes without a line feed.
  if (!attach_ && linePromptByte_ && isPrompt(line_)) {
    // Output that ended without one stands in front of it on the row: the
    // last line (kept by the mark where the line editor began), unless
    // keys typed meanwhile may be what the terminal echoed there.
    size_t n = prompt_ ? prompt_->endingPrompt(line_) : 0;
    if (!mark_ && !keysTyped_ && n > 0 && n < line_.size()) {
      std::string before = line_.substr(0, line_.size() - n);
      if (!blankText(before)) {
        line_ = std::move(before);
        endLine();
        return seal(false);
      }
    }
    cutToMark();
    return seal(false);
  }
  return std::nullopt;
}

}  // namespace kelvaro::termview
