// The recorder's edit-line and typed-ahead tracker on its own, over a screen
// model fed by hand.
#include <gtest/gtest.h>

#include "termview/recorder_edit.h"

namespace kelvaro::termview {
namespace {

using Clock = std::chrono::system_clock;

struct Tracker {
  ScreenModel screen;
  Clock::time_point now{std::chrono::seconds(100)};
  EditTracker t{screen, [this] { return now += std::chrono::seconds(1); }};
  std::vector<std::string> got;

  Tracker& out(std::string_view s) {
    screen.paint(s);
    std::vector<TypedCommand> c;
    t.takeConfirmed(c);
    for (auto& x : c) got.push_back(x.text);
    return *this;
  }
  Tracker& in(std::string_view s) {
    std::vector<TypedCommand> c;
    t.input(s, c);
    for (auto& x : c) got.push_back(x.text);
    return *this;
  }
  // Each key, then its echo.
  Tracker& type(std::string_view s) {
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
      {"typed and echoed", [](Tracker& r) { r.out("u@h:~$ ").type("ls -l").in("\r\n"); }, {"ls -l"}},
      {"backspace takes a whole character",
       [](Tracker& r) { r.out("u@h:~$ ").in("ab\xe4\xbd\xa0\x7f").out("ab").in("\r"); }, {"ab"}},
      {"history recall is read from the screen",
       [](Tracker& r) { r.out("u@h:~$ ").in("\x1b[A").out("echo old").in("\r"); }, {"echo old"}},
      {"typed ahead of a lagging screen is kept",
       [](Tracker& r) { r.out("u@h:~$ ").in("echo long").out("echo").in("\r"); }, {"echo long"}},
      {"an open quote waits for its next line",
       [](Tracker& r) { r.out("u@h:~$ ").type("echo 'a").in("\r").out("\r\n> ").type("b'").in("\r"); },
       {"echo 'a\nb'"}},
      {"interrupt drops the open lines",
       [](Tracker& r) { r.out("u@h:~$ ").type("echo 'a").in("\r").out("\r\n> ").in("\x03").out("^C\r\nu@h:~$ ").type("ls").in("\r"); },
       {"ls"}},
      {"an escape that never ends swallows 33 bytes",
       [](Tracker& r) { r.out("u@h:~$ ").in("\x1b]" + std::string(31, 'x') + "ls").out("ls").in("\r"); }, {"ls"}},
      {"a secret at a prompt that does not echo is dropped",
       [](Tracker& r) { r.out("Password: ").in("hunter2\r").out("\r\nu@h:~$ \r\n"); }, {}},
      {"a pasted second line is taken once the shell shows it",
       [](Tracker& r) { r.out("u@h:~$ ").in("echo a\recho b\r").out("echo a\r\na\r\nu@h:~$ echo b\r\n"); },
       {"echo a", "echo b"}},
      {"under a full-screen application Enter records nothing",
       [](Tracker& r) {
         r.screen.noteEditing("\x1b[?1049h");
         r.type("ihello").in("\r");
       },
       {}},
  };
  for (auto& c : cases) {
    Tracker r;
    c.script(r);
    EXPECT_EQ(r.got, c.want) << c.name;
  }
}

TEST(RecorderEdit, PendingTextLeavesAHiddenLineOut) {
  Tracker r;
  r.out("u@h's password: ").in("hunter2");
  EXPECT_EQ(r.t.pendingText(), "");
  Tracker v;
  v.out("u@h:~$ ").type("make");
  EXPECT_EQ(v.t.pendingText(), "make");
  v.t.keepTyped({"a", "b"});
  EXPECT_EQ(v.t.pendingText(), "a\nb\nmake");
}

TEST(RecorderEdit, TooManyLinesAheadAreAllDropped) {
  Tracker r;
  r.out("u@h:~$ ");
  std::string ahead = "echo a\r";
  for (int i = 0; i < 70; ++i) ahead += "echo " + std::to_string(i) + "\r";
  r.in(ahead);
  EXPECT_LT(r.t.deferredCount(), 64u);
  r.out("echo a\r\na\r\nu@h:~$ echo 0\r\n");
  EXPECT_EQ(r.got, (std::vector<std::string>{"echo a"}));
}

}  // namespace
}  // namespace kelvaro::termview
