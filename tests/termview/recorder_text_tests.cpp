// The recorder's shell text rules: prompts, visible commands, completeness.
#include <gtest/gtest.h>

#include <random>

#include "termview/recorder.h"
#include "base/text.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {
namespace {

// The trailing blank matters for some marks: "u@h:~$" fails without it, while "root@h:/#" and
// "[root h]#" pass bare, and "build#" shows that a word before "#" is not enough. Trailing CRs do
// not spoil a match. The last two cases fix the length limit: 254 letters plus "$ " is 256 bytes
// and passes, 255 plus "$ " is 257 and fails.
TEST(RecorderText, BarePrompt) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"u@h:~$ ", true},     {"  $ ", true},          {"u@h:~$", false},   {"root@h:/#", true},
      {"[root h]#", true},   {"build#", false},       {"% ", true},        {"> ", false},
      {"x \u276f", true},    {"\u279c", true},        {"a$ \r\r", true},   {"", false},
      {" \t", false},        {std::string(255, 'a') + "$ ", false},
      {std::string(254, 'a') + "$ ", true},
  };
  // The input is printed on failure because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(isBarePrompt(c.in), c.want) << c.in;
}

// promptCut is a one-pass form of "the shortest prefix that is a bare prompt".
TEST(RecorderText, PromptCutMatchesPrefixDefinition) {
  // Tries each prefix from one byte upwards, so the first hit is the shortest. Stopping at 256
  // loses nothing, since isBarePrompt refuses anything longer. Zero can stand for "no prompt"
  // because the empty string is not a prompt.
  auto naive = [](std::string_view b) -> size_t {
    for (size_t i = 1; i <= std::min<size_t>(b.size(), 256); ++i)
      if (isBarePrompt(b.substr(0, i))) return i;
    return 0;
  };
  // "a$ " is already a prompt after 3 bytes, so the second "$ " is not reached.
  EXPECT_EQ(promptCut("a$ b$ "), 3u);
  EXPECT_EQ(promptCut("ls -l"), 0u);
  // The fixed seed yields the same strings on each run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  // The high bytes are the pieces of U+276F and U+279C, which share their first byte. Drawn one at
  // a time, they form whole marks as well as broken UTF-8, and both forms of the search must agree
  // on either.
  const std::string alphabet = " \t\r$#%@[a>\xe2\x9d\xaf\x9e\x9c";
  for (int n = 0; n < 40000; ++n) {
    std::string s;
    // One string in 50 is 240 to 269 bytes long, to straddle the 256-byte limit. The rest have 0
    // to 11 bytes, where prompts turn up often and the quadratic search stays cheap.
    size_t len = n % 50 == 0 ? 240 + rng() % 30 : rng() % 12;
    for (size_t i = 0; i < len; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
    ASSERT_EQ(promptCut(s), naive(s)) << s;
  }
}

// The checks ask whether a prompt was found, not where it ends: zero means none. Colour sequences
// between the parts of a prompt must not hide it, and a continuation "> " or a password question
// does not count as a shell prompt.
TEST(RecorderText, ShellPromptCut) {
  EXPECT_GT(shellPromptCut("u@h:~$ ls"), 0u);
  EXPECT_GT(shellPromptCut("\x1b[01;32mu@h\x1b[00m:\x1b[01;34m~\x1b[00m$ ls"), 0u);
  EXPECT_GT(shellPromptCut("$ ls"), 0u);
  EXPECT_EQ(shellPromptCut("bash-5.2$ "), 0u);    // a short prompt with a digit
  EXPECT_GT(shellPromptCut("u@bash-5.2$ "), 0u);  // the same with "@"
  EXPECT_GT(shellPromptCut("garbage\ru@h:~$ x"), 0u);
  EXPECT_EQ(shellPromptCut("u@h:~$ x\rgarbage"), 0u);  // only what follows the last CR
  EXPECT_EQ(shellPromptCut("total 12"), 0u);
  EXPECT_EQ(shellPromptCut("> "), 0u);
  EXPECT_EQ(shellPromptCut("[sudo] password for u: "), 0u);
}

// visibleCommand drops the prompt and a single blank after it, so a second typed space survives,
// as in " two". It also drops a continuation ">", which shellPromptCut does not accept.
// freshPrompt allows nothing but spaces after the prompt.
TEST(RecorderText, VisibleCommandAndFreshPrompt) {
  EXPECT_EQ(visibleCommand("root@h:/# ls"), "ls");
  EXPECT_EQ(visibleCommand("[root@h /]# ls"), "ls");
  EXPECT_EQ(visibleCommand("u@h:~$  two"), " two");
  EXPECT_EQ(visibleCommand("> b"), "b");
  EXPECT_EQ(visibleCommand(">"), "");
  EXPECT_TRUE(freshPrompt("u@h:~$ "));
  EXPECT_TRUE(freshPrompt("u@h:~$    "));
  EXPECT_FALSE(freshPrompt("u@h:~$ ls"));
  EXPECT_FALSE(freshPrompt("hello"));
}

// Text may follow the prompt here, but the prompt must end near the start of the line: with 300
// letters before "$ " it is no longer found, even though more text follows.
TEST(RecorderText, LineHasPrompt) {
  EXPECT_TRUE(lineHasPrompt("u@h:~$ "));
  EXPECT_TRUE(lineHasPrompt("price $ 5 today"));  // permissive by design
  EXPECT_FALSE(lineHasPrompt(std::string(600, 'a') + "$ "));
  EXPECT_FALSE(lineHasPrompt(std::string(300, 'a') + "$ x"));
  EXPECT_FALSE(lineHasPrompt("plain output"));
  EXPECT_TRUE(lineHasPrompt("\x1b[1mu@h\x1b[0m:~$ "));
}

// Open means that the shell would still wait for more input. A last backslash continues the line
// even with spaces after it, but two of them are one escaped backslash and end it. A heredoc
// closes only on a line equal to its word, so " EOF" leaves it open. The "<<" inside "$((" is a
// shift and "<<<" takes its word from the same line, so neither starts a heredoc.
TEST(RecorderText, CommandOpen) {
  struct Case {
    std::string in;
    bool open;
  } cases[] = {
      {"echo a \\", true},
      {"echo a \\  ", true},
      {"echo a \\\\", false},
      {"echo 'abc", true},
      {"echo 'a\\'", false},  // no escapes inside single quotes
      {"echo \"a\\\"", true},
      {"for i in 1 2; do", true},
      {"if true; then echo; fi", false},
      {"ls |", true},
      {"ls &&  ", true},
      {"ls ||", true},
      {"done", false},
      {"for i in 1 2 3", true},
      {"for i in 1 2 3\ndo echo $i\ndone", false},
      {"cat <<EOF", true},
      {"cat <<EOF\nhello", true},
      {"cat <<EOF\nhello\n EOF", true},
      {"cat <<EOF\nhello\nEOF", false},
      {"cat <<-'END'\nx\nEND", false},
      {"cat <<\"END\"", true},
      {"echo $((1 <<2))", false},
      {"cat <<< word", false},
      {"{ echo a;", true},
      {"{ echo a; }", false},
      {"(cd /tmp", true},
      {"echo ${HOME}", false},
      // Keywords count only where a command may begin.
      {"echo for you", false},
      {"echo if while case", false},
      {"echo 'for'", false},
      {"echo what to do", false},
      {"ls | while read l", true},
      {"for a in x; do for b in y; do echo; done", true},
      {"for a in x; do for b in y; do echo; done; done", false},
      {"if true\nthen", true},
      // A heredoc body is data: its quotes and keywords do not keep it open.
      {"cat <<EOF\ndon't\nif\nEOF", false},
      {"ls 2>&1 |", true},
      // A block begun without "do" or "then" is fish's: "end" closes it.
      {"for i in 1 2\necho n$i\nend", false},
      {"while true\nbreak\nend", false},
      {"if test -d x\necho\nend", false},
      {"for i in 1 2; do\nend", true},
      {"if true; then\nend", true},
      {"for a in 1\nfor b in 2\necho\nend", true},
      {"end", false},
      // A case is one block: its patterns' ")" close nothing, ";;" ends a
      // clause, "esac" the block.
      {"case \"$HOME\" in", true},
      {"case \"$HOME\" in\n/home/*) echo home ;;", true},
      {"case \"$HOME\" in\n/home/*) echo home ;;\n*) echo elsewhere ;;", true},
      {"case \"$HOME\" in\n/home/*) echo home ;;\n*) echo elsewhere ;;\nesac", false},
      {"case $x in (a|b) echo ab;; (*) echo other; esac", false},
      {"case $x in a) echo a;& b) echo b;;& *) ;; esac", false},
      {"case $(uname) in\nLinux) (cd /tmp; ls)", true},
      {"case $(uname) in\nLinux) (cd /tmp; ls);;\nesac", false},
      {"case $x in\na) if true; then echo esac", true},
      {"case $x in\na) if true; then echo esac; fi;;\nesac", false},
      {"case $x\nin\nesac", false},
      {"echo case; echo esac", false},
      // Outside a case a ")" still closes a subshell.
      {"(echo a; case x in x) echo x;; esac", true},
      {"(echo a; case x in x) echo x;; esac)", false},
      // fish's switch: its cases open nothing, "end" closes it.
      {"switch $x", true},
      {"switch $x\ncase a\necho a", true},
      {"switch $x\ncase a\necho a\ncase '*'\necho other\nend", false},
      {"switch $x; case a; echo a; end", false},
      {"echo switch", false},
      // fish's function and begin up to their "end"; a brace begins the
      // body of the shells' "function f".
      {"function greet", true},
      {"function greet\necho \"hello, $argv\"\nend", false},
      {"function login; echo in; end", false},
      {"begin\necho a", true},
      {"begin; echo a; end", false},
      {"function f {", true},
      {"function f { echo; }", false},
      {"function f()\n{\necho\n}", false},
      {"echo function begin", false},
  };
  // Inputs may span several lines, so the whole text is printed to identify a failing case.
  for (const auto& c : cases) EXPECT_EQ(commandOpen(c.in), c.open) << c.in;
}

// Columns count characters while offsets count bytes: in "a\xc3\xa9z" column 2 lies at byte 3,
// after one byte and a two-byte character. A column outside the text is clamped, -1 to 0 and 9 to
// the length, and cutRunes likewise returns short text whole.
TEST(RecorderText, Characters) {
  EXPECT_EQ(runeCount("a\xc3\xa9\xe2\x82\xac"), 3u);
  EXPECT_EQ(runeCount("\xff\xc3"), 2u);  // bad bytes count one each
  EXPECT_EQ(colOffset("a\xc3\xa9z", 2), 3u);
  EXPECT_EQ(colOffset("ab", 9), 2u);
  EXPECT_EQ(colOffset("ab", -1), 0u);
  EXPECT_EQ(cutRunes("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(cutRunes("abc", 0), "");
  EXPECT_EQ(cutRunes("abc", 5), "abc");
  // Long ASCII runs before and after other characters.
  std::string a17(17, 'a');
  // 17 letters, one two-byte character, 17 letters and one bad byte make 17 + 1 + 17 + 1 = 36.
  EXPECT_EQ(runeCount(a17 + "\xc3\xa9" + a17 + "\xff"), 36u);
  // Column 18 is just past the two-byte character, so its offset is 17 + 2 = 19.
  EXPECT_EQ(colOffset(a17 + "\xc3\xa9" + a17, 18), 19u);
  EXPECT_EQ(colOffset(a17 + "\xc3\xa9" + a17, 19), 20u);
  EXPECT_EQ(colOffset(a17, 9), 9u);
  EXPECT_EQ(colOffset(a17, 40), 17u);
}

TEST(RecorderText, StripAnsi) {
  EXPECT_EQ(stripANSI("\x1b[1;31mred\x1b[0m"), "red");
  // A title sequence may end with BEL or with ESC and a backslash; the terminator is removed
  // together with the title.
  EXPECT_EQ(stripANSI("\x1b]0;title\x07x"), "x");
  EXPECT_EQ(stripANSI("\x1b]0;title\x1b\\x"), "x");
  EXPECT_EQ(stripANSI("a\x1b(Bb"), "ab");  // character set selection, final byte included
  EXPECT_EQ(stripANSI("a\x1b=b\x1b#8c"), "abc");
  // A lone ESC at the end is kept, whereas a sequence that has begun but lacks its final byte is
  // dropped.
  EXPECT_EQ(stripANSI("a\x1b"), "a\x1b");
  EXPECT_EQ(stripANSI("a\x1b[12"), "a");
}

// Padding may be missing and whitespace may stand anywhere in the input. Failure is reported as an
// empty string, so a caller cannot tell it from a command that is empty.
TEST(RecorderText, DecodeCommand) {
  EXPECT_EQ(decodeCommand("bHMgLWwK"), "ls -l\n");
  EXPECT_EQ(decodeCommand("bHM="), "ls");
  EXPECT_EQ(decodeCommand("bHM"), "ls");
  EXPECT_EQ(decodeCommand(" bH\tM=\r\n"), "ls");
  EXPECT_EQ(decodeCommand("not base64!"), "");
  EXPECT_EQ(decodeCommand("/w=="), "");  // 0xFF is not UTF-8
}

// The two functions are compared with each other, not with fixed answers. The inputs mix ASCII
// blanks, wide Unicode spaces, a stray continuation byte and a control character, where a
// byte-wise shortcut could part from a decoder.
TEST(RecorderText, BlankTextAgreesWithIsBlank) {
  for (std::string_view t : {"", " ", "\t\r\n\v\f", " a", "a ", "\xc2\xa0", " \xe3\x80\x80 ", " \xe4\xbd\xa0", "\x80",
                             "  \xe2\x80\x83x", "\x01"})
    EXPECT_EQ(blankText(t), isBlank(t)) << testing::PrintToString(std::string(t));
}

// The answer may be a false yes but should not miss a prompt: "a > b" passes although it is none.
// Marks outside ASCII count too, even far into a long line.
TEST(RecorderText, MayHoldPrompt) {
  for (std::string_view t : {"u@h:~$ ", "# ", "%", "a > b", "\xe2\x9d\xaf", "~ \xce\xbb ", "\xc2\xbb ", " ~ \xee\x82\xb0 ",
                             "a long line of output before the prompt ~ \xce\xbb "})
    EXPECT_TRUE(mayHoldPrompt(t)) << t;
  // Accented letters are multi-byte as well, so a high byte alone must not be enough for a yes.
  for (std::string_view t : {"", "plain output", "Use 5", "caf\xc3\xa9 au lait, na\xc3\xafve r\xc3\xa9sum\xc3\xa9s"})
    EXPECT_FALSE(mayHoldPrompt(t)) << t;
}

}  // namespace
}  // namespace kelvaro::termview
