#include "termview/recorder_screen.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "termview/recorder.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {

namespace {

// Rows and counts must never be read with a parser that can throw or
// overflow: digits only, clamped as they are read.
long clampedNumber(std::string_view p) {
  if (p.empty()) return 1;
  long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 1;
    v = v * 10 + (c - '0');
    if (v > ScreenModel::kMaxCount) v = ScreenModel::kMaxCount + 1;
  }
  if (v == 0) return 1;
  return std::min(v, ScreenModel::kMaxCount);
}

// Row and column both 1 (or left out, or 0).
bool cursorAtHome(std::string_view p) {
  auto first = [](std::string_view x) { return x.empty() || x == "0" || x == "1"; };
  size_t semi = p.find(';');
  if (semi == std::string_view::npos) return first(p);
  return first(p.substr(0, semi)) && first(p.substr(semi + 1));
}

bool printableAscii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// A byte in an escape's parameters, a few bytes long: read in place, not
// through a call.
size_t findInParams(std::string_view p, char c) {
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] == c) return i;
  return std::string_view::npos;
}

// The end of the run of printable ASCII from i, eight bytes at a time: a
// byte is flagged when it is below 0x20, or 0x7f or above. A borrow or carry
// from a flagged byte can flag bytes after it, never one before, so the
// lowest flag is the run's end (short runs, a number or a word, end in the
// first word).
size_t printableEnd(std::string_view t, size_t i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    if (uint64_t bad = (((w - kOnes * 0x20) & ~w) | (w + kOnes) | w) & kHigh)
      return i + static_cast<size_t>(__builtin_ctzll(bad) >> 3);
  }
