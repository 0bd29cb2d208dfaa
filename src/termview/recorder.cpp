#include "termview/recorder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/text.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr size_t kHoldLimit = 65536;
constexpr size_t kMaxRows = 32;
constexpr size_t kRowLimit = 8192;
constexpr size_t kRowKeep = 4096;
constexpr size_t kTailLimit = 8192;
constexpr size_t kTailKeep = 4096;
constexpr long kMaxCursorRow = 256;
constexpr long kMaxCount = 4096;
constexpr size_t kEchoLimit = 500;
constexpr size_t kDeferLimit = 64;

std::string_view trimLF(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

bool sameTrimmed(std::string_view a, std::string_view b) { return trimSpace(a) == trimSpace(b); }

// Rows and counts must never be read with a parser that can throw or
// overflow: digits only, clamped as they are read.
long clampedNumber(std::string_view p) {
  if (p.empty()) return 1;
  long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 1;
    v = v * 10 + (c - '0');
    if (v > kMaxCount) v = kMaxCount + 1;
  }
  if (v == 0) return 1;
  return std::min(v, kMaxCount);
}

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

enum class EscKind { kUnfinished, kOsc133, kOsc, kOther };

struct Escape {
  EscKind kind = EscKind::kUnfinished;
  size_t length = 0;          // bytes of the sequence, from the ESC
  std::string_view payload;   // OSC 133 only
};

Escape takeEscape(std::string_view data) {
  Escape e;
  if (data.size() < 2) return e;
  char second = data[1];
  if (second == '[') {
    for (size_t i = 2; i < data.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      if (c >= 0x40 && c <= 0x7e) {
        e.kind = EscKind::kOther;
        e.length = i + 1;
        return e;
      }
    }
    return e;
  }
  if (second == ']') {
    for (size_t i = 2; i < data.size(); ++i) {
      if (i > kHoldLimit) {
        e.kind = EscKind::kOther;  // give up: a lone ESC, the body is text
        e.length = 1;
        return e;
      }
      char c = data[i];
      size_t bodyEnd = 0;
      if (c == '\x07') {
        bodyEnd = i;
        e.length = i + 1;
      } else if (c == '\x1b') {
        if (i + 1 >= data.size()) return e;
        if (data[i + 1] != '\\') continue;
        bodyEnd = i;
        e.length = i + 2;
      } else {
        continue;
      }
      std::string_view body = data.substr(2, bodyEnd - 2);
      if (body.substr(0, 4) == "133;") {
        e.kind = EscKind::kOsc133;
        e.payload = body.substr(4);
      } else {
        e.kind = EscKind::kOsc;
      }
      return e;
    }
    return e;
  }
  e.kind = EscKind::kOther;
  // Intermediate bytes (as in ESC "(" "B", which selects the character set)
  // belong to the sequence up to its final byte; without this, the final
  // byte would be taken for text.
  size_t i = 1;
  while (i < data.size() && data[i] >= 0x20 && data[i] <= 0x2f) ++i;
  if (i == data.size()) {
    e.kind = EscKind::kUnfinished;
    return e;
  }
  if (i > 1 && data[i] >= 0x30 && data[i] <= 0x7e) ++i;
  e.length = std::max<size_t>(i, 2);
  return e;
}

// Splits off the first bytes of a character that the chunk cut off.
std::pair<std::string_view, std::string_view> splitPartialRune(std::string_view b) {
  if (b.empty() || isValidUtf8(b)) return {b, {}};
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

}  // namespace

// ---- the output capture ----

struct EchoCap {
  bool on = false;
  bool attach = false;
  bool sent = false;
  uint64_t seq = 0;
  std::string cmd;
  TimePoint at{};
  std::string buf;
  std::string line;
  std::string partial;
  bool cr = false;
  size_t bufRunes = 0;   // runeCount(buf), kept as they grow
  size_t lineRunes = 0;  // runeCount(line)

  void reset() { *this = EchoCap{}; }
  bool running() const { return on && !sent; }

  // The rest of a command line whose echo had only begun when Enter was
  // typed: the shell draws it after the Enter, ahead of the real output.
  std::string lateEcho;

  static std::string stripLeadingCommand(std::string_view out, std::string_view command) {
    command = trimLF(command);
    if (out.empty() || command.empty()) return std::string(out);
    if (out == command) return {};
    if (out.size() > command.size() && out.substr(0, command.size()) == command && out[command.size()] == '\n')
      return std::string(out.substr(command.size() + 1));
    return std::string(out);
  }

  std::string text(bool includeLine) const {
    std::string t = buf;
    if (includeLine && !line.empty() && !lineHasPrompt(line)) {
      if (!t.empty()) t.push_back('\n');
      t += line;
    }
    std::string s = stripLeadingCommand(trimLF(t), cmd);
    if (!lateEcho.empty()) s = stripLeadingCommand(s, lateEcho);
    std::string_view v = trimLF(s);
    if (isBlank(v)) return {};
    return std::string(cutRunes(v, kEchoLimit));
  }
};

