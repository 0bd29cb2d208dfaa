// The recorder's output capture on its own.
#include <gtest/gtest.h>

#include "termview/recorder_capture.h"

namespace kelvaro::termview {
namespace {

// Feeds the stretches in order; the text of the first result, or "-" when
// none came, and "+" marks a capture still running at the end.
// A part "<keys>" stands for keys typed while the command runs.
std::string run(bool attach, const std::string& cmd, std::vector<std::string> parts) {
  EchoCap c;
  c.start(7, cmd, attach);
  for (const auto& p : parts) {
    if (p == "<keys>") {
      c.keysTyped();
      continue;
    }
    if (auto s = c.feed(p)) {
      EXPECT_EQ(s->seq, 7u);
      EXPECT_EQ(s->attach, attach);
      return s->text;
    }
  }
  return c.running() ? "+" + c.text(true) : "-";
}

TEST(RecorderCapture, Table) {
  struct Case {
    std::string name;
    bool attach;
    std::string cmd;
    std::vector<std::string> parts;
    std::string want;
  } cases[] = {
      {"two lines then a prompt", false, "ls", {"a\r\nb\r\nu@h:~$ "}, "a\nb"},
      {"the command's own echo is left out", false, "ls", {"ls\r\na\r\nu@h:~$ "}, "a"},
      {"a prompt line ends it without being kept", false, "ls", {"<keys>", "a\r\nu@h:~$ \r\n"}, "a"},
      // With no key typed, no shell ends its prompt's line: the command printed it.
      {"a prompt line ended by a line feed, no key typed, is output", false, "ls", {"a\r\nu@h:~$ \r\nu@h:~$ "},
       "a\nu@h:~$ "},
      {"nothing printed still delivers", false, "true", {"u@h:~$ "}, ""},
      {"a redrawn progress line keeps its last state", false, "x", {"10%\r50%\r100%\r\nu@h:~$ "}, "100%"},
      {"a character split across stretches", false, "x", {"\xc3", "\xa9\r\nu@h:~$ "}, "\xc3\xa9"},
      {"leading blank lines dropped, inner kept", false, "x", {"\r\n\r\na\r\n\r\nb\r\nu@h:~$ "}, "a\n\nb"},
      {"marker mode: a prompt-like line does not end it", true, "x", {"u@h:~$ \r\nmore\r\n"}, "+u@h:~$ \nmore"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.attach, c.cmd, c.parts), c.want) << c.name;
}

// A line being read redrawn from a key's column after a carriage return
// (fish's read): the characters in front of the column stay, but not in
// front of a mask shown for the key (read -s), nor without a return first.
TEST(RecorderCapture, LineRedrawnFromTheKeysColumn) {
  EchoCap c;
  c.start(1, "read", false);
  EXPECT_FALSE(c.feed("read> \r"));
  c.cursorForward(6);
  c.keysTyped("b");
  EXPECT_FALSE(c.feed("b\r"));
  c.cursorForward(7);
  c.keysTyped(" ");
  c.keysTyped("c");
  EXPECT_FALSE(c.feed(" c\r"));
  c.cursorForward(9);
  EXPECT_FALSE(c.feed("\r\ngot b c\r\n\r"));
  c.cursorForward(2);  // past the end of the line: blanks in front
  EXPECT_FALSE(c.feed("c\r\n"));
  EXPECT_EQ(c.seal(true)->text, "read> b c\ngot b c\n  c");

  EchoCap m;  // masks
  m.start(1, "read -s", false);
  EXPECT_FALSE(m.feed("Password: \r"));
  m.cursorForward(10);
  m.keysTyped("Q");
  EXPECT_FALSE(m.feed("\xe2\x97\x8f\r"));
  m.cursorForward(11);
  m.keysTyped("z");
  EXPECT_FALSE(m.feed("\xe2\x97\x8f\r\n"));
  EXPECT_EQ(m.seal(true)->text, "\xe2\x97\x8f");

  EchoCap n;  // a move right with no return before it
  n.start(1, "x", false);
  n.keysTyped("b");
  EXPECT_FALSE(n.feed("ab"));
  n.cursorForward(5);
  EXPECT_FALSE(n.feed("b\rb"));
  EXPECT_EQ(n.seal(true)->text, "b");
}

// The terminal's echo of keys typed while the command prints: at a line's
// start it is the next command typed ahead, no output; behind the
// command's own text on a line (an answer to its question) it is output;
// after another key (Backspace) the echo can no longer be followed.
TEST(RecorderCapture, TypedEchoAtALinesStartIsNoOutput) {
  auto typed = [](std::vector<std::string> parts) {
    EchoCap c;
    c.start(1, "x", false);
    for (const auto& p : parts) {
      if (p.rfind("key:", 0) == 0)
        c.keysTyped(p.substr(4));
      else
        EXPECT_FALSE(c.feed(p));
    }
    return c.seal(true)->text;
  };
  EXPECT_EQ(typed({"p1\r\n", "key:e", "e", "key:c", "c", "p2\r\n", "key:d", "d", "key:\r", "\r\n", "p3\r\n"}),
            "p1\np2\np3");
  EXPECT_EQ(typed({"Continue? ", "key:y", "y", "key:\r", "\r\n", "done\r\n"}), "Continue? y\ndone");
  // The answer's echo is followed: the next keys, at a line's start, are known.
  EXPECT_EQ(typed({"Name: ", "key:ab", "a", "b", "\r\n", "key:l", "l", "hi\r\n"}), "Name: ab\nhi");
  EXPECT_EQ(typed({"p1\r\n", "key:a", "key:\x7f", "\b \b", "key:b", "b", "p2\r\n"}), "p1\n bp2");
  EXPECT_EQ(typed({"p1\r\n", "key:a", "b", "a\r\n"}), "p1\nba");       // not what was typed
  EXPECT_EQ(typed({"p1\r\n", "\r\n", "p2\r\n"}), "p1\n\np2");        // a blank line of its own

  // Over a delay, the rest of such an echo comes in one read with the output.
  struct Case {
    std::string name;
    std::vector<std::string> parts;
    std::string want;
  } cases[] = {
      {"ahead of a line", {"p1\r\n", "key:ne", "key:xt\r", "n", "ep2\r\n", "x", "t", "\r\n", "p3\r\n"}, "p1\np2\np3"},
      {"behind a line feed", {"p1\r\n", "key:ne", "n", "p2\r\ne", "key:\r", "\r\n", "p3\r\n"}, "p1\np2\np3"},
      {"a wide key, whole", {"p1\r\n", "key:a\u4f60\u597d", "a", "\u4f60\u597d\u4f60\r\n"}, "p1\n\u4f60"},
      // Not begun at a line's start: nothing to continue.
      {"no echo of them seen yet", {"p1\r\n", "key:ne", "np2\r\n", "p3\r\n"}, "p1\nnp2\np3"},
      {"the echo an answer behind a question", {"Name? ", "key:ab", "a", "bob\r\n"}, "Name? abob"},
      {"Enter's echo ended it", {"p1\r\n", "key:n\r", "n", "\r\n", "key:n", "np2\r\n"}, "p1\nnp2"},
      {"another key broke the chain", {"p1\r\n", "key:n", "n", "key:\x7f", "key:x", "xp2\r\n"}, "p1\nxp2"},
  };
  for (const auto& c : cases) EXPECT_EQ(typed(c.parts), c.want) << c.name;
}

TEST(RecorderCapture, LimitIsInCharacters) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "\xc3\xa9";
  EchoCap c;
  c.start(1, "x", true);
  auto s = c.feed(big);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text.size(), 1000u);  // 500 two-byte characters
  EXPECT_TRUE(c.sent());
  EXPECT_FALSE(c.feed("more"));
}