#endif
  while (i < t.size() && printableAscii(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

const SessionPrompt kNoPrompt;

// Characters that take two columns (East Asian wide and full-width, and
// the common emoji blocks).
bool isWide(std::string_view ch) {
  if (ch.size() < 3) return false;
  size_t i = 0;
  char32_t c = decodeUtf8(ch, i);
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::string withoutWideTails(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Stretches between wide characters' tails, appended whole.
  while (!s.empty()) {
    const void* tail = std::memchr(s.data(), ScreenModel::kWideTail, s.size());
    size_t n = tail ? static_cast<size_t>(static_cast<const char*>(tail) - s.data()) : s.size();
    out.append(s.substr(0, n));
    s.remove_prefix(tail ? n + 1 : n);
  }
  return out;
}

}  // namespace

ScreenModel::ScreenModel() : prompt_(&kNoPrompt) {
  // Room for a prompt and a few rows below it, taken once rather than grown.
  rows_.reserve(kInitialRows);
  wrapped_.reserve(kInitialRows);
  byLineFeed_.reserve(kInitialRows);
}

std::string ScreenModel::rowText(long i) const { return withoutWideTails(rowBytes(i)); }

std::string ScreenModel::beforeCursor() const {
  std::string_view row = rowBytes(crow_);
  return withoutWideTails(row.substr(0, colOffset(row, ccol_)));
}

std::string ScreenModel::afterCursor() const {
  std::string_view row = rowBytes(crow_);
  long col = ccol_ == 0 && crRow_ == crow_ ? crCol_ : ccol_;
  size_t off = colOffset(row, col);
  if (off >= row.size()) return {};
  return withoutWideTails(trimRightBlanks(row.substr(off)));
}

std::pair<std::string, long> ScreenModel::rightOfCursor() const {
  if (cols_ <= 0) return {};
  std::string_view row = rowBytes(crow_);
  size_t off = colOffset(row, ccol_);
  if (off >= row.size()) return {};
  std::string_view after = row.substr(off);
  size_t blanks = 0;
  while (blanks < after.size() && after[blanks] == ' ') ++blanks;
  if (blanks == 0 || blanks == after.size()) return {};
  std::string_view text = after.substr(blanks);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  long col = ccol_ + static_cast<long>(blanks);
  // Right prompts end a column or two short of the edge.
  if (col + static_cast<long>(runeCount(text)) < cols_ - 2) return {};
  return {withoutWideTails(text), col};
}

std::string ScreenModel::endFrom(long i, long col) const {
  if (col <= 0) return {};
  std::string_view row = rowBytes(i);
  size_t off = colOffset(row, col);
  if (off == 0 || off >= row.size() || row[off - 1] != ' ') return {};
  std::string_view rest = row.substr(off);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return withoutWideTails(rest);
}

void ScreenModel::addRows(long i) {
  while (static_cast<long>(rows_.size()) <= i) {
    if (spare_.capacity() > std::string().capacity()) {
      rows_.push_back(std::move(spare_));
      spare_.clear();  // moved from: only its length to be certain of, no new string
      rows_.back().clear();
    } else {
      rows_.emplace_back();  // no buffer kept: nothing to move
    }
    wrapped_.push_back(0);
    byLineFeed_.push_back(0);
  }
}

bool ScreenModel::onBlankRowAfterFullRow() const {
  return crow_ > 0 && continuesAbove(crow_) && reachedByLineFeed(crow_) && blankText(rowBytes(crow_));
}

void ScreenModel::endLineAbove() {
  if (onBlankRowAfterFullRow()) wrapped_[crow_] = 0;
}

std::string_view ScreenModel::rowBytes(long i) const {
  if (i < 0 || i >= static_cast<long>(rows_.size())) return {};
  return rows_[i];
}

void ScreenModel::clearLine() {
  // One row's buffer is kept for the next: most output clears after every line.
  // A short row has none of its own, nothing to keep.
  if (!rows_.empty() && rows_[0].capacity() > std::string().capacity() && rows_[0].capacity() <= kRowLimit * 2)
    spare_ = std::move(rows_[0]);
  rows_.clear();
  wrapped_.clear();
  byLineFeed_.clear();
  written_.clear();
  writtenGap_ = false;
  crRow_ = -1;
  crow_ = 0;
  ccol_ = 0;
  wrap_ = false;
  curValid_ = false;
  ++epoch_;
}

void ScreenModel::lineEditorStarts() {
  editorRow_ = -1;
  if (editing_ > 0 || wrap_ || ccol_ <= 0 || crow_ < 0 || crow_ >= static_cast<long>(rows_.size())) return;
  std::string_view row = rows_[crow_];
  size_t off = colOffset(row, ccol_);
  if (off < row.size() && row[off] == kWideTail) return;
  // zsh turns it on behind its prompt: the prompt stays.
  if (prompt_->cut(withoutWideTails(row.substr(0, std::min(off, row.size())))) > 0) return;
  editorRow_ = crow_;
  editorCol_ = ccol_;
  editorEpoch_ = epoch_;
}

void ScreenModel::lineBegins() {
  long col = editorCol_;
  bool here = editorRow_ >= 0 && editorRow_ == crow_ && editorEpoch_ == epoch_ && col < ccol_;
  editorRow_ = -1;
  if (!here || crow_ >= static_cast<long>(rows_.size())) return;
  std::string& row = rows_[crow_];
  size_t from = colOffset(row, col), to = colOffset(row, ccol_);
  if (from >= row.size() || row[from] == kWideTail) return;
  if (prompt_->cut(withoutWideTails(std::string_view(row).substr(from, to - from))) == 0) return;
  row.erase(0, from);
  ccol_ -= col;
  if (keepRow_ == crow_) keepRow_ = -1;
  crRow_ = -1;
  curValid_ = false;
}

void ScreenModel::dropRows() {
  size_t drop = rows_.size() - kMaxRows;
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<long>(drop));
  wrapped_.erase(wrapped_.begin(), wrapped_.begin() + static_cast<long>(drop));
  byLineFeed_.erase(byLineFeed_.begin(), byLineFeed_.begin() + static_cast<long>(drop));
  crRow_ = -1;
  crow_ = std::max<long>(0, crow_ - static_cast<long>(drop));
  curValid_ = false;
  ++epoch_;
}

// Writes one character into a cell. Half of a wide character that gets
// overwritten leaves a blank, as on a terminal.
void ScreenModel::writeCell(std::string& row, long col, std::string_view ch) {
  size_t off = colOffset(row, col);
  if (off < row.size()) {
    size_t len = runeLen(row, off);
    std::string_view old = std::string_view(row).substr(off, len);
    if (old.size() == 1 && old[0] == kWideTail && col > 0) {
      size_t prev = colOffset(row, col - 1);
      size_t plen = runeLen(row, prev);
      row.replace(prev, plen, " ");
      off = off - plen + 1;
    } else if (isWide(old) && off + len < row.size() && row[off + len] == kWideTail) {
      row[off + len] = ' ';
    }
    row.replace(off, len, ch);
  } else {
    long have = static_cast<long>(runeCount(row));
    if (have < col) row.append(static_cast<size_t>(col - have), ' ');
    row.append(ch);
  }
}

void ScreenModel::putCell(std::string_view ch) {
  bool wide = isWide(ch);
  if (wrap_ || (wide && cols_ > 1 && ccol_ == cols_ - 1)) {
    wrap_ = false;
    ccol_ = 0;
    ++crow_;
    ensureRow(crow_);
    wrapped_[crow_] = 1;
  }
  ensureRow(crow_);
  std::string& row = rows_[crow_];
  if (wide) {
    writeCell(row, ccol_, ch);
    writeCell(row, ccol_ + 1, std::string_view(&kWideTail, 1));
    ccol_ += 2;
    curValid_ = false;
    if (cols_ > 0 && ccol_ >= cols_) wrap_ = true;
    if (row.size() > kRowLimit) cutRow(row);
    return;
  }
  size_t off;
  bool exact;  // row[0:off] holds exactly ccol characters
  if (curValid_ && curRow_ == crow_ && curCol_ == ccol_) {
    off = curByte_;
    exact = true;
  } else {
    off = colOffset(row, ccol_);
    exact = false;
  }
  if (off < row.size()) {
    std::string_view old = std::string_view(row).substr(off, runeLen(row, off));
    if (isWide(old) || (old.size() == 1 && old[0] == kWideTail)) {
      writeCell(row, ccol_, ch);
      off = colOffset(row, ccol_);
    } else {
      row.replace(off, old.size(), ch);
    }
  } else {
    long have = exact ? ccol_ : static_cast<long>(runeCount(row));
    if (have < ccol_) row.append(static_cast<size_t>(ccol_ - have), ' ');
    off = row.size();
    row.append(ch);
  }
  ++ccol_;
  // A lone high byte may join a neighbour into one character: recount then.
  bool lone = ch.size() == 1 && static_cast<unsigned char>(ch[0]) >= 0x80;
  curValid_ = !lone;
  curRow_ = crow_;
  curCol_ = ccol_;
  curByte_ = off + ch.size();
  if (cols_ > 0 && ccol_ >= cols_) wrap_ = true;
  if (row.size() > kRowLimit) cutRow(row);
}

// putCell for one printable ASCII character where the cursor's byte offset
// is known and the cell under it holds ASCII (a key's echo, mostly); false,
// having done nothing, elsewhere.
[[gnu::always_inline]] inline bool ScreenModel::putAsciiCell(char c) {
  if (wrap_ || !curValid_ || curRow_ != crow_ || curCol_ != ccol_ || crow_ < 0 ||
      crow_ >= static_cast<long>(rows_.size()))
    return false;
  std::string& row = rows_[crow_];
  size_t off = curByte_;
  if (off < row.size()) {
    unsigned char old = static_cast<unsigned char>(row[off]);
    if (old >= 0x80 || old == static_cast<unsigned char>(kWideTail)) return false;
    row[off] = c;
  } else if (off == row.size()) {
    row.push_back(c);
  } else {
    return false;
  }
  ++ccol_;
  curCol_ = ccol_;
  curByte_ = off + 1;
  if (cols_ > 0 && ccol_ >= cols_) wrap_ = true;
  if (row.size() > kRowLimit) cutRow(row);
  return true;
}

// Keeps the last bytes of an overlong row. The cursor moves with its
// character: left where it was, every later character would first pad the
// cut row back out with thousands of blanks.
void ScreenModel::cutRow(std::string& row) {
  size_t drop = row.size() - kRowKeep;
  long dropped = static_cast<long>(runeCount(std::string_view(row).substr(0, drop)));
  row.erase(0, drop);
  ccol_ = std::max<long>(0, ccol_ - dropped);
  curValid_ = false;
}

void ScreenModel::lineFeed() {
  wrap_ = false;
  if (watcher_ && watcher_->atLineFeed(*this, false)) {
    clearLine();
    return;
  }
  written_.clear();
  writtenGap_ = false;
  std::string_view row = rowBytes(crow_);
  // Most line feeds end a line of output: no prompt can be in it.
  if (rows_.size() <= 1 && !mayHoldPrompt(row)) {
    clearLine();
    return;
  }
  // A fresh prompt, a blank row, or no prompt row at all: nothing is being
  // composed, so the model starts afresh.
  bool clear;
  if (blankText(row)) {
    clear = true;
  } else if (prompt_->cut(row) > 0) {
    // Kept even with nothing typed: a line editor may come back to it
    // from the rows below (zsh's history search).
    clear = false;
  } else {
    clear = true;
    for (long i = 0; i < static_cast<long>(rows_.size()) && clear; ++i)
      if (i != crow_ && prompt_->cut(rows_[i]) > 0) clear = false;
  }
  if (clear) {
    clearLine();
    return;
  }
  ensureRow(crow_);
  // A line feed out of a full row goes on with the same line (fish draws
  // a long command this way instead of letting it wrap).
  // A right prompt that reaches the edge fills the row without a wrap.
  bool full = cols_ > 0 && static_cast<long>(runeCount(rows_[crow_])) >= cols_ &&
              (right_.empty() || endFrom(crow_, rightCol_) != right_);
  ++crow_;
  ccol_ = 0;
  ensureRow(crow_);
  wrapped_[crow_] = full ? 1 : 0;
  byLineFeed_[crow_] = 1;
}

void ScreenModel::moveScreen(long dx, long dy) {
  if (wrap_ && dx < 0 && ccol_ > 0) {
    wrap_ = false;
    --ccol_;
    ++dx;
  }
  // A pending wrap holds the cursor on the last column: an up or down move
  // leaves it there.
  if (wrap_ && cols_ > 0 && ccol_ >= cols_) ccol_ = cols_ - 1;
  wrap_ = false;
  if (dy > 0 && watcher_ && watcher_->atLineFeed(*this, true)) {
    clearLine();
    return;
  }
  if (dy != 0) {
    crow_ = std::clamp<long>(crow_ + dy, 0, kMaxCursorRow);
    ensureRow(crow_);
    if (dy > 0) byLineFeed_[crow_] = 0;
  }
  ccol_ += dx;
  if (dx > 1) notePlaced();
  // Left past column 0 goes on at the end of the previous row, as a line
  // editor does across wrapped lines.
  while (ccol_ < 0 && crow_ > 0) {
    --crow_;
    long n = static_cast<long>(runeCount(rowBytes(crow_)));
    if (cols_ > 0) n = std::min(n, cols_);
    if (n == 0) {
      ccol_ = 0;
      break;
    }
    ccol_ += n;
  }
  if (ccol_ < 0) ccol_ = 0;
  if (dx > 0 && cols_ > 0) ccol_ = std::min(ccol_, cols_ - 1);
}

void ScreenModel::backspaceScreen() {
  if (wrap_) {
    wrap_ = false;
    if (ccol_ > 0) --ccol_;
  } else {
    moveScreen(-1, 0);
  }
}

// Writes a run of printable ASCII at once where that is the same as writing
// it cell by cell; returns how many bytes it took (0: none).
size_t ScreenModel::putAsciiRun(std::string_view run) {
  if (wrap_ || crow_ < 0) return 0;
  size_t k = run.size();
  if (cols_ > 0) {
    if (ccol_ >= cols_) return 0;
    k = std::min<size_t>(k, static_cast<size_t>(cols_ - ccol_));
  }
  ensureRow(crow_);
  std::string& row = rows_[crow_];
  if (row.size() > kRowLimit) return 0;
  size_t off;
  long have = -1;
  if (curValid_ && curRow_ == crow_ && curCol_ == ccol_) {
    off = curByte_;
    if (off == row.size()) have = ccol_;
  } else {
    off = row.empty() ? 0 : colOffset(row, ccol_);
  }
  if (off >= row.size()) {
    // A fresh row (each line of output) has nothing to count.
    if (have < 0) have = row.empty() ? 0 : static_cast<long>(runeCount(row));
    size_t pad = have < ccol_ ? static_cast<size_t>(ccol_ - have) : 0;
    // Cell by cell, the row is cut as soon as it passes the limit.
    if (row.size() + pad >= kRowLimit + 1) return 0;
    k = std::min(k, kRowLimit + 1 - row.size() - pad);
    if (pad > 0) row.append(pad, ' ');
    off = row.size();
    row.append(run.substr(0, k));
  } else {
    // Overwrite only the characters that are there; ASCII never makes the
    // row longer then.
    size_t i = off, n = 0;
    while (n < k && i < row.size()) {
      unsigned char b = static_cast<unsigned char>(row[i]);
      if (b == static_cast<unsigned char>(kWideTail)) return 0;  // half of a wide character
      i += b < 0x80 ? 1 : runeLen(row, i);
      ++n;
    }
    if (i < row.size() && row[i] == kWideTail) return 0;
    k = n;
    row.replace(off, i - off, run.substr(0, k));
  }
  ccol_ += static_cast<long>(k);
  curValid_ = true;
  curRow_ = crow_;
  curCol_ = ccol_;
  curByte_ = off + k;
  if (cols_ > 0 && ccol_ >= cols_) wrap_ = true;
  if (row.size() > kRowLimit) cutRow(row);
  return k;
}

void ScreenModel::startKeep(long row) {
  keepRow_ = row;
  keepEpoch_ = epoch_;
  keepEnd_ = -1;
  keepHigh_ = static_cast<long>(runeCount(rowBytes(row)));
}

// Blanks alone written at [from, to) on the row.
void ScreenModel::blanksWritten(long row, long from, long to) {
  if (keepEnd_ <= from || row < 0 || row >= static_cast<long>(rows_.size())) return;
  // Blanks over the end of the text, the cells behind them blank too: erased.
  std::string_view r = rows_[row];
  size_t a = std::min(colOffset(r, to), r.size()), b = std::min(colOffset(r, keepEnd_), r.size());
  if (a >= b || blankText(r.substr(a, b - a))) keepEnd_ = from;
}

void ScreenModel::paint(std::string_view text) {
  if (!text.empty()) sawHome_ = false;
  // Text painted unwatched leaves the row's written text incomplete: it
  // stays empty up to the next line feed.
  // The most common stretch: one key's echo at the cursor. After a gap
  // nothing written is kept up to the next line feed: the watcher need not
  // be asked.
  // Where a line is being typed, the written text's end is followed too.
  if (text.size() == 1 && printableAscii(static_cast<unsigned char>(text[0]))) {
    bool follow = watcher_ && watcher_->wantsWritten();
    if (follow) keepFrom(crow_);
    if (putAsciiCell(text[0])) {
      if (follow)
        noteStretch(crow_, ccol_ - 1, ccol_, text[0] != ' ' ? ccol_ : ccol_ - 1);
      else
        keepRow_ = -1;
      if (!writtenGap_) {
        if (!follow) {
          written_.clear();
          writtenGap_ = true;
        } else if (written_.size() < kWrittenLimit) {
          written_.push_back(text[0]);
        }
      }
      clipRows();
      return;
    }
  }
  bool wants = watcher_ && watcher_->wantsWritten();
  bool trackWritten = wants && !writtenGap_;
  auto wrote = [&](std::string_view t) {
    if (!trackWritten) {
      written_.clear();
      writtenGap_ = true;
    } else if (written_.size() < kWrittenLimit) {
      written_.append(t);
    }
  };
  // The stretch of characters being written: its row, first column, and
  // the column behind its last character that is not a blank.
  long segRow = -1, segFrom = 0, segText = 0;
  // Written at (row, col) up to the cursor: joins the stretch, or begins one there.
  auto segAdd = [&](long row, long col, std::string_view t) {
    if (segRow < 0) {
      segRow = row;
      segFrom = col;
      segText = col;
    }
    // The blanks behind the last other character are one column each.
    size_t last = t.find_last_not_of(' ');
    if (last != std::string_view::npos) segText = ccol_ - static_cast<long>(t.size() - last - 1);
  };
  if (!wants) keepRow_ = -1;  // written unfollowed
  auto segEnd = [&] {
    if (segRow < 0) return;
    if (segRow == crow_ && segFrom <= ccol_)
      noteStretch(segRow, segFrom, ccol_, segText);
    else
      keepRow_ = -1;  // wrapped on: not followed
    segRow = -1;
  };
  size_t runEnd = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (printableAscii(c)) {
      if (runEnd <= i) {
        runEnd = printableEnd(text, i + 1);
      }
      if (runEnd - i > 1) {
        long row = crow_, col = ccol_;
        if (segRow < 0 && wants) keepFrom(row);
        size_t done = putAsciiRun(text.substr(i, runEnd - i));
        if (done > 0) {
          if (wants) segAdd(row, col, text.substr(i, done));
          wrote(text.substr(i, done));
          i += done;
          continue;
        }
      } else {
        long row = crow_, col = ccol_;
        if (segRow < 0 && wants) keepFrom(row);
        if (putAsciiCell(static_cast<char>(c))) {
          if (wants) segAdd(row, col, text.substr(i, 1));
          wrote(text.substr(i, 1));
          ++i;
          continue;
        }
      }
    }
    if (segRow >= 0 && (c < 0x20 || c == 0x7f)) segEnd();
    if (c == 0x08 || c == 0x7f) {
      backspaceScreen();
      ++i;
    } else if (c == '\n') {
      lineFeed();
      trackWritten = wants && !writtenGap_;
      ++i;
    } else if (c == '\r') {
      if (ccol_ > 0 || crRow_ != crow_) {
        crRow_ = crow_;
        crCol_ = wrap_ ? cols_ : ccol_;
      }
      ccol_ = 0;
      wrap_ = false;
      ++i;
    } else if (c < 0x20) {
      ++i;
    } else {
      size_t n = runeLen(text, i);
      std::string_view ch = text.substr(i, n);
      bool wide = isWide(ch);
      // A wrap before it: the stretch so far ends on its row.
      if (wrap_ || (wide && cols_ > 1 && ccol_ == cols_ - 1)) segEnd();
      if (segRow < 0 && !wrap_ && wants) keepFrom(crow_);
      putCell(ch);
      if (wants) segAdd(crow_, std::max<long>(0, ccol_ - (wide ? 2 : 1)), ch);
      wrote(text.substr(i, n));
      i += n;
    }
  }
  segEnd();
  clipRows();
}