struct Recorder::State {
  std::mutex mu;
  RecorderClock clock;

  std::string hold;
  bool ready = false;
  bool open = false;
  std::string cmd;
  TimePoint started{};
  std::vector<std::string> typed;
  std::string fallback;
  std::string edit;
  std::vector<std::string> assembling;
  std::string lateEcho;  // see EchoCap::lateEcho; set only while submit adds its line
  bool skipLF = false;
  bool inEsc = false;
  std::string esc;
  long cols = 0;
  std::vector<std::string> rows;
  long crow = 0;
  long ccol = 0;
  bool wrap = false;
  long editing = 0;
  bool screenApp = false;
  bool sawHome = false;
  std::string tail;
  EchoCap cap;
  std::vector<Echo> echoOut;

  // Hidden-input test: where the cursor stood when the first byte of the
  // edit line was typed, and whether the model has been cleared since.
  bool snapValid = false;
  long snapRow = 0;
  long snapCol = 0;
  uint64_t modelEpoch = 0;
  uint64_t snapEpoch = 0;
  // Lines whose echo had not shown by their Enter, as the later lines of a
  // paste: recorded once the shell shows exactly that line, dropped as soon
  // as it shows something else. Nothing else can tell them from a secret
  // typed ahead of a prompt that does not echo.
  struct Deferred {
    std::string text;
    TimePoint at{};
    // The echo goes on where the line began (the model was kept): only
    // that row, from that column, can show it, at the next line feed.
    bool sameRow = false;
    long row = 0;
    long col = 0;
    uint64_t epoch = 0;
  };
  std::deque<Deferred> deferred;
  std::vector<Deferred> confirmed;  // shown at a line feed, taken after that line
  bool clearAtFeed = false;         // a prompt row was judged: forget it at its line feed

  // Byte offset of the cursor's column in its row, valid while only putCell
  // has touched the row (an optimisation of colOffset for long rows).
  bool curValid = false;
  long curRow = 0;
  long curCol = 0;
  size_t curByte = 0;

  static uint64_t nextEchoSeq() { return NextCommandSeq(); }

  // ---- screen model ----

  void ensureRow(long i) {
    if (i < 0) return;
    while (static_cast<long>(rows.size()) <= i) rows.emplace_back();
  }
  std::string_view rowBytes(long i) const {
    if (i < 0 || i >= static_cast<long>(rows.size())) return {};
    return rows[i];
  }
  void clearLine() {
    rows.clear();
    crow = 0;
    ccol = 0;
    wrap = false;
    curValid = false;
    ++modelEpoch;
  }
  void clearEdit() {
    edit.clear();
    assembling.clear();
    snapValid = false;
  }
  // Deferred lines can no longer be told from hidden ones: gone, and with
  // them the command they were to continue.
  void dropDeferred() {
    if (deferred.empty()) return;
    deferred.clear();
    assembling.clear();
  }
  void clipRows() {
    if (rows.size() <= kMaxRows) return;
    size_t drop = rows.size() - kMaxRows;
    rows.erase(rows.begin(), rows.begin() + static_cast<long>(drop));
    crow = std::max<long>(0, crow - static_cast<long>(drop));
    curValid = false;
    ++modelEpoch;
  }

  void putCell(std::string_view ch) {
    if (wrap) {
      wrap = false;
      ccol = 0;
      ++crow;
    }
    ensureRow(crow);
    std::string& row = rows[crow];
    size_t off;
    bool exact;  // row[0:off] holds exactly ccol characters
    if (curValid && curRow == crow && curCol == ccol) {
      off = curByte;
      exact = true;
    } else {
      off = colOffset(row, ccol);
      exact = false;
    }
    if (off < row.size()) {
      row.replace(off, runeLen(row, off), ch);
    } else {
      long have = exact ? ccol : static_cast<long>(runeCount(row));
      if (have < ccol) row.append(static_cast<size_t>(ccol - have), ' ');
      off = row.size();
      row.append(ch);
    }
    ++ccol;
    // A lone high byte may join a neighbour into one character: recount then.
    bool lone = ch.size() == 1 && static_cast<unsigned char>(ch[0]) >= 0x80;
    curValid = !lone;
    curRow = crow;
    curCol = ccol;
    curByte = off + ch.size();
    if (cols > 0 && ccol >= cols) wrap = true;
    if (row.size() > kRowLimit) cutRow(row);
  }

  // Keeps the last bytes of an overlong row. The cursor moves with its
  // character: left where it was, every later character would first pad
  // the cut row back out with thousands of blanks.
  void cutRow(std::string& row) {
    size_t drop = row.size() - kRowKeep;
    long dropped = static_cast<long>(runeCount(std::string_view(row).substr(0, drop)));
    row.erase(0, drop);
    ccol = std::max<long>(0, ccol - dropped);
    curValid = false;
  }

  bool keepsRow(std::string_view row) const {
    if (shellPromptCut(row) > 0) return true;
    for (const auto& r : rows)
      if (shellPromptCut(r) > 0) return true;
    return false;
  }

