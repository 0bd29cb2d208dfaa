// The recorder's edit-line and typed-ahead tracker on its own, over a screen
// model fed by hand.
#include <gtest/gtest.h>

#include "termview/recorder_edit.h"

namespace kelvaro::termview {
namespace {

using Clock = std::chrono::system_clock;

// Drives an EditTracker with keys through in() and shell output through out(), and gathers in got
// the text of the commands it decides, in order. The screen is 80 columns wide, and the cases at
// the right edge count on that. screen and prompt are declared before t because its constructor
// takes them, and the clock captures this, so a Tracker must stay where it was built.
struct Tracker {
  ScreenModel screen;
  SessionPrompt prompt;
  Clock::time_point now{std::chrono::seconds(100)};
  // The clock moves on one second at each reading, so no two readings are equal and the tests do
  // not depend on real time.
  EditTracker t{screen, prompt, [this] { return now += std::chrono::seconds(1); }};
  Tracker() {
    screen.setPrompt(&prompt);
    screen.setCols(80);
  }
  std::vector<std::string> got;
  // A line whose end the shell's cursor has passed already (at the right
  // edge) is decided at its Enter; any other waits for the echo.
  bool atEnter = false;

  // Text, and CSI sequences as the cursor moves they are.
  Tracker& out(std::string_view s) {
    // Plain text goes to paint() and a whole CSI sequence to paintEscape(). A sequence ends at its
    // first byte from 0x40 to 0x7e: in \x1b[3C the scan passes the 3 and stops at C, so four bytes
    // are handed over.
    while (!s.empty()) {
      size_t esc = s.find("\x1b[");
      screen.paint(s.substr(0, esc));
      if (esc == std::string_view::npos) break;
      size_t end = esc + 2;
      while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7e)) ++end;
      screen.paintEscape(s.substr(esc, end + 1 - esc));
      // An unfinished sequence leaves end at s.size(). Without the min, substr would be asked to
      // start past the end and would throw.
      s = s.substr(std::min(end + 1, s.size()));
    }
    // Decisions are collected once the whole chunk is painted, so a chunk with several line feeds
    // can add several commands to got.
    std::vector<TypedCommand> c;
    t.takeDecided(c);
    for (auto& x : c) got.push_back(x.text);
    return *this;
  }
  Tracker& in(std::string_view s) {
    t.input(s);
    std::vector<TypedCommand> c;
    t.takeDecided(c);
    // A command decided too early fails the test here but still goes into got, so the comparison
    // at the end sees it as well.
    if (!atEnter) {
      EXPECT_TRUE(c.empty()) << "decided at Enter";
    }
    for (auto& x : c) got.push_back(x.text);
    return *this;
  }
  // Each key, then its echo.
  Tracker& type(std::string_view s) {
    // This fits keys that are echoed at once and unchanged. Keys whose echo is late, different or
    // absent go through in() alone.
    for (char ch : s) in(std::string(1, ch)).out(std::string(1, ch));
    return *this;
  }
};

