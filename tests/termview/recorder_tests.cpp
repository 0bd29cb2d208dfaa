// The recorder as the relay drives it: scripts of output, input, resize and
// close events, and what it hands over (commands, then echoes).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "base/text.h"
#include "termview/recorder.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {
namespace {

using Clock = std::chrono::system_clock;

// One step of a script, run by Runner::run. The kind decides which member counts: data for 'o' and
// 'i', cols for 's', neither for 'c'. The switch there has no default, so a step with another
// letter would be passed over without a failure.
struct Ev {
  char kind;  // 'o' output, 'i' input, 's' size, 'c' close
  std::string data;
  int cols = 0;
};
Ev O(std::string s) { return {'o', std::move(s)}; }
Ev I(std::string s) { return {'i', std::move(s)}; }
Ev Close() { return {'c', {}}; }
Ev Size(int cols) { return {'s', {}, cols}; }

// Wraps a payload as an OSC 133 marker ended by BEL: osc133("D;0") gives ESC ] 133 ; D ; 0 BEL.
// Cases that need ESC backslash as the terminator, or a marker cut between two chunks, spell the
// bytes out by hand instead.
std::string osc133(std::string payload) { return "\x1b]133;" + payload + "\x07"; }
// The marker that names a command line. Base64 keeps a line feed, a semicolon or a control byte in
// the line from being read as part of the marker: E("ls") carries "E;bHM=". Cases for unpadded or
// malformed text write the payload themselves.
std::string E(std::string_view line) { return osc133("E;" + base64Encode(line)); }

// Seven columns wide, and many scripts count on that: "\x1b[7C" after a carriage return lands on
// the first typed character, and 33 characters behind it fill a 40-column row. A prompt of another
// length needs those moves and widths worked out again.
const std::string kPrompt = "u@h:~$ ";

// Types a line the way a shell that echoes shows it: each key is input,
// then its echo is output.
std::vector<Ev> typeLine(const std::string& text, const std::string& echo = "") {
  std::vector<Ev> out;
  // Walks bytes, not characters, so a multi-byte character would be split over several input and
  // output events. Scripts that type such characters build their events by hand.
  for (char c : text) {
    out.push_back(I(std::string(1, c)));
    // A nonempty echo is shown for each key in place of the key itself; with the default, the key
    // comes back as typed.
    out.push_back(O(echo.empty() ? std::string(1, c) : echo));
  }
  // Enter is two events on purpose: the key goes in first and the shell's line feed comes back as
  // output. In keystroke mode the command is handed over at that line feed, while its time is the
  // moment of the key.
  out.push_back(I("\r"));
  out.push_back(O("\r\n"));
  return out;
}

// Keys typed and echoed one by one, with no Enter behind them.
std::vector<Ev> keys(const std::string& text) {
  // Used where something has to happen between the last key and Enter, such as a kill, a cursor
  // move or a redraw. The caller adds the Enter and the shell's answer to it.
  std::vector<Ev> out;
  for (char c : text) {
    out.push_back(I(std::string(1, c)));
    out.push_back(O(std::string(1, c)));
  }
  return out;
}

// Joins script pieces in order, so that single events in braces and the vectors from typeLine or
// keys can stand side by side. The parts of an initializer_list are const, hence the copying
// insert.
std::vector<Ev> cat(std::initializer_list<std::vector<Ev>> parts) {
  std::vector<Ev> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Renders what the relay would hand on, with sequence numbers relative to
// the first one seen (#1, #2, ...), so that tables are independent of the
// process-wide counter.
struct Runner {
  // Lives as long as the Runner, so several calls of run continue one session: a later script
  // meets the screen and the pending lines that the earlier one left.
  std::unique_ptr<Recorder> rec;
  // Process-wide sequence number to its place in order of first sight. Commands and echoes share
  // the map, which is what lets "echo#1" be read as the output of "cmd#1".
  std::map<uint64_t, int> seqs;
  std::vector<std::string> got;
  // Fake clock, starting at 1000 s. It moves only when the recorder asks for the time, so a
  // command's time tells how many times the clock had been read by then.
  Clock::time_point now{std::chrono::seconds(1000)};
  // Time of each command by its real sequence number, not the relative one. As the numbers grow,
  // begin() is the earliest command of the run.
  std::map<uint64_t, Clock::time_point> ats;

  // The clock passed to the recorder captures this, so a Runner has to stay where it was built;
  // moving one would leave the callback pointing at the old object.
  Runner() {
    rec = newRecorder([this] {
      // Steps before it returns, so the first reading is 1001 s and no two readings are equal.
      now += std::chrono::seconds(1);
      return now;
    });
  }
  std::string seqName(uint64_t s) {
    // The right side of the assignment is evaluated first (C++17), so size() is read before
    // operator[] adds the entry: the first number seen gets 0 + 1 = 1, the second 2. Splitting
    // this into an insert followed by size() + 1 would shift the names by one.
    if (!seqs.count(s)) seqs[s] = static_cast<int>(seqs.size()) + 1;
    return "#" + std::to_string(seqs[s]);
  }
  // Turns what one call handed over into text lines. A command that already carries its output
  // reads "cmd#1 ls => f"; one whose output is to follow reads "cmd#1 ls (wait)", and that output
  // comes later as "echo#1 f". An empty output still shows its arrow or its echo line, so "=> "
  // and "echo#1 " in the tables mean delivered but empty.
  void take(const std::vector<Command>& cmds) {
    for (const auto& c : cmds) {
      EXPECT_NE(c.seq, 0u);
      // Commands and echoes travel by separate ways: what Output, Input and Close return must not
      // be marked as an echo, as those are fetched with TakeEchoes below.
      EXPECT_FALSE(c.echo);
      std::string s = "cmd" + seqName(c.seq) + " " + c.text;
      if (c.outputSet) s += " => " + c.output;
      if (c.echoWait) s += " (wait)";
      // The two flags exclude each other: a command either has its output with it or announces an
      // echo, otherwise the same output could be delivered twice.
      EXPECT_FALSE(c.outputSet && c.echoWait);
      ats[c.seq] = c.at;
      got.push_back(s);
    }
    // Fetched after the commands of the same event and after each output, input and close event,
    // so an echo's place in got shows how early it was ready. "cmd#2" standing before "echo#1"
    // therefore means that the first output was still open when the second command was handed
    // over.
    for (const auto& e : rec->TakeEchoes()) got.push_back("echo" + seqName(e.seq) + " " + e.text);
  }
  void run(const std::vector<Ev>& evs) {
    for (const auto& e : evs) {
      switch (e.kind) {
        case 'o': {
          RecorderOutput r = rec->Output(e.data);
          // The recorder only listens: the bytes must go on to the page unchanged, markers and
          // escape sequences included, even where a chunk ends inside a character or an escape.
          EXPECT_EQ(r.data, e.data);
          take(r.commands);
          break;
        }
        case 'i': take(rec->Input(e.data)); break;
        case 'c': take(rec->Close()); break;
        // Hands nothing over, so take is not called. The height is fixed at 24; scripts vary only
        // the width, which decides wrapping and where the right edge lies. Scripts without a Size
        // event leave the recorder's own default in place.
        case 's': rec->SetSize(24, e.cols); break;
      }
    }
  }
};

// Runs a script in a Runner of its own, so that no state leaks from one table row to the next and
// the numbering starts again at #1.
std::vector<std::string> run(const std::vector<Ev>& evs) {
  Runner r;
  r.run(evs);
  return r.got;
}

// One table row: a script and the complete list of lines it must render. The comparison is exact
// and ordered, so an extra command or echo fails as surely as a missing one.
struct Case {
  std::string name;
  std::vector<Ev> events;
  std::vector<std::string> want;
};

// Uses EXPECT, so one failing row does not hide the rows after it; the name in the message tells
// which one it was.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(run(c.events), c.want) << c.name;
}

// ---- marker mode ----

TEST(Recorder, Markers) {
  // In marker mode E names the line, C begins its output and D ends it, and the command comes out
  // once with its output attached. The rendered text is trimmed: the line feed inside E("ls -l\n")
  // is gone, and "a\r\nb\r\n" reads "a\nb". Note what switches the mode: an R does, and so does a
  // blank E, after which a typed line gives no "(wait)" record, while A, B, an unknown letter or
  // an E without its semicolon leave keystroke recording on.
  check({
      {"E then C, output, D;0 gives one command with its output",
       {O(kPrompt), O(E("ls -l\n") + osc133("C")), O("a\r\nb\r\n"), O(osc133("D;0")), O(kPrompt)},
       {"cmd#1 ls -l => a\nb"}},
      {"a D split inside 133; is recognised when the rest comes",
       {O(osc133("R") + E("ls") + osc133("C") + "x\r\n\x1b]13"), O("3;D;0\x07" + kPrompt)},
       {"cmd#1 ls => x"}},
      {"D without an open command gives nothing", {O(osc133("D;0") + osc133("D"))}, {}},
      {"E without ; is ignored and does not switch", cat({{O(osc133("E") + kPrompt)}, typeLine("ls")}),
       {"cmd#1 ls (wait)"}},
      {"unpadded Base64 is accepted",
       {O(osc133("E;bHM") + osc133("C") + "out\r\n" + osc133("D;0"))},
       {"cmd#1 ls => out"}},
      {"ESC backslash ends a marker too",
       {O("\x1b]133;E;bHM=\x1b\\\x1b]133;C\x1b\\out\r\n\x1b]133;D;0\x1b\\")},
       {"cmd#1 ls => out"}},
      {"bad E: C takes the typed lines",
       {O(osc133("R") + kPrompt), I("ec"), O("ec"), I("ho hi\r"), O("ho hi\r\n"), O(osc133("E;!!!") + osc133("C")),
        O("hi\r\n" + osc133("D;0"))},
       {"cmd#1 echo hi => hi"}},
      {"R alone disables keystroke emission",
       {O(osc133("R") + kPrompt), I("ls\r")},
       {}},
      {"a prompt-like line inside marker output is kept",
       {O(E("x") + osc133("C") + "a\r\nroot@h:/# b\r\nc\r\n" + osc133("D;1"))},
       {"cmd#1 x => a\nroot@h:/# b\nc"}},
      {"a new C while open restarts with a new number",
       {O(E("a") + osc133("C") + "one\r\n" + E("b") + osc133("C") + "two\r\n" + osc133("D"))},
       {"cmd#1 b => two"}},
      {"keys typed after the last Enter, echoed at the end, are the next line's start",
       {O(E("echo x") + osc133("C") + "x\r\n"), I("e"), O("e"), I("c"), O("c"), O(osc133("D;0"))},
       {"cmd#1 echo x => x"}},
      {"output at the end that is not their echo stays",
       {O(E("printf abc") + osc133("C") + "abc"), I("e"), O(osc133("D;0"))},
       {"cmd#1 printf abc => abc"}},
      {"Close finishes an open command",
       {O(E("sleep 9") + osc133("C") + "partial"), Close()},
       {"cmd#1 sleep 9 => partial"}},
      {"blank E is ignored but switches", {O(osc133("E;ICAK")), I("ls\r")}, {}},
      {"other OSC 133 payloads are ignored",
       cat({{O(osc133("A") + kPrompt + osc133("B") + osc133("Z;x"))}, typeLine("ls")}),
       {"cmd#1 ls (wait)"}},
  });
}

TEST(Recorder, MarkerOutputLimit) {
  // 100 characters more than a capture holds. The command is expected once, with the first 500:
  // the rest of the chunk is dropped, and the D that follows must neither add to it nor produce a
  // second command.
  std::string big(600, 'x');
  check({
      {"600 characters before D: 500 early, D adds nothing",
       {O(E("cat f") + osc133("C")), O(big), O(osc133("D;0"))},
       {"cmd#1 cat f => " + std::string(500, 'x')}},
  });
}

// A command recorded from the keys is already out when its markers arrive, so the E, C and D must
// fill in the echo of the same number and not open a second command. With two pasted lines
// waiting, the text in each E tells which one the output belongs to. Without markers the whole
// output "1\n2" goes to the last line and the first gets an empty echo, so that it does not wait
// for ever. In the last case a C with neither an E nor a typed line in front of it gives nothing.
TEST(Recorder, KeystrokeThenMarkerRecordedOnce) {
  // The shell's markers were not known when Enter was pressed.
  check({
      {"same command via C/D after a keystroke record",
       cat({{O(kPrompt)}, typeLine("ls"), {O(E("ls") + osc133("C") + "f\r\n" + osc133("D;0") + kPrompt)}}),
       {"cmd#1 ls (wait)", "echo#1 f"}},
      {"a paste of two lines: the markers tell whose output is whose",
       {Size(80), O(kPrompt), I("\x1b[200~echo 1\recho 2\x1b[201~"), I("\r"), O("echo 1\r\n\recho 2"),
        O("\x1b[A\x1b[Cecho 1\r\n\recho 2\r\n"), O(E("echo 1") + osc133("C") + "1\r\n"),
        O(E("echo 2") + osc133("C") + "2\r\n" + osc133("D;0") + kPrompt)},
       {"cmd#1 echo 1 (wait)", "cmd#2 echo 2 (wait)", "echo#1 1", "echo#2 2"}},
      {"the same paste without markers: the output cannot be split, the last one takes it",
       {Size(80), O(kPrompt), I("\x1b[200~echo 1\recho 2\x1b[201~"), I("\r"), O("echo 1\r\n\recho 2"),
        O("\x1b[A\x1b[Cecho 1\r\n\recho 2\r\n"), O("1\r\n2\r\n" + kPrompt)},
       {"cmd#1 echo 1 (wait)", "cmd#2 echo 2 (wait)", "echo#1 ", "echo#2 1\n2"}},
      {"fallback: a different keystroke command, then marker-only C",
       cat({{O(kPrompt)}, typeLine("pwd"), {O("/root\r\n" + kPrompt)},
            {O(osc133("C") + "x\r\n" + osc133("D;0"))}}),
       {"cmd#1 pwd (wait)", "echo#1 /root"}},
  });
}

// ---- keystroke mode ----

TEST(Recorder, KeystrokeCommands) {
  // No markers here: the command is the line as the screen shows it behind the prompt when the
  // shell ends it, so completions, recalled lines and edits come out as drawn and not as keyed.
  // Its output follows as an echo when the next prompt shows, and is empty if nothing was printed.
  // For the endless escape the sum is 2 bytes of ESC ] and 31 letters, 33 in all; the "x" behind
  // them is the first byte that counts as typed text again. Interrupted, blank or full-screen
  // input must leave no record.
  check({
      {"CR LF in one message submits once",
       {O(kPrompt), I("ls"), O("ls"), I("\r\n"), O("\r\n")},
       {"cmd#1 ls (wait)"}},
      {"LF alone submits, CR CR twice",
       {O(kPrompt), I("a"), O("a"), I("\n"), O("\r\n" + kPrompt), I("b"), O("b"), I("\r\r"), O("\r\n")},
       {"cmd#1 a (wait)", "echo#1 ", "cmd#2 b (wait)"}},
      {"a suggestion the shell drew behind typed text as Enter came is no part of the line",
       {O(kPrompt), I("cd d"), O("cd d"), I("\r"), O("/\x08\r\n")},
       {"cmd#1 cd d (wait)"}},
      {"a line the shell expanded (fish's abbreviation) is what it shows",
       {O(kPrompt), I("l"), O("l"), I("\r"), O("\r\x1b[7Cls -la\r\n")},
       {"cmd#1 ls -la (wait)"}},
      {"text after the cursor stays when keys other than text were typed",
       {O(kPrompt), I("cd d"), O("cd d"), I("\x1b[D"), O("\x08"), I("\r"), O("\r\n")},
       {"cmd#1 cd d (wait)"}},
      {"two output lines then a prompt",
       cat({{O(kPrompt)}, typeLine("ls"), {O("l1\r\nl2\r\n"), O(kPrompt)}}),
       {"cmd#1 ls (wait)", "echo#1 l1\nl2"}},
      {"a command that prints nothing still delivers an empty echo",
       cat({{O(kPrompt)}, typeLine("true"), {O(kPrompt)}}),
       {"cmd#1 true (wait)", "echo#1 "}},
      {"late echo of the command line is stripped",
       {O(kPrompt), I("ls\r"), O("ls\r\nf1\r\n" + kPrompt)},
       {"cmd#1 ls (wait)", "echo#1 f1"}},
      {"backslash continuation: two lines, backslash kept",
       cat({{O(kPrompt)}, typeLine("echo a \\"), {O("> ")}, typeLine("b"), {O("a b\r\n" + kPrompt)}}),
       {"cmd#1 echo a \\\nb (wait)", "echo#1 a b"}},
      {"interrupt after the first line discards it",
       cat({{O(kPrompt)}, typeLine("echo 'a"), {O("> "), I("\x03"), O("^C\r\n" + kPrompt)}, typeLine("ls")}),
       {"cmd#1 ls (wait)"}},
      {"0x15 erases the edit line and keeps the continuation",
       cat({{O(kPrompt)}, typeLine("echo a \\"), {O("> "), I("zz\x15"), O("zz\r\x1b[K> ")}, typeLine("b")}),
       {"cmd#1 echo a \\\nb (wait)"}},
      {"cursor left then insert: the screen's text is recorded",
       {O(kPrompt), I("ls a"), O("ls a"), I("\x1b[D"), O("\b"), I("-"), O("-a\b"), I("\r"), O("\r\n")},
       {"cmd#1 ls -a (wait)"}},
      {"tab completion: the screen's word",
       {O(kPrompt), I("ech"), O("ech"), I("\t"), O("o "), I("hi"), O("hi"), I("\r"), O("\r\n")},
       {"cmd#1 echo hi (wait)"}},
      {"keys ahead of the echo: the line as the shell ends it",
       {O(kPrompt), I("echo"), O("ec"), I(" hi\r"), O("ho hi\r\n")},
       {"cmd#1 echo hi (wait)"}},
      {"history recall by up arrow",
       {O(kPrompt), I("\x1b[A"), O("ls -la"), I("\r"), O("\r\n")},
       {"cmd#1 ls -la (wait)"}},
      {"typed escape split across messages",
       {O(kPrompt), I("\x1b"), I("[A"), O("pwd"), I("\r"), O("\r\n")},
       {"cmd#1 pwd (wait)"}},
      {"an endless typed escape is dropped after 33 bytes",
       {O(kPrompt), I("\x1b]" + std::string(31, 'z') + "x"), O("x"), I("\r"), O("\r\n")},
       {"cmd#1 x (wait)"}},
      {"a bracketed paste is text; its Enter comes after it",
       {O(kPrompt), I("\x1b[200~echo one\x1b[201~"), O("echo one"), I("\r"), O("\r\none\r\n" + kPrompt)},
       {"cmd#1 echo one (wait)", "echo#1 one"}},
      {"a full-screen editor: Enter records nothing, the next command is",
       cat({{O(kPrompt)}, typeLine("vim f"),
            {O("\x1b[?1049h\x1b[H\x1b[2J~\r\n~"), I("ihello\r\x1b:wq\r"), O("\x1b[?1049l" + kPrompt)},
            typeLine("ls")}),
       {"cmd#1 vim f (wait)", "echo#1 ~", "cmd#2 ls (wait)"}},
      {"a cleared screen records nothing until a prompt shows",
       cat({{O(kPrompt)}, typeLine("clear"), {O("\x1b[H\x1b[2J"), I("x\r"), O(kPrompt)}, typeLine("ls")}),
       {"cmd#1 clear (wait)", "echo#1 ", "cmd#2 ls (wait)"}},
      {"blank Enter records nothing", {O(kPrompt), I("  \r"), O("  \r\n")}, {}},
  });
}

// A command that ends exactly at the right edge (7-column prompt and 33
// characters at 40 columns), then its output and the next prompt.
TEST(Recorder, KeystrokeCommandAtTheRightEdge) {
  // 27 letters and the final q make 28; with "echo " in front the line has 33 characters, and 7 +
  // 33 = 40 puts the q in the last column, where the cursor waits for the wrap.
  const std::string word = std::string(27, 'p') + "q";
  const std::string line = "echo " + word;
  // Types the line with its last key held apart, because the shells differ only in how they echo
  // the character that fills the row. It hides the keys function of the same name inside this
  // test. The script stops at Enter; each case adds the shell's redraw and the output.
  auto keys = [&](const std::string& lastEcho) {
    std::vector<Ev> out{Size(40), O(kPrompt)};
    // Stops one short of the end, as the final q is sent below with the echo the caller chose.
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      out.push_back(I(std::string(1, line[i])));
      out.push_back(O(std::string(1, line[i])));
    }
    out.push_back(I("q"));
    out.push_back(O(lastEcho));
    out.push_back(I("\r"));
    return out;
  };
  // 39 single steps to the right, which take the cursor from column 0 to column 39, the last one
  // of the row. The first case goes up a row, steps there, erases and writes the q a second time;
  // the line must still hold one q.
  std::string right;
  for (int i = 0; i < 39; ++i) right += "\x1b[C";
  // In each case the shell moves between the full row and the one below it before or at the final
  // line feed. Neither the blank that forces the wrap nor the extra line feed may end up in the
  // command, split it, or count as a first line of output. The output word is as long as the
  // command's own argument, so mistaking it for a late echo of the line would show as an empty
  // echo.
  check({
      {"bash forces the wrap, then redraws the last column from the row above",
       cat({keys("q \r"), {O("\x1b[A" + right + "\x1b[Kq\r\n"), O(word + "\r\n" + kPrompt)}}),
       {"cmd#1 " + line + " (wait)", "echo#1 " + word}},
      {"fish moves to the row below, then back up for its line feed",
       cat({keys("q\r\r\n"), {O("\x1b[A\r\n"), O(word + "\r\n" + kPrompt)}}),
       {"cmd#1 " + line + " (wait)", "echo#1 " + word}},
      {"fish, one column past the edge, Enter ahead of the last key's echo: the line goes on below the full row",
       [] {
         // The prompt takes 11 columns; "echo " and 24 letters take 29, and 11 + 29 = 40 fills the
         // row. The 25th letter, sent below, is the one past the edge.
         const std::string fishPrompt = "root@vm ~# ", cs(24, 'c');
         std::vector<Ev> out{Size(40), O(fishPrompt)};
         for (char c : "echo " + cs) {
           out.push_back(I(std::string(1, c)));
           out.push_back(O(std::string(1, c)));
         }
         // The last letter and Enter both go in before the shell has echoed either, so at Enter
         // the screen still lacks the end of the line.
         out.push_back(I("c"));
         out.push_back(I("\r"));
         // Three chunks: down to the row below; then up again and 38 to the right, where the three
         // letters fill columns 38 and 39 and wrap to column 0 of the next row; then the line feed
         // that really ends the command. The line feeds before it only move the cursor, so taking
         // one of them for the end would cut the last letter off.
         for (const char* o : {"\r\r\n", "\x1b[A\x1b[38Cccc\x1b[A\r\r\n\x1b[C", "\r\n"}) out.push_back(O(o));
         out.push_back(O("\r" + cs + "c\r\n" + fishPrompt));
         return out;
       }(),
       {"cmd#1 echo " + std::string(25, 'c') + " (wait)", "echo#1 " + std::string(25, 'c')}},
      {"fish writes the output on the row below, where its cursor went",
       cat({keys("q\r\r\n"), {O("\r" + word + "\r\n" + kPrompt)}}),
       {"cmd#1 " + line + " (wait)", "echo#1 " + word}},
  });
}