  void lineFeed() {
    wrap = false;
    if (!deferred.empty()) matchDeferred();
    if (clearAtFeed) {
      // As at an Enter: the output that follows is judged without that row.
      clearAtFeed = false;
      clearLine();
      return;
    }
    std::string_view row = rowBytes(crow);
    // freshPrompt and keepsRow, sharing the prompt test of this row.
    bool clear;
    if (isBlank(row)) {
      clear = true;
    } else if (shellPromptCut(row) > 0) {
      clear = isBlank(visibleCommand(row));
    } else {
      clear = true;
      for (long i = 0; i < static_cast<long>(rows.size()) && clear; ++i)
        if (i != crow && shellPromptCut(rows[i]) > 0) clear = false;
    }
    if (clear) {
      clearLine();
      return;
    }
    ensureRow(crow);
    ++crow;
    ccol = 0;
    ensureRow(crow);
  }

  void moveScreen(long dx, long dy) {
    if (wrap && dx < 0 && ccol > 0) {
      wrap = false;
      --ccol;
      ++dx;
    }
    wrap = false;
    if (dy != 0) {
      crow = std::clamp<long>(crow + dy, 0, kMaxCursorRow);
      ensureRow(crow);
    }
    ccol += dx;
    while (ccol < 0 && crow > 0) {
      --crow;
      long n = static_cast<long>(runeCount(rowBytes(crow)));
      if (cols > 0) n = std::min(n, cols);
      if (n == 0) {
        ccol = 0;
        break;
      }
      ccol += n;
    }
    if (ccol < 0) ccol = 0;
    if (dx > 0 && cols > 0) ccol = std::min(ccol, cols - 1);
  }

  void backspaceScreen() {
    if (wrap) {
      wrap = false;
      if (ccol > 0) --ccol;
    } else {
      moveScreen(-1, 0);
    }
  }

  // Writes a run of printable ASCII at once where that is the same as
  // writing it cell by cell; returns how many bytes it took (0: none).
  size_t putAsciiRun(std::string_view run) {
    if (wrap || crow < 0) return 0;
    size_t k = run.size();
    if (cols > 0) {
      if (ccol >= cols) return 0;
      k = std::min<size_t>(k, static_cast<size_t>(cols - ccol));
    }
    ensureRow(crow);
    std::string& row = rows[crow];
    if (row.size() > kRowLimit) return 0;
    size_t off;
    long have = -1;
    if (curValid && curRow == crow && curCol == ccol) {
      off = curByte;
      if (off == row.size()) have = ccol;
    } else {
      off = colOffset(row, ccol);
    }
    if (off >= row.size()) {
      if (have < 0) have = static_cast<long>(runeCount(row));
      size_t pad = have < ccol ? static_cast<size_t>(ccol - have) : 0;
      // Cell by cell, the row is cut as soon as it passes the limit.
      if (row.size() + pad >= kRowLimit + 1) return 0;
      k = std::min(k, kRowLimit + 1 - row.size() - pad);
      row.append(pad, ' ');
      off = row.size();
      row.append(run.substr(0, k));
    } else {
      // Overwrite only the characters that are there; ASCII never makes
      // the row longer then.
      size_t i = off, n = 0;
      while (n < k && i < row.size()) {
        i += static_cast<unsigned char>(row[i]) < 0x80 ? 1 : runeLen(row, i);
        ++n;
      }
      k = n;
      row.replace(off, i - off, run.substr(0, k));
    }
    ccol += static_cast<long>(k);
    curValid = true;
    curRow = crow;
    curCol = ccol;
    curByte = off + k;
    if (cols > 0 && ccol >= cols) wrap = true;
    if (row.size() > kRowLimit) cutRow(row);
    return k;
  }

  static bool printableAscii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

  void paint(std::string_view text) {
    if (!text.empty()) sawHome = false;
    size_t runEnd = 0;
    for (size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (printableAscii(c)) {
        if (runEnd <= i) {
          runEnd = i + 1;
          while (runEnd < text.size() && printableAscii(static_cast<unsigned char>(text[runEnd]))) ++runEnd;
        }
        if (runEnd - i > 1) {
          size_t done = putAsciiRun(text.substr(i, runEnd - i));
          if (done > 0) {
            i += done;
            continue;
          }
        }
      }
      if (c == 0x08 || c == 0x7f) {
        backspaceScreen();
        ++i;
      } else if (c == '\n') {
        lineFeed();
        ++i;
      } else if (c == '\r') {
        ccol = 0;
        wrap = false;
        ++i;
      } else if (c < 0x20) {
        ++i;
      } else {
        size_t n = runeLen(text, i);
        putCell(text.substr(i, n));
        i += n;
      }
    }
    clipRows();
  }

  void eraseLine(std::string_view p) {
    ensureRow(crow);
    std::string& row = rows[crow];
    curValid = false;
    if (p == "1") {
      size_t from = colOffset(row, ccol + 1);
      row = std::string(static_cast<size_t>(ccol + 1), ' ') + row.substr(from);
    } else if (p == "2") {
      row.clear();
    } else {
      size_t at = colOffset(row, ccol);
      if (at < row.size()) row.resize(at);
    }
  }

