// The recorder's screen model on its own: rows, cursor, wrapping, erases and
// the alternate and cleared screens.
#include <gtest/gtest.h>

#include "termview/recorder_screen.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {
namespace {

// Feeds output the way the recorder's dispatcher does: text to paint and
// note, each escape sequence to noteEditing, paintEscape and note.
struct Screen {
  ScreenModel m;
  int composingDrops = 0;
  explicit Screen(long cols = 0) { m.setCols(cols); }
  Screen& out(std::string_view s) {
    while (!s.empty()) {
      size_t esc = s.find('\x1b');
      std::string_view text = s.substr(0, esc);
      if (!text.empty()) {
        m.paint(text);
        m.note(text);
      }
      if (esc == std::string_view::npos) break;
      s = s.substr(esc);
      size_t end = 2;
      if (s.size() > 1 && s[1] == '[') {
        while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7e)) ++end;
        ++end;
      }
      end = std::min(end, s.size());
      std::string_view seq = s.substr(0, end);
      if (m.noteEditing(seq)) ++composingDrops;
      m.paintEscape(seq);
      m.note(seq);
      s = s.substr(end);
    }
    m.noteTailEnd();
    return *this;
  }
  std::vector<std::string> rows() const { return m.rows(); }
};

TEST(RecorderScreenModel, Table) {
  struct Case {
    std::string name;
    int cols;
    std::string out;
    std::vector<std::string> rows;
    long crow, ccol;
    bool wrap;
  } cases[] = {
      {"overwrite after CR", 0, "$ abcdef\r$ xy", {"$ xycdef"}, 0, 4, false},
      {"ten characters at width 10 wrap", 10, "0123456789", {"0123456789"}, 0, 10, true},
      {"the 11th goes to the next row", 10, "0123456789a", {"0123456789", "a"}, 1, 1, false},
      {"backspace after the 10th only clears wrap", 10, "0123456789\b", {"0123456789"}, 0, 9, false},
      {"a carriage return at a pending wrap", 10, "0123456789\r", {"0123456789"}, 0, 0, false},
      {"right at a pending wrap stays on the last column", 10, "0123456789\x1b[C", {"0123456789"}, 0, 9, false},
      {"up from a pending wrap keeps the last column", 10, "abcdefghij0123456789\x1b[Ax",
       {"abcdefghix", "0123456789"}, 0, 10, true},
      {"down from a pending wrap keeps the last column", 10, "abcdefghij\x1b[Bx", {"abcdefghij", "         x"}, 1, 10,
       true},
      {"a blank and a carriage return force the wrap (bash at the edge)", 10, "0123456789 \r", {"0123456789", " "}, 1, 0,
       false},
      {"left 3 from column 1 over a 5-character row", 0, "$ abc\nx\x1b[3D", {"$ abc", "x"}, 0, 3, false},
      {"erase to the cursor", 0, "abcdef\r\x1b[2C\x1b[1K", {"   def"}, 0, 2, false},
      {"delete cells", 0, "$ abcdef\r\x1b[3C\x1b[2P", {"$ adef"}, 0, 3, false},
      {"a line feed on a fresh prompt keeps it", 0, "u@h:~$ \r\n", {"u@h:~$ ", ""}, 1, 0, false},
      {"a line feed on output without a prompt starts afresh", 0, "out\r\n", {}, 0, 0, false},
      {"a typed command keeps its row at a line feed", 0, "u@h:~$ ls\r\nout", {"u@h:~$ ls", "out"}, 1, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.cols);
    s.out(c.out);
    EXPECT_EQ(s.rows(), c.rows);
    if (c.crow >= 0) {
      EXPECT_EQ(s.m.crow(), c.crow);
      EXPECT_EQ(s.m.ccol(), c.ccol);
      EXPECT_EQ(s.m.wrap(), c.wrap);
    }
  }
}

