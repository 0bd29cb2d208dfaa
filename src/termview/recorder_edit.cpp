#include "termview/recorder_edit.h"

#include "base/text.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {

namespace {

bool mentionsSecret(std::string_view row) {
  std::string low = toLowerAscii(row);
  return low.find("password") != std::string::npos || low.find("passphrase") != std::string::npos ||
         low.find("passcode") != std::string::npos || low.find("\xe5\xaf\x86\xe7\xa0\x81") != std::string::npos;
}

// Length of a continuation prompt at the start of a row ("> ", or "for> ",
// "dquote> " as zsh names what is open); 0 when there is none.
size_t continuationPrompt(std::string_view row) {
  size_t i = 0;
  while (i < row.size() && ((row[i] >= 'a' && row[i] <= 'z') || row[i] == ' ')) ++i;
  if (i + 1 < row.size() && row[i] == '>' && row[i + 1] == ' ') return i + 2;
  return 0;
}

}  // namespace

EditTracker::EditTracker(ScreenModel& screen, std::function<TimePoint()> clock)
    : screen_(screen), clock_(std::move(clock)) {
  screen_.setWatcher(this);
}

void EditTracker::clearEdit() {
  edit_.clear();
  assembling_.clear();
  snapValid_ = false;
}

void EditTracker::dropComposing() {
  deferred_.clear();
  clearEdit();
}

// Deferred lines can no longer be told from hidden ones: gone, and with them
// the command they were to continue.
void EditTracker::dropDeferred() {
  if (deferred_.empty()) return;
  deferred_.clear();
  assembling_.clear();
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
  if (!edit_.empty() && !editHidden()) add(edit_);
  return out;
}

// The typed characters showed on the screen where the cursor stood when the
// line's first byte was typed.
bool EditTracker::echoedAtSnapshot(std::string_view typedText) const {
  const auto& rows = screen_.rows();
  if (!snapValid_ || snapEpoch_ != screen_.epoch() || snapRow_ < 0 || snapRow_ >= static_cast<long>(rows.size()))
    return false;
  std::string shown(std::string_view(rows[snapRow_]).substr(colOffset(rows[snapRow_], snapCol_)));
  for (size_t j = static_cast<size_t>(snapRow_) + 1; j < rows.size() && shown.size() < typedText.size(); ++j)
    shown += rows[j];
  return shown.size() >= typedText.size() && shown.compare(0, typedText.size(), typedText) == 0;
}

// The remote did not echo the typed line, as at a password prompt. The typed
// characters must show where the cursor stood when the line began; at a
// recognised shell prompt (echo may lag behind fast typing or a paste) the
// line counts as echoed unless the prompt row names a secret and shows
// nothing typed.
bool EditTracker::hiddenLine(std::string_view text, std::string_view logical, bool atPrompt,
                             std::string_view visible) const {
  if (text.empty() || echoedAtSnapshot(text)) return false;
  if (atPrompt && (!visible.empty() || !mentionsSecret(logical))) return false;
  return true;
}

bool EditTracker::editHidden() const {
  std::string logical = screen_.logicalLine();
  bool atPrompt = shellPromptCut(logical) > 0;
  return hiddenLine(edit_, logical, atPrompt, atPrompt ? visibleCommand(logical) : std::string());
}

// Whether the line could still be echoed where it began: behind a
// continuation prompt, with what shows there so far a start of the line.
bool EditTracker::echoMayFollowOnRow(std::string_view text) const {
  const auto& rows = screen_.rows();
  if (!snapValid_ || snapEpoch_ != screen_.epoch() || snapRow_ < 0 || snapRow_ >= static_cast<long>(rows.size()))
    return false;
  std::string_view row = rows[snapRow_];
  size_t at = colOffset(row, snapCol_);
  std::string_view left = row.substr(0, at);
  if (left.empty() || continuationPrompt(left) != left.size()) return false;
  std::string_view shown = row.substr(at);
  return shown.size() < text.size() && text.substr(0, shown.size()) == shown;
}

void EditTracker::defer(std::string text) {
  Deferred d;
  d.text = std::move(text);
  d.at = clock_();
  if (deferred_.empty() && !assembling_.empty() && echoMayFollowOnRow(d.text)) {
    // A fast typist's continuation line: its echo is still coming.
    d.sameRow = true;
    d.row = snapRow_;
    d.col = snapCol_;
    d.epoch = screen_.epoch();
  } else {
    for (auto& e : deferred_) e.sameRow = false;  // that row is cleared now
    screen_.clearLine();
  }
  snapValid_ = false;
  deferred_.push_back(std::move(d));
  if (deferred_.size() > kDeferLimit) dropDeferred();
}

void EditTracker::takeConfirmed(std::vector<TypedCommand>& out) {
  if (confirmed_.empty()) return;
  std::vector<Deferred> lines = std::move(confirmed_);
  confirmed_.clear();
  for (auto& d : lines) addLine(std::move(d.text), d.at, {}, out);
}