void ScreenModel::eraseLine(std::string_view p) {
  ensureRow(crow_);
  std::string& row = rows_[crow_];
  curValid_ = false;
  if (p == "1") {
    size_t from = colOffset(row, ccol_ + 1);
    row = std::string(static_cast<size_t>(ccol_ + 1), ' ') + row.substr(from);
  } else if (p == "2") {
    row.clear();
    if (keepRow_ == crow_) keepRow_ = -1;
  } else {
    size_t at = colOffset(row, ccol_);
    if (at < row.size()) row.resize(at);
    if (keepsOn(crow_)) keepEnd_ = std::min(keepEnd_, ccol_);
  }
}

void ScreenModel::eraseDown(std::string_view p) {
  if (p == "2" || p == "3") {
    clearLine();
    return;
  }
  eraseLine("0");
  if (static_cast<long>(rows_.size()) > crow_ + 1) {
    rows_.resize(static_cast<size_t>(crow_ + 1));
    wrapped_.resize(rows_.size());
    byLineFeed_.resize(rows_.size());
  }
}

void ScreenModel::deleteCells(long n) {
  ensureRow(crow_);
  if (n < 1) n = 1;
  std::string& row = rows_[crow_];
  curValid_ = false;
  size_t from = colOffset(row, ccol_);
  if (from >= row.size()) return;
  size_t to = from + colOffset(std::string_view(row).substr(from), n);
  row.erase(from, to - from);
  if (keepsOn(crow_) && keepEnd_ > ccol_) keepEnd_ = std::max(ccol_, keepEnd_ - n);
}