// Commands typed over several lines, as the shells draw them.
TEST(Recorder, BlocksOverSeveralLines) {
  // Types several lines with the continuation prompt cont between them: none before the first
  // line, whose prompt the case supplies, and none after the last, where the output follows. With
  // two lines it gives line, cont, line.
  auto lines = [](std::initializer_list<const char*> ls, const std::string& cont) {
    std::vector<Ev> out;
    bool first = true;
    for (const char* l : ls) {
      if (!first) out.push_back(O(cont));
      first = false;
      auto t = typeLine(l);
      out.insert(out.end(), t.begin(), t.end());
    }
    return out;
  };
  // Lines of one construct are joined with a line feed and recorded when the construct closes,
  // without the continuation prompts. The recorder judges by its own rules whether a line is still
  // open, and the third case shows the way out when the shell disagrees: the session's own prompt
  // ends the line, so "echo :(" and "ls" become two commands. The first of them gets an empty
  // echo, although the shell had printed an error.
  check({
      {"a case over four lines is one command: its patterns' parentheses close nothing",
       cat({{O(kPrompt)},
            lines({"case \"$HOME\" in", "/home/*) echo home ;;", "*) echo elsewhere ;;", "esac"}, "> "),
            {O("home\r\n" + kPrompt)},
            typeLine("cd ..")}),
       {"cmd#1 case \"$HOME\" in\n/home/*) echo home ;;\n*) echo elsewhere ;;\nesac (wait)", "echo#1 home",
        "cmd#2 cd .. (wait)"}},
      {"a subshell's parenthesis still keeps the line open",
       cat({{O(kPrompt)}, lines({"(cd /tmp", "ls)"}, "> "), {O("f\r\n" + kPrompt)}}),
       {"cmd#1 (cd /tmp\nls) (wait)", "echo#1 f"}},
      {"lines the rules keep open but the shell took whole end at its next prompt",
       cat({{O(kPrompt)},
            typeLine("echo :("),
            {O("bash: syntax error near unexpected token `('\r\n" + kPrompt)},
            typeLine("ls"),
            {O("f\r\n" + kPrompt)}}),
       {"cmd#1 echo :( (wait)", "cmd#2 ls (wait)", "echo#1 ", "echo#2 f"}},
      {"a continuation prompt is no prompt of the session: the lines stay one command",
       cat({{O(kPrompt)}, lines({"for i in 1 2", "do echo $i", "done"}, "for> "), {O("1\r\n2\r\n" + kPrompt)}}),
       {"cmd#1 for i in 1 2\ndo echo $i\ndone (wait)", "echo#1 1\n2"}},
  });
}

// Text the line editor put at the right edge by moving the cursor there is
// the prompt's, whatever it says; typed text there is the line's.
TEST(Recorder, RightPromptsPlacedByTheLineEditor) {
  // As bash draws a prompt that PROMPT_COMMAND rebuilt, bracketed paste on first.
  const std::string clock1 = "\x1b[?2004h\x1b" "7\x1b[52G\x1b[90m12:00:01\x1b[0m\x1b" "8",
                    clock2 = "\x1b[?2004h\x1b[s\x1b[52G12:00:02\x1b[u";
  // The columns are what matters. At width 40, 33 steps right and the 7 characters of "took 0s"
  // end at the edge, and so do 32 steps and the 8 of "took 11s"; "\x1b[34G" counts from 1 and
  // lands on the same column as 33 steps. The "\r\x1b[24C" puts the cursor back behind 7 columns
  // of prompt and 17 typed characters. In the last row "took 1s" ends at the edge as well (7 + 6 +
  // 20 + 7 = 40), but it was typed there, so the position alone must not decide.
  check({
      {"a clock drawn with the cursor saved and restored, then the prompt",
       cat({{Size(60), O(clock1 + kPrompt)}, typeLine("echo hi"), {O("hi\r\n" + clock2 + kPrompt)}, typeLine("pwd"),
            {O("/\r\n" + kPrompt)}}),
       {"cmd#1 echo hi (wait)", "echo#1 hi", "cmd#2 pwd (wait)", "echo#2 /"}},
      {"a right prompt whose text changed while the line was typed",
       cat({{Size(40), O(kPrompt + "\r\x1b[33Ctook 0s\r\x1b[7C")},
            keys("echo after-python"),
            {O("\r\x1b[32Ctook 11s\r\x1b[24C"), I("\r"), O("\r\n"), O("after-python\r\n" + kPrompt)}}),
       {"cmd#1 echo after-python (wait)", "echo#1 after-python"}},
      {"a right prompt drawn only after the line began",
       cat({{Size(40), O(kPrompt)}, keys("echo x"), {O("\x1b[s\x1b[34Gtook 9s\x1b[u"), I("\r"), O("\r\nx\r\n" + kPrompt)}}),
       {"cmd#1 echo x (wait)", "echo#1 x"}},
      {"blanks and text typed up to the edge are the line's",
       cat({{Size(40), O(kPrompt)}, typeLine("echo a" + std::string(20, ' ') + "took 1s"), {O("a took 1s\r\n" + kPrompt)}}),
       {"cmd#1 echo a" + std::string(20, ' ') + "took 1s (wait)", "echo#1 a took 1s"}},
  });
}