void EditTracker::submit(std::vector<TypedCommand>& out) {
  if (screen_.composingOff()) {
    clearEdit();
    screen_.clearLine();
    return;
  }
  std::string text = std::move(edit_);
  edit_.clear();
  std::string logical = screen_.logicalLine();
  bool atPrompt = shellPromptCut(logical) > 0;
  std::string visible = atPrompt ? visibleCommand(logical) : std::string();
  bool echoed = !hiddenLine(text, logical, atPrompt, visible);
  if (!echoed || (text.empty() && !deferred_.empty())) {
    // Not shown (yet): a secret at a prompt that does not echo, or a line
    // typed ahead of its echo. Never recorded unless the shell shows it.
    defer(std::move(text));
    return;
  }
  snapValid_ = false;
  if (!text.empty()) dropDeferred();  // the screen has caught up without them
  if (atPrompt && !visible.empty() && text.compare(0, visible.size(), visible) != 0) text = visible;
  // Typed faster than the echo: what the shell has still to draw of this
  // line comes ahead of the command's output.
  std::string late = atPrompt && visible.size() < text.size() ? text.substr(visible.size()) : std::string();
  screen_.clearLine();
  addLine(std::move(text), {}, std::move(late), out);
}

// One line known to be the shell's: part of a command, or its last line.
void EditTracker::addLine(std::string text, TimePoint at, std::string lateEcho, std::vector<TypedCommand>& out) {
  assembling_.push_back(std::move(text));
  std::string c;
  for (size_t i = 0; i < assembling_.size(); ++i) {
    if (i) c.push_back('\n');
    c += assembling_[i];
  }
  if (isBlank(c)) {
    assembling_.clear();
    return;
  }
  if (commandOpen(c)) return;
  TypedCommand t;
  t.text = std::move(c);
  t.lines = std::move(assembling_);
  assembling_.clear();
  t.at = at == TimePoint{} ? clock_() : at;
  t.lateEcho = std::move(lateEcho);
  out.push_back(std::move(t));
}

void EditTracker::inputByte(unsigned char b, std::vector<TypedCommand>& out) {
  switch (b) {
    case 0x03:
      skipLF_ = false;
      deferred_.clear();  // the terminal throws away what was typed ahead
      clearEdit();
      return;
    case 0x08:
    case 0x7f:
      skipLF_ = false;
      edit_ = backspace(edit_);
      return;
    case 0x0a:
      if (skipLF_) {
        skipLF_ = false;
        return;
      }
      submit(out);
      return;
    case 0x0d:
      submit(out);
      skipLF_ = true;
      return;
    case 0x15:
      skipLF_ = false;
      edit_.clear();
      snapValid_ = false;
      return;
    default:
      skipLF_ = false;
      if (b < 0x20) return;
      if (edit_.empty() && !snapValid_) {
        snapValid_ = true;
        bool w = screen_.wrap();
        snapRow_ = w ? screen_.crow() + 1 : screen_.crow();
        snapCol_ = w ? 0 : screen_.ccol();
        snapEpoch_ = screen_.epoch();
      }
      edit_.push_back(static_cast<char>(b));
  }
}

void EditTracker::input(std::string_view data, std::vector<TypedCommand>& out) {
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (inEsc_) {
      esc_.push_back(static_cast<char>(b));
      bool ended;
      if (esc_.size() == 2) {
        ended = !(b == 'O' || b == '[' || b == ']');
      } else {
        ended = esc_[1] == 'O' || (esc_[1] == '[' && b >= 0x40 && b <= 0x7e) || esc_.size() > 32;
      }
      if (ended) {
        inEsc_ = false;
        esc_.clear();
      }
      continue;
    }
    if (b == 0x1b) {
      inEsc_ = true;
      esc_.assign(1, '\x1b');
      skipLF_ = false;
      continue;
    }
    inputByte(b, out);
  }
}

// At a line feed: does the row show the oldest deferred line? Rows hold only
// what came after that line's Enter (the model is cleared at every Enter), so
// a line is taken only when the shell itself shows it behind its prompt, or
// behind a continuation prompt while a command is open.
void EditTracker::matchDeferred(const ScreenModel& screen) {
  while (!deferred_.empty()) {
    Deferred& d = deferred_.front();
    if (d.sameRow) {
      bool shown = false;
      const auto& rows = screen.rows();
      if (d.epoch == screen.epoch() && d.row >= 0 && d.row < static_cast<long>(rows.size())) {
        std::string_view row = rows[d.row];
        shown = row.substr(colOffset(row, d.col)) == d.text;
      }
      if (shown) {
        confirmed_.push_back(std::move(d));
        deferred_.pop_front();
      } else {
        dropDeferred();
      }
      return;
    }
    std::string logical = screen.logicalLine();
    if (shellPromptCut(logical) > 0) {
      // A shell prompt: whatever was being continued is over.
      clearAtFeed_ = true;
      std::string shown = visibleCommand(logical);
      // An empty one is the echo of a blank line taken at its Enter.
      if (isBlank(shown) && !isBlank(d.text)) return;
      if (shown == d.text) {
        assembling_.clear();
        confirmed_.push_back(std::move(d));
        deferred_.pop_front();
        return;
      }
      deferred_.pop_front();
      assembling_.clear();
      continue;
    }
    if (assembling_.empty()) return;
    std::string_view row = screen.rowBytes(screen.crow());
    size_t k = continuationPrompt(row);
    if (k == 0) return;  // output, no decision yet
    std::string_view shown = row.substr(k);
    // An empty one is the echo of a blank line taken at its Enter.
    if (shown.empty() && !d.text.empty()) return;
    if (shown == d.text) {
      confirmed_.push_back(std::move(d));
      deferred_.pop_front();
      return;
    }
    deferred_.pop_front();
    assembling_.clear();
  }
}

bool EditTracker::atLineFeed(const ScreenModel& screen) {
  if (!deferred_.empty()) matchDeferred(screen);
  if (clearAtFeed_) {
    // As at an Enter: the output that follows is judged without that row.
    clearAtFeed_ = false;
    return true;
  }
  return false;
}

}  // namespace kelvaro::termview