  void eraseDown(std::string_view p) {
    if (p == "2" || p == "3") {
      clearLine();
      return;
    }
    eraseLine("0");
    if (static_cast<long>(rows.size()) > crow + 1) rows.resize(static_cast<size_t>(crow + 1));
  }

  void deleteCells(long n) {
    ensureRow(crow);
    if (n < 1) n = 1;
    std::string& row = rows[crow];
    curValid = false;
    size_t from = colOffset(row, ccol);
    if (from >= row.size()) return;
    size_t to = from + colOffset(std::string_view(row).substr(from), n);
    row.erase(from, to - from);
  }

  void placeCursor(std::string_view p) {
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
    wrap = false;
    crow = r - 1;
    ccol = c - 1;
    if (crow > static_cast<long>(rows.size())) crow = static_cast<long>(rows.size());
    ensureRow(crow);
  }

  void paintEscape(std::string_view seq) {
    if (seq.size() < 3 || seq[1] != '[') return;
    std::string_view p = seq.substr(2, seq.size() - 3);
    if (p.find('?') != std::string_view::npos) return;
    char f = seq.back();
    long n = clampedNumber(p);
    switch (f) {
      case 'A': moveScreen(0, -n); break;
      case 'B': moveScreen(0, n); break;
      case 'C': moveScreen(n, 0); break;
      case 'D': moveScreen(-n, 0); break;
      case 'G':
        wrap = false;
        ccol = n - 1;
        break;
      case 'H':
      case 'f': placeCursor(p); break;
      case 'J': eraseDown(p); break;
      case 'K': eraseLine(p); break;
      case 'P': deleteCells(n); break;
      default: break;
    }
  }

  static bool cursorAtHome(std::string_view p) {
    for (std::string_view h : {"", "0", "1", ";", "0;", "1;", ";0", ";1", "0;0", "0;1", "1;0", "1;1"})
      if (p == h) return true;
    return false;
  }

  void enterScreenApp() {
    screenApp = true;
    deferred.clear();
    clearEdit();
    clearLine();
    tail.clear();
  }
  void leaveScreenApp() { screenApp = false; }

  void noteEditing(std::string_view seq) {
    if (seq.size() < 3 || seq[1] != '[') {
      sawHome = false;
      return;
    }
    char f = seq.back();
    std::string_view p = seq.substr(2, seq.size() - 3);
    if (!p.empty() && p[0] == '?' && (f == 'h' || f == 'l')) {
      bool before = editing > 0;
      std::string_view rest = p.substr(1);
      for (;;) {
        size_t semi = rest.find(';');
        std::string_view part = rest.substr(0, semi);
        if (part == "47" || part == "1047" || part == "1049") {
          if (f == 'h') {
            if (editing < kMaxCount) ++editing;
          } else if (editing > 0) {
            --editing;
          }
        }
        if (semi == std::string_view::npos) break;
        rest = rest.substr(semi + 1);
      }
      if ((editing > 0) != before) {
        deferred.clear();
        clearEdit();
        clearLine();
      }
      return;
    }
    if (f == 'H' || f == 'f') {
      sawHome = cursorAtHome(p);
    } else if (f == 'J') {
      if (p == "2" || p == "3" || (sawHome && (p.empty() || p == "0"))) enterScreenApp();
      sawHome = false;
    } else if (f == 'K' || f == 'm') {
      // kept: colours or a line erase may stand between home and erase
    } else {
      sawHome = false;
    }
  }