TEST(RecorderEdit, Table) {
  struct Case {
    std::string name;
    std::function<void(Tracker&)> script;
    std::vector<std::string> want;
  } cases[] = {
      {"decided at the shell's line feed", [](Tracker& r) { r.out("u@h:~$ ").type("ls -l").in("\r\n").out("\r\n"); },
       {"ls -l"}},
      {"nothing before the line feed", [](Tracker& r) { r.out("u@h:~$ ").type("ls -l").in("\r"); }, {}},
      {"backspace takes a whole character",
       [](Tracker& r) { r.out("u@h:~$ ").in("ab\xe4\xbd\xa0\x7f").out("ab").in("\r").out("\r\n"); }, {"ab"}},
      {"history recall is read from the screen",
       [](Tracker& r) { r.out("u@h:~$ ").in("\x1b[A").out("echo old").in("\r").out("\r\n"); }, {"echo old"}},
      {"keys faster than the echo: the settled line counts",
       [](Tracker& r) { r.out("u@h:~$ ").in("ls a").in("\x1b[D").in("-").in("\r").out("ls a\b-a\b\r\n"); },
       {"ls -a"}},
      {"an open quote waits for its next line",
       [](Tracker& r) { r.out("u@h:~$ ").type("echo 'a").in("\r").out("\r\n> ").type("b'").in("\r").out("\r\n"); },
       {"echo 'a\nb'"}},
      {"interrupt drops the open lines",
       [](Tracker& r) {
         // Ctrl-C arrives at the continuation prompt, so the open quote of the first line must not
         // swallow the ls typed at the fresh prompt.
         r.out("u@h:~$ ").type("echo 'a").in("\r").out("\r\n> ").in("\x03").out("^C\r\nu@h:~$ ").type("ls").in("\r").out("\r\n");
       },
       {"ls"}},
      {"an escape that never ends swallows 33 bytes",
       [](Tracker& r) { r.out("u@h:~$ ").in("\x1b]" + std::string(31, 'x') + "ls").out("ls").in("\r").out("\r\n"); },
       {"ls"}},
      {"a secret at a prompt that does not echo is dropped",
       [](Tracker& r) { r.out("u@h:~$ ").type("sudo -v").in("\r").out("\r\n[sudo] password for u: ").in("hunter2\r").out("\r\nu@h:~$ \r\n"); },
       {"sudo -v"}},
      {"a secret and a prompt on one row (read -s prints no line feed)",
       [](Tracker& r) { r.out("u@h:~$ ").type("read -s x").in("\r").out("\r\nSecret: ").in("hunter2\r").out("u@h:~$ ").type("ls").in("\r").out("\r\n"); },
       {"read -s x", "ls"}},
      {"lines typed ahead are taken as the shell shows them",
       [](Tracker& r) { r.out("u@h:~$ ").in("echo a\recho b\r").out("echo a\r\na\r\nu@h:~$ echo b\r\n"); },
       {"echo a", "echo b"}},
      {"a line typed ahead that the terminal echoed at once (no line editor)",
       [](Tracker& r) { r.out("$ ").type("sleep 1").in("\r").out("\r\n").in("echo x\r").out("echo x\r\n").out("$ x\r\n$ "); },
       {"sleep 1", "echo x"}},
      {"keys typed ahead show in front of the prompt, the rest behind it",
       [](Tracker& r) {
         // The e is echoed before the prompt, so that row reads "e# ", and then x, the output of
         // the command before, lands behind it.
         r.out("# ").type("sleep 1").in("\r").out("\r\n").in("echo x\r").out("echo x\r\n").type("e").out("# ");
         // Only "cho y" stands behind the new prompt. The command is whole only with the e from
         // the row above.
         r.out("x\r\n# ").type("cho y").in("\r").out("\r\n");
       },
       {"sleep 1", "echo x", "echo y"}},
      {"a whole line typed ahead in front of the prompt",
       [](Tracker& r) {
         r.out("# ").type("sleep 1").in("\r").out("\r\n").in("echo x\r").out("echo x\r\n");
         // The rows read "echo # x" and "# y", so neither shows the typed line in one piece, and
         // the tracker must still give echo y.
         r.in("echo y\r").out("echo ").out("# x\r\n# ").out("y\r\n");
       },
       {"sleep 1", "echo x", "echo y"}},
      {"a typed-ahead echo cut into by the shell's carriage return",
       [](Tracker& r) {
         // The carriage return sends the cursor back to column 0, where the c overwrites the e.
         // The row is left as "cho x", one letter short of what was typed.
         r.out("# ").type("sleep 1").in("\r").out("\r\n").in("echo x\r").out("e\rcho x\r\n");
         r.out("# x\r\n");
       },
       {"sleep 1", "echo x"}},
      {"a command's lines kept on the screen and redrawn as more are typed (fish)",
       [](Tracker& r) {
         r.out("u@h ~# ").type("for i in 1 2").in("\r").out("\r\n    ");
         // Four columns of indent and the seven of "echo $i" make 11, so the last move puts the
         // cursor back behind the typed text.
         r.type("echo $i").out("\x1b[A\r\r\n\x1b[11C").in("\r").out("\r\n").out("\x1b[A\x1b[A\r\r\n\r\nend");
         r.in("\r").out("\x1b[A\x1b[A\r\r\n\r\n\x1b[3C").out("\r\n");
       },
       {"for i in 1 2\necho $i\nend"}},
      {"the echo of a long line behind its Enter, the cursor moved back down to its end (fish)",
       [](Tracker& r) {
         // The 7-column prompt and 73 characters fill the 80 columns exactly, so both y's land on
         // the next row. After each one the cursor goes up and comes back down to column 1, then
         // 2.
         std::string x(73, 'x');
         r.out("u@h ~# ").type(x).out("\r\n").in("yy\r").out("y\x1b[A\r\r\n\x1b[1C").out("y\x1b[A\r\r\n\x1b[2C");
         r.out("\r\n");
       },
       {std::string(73, 'x') + "yy"}},
      // A command that ends at the right edge (7-column prompt, 73 typed).
      {"at the edge, bash forces the wrap and redraws its last column from the row above",
       [](Tracker& r) {
         std::string c = "cd " + std::string(69, 'p') + "q";
         std::string back;
         // From column 0, 79 single moves reach the last of the 80 columns, where the q stands.
         for (int i = 0; i < 79; ++i) back += "\x1b[C";
         // The q fills the last column, the blank wraps onto the next row, and the carriage return
         // leaves the cursor at that row's start.
         r.out("u@h:~$ ").type(c.substr(0, 72)).in("q").out("q \r");
         r.in("\r").out("\x1b[A" + back + "\x1b[Kq\r\n").out("u@h:~$ ");
       },
       {"cd " + std::string(69, 'p') + "q"}},
      {"at the edge, fish moves to the row below and back up for the line feed",
       [](Tracker& r) {
         std::string c = "cd " + std::string(69, 'p') + "q";
         r.out("u@h ~# ").type(c.substr(0, 72)).in("q").out("q\r\r\n");
         // The cursor is already on the row below when Enter is typed, so the command is expected
         // from in() and not from the echo.
         r.atEnter = true;
         r.in("\r").out("\x1b[A\r\n").out("u@h ~# ");
       },
       {"cd " + std::string(69, 'p') + "q"}},
      {"at the edge, fish writes the output on the row below without moving back up",
       [](Tracker& r) {
         std::string c = "cd " + std::string(69, 'p') + "q";
         r.out("u@h ~# ").type(c.substr(0, 72)).in("q").out("q\r\r\n");
         r.atEnter = true;
         // The word out is printed on the row where the cursor waited, and it must not become part
         // of the command.
         r.in("\r").out("\rout\r\n").out("u@h ~# ");
       },
       {"cd " + std::string(69, 'p') + "q"}},
      {"one column short of the edge and one past it",
       [](Tracker& r) {
         // Behind the 7-column prompt, a has 72 characters and ends at 79 columns, while b has 74
         // and puts one character on a second row.
         std::string a = "cd " + std::string(69, 'p');
         std::string b = "cd " + std::string(71, 'p');
         r.out("u@h:~$ ").type(a).in("\r").out("\r\n").out("u@h:~$ ").type(b).in("\r").out("\r\n");
       },
       {"cd " + std::string(69, 'p'), "cd " + std::string(71, 'p')}},
      {"a bracketed paste of two lines", [](Tracker& r) {
         // After "echo 2" the cursor is at column 6. One up and one right put it at column 7, just
         // behind the prompt, to redraw both lines, and each line feed then ends a command.
         r.out("u@h:~$ ").in("\x1b[200~echo 1\recho 2\x1b[201~").out("echo 1\r\n\recho 2").in("\r").out("\x1b[A\x1b[Cecho 1\r\n\recho 2\r\n");
       },
       {"echo 1", "echo 2"}},
      {"a paste whose Enter came before its first echo: each line the shell ended is a command (bash)",
       [](Tracker& r) {
         r.out("u@h:~$ ").in("\x1b[200~echo 1\recho 2\x1b[201~").in("\r").out("echo 1\r\n\recho 2");
         r.out("\x1b[A\x1b[Cecho 1\r\n\recho 2\r\n");
       },
       {"echo 1", "echo 2"}},
      {"a paste redrawn with the cursor moved down between its lines is one command (zsh)",
       [](Tracker& r) {
         r.out("u@h:~$ ").in("\x1b[200~echo 1\recho 2\x1b[201~").in("\r").out("echo 1\r\r\necho 2");
         // Between the two lines the cursor only moves down, with no line feed. The single line
         // feed at the end closes both as one command.
         r.out("\x1b[A\x1b[Cecho 1\x1b[1B\recho 2\r\r\n");
       },
       {"echo 1\necho 2"}},
      // zsh draws its right prompt at the edge and leaves it there after Enter.
      {"the right prompt is no part of the line",
       [](Tracker& r) { r.out("vm% \x1b[72C[0]\x1b[75D").type("echo hi").in("\r").out("\r\n"); }, {"echo hi"}},
      {"a right prompt that changed since (a status, the time) is left out too",
       [](Tracker& r) {
         // The prompt takes 4 columns, so 72 moves right put [0] at columns 76 to 78. Going back
         // 75 from column 79 returns to column 4, where typing starts.
         r.out("vm% \x1b[72C[0]\x1b[75D").type("false").in("\r").out("\r\n");
         // "echo x" ends at column 10 and 66 more reach column 76, so [1] stands where [0] stood,
         // with different text.
         r.in("echo x\r").out("vm% echo x\x1b[66C[1]\r\n");
       },
       {"false", "echo x"}},
      {"text typed up to the right prompt's column is the user's",
       [](Tracker& r) {
         // The erase to the end of the row removes the right prompt, so a [0] seen there later can
         // only be typed text.
         r.out("vm% \x1b[72C[0]\x1b[75D").type("echo").in(" ").out(" \x1b[K");
         r.type(std::string(66, ' ') + "[0]").in("\r").out("\r\n");
       },
       {"echo" + std::string(67, ' ') + "[0]"}},
      {"under a full-screen application Enter records nothing",
       [](Tracker& r) {
         // The switch to the alternate screen is given to noteEditing() directly, since out()
         // calls only paint() and paintEscape().
         r.screen.noteEditing("\x1b[?1049h");
         r.type("ihello").in("\r").out("\r\n");
       },
       {}},
  };
  // A new Tracker for each case keeps screen contents and open lines from leaking into the next.
  for (auto& c : cases) {
    Tracker r;
    c.script(r);
    EXPECT_EQ(r.got, c.want) << c.name;
  }
}

