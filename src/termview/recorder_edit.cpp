#include "termview/recorder_edit.h"

#include <algorithm>
#include <tuple>

#include "base/text.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {

namespace {

// Length of a continuation prompt at the start of a row: "> ", or as zsh
// names what is open ("for> ", "dquote> "), or the indentation fish gives a
// command's later lines; 0 when there is none.
size_t continuationPrompt(std::string_view row) {
  size_t i = 0;
  while (i < row.size() && ((row[i] >= 'a' && row[i] <= 'z') || row[i] == ' ')) ++i;
  if (i + 1 < row.size() && row[i] == '>' && row[i + 1] == ' ') return i + 2;
  if (row == "> " || row == ">") return row.size();
  size_t blanks = 0;
  while (blanks < row.size() && row[blanks] == ' ') ++blanks;
  return blanks >= 2 ? blanks : 0;
}

// A history reference outside single quotes ("!!", "!?x?", "!-2", "!ls",
// "!$"): the shell prints the line it expands to before running it.
bool hasHistoryRef(std::string_view line) {
  // Most lines hold no "!" at all.
  if (line.find('!') == std::string_view::npos) return false;
  bool single = false;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && !single) {
      ++i;
      continue;
    }
    if (c == '\'') single = !single;
    if (c != '!' || single) continue;
    char n = line[i + 1];
    if (n == '!' || n == '?' || n == '-' || n == '$' || n == '*' || n == '#' || (n >= '0' && n <= '9') ||
        (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z'))
      return true;
  }
  return false;
}

// The code point of the UTF-8 character at i (n bytes long); 0 for a byte
// that begins none.
char32_t codePoint(std::string_view b, size_t i, size_t n) {
  unsigned char c = static_cast<unsigned char>(b[i]);
  if (n == 1) return c < 0x80 ? c : 0;
  char32_t v = n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
  for (size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3f);
  return v;
}

// Characters of no width that join or select others (the joiner of an
// emoji sequence, variation selectors): a shell may draw nothing for them,
// or their code in angles ("<200d>").
bool zeroWidth(char32_t c) {
  return (c >= 0x200b && c <= 0x200f) || (c >= 0x2060 && c <= 0x2064) || (c >= 0xfe00 && c <= 0xfe0f) ||
         c == 0xfeff;
}

// The text without those characters, and without the angle form of them.
std::string withoutZeroWidth(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    size_t n = runeLen(t, i);
    if (n > 1 && zeroWidth(codePoint(t, i, n))) {
      i += n;
      continue;
    }
    if (t[i] == '<') {
      size_t close = t.find('>', i);
      if (close != std::string_view::npos && close - i >= 5 && close - i <= 7) {
        char32_t v = 0;
        bool hex = true;
        for (size_t k = i + 1; k < close && hex; ++k) {
          char h = t[k];
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
          if (d < 0) hex = false;
          v = v * 16 + static_cast<char32_t>(d < 0 ? 0 : d);
        }
        if (hex && zeroWidth(v)) {
          i = close + 1;
          continue;
        }
      }
    }
    out.append(t.substr(i, n));
    i += n;
  }
  return out;
}