  void note(std::string_view bytes) {
    if (bytes.empty()) return;
    const void* lf = memrchr(bytes.data(), '\n', bytes.size());
    size_t lastLF = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) : std::string_view::npos;
    if (lastLF == std::string_view::npos) {
      tail.append(bytes);
    } else if (!screenApp) {
      // Complete lines are taken out of the tail; only the rest stays.
      tail.assign(bytes.substr(lastLF + 1));
    } else {
      size_t start = 0;
      bool first = true;
      while (start <= lastLF) {
        size_t lf = bytes.find('\n', start);
        std::string line;
        if (first) {
          line = tail;
          first = false;
        }
        line.append(bytes.substr(start, lf - start));
        if (screenApp && shellPromptCut(line) > 0) leaveScreenApp();
        start = lf + 1;
      }
      tail.assign(bytes.substr(lastLF + 1));
    }
    if (tail.size() > kTailLimit) tail.erase(0, tail.size() - kTailKeep);
  }

  // The rest of the tail (a prompt usually comes without a line feed) is
  // tested once per output chunk: testing it after every sequence made a
  // full-screen redraw quadratic in the tail.
  void noteTailEnd() {
    if (screenApp && shellPromptCut(tail) > 0) leaveScreenApp();
  }

  std::string logicalLine() const {
    for (long i = static_cast<long>(rows.size()) - 1; i >= 0; --i) {
      if (shellPromptCut(rows[i]) > 0) {
        std::string out;
        for (size_t j = static_cast<size_t>(i); j < rows.size(); ++j) out += rows[j];
        return out;
      }
    }
    if (rows.size() == 1) return rows[0];
    return {};
  }

  // At a line feed: does the row show the oldest deferred line? Rows hold
  // only what came after that line's Enter (the model is cleared at every
  // Enter), so a line is taken only when the shell itself shows it behind
  // its prompt, or behind a continuation prompt while a command is open.
  void matchDeferred() {
    while (!deferred.empty()) {
      Deferred& d = deferred.front();
      if (d.sameRow) {
        bool shown = false;
        if (d.epoch == modelEpoch && d.row >= 0 && d.row < static_cast<long>(rows.size())) {
          std::string_view row = rows[d.row];
          shown = row.substr(colOffset(row, d.col)) == d.text;
        }
        if (shown) {
          confirmed.push_back(std::move(d));
          deferred.pop_front();
        } else {
          dropDeferred();
        }
        return;
      }
      std::string logical = logicalLine();
      if (shellPromptCut(logical) > 0) {
        // A shell prompt: whatever was being continued is over.
        clearAtFeed = true;
        std::string shown = visibleCommand(logical);
        // An empty one is the echo of a blank line taken at its Enter.
        if (isBlank(shown) && !isBlank(d.text)) return;
        if (shown == d.text) {
          assembling.clear();
          confirmed.push_back(std::move(d));
          deferred.pop_front();
          return;
        }
        deferred.pop_front();
        assembling.clear();
        continue;
      }
      if (assembling.empty()) return;
      std::string_view row = rowBytes(crow);
      size_t k = continuationPrompt(row);
      if (k == 0) return;  // output, no decision yet
      std::string_view shown = row.substr(k);
      // An empty one is the echo of a blank line taken at its Enter.
      if (shown.empty() && !d.text.empty()) return;
      if (shown == d.text) {
        confirmed.push_back(std::move(d));
        deferred.pop_front();
        return;
      }
      deferred.pop_front();
      assembling.clear();
    }
  }

  // ---- output capture ----

  void startCapture(uint64_t n, std::string_view command, bool attached, TimePoint t) {
    sealFollow();
    cap.reset();
    cap.on = true;
    cap.seq = n;
    cap.cmd = std::string(command);
    cap.attach = attached;
    cap.at = t;
  }
  void startFollow(uint64_t n, std::string_view command) { startCapture(n, command, false, {}); }
  void startAttach(uint64_t n, std::string_view command, TimePoint t) { startCapture(n, command, true, t); }

  void sealFollow() {
    if (!cap.running() || cap.attach) return;
    Echo e{cap.seq, cap.text(true)};
    cap.reset();
    echoOut.push_back(std::move(e));
  }

  void sealEcho(bool includeLine, std::vector<Command>& out) {
    if (!cap.running()) return;
    std::string r = cap.text(includeLine);
    cap.on = false;
    cap.sent = true;
    cap.partial.clear();
    if (cap.attach) {
      std::string_view text = trimLF(cmd);
      if (!isBlank(text)) {
        Command c;
        c.text = std::string(text);
        c.at = cap.at;
        c.seq = cap.seq;
        c.output = std::move(r);
        c.outputSet = true;
        out.push_back(std::move(c));
      }
    } else {
      echoOut.push_back(Echo{cap.seq, std::move(r)});
    }
  }

  // (ended, by the limit)
  std::pair<bool, bool> endEchoLine() {
    std::string line = std::move(cap.line);
    cap.line.clear();
    size_t lineRunes = cap.lineRunes;
    cap.lineRunes = 0;
    cap.cr = false;
    if (!cap.attach && lineHasPrompt(line)) return {true, false};
    if (cap.buf.empty() && line.empty()) return {false, false};
    if (!cap.buf.empty()) {
      cap.buf.push_back('\n');
      ++cap.bufRunes;
    }
    cap.buf += line;
    cap.bufRunes += lineRunes;
    if (cap.bufRunes >= kEchoLimit) {
      cap.buf.resize(cutRunes(cap.buf, kEchoLimit).size());
      cap.bufRunes = kEchoLimit;
      return {true, true};
    }
    return {false, false};
  }

  bool overEcho() {
    size_t n = cap.bufRunes + cap.lineRunes + (!cap.buf.empty() && !cap.line.empty() ? 1 : 0);
    if (n < kEchoLimit) return false;
    std::string t = cap.buf;
    if (!cap.line.empty()) {
      if (!cap.buf.empty()) t.push_back('\n');
      t += cap.line;
    }
    cap.buf = std::string(cutRunes(t, kEchoLimit));
    cap.bufRunes = runeCount(cap.buf);
    cap.line.clear();
    cap.lineRunes = 0;
    return true;
  }

  void feedEcho(std::string_view text, std::vector<Command>& out) {
    if (!cap.running() || (text.empty() && cap.partial.empty())) return;
    std::string joined;
    std::string_view data = text;
    if (!cap.partial.empty()) {
      joined = cap.partial;
      joined.append(text);
      cap.partial.clear();
      data = joined;
    }
    auto [complete, left] = splitPartialRune(data);
    std::string leftOver(left);
    for (size_t i = 0; i < complete.size() && cap.running();) {
      size_t n = runeLen(complete, i);
      char c = complete[i];
      if (c == '\n') {
        auto [ended, byLimit] = endEchoLine();
        if (ended) {
          sealEcho(byLimit, out);
          return;
        }
      } else if (c == '\r') {
        cap.cr = true;
      } else {
        if (cap.cr) {
          cap.line.clear();
          cap.lineRunes = 0;
          cap.cr = false;
        }
        if (!(n == 1 && static_cast<unsigned char>(c) < 0x20 && c != '\t')) {
          cap.line.append(complete.substr(i, n));
          ++cap.lineRunes;
          if (overEcho()) {
            sealEcho(false, out);
            return;
          }
        }
      }
      i += n;
    }
    if (cap.running()) {
      cap.partial = std::move(leftOver);
      if (!cap.attach && !cap.line.empty() && lineHasPrompt(cap.line)) sealEcho(false, out);
    }
  }

  // ---- markers and marker-mode commands ----

  std::string pendingText() const {
    std::string out;
    bool first = true;
    auto add = [&](std::string_view s) {
      if (!first) out.push_back('\n');
      out.append(s);
      first = false;
    };
    for (const auto& l : typed) add(l);
    for (const auto& l : assembling) add(l);
    // A line still being typed at a prompt that does not echo stays out.
    if (!edit.empty() && !editHidden()) add(edit);
    return out;
  }

  bool followCaptureHas(std::string_view text) const {
    return cap.running() && !cap.attach && sameTrimmed(cap.cmd, text);
  }

  void begin() {
    if (isBlank(cmd)) cmd = std::string(trimLF(pendingText()));
    typed.clear();
    clearEdit();
    if (isBlank(cmd)) {
      cmd.clear();
      return;
    }
    if (followCaptureHas(cmd)) return;
    sealFollow();
    open = true;
    started = clock();
    startAttach(nextEchoSeq(), cmd, started);
  }

  bool finish(Command& result) {
    std::string text(trimLF(cmd));
    TimePoint at = started;
    uint64_t seq = cap.seq;
    bool wasOpen = open;
    bool attached = cap.attach;
    bool sent = cap.sent;
    std::string output;
    if (attached) {
      if (cap.running()) output = cap.text(true);
      cap.reset();
    }
    cmd.clear();
    open = false;
    started = {};
    typed.clear();
    if (attached && sent) return false;
    if (!fallback.empty() && fallback == text) {
      fallback.clear();
      return false;
    }
    if (wasOpen && !isBlank(text)) {
      fallback.clear();
      result = Command{};
      result.text = std::move(text);
      result.at = at;
      result.seq = seq;
      result.output = std::move(output);
      result.outputSet = true;
      return true;
    }
    return false;
  }

  void marker(std::string_view payload, std::vector<Command>& out) {
    auto is = [&](char k) {
      return (payload.size() == 1 && payload[0] == k) || (payload.size() >= 2 && payload[0] == k && payload[1] == ';');
    };
    if (is('R')) {
      ready = true;
    } else if (is('C')) {
      ready = true;
      begin();
    } else if (payload.size() >= 2 && payload[0] == 'E' && payload[1] == ';') {
      ready = true;
      std::string text = decodeCommand(payload.substr(2));
      if (isBlank(text)) return;
      std::string_view t = trimLF(text);
      if (followCaptureHas(t)) return;
      sealFollow();
      cmd = std::string(t);
    } else if (is('D')) {
      Command c;
      if (finish(c)) out.push_back(std::move(c));
    }
  }

  // ---- the output dispatcher ----

  void handleText(std::string_view text, std::vector<Command>& out) {
    // With lines deferred, line by line: a line shown at a line feed starts
    // its capture behind its own echo, after the earlier capture saw the rest.
    while (!deferred.empty() && !text.empty()) {
      size_t lf = text.find('\n');
      size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
      std::string_view piece = text.substr(0, end);
      paint(piece);
      note(piece);
      feedEcho(piece, out);
      takeConfirmed(out);
      text = text.substr(end);
    }
    if (text.empty()) return;
    paint(text);
    note(text);
    feedEcho(text, out);
  }

  void observe(std::string_view chunk, std::vector<Command>& out) {
    observeData(chunk, out);
    noteTailEnd();
  }

  void observeData(std::string_view chunk, std::vector<Command>& out) {
    std::string joined;
    std::string_view data = chunk;
    if (!hold.empty()) {
      joined = std::move(hold);
      hold.clear();
      joined.append(chunk);
      data = joined;
    }
    while (!data.empty()) {
      size_t at = data.find('\x1b');
      if (at == std::string_view::npos) {
        handleText(data, out);
        return;
      }
      if (at > 0) handleText(data.substr(0, at), out);
      data = data.substr(at);
      Escape e = takeEscape(data);
      if (e.kind == EscKind::kUnfinished) {
        if (data.size() > kHoldLimit) {
          paint(data);
          note(data);
          takeConfirmed(out);
        } else {
          hold.assign(data);
        }
        return;
      }
      std::string_view seq = data.substr(0, e.length);
      if (e.kind == EscKind::kOsc133) {
        marker(e.payload, out);
      } else if (e.kind == EscKind::kOther) {
        noteEditing(seq);
        paintEscape(seq);
        note(seq);
      }
      data = data.substr(e.length);
    }
  }

  // ---- keystrokes ----

  static std::string backspace(std::string_view line) {
    if (line.empty()) return {};
    // Find the start of the last character as decoding from the start does.
    size_t last = 0;
    for (size_t i = 0; i < line.size(); i += runeLen(line, i)) last = i;
    return std::string(line.substr(0, last));
  }

  // The typed characters showed on the screen where the cursor stood when
  // the line's first byte was typed.
  bool echoedAtSnapshot(std::string_view typedText) const {
    if (!snapValid || snapEpoch != modelEpoch || snapRow < 0 || snapRow >= static_cast<long>(rows.size()))
      return false;
    std::string shown(std::string_view(rows[snapRow]).substr(colOffset(rows[snapRow], snapCol)));
    for (size_t j = static_cast<size_t>(snapRow) + 1; j < rows.size() && shown.size() < typedText.size(); ++j)
      shown += rows[j];
    return shown.size() >= typedText.size() && shown.compare(0, typedText.size(), typedText) == 0;
  }

  // The remote did not echo the typed line, as at a password prompt. The
  // typed characters must show where the cursor stood when the line began;
  // at a recognised shell prompt (echo may lag behind fast typing or a
  // paste) the line counts as echoed unless the prompt row names a secret
  // and shows nothing typed.
  bool hiddenLine(std::string_view text, std::string_view logical, bool atPrompt,
                  std::string_view visible) const {
    if (text.empty() || echoedAtSnapshot(text)) return false;
    if (atPrompt && (!visible.empty() || !mentionsSecret(logical))) return false;
    return true;
  }

  bool editHidden() const {
    std::string logical = logicalLine();
    bool atPrompt = shellPromptCut(logical) > 0;
    return hiddenLine(edit, logical, atPrompt, atPrompt ? visibleCommand(logical) : std::string());
  }

  // Whether the line could still be echoed where it began: behind a
  // continuation prompt, with what shows there so far a start of the line.
  bool echoMayFollowOnRow(std::string_view text) const {
    if (!snapValid || snapEpoch != modelEpoch || snapRow < 0 || snapRow >= static_cast<long>(rows.size()))
      return false;
    std::string_view row = rows[snapRow];
    size_t at = colOffset(row, snapCol);
    std::string_view left = row.substr(0, at);
    if (left.empty() || continuationPrompt(left) != left.size()) return false;
    std::string_view shown = row.substr(at);
    return shown.size() < text.size() && text.substr(0, shown.size()) == shown;
  }

  void defer(std::string text) {
    Deferred d;
    d.text = std::move(text);
    d.at = clock();
    if (deferred.empty() && !assembling.empty() && echoMayFollowOnRow(d.text)) {
      // A fast typist's continuation line: its echo is still coming.
      d.sameRow = true;
      d.row = snapRow;
      d.col = snapCol;
      d.epoch = modelEpoch;
    } else {
      for (auto& e : deferred) e.sameRow = false;  // that row is cleared now
      clearLine();
    }
    snapValid = false;
    deferred.push_back(std::move(d));
    if (deferred.size() > kDeferLimit) dropDeferred();
  }

  void takeConfirmed(std::vector<Command>& out) {
    if (confirmed.empty()) return;
    std::vector<Deferred> lines = std::move(confirmed);
    confirmed.clear();
    for (auto& d : lines) addLine(std::move(d.text), d.at, out);
  }

  void submit(std::vector<Command>& out) {
    if (editing > 0 || screenApp) {
      clearEdit();
      clearLine();
      return;
    }
    std::string text = std::move(edit);
    edit.clear();
    std::string logical = logicalLine();
    bool atPrompt = shellPromptCut(logical) > 0;
    std::string visible = atPrompt ? visibleCommand(logical) : std::string();
    bool echoed = !hiddenLine(text, logical, atPrompt, visible);
    if (!echoed || (text.empty() && !deferred.empty())) {
      // Not shown (yet): a secret at a prompt that does not echo, or a line
      // typed ahead of its echo. Never recorded unless the shell shows it.
      defer(std::move(text));
      return;
    }
    snapValid = false;
    if (!text.empty()) dropDeferred();  // the screen has caught up without them
    if (atPrompt && !visible.empty() && text.compare(0, visible.size(), visible) != 0) text = visible;
    // Typed faster than the echo: what the shell has still to draw of this
    // line will come ahead of the command's output.
    lateEcho = atPrompt && visible.size() < text.size() ? text.substr(visible.size()) : std::string();
    clearLine();
    addLine(std::move(text), {}, out);
    lateEcho.clear();
  }

  // One line known to be the shell's: part of a command, or its last line.
  void addLine(std::string text, TimePoint at, std::vector<Command>& out) {
    assembling.push_back(std::move(text));
    std::string c;
    for (size_t i = 0; i < assembling.size(); ++i) {
      if (i) c.push_back('\n');
      c += assembling[i];
    }
    if (isBlank(c)) {
      assembling.clear();
      return;
    }
    if (commandOpen(c)) return;
    if (!ready) {
      assembling.clear();
      fallback = c;
      Command cmdRec;
      cmdRec.at = at == TimePoint{} ? clock() : at;
      cmdRec.seq = nextEchoSeq();
      startFollow(cmdRec.seq, c);
      cap.lateEcho = lateEcho;
      cmdRec.text = std::move(c);
      cmdRec.echoWait = true;
      out.push_back(std::move(cmdRec));
      return;
    }
    typed = std::move(assembling);
    assembling.clear();
  }

  void inputByte(unsigned char b, std::vector<Command>& out) {
    switch (b) {
      case 0x03:
        skipLF = false;
        deferred.clear();  // the terminal throws away what was typed ahead
        clearEdit();
        return;
      case 0x08:
      case 0x7f:
        skipLF = false;
        edit = backspace(edit);
        return;
      case 0x0a:
        if (skipLF) {
          skipLF = false;
          return;
        }
        submit(out);
        return;
      case 0x0d:
        submit(out);
        skipLF = true;
        return;
      case 0x15:
        skipLF = false;
        edit.clear();
        snapValid = false;
        return;
      default:
        skipLF = false;
        if (b < 0x20) return;
        if (edit.empty() && !snapValid) {
          snapValid = true;
          snapRow = wrap ? crow + 1 : crow;
          snapCol = wrap ? 0 : ccol;
          snapEpoch = modelEpoch;
        }
        edit.push_back(static_cast<char>(b));
    }
  }

  void input(std::string_view data, std::vector<Command>& out) {
    for (size_t i = 0; i < data.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(data[i]);
      if (inEsc) {
        esc.push_back(static_cast<char>(b));
        bool ended;
        if (esc.size() == 2) {
          ended = !(b == 'O' || b == '[' || b == ']');
        } else {
          ended = esc[1] == 'O' || (esc[1] == '[' && b >= 0x40 && b <= 0x7e) || esc.size() > 32;
        }
        if (ended) {
          inEsc = false;
          esc.clear();
        }
        continue;
      }
      if (b == 0x1b) {
        inEsc = true;
        esc.assign(1, '\x1b');
        skipLF = false;
        continue;
      }
      inputByte(b, out);
    }
  }
};

