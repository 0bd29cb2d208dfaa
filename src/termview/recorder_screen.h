// The command recorder's screen model: the prompt row and the rows after it,
// painted from the shell's output, so that a command can be read back as the
// shell shows it (history recall, completion, cursor edits). Not a terminal
// emulator: it keeps only rows since the last prompt and knows the cursor
// only relative to its own first row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "termview/recorder_prompt.h"

namespace kelvaro::termview {

class ScreenModel;

// Told of every line feed (and of every move of the cursor down to another
// row) before the model acts on it; returns true to have the model cleared
// there (as at an Enter), false to let it go on as usual.
class LineFeedWatcher {
 public:
  virtual bool atLineFeed(const ScreenModel& screen, bool moveDown) = 0;
  // Whether the model keeps written() up to date now.
  virtual bool wantsWritten() const { return false; }

 protected:
  ~LineFeedWatcher() = default;
};

class ScreenModel {
 public:
  ScreenModel();
  static constexpr size_t kMaxRows = 32;
  static constexpr size_t kInitialRows = 8;
  static constexpr size_t kRowLimit = 8192;
  static constexpr size_t kRowKeep = 4096;
  static constexpr size_t kTailLimit = 8192;
  static constexpr size_t kTailKeep = 4096;
  // The end of the tail that is searched for a prompt.
  static constexpr size_t kPromptWindow = 1024;
  static constexpr long kMaxCursorRow = 256;
  static constexpr long kMaxCount = 4096;

  // A wide character (CJK) takes two columns: its second one holds this
  // byte, which no text ever shows.
  static constexpr char kWideTail = '\x01';

  void setWatcher(LineFeedWatcher* w) { watcher_ = w; }
  void setPrompt(const SessionPrompt* p) { prompt_ = p; }
  const SessionPrompt& prompt() const { return *prompt_; }
  // The terminal's width; 0 (unknown) means no wrapping and no clamping.
  void setCols(long cols) { cols_ = cols; }
  long cols() const { return cols_; }

  // A stretch of text without escape sequences.
  void paint(std::string_view text);
  // One complete escape sequence (not OSC). noteEditing tracks the alternate
  // screen and cleared screens and returns true when the composing state
  // (edit line, typed-ahead lines) must be dropped; paintEscape moves the
  // cursor and erases.
  bool noteEditing(std::string_view seq);
  void paintEscape(std::string_view seq);
  // Text or an escape sequence, for the output tail: leaves the cleared-screen
  // state when a shell prompt shows at the start of a line.
  void note(std::string_view bytes) {
    // Only a cleared screen waits for a prompt (most output never does).
    if (screenApp_ && !bytes.empty()) noteScreenApp(bytes);
  }
  // The same test on the rest of the tail (a prompt comes without a line
  // feed), once per output chunk.
  void noteTailEnd() {
    // No shell draws its prompt over a full-screen application's screen.
    if (screenApp_ && editing_ == 0) tailEndScreenApp();
  }

  // The last row that begins with a shell prompt and every row after it,
  // joined; the only row when none does and there is one; else empty.
  // With trimAtCursor, blanks at and behind the cursor on its row are left
  // out: cells a shell blanked to erase, not typed blanks.
  std::string logicalLine(bool trimAtCursor = false) const;
  // Whether row i goes on with the row above it (the line wrapped there).
  bool continuesAbove(long i) const {
    return i > 0 && i < static_cast<long>(wrapped_.size()) && wrapped_[i] != 0;
  }
  // Whether the cursor last came down to row i by a line feed (not by a
  // cursor move): the shell ended the row above there.
  bool reachedByLineFeed(long i) const {
    return i >= 0 && i < static_cast<long>(byLineFeed_.size()) && byLineFeed_[i] != 0;
  }
  // Whether the cursor stands on a blank row that a line feed out of a full
  // row led to (taken as going on with the line above).
  bool onBlankRowAfterFullRow() const;
  // The line ends at the right edge of the row above the cursor's.
  void endLineAbove();
  // The last row that begins with a shell prompt; -1 for none.
  long promptRow() const;
  // The last row of what logicalLine joins; -1 when it joins none.
  long logicalEnd() const;
  void clearLine();
  // A line editor may start here (bash's readline turns bracketed paste on
  // before its prompt): it takes the cursor's column for its row's first.
  void lineEditorStarts();
  // A line begins to be typed: when the session's prompt stands between
  // that column and the cursor, the output in front of it on the row (that
  // ended without a line feed) goes, so that the editor's cursor moves
  // land where it means them to.
  void lineBegins();