void ScreenModel::insertCells(long n) {
  ensureRow(crow_);
  std::string& row = rows_[crow_];
  curValid_ = false;
  size_t at = colOffset(row, ccol_);
  if (at >= row.size()) return;
  row.insert(at, static_cast<size_t>(std::max<long>(n, 1)), ' ');
  if (keepsOn(crow_) && keepEnd_ > ccol_) keepEnd_ += std::max<long>(n, 1);
  if (cols_ > 0) {
    row.resize(colOffset(row, cols_));
    if (keepsOn(crow_)) keepEnd_ = std::min(keepEnd_, cols_);
  }
  if (row.size() > kRowLimit) cutRow(row);
}

void ScreenModel::placeCursor(std::string_view p) {
  long r = 1, c = 1;
  if (!p.empty()) {
    size_t semi = p.find(';');
    std::string_view first = p.substr(0, semi);
    if (!first.empty()) r = clampedNumber(first);
    if (semi != std::string_view::npos) {
      std::string_view second = p.substr(semi + 1);
      if (!second.empty()) c = clampedNumber(second);
    }
  }
  wrap_ = false;
  crow_ = r - 1;
  ccol_ = c - 1;
  if (crow_ > static_cast<long>(rows_.size())) crow_ = static_cast<long>(rows_.size());
  ensureRow(crow_);
}