// A word killed and yanked back at the end: the blank it ends in is the
// line's; the blanks a line editor writes to erase a killed word are not.
TEST(Recorder, KilledAndYankedWordKeepsItsBlank) {
  // What zsh sends as the line ends: cursor keys and keypad back to normal, bracketed paste off,
  // then two carriage returns and a line feed. Only the line feed moves to a new row.
  const std::string zshEnter = "\x1b[?1l\x1b>\x1b[?2004l\r\r\n";
  // In the expected text the first blank before "(wait)" can be the command's own and the last one
  // is added by Runner, so two blanks mean that the line's trailing blank was kept. On the screen
  // a typed blank and an erasing one look the same; what the editor did tells them apart. In the
  // third case zsh writes 5 blanks over "first" and "x" covers one of those cells, so 4 blanks
  // stay behind it that must not be recorded.
  check({
      {"bash: Ctrl-W, a word typed, Ctrl-Y",
       cat({{O(kPrompt)}, keys("echo first "), {I("\x17"), O("\b\b\b\b\b\b\x1b[K")}, keys("second "),
            {I("\x19"), O("first "), I("\r"), O("\r\n\x1b[?2004l\rsecond first\r\n" + kPrompt)}}),
       {"cmd#1 echo second first  (wait)", "echo#1 second first"}},
      {"zsh: the killed word erased with blanks, the yanked one drawn again at Enter",
       cat({{O(kPrompt)}, keys("echo first "), {I("\x17"), O("\b\b\b\b\b\b     \b\b\b\b\b")}, keys("second "),
            {I("\x19"), O("\x1b[7mfirst \x1b[27m"), I("\r"),
             O("\b\b\b\b\b\b\x1b[27mf\x1b[27mi\x1b[27mr\x1b[27ms\x1b[27mt\x1b[27m "), O(zshEnter),
             O("second first\r\n" + kPrompt)}}),
       {"cmd#1 echo second first  (wait)", "echo#1 second first"}},
      {"zsh: a word killed, a shorter one typed: the erasing blanks are no part of the line",
       cat({{O(kPrompt)}, keys("echo first"), {I("\x17"), O("\b\b\b\b\b     \b\b\b\b\b")}, keys("x"),
            {I("\r"), O(zshEnter), O("x\r\n" + kPrompt)}}),
       {"cmd#1 echo x (wait)", "echo#1 x"}},
      {"bash: killed at the end, nothing yanked: the line as the editor left it",
       cat({{O(kPrompt)}, keys("echo a first"), {I("\x17"), O("\b\b\b\b\b\x1b[K"), I("\r"),
            O("\r\n\x1b[?2004l\ra\r\n" + kPrompt)}}),
       {"cmd#1 echo a  (wait)", "echo#1 a"}},
  });
}

// A blank the line editor wrote as part of the line (a completion's, a
// recalled line's) stays when the cursor is moved back into the line before
// Enter; blanks written over the line's cells to erase them do not.
TEST(Recorder, TrailingBlankRightOfTheCursor) {
  // The prompt is 10 columns wide, and home is a carriage return followed by 10 single steps
  // right, which puts the cursor on the line's first character. Change one and the other has to
  // follow.
  const std::string dPrompt = "u@vm:~/d$ ", home = "\r\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C";  // Ctrl-A
  // In the first case four steps right from the line's start pass "cat ", then each "\x1b[1@"
  // opens a cell for the next of "-", "n" and a blank, pushing "readme.txt " along with its final
  // blank, which stays. In the second, the backspace lands on the "b" and "cd " is written over
  // "bcd", so that the blank is the erased last cell and is dropped. Where nothing tells the two
  // kinds of blank apart, as after "ls ", the expected result is the trimmed line.
  check({
      {"bash: a recalled line ending in a blank, a word put in at its start",
       cat({{Size(80), O(dPrompt)}, keys("cat rea"), {I("\t"), O("dme.txt "), I("\r"), O("\r\nread me\r\n" + dPrompt)},
            keys("printf x"), {I("\r"), O("\r\n\x1b[?2004l\rx"), O("\x1b[?2004h" + dPrompt), I("\x1b[A"), O("printf x"), I("\x1b[A"),
            O("\b\b\b\b\b\b\b\bcat readme.txt "), I("\x01"), O(home)},
            {I("\x1b[C"), O("\x1b[C"), I("\x1b[C"), O("\x1b[C"), I("\x1b[C"), O("\x1b[C"), I("\x1b[C"), O("\x1b[C"),
             I("-"), O("\x1b[1@-"), I("n"), O("\x1b[1@n"), I(" "), O("\x1b[1@ "), I("\r"),
             O("\r\n     1\tread me\r\n" + dPrompt)}}),
       {"cmd#1 cat readme.txt  (wait)", "echo#1 read me", "cmd#2 printf x (wait)", "echo#2 x",
        "cmd#3 cat -n readme.txt  (wait)", "echo#3      1\tread me"}},
      {"bash: a character rubbed out in the middle, the last cell blanked",
       cat({{Size(80), O(kPrompt)}, keys("echo abcd"), {I("\x1b[D\x1b[D"), O("\b\b"), I("\x7f"), O("\bcd \b\b\b"), I("\r"),
            O("\r\nacd\r\n" + kPrompt)}}),
       {"cmd#1 echo acd (wait)", "echo#1 acd"}},
      {"zsh: a word killed with blanks, the cursor moved back: the blanks are none of it",
       cat({{Size(80), O(kPrompt)}, keys("echo ab first"), {I("\x17"), O("\b\b\b\b\b     \b\b\b\b\b"), I("\x1b[D"),
            O("\b"), I("\r"), O("\r\r\nab\r\n" + kPrompt)}}),
       {"cmd#1 echo ab  (wait)", "echo#1 ab"}},
      {"a lone blank, then the cursor moved back (a key's echo and an erase look the same): trimmed",
       cat({{Size(80), O(kPrompt)}, keys("ls "), {I("\x1b[D\x1b[D"), O("\b\b"), I("\r"), O("\r\nf\r\n" + kPrompt)}}),
       {"cmd#1 ls (wait)", "echo#1 f"}},
  });
}

// An emoji joined with a zero-width joiner: zsh draws the joiner as its
// code in angles, fish draws nothing for it; the line holds it as typed.
TEST(Recorder, ZeroWidthCharactersTyped) {
  // The joiner takes no cell of its own, so the screen alone cannot give it back. The recorder has
  // to combine the typed keys with what was drawn to get the line as the shell read it.
  const std::string zwj = "\u200d", woman = "\U0001F469", laptop = "\U0001F4BB";
  // Types "echo ", the joined emoji and " de", one whole character per event, since keys would cut
  // the characters into bytes. Only the echo of the joiner differs between the shells and is
  // passed in; an empty one still sends an output event, with no bytes in it.
  auto typed = [&](const std::string& joinerEcho) {
    std::vector<Ev> out{O(kPrompt)};
    for (const std::string& k : {std::string("e"), std::string("c"), std::string("h"), std::string("o"),
                                 std::string(" "), woman}) {
      out.push_back(I(k));
      out.push_back(O(k));
    }
    out.push_back(I(zwj));
    out.push_back(O(joinerEcho));
    for (const std::string& k : {laptop, std::string(" "), std::string("d"), std::string("e")}) {
      out.push_back(I(k));
      out.push_back(O(k));
    }
    out.push_back(I("\r"));
    out.push_back(O("\r\n" + woman + zwj + laptop + " de\r\n" + kPrompt));
    return out;
  };
  // What was drawn and what was typed have to agree before a line is taken. "<200d>" stands for a
  // joiner only if a joiner was typed, otherwise it is plain text. A zero-width character may be
  // absent from the screen, but a visible one that does not show means that the line was not
  // echoed as typed, and then nothing is recorded, not even the part that did show.
  check({
      {"zsh's angles", typed("\x1b[7m<200d>\x1b[27m"),
       {"cmd#1 echo " + woman + zwj + laptop + " de (wait)", "echo#1 " + woman + zwj + laptop + " de"}},
      {"fish's nothing", typed(""),
       {"cmd#1 echo " + woman + zwj + laptop + " de (wait)", "echo#1 " + woman + zwj + laptop + " de"}},
      {"the angles typed as text stay text",
       cat({{O(kPrompt)}, typeLine("echo <200d>"), {O("<200d>\r\n" + kPrompt)}}),
       {"cmd#1 echo <200d> (wait)", "echo#1 <200d>"}},
      {"a visible character typed but not shown: the line was not echoed as typed, nothing is taken",
       {O(kPrompt), I("echo "), O("echo "), I("\u4f60"), I("\r"), O("\r\n" + kPrompt)},
       {}},
  });
}

// Keys that go to a running program on the main screen (a pager that stays
// off the alternate screen) are no command line.
TEST(Recorder, KeysToAProgramOnTheMainScreen) {
  // Keys pressed while a command runs may be for the program or for the next line. The pager's
  // Space and q are not shown behind the next prompt, so "cd .." must come out without them, and
  // the pager's ":" row, erased before more text came, is not in the output. Keys that the shell
  // does show behind its prompt are the next command's start, whether prompt and echo come in one
  // chunk or two. Lines typed at a program's own ">>> " stay part of that command's output.
  check({
      {"a pager's Space and q: the next prompt starts a fresh line",
       cat({{O(kPrompt)},
            typeLine("seq 1 100 | less"),
            {O("1\r\n2\r\n:"), I(" "), O("\r\x1b[K3\r\n4\r\n:"), I("q"), O("\r\x1b[K" + kPrompt)},
            typeLine("cd .."),
            {O(kPrompt)}}),
       {"cmd#1 seq 1 100 | less (wait)", "echo#1 1\n2\n3\n4", "cmd#2 cd .. (wait)", "echo#2 "}},
      {"the same where the prompt has a right prompt",
       cat({{Size(40), O(kPrompt)},
            typeLine("seq 1 100 | less"),
            {O("1\r\n:"), I(" "), O("\r\x1b[K2\r\n:"), I("q"), O("\r\x1b[K" + kPrompt + "\r\x1b[32Ctook 1s\r\x1b[7C")},
            typeLine("cd .."),
            {O(kPrompt)}}),
       {"cmd#1 seq 1 100 | less (wait)", "echo#1 1\n2", "cmd#2 cd .. (wait)", "echo#2 "}},
      {"keys typed ahead that the shell shows behind its prompt are the line",
       {O(kPrompt), I("sleep 1\r"), O("sleep 1\r\n"), I("ls"), O(kPrompt + "ls"), I("\r"), O("\r\nf\r\n" + kPrompt)},
       {"cmd#1 sleep 1 (wait)", "echo#1 ", "cmd#2 ls (wait)", "echo#2 f"}},
      {"the same with the prompt and the keys' echo apart",
       {O(kPrompt), I("sleep 1\r"), O("sleep 1\r\n"), I("ls"), O(kPrompt), O("ls"), I("\r"), O("\r\nf\r\n" + kPrompt)},
       {"cmd#1 sleep 1 (wait)", "echo#1 ", "cmd#2 ls (wait)", "echo#2 f"}},
      {"a line typed into a program's own prompt is no command",
       cat({{O(kPrompt)}, typeLine("python3 -q"), {O(">>> ")}, typeLine("1+1"), {O("2\r\n>>> ")},
            {I("\x04"), O("\r\n" + kPrompt)}, typeLine("pwd")}),
       {"cmd#1 python3 -q (wait)", "echo#1 >>> 1+1\n2\n>>> ", "cmd#2 pwd (wait)"}},
  });
}