// Keys that were not echoed must not show up in the pending text, while echoed ones do. Lines
// handed to keepTyped() come before the current line, joined by line feeds.
TEST(RecorderEdit, PendingTextLeavesAHiddenLineOut) {
  Tracker r;
  r.out("u@h's password: ").in("hunter2");
  EXPECT_EQ(r.t.pendingText(), "");
  Tracker v;
  v.out("u@h:~$ ").type("make");
  EXPECT_EQ(v.t.pendingText(), "make");
  v.t.keepTyped({"a", "b"}, {});
  EXPECT_EQ(v.t.pendingText(), "a\nb\nmake");
}

// One message carries 71 lines before any echo. Once there are too many, even the lines the shell
// shows afterwards, echo a and echo 0, must not be recorded.
TEST(RecorderEdit, TooManyLinesAheadAreAllDropped) {
  Tracker r;
  r.out("u@h:~$ ");
  std::string ahead = "echo a\r";
  for (int i = 0; i < 70; ++i) ahead += "echo " + std::to_string(i) + "\r";
  r.in(ahead);
  EXPECT_LT(r.t.pendingCount(), 64u);
  r.out("echo a\r\na\r\nu@h:~$ echo 0\r\n");
  EXPECT_EQ(r.got, (std::vector<std::string>{}));
}

}  // namespace
}  // namespace kelvaro::termview