// The cursor sent past the end of its row's text: what it writes there is
// put apart from the line (a right prompt), not typed into it.
void ScreenModel::notePlaced() {
  if (cols_ <= 0 || crow_ < 0 || crow_ >= static_cast<long>(rows_.size())) return;
  // Past the row's bytes is past its characters; counted only so (a line
  // editor sends the cursor right at every key, mostly over its own text).
  if (ccol_ <= static_cast<long>(rows_[crow_].size())) return;
  placedRow_ = crow_;
  placedCol_ = ccol_;
  placedEpoch_ = epoch_;
}

long ScreenModel::placedOn(long row) const {
  return placedEpoch_ == epoch_ && placedRow_ == row ? placedCol_ : -1;
}

void ScreenModel::saveCursor() {
  savedRow_ = crow_;
  savedCol_ = wrap_ && cols_ > 0 ? cols_ - 1 : ccol_;
  savedEpoch_ = epoch_;
}

// Back where it was saved: a prompt drawn around a right-aligned part puts
// the cursor back this way. Rows dropped or cleared since leave the row.
void ScreenModel::restoreCursor() {
  if (savedRow_ < 0) return;
  wrap_ = false;
  curValid_ = false;
  if (savedEpoch_ == epoch_) crow_ = std::min<long>(savedRow_, static_cast<long>(rows_.size()));
  ccol_ = savedCol_;
  ensureRow(crow_);
}