// fish keeps every line of a block on the screen and draws its right prompt
// again on the block's first row at every key, going up to it and back down
// by line feeds; a right prompt that reaches the edge fills that row.
TEST(Recorder, FishBlockUnderARightPrompt) {
  const std::string prompt = "u@h ~> ", right = "(main) 12h";  // 7 columns; 30 + 10 = 40
  // Starts with a carriage return, writes the right prompt from column 30 up to the edge at 40,
  // and ends with the cursor at column 0 of the same row. As the cursor's column is lost, each
  // caller moves it back to where the typing goes on.
  auto drawRight = [&] { return "\r\x1b[30C" + right + "\r\x1b[30C\r"; };
  // Builds the whole session for a block from its first prompt to the last line feed. k is the row
  // of a line counted from the block's first: row 0 begins behind the 7-column prompt, the rows
  // below are indented by 4 columns and have no prompt.
  auto block = [&](std::vector<std::string> ls) {
    std::vector<Ev> out{Size(40), O(prompt + "\x1b[K" + drawRight() + "\x1b[7C")};
    for (size_t k = 0; k < ls.size(); ++k) {
      std::string typed;
      for (char c : ls[k]) {
        typed.push_back(c);
        out.push_back(I(std::string(1, c)));
        if (k == 0) {
          // On the first row the key is echoed in place, then the right prompt is drawn and the
          // cursor returns to 7 plus the characters typed so far, the new one included: column 8
          // after the first key.
          out.push_back(O(std::string(1, c) + drawRight() + "\x1b[" + std::to_string(7 + typed.size()) + "C"));
        } else {
          // Below the first row each key goes up k rows, draws the right prompt and comes back
          // down by k line feeds before the line's text so far is written again. For k = 2 and
          // "en" that is two rows up, the right prompt, two line feeds, 4 columns right, "en".
          // These line feeds end no line.
          std::string down;
          for (size_t j = 0; j < k; ++j) down += "\r\n";
          out.push_back(O("\x1b[" + std::to_string(k) + "A" + drawRight() + down + "\x1b[4C" + typed));
        }
      }
      out.push_back(I("\r"));
      if (k + 1 < ls.size()) {
        // The move up is left out on the first row, because a terminal treats a count of 0 as 1
        // and would go one row too far. Coming down takes k + 1 line feeds, one more than the way
        // up, which opens the row for the next line.
        std::string up = k ? "\x1b[" + std::to_string(k) + "A" : "", down;
        for (size_t j = 0; j <= k; ++j) down += "\r\n";
        // After the new row is erased the cursor goes up and comes down again by a line feed, so
        // one Enter sends k + 2 line feeds in all: 2 for the first line, 3 for the second.
        // Counting line feeds as submitted lines would break the block apart.
        out.push_back(O(up + drawRight() + down + "\x1b[K\x1b[A\r\n\x1b[4C"));
      } else {
        // The last line closes the block, so the shell sends a plain line feed and the command's
        // output follows it.
        out.push_back(O("\r\n"));
      }
    }
    return out;
  };
  // Three Enters and many more line feeds must give one command of three lines, without the right
  // prompt, the indentation or the redrawn text. The full first row must not be joined with the
  // row below as if the text had wrapped. The plain command afterwards shows that the recorder
  // found the next prompt again.
  check({
      {"the block is one command, and the commands after it are recorded",
       cat({block({"for f in a b", "echo $f", "end"}),
            {O("a\r\nb\r\n" + prompt + "\x1b[K" + drawRight() + "\x1b[7C")},
            typeLine("echo after"),
            {O("after\r\n" + prompt)}}),
       {"cmd#1 for f in a b\necho $f\nend (wait)", "echo#1 a\nb", "cmd#2 echo after (wait)", "echo#2 after"}},
  });
}

TEST(Recorder, MarkerModeTypedLines) {
  // The R has turned keystroke records off, so Enter only keeps the typed line. A C that comes
  // without an E takes that line as the command's text and the output is attached to it, hence
  // "=>" and not "(wait)".
  check({
      {"Enter records nothing; C takes typed",
       cat({{O(osc133("R") + kPrompt)}, typeLine("make all"), {O(osc133("C") + "ok\r\n" + osc133("D;0"))}}),
       {"cmd#1 make all => ok"}},
  });
}

// Marks that come from a DEBUG trap: none for a line that runs no simple
// command, only the "D" of the prompt that follows.
TEST(Recorder, MarkerModeLinesWithoutMarks) {
  // The end mark, which the shell also sends in front of a prompt when no command was started.
  // With no command open it is the sole sign that the typed lines have been dealt with.
  const std::string D = osc133("D;0");
  // A line that does get its marks: typed with its echo, then E, C, the output, D and the next
  // prompt. It follows a line without marks in the table to show that nothing of the earlier one
  // sticks to it.
  auto ran = [&](const std::string& line, const std::string& output) {
    return cat({typeLine(line), {O(E(line) + osc133("C") + output + D + kPrompt)}});
  };
  // A D with no C before it hands over the lines typed since the last command, joined and with an
  // empty output. That must happen once: in the third case "ls" already came out with its marks,
  // so the empty Enter and its D add nothing. And it holds only for lines the shell showed: in the
  // last case what was typed behind "Password: " had no echo, so the next D gives no command for
  // it.
  check({
      {"a function defined over three lines, then called",
       cat({{O(osc133("R") + D + kPrompt)},
            typeLine("greet() {"),
            {O("> ")},
            typeLine("echo \"hello, $1\""),
            {O("> ")},
            typeLine("}"),
            {O(D + kPrompt)},
            ran("greet you", "hello, you\r\n")}),
       {"cmd#1 greet() {\necho \"hello, $1\"\n} => ", "cmd#2 greet you => hello, you"}},
      {"a one-line definition",
       cat({{O(osc133("R") + D + kPrompt)}, typeLine("login() { echo in; }"), {O(D + kPrompt)}, ran("login", "in\r\n")}),
       {"cmd#1 login() { echo in; } => ", "cmd#2 login => in"}},
      {"a command with its marks is recorded once",
       cat({{O(osc133("R") + D + kPrompt)}, ran("ls", "f\r\n"), {I("\r"), O("\r\n" + D + kPrompt)}}),
       {"cmd#1 ls => f"}},
      {"a line the shell did not echo gives nothing at the next D",
       cat({{O(osc133("R") + D + kPrompt + "Password: ")}, {I("s3cretpw1"), I("\r"), O("\r\n" + D + kPrompt)},
            ran("pwd", "/\r\n")}),
       {"cmd#1 pwd => /"}},
  });
}

// A shell started by a marker-mode command sends no markers of its own: the
// lines typed at its prompt are commands too, each with its output.
TEST(Recorder, MarkerModeNestedShell) {
  // Between C and D a prompt-like row may be a nested shell's or a program's question, and one
  // answered line does not settle it. It counts as a shell if the prompt comes back, even with
  // another directory in it; "ask" goes straight on to "done", so the answer stays out of the list
  // and the command keeps its output. Once it is a shell, the command that started it keeps what
  // it printed before the first nested prompt, and each line gets its own output. The outer D or
  // Close ends the last one.
  check({
      {"two lines at the nested prompt follow the command that started it",
       cat({{O(osc133("R") + kPrompt)},
            typeLine("sh"),
            {O(E("sh") + osc133("C") + "$ ")},
            typeLine("echo in"),
            {O("in\r\n$ ")},
            typeLine("exit"),
            {O(osc133("D;0") + kPrompt)}}),
       {"cmd#1 sh => ", "cmd#2 echo in => in", "cmd#3 exit => "}},
      {"one line answered at a prompt-like question stays the command's output",
       cat({{O(osc133("R") + kPrompt)},
            typeLine("ask"),
            {O(E("ask") + osc133("C") + "$ ")},
            typeLine("yes"),
            {O("done\r\n" + osc133("D;0") + kPrompt)}}),
       {"cmd#1 ask => done"}},
      {"one line, then the nested prompt again and Ctrl-D: a nested shell's command",
       cat({{O(osc133("R") + kPrompt)},
            typeLine("sh"),
            {O(E("sh") + osc133("C") + "$ ")},
            typeLine("echo in"),
            {O("in\r\n$ "), I("\x04"), O("\r\n" + osc133("D;0") + kPrompt)}}),
       {"cmd#1 sh => ", "cmd#2 echo in => in"}},
      {"the nested shell's prompt follows its directory: still its commands",
       cat({{O(osc133("R") + kPrompt)},
            typeLine("su -"),
            {O(E("su -") + osc133("C") + "root@h:~# ")},
            typeLine("cd /tmp"),
            {O("root@h:/tmp# ")},
            typeLine("pwd"),
            {O("/tmp\r\nroot@h:/tmp# ")},
            typeLine("exit"),
            {O("logout\r\n" + osc133("D;0") + kPrompt)}}),
       {"cmd#1 su - => ", "cmd#2 cd /tmp => ", "cmd#3 pwd => /tmp", "cmd#4 exit => logout"}},
      {"a password first at the program's own prompt, then the nested shell's lines",
       cat({{O(osc133("R") + kPrompt)},
            typeLine("ssh h"),
            {O(E("ssh h") + osc133("C") + "u@h's password: "), I("Zq8rT2mWx5"), I("\r"), O("\r\nkv@h:~$ ")},
            typeLine("echo a"),
            {O("a\r\nkv@h:~$ ")},
            typeLine("exit"),
            {O("logout\r\n" + osc133("D;0") + kPrompt)}}),
       {"cmd#1 ssh h => u@h's password: ", "cmd#2 echo a => a", "cmd#3 exit => logout"}},
      {"the socket closing inside the nested shell ends its commands too",
       cat({{O(osc133("R") + kPrompt)},
            typeLine("sh"),
            {O(E("sh") + osc133("C") + "$ ")},
            typeLine("echo a"),
            {O("a\r\n$ ")},
            typeLine("echo b"),
            {O("b\r\n$ "), Close()}}),
       {"cmd#1 sh => ", "cmd#2 echo a => a", "cmd#3 echo b => b"}},
  });
}

// ---- output capture ----

TEST(Recorder, EchoCapture) {
  // Four times what a capture keeps, in a single chunk, so the limit has to cut inside the chunk.
  std::string many(2000, 'y');
  // The capture keeps what a reader would see, without the shell's own drawing. Take zsh's mark at
  // 80 columns: the sign and 79 blanks fill exactly one row from column 0, so the carriage return
  // comes back onto the sign and wipes it; behind "abc" they run into the next row and the sign
  // stays, and must be left out of the output. A short prompt is less certain than a long one:
  // with "$ " glued to "abc" the output is settled once a line begins behind it, which is why
  // "cmd#2" stands before "echo#1" there.
  check({
      {"2000 characters in one chunk: exactly 500",
       cat({{O(kPrompt)}, typeLine("yes"), {O(many + "\r\n" + kPrompt)}}),
       {"cmd#1 yes (wait)", "echo#1 " + std::string(500, 'y')}},
      {"a progress line keeps the text after the last CR",
       cat({{O(kPrompt)}, typeLine("dl"), {O("10%\r20%\r30%\r\n" + kPrompt)}}),
       {"cmd#1 dl (wait)", "echo#1 30%"}},
      {"a character split across two chunks is captured whole",
       cat({{O(kPrompt)}, typeLine("p"), {O("caf\xc3"), O("\xa9\r\n" + kPrompt)}}),
       {"cmd#1 p (wait)", "echo#1 caf\xc3\xa9"}},
      {"leading blank lines dropped, inner kept, trailing removed",
       cat({{O(kPrompt)}, typeLine("p"), {O("\r\n\r\na\r\n\r\nb\r\n\r\n" + kPrompt)}}),
       {"cmd#1 p (wait)", "echo#1 a\n\nb"}},
      {"colours never reach the capture",
       cat({{O(kPrompt)}, typeLine("ls"), {O("\x1b[01;34mdir\x1b[0m\r\n\x1b[01;32mu@h\x1b[0m:~$ ")}}),
       {"cmd#1 ls (wait)", "echo#1 dir"}},
      {"a character set selection (ESC ( B) is not text",
       cat({{O(kPrompt)}, typeLine("ls"), {O("\x1b[30m\x1b(B\x1b[ma\x1b("), O("Bb\r\n" + kPrompt)}}),
       {"cmd#1 ls (wait)", "echo#1 ab"}},
      {"window title OSC neither painted nor captured",
       cat({{O(kPrompt)}, typeLine("ls"), {O("\x1b]0;u@h: ~\x07" "a\r\n" + kPrompt)}}),
       {"cmd#1 ls (wait)", "echo#1 a"}},
      {"a line typed to a running program is no command",
       cat({{O(kPrompt)}, typeLine("cat"), {O("partial")}, typeLine("x"), {Close()}}),
       {"cmd#1 cat (wait)", "echo#1 partialx"}},
      {"the rest of a line echoed after Enter is not output",
       cat({{O(kPrompt), I("echo a"), O("echo a"), I("bc\r"), O("bc\r\nabc\r\n" + kPrompt)}}),
       {"cmd#1 echo abc (wait)", "echo#1 abc"}},
      {"the same rest in a chunk of its own",
       cat({{O(kPrompt), I("echo a"), O("echo a"), I("bc\r"), O("bc"), O("\r\nabc\r\n" + kPrompt)}}),
       {"cmd#1 echo abc (wait)", "echo#1 abc"}},
      {"a one-character rest is stripped once, output like it stays",
       cat({{O(kPrompt), I("echo a"), O("echo a"), I("b\r"), O("b\r\nbb\r\n" + kPrompt)}}),
       {"cmd#1 echo ab (wait)", "echo#1 bb"}},
      {"Ctrl-C's echo while the command runs is the key, no output",
       cat({{O(kPrompt)}, typeLine("sleep 5"), {I("\x03"), O("^C"), O("\r\n" + kPrompt)}}),
       {"cmd#1 sleep 5 (wait)", "echo#1 "}},
      {"output before the key stays; a \"^C\" nobody typed is output",
       cat({{O(kPrompt)}, typeLine("yes"), {O("y\r\n^C y\r\n"), I("\x03"), O("y\r\n^C\r\n" + kPrompt)}}),
       {"cmd#1 yes (wait)", "echo#1 y\n^C y\ny"}},
      {"output without a line feed in front of the next prompt is the last line",
       cat({{O(kPrompt)}, typeLine("printf abc"), {O("abc\x1b[?2004h" + kPrompt)}}),
       {"cmd#1 printf abc (wait)", "echo#1 abc"}},
      {"zsh's mark of output without a line feed is none of it",
       cat({{Size(80), O(kPrompt)}, typeLine("printf abc"),
            {O("abc\x1b[7m%\x1b[27m" + std::string(79, ' ') + "\r \r\r\x1b[J" + kPrompt)}}),
       {"cmd#1 printf abc (wait)", "echo#1 abc"}},
      {"fish's, a wide one",
       cat({{Size(80), O(kPrompt)}, typeLine("printf abc"),
            {O("abc\xe2\x8f\x8e" + std::string(79, ' ') + "\r\xe2\x8f\x8e \r\x1b[K" + kPrompt)}}),
       {"cmd#1 printf abc (wait)", "echo#1 abc"}},
      {"fish's mark after a line feed, and the first lines of a two-line prompt, are none of it",
       cat({{Size(80), O("\r\n\x1b[32mu@vm ~\x1b[K\r\n$ ")}, typeLine("echo a"),
            {O("a\r\n\xe2\x8f\x8e" + std::string(79, ' ') + "\r\xe2\x8f\x8e \r\x1b[K"),
             O("\x1b[K\r\n\x1b[32mu@vm ~\x1b[K\r\n$ ")}}),
       {"cmd#1 echo a (wait)", "echo#1 a"}},
      {"a row erased from its start holds nothing",
       cat({{O(kPrompt)}, typeLine("dl"), {O("50%\r\x1b[K\r\nok\r\n" + kPrompt)}}),
       {"cmd#1 dl (wait)", "echo#1 ok"}},
      {"but erased behind its text, the text stays",
       cat({{O(kPrompt)}, typeLine("dl"), {O("50%\x1b[K\r\nok\r\n" + kPrompt)}}),
       {"cmd#1 dl (wait)", "echo#1 50%\nok"}},
      {"the same with no line editor beginning (dash), in front of a long prompt",
       cat({{O(kPrompt)}, typeLine("printf abc"), {O("abc" + kPrompt)}, typeLine("echo end"),
            {O("end\r\n" + kPrompt)}}),
       {"cmd#1 printf abc (wait)", "echo#1 abc", "cmd#2 echo end (wait)", "echo#2 end"}},
      {"but not a key typed meanwhile, echoed there",
       cat({{O(kPrompt)}, typeLine("sleep 1"), {I("e"), O("e" + kPrompt)}}),
       {"cmd#1 sleep 1 (wait)", "echo#1 "}},
      {"the same where the line editor began behind it, a short prompt after (a lambda)",
       cat({{O("\x1b[?2004h~ \xce\xbb ")}, typeLine("printf abc"), {O("abc"), O("\x1b[?2004h"), O("~ \xce\xbb ")},
            typeLine("echo end"), {O("end\r\n\x1b[?2004h~ \xce\xbb ")}}),
       {"cmd#1 printf abc (wait)", "cmd#2 echo end (wait)", "echo#1 abc", "echo#2 end"}},
      {"the same in front of a short prompt (dash's), found once a line begins behind it",
       cat({{O("$ ")}, typeLine("printf abc"), {O("abc$ ")}, typeLine("echo end"), {O("end\r\n$ ")}}),
       {"cmd#1 printf abc (wait)", "cmd#2 echo end (wait)", "echo#1 abc", "echo#2 end"}},
      {"bash's cursor moves on a row that output began count from its prompt",
       cat({{O(kPrompt)}, typeLine("printf x"), {O("x\x1b[?2004h" + kPrompt)},
            {I("c"), O("c"), I("a"), O("a"), I("t"), O("t"), I("\x01"), O("\r\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C"),
             I("x"), O("\x1b[1@x"), I("\r"), O("\r\n\x1b[?2004l\r")}}),
       {"cmd#1 printf x (wait)", "echo#1 x", "cmd#2 xcat (wait)"}},
      {"a nested shell's prompt, known only once a line is typed behind it, is none of it",
       cat({{O(kPrompt)}, typeLine("zsh -f"), {O("\x1b[Jvm# \x1b[K\x1b[?2004h")}, typeLine("echo in"),
            {O("in\r\n\x1b[Jvm# \x1b[?2004h")}, typeLine("exit")}),
       {"cmd#1 zsh -f (wait)", "echo#1 ", "cmd#2 echo in (wait)", "echo#2 in", "cmd#3 exit (wait)"}},
      {"but output that merely ends like a prompt, in front of the known one, stays",
       cat({{O(kPrompt)}, typeLine("printf 'a# '"), {O("a# \x1b[?2004h" + kPrompt)}, typeLine("echo in"),
            {O("in\r\n" + kPrompt)}}),
       {"cmd#1 printf 'a# ' (wait)", "echo#1 a# ", "cmd#2 echo in (wait)", "echo#2 in"}},
      {"keys typed ahead echoed in front of the prompt are none of it",
       cat({{O(kPrompt)}, typeLine("sleep 1"), {I("e"), O("e\x1b[?2004h" + kPrompt)}}),
       {"cmd#1 sleep 1 (wait)", "echo#1 "}},
      {"Close seals the capture, echo pending after it",
       cat({{O(kPrompt)}, typeLine("tail -f"), {O("line1\r\nline2"), Close()}}),
       {"cmd#1 tail -f (wait)", "echo#1 line1\nline2"}},
  });
}