TEST(RecorderCapture, SealIncludesTheLineInProgressUnlessItIsAPrompt) {
  EchoCap c;
  c.start(1, "x", false);
  EXPECT_FALSE(c.feed("a\r\npartial"));
  EXPECT_EQ(c.seal(true)->text, "a\npartial");
  EXPECT_FALSE(c.seal(true));  // once

  EchoCap l;
  l.start(1, "echo hi", false);
  l.setLateEcho(" hi");
  EXPECT_EQ(l.feed(" hi\r\nhi\r\nu@h:~$ ")->text, "hi");
}

// Where the shell may begin its prompt (its line editor starting): the few
// lines between that and the prompt are the prompt's own (a two-line
// prompt); a program that turned bracketed paste on and off again, or more
// lines than a prompt has, leave the output whole.
TEST(RecorderCapture, LinesAfterTheLineEditorStartsBelongToThePrompt) {
  EchoCap c;
  c.start(1, "echo hello", false);
  EXPECT_FALSE(c.feed("hello\r\n"));
  c.promptMayStart();
  EXPECT_FALSE(c.feed("u@vm ~\r\n"));
  EXPECT_EQ(c.feed("$ ")->text, "hello");

  EchoCap v;
  v.start(2, "tool", false);
  v.promptMayStart();
  EXPECT_FALSE(v.feed("inside\r\n"));
  v.forgetPromptStart();
  EXPECT_EQ(v.feed("after\r\nu@h:~$ ")->text, "inside\nafter");

  EchoCap m;  // more lines than a prompt has: output after all
  m.start(4, "tool", false);
  m.promptMayStart();
  EXPECT_FALSE(m.feed("1\r\n2\r\n3\r\n4\r\n"));
  EXPECT_EQ(m.feed("u@h:~$ ")->text, "1\n2\n3\n4");

  EchoCap n;  // not running: nothing to mark
  n.promptMayStart();
  n.start(3, "ls", false);
  n.keysTyped();  // Enter at the prompt
  EXPECT_EQ(n.feed("a\r\nb\r\nu@h:~$ \r\n")->text, "a\nb");
}

TEST(RecorderCapture, SplitPartialRune) {
  auto [a, b] = EchoCap::splitPartialRune("ab\xe4\xbd");
  EXPECT_EQ(a, "ab");
  EXPECT_EQ(b, "\xe4\xbd");
  auto [c, d] = EchoCap::splitPartialRune("ab\x80");
  EXPECT_EQ(c, "ab\x80");
  EXPECT_EQ(d, "");
}

}  // namespace
}  // namespace kelvaro::termview
