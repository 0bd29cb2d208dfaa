// The recorder on real shells: bash, zsh and fish on a pseudo-terminal,
// driven key by key as the relay would (Input before the write, Output for
// every chunk read), with a plain prompt and with shell markers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "pty/pty_terminal.h"
#include "termview/recorder.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {
namespace {

using namespace std::chrono_literals;
using kelvaro::testing::PtyTerminal;

// Creates a new directory that the caller has to remove, or returns an empty string on failure.
// mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
std::string tempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvaro-rec-XXXXXX").string();
  char* d = mkdtemp(tmpl.data());
  return d ? std::string(d) : std::string();
}

// Runs one shell on a pseudo-terminal with a recorder in between. The test's thread sends keys
// through key(), while the reader thread passes the shell's output through the recorder and
// appends it to out_. Both threads turn what the recorder returns into text lines in got_ through
// take(). Tests take a mark() first, act, and then wait for output after that mark.
class Live {
 public:
  // If the terminal does not start, error_ is set, term_ stays null and no thread runs, so a
  // caller has to check error() before using anything else.
  Live(std::vector<std::string> argv, std::vector<std::string> extraEnv, std::string home)
      : home_(std::move(home)) {
    // HOME and the history file lie in the test's own directory and INPUTRC points to /dev/null,
    // so a user's history and readline settings do not change what the shell prints.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "INPUTRC=/dev/null",
                                    "HOME=" + home_, "LANG=C.UTF-8", "HISTFILE=" + home_ + "/.hist"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    rec_ = newRecorder();
    // The recorder gets the same 24 by 80 as the terminal, so that it wraps long lines where the
    // shell does.
    rec_->SetSize(24, 80);
    auto t = PtyTerminal::Start(argv, env, 24, 80);
    if (!t) {
      error_ = t.error().message();
      return;
    }
    term_ = *t;
    // The thread starts last because readLoop() uses rec_ and term_ from its first pass.
    reader_ = std::thread([this] { readLoop(); });
  }
  // The terminal is closed first so that readLoop() can end. The recorder is closed after the
  // join, when no further Output() call can come, and what it still held is taken then.
  ~Live() {
    if (term_) {
      (void)term_->Close();
      reader_.join();
      take(rec_->Close());
    }
  }
  const std::string& error() const { return error_; }