TEST(Recorder, CharacterLimitCountsCharactersNotBytes) {
  // 600 characters of two bytes each, 1200 bytes. The capture must hold 500 characters, which are
  // 1000 bytes; a limit counted in bytes would stop at 250 of them.
  std::string e;
  for (int i = 0; i < 600; ++i) e += "\xc3\xa9";
  // Neither a prompt nor Close follows the output, so reaching the limit is by itself enough to
  // deliver the echo.
  auto got = run(cat({{O(kPrompt)}, typeLine("p"), {O(e)}}));
  ASSERT_EQ(got.size(), 2u);
  std::string want = "echo#1 ";
  for (int i = 0; i < 500; ++i) want += "\xc3\xa9";
  EXPECT_EQ(got[1], want);
}

// ---- hidden input ----

TEST(Recorder, HiddenInputNeverRecorded) {
  // Contains "$ " and "# ", the ways shell prompts end, so a recorder that searched the typed text
  // or a misread row for a prompt could take the rest for a command.
  const std::string pw = "s3cr3t$ # pw";
  struct P {
    std::string name;
    std::string prompt;
  } prompts[] = {
      {"sudo", "[sudo] password for u: "},
      {"su", "Password: "},
      {"read -s", "Secret: "},
      {"ssh key", "Enter passphrase for key '/home/u/.ssh/id_ed25519': "},
      {"prompt ending like the password", "Password: s"},
      {"asterisks", "PIN: "},
      {"shell-like prompt naming a password", "password # "},
  };
  // Each question is run with and without markers, as a typed line can come out by two ways: from
  // the screen at a line feed, or from the pending lines at a marker.
  for (const auto& p : prompts) {
    for (bool marker : {false, true}) {
      SCOPED_TRACE(p.name + (marker ? " (marker mode)" : ""));
      Runner r;
      // Sent before the first prompt, so marker mode is on before the first key.
      std::string pre = marker ? osc133("R") : "";
      std::vector<Ev> evs = {O(pre + kPrompt)};
      auto line = typeLine("sudo true");
      evs.insert(evs.end(), line.begin(), line.end());
      // The C opens the command before the question is printed, so question and stars belong to
      // its output and the keys that answer go to a running program.
      if (marker) evs.push_back(O(E("sudo true") + osc133("C")));
      evs.push_back(O(p.prompt));
      // No echo at all, or a star per key, typed one key at a time or pasted.
      for (char c : pw) {
        evs.push_back(I(std::string(1, c)));
        // The script is chosen by the row's name: renaming "asterisks" would quietly turn it into
        // a second case without an echo. The expected text further down tests the same name.
        if (p.name == "asterisks") evs.push_back(O("*"));
      }
      evs.push_back(I("\r"));
      evs.push_back(O("\r\n"));
      if (marker) evs.push_back(O(osc133("D;0")));
      evs.push_back(O(kPrompt));
      auto next = typeLine("ls");
      evs.insert(evs.end(), next.begin(), next.end());
      // The typed "ls" gets its marks here, after the password was read. If the password were
      // still pending at this point, it could come out with the next command.
      if (marker) evs.push_back(O(E("ls") + osc133("C") + "f\r\n" + osc133("D;0")));
      evs.push_back(O(kPrompt));
      evs.push_back(Close());
      r.run(evs);
      // Looks for the beginning of the password in commands and echoes alike, so a record that
      // holds just part of it is caught too.
      for (const auto& g : r.got) EXPECT_EQ(g.find("s3cr3t"), std::string::npos) << g;
      if (marker) {
        // With markers the whole list can be given: the question is the output of the first
        // command, followed by 12 stars, one per key, in the asterisks case.
        EXPECT_EQ(r.got, (std::vector<std::string>{"cmd#1 sudo true => " + p.prompt +
                                                     (p.name == "asterisks" ? std::string(pw.size(), '*') : ""), "cmd#2 ls => f"}));
      } else {
        // Stops here if too few lines came, as front() on an empty list would be undefined.
        // Without markers the echo is not compared; what is required is that the command before
        // the password and the one after it are both recorded, with consecutive numbers.
        ASSERT_GE(r.got.size(), 2u);
        EXPECT_EQ(r.got.front(), "cmd#1 sudo true (wait)");
        EXPECT_NE(std::find(r.got.begin(), r.got.end(), "cmd#2 ls (wait)"), r.got.end());
      }
    }
  }
}

TEST(Recorder, HiddenEditLineNeverTakenByMarkers) {
  // A "C" without "E" takes the pending lines, but not a secret being typed.
  auto got = run({O(osc133("R") + kPrompt), I("ssh h\r"), O("ssh h\r\nu@h's password: "), I("hunter2"),
                  O(osc133("C") + "x\r\n" + osc133("D;0"))});
  // Checked apart from the exact list below, so that a leak is named as such even when the list
  // differs for another reason.
  for (const auto& g : got) EXPECT_EQ(g.find("hunter2"), std::string::npos) << g;
  // The C takes "ssh h", the line that was shown and submitted. The output starts at the C, so the
  // question printed before it is no part of "x".
  EXPECT_EQ(got, (std::vector<std::string>{"cmd#1 ssh h => x"}));
  // A visible edit line is still taken.
  got = run({O(osc133("R") + kPrompt), I("make"), O("make"), O(osc133("C") + osc133("D;0"))});
  // "make" was typed and shown, but no Enter came before the C. The C takes it from the edit line
  // all the same, and as the D follows at once the output is empty.
  EXPECT_EQ(got, (std::vector<std::string>{"cmd#1 make => "}));
}

TEST(Recorder, HiddenInputPastedAtOnce) {
  // A password manager pastes the secret and Enter in one message.
  auto got = run({O(kPrompt), I("sudo -v\r"), O("sudo -v\r\n[sudo] password for u: "), I("hunter2\r"), O("\r\n"),
                  O(kPrompt), I("id\r"), O("id\r\nuid=0\r\n" + kPrompt)});
  // The answer came in together with its Enter, so it was never the screen's edit line. Sudo's
  // question is the output of the first command, blank at its end included, and the next command
  // starts clean with number 2.
  EXPECT_EQ(got, (std::vector<std::string>{"cmd#1 sudo -v (wait)", "echo#1 [sudo] password for u: ",
                                           "cmd#2 id (wait)", "echo#2 uid=0"}));
}

TEST(Recorder, HiddenInputThenShellPromptOnSameRow) {
  // read -s prints no line feed, so the next prompt shares the row.
  auto got = run({O(kPrompt), I("read -s -p 'Secret: ' x\r"), O("read -s -p 'Secret: ' x\r\nSecret: "),
                  I("u@h:~$ \r"), O(kPrompt), I("\r"), O("\r\n" + kPrompt), I("ls"), O("ls"), I("\r"), O("\r\n")});
  // The hidden answer looks just like the shell's prompt, and the real prompt then appears behind
  // "Secret: " on the same row. Neither may become a command, and the empty Enter gives none
  // either. The echo is empty because the question shares its row with the prompt; where a line
  // feed parts the two, as after sudo's question above, the question is kept.
  EXPECT_EQ(got, (std::vector<std::string>{"cmd#1 read -s -p 'Secret: ' x (wait)", "echo#1 ",
                                           "cmd#2 ls (wait)"}));
}