void ScreenModel::paintEscape(std::string_view seq) {
  if (seq.size() == 2) {
    if (seq[1] == '7') saveCursor();
    if (seq[1] == '8') restoreCursor();
    return;
  }
  if (seq.size() < 3 || seq[1] != '[') return;
  if (seq.size() == 3 && seq[2] == 's') return saveCursor();
  if (seq.size() == 3 && seq[2] == 'u') return restoreCursor();
  std::string_view p = seq.substr(2, seq.size() - 3);
  if (findInParams(p, '?') != std::string_view::npos) return;
  char f = seq.back();
  long n = clampedNumber(p);
  switch (f) {
    case 'A': moveScreen(0, -n); break;
    case 'B': moveScreen(0, n); break;
    case 'C': moveScreen(n, 0); break;
    case 'D': moveScreen(-n, 0); break;
    case 'G':
      wrap_ = false;
      ccol_ = n - 1;
      notePlaced();
      break;
    case 'H':
    case 'f': placeCursor(p); break;
    case 'J': eraseDown(p); break;
    case 'K': eraseLine(p); break;
    case 'P': deleteCells(n); break;
    case '@': insertCells(n); break;
    default: break;
  }
}

bool ScreenModel::noteEditing(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[') {
    sawHome_ = false;
    return false;
  }
  char f = seq.back();
  std::string_view p = seq.substr(2, seq.size() - 3);
  if (!p.empty() && p[0] == '?' && (f == 'h' || f == 'l')) {
    bool before = editing_ > 0;
    std::string_view rest = p.substr(1);
    for (;;) {
      size_t semi = findInParams(rest, ';');
      std::string_view part = rest.substr(0, semi);
      if (part == "47" || part == "1047" || part == "1049") {
        if (f == 'h') {
          if (editing_ < kMaxCount) ++editing_;
        } else if (editing_ > 0) {
          --editing_;
        }
      }
      if (semi == std::string_view::npos) break;
      rest = rest.substr(semi + 1);
    }
    if ((editing_ > 0) != before) {
      clearLine();
      return true;
    }
    return false;
  }
  if (f == 'H' || f == 'f') {
    sawHome_ = cursorAtHome(p);
  } else if (f == 'J') {
    bool cleared = p == "2" || p == "3" || (sawHome_ && (p.empty() || p == "0"));
    sawHome_ = false;
    if (cleared) {
      screenApp_ = true;
      clearLine();
      tail_.clear();
      return true;
    }
  } else if (f == 'K' || f == 'm') {
    // kept: colours or a line erase may stand between home and erase
  } else {
    sawHome_ = false;
  }
  return false;
}