// Control characters as a terminal echoes them ("^[" for ESC).
std::string caretForm(std::string_view t) {
  std::string out;
  for (char c : t) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out.push_back('^');
      out.push_back(u == 0x7f ? '?' : static_cast<char>(u + 0x40));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

EditTracker::EditTracker(ScreenModel& screen, SessionPrompt& prompt, std::function<TimePoint()> clock)
    : screen_(screen), prompt_(prompt), clock_(std::move(clock)) {
  screen_.setWatcher(this);
}

void EditTracker::clearEdit() {
  edit_.clear();
  edited_ = false;
  lineStarted_ = false;
  lineInApp_ = false;
  lineAway_ = false;
  lineAheadShown_.clear();
  assembling_.clear();
}

void EditTracker::dropComposing() {
  pending_.clear();
  expanding_ = false;
  clearEdit();
}

std::string EditTracker::backspace(std::string_view line) {
  if (line.empty()) return {};
  // The start of the last character, as decoding from the start finds it.
  size_t last = 0;
  for (size_t i = 0; i < line.size(); i += runeLen(line, i)) last = i;
  return std::string(line.substr(0, last));
}

std::string EditTracker::pendingText() const {
  std::string out;
  bool first = true;
  auto add = [&](std::string_view s) {
    if (!first) out.push_back('\n');
    out.append(s);
    first = false;
  };
  for (const auto& l : typed_) add(l);
  for (const auto& l : assembling_) add(l);
  // Only what the shell shows: a line at a prompt that does not echo is
  // not there.
  std::string logical = screen_.logicalLine(true);
  if (size_t n = prompt_.cut(logical); n > 0) {
    std::string shown = withoutRight(SessionPrompt::commandAt(logical, n), screen_, nullptr);
    if (!blankText(shown)) add(shown);
  }
  return out;
}

// Every character typed shows in the line the shell ended; keys other than
// text (cursor, completion, search, history) leave only the screen to go by.
bool EditTracker::compatible(const Pending& p, std::string_view shown) {
  if (p.edited) return true;
  return compatibleLine(p.lines[p.next], shown);
}

bool EditTracker::compatibleLine(std::string_view typed, std::string_view shown) {
  bool ascii = true;
  for (char c : typed)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) {
    // Mostly the line shows as typed: found whole, every byte is there.
    if (shown.find(typed) != std::string_view::npos) return true;
    // ASCII characters are single bytes in the shown text too: counting
    // bytes is counting characters.
    int count[128] = {};
    for (char c : shown)
      if (static_cast<unsigned char>(c) < 0x80) ++count[static_cast<unsigned char>(c)];
    for (char c : typed)
      if (--count[static_cast<unsigned char>(c)] < 0) return false;
    return true;
  }
  std::string left(shown);
  for (size_t i = 0; i < typed.size();) {
    size_t n = runeLen(typed, i);
    size_t at = left.find(typed.substr(i, n));
    if (at == std::string::npos && n > 1 && zeroWidth(codePoint(typed, i, n))) {
      i += n;  // drawn as nothing, or as its code
      continue;
    }
    if (at == std::string::npos) return false;
    left.erase(at, n);
    i += n;
  }
  return true;
}

// One line known to be the shell's: part of a command, or its last line.
void EditTracker::addLine(std::string text, TimePoint at, std::string firstOutput) {
  assembling_.push_back(std::move(text));
  std::string c;
  for (size_t i = 0; i < assembling_.size(); ++i) {
    if (i) c.push_back('\n');
    c += assembling_[i];
  }
  if (blankText(c)) {
    assembling_.clear();
    return;
  }
  if (commandOpen(c)) {
    assembledAt_ = at;
    return;
  }
  TypedCommand t;
  t.text = std::move(c);
  t.lines = std::move(assembling_);
  assembling_.clear();
  t.at = at;
  t.firstOutput = std::move(firstOutput);
  if (!ownPrompt_.empty()) {
    t.ownPrompt = std::move(ownPrompt_);
    ownPrompt_.clear();
  }
  decided_.push_back(std::move(t));
}

void EditTracker::closeAssembling() {
  std::string c;
  for (size_t i = 0; i < assembling_.size(); ++i) {
    if (i) c.push_back('\n');
    c += assembling_[i];
  }
  if (blankText(c)) {  // nothing typed is no command
    assembling_.clear();
    lineAway_ = false;
    return;
  }
  TypedCommand t;
  t.text = std::move(c);
  t.lines = std::move(assembling_);
  assembling_.clear();
  t.at = assembledAt_;
  decided_.push_back(std::move(t));
}

void EditTracker::takeDecided(std::vector<TypedCommand>& out) {
  for (auto& t : decided_) out.push_back(std::move(t));
  decided_.clear();
}

// The first line waiting whose row, when it began, ended with the prompt
// that this row begins with.
size_t EditTracker::prefixed(std::string_view logical) const {
  for (size_t i = 0; i < pending_.size(); ++i) {
    const Pending& p = pending_[i];
    if (p.next == 0 && !p.prefix.empty() && logical.substr(0, p.prefix.size()) == p.prefix) return i;
  }
  return std::string::npos;
}