  // Waits until the output since `mark` satisfies `pred`, at most 10 s.
  bool waitOutput(size_t mark, const std::function<bool(std::string_view)>& pred,
                  std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mu_);
    // The end of the shell also stops the wait, so pred is tested once more and a shell that
    // exited without the wanted text gives false. pred runs with mu_ held and must not call mark()
    // or transcript(), which lock it again.
    return cond_.wait_for(lock, limit, [&] { return ended_ || pred(std::string_view(out_).substr(mark)); }) &&
           pred(std::string_view(out_).substr(mark));
  }
  // A position in out_ stays valid because out_ only grows. Take it before sending a key, or a
  // quick echo may already lie in front of it.
  size_t mark() {
    std::lock_guard lock(mu_);
    return out_.size();
  }
  // Waits for a shell prompt at the end of the output, then for quiet.
  bool waitPrompt(size_t mark) {
    bool ok = waitOutput(mark, [](std::string_view s) {
      // Colours and other escapes are stripped and trailing line ends dropped, so a prompt still
      // counts when such bytes follow it. Both "$ " and "# " are accepted, as bash's \$ shows #
      // for root.
      std::string t = stripANSI(s);
      while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
      return t.size() >= 2 && (t.ends_with("$ ") || t.ends_with("# "));
    });
    settle();
    return ok;
  }
  // Waits until the output has been quiet for a moment (at most 2 s).
  void settle() {
    // Two equal lengths 60 ms apart count as quiet. Output that never pauses, like that of yes,
    // ends the wait after 2 s without an error.
    auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
      size_t m = mark();
      std::this_thread::sleep_for(60ms);
      if (mark() == m) return;
    }
  }

  // One key: through the recorder, then to the shell; waits for its echo
  // unless the key is not echoed.
  void key(const std::string& k, bool echoed = true) {
    // The mark comes before the write so that the echo falls after it, and Input() comes before
    // Write() so that the recorder knows the key before its echo can arrive.
    size_t m = mark();
    take(rec_->Input(k));
    ASSERT_TRUE(term_->Write(k));
    // A missing echo is no failure, since some keys print nothing. The wait just runs out after 2
    // s.
    if (echoed)
      waitOutput(m, [](std::string_view s) { return !s.empty(); }, 2000ms);
    else
      std::this_thread::sleep_for(20ms);
    settle();
  }
  void type(const std::string& text, bool echoed = true) {
    for (char c : text) key(std::string(1, c), echoed);
  }
  // Types a line and Enter, then waits for the next prompt.
  void line(const std::string& text, bool echoed = true) {
    type(text, echoed);
    // The mark is taken after the text is typed, so the prompt that line() waits for has to come
    // after Enter.
    size_t m = mark();
    key("\r");
    EXPECT_TRUE(waitPrompt(m)) << "no prompt after " << text << "\n" << transcript();
  }

  // Returns a copy made under the lock, because the reader thread may add records while a test
  // looks at them.
  std::vector<std::string> records() {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::string transcript() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string dump() {
    std::string s;
    for (const auto& r : records()) s += "  [" + r + "]\n";
    return s;
  }
  // Compares whole entries: "cmd echo hello" does not match "cmd echo hello => hello". mentions()
  // looks for a part of an entry instead.
  bool has(const std::string& want) {
    for (const auto& r : records())
      if (r == want) return true;
    return false;
  }
  bool mentions(const std::string& text) {
    for (const auto& r : records())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  void readLoop() {
    std::vector<char> buf(32768);
    for (;;) {
      auto n = term_->Read(buf.data(), buf.size());
      // A failed read and a read of zero bytes both count as the end of the shell.
      if (!n || *n == 0) break;
      RecorderOutput r = rec_->Output(std::string_view(buf.data(), *n));
      // Records are stored before the text is added to out_. A test woken by some output can
      // therefore rely on the records from that same chunk being in got_ already.
      take(r.commands);
      std::lock_guard lock(mu_);
      // out_ holds the data the recorder passes on, not the bytes read from the terminal.
      out_.append(r.data);
      cond_.notify_all();
    }
    std::lock_guard lock(mu_);
    // Setting this and notifying wakes a waiting test at once instead of leaving it to its time
    // limit.
    ended_ = true;
    cond_.notify_all();
  }
  std::string seqName(uint64_t s) {
    if (!seqs_.count(s)) seqs_[s] = static_cast<int>(seqs_.size()) + 1;
    return "#" + std::to_string(seqs_[s]);
  }
  // Called from both threads, and from the destructor after the join. A command becomes "cmd
  // TEXT", with " => OUTPUT" added when its output is set, even if that output is empty. An echo
  // becomes "echo TEXT => OUTPUT".
  void take(const std::vector<Command>& cmds) {
    std::vector<Echo> echoes = rec_->TakeEchoes();
    std::lock_guard lock(mu_);
    for (const auto& c : cmds) {
      std::string s = "cmd " + c.text;
      if (c.outputSet) s += " => " + c.output;
      got_.push_back(s);
      seqText_[c.seq] = c.text;
    }
    // Echoes carry just a sequence number. They come after the loop over the commands, so an echo
    // taken together with its command finds the text in seqText_.
    for (const auto& e : echoes) got_.push_back("echo " + seqText_[e.seq] + " => " + e.text);
  }

  std::string home_;
  std::string error_;
  RecorderPtr rec_;
  // Null when the terminal did not start.
  std::shared_ptr<PtyTerminal> term_;
  std::thread reader_;
  // Guards out_, ended_, got_ and seqText_, which both threads use.
  std::mutex mu_;
  std::condition_variable cond_;
  std::string out_;
  bool ended_ = false;
  std::vector<std::string> got_;
  std::map<uint64_t, int> seqs_;
  std::map<uint64_t, std::string> seqText_;
};

// One way to start a shell, used as the test parameter. An argument "@rc" in argv stands for the
// path of the file written from rc.
struct Shell {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string rc;  // file written into HOME first, when not empty
  std::string rcName;
  // True when the shell itself reports commands and outputs, which changes the records the tests
  // expect.
  bool markers = false;
};

// Lets the test library print the shell's name in its messages instead of the raw bytes of the
// struct.
void PrintTo(const Shell& s, std::ostream* os) { *os << s.name; }

// PS0 is printed after a command is read and before it runs. Here it sends the command's own
// history line in an E marker, then a C marker where output begins. PROMPT_COMMAND sends D with
// the exit status before the next prompt. base64 keeps control bytes and line feeds of the command
// from breaking the marker, and sed removes the history number.
const char* kBashMarkers =
    "__k_line() { HISTTIMEFORMAT= history 1 | sed 's/^ *[0-9]* *//'; }\n"
    "PS0='$(printf \"\\033]133;E;%s\\007\\033]133;C\\007\" \"$(__k_line | base64 -w0)\")'\n"
    "PROMPT_COMMAND='printf \"\\033]133;D;%s\\007\" \"$?\"'\n"
    "PS1='\\u@\\h:\\w\\$ '\n";

// The options keep the usual startup files out, so the prompt is the one given here. It has to end
// in a form that waitPrompt() knows.
std::vector<Shell> shells() {
  std::vector<Shell> s;
  s.push_back({"bash", {"bash", "--norc", "--noprofile", "-i"}, {"PS1=\\u@\\h:\\w\\$ "}, "", "", false});
  s.push_back({"bash-markers", {"bash", "--noprofile", "--rcfile", "@rc", "-i"}, {}, kBashMarkers, "rc", true});
  s.push_back({"zsh", {"zsh", "-f", "-i"}, {"PS1=%n@%m:%~%# "}, "", "", false});
  // The greeting and title functions are empty so that fish prints nothing of its own for them,
  // and its prompt is given a plain "$ " ending.
  s.push_back({"fish",
               {"fish", "--no-config", "-i", "-C",
                "function fish_prompt; printf '%s@h:%s$ ' $USER (prompt_pwd); end; "
                "function fish_greeting; end; function fish_title; end"},
               {},
               "",
               "",
               false});
  return s;
}

class RecorderLive : public ::testing::TestWithParam<Shell> {
 protected:
  // Starts the shell and leaves it at a prompt inside home. The records already hold the cd when a
  // test begins, so tests look for entries or compare counts and do not expect an empty list.
  void SetUp() override {
    const Shell& sh = GetParam();
    home = tempDir();
    ASSERT_FALSE(home.empty());
    std::vector<std::string> argv = sh.argv;
    if (!sh.rc.empty()) {
      // The stream is a temporary, closed at the end of the statement, so the file is complete
      // before the shell reads it.
      std::ofstream(home + "/" + sh.rcName) << sh.rc;
      for (auto& a : argv)
        if (a == "@rc") a = home + "/" + sh.rcName;
    }
    // Gives the completion test a name that Tab can finish from "cat unique".
    std::ofstream(home + "/uniquefilename42") << "content\n";
    std::vector<std::string> env = sh.env;
    live = std::make_unique<Live>(argv, env, home);
    ASSERT_EQ(live->error(), "");
    ASSERT_TRUE(live->waitPrompt(0)) << live->transcript();
    live->line("cd " + home);
  }
  void TearDown() override {
    // The shell is closed before its home directory is deleted. After a failed SetUp live may be
    // null and home empty, and both are allowed here.
    live.reset();
    if (!home.empty()) std::filesystem::remove_all(home);
  }
  std::string home;
  std::unique_ptr<Live> live;
};

// The text each shell records for a command and its output; in keystroke
// mode the output comes as an echo, with markers in the command itself.
std::string rec(bool markers, const std::string& cmd, const std::string& out) {
  return markers ? "cmd " + cmd + " => " + out : "echo " + cmd + " => " + out;
}

TEST_P(RecorderLive, SimpleRecallAndCompletion) {
  bool m = GetParam().markers;
  live->line("echo hello");
  EXPECT_TRUE(live->has(rec(m, "echo hello", "hello"))) << live->dump();
  // Without markers the command is recorded by itself and its output follows as a separate echo,
  // so both entries are checked.
  if (!m) {
    EXPECT_TRUE(live->has("cmd echo hello")) << live->dump();
  }

  size_t before = live->records().size();
  size_t mk = live->mark();
  live->key("\x1b[A");  // up arrow recalls it
  // key() returns after the first quiet moment. This waits until the recalled text is really on
  // the screen before Enter is sent.
  live->waitOutput(mk, [](std::string_view s) { return s.find("hello") != std::string_view::npos; });
  live->settle();
  mk = live->mark();
  live->key("\r");
  EXPECT_TRUE(live->waitPrompt(mk));
  auto recs = live->records();
  EXPECT_GT(recs.size(), before);
  EXPECT_TRUE(live->has(rec(m, "echo hello", "hello"))) << live->dump();
  int count = 0;
  for (const auto& r : recs) count += (r == rec(m, "echo hello", "hello"));
  // has() would already be satisfied by the typed run, so the count shows that the recalled run
  // was recorded too.
  EXPECT_EQ(count, 2) << live->dump();

  live->type("cat unique");
  mk = live->mark();
  // The keys spell just "cat unique". The full name below can come only from what the shell draws
  // after Tab.
  live->key("\t");
  live->waitOutput(mk, [](std::string_view s) { return s.find("filename42") != std::string_view::npos; });
  live->settle();
  mk = live->mark();
  live->key("\r");
  EXPECT_TRUE(live->waitPrompt(mk));
  // zsh leaves the completion's blank on the screen line.
  EXPECT_TRUE(live->mentions("cmd cat uniquefilename42")) << live->dump() << live->transcript();
  EXPECT_TRUE(live->mentions("content")) << live->dump();
}

TEST_P(RecorderLive, LinePastedWithItsEnter) {
  // The whole line and Enter reach the shell before any echo comes back.
  bool m = GetParam().markers;
  size_t mk = live->mark();
  // One call passes the text and its Enter to the recorder as one input and to the shell as one
  // write.
  live->key("echo pasted\r");
  EXPECT_TRUE(live->waitPrompt(mk));
  if (m) {
    EXPECT_TRUE(live->has("cmd echo pasted => pasted")) << live->dump();
  } else {
    // zsh redraws the late echo over a backspace, which the capture keeps.
    EXPECT_TRUE(live->has("cmd echo pasted")) << live->dump() << live->transcript();
    EXPECT_TRUE(live->mentions("echo echo pasted => ")) << live->dump();
  }
}

TEST_P(RecorderLive, LinesTypedAheadOfTheirEcho) {
  // Several lines in one message (no bracketed paste: typed ahead): each
  // line shows only once the shell reads it, after the earlier output.
  bool m = GetParam().markers;
  const std::string& name = GetParam().name;
  // Both waits start from the same mark: first for the text, then for a prompt at the end of the
  // output.
  auto waitFor = [&](size_t mk, const std::string& text) {
    EXPECT_TRUE(live->waitOutput(mk, [&](std::string_view s) { return s.find(text) != std::string_view::npos; }))
        << live->transcript();
    EXPECT_TRUE(live->waitPrompt(mk));
  };
  size_t mk = live->mark();
  live->key("echo one\recho two\recho three\r");
  waitFor(mk, "three\r\n");
  // zsh draws the first line's late echo over a backspace, which its capture keeps.
  EXPECT_TRUE(name == "zsh" ? live->has("cmd echo one") : live->has(rec(m, "echo one", "one"))) << live->dump();
  for (const char* w : {"two", "three"})
    EXPECT_TRUE(live->has(rec(m, std::string("echo ") + w, w))) << live->dump() << live->transcript();

  if (name != "fish") {
    mk = live->mark();
    // Four lines go out at once, but the first three form one command, so two commands have to
    // come out.
    live->key("for i in 1 2\rdo echo x$i\rdone\recho four\r");
    waitFor(mk, "four\r\n");
    if (m) {
      EXPECT_TRUE(live->mentions("=> x1\nx2")) << live->dump();
    } else {
      EXPECT_TRUE(live->has("cmd for i in 1 2\ndo echo x$i\ndone")) << live->dump() << live->transcript();
      EXPECT_TRUE(live->has("echo for i in 1 2\ndo echo x$i\ndone => x1\nx2")) << live->dump();
    }
    EXPECT_TRUE(live->has(rec(m, "echo four", "four"))) << live->dump();
  }

  // A secret typed ahead of a read that does not echo stays out; the line
  // typed ahead after it is still recorded once the shell shows it.
  std::string read = name == "fish" ? "stty -echo; echo quiet; sleep 1; read -s pw; stty echo"
                                    : "stty -echo; echo quiet; sleep 1; read pw; stty echo";
  mk = live->mark();
  live->key(read + "\r");
  // The typed line has "quiet;" in it, so "quiet\r\n" matches only the printed word. By then echo
  // is off, and the sleep leaves time to send both lines before read starts.
  live->waitOutput(mk, [](std::string_view s) { return s.find("quiet\r\n") != std::string_view::npos; });
  // The first line is consumed by read as the secret, and the next one is for the shell.
  live->key("typedahead7\r", false);
  live->key("echo after\r", false);
  waitFor(mk, "after\r\n");
  EXPECT_FALSE(live->mentions("typedahead7")) << live->dump();
  EXPECT_TRUE(live->has(rec(m, "echo after", "after"))) << live->dump() << live->transcript();
}

TEST_P(RecorderLive, ContinuationLineSentWithItsEnter) {
  // The continuation prompt is on the screen; the line and its Enter go out
  // in one message, so its echo comes only after the Enter.
  bool m = GetParam().markers;
  if (GetParam().name == "fish") GTEST_SKIP() << "fish has no for/do/done";
  live->type("for i in 5 6");
  size_t mk = live->mark();
  live->key("\r");
  live->waitOutput(mk, [](std::string_view s) { return s.find("> ") != std::string_view::npos; });
  live->settle();
  // A new mark keeps the first continuation prompt from satisfying the wait for the second.
  mk = live->mark();
  live->key("do echo y$i\r");
  live->waitOutput(mk, [](std::string_view s) { return s.find("> ") != std::string_view::npos; });
  live->settle();
  live->line("done");
  if (m) {
    EXPECT_TRUE(live->mentions("=> y5\ny6")) << live->dump();
  } else {
    EXPECT_TRUE(live->has("cmd for i in 5 6\ndo echo y$i\ndone")) << live->dump() << live->transcript();
  }
}

TEST_P(RecorderLive, MultiLineCommands) {
  bool m = GetParam().markers;
  if (GetParam().name == "fish") GTEST_SKIP() << "fish has no for/do/done or heredocs";
  live->type("for i in 1 2 3");
  live->key("\r");
  // waitPrompt() does not know the continuation prompt "> ", so the test just waits for quiet
  // here.
  live->settle();
  live->type("do echo $i");
  live->key("\r");
  live->settle();
  live->line("done");
  if (m) {
    // The shell names the command itself (its history joins the lines).
    EXPECT_TRUE(live->mentions("=> 1\n2\n3")) << live->dump();
  } else {
    EXPECT_TRUE(live->has("cmd for i in 1 2 3\ndo echo $i\ndone")) << live->dump();
    EXPECT_TRUE(live->has("echo for i in 1 2 3\ndo echo $i\ndone => 1\n2\n3")) << live->dump();
  }
  live->type("cat <<EOF");
  live->key("\r");
  live->settle();
  // The single quote is plain text in a here-document. If it counted as an open quote, the command
  // would not end at EOF.
  live->type("it's here");
  live->key("\r");
  live->settle();
  live->line("EOF");
  if (m) {
    EXPECT_TRUE(live->mentions("=> it's here")) << live->dump();
  } else {
    EXPECT_TRUE(live->has("cmd cat <<EOF\nit's here\nEOF")) << live->dump();
  }
}

TEST_P(RecorderLive, FullScreenAppsAndClear) {
  bool m = GetParam().markers;
  std::ofstream(home + "/notes.txt") << "one\ntwo\n";
  size_t mk = live->mark();
  live->type("less notes.txt");
  live->key("\r");
  live->waitOutput(mk, [](std::string_view s) { return s.find("two") != std::string_view::npos; });
  live->settle();
  // The slash opens a search in less, so "two" and its Enter belong to less and must not be
  // recorded as a command.
  live->key("/");
  live->type("two");
  live->key("\r");
  mk = live->mark();
  live->key("q");
  EXPECT_TRUE(live->waitPrompt(mk));
  EXPECT_FALSE(live->mentions("cmd two")) << live->dump();

  mk = live->mark();
  live->type("vim -u NONE -N notes.txt");
  live->key("\r");
  // vim's switch to the alternate screen shows that it has started, so the keys that follow go to
  // it and not to the shell.
  live->waitOutput(mk, [](std::string_view s) { return s.find("1049h") != std::string_view::npos; });
  live->settle();
  live->type("ihello");
  live->key("\r");
  // Escape leaves insert mode. Without it :wq would be typed into the text and vim would not quit.
  live->key("\x1b");
  live->type(":wq");
  mk = live->mark();
  live->key("\r");
  EXPECT_TRUE(live->waitPrompt(mk));
  EXPECT_FALSE(live->mentions("cmd hello")) << live->dump();
  EXPECT_FALSE(live->mentions("cmd :wq")) << live->dump();

  live->line("clear");
  // Checks that commands are still read properly after the two applications and a cleared screen.
  live->line("echo after");
  EXPECT_TRUE(live->has(rec(m, "echo after", "after"))) << live->dump() << live->transcript();
  EXPECT_TRUE(live->has(m ? "cmd vim -u NONE -N notes.txt => " : "cmd vim -u NONE -N notes.txt") ||
              live->mentions("cmd vim -u NONE -N notes.txt"))
      << live->dump();
}

TEST_P(RecorderLive, PasswordPromptsAreNeverRecorded) {
  bool m = GetParam().markers;
  const std::string& name = GetParam().name;
  std::vector<std::string> reads;
  // Each shell has its own way to give read a prompt: zsh after a question mark, fish with -P and
  // bash with -p.
  if (name == "zsh") {
    reads = {"read -s '?Password: ' pw", "read -s '?Enter passphrase for key: ' pw"};
  } else if (name == "fish") {
    reads = {"read -s -P 'Password: ' pw"};
  } else {
    reads = {"read -s -p 'Password: ' pw", "read -s -p 'Enter passphrase for key: ' pw"};
  }
  for (const auto& r : reads) {
    size_t mk = live->mark();
    live->type(r);
    live->key("\r");
    live->waitOutput(mk, [](std::string_view s) { return s.find(": ") != std::string_view::npos; });
    live->settle();
    // The keys are sent without waiting for an echo, because read -s shows none.
    live->type("hunter2x", false);
    mk = live->mark();
    live->key("\r", false);
    live->waitPrompt(mk);
    // An ordinary command right after the secret must be recorded cleanly, with nothing of the
    // hidden line in front of it.
    live->line("echo next");
    EXPECT_TRUE(live->has(rec(m, "echo next", "next"))) << live->dump() << live->transcript();
  }
  // Also when the secret comes in one message, as a password manager pastes it.
  size_t mk = live->mark();
  live->type(reads[0]);
  live->key("\r");
  live->waitOutput(mk, [](std::string_view s) { return s.find(": ") != std::string_view::npos; });
  live->settle();
  mk = live->mark();
  live->key("pastedsecret9\r", false);
  live->waitPrompt(mk);
  live->line("echo last");
  EXPECT_TRUE(live->has(rec(m, "echo last", "last"))) << live->dump();
  // Checked after the last command, so a secret that was held back and came out late would be
  // found as well.
  EXPECT_FALSE(live->mentions("hunter2x")) << live->dump();
  EXPECT_FALSE(live->mentions("pastedsecret9")) << live->dump();
}

TEST_P(RecorderLive, InterruptDuringYes) {
  bool m = GetParam().markers;
  size_t mk = live->mark();
  live->type("yes");
  live->key("\r");
  // Waits for more than 20000 bytes, far more than the recorded output below, before interrupting.
  live->waitOutput(mk, [](std::string_view s) { return s.size() > 20000; });
  mk = live->mark();
  live->key("\x03");
  EXPECT_TRUE(live->waitPrompt(mk));
  live->line("echo done");
  EXPECT_TRUE(live->has(rec(m, "echo done", "done"))) << live->dump();
  if (m) {
    std::string ys = "y";
    // The first y and 249 more make 250 lines, the whole of what the record holds of the endless
    // output.
    for (int i = 1; i < 250; ++i) ys += "\ny";
    EXPECT_TRUE(live->has("cmd yes => " + ys)) << live->dump();
  } else {
    EXPECT_TRUE(live->mentions("cmd yes")) << live->dump();
  }
}

// Test names may contain only letters, digits and underscores, so bash-markers becomes
// bash_markers.
INSTANTIATE_TEST_SUITE_P(Shells, RecorderLive, ::testing::ValuesIn(shells()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (auto& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace kelvaro::termview