// A cleared screen starts with an empty tail.
void ScreenModel::noteScreenApp(std::string_view bytes) {
  const void* lf = memrchr(bytes.data(), '\n', bytes.size());
  size_t lastLF = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) : std::string_view::npos;
  if (lastLF == std::string_view::npos) {
    tail_.append(bytes);
  } else if (editing_ > 0) {
    tail_.assign(bytes.substr(lastLF + 1));
  } else {
    size_t start = 0;
    bool first = true;
    while (start <= lastLF) {
      size_t at = bytes.find('\n', start);
      std::string line;
      if (first) {
        line = tail_;
        first = false;
      }
      line.append(bytes.substr(start, at - start));
      if (screenApp_ && editing_ == 0 && mayHoldPrompt(line) && prompt_->cut(stripANSI(line)) > 0) {
        leaveScreenApp();
        return;
      }
      start = at + 1;
    }
    tail_.assign(bytes.substr(lastLF + 1));
  }
  if (tail_.size() > kTailLimit) tail_.erase(0, tail_.size() - kTailKeep);
}

// Once per output chunk: testing after every sequence made a full-screen
// redraw quadratic in the tail.
void ScreenModel::tailEndScreenApp() {
  // A prompt stands behind the last carriage return (those with nothing
  // but escapes behind them do not count), at the end of the output: only
  // that part is read, as a full-screen redraw leaves kilobytes in the tail.
  std::string_view t = tail_;
  if (t.size() > kPromptWindow) t = t.substr(t.size() - kPromptWindow);
  // Nor those whose text the cursor moved right to first (fish's right
  // prompt, drawn after the left one).
  auto movedRight = [](std::string_view seg) {
    while (seg.size() >= 3 && seg[0] == '\x1b' && seg[1] == '[') {
      size_t i = 2;
      while (i < seg.size() && ((seg[i] >= '0' && seg[i] <= '9') || seg[i] == ';')) ++i;
      if (i == seg.size()) return false;
      if (seg[i] == 'C') return true;
      seg.remove_prefix(i + 1);
    }
    return false;
  };
  std::string shown;
  for (size_t end = t.size();;) {
    const void* cr = end == 0 ? nullptr : memrchr(t.data(), '\r', end);
    size_t from = cr ? static_cast<size_t>(static_cast<const char*>(cr) - t.data()) + 1 : 0;
    std::string_view seg = t.substr(from, end - from);
    shown = stripANSI(seg);
    if (!cr || (shown.find_first_not_of('\r') != std::string::npos && !movedRight(seg))) break;
    end = from - 1;
  }
  if (mayHoldPrompt(shown) && prompt_->cut(shown) > 0) leaveScreenApp();
}