// A row that begins with the start of the line typed next, echoed by the
// terminal, and then the session's prompt, drawn when the shell came back
// ("e# x": "e" typed ahead, "# " the prompt, "x" output of the line before):
// the length of that start, which is kept for the line; 0 for none.
size_t EditTracker::typedAheadOfPrompt(std::string_view logical) {
  if (!prompt_.known()) return 0;
  std::string* ahead;
  std::string_view line;
  if (pending_.size() >= 2 && pending_[1].next == 0) {
    ahead = &pending_[1].aheadShown;
    line = pending_[1].lines[0];
  } else if (pending_.size() == 1 && lineStarted_) {
    ahead = &lineAheadShown_;
    line = edit_;
  } else {
    return 0;
  }
  size_t k = 0;
  while (k < line.size() && k < logical.size() && line[k] == logical[k]) ++k;
  for (; k > 0; --k) {
    if (prompt_.startsWithPrompt(logical.substr(k)) > 0) {
      ahead->assign(line.substr(0, k));
      return k;
    }
  }
  return 0;
}

bool EditTracker::decide(const ScreenModel& screen) {
  if (expanding_) {
    expanding_ = false;
    std::string row(trimRightBlanks(screen.rowText(screen.crow())));
    if (!blankText(row)) addLine(std::move(row), expandingAt_);
    return true;
  }
  if (pending_.empty()) return false;
  // A line feed out of a row that the line goes on from (fish moving its
  // cursor back down to the end of a long line) is no end of it. A blank
  // row below holds none of it: the line ended at the right edge (bash's
  // blank that forces the wrap, fish's cursor put on the next row).
  if (screen.continuesAbove(screen.crow() + 1) && !blankText(screen.rowBytes(screen.crow() + 1))) return false;
  // A paste's lines are decided together once its last line ends: before
  // that the shell may still redraw them (its echo before the Enter went
  // through the same rows).
  if (const Pending& p = pending_.front(); p.next == 0 && p.lines.size() > 1) {
    long end = screen.logicalEnd();
    if (end >= 0 && screen.promptRow() >= 0 && screen.crow() - end < static_cast<long>(p.lines.size()) - 1)
      return false;
  }
  // Inside a command still open for more lines (its rows kept, the width
  // known), a line feed with rows below it only moves the cursor through
  // lines the shell redraws (fish keeps every line of the command on the
  // screen); and a line below the prompt's own is read from its row.
  bool below = false;
  if (keepOpenRows(screen)) {
    if (screen.crow() + 1 < static_cast<long>(screen.rows().size())) return false;
    long end = screen.logicalEnd();
    below = end >= 0 && screen.crow() > end;
  }
  std::string logical = below ? std::string() : screen.logicalLine(true);
  std::string shown;
  bool commandRow = false;
  size_t cut = below ? 0 : prompt_.cut(logical);
  std::string_view rowPrompt;  // the prompt the row shows the line behind
  if (cut > 0) {
    rowPrompt = std::string_view(logical).substr(0, cut);
    shown = withoutRight(SessionPrompt::commandAt(logical, cut), screen, &pending_.front());
    if (decideWhole(screen, trimRightBlanks(shown))) return true;
    commandRow = true;
  } else if (size_t i = below ? std::string::npos : prefixed(logical); i != std::string::npos) {
    // Lines before it never showed: not echoed.
    if (i > 0) assembling_.clear();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i));
    const std::string& prefix = pending_.front().prefix;
    shown = withoutRight(logical.substr(prefix.size()), screen, &pending_.front());
    outputAhead_ = trimRightBlanks(std::string_view(prefix).substr(0, prefix.size() - prompt_.endingPrompt(prefix)));
    commandRow = true;
  } else if (size_t k = below ? 0 : typedAheadOfPrompt(logical); k > 0) {
    shown = withoutRight(prompt_.command(logical.substr(k)), screen, &pending_.front());
    commandRow = true;
  } else if (!assembling_.empty() || pending_.front().next > 0) {
    std::string row(trimRightBlanks(screen.rowText(screen.crow())));
    size_t k = continuationPrompt(row);
    if (k > 0 || pending_.front().next > 0 || below) {
      shown = row.substr(k);
      commandRow = true;
    }
  }
  if (!commandRow) {
    // Output, no decision yet; unless it is the terminal's own echo of the
    // line typed ahead, shown while the command before it runs.
    std::string row(trimRightBlanks(screen.rowText(screen.crow())));
    if (blankText(row)) return false;
    bool matched = false;
    for (auto& p : pending_) {
      if (p.next == 0 && p.lines.size() == 1 && !p.edited && !p.echoedAhead &&
          (row == p.lines[0] || trimRightBlanks(screen.written()) == p.lines[0])) {
        p.echoedAhead = true;
        echoAhead_ = true;
        matched = true;
        break;
      }
    }
    // Anything else shown in between (a program's own prompt) and no line
    // is known to be the shell's any more.
    if (!matched)
      for (auto& p : pending_) p.echoedAhead = false;
    return false;
  }

  if (blankText(shown)) {
    Pending& p = pending_.front();
    bool typedBlank = blankText(p.lines[p.next]);
    if (typedBlank || p.edited) {
      TimePoint at = p.at;
      if (++p.next == p.lines.size()) pending_.pop_front();
      if (!assembling_.empty()) addLine("", at);
    } else {
      // Typed but not shown: the terminal did not echo it.
      pending_.pop_front();
      assembling_.clear();
    }
    return true;
  }
  // Or its echo came cut up by the output, and the shell printed behind its
  // prompt before any key was typed there.
  if ((pending_.front().echoedAhead || (pending_.front().echoSeen && pending_.size() == 1 && !lineStarted_)) &&
      !compatible(pending_.front(), shown)) {
    // The shell read the line without drawing it again (no line editor):
    // what stands behind its prompt is the command's first output.
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    addLine(p.lines[0], p.at, std::move(shown));
    echoAhead_ = true;  // the row is the next prompt's, not output
    return true;
  }
  if (const std::string& a = pending_.front().aheadShown; !a.empty() && shown.compare(0, a.size(), a) != 0)
    shown = a + shown;
  // Shown only up to a full row at the right edge, the rest of what was
  // typed not drawn yet (fish, Enter ahead of the last key's echo): the line
  // goes on below.
  if (const Pending& f = pending_.front(); f.next == 0 && f.lines.size() == 1 && !f.edited && screen.cols() > 0 &&
                                           shown.size() < f.lines[0].size() &&
                                           f.lines[0].compare(0, shown.size(), shown) == 0 &&
                                           static_cast<long>(runeCount(screen.rowBytes(screen.crow()))) >= screen.cols())
    return false;
  while (!pending_.empty() && !compatible(pending_.front(), shown)) {
    // Never shown: not echoed, or lost.
    pending_.pop_front();
    assembling_.clear();
  }
  // The row may be the line being typed now, moving on to its next row (a
  // paste's own line break): the screen keeps it for that line's Enter.
  if (pending_.empty()) return !lineStarted_;
  Pending& p = pending_.front();
  TimePoint at = p.at;
  bool single = p.lines.size() == 1;
  // Only text typed, and the row shows more behind it, after the cursor:
  // what the shell suggested for the rest (fish draws it late, and leaves
  // it standing when Enter came first). The line is what was typed; an
  // abbreviation the shell expanded leaves the cursor at its end.
  // A right prompt stands behind it on the row.
  if (single && !p.edited && !blankText(p.lines[0]) && shown.size() > p.lines[0].size() &&
      shown.compare(0, p.lines[0].size(), p.lines[0]) == 0) {
    std::string_view rest = trimRightBlanks(std::string_view(shown).substr(p.lines[0].size()));
    std::string after = screen.afterCursor();
    if (rest == after || (!p.right.empty() && rest == trimRightBlanks(withoutRight(after, screen, &p))))
      shown = p.lines[0];
  }
  // Keys that went into the line as they are (dash has no line editor),
  // shown by the terminal in caret form ("^[[D"): the line is what was read.
  if (single && !p.raw.empty() && shown == caretForm(p.raw)) shown = p.raw;
  // Only text typed, shown but for characters of no width: the line as
  // typed holds them.
  if (single && !p.edited && shown != p.lines[0] &&
      std::any_of(p.lines[0].begin(), p.lines[0].end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
      withoutZeroWidth(p.lines[0]) != p.lines[0] && withoutZeroWidth(shown) == withoutZeroWidth(p.lines[0]))
    shown = p.lines[0];
  std::string own;
  if (keepPrompts_ && single && prompt_.cut(p.prefix) > 0) own = std::string(trimSpace(p.prefix));
  // Begun while a line before it still waited (a password's, never shown):
  // the prompt in front of it on its row.
  if (keepPrompts_ && single && own.empty() && p.prefix.empty()) own = std::string(trimSpace(rowPrompt));
  if (++p.next == p.lines.size()) pending_.pop_front();
  if (single && hasHistoryRef(shown)) {
    expanding_ = true;
    expandingAt_ = at;
    return true;
  }
  ownPrompt_ = std::move(own);
  addLine(std::move(shown), at);
  echoAhead_ = true;  // the row is the command's own line, no output
  // A command open for more keeps its rows: the shell may redraw them.
  return !keepOpenRows(screen);
}