// Printable text is written a run at a time: a run must end at the first
// other byte wherever it stands, near a run's start, inside it, or past a
// word's end.
TEST(RecorderScreenModel, PrintableRunsEndAtTheFirstOtherByte) {
  const std::string tail = "bcdefghijklmnopq";
  struct Stop {
    const char* name;
    std::string bytes;
    // The row for "$ " and n letters, then the stop, then the tail.
    std::string (*row)(const std::string& head, const std::string& tail);
  } stops[] = {
      {"an ignored control byte", "\x07", [](const std::string& h, const std::string& t) { return h + t; }},
      {"a two-byte character", "\xc3\xa9", [](const std::string& h, const std::string& t) { return h + "\xc3\xa9" + t; }},
      {"DEL steps back one cell", "\x7f",
       [](const std::string& h, const std::string& t) { return h.substr(0, h.size() - 1) + t; }},
      {"a carriage return", "\r",
       [](const std::string& h, const std::string& t) { return t.size() >= h.size() ? t : t + h.substr(t.size()); }},
  };
  for (const auto& stop : stops) {
    for (size_t n = 0; n <= 20; ++n) {
      SCOPED_TRACE(std::string(stop.name) + ", after " + std::to_string(n) + " letters");
      std::string head = "$ " + std::string(n, 'a');
      Screen s;
      s.out(head + stop.bytes + tail);
      EXPECT_EQ(s.rows(), std::vector<std::string>{stop.row(head, tail)});
    }
  }
}

TEST(RecorderScreenModel, CursorAcrossWrappedRows) {
  Screen r(4);
  r.out("u@h$ ");  // row 0 "u@h$" wraps, " " on row 1
  EXPECT_EQ(r.rows(), (std::vector<std::string>{"u@h$", " "}));
  r.out("\x1b[3D");
  EXPECT_EQ(r.m.crow(), 0);
  EXPECT_EQ(r.m.ccol(), 2);

  Screen w;
  w.out("$ abcde\nx");
  w.m.setCols(4);
  w.out("\x1b[3D");
  EXPECT_EQ(w.m.crow(), 0);
  EXPECT_EQ(w.m.ccol(), 2);  // the previous row counts as 4 characters

  EXPECT_GE(Screen().out("\x1b[99999A").m.crow(), 0);
  EXPECT_LE(Screen().out("x\x1b[4096B").m.crow(), 256);
}

TEST(RecorderScreenModel, ClearedAndAlternateScreens) {
  Screen a;
  a.out("u@h$ x\x1b[2J");
  EXPECT_TRUE(a.m.screenApp());
  EXPECT_TRUE(a.rows().empty());
  EXPECT_EQ(a.composingDrops, 1);
  EXPECT_FALSE(Screen().out("x\x1b[2J\r\nu@h:~$ ").m.screenApp());
  EXPECT_TRUE(Screen().out("\x1b[H\x1b[m\x1b[J").m.screenApp());
  EXPECT_FALSE(Screen().out("\x1b[Hx\x1b[J").m.screenApp());
  EXPECT_FALSE(Screen().out("\x1b[5;1H\x1b[J").m.screenApp());

  Screen v;
  v.out("\x1b[?1049h");
  EXPECT_EQ(v.m.editing(), 1);
  EXPECT_EQ(v.composingDrops, 1);
  v.out("\x1b[?1049l");
  EXPECT_EQ(v.m.editing(), 0);
  EXPECT_EQ(v.composingDrops, 2);  // leaving drops it again
  v.out("\x1b[?1049h\x1b[?25h");
  EXPECT_EQ(v.m.editing(), 1);
  v.out("\x1b[?1049;47h\x1b[?25h");
  EXPECT_EQ(v.m.editing(), 3);
  EXPECT_EQ(v.composingDrops, 3);
  v.out("\x1b[?1049l\x1b[?47l\x1b[?1047l\x1b[?1049l");
  EXPECT_EQ(v.m.editing(), 0);
}

TEST(RecorderScreenModel, FortyOutputLinesForgetThePrompt) {
  Screen r;
  std::string out = "u@h:~$ cmd\r\n";
  for (int i = 0; i < 40; ++i) out += "line" + std::to_string(i) + "\r\n";
  out += "last";
  r.out(out);
  EXPECT_LE(r.rows().size(), 32u);
  EXPECT_EQ(r.m.logicalLine(), "");
  r.out("\r\n");
  EXPECT_TRUE(r.rows().empty());
}

TEST(RecorderScreenModel, OverlongRowKeepsItsLastCharacters) {
  Screen r;
  r.out(std::string(70000, 'x'));
  ASSERT_EQ(r.rows().size(), 1u);
  EXPECT_LE(r.rows()[0].size(), 8192u);
  EXPECT_EQ(r.rows()[0].find(' '), std::string::npos);
  EXPECT_EQ(r.m.ccol(), static_cast<long>(runeCount(r.rows()[0])));
  EXPECT_LE(r.m.tailSize(), 8192u);
}

struct ClearAtFeed final : LineFeedWatcher {
  int seen = 0;
  bool atLineFeed(const ScreenModel&, bool) override { return ++seen == 1; }
};