TEST(Recorder, PastedLinesRecordedOnceTheShellShowsThem) {
  // Used by the marker case alone. There is no E in it, so the text of each command has to come
  // from the pasted line.
  const std::string C = osc133("C"), D = osc133("D;0");
  // Lines sent ahead wait until the shell shows them; each is recorded when its echo is ended and
  // not when its Enter went in. If the shell shows another line in its place, or the user types a
  // new one after the screen caught up, the waiting lines are dropped, since what ran can no
  // longer be told from them. Blank lines give no command of their own but stay inside a heredoc.
  // The continuation prompts "> " and "for> " are taken off the shown rows before they are
  // compared.
  check({
      {"three lines in one message, echoes all in one chunk",
       {O(kPrompt), I("echo a\recho b\recho c\r"),
        O("echo a\r\na\r\n" + kPrompt + "echo b\r\nb\r\n" + kPrompt + "echo c\r\nc\r\n" + kPrompt)},
       {"cmd#1 echo a (wait)", "cmd#2 echo b (wait)", "cmd#3 echo c (wait)", "echo#1 a", "echo#2 b", "echo#3 c"}},
      {"the same, each line's echo in a chunk of its own",
       {O(kPrompt), I("echo a\r\necho b\r\n"), O("echo a\r\n"), O("a\r\n"), O(kPrompt), O("echo b"), O("\r\n"),
        O("b\r\n"), O(kPrompt)},
       {"cmd#1 echo a (wait)", "echo#1 a", "cmd#2 echo b (wait)", "echo#2 b"}},
      {"a blank line among them",
       {O(kPrompt), I("echo a\r\recho b\r"),
        O("echo a\r\na\r\n" + kPrompt + "\r\n" + kPrompt + "echo b\r\nb\r\n" + kPrompt)},
       {"cmd#1 echo a (wait)", "cmd#2 echo b (wait)", "echo#1 a", "echo#2 b"}},
      {"a pasted loop is one command",
       {O(kPrompt), I("for i in 1 2\rdo echo $i\rdone\r"),
        O("for i in 1 2\r\n> do echo $i\r\n> done\r\n1\r\n2\r\n" + kPrompt)},
       {"cmd#1 for i in 1 2\ndo echo $i\ndone (wait)", "echo#1 1\n2"}},
      {"a pasted heredoc keeps its blank line",
       {O(kPrompt), I("cat <<EOF\r\rx\rEOF\r"), O("cat <<EOF\r\n> \r\n> x\r\n> EOF\r\n\r\nx\r\n" + kPrompt)},
       {"cmd#1 cat <<EOF\n\nx\nEOF (wait)", "echo#1 x"}},
      {"zsh names the open construct in its continuation prompt",
       {O(kPrompt), I("for i in 1\rdo echo $i\rdone\r"), O("for i in 1\r\nfor> do echo $i\r\nfor> done\r\n1\r\n" + kPrompt)},
       {"cmd#1 for i in 1\ndo echo $i\ndone (wait)", "echo#1 1"}},
      {"the shell shows another line: the pasted one is dropped",
       {O(kPrompt), I("echo a\recho b\r"), O("echo a\r\na\r\n" + kPrompt + "echo x\r\nx\r\n" + kPrompt)},
       {"cmd#1 echo a (wait)", "echo#1 a"}},
      {"a line typed after the screen caught up drops lines never shown",
       {O(kPrompt), I("echo a\recho b\r"), O("echo a\r\na\r\n" + kPrompt), I("l"), O("l"), I("s"), O("s"), I("\r"),
        O("\r\n"), O(kPrompt + "echo b\r\n")},
       {"cmd#1 echo a (wait)", "echo#1 a", "cmd#2 ls (wait)", "echo#2 "}},
      {"marker mode: C takes the pasted line once it showed",
       {O(osc133("R") + kPrompt), I("echo a\recho b\r"),
        O("echo a\r\n" + C + "a\r\n" + D + kPrompt + "echo b\r\n" + C + "b\r\n" + D + kPrompt)},
       {"cmd#1 echo a => a", "cmd#2 echo b => b"}},
      {"more lines ahead than are kept: none of them is taken",
       {O(kPrompt), I("echo a\r" + [] {
          // 70 lines behind "echo a", 71 in all, which is more than the recorder keeps. The
          // expected list is empty: even "echo a" is not recorded, though the shell showed it,
          // because a queue that lost lines can no longer be matched with the screen.
          std::string p;
          for (int i = 0; i < 70; ++i) p += "echo " + std::to_string(i) + "\r";
          return p;
        }()),
        O("echo a\r\na\r\n" + kPrompt + "echo 0\r\n0\r\n" + kPrompt)},
       {}},
      {"a fast typist's continuation line: the rest of its echo comes after Enter",
       cat({{O(kPrompt)}, typeLine("for i in 1 2"),
            {O("> "), I("do"), O("do"), I(" echo $i\r"), O(" echo $i\r\n> ")}, typeLine("done"),
            {O("1\r\n2\r\n" + kPrompt)}}),
       {"cmd#1 for i in 1 2\ndo echo $i\ndone (wait)", "echo#1 1\n2"}},
  });
}

// dash has no line editor: a key's escape goes into the line as it is, and
// the terminal echoes it in caret form.
TEST(Recorder, RawKeysIntoALineWithoutEditor) {
  // "^[[D" on the screen is a raw escape only if an arrow key was really typed. Then the command
  // holds the three bytes ESC [ D between "ab" and "c", as the shell read them, while the captured
  // output reads "abc" because escapes are not text. If the cursor moved instead, the edited row
  // counts: "c" put in front of "b" gives "acb". The same four characters typed one by one stay
  // four characters.
  check({
      {"an arrow key read by dash",
       {O("$ "), I("echo ab"), O("echo ab"), I("\x1b[D"), O("^[[D"), I("c"), O("c"), I("\r"), O("\r\nab\x1b[Dc\r\n$ ")},
       {"cmd#1 echo ab\x1b[Dc (wait)", "echo#1 abc"}},
      {"a line editor moves the cursor instead: the screen's line",
       {O("$ "), I("echo ab"), O("echo ab"), I("\x1b[D"), O("\b"), I("c"), O("cb\b"), I("\r"), O("\r\nacb\r\n$ ")},
       {"cmd#1 echo acb (wait)", "echo#1 acb"}},
      {"the caret form typed as text stays text",
       {O("$ "), I("echo ^[[D"), O("echo ^[[D"), I("\r"), O("\r\n^[[D\r\n$ ")},
       {"cmd#1 echo ^[[D (wait)", "echo#1 ^[[D"}},
  });
}

// The shell's output cut inside a character (a read or a channel's packet
// ends there): the character is drawn once its rest comes.
TEST(Recorder, CharacterCutBetweenChunks) {
  // Three and four bytes long. The cases cut the first after one byte and after two, the second in
  // its middle.
  const std::string ni = "\xe4\xbd\xa0", dev = "\xf0\x9f\x91\xa9";
  // A started character has to wait for its remaining bytes before it is drawn, or it would stand
  // on the screen as broken cells and the line would no longer match the typed one. The wait must
  // end there: a complete character is drawn at once, and a continuation byte with no lead byte in
  // front, like the "\xbd" after "x", begins nothing and goes through as it is. The chunk handed
  // on to the page is not held back in either case.
  check({
      {"dash's echo of a wide character in two chunks",
       {O("$ "), I("echo " + ni + " ok\r"), O("echo \xe4"), O("\xbd\xa0 ok\r\n"), O(ni + " ok\r\n$ ")},
       {"cmd#1 echo " + ni + " ok (wait)", "echo#1 " + ni + " ok"}},
      {"an emoji cut in its middle, in the command's output",
       {O("$ "), I("echo x\r"), O("echo x\r\n\xf0\x9f"), O("\x91\xa9 x\r\n$ ")},
       {"cmd#1 echo x (wait)", "echo#1 " + dev + " x"}},
      {"cut inside a title's escape",
       {O("$ "), I("ls\r"), O("ls\r\n\x1b]0;" + ni.substr(0, 2)), O(ni.substr(2) + "\x07" + "f\r\n$ ")},
       {"cmd#1 ls (wait)", "echo#1 f"}},
      {"a whole character at the end is drawn at once",
       {O("$ "), I("echo " + ni + "\r"), O("echo " + ni), O("\r\n" + ni + "\r\n$ ")},
       {"cmd#1 echo " + ni + " (wait)", "echo#1 " + ni}},
      {"a stray continuation byte at the end waits for nothing",
       {O("$ "), I("echo x\r"), O("echo x\r\nx\xbd"), O("\r\n$ ")},
       {"cmd#1 echo x (wait)", "echo#1 x\xbd"}},
  });
}

// A bracketed paste that ends in its own line break, then Enter: one command.
TEST(Recorder, PasteEndingInItsOwnLineBreak) {
  // The paste's own line break opens an empty row below the text, and Enter makes the editor go
  // back up and draw the lines again over the same rows. The text is therefore sent twice, with
  // more line feeds than commands, and one command must come out: no copy, no empty line at its
  // end. Where a password was typed earlier, that line was never shown; it must neither be
  // recorded nor keep the pasted lines from being matched with the screen. If the shell then shows
  // something else than was typed, nothing is recorded.
  check({
      {"bash: the paste shown, then drawn again at Enter",
       {O("\x1b[?2004h" + kPrompt), I("\x1b[200~echo p1\r\x1b[201~"), O("\x1b[7mecho p1\x1b[27m\r\n\r"), I("\r"),
        O("\x1b[A\x1b[7Cecho p1\r\n\r"), O("\x1b[A\r\n"), O("\x1b[?2004l\rp1\r\n\x1b[?2004h" + kPrompt)},
       {"cmd#1 echo p1 (wait)", "echo#1 p1"}},
      {"the same in one read, as over a channel",
       {O("\x1b[?2004h" + kPrompt), I("\x1b[200~echo p1\r\x1b[201~"), O("\x1b[7mecho p1\x1b[27m\r\n\r"), I("\r"),
        O("\x1b[A\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[Cecho p1\r\n\r\x1b[A\r\n\x1b[?2004l\rp1\r\n"),
        O("\x1b[?2004h" + kPrompt)},
       {"cmd#1 echo p1 (wait)", "echo#1 p1"}},
      {"after a password at ssh's prompt, which no echo ever showed",
       {O("u@h's password: "), I("Vq7nR2xLp9"), I("\r"), O("\r\n"), O("\x1b[?2004h" + kPrompt),
        I("\x1b[200~echo p1\r\x1b[201~"), O("\x1b[7mecho p1\x1b[27m\r\n\r"), I("\r"),
        O("\x1b[A\x1b[7Cecho p1\r\n\r\x1b[A\r\n\x1b[?2004l\rp1\r\n"), O("\x1b[?2004h" + kPrompt)},
       {"cmd#1 echo p1 (wait)", "echo#1 p1"}},
      {"a block pasted there without one",
       {Size(80), O("u@h's password: "), I("Vq7nR2xLp9"), I("\r"), O("\r\n"), O("\x1b[?2004h" + kPrompt),
        I("\x1b[200~for i in 1 2\rdo echo n$i\rdone\x1b[201~"),
        O("\x1b[7mfor i in 1 2\x1b[27m\r\n\r\x1b[7mdo echo n$i\x1b[27m\r\n\r\x1b[7mdone\x1b[27m"), I("\r"),
        O("\x1b[A\x1b[A\x1b[C\x1b[C\x1b[Cfor i in 1 2\r\n\rdo echo n$i\r\n"),
        O("\rdone\r\n\x1b[?2004l\rn1\r\nn2\r\n"), O("\x1b[?2004h" + kPrompt)},
       {"cmd#1 for i in 1 2\ndo echo n$i\ndone (wait)", "echo#1 n1\nn2"}},
      {"the password line still gives nothing when the shell shows another line",
       {O("u@h's password: "), I("Vq7nR2xLp9"), I("\r"), O("\r\n"), O(kPrompt), I("echo a\r"),
        O("echo b\r\nb\r\n" + kPrompt)},
       {}},
      {"one without its own line break, as before",
       {O("\x1b[?2004h" + kPrompt), I("\x1b[200~echo p1\x1b[201~"), O("\x1b[7mecho p1\x1b[27m"), I("\r"),
        O("\r\x1b[7Cecho p1\r\n"), O("\x1b[?2004l\rp1\r\n\x1b[?2004h" + kPrompt)},
       {"cmd#1 echo p1 (wait)", "echo#1 p1"}},
      {"zsh: lines pasted with their own line break, the empty line behind them shown",
       cat({{Size(80), O("\x1b[?2004h" + kPrompt)}, typeLine("true"), {O("\x1b[?2004h" + kPrompt), I("\x1b[200~echo a\recho b\r\x1b[201~"),
        O("\x1b[7mecho a\x1b[27m\r\r\n\x1b[7mecho b\x1b[27m\x1b[K\r\r\n\x1b[K"), I("\r"),
        O("\x1b[2A\x1b[7Cecho a\x1b[1B\recho b\x1b[1B\r\x1b[K\x1b[?2004l\r\r\na\r\nb\r\n\x1b[?2004h" + kPrompt)}}),
       {"cmd#1 true (wait)", "echo#1 ", "cmd#2 echo a\necho b (wait)", "echo#2 a\nb"}},
      {"zsh: the same lines without their own line break",
       cat({{Size(80), O("\x1b[?2004h" + kPrompt)}, typeLine("true"), {O("\x1b[?2004h" + kPrompt), I("\x1b[200~echo a\recho b\x1b[201~"),
        O("\x1b[7mecho a\x1b[27m\r\r\n\x1b[7mecho b\x1b[27m\x1b[K"), I("\r"),
        O("\r\x1b[1A\x1b[7Cecho a\x1b[1B\recho b\x1b[?2004l\r\r\na\r\nb\r\n\x1b[?2004h" + kPrompt)}}),
       {"cmd#1 true (wait)", "echo#1 ", "cmd#2 echo a\necho b (wait)", "echo#2 a\nb"}},
      {"bash: a block pasted with its own line break, drawn again at Enter over the rows it took",
       cat({{Size(80), O("\x1b[?2004h" + kPrompt)}, typeLine("true"), {O("\x1b[?2004h" + kPrompt), I("\x1b[200~for i in 1 2\rdo echo n$i\rdone\r\x1b[201~"),
        O("\x1b[7mfor i in 1 2\x1b[27m\r\n\r\x1b[7mdo echo n$i\x1b[27m\r\n\r\x1b[7mdone\x1b[27m\r\n\r"), I("\r"),
        O("\x1b[A\x1b[A\x1b[A\x1b[7Cfor i in 1 2\r\n\rdo echo n$i\r\n\rdone\r\n\r"), O("\x1b[A\r\n"),
        O("\x1b[?2004l\rn1\r\nn2\r\n\x1b[?2004h" + kPrompt)}}),
       {"cmd#1 true (wait)", "echo#1 ", "cmd#2 for i in 1 2\ndo echo n$i\ndone (wait)", "echo#2 n1\nn2"}},
  });
}