// The line as shown without the right prompt the shell drew at the end of
// its row (zsh leaves it there after Enter). Its text changes (a status, the
// time) but it stays right-aligned: what the row shows from its column, of
// its width, apart from the line by blanks, unless keys typed into the line
// are found only in it.
std::string EditTracker::withoutRight(std::string shown, const ScreenModel& screen, const Pending* p) const {
  std::string_view right = p ? p->right : lineRight_;
  long col = p ? p->rightCol : lineRightCol_;
  if (right.empty()) {
    right = lastRight_;
    col = lastRightCol_;
  }
  std::string end;
  if (!right.empty()) {
    for (long row : {screen.crow(), screen.promptRow()}) {
      if (row < 0) continue;
      end = screen.endFrom(row, col);
      if (!end.empty()) break;
    }
    if (end != right && runeCount(end) != runeCount(right)) end.clear();
  }
  if (end.empty()) {
    // Its text changed (a duration, a clock) or it came after the line
    // began: what the line editor put at the right edge apart from the
    // line, by moving the cursor there, is the prompt's all the same.
    for (long row : {screen.crow(), screen.promptRow()}) {
      long at = row < 0 ? -1 : screen.placedOn(row);
      if (at <= 0) continue;
      std::string e = screen.endFrom(row, at);
      if (!e.empty() && at + static_cast<long>(runeCount(e)) >= screen.cols() - 2) {
        end = std::move(e);
        col = at;
        break;
      }
    }
  }
  if (end.empty()) return shown;
  std::string_view t = trimRightBlanks(shown);
  if (t.size() <= end.size() || t.substr(t.size() - end.size()) != end) return shown;
  t.remove_suffix(end.size());
  if (t.back() != ' ') return shown;
  std::string left(trimRightBlanks(t));
  // Blanks the cursor had passed at the line's end are the line's own (one
  // that completion put there), not the gap in front of the right prompt.
  if (long c = screen.endCol(); c > 0 && c < col) {
    std::string_view row = screen.rowBytes(screen.crow());
    std::string_view upto = row.substr(0, std::min(colOffset(row, c), row.size()));
    std::string_view text = trimRightBlanks(upto);
    size_t blanks = upto.size() - text.size(), gap = t.size() - left.size();
    // The row up to them ends with the line (or, wrapped, with its tail).
    bool atEnd = !text.empty() && (text.size() >= left.size() ? endsWith(text, left) : endsWith(left, text));
    if (blanks > 0 && blanks < gap && atEnd) left.append(blanks, ' ');
  }
  // Keys typed into what looked like it: the user's own text.
  if (p && !p->edited && compatibleLine(p->lines[p->next], shown) && !compatibleLine(p->lines[p->next], left))
    return shown;
  return left;
}