  // Rows as painted (wide characters followed by kWideTail).
  const std::vector<std::string>& rows() const { return rows_; }
  std::string_view rowBytes(long i) const;
  // A row's text as shown.
  std::string rowText(long i) const;
  // The row's text in front of the cursor.
  std::string beforeCursor() const;
  // The text of the cursor's row from the cursor to its end, blanks at the
  // end left out; at a line's end (CR LF), from where the cursor stood
  // before the carriage return.
  std::string afterCursor() const;
  // The cursor's column on its row; at a line's end (CR LF), where it stood
  // before the carriage return.
  long endCol() const { return ccol_ == 0 && crRow_ == crow_ ? crCol_ : ccol_; }
  // Text standing apart from the cursor by blanks and reaching the right
  // edge (zsh's right prompt), with the column it begins at; empty when
  // there is none or the width is unknown.
  std::pair<std::string, long> rightOfCursor() const;
  // The text row i shows from that column to its end, when a blank stands
  // just before it; empty otherwise.
  std::string endFrom(long i, long col) const;
  // The right prompt of the line being typed and its column, as the line
  // editor drew it; a row full only because of it is not wrapped.
  // The column at which the cursor was last sent past the end of row i's
  // text, for text put apart from the line there; -1 for none.
  long placedOn(long row) const;
  void setRightPrompt(std::string text, long col) {
    right_ = std::move(text);
    rightCol_ = col;
  }
  // The text written since the last line feed, in the order written, even
  // where a carriage return had it overwritten (up to kWrittenLimit bytes):
  // a terminal's echo of keys typed ahead, cut into by the shell's output.
  // Kept only while the watcher wants it.
  const std::string& written() const { return written_; }
  static constexpr size_t kWrittenLimit = 1024;
  long crow() const { return crow_; }
  long ccol() const { return ccol_; }
  bool wrap() const { return wrap_; }
  long editing() const { return editing_; }
  bool screenApp() const { return screenApp_; }
  // Full-screen application or cleared screen: Enter records nothing.
  bool composingOff() const { return editing_ > 0 || screenApp_; }
  size_t tailSize() const { return tail_.size(); }
  // Changes whenever rows are dropped or cleared, so that a position taken
  // earlier can be known to be stale.
  uint64_t epoch() const { return epoch_; }

 private:
  void ensureRow(long i) {
    // Inline: nearly every call finds the row there already.
    if (i >= 0 && static_cast<size_t>(i) >= rows_.size()) addRows(i);
  }
  void addRows(long i);
  void clipRows() {
    if (rows_.size() > kMaxRows) dropRows();
  }
  void dropRows();
  void noteScreenApp(std::string_view bytes);
  void tailEndScreenApp();
  void putCell(std::string_view ch);
  bool putAsciiCell(char c);
  void writeCell(std::string& row, long col, std::string_view ch);
  size_t putAsciiRun(std::string_view run);
  void cutRow(std::string& row);
  void lineFeed();
  void moveScreen(long dx, long dy);
  void backspaceScreen();
  void eraseLine(std::string_view p);
  void eraseDown(std::string_view p);
  void deleteCells(long n);
  void insertCells(long n);
  void putWide(std::string_view ch);
  // A stretch written at [from, to) on the row, its text up to textEnd (from:
  // blanks only). Blanks behind its text are the line's where they filled
  // cells never written before (a completion's blank); over written ones they
  // may be erasing them.
  void noteStretch(long row, long from, long to, long textEnd) {
    keepFrom(row);
    long high = keepHigh_;
    keepHigh_ = std::max(keepHigh_, to);
    if (textEnd > from) {
      if (to >= keepEnd_) keepEnd_ = to > high ? to : textEnd;
      return;
    }
    blanksWritten(row, from, to);
  }
  void blanksWritten(long row, long from, long to);
  // Before a write on the row: starts following it.
  void keepFrom(long row) {
    if (!keepsOn(row)) startKeep(row);
  }
  void startKeep(long row);
  bool keepsOn(long row) const { return keepRow_ == row && keepEpoch_ == epoch_ && keepEnd_ >= 0; }
  void placeCursor(std::string_view p);
  void saveCursor();
  void notePlaced();
  void restoreCursor();
  void leaveScreenApp() {
    screenApp_ = false;
    tail_.clear();
  }

  // Whether each row continues the one above by wrapping (not a line feed).
  // One byte a row (not vector<bool>: rows come and go after every line).
  std::vector<uint8_t> wrapped_;
  std::vector<uint8_t> byLineFeed_;
  // Where the cursor stood on its row before the last carriage return: a
  // shell ends a line with CR LF, and the blanks behind that column are
  // erased cells, not typed ones.
  long crRow_ = -1;
  long crCol_ = 0;
  LineFeedWatcher* watcher_ = nullptr;
  const SessionPrompt* prompt_;
  long cols_ = 0;
  std::vector<std::string> rows_;
  long crow_ = 0;
  long ccol_ = 0;
  bool wrap_ = false;
  long editing_ = 0;
  bool screenApp_ = false;
  bool sawHome_ = false;
  std::string tail_;
  std::string written_;
  bool writtenGap_ = false;
  std::string spare_;  // a cleared row's buffer, reused
  std::string right_;
  long rightCol_ = -1;
  long placedRow_ = -1;
  long placedCol_ = 0;
  uint64_t placedEpoch_ = 0;
  // The cursor saved by ESC 7 or CSI s; row -1 for none.
  long savedRow_ = -1;
  long savedCol_ = 0;
  uint64_t savedEpoch_ = 0;
  uint64_t epoch_ = 0;
  // The end of the text last written on a row in stretches that held more
  // than blanks (a recalled line's or a completion's trailing blank is
  // one of its cells); blanks written alone to erase cells end it there.
  // Blanks up to it right of the cursor stay in the line; -1 for none.
  long keepRow_ = -1;
  long keepEnd_ = -1;
  long keepHigh_ = 0;  // the columns written on it so far
  uint64_t keepEpoch_ = 0;
  // Where a line editor started (lineEditorStarts); -1 for nowhere.
  long editorRow_ = -1;
  long editorCol_ = 0;
  uint64_t editorEpoch_ = 0;
  // Byte offset of the cursor's column in its row, valid while only
  // putCell has touched the row (spares colOffset on long rows).
  bool curValid_ = false;
  long curRow_ = 0;
  long curCol_ = 0;
  size_t curByte_ = 0;
};

}  // namespace kelvaro::termview