// Pastes the line editor shows away from where they were typed: fish's
// nested block indented (the blanks it puts in front of the inner lines are
// its own), and a paste into the middle of a typed line.
TEST(Recorder, PastesShownAwayFromTheirKeys) {
  // 11 columns; the carriage return and the 11 steps right leave the cursor just behind the
  // prompt, where it already was. The column counts in the strings below start from there.
  const std::string fishPrompt = "root@vm ~# \x1b[K\r\x1b[11C";
  // fish's own output for the paste, as it came in two reads.
  const std::string fishEcho1 =
      "if \r\x1b[14Ctrue\r\n\x1b[K\x1b[A\r\n\x1b[15Cfor \x1b[A\r\r\n\x1b[19Ci \x1b[A\r\r\n\x1b[21Cin \x1b[A\r\r\n"
      "\x1b[24C1 \x1b[A\r\r\n\x1b[26C2\r\n\x1b[K\x1b[A\x1b[A\r\n\r\n\x1b[19Cecho \x1b[A\x1b[A\r\r\n\r\n\x1b[24Cn$i"
      "\r\n\x1b[K\x1b[A\x1b[A\x1b[A\r\n\r\n\r\n\x1b[19C\b\b\b\bend\x1b[K\r\n\x1b[K\x1b[A\x1b[A\x1b[A\x1b[A\r\n\r\n"
      "\r\n\r\n\x1b[15C\b\b\b\bend\x1b[K\x1b[A\x1b[A\x1b[A\x1b[A\r\r\n\r\n\r\n\r\n\x1b[14C";
  // The block drawn again in full. From column 14 of the last row the cursor goes up 4 rows and
  // back 3 columns to 11, then the lines are written at columns 11, 15, 19, 15 and 11, 4 more for
  // each level of nesting. Those steps are cursor moves made by fish and not blanks of the
  // command. Going up and coming down by line feeds then puts the cursor back behind the last
  // "end".
  const std::string fishEcho2 =
      "\x1b[A\x1b[A\x1b[A\x1b[A\b\b\bif true\r\n\x1b[15Cfor i in 1 2\r\n\x1b[19Cecho n$i\r\n\x1b[15Cend\r\n"
      "\x1b[11Cend\x1b[A\x1b[A\x1b[A\x1b[A\r\r\n\r\n\r\n\r\n\x1b[14C\x1b[A\x1b[A\x1b[A\x1b[A\r\r\n\r\n\r\n\r\n\x1b[14C";
  // Up 4 rows, down again by 4 line feeds, 14 columns right to the end of the last line, and then
  // the one line feed that ends the command. The first four must not count as Enter.
  const std::string fishEnter = "\x1b[A\x1b[A\x1b[A\x1b[A\r\r\n\r\n\r\n\r\n\x1b[14C\r\n";
  // The shown rows have to be matched with the pasted lines although they stand elsewhere: the
  // indentation is taken off for fish, yet the two blanks typed before "echo $i" are kept, as they
  // are in the keys. A paste in the middle of the line is recorded where it shows, giving "echo
  // mid end", whether the highlighting comes in one piece or around single characters. If the
  // screen never shows the paste, the line on it is not what the shell got, so nothing is
  // recorded.
  check({
      {"fish: a nested block pasted, its inner lines indented on the screen",
       {Size(80), O(fishPrompt), I("if true\rfor i in 1 2\recho n$i\rend\rend"), O(fishEcho1), O(fishEcho2), I("\r"),
        O(fishEnter), O("n1\r\nn2\r\n" + fishPrompt)},
       {"cmd#1 if true\nfor i in 1 2\necho n$i\nend\nend (wait)", "echo#1 n1\nn2"}},
      {"blanks typed at a line's start are the line's",
       cat({{O(kPrompt)}, typeLine("for i in 1 2"), {O("> ")}, typeLine("  echo $i"), {O("> ")}, typeLine("done"),
            {O("1\r\n2\r\n" + kPrompt)}}),
       {"cmd#1 for i in 1 2\n  echo $i\ndone (wait)", "echo#1 1\n2"}},
      {"bash: a paste into the middle of the line",
       cat({{O("\x1b[?2004h" + kPrompt)}, keys("echo end"),
            {I("\x1b[D"), O("\b"), I("\x1b[D"), O("\b"), I("\x1b[D"), O("\b"), I("\x1b[200~mid \x1b[201~"),
             O("\x1b[7mmid \x1b[27mend\b\b\b"), I("\r"),
             O("\b\b\b\bmid end\b\b\b\r\n\x1b[?2004l\rmid end\r\n\x1b[?2004h" + kPrompt)}}),
       {"cmd#1 echo mid end (wait)", "echo#1 mid end"}},
      {"zsh: the same, highlighted character by character",
       cat({{O(kPrompt)}, keys("echo end"),
            {I("\x1b[D"), I("\x1b[D"), I("\x1b[D"), O("\b"), O("\b"), O("\b"), I("\x1b[200~mid \x1b[201~"),
             O("\x1b[7mm\x1b[7mi\x1b[7md\x1b[7m \x1b[27mend\b\b\b"), I("\r"),
             O("\b\b\b\b\x1b[27mm\x1b[27mi\x1b[27md\x1b[27m \x1b[?1l\x1b>\x1b[?2004l\r\r\nmid end\r\n" + kPrompt)}}),
       {"cmd#1 echo mid end (wait)", "echo#1 mid end"}},
      {"a paste the shell never showed gives nothing",
       cat({{O(kPrompt)}, keys("echo end"), {I("\x1b[200~mid \x1b[201~"), I("\r"), O("\r\n" + kPrompt)}}),
       {}},
  });
}

TEST(Recorder, SecretTypedAheadOrWhileAssemblingNeverRecorded) {
  // The recorder knows no comments, so it takes the quote for an open one
  // while the shell runs the line and sudo asks for the password.
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "marker mode" : "keystroke mode");
    std::string pre = marker ? osc133("R") : "";
    // Each script ends with a C that has no E in front of it. Such a C takes lines that are still
    // pending, so a password left among them would come out at that point.
    std::vector<std::vector<Ev>> scripts = {
        cat({{O(pre + kPrompt)}, typeLine("sudo true # don't"),
             {O("[sudo] password for u: "), I("hunter2\r"), O("\r\n" + kPrompt)}, typeLine("echo it's"),
             {O("> "), I("x\r"), O("\r\n" + osc133("C") + "out\r\n" + osc133("D;0") + kPrompt)}}),
        // Pasted ahead: sudo reads the secret, the shell never shows it.
        {O(pre + kPrompt), I("sudo true\rhunter2\rls\r"),
         O("sudo true\r\n[sudo] password for u: \r\n" + kPrompt + "ls\r\nf\r\n" + kPrompt), I("\x1b[A"),
         O(osc133("C") + osc133("D;0"))},
        // A no-echo prompt shaped like a continuation prompt.
        cat({{O(pre + kPrompt)}, typeLine("echo 'a"),
             {O("> "), I("x"), O("x"), I("\r"), O("\r\npassword> "), I("hunter2\r"), O("\r\n> "), I("'\r"),
              O("'\r\n" + osc133("C") + "a\r\n" + osc133("D;0") + kPrompt)}}),
    };
    // The results themselves are not compared, since the two modes record different commands; the
    // rule checked here is that the password is in none of them.
    for (const auto& evs : scripts) {
      Runner r;
      r.run(evs);
      // A second run on the same Runner. Close hands over what is still open, which is the last
      // chance for a pending password to get out.
      r.run({Close()});
      for (const auto& g : r.got) EXPECT_EQ(g.find("hunter2"), std::string::npos) << g;
    }
  }
  // Keystroke mode still records the ordinary lines around the secret.
  auto got = run({O(kPrompt), I("sudo true\rhunter2\rls\r"),
                  O("sudo true\r\n[sudo] password for u: \r\n" + kPrompt + "ls\r\nf\r\n" + kPrompt)});
  // The middle line of the paste was read by sudo and never shown, so it is skipped and the line
  // behind it is still found. Sudo's question counts as output of the first command.
  EXPECT_EQ(got, (std::vector<std::string>{"cmd#1 sudo true (wait)", "cmd#2 ls (wait)",
                                           "echo#1 [sudo] password for u: ", "echo#2 f"}));
}

TEST(Recorder, SequenceNumbersUniqueAcrossThreads) {
  std::vector<std::thread> threads;
  // One list per thread, made before the threads start. Each thread writes to its own entry and
  // the outer vector does not change, so no lock is needed until the joins below.
  std::vector<std::vector<uint64_t>> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Every thread has a recorder of its own, so the counter behind the sequence numbers is what
      // they share.
      auto r = newRecorder();
      (void)r->Output(kPrompt);
      for (int i = 0; i < 200; ++i) {
        (void)r->Input("x\r");
        // The command is handed over by the output that echoes it. The loop binds to a member of
        // the returned temporary, which keeps the whole result alive while it runs; a function
        // call on that temporary in its place would not.
        for (const auto& c : r->Output("x\r\n" + kPrompt).commands) seen[t].push_back(c.seq);
      }
    });
  }
  // The lists may be read only after the joins, which also make the threads' writes visible here.
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& v : seen) {
    // 200 Enters give 200 commands. An exact count is needed for the sum below to mean anything,
    // and ASSERT stops before a short list is examined further.
    ASSERT_EQ(v.size(), 200u);
    // Numbers grow within one recorder but need not be consecutive, because other threads draw
    // from the same counter in between.
    for (size_t i = 1; i < v.size(); ++i) EXPECT_LT(v[i - 1], v[i]);
    all.insert(v.begin(), v.end());
  }
  // 4 threads with 200 commands each: a number given out twice would make the set smaller than
  // 800.
  EXPECT_EQ(all.size(), 800u);
  EXPECT_EQ(all.count(0), 0u);
}

// The relay calls one recorder from the page's side (keys, echoes) and the
// shell's side (output) at once: each call runs whole under the lock, and
// every command and echo comes out once, with its own sequence number.
TEST(Recorder, OneRecorderCalledFromBothSidesAtOnce) {
  // The single recorder that all three threads below share; nothing in this test locks around it.
  auto r = newRecorder();
  (void)r->Output(kPrompt);
  constexpr int kLines = 2000;
  // Atomic because the page thread reads it while the main thread sets it.
  std::atomic<bool> done{false};
  // Each list has one writer at a time: fromOutput the shell thread, fromInput the keys thread,
  // echoes the page thread and, after its join, the main thread. Adding to one of them from a
  // second running thread would need a lock.
  std::vector<uint64_t> fromOutput, fromInput, echoes;
  // Counted in the shell thread and checked after the join, so the loop does not report from
  // inside the thread.
  int changed = 0;
  std::thread shell([&] {
    for (int i = 0; i < kLines; ++i) {
      // One round is two chunks, the echo of the line and then its output with the next prompt, so
      // that calls from the other threads can fall between the two.
      for (std::string chunk : {std::string("ls\r\n"), "f\r\n" + kPrompt}) {
        RecorderOutput o = r->Output(chunk);
        if (o.data != chunk) ++changed;
        for (const auto& c : o.commands) fromOutput.push_back(c.seq);
      }
    }
  });
  // Not paced by the shell thread: keys may run far ahead of their echo or behind it, which is why
  // the checks below hold for whatever order comes about and no number of commands is expected.
  std::thread keys([&] {
    for (int i = 0; i < kLines; ++i)
      for (const auto& c : r->Input("ls\r")) fromInput.push_back(c.seq);
  });
  std::thread page([&] {
    while (!done.load())
      for (const auto& e : r->TakeEchoes()) echoes.push_back(e.seq);
  });
  shell.join();
  keys.join();
  // Set after the shell and keys threads have ended, so the page thread keeps fetching for as long
  // as new echoes can come from them. Its own join must come before the main thread adds to
  // echoes.
  done = true;
  page.join();
  (void)r->Close();
  // Fetches what became ready after the page thread's last round, the output that Close ended
  // included.
  for (const auto& e : r->TakeEchoes()) echoes.push_back(e.seq);
  EXPECT_EQ(changed, 0);
  // How many commands come out depends on how the two sides met.
  std::vector<uint64_t> commands = fromOutput;
  commands.insert(commands.end(), fromInput.begin(), fromInput.end());
  for (const auto* v : {&commands, &echoes}) {
    // A set drops duplicates, so equal sizes mean that no number came out twice. Commands and
    // echoes are checked apart, because an echo rightly carries the number of its command.
    std::set<uint64_t> once(v->begin(), v->end());
    EXPECT_EQ(once.size(), v->size());
    EXPECT_EQ(once.count(0), 0u);
  }
  // An echo belongs to a command recorded before it.
  std::set<uint64_t> known(commands.begin(), commands.end());
  // Checked in one direction: each echo needs its command, but a command is not required to have
  // an echo here.
  for (uint64_t e : echoes) EXPECT_EQ(known.count(e), 1u) << e;
}

TEST(Recorder, AtIsTheMomentOfEnterOrBegin) {
  Runner r;
  // No prompt follows the line feed, so the output is still open and the command is the one entry
  // in got.
  r.run(cat({{O(kPrompt)}, typeLine("ls")}));
  ASSERT_EQ(r.got.size(), 1u);
  // The clock starts at 1000 s and steps before it answers, so 1001 is its first reading. The
  // prompt, the two keys and their echoes must therefore not read it before Enter does, and the
  // line feed that hands the command over must not replace the time taken then.
  EXPECT_EQ(r.ats.begin()->second, Clock::time_point(std::chrono::seconds(1001)));
}

}  // namespace
}  // namespace kelvaro::termview