bool EditTracker::keepOpenRows(const ScreenModel& screen) const {
  return !assembling_.empty() && screen.cols() > 0;
}

bool EditTracker::atLineFeed(const ScreenModel& screen, bool moveDown) {
  // The cursor moved down (not a line feed) between the lines of a paste
  // still waiting: the shell redraws its buffer, no line of it ended.
  if (moveDown && !expanding_ && !pending_.empty()) {
    const Pending& p = pending_.front();
    if (p.lines.size() > 1 && p.next + 1 < p.lines.size()) return false;
  }
  return decide(screen);
}

// All lines of a paste, shown on the prompt's row and the rows below it, once
// the last of them ends. Lines the shell ended with line feeds of their own
// are commands of their own (bash runs a pasted buffer line by line); lines
// it only moved the cursor across belong to one command (zsh runs the
// buffer as one).
bool EditTracker::decideWhole(const ScreenModel& screen, std::string_view first) {
  Pending& p = pending_.front();
  if (p.next != 0 || p.lines.size() < 2) return false;
  long end = screen.logicalEnd();
  if (end < 0) return false;
  long last = screen.crow(), n = static_cast<long>(p.lines.size());
  // A paste's own line break: the shell may show the empty line behind it
  // (zsh), left at a line feed from that blank row.
  if (p.ownBreak && last - end == n && blankText(screen.rowBytes(last))) --last;
  if (last - end != n - 1) return false;
  // Rows below may stand only blank (the row a paste's own line break
  // left before Enter).
  for (long r = last + 1; r < static_cast<long>(screen.rows().size()); ++r)
    if (!blankText(screen.rowBytes(r))) return false;
  std::vector<std::string> shown{std::string(first)};
  for (long r = end + 1; r <= last; ++r) shown.emplace_back(trimRightBlanks(screen.rowText(r)));
  for (size_t i = 0; i < shown.size(); ++i)
    if (!p.edited && !compatibleLine(p.lines[i], shown[i])) return false;
  TimePoint at = p.at;
  pending_.pop_front();
  for (size_t i = 0; i < shown.size(); ++i) {
    bool last = i + 1 == shown.size() || screen.reachedByLineFeed(end + 1 + static_cast<long>(i));
    if (last)
      addLine(std::move(shown[i]), at);
    else
      assembling_.push_back(std::move(shown[i]));
  }
  echoAhead_ = true;
  return true;
}