TEST(RecorderScreenModel, WideCharactersAndInsertedCells) {
  // Backspace over a wide character steps back two columns; the shell
  // blanks both and the row reads without it.
  Screen w(80);
  w.out("u@h:~$ echo \xe4\xbd\xa0\xe5\x90\x97\b\b  \b\b");
  EXPECT_EQ(w.m.logicalLine(true), "u@h:~$ echo \xe4\xbd\xa0");
  EXPECT_EQ(w.m.ccol(), 14);
  // Insert-character opens a gap the next character fills.
  Screen i(80);
  i.out("u@h:~$ ls a\b\x1b[1@-");
  EXPECT_EQ(i.m.logicalLine(true), "u@h:~$ ls -a");
  // Blanks behind the cursor at a CR LF were erased cells.
  Screen b(80);
  b.out("u@h:~$ cat x \b \b\r");
  EXPECT_EQ(b.m.logicalLine(true), "u@h:~$ cat x");
  Screen t(80);
  t.out("u@h:~$ cat x \r");
  EXPECT_EQ(t.m.logicalLine(true), "u@h:~$ cat x ");
}

TEST(RecorderScreenModel, TextRightOfTheCursorAtTheEdge) {
  Screen s(80);
  s.out("vm% \x1b[72C[0]\x1b[75D");
  EXPECT_EQ(s.m.rightOfCursor(), (std::pair<std::string, long>{"[0]", 76}));
  EXPECT_EQ(s.m.endFrom(0, 76), "[0]");
  EXPECT_EQ(s.m.endFrom(0, 77), "");  // no blank in front of it there
  Screen n(80);  // short of the edge: no right prompt
  n.out("$ \x1b[10Cx\x1b[11D");
  EXPECT_EQ(n.m.rightOfCursor().first, "");
  Screen w(0);  // width unknown
  w.out("vm% \x1b[72C[0]\x1b[75D");
  EXPECT_EQ(w.m.rightOfCursor().first, "");
}

TEST(RecorderScreenModel, WatcherSeesEveryLineFeed) {
  ClearAtFeed w;
  ScreenModel m;
  m.setWatcher(&w);
  m.paint("u@h:~$ ls\r\n");
  EXPECT_EQ(w.seen, 1);
  EXPECT_TRUE(m.rows().empty());  // cleared on the watcher's word
  m.paint("u@h:~$ ls\r\nx");
  EXPECT_EQ(w.seen, 2);
  EXPECT_EQ(m.rows(), (std::vector<std::string>{"u@h:~$ ls", "x"}));
}

TEST(RecorderScreenModel, RowsOfTheLineAndHowTheCursorCameDown) {
  Screen s(80);
  s.out("u@h:~$ abc\r\ndef\x1b[A\x1b[1B");
  EXPECT_EQ(s.rows(), (std::vector<std::string>{"u@h:~$ abc", "def"}));
  EXPECT_EQ(s.m.promptRow(), 0);
  EXPECT_EQ(s.m.logicalEnd(), 0);
  EXPECT_FALSE(s.m.reachedByLineFeed(1));  // moved down, not fed
  s.out("\r\x1b[A\r\n");
  EXPECT_TRUE(s.m.reachedByLineFeed(1));
  Screen w(10);
  w.out("u@h:~$ 0123456");
  EXPECT_TRUE(w.m.continuesAbove(1));
  EXPECT_EQ(w.m.logicalEnd(), 1);
  EXPECT_FALSE(w.m.continuesAbove(0));
}

struct WantsWritten final : LineFeedWatcher {
  bool want = true;
  bool atLineFeed(const ScreenModel&, bool) override { return false; }
  bool wantsWritten() const override { return want; }
};

TEST(RecorderScreenModel, WrittenTextSurvivesACarriageReturn) {
  WantsWritten w;
  ScreenModel m;
  m.setWatcher(&w);
  m.paint("e\rcho x");
  EXPECT_EQ(m.rowText(0), "cho x");
  EXPECT_EQ(m.written(), "echo x");
  m.paint("\n");
  EXPECT_EQ(m.written(), "");
  // Text painted while nobody wanted it leaves the row's written text
  // empty up to the next line feed.
  w.want = false;
  m.paint("partial");
  w.want = true;
  m.paint("x");
  EXPECT_EQ(m.written(), "");
  m.paint("\nx");
  EXPECT_EQ(m.written(), "x");
  w.want = false;
  m.paint("\nab\ncd");
  w.want = true;
  m.paint("e");
  EXPECT_EQ(m.written(), "");
}

}  // namespace
}  // namespace kelvaro::termview