namespace kelvaro::termview {
namespace {

// Each command exactly as the shell ran it, where the keys alone would give
// another one.
TEST(Recorder, TheCommandThatRan) {
  const std::string C = osc133("C"), D = osc133("D;0");
  // What the shell shows wins over what was keyed. "!?nee?" is recorded as "echo needle", the line
  // the shell printed for it, and that line is not output. An early Enter may leave fish's
  // suggestion standing: "ls d/" is drawn, but the cursor is put back to column 10, behind 8
  // columns of prompt and "ls", so the rest is dropped. The right prompt fills columns 68 to 79 of
  // 80 (12 characters), and the gap in front of it is no part of the line either. A completion's
  // final blank is, as the second blank before "(wait)" shows.
  check({
      {"a prompt with a digit is learnt before the first command",
       {O("bash-5.2$ "), I("\x1b[A"), O("echo old"), I("\r"), O("\r\nold\r\nbash-5.2$ ")},
       {"cmd#1 echo old (wait)", "echo#1 old"}},
      {"fish's prompt, and its autosuggestion cleared before the line ends",
       {O("u@vm ~> "), I("cat rea"), O("cat rea"), I("\t"), O("dme.txt "), I("\r"), O("\r\nread me\r\nu@vm ~> ")},
       {"cmd#1 cat readme.txt  (wait)", "echo#1 read me"}},
      {"a themed prompt that ends in a lambda",
       cat({{O("~ \x1b[35m\xce\xbb\x1b[0m ")}, typeLine("ls"), {O("a\r\n~ \x1b[35m\xce\xbb\x1b[0m ")}}),
       {"cmd#1 ls (wait)", "echo#1 a"}},
      {"or in a powerline segment's end",
       cat({{O("\x1b[44m u@vm ~ \x1b[49;34m\xee\x82\xb0\x1b[0m ")}, typeLine("ls"),
            {O("a\r\n\x1b[44m u@vm ~ \x1b[49;34m\xee\x82\xb0\x1b[0m ")}}),
       {"cmd#1 ls (wait)", "echo#1 a"}},
      {"or in an arrow, after output with the same glyph in it",
       cat({{O("~ \xe2\x86\x92 ")}, typeLine("ls"), {O("a \xe2\x86\x92 b\r\n\xce\xbb x\r\n~ \xe2\x86\x92 ")}}),
       {"cmd#1 ls (wait)", "echo#1 a \xe2\x86\x92 b\n\xce\xbb x"}},
      {"a themed prompt that begins with its mark, the directory and a branch behind it",
       cat({{O("\xe2\x9e\x9c  ~ git:(main) ")}, typeLine("cd d"), {O("\xe2\x9e\x9c  d git:(main) ")}, typeLine("ls"),
            {O("a\r\n\xe2\x9e\x9c  d git:(main) ")}}),
       {"cmd#1 cd d (wait)", "echo#1 ", "cmd#2 ls (wait)", "echo#2 a"}},
      {"a program's question without such a mark is no prompt",
       cat({{O(kPrompt)}, typeLine("apt upgrade"), {O("Continue? [Y/n] ")}, typeLine("y"), {O("done\r\n" + kPrompt)}}),
       {"cmd#1 apt upgrade (wait)", "echo#1 Continue? [Y/n] y\ndone"}},
      {"with a right prompt, the blank completion left at the line's end is the line's",
       {Size(80), O("u@vm ~> \r\x1b[68C(main) 12:00\r\x1b[8C"), I("cat rea"), O("cat rea"), I("\t"),
        O("dme.txt "), I("\r"), O("\r\nread me\r\nu@vm ~> ")},
       {"cmd#1 cat readme.txt  (wait)", "echo#1 read me"}},
      {"fish's autosuggestion left standing by an early Enter, in front of a right prompt",
       {Size(80), O("u@vm ~> \r\x1b[68C(main) 12:00\r\x1b[8C"), I("ls"), I("\r"),
        O("ls d/\r\x1b[68C(main) 12:00\r\x1b[10C\r\n"), O("a\r\nu@vm ~> ")},
       {"cmd#1 ls (wait)", "echo#1 a"}},
      {"after Ctrl-L, the prompt drawn again is found in front of the right one",
       {Size(80), O("u@vm ~> \r\x1b[68C(main) 12:00\r\x1b[8C"), I("\x0c"), O("\x1b[H\x1b[2J"),
        O("u@vm ~> \x1b[K\r\x1b[68C(main) 12:00\r\x1b[68C\r\x1b[8C"), I("ls"), O("ls"), I("\r"),
        O("\r\na\r\nu@vm ~> ")},
       {"cmd#1 ls (wait)", "echo#1 a"}},
      {"but the gap in front of the right prompt is not",
       {Size(80), O("u@vm ~> \r\x1b[68C(main) 12:00\r\x1b[8C"), I("ls"), O("ls"), I("\r"),
        O("\r\na\r\nu@vm ~> ")},
       {"cmd#1 ls (wait)", "echo#1 a"}},
      {"output that looks like a prompt does not end the capture once the prompt is known",
       cat({{O(kPrompt)}, typeLine("df"), {O("Use% cost $ 3\r\nend\r\n" + kPrompt)}}),
       {"cmd#1 df (wait)", "echo#1 Use% cost $ 3\nend"}},
      {"history expansion: the line the shell prints is what ran",
       cat({{O(kPrompt)}, typeLine("!?nee?"), {O("echo needle\r\nneedle\r\n" + kPrompt)}}),
       {"cmd#1 echo needle (wait)", "echo#1 needle"}},
      {"keys faster than the echo: the line as it settled",
       {O(kPrompt), I("ls a"), I("\x1b[D"), I("-"), I("\r"), O("ls a\b-a\b\r\n"), O("x\r\n" + kPrompt)},
       {"cmd#1 ls -a (wait)", "echo#1 x"}},
      {"insert-character edits",
       {O(kPrompt), I("ls a"), O("ls a"), I("\x1b[D-"), O("\b\x1b[1@-"), I("\r"), O("\r\n" + kPrompt)},
       {"cmd#1 ls -a (wait)", "echo#1 "}},
      {"backspace over a wide character",
       {O(kPrompt), I("echo \xe4\xbd\xa0\xe5\x90\x97\x7f"), O("echo \xe4\xbd\xa0\xe5\x90\x97\b\b  \b\b"), I("\r"),
        O("\r\n\xe4\xbd\xa0\r\n" + kPrompt)},
       {"cmd#1 echo \xe4\xbd\xa0 (wait)", "echo#1 \xe4\xbd\xa0"}},
      {"a blank the shell wrote to erase is no part of the command",
       {O(kPrompt), I("ls x"), O("ls x "), I("\r"), O("\b \b\r\r\n" + kPrompt)},
       {"cmd#1 ls x (wait)", "echo#1 "}},
      {"marker mode: a command whose Enter came but not its start is kept at Close",
       {O(osc133("R") + kPrompt), I("echo bye"), O("echo bye"), I("\r"), O("\r\n"), Close()},
       {"cmd#1 echo bye => "}},
      {"marker mode: a started command is not recorded twice at Close",
       {O(osc133("R") + kPrompt), I("ls"), O("ls"), I("\r"), O("\r\n" + E("ls") + C + "f\r\n" + D), Close()},
       {"cmd#1 ls => f"}},
  });
}

}  // namespace
}  // namespace kelvaro::termview

namespace kelvaro::termview {
namespace {

// Programs run inside the session: their prompts, and output shaped like
// the shell's own.
TEST(Recorder, ProgramsAndTheirOutput) {
  const std::string C = osc133("C"), D = osc133("D;0");
  // Pairs of cases differ in one detail that decides. The prompt's text followed by a line feed is
  // output, unless an Enter was typed ahead, when it is the prompt of an empty line. ">>> " alone
  // is not taken for a shell's prompt, "vm>> " is. In "np2" the "n" is the echo of a key and "p2"
  // is output, so the key is taken out of the capture. Whether a line typed meanwhile was a
  // command shows at the next prompt: if output follows at once, the shell ran it; if the prompt
  // waits, the program had read it.
  check({
      {"a REPL's prompt of angles is not learnt: its lines are no commands",
       cat({{O(kPrompt)}, typeLine("python3"), {O(">>> ")}, typeLine("1+1"), {O("2\r\n>>> ")}, typeLine("exit()"),
            {O(kPrompt)}, typeLine("ls"), {O("f\r\n" + kPrompt)}}),
       {"cmd#1 python3 (wait)", "echo#1 >>> 1+1\n2\n>>> exit()", "cmd#2 ls (wait)", "echo#2 f"}},
      {"a prompt with more than angles in it is learnt",
       cat({{O("vm>> ")}, typeLine("ls"), {O("f\r\nvm>> ")}, typeLine("ls"), {O("g\r\nvm>> ")}}),
       {"cmd#1 ls (wait)", "echo#1 f", "cmd#2 ls (wait)", "echo#2 g"}},
      {"output that is the prompt, ended by a line feed, is output",
       cat({{O(kPrompt)}, typeLine("echo p"), {O(kPrompt + "\r\n" + kPrompt)}}),
       {"cmd#1 echo p (wait)", "echo#1 " + kPrompt}},
      {"but not when Enter was typed ahead: the empty line's prompt",
       {O(kPrompt), I("l"), O("l"), I("s"), O("s"), I("\r"), I("\r"), O("\r\nf\r\n" + kPrompt + "\r\n" + kPrompt)},
       {"cmd#1 ls (wait)", "echo#1 f"}},
      {"a line read by fish, redrawn from the key's column, as the terminal shows it",
       cat({{O(kPrompt)}, typeLine("read"),
            {O("read> \x1b[K\r\x1b[6C"), I("a"), O("a\r\x1b[7C"), I("\r"), O("\r\n"), O("got a\r\n" + kPrompt)}}),
       {"cmd#1 read (wait)", "echo#1 read> a\ngot a"}},
      {"its masks for a secret start the line afresh: one is left, whatever the length",
       cat({{O(kPrompt)}, typeLine("read -s"),
            {O("Password: \r\x1b[10C"), I("Q"), O("\xe2\x97\x8f\r\x1b[11C"), I("z"), O("\xe2\x97\x8f\r\x1b[12C"),
             I("\r"), O("\r\n" + kPrompt)}}),
       {"cmd#1 read -s (wait)", "echo#1 \xe2\x97\x8f"}},
      {"markers: the first command, from the keys, run again as the markers begin",
       {O(kPrompt), I("ls"), O("ls"), I("\r"), O("\r\n" + E("ls") + C + "f\r\n" + D + kPrompt), I("!!\r"),
        O("!!\r\nls\r\n" + E("ls") + C + "f\r\n" + D + kPrompt)},
       {"cmd#1 ls (wait)", "echo#1 f", "cmd#2 ls => f"}},
      {"a key that quit a program on a cleared screen (top's q) is no part of the next line",
       cat({{O(kPrompt)}, typeLine("top"),
            {O("\x1b[?1h\x1b=\x1b[H\x1b[2Jtop - 1 user\x1b[K\r\nTasks: 9\x1b[K"), I("q"),
             O("\x1b[?1l\x1b>\x1b[25;1H\r\n\x1b[K"), O(kPrompt)},
            typeLine("ls"), {O("f\r\n" + kPrompt)}}),
       {"cmd#1 top (wait)", "echo#1 top - 1 user\nTasks: 9", "cmd#2 ls (wait)", "echo#2 f"}},
      {"the next command typed while one prints: its echo between the lines is no output",
       cat({{O(kPrompt)}, typeLine("loop"),
            {O("p1\r\n"), I("l"), O("l"), I("s"), O("s"), O("p2\r\n"), I("\r"), O("\r\n"), O("p3\r\n" + kPrompt),
             O("ls\r\n"), O("f\r\n" + kPrompt)}}),
       {"cmd#1 loop (wait)", "echo#1 p1\np2\np3", "cmd#2 ls (wait)", "echo#2 f"}},
      {"dash: the next command typed while one prints, its echo cut up by the output, read without being drawn again",
       cat({{O("$ ")}, typeLine("loop"),
            {O("p1\r\n"), I("e"), O("e"), I("c"), O("c"), I("h"), O("h"), I("o"), O("o"), I(" "), O(" "), I("n"),
             O("np2\r\n"), I("e"), O("e"), I("x"), O("x"), I("t"), O("t"), I("\r"), O("\r\n"), O("p3\r\n$ "),
             O("next\r\n$ ")}}),
       {"cmd#1 loop (wait)", "echo#1 p1\np2\np3", "cmd#2 echo next (wait)", "echo#2 next"}},
      {"dash: the same echoed on a row of its own between the output's lines",
       cat({{O("$ ")}, typeLine("loop"),
            {O("p1\r\n"), I("e"), O("e"), I("c"), O("c"), I("h"), O("h"), I("o"), O("o"), I(" "), O(" "), I("n"),
             O("n"), I("e"), O("e"), I("x"), O("x"), I("t"), O("t"), I("\r"), O("\r\n"), O("p2\r\n"),
             O("p3\r\n"), O("$ next\r\n$ ")}}),
       {"cmd#1 loop (wait)", "cmd#2 echo next (wait)", "echo#1 p1\np2\np3", "echo#2 next"}},
      {"dash: the same line read by the program: the next prompt waits, and the line typed there is the command",
       cat({{O("$ ")}, typeLine("loop"),
            {O("p1\r\n"), I("e"), O("e"), I("c"), O("c"), I("h"), O("h"), I("o"), O("o"), I(" "), O(" "), I("n"),
             O("np2\r\n"), I("e"), O("e"), I("x"), O("x"), I("t"), O("t"), I("\r"), O("\r\n"), O("p3\r\n$ ")},
            typeLine("ls"), {O("f\r\n$ ")}}),
       {"cmd#1 loop (wait)", "echo#1 p1\np2\np3", "cmd#2 ls (wait)", "echo#2 f"}},
      {"markers: output that is the prompt is output",
       cat({{O(osc133("R") + kPrompt)}, typeLine("echo p"), {O(E("echo p") + C + kPrompt + "\r\n" + D + kPrompt)}}),
       {"cmd#1 echo p => " + kPrompt}},
      {"markers: the same, as bash sends it",
       {O(D + "\x1b[?2004h"), O(kPrompt), I("e"), O("e"), I("\r"), O("\r\n\x1b[?2004l\r"),
        O(E("e") + C + kPrompt + "\r\n"), O(D), O("\x1b[?2004h"), O(kPrompt)},
       {"cmd#1 e (wait)", "echo#1 " + kPrompt}},
  });
}

}  // namespace
}  // namespace kelvaro::termview