void EditTracker::submit() {
  if (screen_.composingOff()) {
    clearEdit();
    screen_.clearLine();
    return;
  }
  Pending p;
  size_t start = 0;
  for (size_t lf = edit_.find('\n'); lf != std::string::npos; lf = edit_.find('\n', start)) {
    p.lines.push_back(edit_.substr(start, lf - start));
    start = lf + 1;
  }
  p.lines.push_back(edit_.substr(start));
  // A paste that ended in its own line break, then Enter: one Enter for the
  // lines, no empty line behind them.
  if (p.lines.size() > 1 && p.lines.back().empty()) {
    p.lines.pop_back();
    p.ownBreak = true;
  }
  p.edited = edited_ || lineInApp_;
  if (rawOn_ && rawOk_ && !inPaste_) p.raw = raw_;
  p.prefix = std::move(linePrefix_);
  linePrefix_.clear();
  p.aheadShown = std::move(lineAheadShown_);
  lineAheadShown_.clear();
  p.right = std::move(lineRight_);
  p.rightCol = lineRightCol_;
  lineRight_.clear();
  lineRightCol_ = -1;
  p.at = clock_();
  // Entered with all of it shown and the cursor on the blank row below a
  // full one (fish, a line that ends at the right edge): the line ends
  // there, and what the shell writes on that row next is output.
  bool atEdge = false;
  if (!edited_ && pending_.empty() && screen_.onBlankRowAfterFullRow()) {
    std::string logical = screen_.logicalLine(true);
    atEdge = prompt_.cut(logical) > 0 && prompt_.command(logical) == edit_;
  }
  edit_.clear();
  edited_ = false;
  lineStarted_ = false;
  lineInApp_ = false;
  lineAway_ = false;
  pending_.push_back(std::move(p));
  if (atEdge) {
    // No line feed will end it: the shell's cursor is past it already, and
    // the command's output may come on that row before any line feed.
    if (decide(screen_)) screen_.clearLine();
    screen_.endLineAbove();
    return;
  }
  if (pending_.size() > kPendingLimit) {
    // Too far ahead of the screen to tell them apart: none is taken.
    pending_.clear();
    assembling_.clear();
  }
}

void EditTracker::escapeDone() {
  if (esc_ == "\x1b[200~") {
    inPaste_ = true;
  } else if (esc_ == "\x1b[201~") {
    inPaste_ = false;
  } else {
    edited_ = true;
  }
  inEsc_ = false;
  esc_.clear();
}