long ScreenModel::promptRow() const {
  for (long i = static_cast<long>(rows_.size()) - 1; i >= 0; --i)
    if (prompt_->cut(rows_[i]) > 0) return i;
  return -1;
}

long ScreenModel::logicalEnd() const {
  long from = promptRow();
  if (from < 0) return rows_.size() == 1 ? 0 : -1;
  if (cols_ <= 0) return static_cast<long>(rows_.size()) - 1;
  long j = from + 1;
  while (j < static_cast<long>(rows_.size()) && wrapped_[j]) ++j;
  return j - 1;
}

std::string ScreenModel::logicalLine(bool trimAtCursor) const {
  long from = -1;
  for (long i = static_cast<long>(rows_.size()) - 1; i >= 0; --i) {
    if (prompt_->cut(rows_[i]) > 0) {
      from = i;
      break;
    }
  }
  if (from < 0) {
    if (rows_.size() != 1) return {};
    from = 0;
  }
  std::string out;
  size_t bytes = 0;
  for (long j = from; j < static_cast<long>(rows_.size()); ++j) bytes += rows_[j].size();
  out.reserve(bytes);  // one allocation at most, not one per row appended
  for (long j = from; j < static_cast<long>(rows_.size()); ++j) {
    // Only the rows the line wrapped into; the width unknown, every row.
    if (j > from && cols_ > 0 && !wrapped_[j]) break;
    std::string_view row = rows_[j];
    if (trimAtCursor && j == crow_) {
      long col = ccol_ == 0 && crRow_ == crow_ ? crCol_ : ccol_;
      size_t at = colOffset(row, col);
      // Blanks of the text written there stay.
      if (keepsOn(j) && keepEnd_ > col) at = std::max(at, std::min(colOffset(row, keepEnd_), row.size()));
      size_t end = row.size();
      while (end > at && row[end - 1] == ' ') --end;
      row = row.substr(0, end);
    }
    // Stretches between wide characters' tails, appended whole.
    while (!row.empty()) {
      const void* tail = std::memchr(row.data(), kWideTail, row.size());
      size_t n = tail ? static_cast<size_t>(static_cast<const char*>(tail) - row.data()) : row.size();
      out.append(row.substr(0, n));
      row.remove_prefix(tail ? n + 1 : n);
    }
  }
  return out;
}

}  // namespace kelvaro::termview