RecorderPtr newRecorder(RecorderClock clock) { return std::make_unique<Recorder>(std::move(clock)); }

Recorder::Recorder(RecorderClock clock) : state(std::make_unique<State>()) {
  state->clock = clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
}
Recorder::~Recorder() = default;

void Recorder::SetSize(int /*rows*/, int cols) {
  std::lock_guard lock(state->mu);
  if (cols > 0) state->cols = cols;
}

RecorderOutput Recorder::Output(std::string_view chunk) {
  RecorderOutput r;
  r.data.assign(chunk);
  std::lock_guard lock(state->mu);
  state->observe(r.data, r.commands);
  return r;
}

std::vector<Command> Recorder::Input(std::string_view data) {
  std::vector<Command> out;
  std::lock_guard lock(state->mu);
  state->input(data, out);
  return out;
}

std::vector<Echo> Recorder::TakeEchoes() {
  std::lock_guard lock(state->mu);
  std::vector<Echo> out = std::move(state->echoOut);
  state->echoOut.clear();
  return out;
}

std::vector<Command> Recorder::Close() {
  std::vector<Command> out;
  std::lock_guard lock(state->mu);
  if (state->open) {
    Command c;
    if (state->finish(c)) out.push_back(std::move(c));
  }
  state->sealFollow();
  return out;
}

}  // namespace kelvaro::termview

#include "termview/recorder_probe.h"

namespace kelvaro::termview {

RecorderScreen RecorderProbe::screen(Recorder& r) {
  Recorder::State& s = *r.state;
  std::lock_guard lock(s.mu);
  RecorderScreen v;
  v.rows = s.rows;
  v.crow = s.crow;
  v.ccol = s.ccol;
  v.wrap = s.wrap;
  v.editing = s.editing;
  v.screenApp = s.screenApp;
  v.ready = s.ready;
  v.logicalLine = s.logicalLine();
  v.edit = s.edit;
  v.assembling = s.assembling;
  v.typed = s.typed;
  v.holdBytes = s.hold.size();
  v.tailBytes = s.tail.size();
  return v;
}

}  // namespace kelvaro::termview