// The first key of a line: what stands in front of the cursor is the
// shell's prompt, unless a command is still running or open.
void EditTracker::beginLine() {
  lineStarted_ = true;
  raw_.clear();
  rawOn_ = false;
  rawOk_ = true;
  linePrefix_.clear();
  lineAheadShown_.clear();
  lineInApp_ = screen_.composingOff();
  lineAway_ = false;
  if (lineInApp_) return;
  lineRight_.clear();
  lineRightCol_ = -1;
  screen_.lineBegins();
  std::string before = screen_.beforeCursor();
  if (pending_.empty() && !assembling_.empty()) {
    // The shell is back at its own prompt with nothing typed behind it: it
    // took the lines kept open as a whole command (what they left open was
    // none to the shell). They end here, whatever the rules thought.
    if (size_t n = prompt_.cut(before); n > 0 && blankText(SessionPrompt::commandAt(before, n))) closeAssembling();
  }
  if (pending_.empty() && assembling_.empty()) {
    prompt_.learn(before);
    if (prompt_.cut(before) > 0 || prompt_.endsWithPrompt(before)) {
      std::tie(lineRight_, lineRightCol_) = screen_.rightOfCursor();
      if (!lineRight_.empty()) {
        lastRight_ = lineRight_;
        lastRightCol_ = lineRightCol_;
      }
      screen_.setRightPrompt(lineRight_, lineRightCol_);
    }
  }
  // Output left without a line feed may stand in front of the prompt
  // ("Password: " of a silent read): the line begins behind it.
  bool promptEnds = !before.empty() && prompt_.endsWithPrompt(before);
  lineAway_ = pending_.empty() && assembling_.empty() && !promptEnds && prompt_.cut(before) == 0;
  if (promptEnds) linePrefix_ = std::move(before);
}

void EditTracker::promptBack() {
  if (!lineStarted_ || !pending_.empty()) {
    lineAway_ = false;
    return;
  }
  // Most output a program writes holds no prompt's mark: told without a copy.
  if (!mayHoldPrompt(screen_.rowBytes(screen_.crow()))) return;
  std::string before = screen_.beforeCursor();
  size_t n = prompt_.cut(before);
  if (n == 0 || !blankText(SessionPrompt::commandAt(before, n))) return;
  // Nothing behind the cursor but a right prompt.
  if (!blankText(screen_.afterCursor()) && screen_.rightOfCursor().first.empty()) return;
  edit_.clear();
  edited_ = false;
  lineStarted_ = false;
  lineInApp_ = false;
  lineAway_ = false;
  lineAheadShown_.clear();
  linePrefix_.clear();
}

void EditTracker::inputByte(unsigned char b) {
  startLine();
  if (inPaste_ && (b == 0x0d || b == 0x0a)) {
    // Inside a bracketed paste a line break is text, not Enter.
    if (!(b == 0x0a && skipLF_)) edit_.push_back('\n');
    rawOk_ = false;
    skipLF_ = b == 0x0d;
    return;
  }
  switch (b) {
    case 0x03:
      skipLF_ = false;
      pending_.clear();  // the terminal throws away what was typed ahead
      expanding_ = false;
      clearEdit();
      return;
    case 0x08:
    case 0x7f:
      skipLF_ = false;
      edit_ = backspace(edit_);
      if (rawOn_) rawOk_ = false;
      return;
    case 0x0a:
      if (skipLF_) {
        skipLF_ = false;
        return;
      }
      submit();
      return;
    case 0x0d:
      submit();
      skipLF_ = true;
      return;
    default:
      skipLF_ = false;
      if (b < 0x20) {
        edited_ = true;  // completion, search, erase: the screen tells
        if (b == 0x15) edit_.clear();
        if (rawOn_) rawOk_ = false;
        return;
      }
      edit_.push_back(static_cast<char>(b));
      if (rawOn_) raw_.push_back(static_cast<char>(b));
  }
}

void EditTracker::input(std::string_view data) {
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    // Text typed into a line already begun: as inputByte takes it.
    if (lineStarted_ && !inEsc_ && b >= 0x20 && b != 0x7f) {
      skipLF_ = false;
      edit_.push_back(static_cast<char>(b));
      if (rawOn_) raw_.push_back(static_cast<char>(b));
      continue;
    }
    if (inEsc_) {
      esc_.push_back(static_cast<char>(b));
      if (rawOn_) raw_.push_back(static_cast<char>(b));
      bool ended;
      if (esc_.size() == 2) {
        ended = !(b == 'O' || b == '[' || b == ']');
      } else {
        ended = esc_[1] == 'O' || (esc_[1] == '[' && b >= 0x40 && b <= 0x7e) || esc_.size() > 32;
      }
      if (ended) escapeDone();
      continue;
    }
    if (b == 0x1b) {
      startLine();
      if (!rawOn_ && rawOk_) {
        raw_ = edit_;  // the line up to its first escape, as the terminal hands it on
        rawOn_ = true;
      }
      if (rawOn_) raw_.push_back('\x1b');
      inEsc_ = true;
      esc_.assign(1, '\x1b');
      skipLF_ = false;
      continue;
    }
    inputByte(b);
  }
}

}  // namespace kelvaro::termview
