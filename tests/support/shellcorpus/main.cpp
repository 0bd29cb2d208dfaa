// Records real shell sessions for the recorder's corpus: bash, zsh, fish
// and dash on a pseudo-terminal, typed key by key the way the terminal page
// sends keys (one key a message, pastes as one message, bracketed when the
// shell asked for it), at human or burst speed, with an optional one-way
// delay between the recorder and the shell. The commands each shell ran
// come from the shell itself (bash's history from PROMPT_COMMAND, zsh's
// preexec, fish's fish_preexec); dash has no such hook, so its scenarios
// name the commands they type.
//
//   shellcorpus OUTDIR [FILTER]   writes OUTDIR/<shell>-<mode>-<speed>-<scenario>.session
//   (a FILTER of "real:" and a name's part: the sessions of real users' kinds only)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "pty/pty_terminal.h"
#include "sshd/sshd.h"
#include "shellcorpus/session.h"

namespace kelvaro::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Speed {
  std::string name;
  std::chrono::milliseconds key;    // between keys
  std::chrono::milliseconds delay;  // one way, recorder to shell and back
};

// One step of a scenario.
struct Act {
  // t type, k key, p paste, s secret typed, S secret pasted with Enter,
  // e Enter+wait, w wait, z sleep, r resize to "ROWSxCOLS" once the output is quiet
  char op;
  std::string text;
};

struct Scenario {
  std::string name;
  std::vector<Act> acts;
  std::vector<SessionWant> want;        // outputs, in the order the commands run
  std::vector<std::string> dashTruth;   // dash: the commands typed
  int cols = 80;                        // the terminal's width at the start
  int rows = 24;
  // Commands run by a shell other than the session's own (a nested sh),
  // put into the shell's list at these positions, in ascending order.
  std::vector<std::pair<size_t, std::string>> othersRan = {};
  // A shell of the test user started inside (su -, ssh): its own commands,
  // then its exit, go into the list at this position; 0 for none.
  size_t innerAt = 0;
  // At most this many bytes a read (0: as they come), so that the stream
  // is cut at places a channel's packets may cut it, inside characters too.
  size_t readMax = 0;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Run {
 public:
  Run(const Speed& speed, size_t readMax = 0) : speed_(speed), readMax_(readMax) {}

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int cols, int rows = 24) {
    auto t = PtyTerminal::Start(argv, env, rows, cols);
    if (!t) {
      std::cerr << "start: " << t.error().message() << "\n";
      return false;
    }
    term_ = *t;
    t0_ = Clock::now();
    log('s', "", rows, cols);
    reader_ = std::thread([this] { readLoop(); });
    writer_ = std::thread([this] { writeLoop(); });
    return true;
  }
  void stop() {
    {
      std::unique_lock lock(mu_);
      // Let the writes still under way reach the shell and its last output come back.
      cond_.wait_for(lock, 3s, [&] { return queue_.empty(); });
    }
    std::this_thread::sleep_for(speed_.delay * 2 + 300ms);
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cond_.notify_all();
    }
    writer_.join();
    (void)term_->Close();
    reader_.join();
  }

  // The page's resize: the recorder hears of it first, then the terminal.
  void resize(int rows, int cols) {
    log('s', "", rows, cols);
    (void)term_->Resize(rows, cols);
  }
  // Sends one input message as the page would.
  void send(const std::string& data) {
    std::lock_guard lock(mu_);
    Stamped e{now(), {'i', data}};
    events_.push_back(e);
    queue_.push_back({Clock::now() + speed_.delay, data});
    cond_.notify_all();
  }
  void keys(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
      size_t n = 1;
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == 0x1b && i + 2 < text.size() && (text[i + 1] == '[' || text[i + 1] == 'O')) {
        n = 2;
        while (i + n < text.size() && !(text[i + n] >= 0x40 && text[i + n] <= 0x7e)) ++n;
        ++n;
      } else if (c >= 0xc0) {
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xc0) == 0x80) ++n;
      }
      send(text.substr(i, n));
      std::this_thread::sleep_for(speed_.key);
      i += n;
    }
  }
  void paste(const std::string& text) {
    bool bracketed;
    {
      std::lock_guard lock(mu_);
      bracketed = bracketed_;
    }
    send(bracketed ? "\x1b[200~" + text + "\x1b[201~" : text);
    std::this_thread::sleep_for(speed_.key);
  }
  // Until the output has been quiet for a while, at most a few seconds.
  void settle(std::chrono::milliseconds quiet = 400ms, std::chrono::milliseconds limit = 8000ms) {
    auto until = Clock::now() + limit;
    std::this_thread::sleep_for(speed_.delay * 2);
    while (Clock::now() < until) {
      size_t m = outBytes();
      std::this_thread::sleep_for(quiet);
      if (outBytes() == m) return;
    }
  }
  std::vector<SessionEvent> events() {
    std::lock_guard lock(mu_);
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Stamped& a, const Stamped& b) { return a.at < b.at; });
    std::vector<SessionEvent> out;
    for (auto& e : events_) out.push_back(e.ev);
    return out;
  }

 private:
  struct Stamped {
    Clock::duration at;
    SessionEvent ev;
  };
  Clock::duration now() const { return Clock::now() - t0_; }
  size_t outBytes() {
    std::lock_guard lock(mu_);
    return outBytes_;
  }
  void log(char kind, std::string data, int rows = 0, int cols = 0) {
    std::lock_guard lock(mu_);
    SessionEvent e{kind, std::move(data)};
    e.rows = rows;
    e.cols = cols;
    events_.push_back({now(), e});
  }
  void readLoop() {
    std::vector<char> buf(32768);
    for (;;) {
      auto n = term_->Read(buf.data(), readMax_ ? std::min(readMax_, buf.size()) : buf.size());
      if (!n || *n == 0) break;
      std::string chunk(buf.data(), *n);
      std::lock_guard lock(mu_);
      // The recorder sees it only once it has crossed the delay.
      events_.push_back({now() + speed_.delay, {'o', chunk}});
      outBytes_ += chunk.size();
      size_t on = chunk.rfind("\x1b[?2004h"), off = chunk.rfind("\x1b[?2004l");
      if (on != std::string::npos || off != std::string::npos)
        bracketed_ = on != std::string::npos && (off == std::string::npos || on > off);
    }
  }
  void writeLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cond_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        if (stopping_) return;
        continue;
      }
      auto [due, data] = queue_.front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      (void)term_->Write(data);
      lock.lock();
      queue_.pop_front();
      cond_.notify_all();
    }
  }

  Speed speed_;
  size_t readMax_;
  std::shared_ptr<PtyTerminal> term_;
  Clock::time_point t0_;
  std::thread reader_, writer_;
  std::mutex mu_;
  std::condition_variable cond_;
  std::vector<Stamped> events_;
  std::deque<std::pair<Clock::time_point, std::string>> queue_;
  size_t outBytes_ = 0;
  bool bracketed_ = false;
  bool stopping_ = false;
};

// ---- shells ----

struct ShellSetup {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

const char* kFakeSudo =
    "#!/bin/sh\n"
    "# Asks as sudo does: the prompt on the terminal, echo off while the password is read.\n"
    "printf '[sudo] password for %s: ' \"$USER\" >/dev/tty\n"
    "stty -echo </dev/tty; read -r pw </dev/tty; stty echo </dev/tty; printf '\\n' >/dev/tty\n"
    "exec \"$@\"\n";

// bash: each new history entry (the line as run, history expansion done),
// written at the next prompt.
std::string bashTruth(const std::string& truth) {
  return "__k_last=\n"
         "__k_truth() { local h=$HISTCMD; if [ -n \"$__k_last\" ] && [ $h -gt $__k_last ]; then"
         " HISTTIMEFORMAT= history $((h - __k_last)) | awk 'BEGIN{ORS=\"\"} /^ *[0-9]+\\*?  /{if(n++)printf \"%c\",0;"
         " sub(/^ *[0-9]+\\*?  /,\"\"); print; next} {print \"\\n\" $0} END{if(n)printf \"%c\",0}' >> " + truth + ";"
         " fi; __k_last=$h; }\n";
}

std::string bashMarkers() {
  return "__k_line() { HISTTIMEFORMAT= history 1 | sed '1s/^ *[0-9]* *//'; }\n"
         "PS0='$(printf \"\\033]133;E;%s\\007\\033]133;C\\007\" \"$(__k_line | base64 -w0)\")'\n"
         "PROMPT_COMMAND='__k_st=$?; __k_truth; printf \"\\033]133;D;%s\\007\" \"$__k_st\"'\n";
}

std::optional<ShellSetup> promptSetup(const std::string& shell, bool markers, const fs::path& home,
                                      const std::vector<std::string>& env);

ShellSetup setupShell(const std::string& shell, bool markers, const fs::path& home) {
  std::string h = home.string(), truth = h + "/.truth";
  std::vector<std::string> env = {"PATH=" + h + "/bin:/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + h,
                                  "LANG=C.UTF-8", "USER=u", "LOGNAME=u", "INPUTRC=/dev/null"};
  if (auto p = promptSetup(shell, markers, home, env)) return *p;
  if (shell == "bash") {
    // Whole lines as run (history expansion done, multi-line kept), once each.
    std::string rc = "HISTFILE=" + h + "/.bash_history\nHISTCONTROL=\nHISTIGNORE=\nshopt -s cmdhist lithist\n" +
                     bashTruth(truth);
    if (markers) {
      rc += bashMarkers();
    } else {
      rc += "PROMPT_COMMAND=__k_truth\n";
    }
    rc += "PS1='u@vm:\\w$ '\n";
    std::ofstream(home / ".bashrc") << rc;
    return {{"bash", "--noprofile", "--rcfile", h + "/.bashrc", "-i"}, env};
  }
  if (shell == "bash-default") {
    // The stock prompt, "bash-5.2$ ".
    std::string rc = "HISTCONTROL=\nshopt -s cmdhist lithist\n" + bashTruth(truth) +
                     "PROMPT_COMMAND=__k_truth\nPS1='\\s-\\v$ '\n";
    std::ofstream(home / ".bashrc") << rc;
    return {{"bash", "--noprofile", "--rcfile", h + "/.bashrc", "-i"}, env};
  }
  // Prompts as real users have them; the names and "$" are text, not \u, \h
  // or \$, since the recorder runs as whoever records.
  std::map<std::string, std::string> bashPrompts = {
      // Debian's stock interactive prompt: the xterm title by OSC 0, colour in \[ \].
      {"bash-debian",
       "\\[\\e]0;u@vm: \\w\\a\\]${debian_chroot:+($debian_chroot)}"
       "\\[\\033[01;32m\\]u@vm\\[\\033[00m\\]:\\[\\033[01;34m\\]\\w\\[\\033[00m\\]$ "},
      {"bash-root", "root@vm:\\w# "},
      // Two lines: user and directory in colour, then a short "$ " line.
      {"bash-twoline", "\\[\\e[1;32m\\]u@vm\\[\\e[0m\\] \\[\\e[1;34m\\]\\w\\[\\e[0m\\]\\n$ "},
  };
  if (auto it = bashPrompts.find(shell); it != bashPrompts.end()) {
    std::string rc = "HISTFILE=" + h + "/.bash_history\nHISTCONTROL=\nHISTIGNORE=\nshopt -s cmdhist lithist\n" +
                     bashTruth(truth) + (markers ? bashMarkers() : "PROMPT_COMMAND=__k_truth\n") + "PS1='" +
                     it->second + "'\n";
    std::ofstream(home / ".bashrc") << rc;
    return {{"bash", "--noprofile", "--rcfile", h + "/.bashrc", "-i"}, env};
  }
  if (shell.rfind("zsh", 0) == 0) {
    // zsh-rprompt: zsh's own "%m%# " shape with a right prompt of the exit
    // status; zsh-twoline: user and directory in colour, then "% ".
    std::map<std::string, std::string> ps1 = {
        {"zsh", "PS1='u@vm:%~$ '\n"},
        {"zsh-rprompt", "PS1='vm%% '\nRPROMPT='[%?]'\n"},
        {"zsh-twoline", "PS1=$'%F{green}u@vm%f %F{blue}%~%f\\n%% '\n"},
    };
    std::string rc = ps1[shell] + "setopt nobeep\n"
                     "preexec() { print -rn -- \"$1\" >> " + truth + "; print -rn -- $'\\0' >> " + truth + "; ";
    if (markers) rc += "printf '\\033]133;E;%s\\007\\033]133;C\\007' \"$(print -rn -- \"$1\" | base64 -w0)\"; ";
    rc += "}\n";
    if (markers) rc += "precmd() { printf '\\033]133;D;%s\\007' \"$?\"; }\n";
    std::ofstream(home / ".zshrc") << rc;
    env.push_back("ZDOTDIR=" + h);
    return {{"zsh", "-i"}, env};
  }
  if (shell == "fish") {
    std::string init = "function fish_greeting; end; "
                       "function __k_pre --on-event fish_preexec; printf '%s\\0' $argv >> " + truth + "; ";
    if (markers) init += "printf '\\e]133;E;%s\\a\\e]133;C\\a' (printf '%s' $argv | base64 -w0); ";
    init += "end; ";
    if (markers) init += "function __k_post --on-event fish_postexec; printf '\\e]133;D;%s\\a' $status; end; ";
    return {{"fish", "--no-config", "-i", "-C", init}, env};
  }
  // dash: its own "$ " prompt.
  return {{"dash", "-i"}, env};
}

// ---- scenarios ----

std::vector<Scenario> scenarios(const std::string& shell) {
  bool isBash = shell.rfind("bash", 0) == 0, isZsh = shell.rfind("zsh", 0) == 0;
  bool isDash = shell.rfind("dash", 0) == 0, isFish = shell.rfind("fish", 0) == 0;
  auto secretRead = [&](const std::string& prompt) {
    if (isBash) return "read -s -p '" + prompt + "' pw";
    if (isZsh) return "read -s '?" + prompt + "' pw";
    if (isFish) return "read -s -P '" + prompt + "' pw";
    return "printf '" + prompt + "'; stty -echo; read pw; stty echo";
  };
  std::vector<Scenario> s;
  s.push_back({"basic",
               {{'t', "echo hello"}, {'e', ""}, {'t', "printf 'a\\nb\\n'"}, {'e', ""}, {'t', "cat d/readme.txt"},
                {'e', ""}},
               {{"", "hello"}, {"", "a\nb"}, {"", "read me"}},
               {"echo hello", "printf 'a\\nb\\n'", "cat d/readme.txt"}});
  s.push_back({"promptlike-output",
               {{'t', "echo 'cost $ 3'; echo 'Use% 5% # x'; echo end"}, {'e', ""}, {'t', "echo next"}, {'e', ""}},
               {{"", "cost $ 3\nUse% 5% # x\nend"}, {"", "next"}},
               {"echo 'cost $ 3'; echo 'Use% 5% # x'; echo end", "echo next"}});
  s.push_back({"typed-ahead",
               {{'t', "sleep 1"}, {'k', "\r"}, {'t', "echo x"}, {'k', "\r"}, {'w', ""}, {'t', "echo y"}, {'e', ""}},
               {{"", ""}, {"", "x"}, {"", "y"}},
               {"sleep 1", "echo x", "echo y"}});
  // dash has no line editor: cursor keys and wide characters erased by
  // the terminal's own line discipline are no part of its sessions.
  if (!isDash)
    s.push_back({"cursor-edit",
               {{'t', "echo a"}, {'k', "\x1b[D"}, {'t', "-"}, {'e', ""}, {'t', "echo abc"}, {'k', "\x1b[D"},
                {'k', "\x1b[D"}, {'k', "\x1b[3~"}, {'e', ""}},
               {{"", "-a"}, {"", "ac"}},
               {"echo -a", "echo ac"}});
  if (isDash)
    s.push_back({"wide", {{'t', "echo 你好吗"}, {'e', ""}}, {{"", "你好吗"}}, {"echo 你好吗"}});
  else
    s.push_back({"wide",
                 {{'t', "echo 你好吗"}, {'k', "\x7f"}, {'e', ""}, {'t', "echo 宽字符 done"}, {'e', ""}},
                 {{"", "你好"}, {"", "宽字符 done"}},
                 {"echo 你好", "echo 宽字符 done"}});
  s.push_back({"long-line",
               {{'t', "echo " + std::string(60, 'x') + " " + std::string(50, 'y')}, {'e', ""}},
               {{"", std::string(60, 'x') + " " + std::string(50, 'y')}},
               {"echo " + std::string(60, 'x') + " " + std::string(50, 'y')}});
  s.push_back({"multiline",
               isFish ? std::vector<Act>{{'t', "for i in 1 2"}, {'e', ""}, {'t', "echo n$i"}, {'e', ""}, {'t', "end"},
                                         {'e', ""}}
                      : std::vector<Act>{{'t', "for i in 1 2"}, {'e', ""}, {'t', "do echo n$i"}, {'e', ""},
                                         {'t', "done"}, {'e', ""}},
               {{"", "n1\nn2"}},
               {"for i in 1 2\ndo echo n$i\ndone"}});
  s.push_back({"secrets",
               {{'t', secretRead("Password: ")}, {'e', ""}, {'s', "Qz7vK2pX"}, {'e', ""}, {'t', "sudo true"},
                {'e', ""}, {'s', "Wm4tR9sB"}, {'e', ""},
                {'t', "python3 -c 'import getpass; getpass.getpass()'"}, {'e', ""}, {'S', "Hn6yJ3cL"},
                {'t', "echo after"}, {'e', ""}},
               {{"", "*", true}, {"", "*", true}, {"", "*", true}, {"", "after"}},
               {secretRead("Password: "), "sudo true", "python3 -c 'import getpass; getpass.getpass()'",
                "echo after"}});
  if (!isDash) {
    s.push_back({"paste",
                 {{'p', "echo one\recho two"}, {'k', "\r"}, {'w', ""}, {'t', "echo three"}, {'e', ""}},
                 // zsh runs the pasted lines as one buffer, the others line by line.
                 isZsh ? std::vector<SessionWant>{{"", "one\ntwo"}, {"", "three"}}
                                : std::vector<SessionWant>{{"", "one"}, {"", "two"}, {"", "three"}},
                 {}});
    s.push_back({"history",
                 {{'t', "echo last-week"}, {'e', ""}, {'t', "echo other"}, {'e', ""}, {'k', "\x1b[A"},
                  {'k', "\x1b[A"}, {'w', ""}, {'e', ""}, {'t', "cat d/rea"}, {'k', "\t"}, {'w', ""}, {'e', ""}},
                 {{"", "last-week"}, {"", "other"}, {"", "last-week"}, {"", "read me"}},
                 {}});
    s.push_back({"full-screen",
                 {{'t', "clear"}, {'e', ""}, {'t', "echo a1"}, {'e', ""}, {'t', "vim -u NONE -N d/notes.txt"},
                  {'e', ""}, {'t', "ihello"}, {'k', "\x1b"}, {'t', ":q!"}, {'e', ""}, {'t', "echo a2"}, {'e', ""}},
                 {{"", ""}, {"", "a1"}, {"", "*", true}, {"", "a2"}},
                 {}});
  }
  // Commands that print a lot, for the benchmark (one speed is enough).
  s.push_back({"bulk",
               {{'t', "seq 1 60000"}, {'e', ""}, {'t', "ls -l --color=always /usr/bin | head -n 2000"}, {'e', ""},
                {'t', "echo done"}, {'e', ""}},
               {{"", "*", true}, {"", "*", true}, {"", "done"}},
               {"seq 1 60000", "ls -l --color=always /usr/bin | head -n 2000", "echo done"}});
  if (isBash || isZsh) {
    s.push_back({"search-and-expansion",
                 {{'t', "echo needle-week"}, {'e', ""}, {'t', "echo other"}, {'e', ""}, {'k', "\x12"},
                  {'t', "wee"}, {'w', ""}, {'e', ""}, {'t', "!?needle?"}, {'e', ""}},
                 {{"", "needle-week"}, {"", "other"}, {"", "needle-week"}, {"", "needle-week"}},
                 {}});
  }
  // A prompt that follows the working directory.
  s.push_back({"cd-prompt",
               {{'t', "cd d"}, {'e', ""}, {'t', "cat readme.txt"}, {'e', ""}, {'t', "cd .."}, {'e', ""},
                {'t', "echo back"}, {'e', ""}, {'t', "cd /tmp"}, {'e', ""}, {'t', "pwd"}, {'e', ""}, {'t', "cd"},
                {'e', ""}, {'t', "echo home"}, {'e', ""}},
               {{"", ""}, {"", "read me"}, {"", ""}, {"", "back"}, {"", ""}, {"", "/tmp"}, {"", ""}, {"", "home"}},
               {"cd d", "cat readme.txt", "cd ..", "echo back", "cd /tmp", "pwd", "cd", "echo home"}});
  // "cd -" back to the home directory, which bash and dash print (the
  // session's home stands for @HOME@ in the output), zsh as "~".
  s.push_back({"cd-back",
               {{'t', "cd /tmp"}, {'e', ""}, {'t', "cd -"}, {'e', ""}, {'t', "ls t"}, {'e', ""}},
               {{"", ""}, {"", isFish ? "" : isZsh ? "~" : "@HOME@"}, {"", "apple.txt  apricot.txt"}},
               {"cd /tmp", "cd -", "ls t"}});
  // A directory deep enough that the prompt and the command wrap.
  std::string deep = "deep/" + std::string(30, 'p') + "/" + std::string(30, 'q');
  s.push_back({"cd-deep",
               {{'t', "cd " + deep}, {'e', ""}, {'t', "echo " + std::string(40, 'w')}, {'e', ""}, {'t', "cd"},
                {'e', ""}, {'t', "echo up"}, {'e', ""}},
               {{"", ""}, {"", std::string(40, 'w')}, {"", ""}, {"", "up"}},
               {"cd " + deep, "echo " + std::string(40, 'w'), "cd", "echo up"}});
  // Commands that end one column short of the right edge, exactly at it and
  // one column past it, at 80 and at 40 columns. The prompts' widths in the
  // home directory (fish's own prompt: root at host vm, as recorded).
  std::map<std::string, size_t> promptCols = {{"bash", 8},        {"bash-default", 10}, {"bash-debian", 8},
                                              {"bash-root", 11},  {"bash-twoline", 2},  {"zsh", 8},
                                              {"zsh-rprompt", 4}, {"zsh-twoline", 2},   {"fish", 11},
                                              {"dash", 2}};
  for (int cols : {80, 40}) {
    Scenario sc{cols == 80 ? "edge" : "edge-narrow", {}, {}, {}};
    sc.cols = cols;
    const char letters[] = {'a', 'b', 'c'};
    for (int d = -1; d <= 1; ++d) {
      std::string word(static_cast<size_t>(cols + d) - promptCols[shell] - 5, letters[d + 1]);
      sc.acts.push_back({'t', "echo " + word});
      sc.acts.push_back({'e', ""});
      sc.want.push_back({"", word});
      sc.dashTruth.push_back("echo " + word);
    }
    s.push_back(sc);
  }
  // Ctrl-C: a half-typed line dropped, then a running command stopped. The
  // "^C" the terminal echoes is the key, no output of the command.
  s.push_back({"interrupt",
               {{'t', "echo half"}, {'k', "\x03"}, {'w', ""}, {'t', "echo new"}, {'e', ""}, {'t', "sleep 5"},
                {'e', ""}, {'k', "\x03"}, {'w', ""}, {'t', "echo after"}, {'e', ""}},
               {{"", "new"}, {"", ""}, {"", "after"}},
               {"echo new", "sleep 5", "echo after"}});
  // A prompt with nothing typed, commands with no output, with stderr only,
  // and with no newline at the end (zsh and fish then mark the cut line).
  s.push_back({"quiet-and-errors",
               {{'e', ""}, {'t', "true"}, {'e', ""}, {'t', "ls /nonexistent"}, {'e', ""}, {'t', "printf abc"},
                {'e', ""}, {'t', "echo end"}, {'e', ""}},
               {{"", ""}, {"", "ls: cannot access '/nonexistent': No such file or directory"}, {"", "abc"},
                {"", "end"}},
               {"true", "ls /nonexistent", "printf abc", "echo end"}});
  if (isDash) {
    // No line editor, but the terminal's own: Ctrl-U kills the line, Ctrl-W
    // a word, Backspace a character.
    s.push_back({"line-keys",
                 {{'t', "echo junk"}, {'k', "\x15"}, {'t', "echo one"}, {'e', ""}, {'t', "echo two xx"},
                  {'k', "\x17"}, {'t', "three"}, {'e', ""}, {'t', "echo abx"}, {'k', "\x7f"}, {'t', "c"}, {'e', ""}},
                 {{"", "one"}, {"", "two three"}, {"", "abc"}},
                 {"echo one", "echo two three", "echo abc"}});
  }
  if (!isDash) {
    // The line editor's keys: kill the line, kill a word, start and end of
    // line (Ctrl-A/E, Home/End in both forms), erase in the middle.
    s.push_back({"line-keys",
                 {{'t', "echo junk"}, {'k', "\x15"}, {'t', "echo one"}, {'e', ""}, {'t', "echo two xx"},
                  {'k', "\x17"}, {'t', "three"}, {'e', ""}, {'t', "cho a"}, {'k', "\x01"}, {'t', "e"},
                  {'k', "\x05"}, {'t', "b"}, {'e', ""}, {'t', "cho c"}, {'k', "\x1b[H"}, {'t', "e"},
                  {'k', "\x1b[F"}, {'t', "d"}, {'e', ""}, {'t', "cho e"}, {'k', "\x1bOH"}, {'t', "e"},
                  {'k', "\x1bOF"}, {'t', "f"}, {'e', ""}, {'t', "echo abxc"}, {'k', "\x1b[D"}, {'k', "\x7f"},
                  {'e', ""}},
                 // zsh binds Home and End only in the form its terminal's keypad mode sends.
                 {{"", "one"}, {"", "two three"}, {"", "ab"}, {"", isZsh ? "zsh: command not found: cho" : "cd"},
                  {"", "ef"}, {"", "abc"}},
                 {}});
    // Tab with several candidates: the shell lists them below the line and
    // draws the prompt and the line again. bash lists at the second Tab.
    std::vector<Act> tabs = {{'t', "cat t/ap"}, {'k', "\t"}, {'w', ""}, {'k', "\t"}, {'w', ""}, {'t', "r"},
                             {'k', "\t"}, {'w', ""}, {'e', ""}, {'t', "echo done"}, {'e', ""}};
    if (!isBash) tabs.erase(tabs.begin() + 3, tabs.begin() + 5);
    s.push_back({"tab-list", tabs, {{"", "apricot"}, {"", "done"}}, {}});
    // Tab again to go through the candidates (zsh's menu, fish's pager,
    // where Enter first takes the one chosen).
    if (isZsh || isFish) {
      std::vector<Act> menu = {{'t', "cat t/ap"}, {'k', "\t"}, {'w', ""}, {'k', "\t"}, {'w', ""}, {'e', ""}};
      if (isFish) menu.push_back({'e', ""});
      menu.push_back({'t', "echo done"});
      menu.push_back({'e', ""});
      s.push_back({"tab-menu", menu, {{"", "apple"}, {"", "done"}}, {}});
    }
    // Several of these one after the other, the way a person works.
    s.push_back({"mixed-keys",
                 {{'t', "cd d"}, {'e', ""}, {'t', "cat rea"}, {'k', "\t"}, {'w', ""}, {'e', ""}, {'t', "echo zz"},
                  {'k', "\x03"}, {'w', ""}, {'k', "\x0c"}, {'w', ""}, {'t', "printf x"}, {'e', ""}, {'k', "\x1b[A"},
                  {'w', ""}, {'k', "\x1b[A"}, {'w', ""}, {'k', "\x01"}, {'k', "\x1b[C"}, {'k', "\x1b[C"},
                  {'k', "\x1b[C"}, {'k', "\x1b[C"}, {'t', "-n "}, {'e', ""}, {'t', "cd .."}, {'e', ""},
                  {'t', "echo end"}, {'e', ""}},
                 {{"", ""}, {"", "read me"}, {"", "x"}, {"", "     1\tread me"}, {"", ""}, {"", "end"}},
                 {}});
    // Ctrl-L between commands, and in the middle of a line.
    s.push_back({"clear-screen",
                 {{'t', "echo one"}, {'e', ""}, {'k', "\x0c"}, {'w', ""}, {'t', "echo two"}, {'e', ""},
                  {'t', "echo thr"}, {'k', "\x0c"}, {'w', ""}, {'t', "ee"}, {'e', ""}},
                 {{"", "one"}, {"", "two"}, {"", "three"}},
                 {}});
    // A line recalled with Up and edited before it runs.
    s.push_back({"recall-edit",
                 {{'t', "echo alpha"}, {'e', ""}, {'k', "\x1b[A"}, {'w', ""}, {'t', " beta"}, {'e', ""},
                  {'k', "\x1b[A"}, {'w', ""}, {'k', "\x1b[D"}, {'k', "\x1b[D"}, {'k', "\x1b[D"}, {'k', "\x1b[D"},
                  {'k', "\x1b[D"}, {'k', "\x7f"}, {'k', "\x7f"}, {'k', "\x7f"}, {'k', "\x7f"}, {'k', "\x7f"},
                  {'k', "\x7f"}, {'e', ""}},
                 {{"", "alpha"}, {"", "alpha beta"}, {"", "beta"}},
                 {}});
  }
  // Lines the shell continues, a narrow and a resized terminal, prompts that
  // change, word motions and vi mode, a pager, aliases and functions.
  {
    // A quote left open, a trailing backslash, a here-document.
    std::vector<Act> acts = {{'t', "echo \"a"}, {'e', ""}, {'t', "b\""}, {'e', ""},
                             {'t', "echo one \\"}, {'e', ""}, {'t', "two"}, {'e', ""}};
    std::vector<SessionWant> want = {{"", "a\nb"}, {"", "one two"}};
    std::vector<std::string> dash = {"echo \"a\nb\"", "echo one \\\ntwo"};
    if (!isFish) {
      for (const char* line : {"cat <<EOF", "x", "EOF"}) {
        acts.push_back({'t', line});
        acts.push_back({'e', ""});
      }
      want.push_back({"", "x"});
      dash.push_back("cat <<EOF\nx\nEOF");
    }
    acts.push_back({'t', "echo end"});
    acts.push_back({'e', ""});
    want.push_back({"", "end"});
    dash.push_back("echo end");
    s.push_back({"continuation", acts, want, dash});
  }
  {
    // 40 columns: the prompt and the command wrap; then wider, then narrower.
    std::string longArg = std::string(30, 'n') + " " + std::string(20, 'm');
    Scenario sc{"narrow",
                {{'t', "echo " + longArg}, {'e', ""}, {'r', "24x100"}, {'t', "echo wide " + longArg}, {'e', ""},
                 {'r', "24x30"}, {'t', "echo back"}, {'e', ""}},
                {{"", longArg}, {"", "wide " + longArg}, {"", "back"}},
                {"echo " + longArg, "echo wide " + longArg, "echo back"}};
    sc.cols = 40;
    s.push_back(sc);
  }
  {
    // A nested sh with its own "$ " prompt, a command in it, exit.
    Scenario sc{"nested-shell",
                {{'t', "sh"}, {'e', ""}, {'t', "echo inner"}, {'e', ""}, {'t', "exit"}, {'e', ""},
                 {'t', "echo outer"}, {'e', ""}},
                {{"", ""}, {"", "inner"}, {"", ""}, {"", "outer"}},
                {"sh", "echo inner", "exit", "echo outer"}};
    sc.othersRan = {{1, "echo inner"}, {2, "exit"}};
    s.push_back(sc);
  }
  {
    // The prompt set to show the last exit status, then a failing command.
    std::string ps1 = isFish   ? "function fish_prompt; printf '[%s] > ' $status; end"
                      : isZsh  ? "PS1='[%?] %% '"
                      : isDash ? "PS1='[$?] $ '"
                               : "PS1='[$?] \\w\\$ '";
    s.push_back({"status-prompt",
                 {{'t', ps1}, {'e', ""}, {'t', "false"}, {'e', ""}, {'t', "echo st"}, {'e', ""}, {'t', "true"},
                  {'e', ""}},
                 {{"", ""}, {"", ""}, {"", "st"}, {"", ""}},
                 {ps1, "false", "echo st", "true"}});
  }
  if (!isDash) {
    // Alt-b / Alt-f as the page sends them (ESC and the letter in one
    // message). bash and fish stop forward at a word's end, zsh at the next
    // word's start.
    std::string insert = isZsh ? "y " : " y";
    s.push_back({"word-motion",
                 {{'t', "echo two"}, {'k', "\x1b" "b"}, {'t', "one "}, {'e', ""}, {'t', "echo x z"},
                  {'k', "\x1b" "b"}, {'k', "\x1b" "b"}, {'k', "\x1b" "f"}, {'t', insert}, {'e', ""}},
                 {{"", "one two"}, {"", "x y z"}},
                 {}});
  }
  if (isBash || isZsh) {
    // vi mode: ESC, 0, i, then the missing head of the line. (fish's vi
    // bindings, turned on from its command line, start in normal mode and
    // took no typed line here.)
    std::string vi = "set -o vi";
    s.push_back({"vi-mode",
                 {{'t', vi}, {'e', ""}, {'t', "cho vi"}, {'k', "\x1b"}, {'t', "0"}, {'t', "i"}, {'t', "e"}, {'e', ""},
                  {'t', "echo after"}, {'e', ""}},
                 {{"", "*", true}, {"", "vi"}, {"", "after"}},
                 {}});
  }
  // A pager: a page down, q, then a command.
  s.push_back({"pager",
               {{'t', "printf 'l%s\\n' $(seq 1 100) | less"}, {'e', ""}, {'k', " "}, {'w', ""}, {'k', "q"},
                {'w', ""}, {'t', "echo after"}, {'e', ""}},
               {{"", "*", true}, {"", "after"}},
               {"printf 'l%s\\n' $(seq 1 100) | less", "echo after"}});
  {
    std::string fn = isFish ? "function f; echo in-f; end" : "f() { echo in-f; }";
    s.push_back({"alias-function",
                 {{'t', "alias ll='ls -1'"}, {'e', ""}, {'t', "ll d"}, {'e', ""}, {'t', fn}, {'e', ""}, {'t', "f"},
                  {'e', ""}},
                 {{"", ""}, {"", "notes.txt\nreadme.txt"}, {"", ""}, {"", "in-f"}},
                 {"alias ll='ls -1'", "ll d", fn, "f"}});
  }
  return s;
}

// ---- prompts as users have them, and what shells print around them ----
// Shells set up with the prompts real users have (a blank line or the
// directory on a line of its own, a git branch, a time stamp, a unicode
// mark, a long prompt, a title set from the prompt hook, a right prompt),
// each run through a few of the scenarios above, and scenarios of what the
// shells print around their prompts (job notices, exit statuses, the end of
// a nested shell, odd directory names).

// "$" and the names are text, as above. PS1 of bash and dash, in single quotes.
const std::map<std::string, std::string> kPromptBash = {
    {"bash-blankdir", "\\n\\w\\n$ "},
    {"bash-starship", "\\n\\[\\e[1;36m\\]\\w\\[\\e[0m\\] \\n\\[\\e[1;32m\\]\u276f\\[\\e[0m\\] "},
    {"bash-git", "\\[\\e[32m\\]u@vm\\[\\e[0m\\]:\\[\\e[34m\\]\\w\\[\\e[33m\\] (main)\\[\\e[0m\\]$ "},
    {"bash-time", "\\[\\e[90m\\][\\t]\\[\\e[0m\\] u@vm:\\w$ "},
    {"bash-lambda", "\\W \\[\\e[35m\\]\u03bb\\[\\e[0m\\] "},
    {"bash-long", "\\[\\e[1;33m\\][u@vm-build-server-01 \\w]\\[\\e[0m\\]$ "},
    // The title and the directory (OSC 0 and 7) from PROMPT_COMMAND, not from PS1.
    {"bash-title", "u@vm:\\w$ "},
    // Rebuilt by PROMPT_COMMAND before every line: a clock put at the right
    // edge with the cursor saved and restored around it.
    {"bash-rebuilt", "u@vm:\\w$ "},
    // The markers sent from a DEBUG trap, as hand-written hooks do: no
    // marks for a line that runs no simple command (a definition).
    {"bash-trap", "u@vm:\\w$ "},
};
// zsh's lines before its hooks.
const std::map<std::string, std::string> kPromptZsh = {
    {"zsh-default", "PS1='u@vm %1~ %# '\n"},
    {"zsh-arrow",
     "setopt promptsubst\n"
     "PS1=$'%{\\e[1;32m%}\u279c  %{\\e[36m%}%c%{\\e[0m%} %{\\e[1;34m%}git:(%{\\e[31m%}main%{\\e[34m%})%{\\e[0m%} '\n"},
    {"zsh-time", "PS1='[%*] %~ %% '\nRPROMPT='%F{yellow}[main *]%f'\n"},
    // A right prompt rebuilt by precmd: how long the last command took, else the time.
    {"zsh-took",
     "PS1='u@vm:%~$ '\n"
     "__k_t0() { __k_start=$SECONDS; }\n"
     "__k_took() { if [[ -n $__k_start ]]; then RPROMPT=\"%F{yellow}took $((SECONDS - __k_start))s%f\"; unset __k_start;"
     " else RPROMPT='%D{%H:%M:%S}'; fi; }\n"
     "preexec_functions+=(__k_t0)\nprecmd_functions+=(__k_took)\n"},
    // Powerline segments, the last one's arrow (a private-use glyph) as the mark.
    {"zsh-powerline",
     "PS1=$'%K{black}%F{white} u@vm %K{blue}%F{black}\ue0b0%F{white} %~ %k%F{blue}\ue0b0%f '\n"},
    // A blank line, the directory, then the mark; the title from precmd.
    {"zsh-pure",
     "PS1=$'\\n%F{blue}%~%f\\n%F{magenta}\u276f%f '\n"
     "__k_title() { print -Pn '\\e]0;u@vm: %~\\a'; }\nprecmd_functions+=(__k_title)\n"},
};
// fish's functions; fish-right keeps fish's own prompt.
const std::map<std::string, std::string> kPromptFish = {
    {"fish-right",
     "function fish_right_prompt; set_color brblack; printf '(main) %s' (date +%H:%M:%S); set_color normal; end; "},
    {"fish-took",
     "function fish_right_prompt; set_color yellow; printf 'took %sms' $CMD_DURATION; set_color normal; end; "},
    {"fish-lambda",
     "function fish_prompt; set_color cyan; printf '%s' (prompt_pwd); set_color normal; printf ' \u03bb '; end; "
     "function fish_title; echo u@vm: (prompt_pwd); end; "},
    {"fish-twoline", "function fish_prompt; echo; set_color green; printf 'u@vm %s\\n' (prompt_pwd); "
                     "set_color normal; printf '$ '; end; "},
};
const std::map<std::string, std::string> kPromptDash = {{"dash-dir", "u@vm:$PWD$ "}};

std::optional<ShellSetup> promptSetup(const std::string& shell, bool markers, const fs::path& home,
                                      const std::vector<std::string>& env) {
  std::string h = home.string(), truth = h + "/.truth";
  if (auto it = kPromptBash.find(shell); it != kPromptBash.end()) {
    std::string rc = "HISTFILE=" + h + "/.bash_history\nHISTCONTROL=\nHISTIGNORE=\nshopt -s cmdhist lithist\n" +
                     bashTruth(truth) + (markers ? bashMarkers() : "PROMPT_COMMAND=__k_truth\n") + "PS1='" +
                     it->second + "'\n";
    if (shell == "bash-trap" && markers)
      rc += "__k_armed=\n"
            "__k_pre() { [ -n \"$__k_armed\" ] || return 0; __k_armed=; printf '\\033]133;E;%s\\007\\033]133;C\\007'"
            " \"$(HISTTIMEFORMAT= history 1 | sed '1s/^ *[0-9]* *//' | base64 -w0)\"; }\n"
            "trap '__k_pre' DEBUG\n"
            "PROMPT_COMMAND='__k_st=$?; __k_truth; printf \"\\033]133;D;%s\\007\" \"$__k_st\"; __k_armed=1'\n";
    if (shell == "bash-rebuilt")
      rc += "__k_ps1() { local r; r=$(date +%H:%M:%S); PS1='\\[\\e7\\e['$((COLUMNS - ${#r}))'G\\e[90m'$r'\\e[0m\\e8\\]u@vm:\\w$ '; }\n"
            "PROMPT_COMMAND+='; __k_ps1'\n";
    if (shell == "bash-title")
      rc += "__k_title() { printf '\\033]0;u@vm: %s\\007\\033]7;file://vm%s\\007' \"${PWD/#$HOME/\\~}\" \"$PWD\"; }\n"
            "PROMPT_COMMAND+='; __k_title'\n";
    std::ofstream(home / ".bashrc") << rc;
    return ShellSetup{{"bash", "--noprofile", "--rcfile", h + "/.bashrc", "-i"}, env};
  }
  if (auto it = kPromptZsh.find(shell); it != kPromptZsh.end()) {
    std::string rc = it->second + "setopt nobeep\n"
                     "preexec() { print -rn -- \"$1\" >> " + truth + "; print -rn -- $'\\0' >> " + truth + "; ";
    if (markers) rc += "printf '\\033]133;E;%s\\007\\033]133;C\\007' \"$(print -rn -- \"$1\" | base64 -w0)\"; ";
    rc += "}\n";
    if (markers) rc += "precmd() { printf '\\033]133;D;%s\\007' \"$?\"; }\n";
    std::ofstream(home / ".zshrc") << rc;
    std::vector<std::string> e = env;
    e.push_back("ZDOTDIR=" + h);
    return ShellSetup{{"zsh", "-i"}, e};
  }
  if (auto it = kPromptFish.find(shell); it != kPromptFish.end()) {
    std::string init = "function fish_greeting; end; " + it->second +
                       "function __k_pre --on-event fish_preexec; printf '%s\\0' $argv >> " + truth + "; ";
    if (markers) init += "printf '\\e]133;E;%s\\a\\e]133;C\\a' (printf '%s' $argv | base64 -w0); ";
    init += "end; ";
    if (markers) init += "function __k_post --on-event fish_postexec; printf '\\e]133;D;%s\\a' $status; end; ";
    return ShellSetup{{"fish", "--no-config", "-i", "-C", init}, env};
  }
  if (auto it = kPromptDash.find(shell); it != kPromptDash.end()) {
    std::vector<std::string> e = env;
    e.push_back("PS1=" + it->second);
    return ShellSetup{{"dash", "-i"}, e};
  }
  return std::nullopt;
}

std::vector<Scenario> aroundPromptScenarios(const std::string& shell, bool markers) {
  bool isBash = shell.rfind("bash", 0) == 0, isZsh = shell.rfind("zsh", 0) == 0;
  bool isDash = shell.rfind("dash", 0) == 0;
  std::vector<Scenario> s;
  {
    // A job in the background: its start ("[1] 1234"), then its end told
    // once the next command is done (bash, dash: as its output, unless the
    // markers say the command ended before), or at once over the prompt
    // (zsh, fish); once while the shell waits and once in the middle of a
    // line being typed.
    std::string done = isBash && !markers ? "\n[1]+  Done                    sleep 1"
                       : isDash ? "\n[1] + Done                       sleep 1"
                                : "";
    s.push_back({"jobs",
                 {{'t', "sleep 1 &"}, {'e', ""}, {'z', "1500"}, {'t', "echo a"}, {'e', ""}, {'t', "sleep 1 &"},
                  {'e', ""}, {'t', "echo "}, {'z', "1500"}, {'t', "typed"}, {'e', ""}, {'t', "echo b"}, {'e', ""}},
                 {{"", "*", true}, {"", "a" + done}, {"", "*", true}, {"", "typed" + done}, {"", "b"}},
                 {"sleep 1 &", "echo a", "sleep 1 &", "echo typed", "echo b"}});
  }
  {
    // Failing commands; zsh told to show their status.
    std::vector<Act> acts;
    std::vector<SessionWant> want;
    std::vector<std::string> dash;
    if (isZsh) {
      acts = {{'t', "setopt printexitvalue"}, {'e', ""}};
      want.push_back({"", ""});
    }
    for (const char* c : {"false", "sh -c 'exit 3'", "echo ok"}) {
      acts.push_back({'t', c});
      acts.push_back({'e', ""});
      dash.push_back(c);
    }
    want.push_back({"", isZsh ? "zsh: exit 1" : ""});
    want.push_back({"", isZsh ? "zsh: exit 3     sh -c 'exit 3'" : ""});
    want.push_back({"", "ok"});
    s.push_back({"exit-status", acts, want, dash});
  }
  {
    // A nested shell left with Ctrl-D on an empty line.
    std::string inner = isBash ? "bash --norc --noprofile" : isZsh ? "zsh -f" : "sh";
    Scenario sc{"nested-eof",
                {{'t', inner}, {'e', ""}, {'t', "echo inner"}, {'e', ""}, {'k', "\x04"}, {'w', ""},
                 {'t', "echo outer"}, {'e', ""}},
                {{"", ""}, {"", "inner"}, {"", "outer"}},
                {inner, "echo inner", "echo outer"}};
    sc.othersRan = {{1, "echo inner"}};
    s.push_back(sc);
  }
  {
    // Into a directory with a blank in its name (by Tab, which escapes the
    // blank) and one with a non-ASCII name; the prompt shows both.
    std::vector<Act> into = isDash ? std::vector<Act>{{'t', "cd 'my dir'"}, {'e', ""}}
                                   : std::vector<Act>{{'t', "cd my"}, {'k', "\t"}, {'w', ""}, {'e', ""}};
    std::vector<Act> acts = into;
    for (const char* c : {"pwd", "cd ../donn\u00e9es", "ls", "cd", "echo home"}) {
      acts.push_back({'t', c});
      acts.push_back({'e', ""});
    }
    s.push_back({"cd-odd",
                 acts,
                 {{"", ""}, {"", "@HOME@/my dir"}, {"", ""}, {"", ""}, {"", ""}, {"", "home"}},
                 {"cd 'my dir'", "pwd", "cd ../donn\u00e9es", "ls", "cd", "echo home"}});
  }
  return s;
}

void prepareOddDirs(const fs::path& home) {
  fs::create_directories(home / "my dir");
  fs::create_directories(home / "donn\u00e9es");
}

// Every shell with a prompt of its own, through these of the scenarios.
const std::set<std::string> kPromptScenarios = {"basic", "history", "tab-list", "interrupt", "narrow",
                                                "typed-ahead", "paste", "jobs", "exit-status"};

// In the order they were added: each one's speeds go on from the last one's.
std::vector<std::string> promptShells() {
  return {"bash-blankdir", "bash-git",   "bash-lambda", "bash-long",    "bash-starship", "bash-time",
          "bash-title",    "zsh-arrow",  "zsh-default", "zsh-pure",     "zsh-time",      "fish-lambda",
          "fish-right",    "fish-twoline", "dash-dir",  "zsh-powerline"};
}

// ---- programs and typing as users have them ----
// Kept apart from the scenarios above; recorded for the four shells'
// own prompts only, at the speeds each scenario names.

struct UserScenario {
  Scenario sc;
  std::set<std::string> speeds;
};

std::vector<UserScenario> userScenarios(const std::string& shell) {
  bool isZsh = shell == "zsh", isDash = shell == "dash", isFish = shell == "fish", isBash = shell == "bash";
  std::vector<UserScenario> u;
  const std::set<std::string> human = {"human"}, typing = {"human", "burst"}, all = {"human", "burst", "delay"};
  auto loop = [&](const std::string& var, const std::string& words, const std::string& body) {
    return isFish ? "for " + var + " in " + words + "; " + body + "; end"
                  : "for " + var + " in " + words + "; do " + body + "; done";
  };
  // A REPL: a block over several lines, a blank line to end it, a call.
  u.push_back({{"python-repl",
                {{'t', "python3 -q"}, {'e', ""}, {'t', "def f(x):"}, {'e', ""}, {'t', "    return x * 2"}, {'e', ""},
                 {'e', ""}, {'t', "f(21)"}, {'e', ""}, {'t', "exit()"}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                {{"", "*", true}, {"", "after"}},
                {"python3 -q", "echo after"}},
               typing});
  u.push_back({{"bc",
                {{'t', "bc -q"}, {'e', ""}, {'t', "2+3"}, {'e', ""}, {'t', "7*6"}, {'e', ""}, {'t', "quit"}, {'e', ""},
                 {'t', "echo after"}, {'e', ""}},
                {{"", "*", true}, {"", "after"}},
                {"bc -q", "echo after"}},
               human});
  {
    std::string rl = isFish ? "while read -l l; echo \"got $l\"; end" : "while read -r l; do echo \"got $l\"; done";
    u.push_back({{"read-loop",
                  {{'t', rl}, {'e', ""}, {'t', "a"}, {'e', ""}, {'t', "b c"}, {'e', ""}, {'k', "\x04"}, {'w', ""},
                   {'t', "echo after"}, {'e', ""}},
                  // The lines typed into it are no output of its own; fish's
                  // read draws them behind a prompt of its own.
                  {{"", isFish ? "read> a\ngot a\nread> b c\ngot b c\nread> " : "got a\ngot b c"}, {"", "after"}},
                  {rl, "echo after"}},
                 typing});
  }
  // Full-screen programs entered and left.
  u.push_back({{"vi-edit",
                {{'t', "vi -u NONE -N new.txt"}, {'e', ""}, {'t', "ifirst line"}, {'k', "\r"}, {'t', "second"},
                 {'k', "\x1b"}, {'t', ":wq"}, {'e', ""}, {'t', "cat new.txt"}, {'e', ""}},
                {{"", "*", true}, {"", "first line\nsecond"}},
                {"vi -u NONE -N new.txt", "cat new.txt"}},
               human});
  u.push_back({{"top",
                {{'t', "top"}, {'e', ""}, {'z', "1500"}, {'k', "q"}, {'w', ""}, {'t', "echo after"}, {'e', ""}},
                {{"", "*", true}, {"", "after"}},
                {"top", "echo after"}},
               human});
  u.push_back({{"less-search",
                {{'t', "seq 1 500 | less"}, {'e', ""}, {'t', "/250"}, {'e', ""}, {'t', "n"}, {'w', ""}, {'k', "G"},
                 {'w', ""}, {'k', "q"}, {'w', ""}, {'t', "echo after"}, {'e', ""}},
                {{"", "*", true}, {"", "after"}},
                {"seq 1 500 | less", "echo after"}},
               human});
  u.push_back({{"man",
                {{'t', "man ls"}, {'e', ""}, {'z', "500"}, {'k', " "}, {'w', ""}, {'k', "q"}, {'w', ""},
                 {'t', "echo after"}, {'e', ""}},
                {{"", "*", true}, {"", "after"}},
                {"man ls", "echo after"}},
               human});
  u.push_back({{"watch",
                {{'t', "watch -n 0.2 echo tick"}, {'e', ""}, {'z', "1200"}, {'k', "\x03"}, {'w', ""},
                 {'t', "echo after"}, {'e', ""}},
                {{"", "*", true}, {"", "after"}},
                {"watch -n 0.2 echo tick", "echo after"}},
               human});
  // Output rewritten in place: a progress count over CR, then a spinner
  // cleared with erase-to-end-of-line.
  {
    std::string prog = loop("i", "1 2 3", "printf '\\r%d%%' $i; sleep 0.1") + "; echo";
    std::string spin = "printf 'working...'; sleep 0.2; printf '\\r\\033[Kdone\\n'";
    u.push_back({{"progress",
                  {{'t', prog}, {'e', ""}, {'t', spin}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                  {{"", "3%"}, {"", "done"}, {"", "after"}},
                  {prog, spin, "echo after"}},
                 all});
  }
  u.push_back({{"color",
                {{'t', "ls --color=always t"}, {'e', ""}, {'t', "grep --color=always pri t/apricot.txt"}, {'e', ""},
                 {'t', "printf '\\033[1;31mred\\033[0m plain\\033[K\\n'"}, {'e', ""}},
                {{"", "apple.txt  apricot.txt"}, {"", "apricot"}, {"", "red plain"}},
                {"ls --color=always t", "grep --color=always pri t/apricot.txt",
                 "printf '\\033[1;31mred\\033[0m plain\\033[K\\n'"}},
               human});
  u.push_back({{"tabs",
                {{'t', "printf 'a\\tb\\tc\\n1\\t22\\t333\\n'"}, {'e', ""}, {'t', "echo end"}, {'e', ""}},
                {{"", "a\tb\tc\n1\t22\t333"}, {"", "end"}},
                {"printf 'a\\tb\\tc\\n1\\t22\\t333\\n'", "echo end"}},
               human});
  u.push_back({{"cjk-emoji",
                {{'t', "echo 日本語の文字 and 한글"}, {'e', ""}, {'t', "echo 🎉 party 😀"}, {'e', ""},
                 {'t', "printf '%s|%s\\n' 中 文"}, {'e', ""}},
                {{"", "日本語の文字 and 한글"}, {"", "🎉 party 😀"}, {"", "中|文"}},
                {"echo 日本語の文字 and 한글", "echo 🎉 party 😀", "printf '%s|%s\\n' 中 文"}},
               typing});
  {
    std::string seq;
    // Output is kept up to 500 characters.
    for (int i = 1; seq.size() < 500; ++i) seq += (i > 1 ? "\n" : "") + std::to_string(i);
    seq.resize(500);
    while (seq.back() == '\n') seq.pop_back();
    u.push_back({{"long-output",
                  {{'t', "seq 1 3000"}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                  {{"", seq}, {"", "after"}},
                  {"seq 1 3000", "echo after"}},
                 human});
  }
  u.push_back({{"prompt-output",
                {{'t', "echo 'u@vm:~$ '"}, {'e', ""}, {'t', "printf 'u@vm:~$ ls\\n$ \\n'"}, {'e', ""},
                 {'t', "echo next"}, {'e', ""}},
                {{"", "u@vm:~$ "}, {"", "u@vm:~$ ls\n$ "}, {"", "next"}},
                {"echo 'u@vm:~$ '", "printf 'u@vm:~$ ls\\n$ \\n'", "echo next"}},
               typing});
  u.push_back({{"no-newline",
                {{'t', "printf 'one\\ntwo'"}, {'e', ""}, {'t', "printf part"}, {'e', ""}, {'t', "echo whole"},
                 {'e', ""}},
                {{"", "one\ntwo"}, {"", "part"}, {"", "whole"}},
                {"printf 'one\\ntwo'", "printf part", "echo whole"}},
               typing});
  // Typing as people do.
  if (!isDash) {
    u.push_back({{"typos",
                  {{'t', "ecoh"}, {'k', "\x7f"}, {'k', "\x7f"}, {'t', "ho helo"}, {'k', "\x7f"}, {'k', "\x7f"},
                   {'t', "llo"}, {'e', ""}, {'t', "echo wrong"}, {'k', "\x1b\x7f"}, {'t', "right"}, {'e', ""},
                   {'t', "echo xyz"}, {'k', "\x7f"}, {'k', "\x7f"}, {'k', "\x7f"}, {'k', "\x7f"}, {'k', "\x7f"},
                   {'t', "o abc"}, {'e', ""}},
                  {{"", "hello"}, {"", "right"}, {"", "abc"}},
                  {}},
                 all});
    u.push_back({{"up-down",
                  {{'t', "echo one"}, {'e', ""}, {'t', "echo two"}, {'e', ""}, {'t', "echo three"}, {'e', ""},
                   {'k', "\x1b[A"}, {'w', ""}, {'k', "\x1b[A"}, {'w', ""}, {'k', "\x1b[B"}, {'w', ""}, {'e', ""}},
                  {{"", "one"}, {"", "two"}, {"", "three"}, {"", "three"}},
                  {}},
                 typing});
  } else {
    u.push_back({{"typos",
                  {{'t', "ecoh"}, {'k', "\x7f"}, {'k', "\x7f"}, {'t', "ho helo"}, {'k', "\x7f"}, {'k', "\x7f"},
                   {'t', "llo"}, {'e', ""}, {'t', "echo wrong"}, {'k', "\x17"}, {'t', "right"}, {'e', ""}},
                  {{"", "hello"}, {"", "right"}},
                  {"echo hello", "echo right"}},
                 all});
  }
  if (isFish) {
    // fish's search: Ctrl-R's pager, and Up with a prefix typed.
    u.push_back({{"search",
                  {{'t', "echo needle-week"}, {'e', ""}, {'t', "echo other"}, {'e', ""}, {'k', "\x12"}, {'t', "wee"},
                   {'w', ""}, {'e', ""}, {'e', ""}, {'t', "echo need"}, {'k', "\x1b[A"}, {'w', ""}, {'e', ""}},
                  {{"", "needle-week"}, {"", "other"}, {"", "needle-week"}, {"", "need"}},
                  {}},
                 typing});
  }
  if (isZsh || isBash) {
    // Ctrl-R found, then edited; !! and sudo !! (the password at its prompt).
    u.push_back({{"search-edit",
                  {{'t', "echo needle-week"}, {'e', ""}, {'t', "echo other"}, {'e', ""}, {'k', "\x12"}, {'t', "dle"},
                   {'w', ""}, {'k', "\x05"}, {'t', " more"}, {'e', ""}},
                  {{"", "needle-week"}, {"", "other"}, {"", "needle-week more"}},
                  {}},
                 typing});
    u.push_back({{"bang",
                  {{'t', "echo bang"}, {'e', ""}, {'t', "!!"}, {'e', ""}, {'t', "ls d"}, {'e', ""}, {'t', "sudo !!"},
                   {'e', ""}, {'s', "Tq8wE5rY"}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                  {{"", "bang"}, {"", "*", true}, {"", "notes.txt  readme.txt"}, {"", "*", true}, {"", "after"}},
                  {}},
                 typing});
  }
  {
    std::string orr = isFish ? "false; and echo no; or echo yes" : "false && echo no || echo yes";
    std::string red = isFish ? "echo x > f.txt; cat < f.txt" : "echo x > f.txt; cat < f.txt";
    std::string err = isFish ? "ls /nope 2>&1 | wc -l" : "ls /nope 2>&1 | wc -l";
    u.push_back({{"lists-pipes",
                  {{'t', "echo a; echo b"}, {'e', ""}, {'t', orr}, {'e', ""}, {'t', "printf 'b\\na\\n' | sort | head -n 5"},
                   {'e', ""}, {'t', red}, {'e', ""}, {'t', err}, {'e', ""}},
                  {{"", "a\nb"}, {"", "yes"}, {"", "a\nb"}, {"", "x"}, {"", "1"}},
                  {"echo a; echo b", orr, "printf 'b\\na\\n' | sort | head -n 5", red, err}},
                 typing});
  }
  {
    // The next command typed, and entered, while the one before still prints.
    std::string slow = loop("i", "1 2 3 4", "echo p$i; sleep 0.3");
    u.push_back({{"type-while-printing",
                  {{'t', slow}, {'k', "\r"}, {'z', "400"}, {'t', "echo next"}, {'k', "\r"}, {'w', ""}, {'t', "echo end"},
                   {'e', ""}},
                  {{"", "p1\np2\np3\np4"}, {"", "next"}, {"", "end"}},
                  {slow, "echo next", "echo end"}},
                 all});
  }
  return u;
}

// ---- what real sessions hold beyond that ----
// Blocks and case statements typed over several lines, a pager that stays
// on the main screen, right prompts whose text changes, definitions, kill
// and yank, joined emoji, pastes that end in their own newline, dash's raw
// keys, and terminals of other sizes.

std::vector<Scenario> realScenarios(const std::string& shell) {
  bool isFish = shell.rfind("fish", 0) == 0, isDash = shell.rfind("dash", 0) == 0;
  std::vector<Scenario> s;
  std::vector<std::string> block =
      isFish ? std::vector<std::string>{"for f in t/*.txt", "echo \"== $f\"", "wc -c < $f", "end"}
             : std::vector<std::string>{"for f in t/*.txt", "do echo \"== $f\"", "wc -c < $f", "done"};
  auto joined = [](const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += (out.empty() ? "" : "\n") + l;
    return out;
  };
  auto typedLines = [](const std::vector<std::string>& ls) {
    std::vector<Act> acts;
    for (const auto& l : ls) {
      acts.push_back({'t', l});
      acts.push_back({'e', ""});
    }
    return acts;
  };
  {
    std::vector<Act> acts = typedLines(block);
    acts.push_back({'t', "echo after"});
    acts.push_back({'e', ""});
    s.push_back({"block-lines", acts, {{"", "== t/apple.txt\n6\n== t/apricot.txt\n8"}, {"", "after"}},
                 {joined(block), "echo after"}});
  }
  {
    std::vector<std::string> c = isFish ? std::vector<std::string>{"switch $HOME", "case '/home/*'", "echo home",
                                                                    "case '*'", "echo elsewhere", "end"}
                                        : std::vector<std::string>{"case \"$HOME\" in", "/home/*) echo home ;;",
                                                                   "*) echo elsewhere ;;", "esac"};
    std::vector<Act> acts = typedLines(c);
    for (const char* l : {"cd ..", "pwd"}) {
      acts.push_back({'t', l});
      acts.push_back({'e', ""});
    }
    s.push_back({"case-lines", acts, {{"", "elsewhere"}, {"", ""}, {"", "/tmp"}}, {joined(c), "cd ..", "pwd"}});
  }
  s.push_back({"pager-main",
               {{'t', "seq 1 100 | env LESS=FRX less"}, {'e', ""}, {'k', " "}, {'w', ""}, {'k', "q"}, {'w', ""},
                {'t', "cd .."}, {'e', ""}, {'t', "pwd"}, {'e', ""}},
               {{"", "*", true}, {"", ""}, {"", "/tmp"}},
               {"seq 1 100 | env LESS=FRX less", "cd ..", "pwd"}});
  s.push_back({"right-slow",
               {{'t', "sleep 2; echo after-sleep"}, {'e', ""}, {'z', "2000"}, {'w', ""}, {'t', "echo next"}, {'e', ""}},
               {{"", "after-sleep"}, {"", "next"}},
               {"sleep 2; echo after-sleep", "echo next"}});
  {
    std::vector<std::string> def = isFish ? std::vector<std::string>{"function greet", "echo \"hello, $argv\"", "end"}
                                          : std::vector<std::string>{"greet() {", "echo \"hello, $1\"", "}"};
    std::string one = isFish ? "function login; echo in; end" : "login() { echo in; }";
    std::vector<Act> acts = typedLines(def);
    for (const std::string& l : {std::string("greet you"), one, std::string("login")}) {
      acts.push_back({'t', l});
      acts.push_back({'e', ""});
    }
    s.push_back({"function-def", acts, {{"", ""}, {"", "hello, you"}, {"", ""}, {"", "in"}},
                 {joined(def), "greet you", one, "login"}});
  }
  if (!isDash) {
    s.push_back({"kill-yank",
                 {{'t', "echo first "}, {'k', "\x17"}, {'w', ""}, {'t', "second "}, {'k', "\x19"}, {'w', ""},
                  {'e', ""}, {'t', "echo end"}, {'e', ""}},
                 {{"", "second first"}, {"", "end"}},
                 {}});
    s.push_back({"zwj",
                 {{'t', "echo \U0001F469\u200D\U0001F4BB deploy"}, {'e', ""}, {'t', "echo end"}, {'e', ""}},
                 {{"", "\U0001F469\u200D\U0001F4BB deploy"}, {"", "end"}},
                 {}});
    std::string pasted = isFish ? "for i in 1 2\recho n$i\rend\r" : "echo p1\r";
    s.push_back({"paste-newline",
                 {{'p', pasted}, {'w', ""}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                 {{"", isFish ? "n1\nn2" : "p1"}, {"", "after"}},
                 {}});
    // Pastes the line editor shows away from the prompt's row or column: a
    // nested block (fish indents its inner lines), the same ended by its own
    // line break, and a paste into the middle of a typed line.
    std::string nested = isFish ? "if true\rfor i in 1 2\recho n$i\rend\rend"
                                : "if true\rthen for i in 1 2\rdo echo n$i\rdone\rfi";
    s.push_back({"paste-block",
                 {{'p', nested}, {'w', ""}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                 {{"", "n1\nn2"}, {"", "after"}},
                 {}});
    s.push_back({"paste-block-newline",
                 {{'p', nested + "\r"}, {'w', ""}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                 {{"", "n1\nn2"}, {"", "after"}},
                 {}});
    s.push_back({"paste-middle",
                 {{'t', "echo end"}, {'k', "\x1b[D"}, {'k', "\x1b[D"}, {'k', "\x1b[D"}, {'w', ""}, {'p', "mid "},
                  {'w', ""}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                 {{"", "mid end"}, {"", "after"}},
                 {}});
  }
  if (!isFish && !isDash) {
    // vi mode as users edit in it: a word changed, the end appended, the
    // line recalled from history and appended to again.
    s.push_back({"vi-change",
                 {{'t', "set -o vi"}, {'e', ""}, {'t', "echo one two"}, {'k', "\x1b"}, {'w', ""}, {'t', "b"},
                  {'t', "cw"}, {'t', "three"}, {'k', "\x1b"}, {'w', ""}, {'t', "A"}, {'t', " four"}, {'e', ""},
                  {'k', "\x1b"}, {'w', ""}, {'t', "k"}, {'w', ""}, {'t', "A"}, {'t', " again"}, {'e', ""},
                  {'t', "echo x1"}, {'k', "\x1b"}, {'w', ""}, {'t', "x"}, {'t', "a"}, {'t', "2"}, {'e', ""},
                  {'t', "echo end"}, {'e', ""}},
                 {{"", "*", true}, {"", "*", true}, {"", "*", true}, {"", "*", true}, {"", "end"}},
                 {}});
  }
  if (isDash) {
    // No line editor: an arrow key goes into the line as it is.
    s.push_back({"raw-arrow",
                 {{'t', "echo ab"}, {'k', "\x1b[D"}, {'t', "c"}, {'e', ""}, {'t', "echo end"}, {'e', ""}},
                 {{"", "*", true}, {"", "end"}},
                 {"echo ab\x1b[Dc", "echo end"}});
  }
  // Other sizes.
  {
    Scenario big = s.front();
    big.name = "block-lines-120x40";
    big.cols = 120;
    big.rows = 40;
    s.push_back(big);
    Scenario small{"basic-60x20",
                   {{'t', "echo hello"}, {'e', ""}, {'t', "echo " + std::string(70, 'w')}, {'e', ""},
                    {'t', "cat d/readme.txt"}, {'e', ""}},
                   {{"", "hello"}, {"", std::string(70, 'w')}, {"", "read me"}},
                   {"echo hello", "echo " + std::string(70, 'w'), "cat d/readme.txt"}};
    small.cols = 60;
    small.rows = 20;
    s.push_back(small);
  }
  return s;
}

// Over ssh: the password at ssh's prompt first, then what users do there
// (the kinds named, or the first ones when none are).
std::vector<Scenario> sshScenarios(const std::set<std::string>& kinds = {}) {
  std::vector<Scenario> out;
  for (Scenario sc : realScenarios("bash")) {
    if (kinds.empty() ? sc.name != "block-lines" && sc.name != "case-lines" && sc.name != "function-def" &&
                            sc.name != "pager-main" && sc.name != "right-slow"
                      : !kinds.count(sc.name))
      continue;
    sc.acts.insert(sc.acts.begin(), {{'w', ""}, {'s', "@PASSWORD@"}, {'e', ""}, {'w', ""}});
    // The test user's home is under /home.
    for (auto& w : sc.want) {
      if (w.output == "elsewhere") w.output = "home";
      if (w.output == "/tmp") w.output = "/home";
    }
    sc.name = "login-" + sc.name;
    out.push_back(sc);
  }
  if (!kinds.empty()) return out;
  Scenario basic{"login-basic",
                 {{'w', ""}, {'s', "@PASSWORD@"}, {'e', ""}, {'w', ""}, {'t', "echo hello"}, {'e', ""},
                  {'t', "cat d/readme.txt"}, {'e', ""}, {'t', "sudo true"}, {'e', ""}, {'s', "Lp3vZ8qN"}, {'e', ""},
                  {'t', "seq 1 3000"}, {'e', ""}, {'t', "echo after"}, {'e', ""}},
                 {{"", "hello"}, {"", "read me"}, {"", "*", true}, {"", "*", true}, {"", "after"}},
                 {}};
  out.push_back(basic);
  return out;
}

// dash: wide characters the terminal's line discipline echoes and erases.
Scenario dashWideScenario() {
  return {"wide-line",
          {{'t', "echo \u4f60\u597d ok"}, {'e', ""}, {'t', "echo a\u4f60b"}, {'e', ""}, {'t', "echo \u5bbdx"},
           {'k', "\x7f"}, {'t', "\u5b57"}, {'e', ""}, {'t', "echo end"}, {'e', ""}},
          {{"", "\u4f60\u597d ok"}, {"", "a\u4f60b"}, {"", "\u5bbd\u5b57"}, {"", "end"}},
          {"echo \u4f60\u597d ok", "echo a\u4f60b", "echo \u5bbd\u5b57", "echo end"}};
}

// Wide characters in the commands and their output, the shell's output read
// a few bytes at a time: characters cut between two chunks.
Scenario wideCutScenario(bool overSsh) {
  Scenario sc{"wide-cut",
              {{'t', "echo \u4f60\u597d ok"}, {'e', ""}, {'t', "echo a\u4f60b"}, {'e', ""},
               {'t', "printf '%s\\n' \u4f60\u597d\u4e16\u754c\u4f60\u597d\u4e16\u754c \u00e9t\u00e9"}, {'e', ""},
               {'t', "echo end"}, {'e', ""}},
              {{"", "\u4f60\u597d ok"}, {"", "a\u4f60b"}, {"", "\u4f60\u597d\u4e16\u754c\u4f60\u597d\u4e16\u754c\n\u00e9t\u00e9"},
               {"", "end"}},
              {"echo \u4f60\u597d ok", "echo a\u4f60b",
               "printf '%s\\n' \u4f60\u597d\u4e16\u754c\u4f60\u597d\u4e16\u754c \u00e9t\u00e9", "echo end"}};
  sc.readMax = 7;
  if (overSsh) {
    sc.name = "login-wide-cut";
    sc.acts.insert(sc.acts.begin(), {{'w', ""}, {'s', "@PASSWORD@"}, {'e', ""}, {'w', ""}});
  }
  return sc;
}

// A shell without markers inside a session that has them: su - to the test
// user, and ssh to the test server, a few commands there, exit, then one outside.
std::vector<Scenario> nestedLoginScenarios() {
  std::vector<Scenario> out;
  std::vector<Act> inside = {{'t', "echo inner"}, {'e', ""}, {'t', "cd /tmp"}, {'e', ""}, {'t', "pwd"},
                             {'e', ""},           {'t', "exit"}, {'e', ""}, {'w', ""}, {'t', "echo outer"},
                             {'e', ""}};
  std::vector<SessionWant> want = {{"", "*", true}, {"", "inner"}, {"", ""}, {"", "/tmp"}, {"", "*", true},
                                   {"", "outer"}};
  Scenario su{"nested-su", {{'t', "su - @USER@"}, {'e', ""}, {'w', ""}}, want, {}};
  su.acts.insert(su.acts.end(), inside.begin(), inside.end());
  su.innerAt = 1;
  out.push_back(su);
  Scenario ssh{"nested-ssh",
               {{'t', "ssh -tt -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
                      " -o PubkeyAuthentication=no -p @PORT@ @USER@@127.0.0.1"},
                {'e', ""}, {'w', ""}, {'s', "@PASSWORD@"}, {'e', ""}, {'w', ""}},
               want, {}};
  ssh.acts.insert(ssh.acts.end(), inside.begin(), inside.end());
  ssh.innerAt = 1;
  out.push_back(ssh);
  return out;
}

void prepareHome(const fs::path& home) {
  fs::create_directories(home / "d");
  fs::create_directories(home / "bin");
  std::ofstream(home / "d" / "readme.txt") << "read me\n";
  std::ofstream(home / "d" / "notes.txt") << "one\ntwo\n";
  // Two names that share a start, for Tab's list.
  fs::create_directories(home / "t");
  std::ofstream(home / "t" / "apple.txt") << "apple\n";
  std::ofstream(home / "t" / "apricot.txt") << "apricot\n";
  fs::create_directories(home / "deep" / std::string(30, 'p') / std::string(30, 'q'));
  fs::path sudo = home / "bin" / "sudo";
  std::ofstream(sudo) << kFakeSudo;
  fs::permissions(sudo, fs::perms::owner_all);
  prepareOddDirs(home);
}

// A login over a real sshd on loopback: ssh -tt as the terminal's program,
// the password typed at its prompt, the test user's login bash with its own
// dotfiles (the session's hooks in them), motd and all. One server for the run.
testsupport::Sshd& loginServer() {
  static testsupport::Sshd server;
  return server;
}

ShellSetup sshSetup(bool markers, const fs::path& home) {
  setupShell("bash", markers, home);  // its .bashrc, for the remote login shell
  std::ofstream(home / ".bashrc", std::ios::app)
      << "export PATH=$HOME/bin:$PATH LANG=C.UTF-8 INPUTRC=/dev/null TERM=xterm-256color\n";
  std::ofstream(home / ".bash_profile") << "[ -f ~/.bashrc ] && . ~/.bashrc\n";
  testsupport::chownToUser(home.string());
  const auto& u = testsupport::Sshd::user();
  return {{"ssh", "-tt", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
           "LogLevel=ERROR", "-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password,keyboard-interactive",
           "-p", std::to_string(loginServer().port()), u.name + "@127.0.0.1"},
          {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=/tmp"}};
}

// The test user's name, password and the server's port for the scenarios' text.
std::string withLogin(std::string t) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"@USER@", ""}, {"@PORT@", ""}}) {
    for (size_t at = t.find(key); at != std::string::npos; at = t.find(key)) {
      if (value.empty())
        value = key == "@USER@" ? testsupport::Sshd::user().name : std::to_string(loginServer().port());
      t.replace(at, key.size(), value);
    }
  }
  return t;
}

bool record(const std::string& shell, bool markers, const Speed& speed, const Scenario& sc, const fs::path& outDir) {
  std::string name = shell + "-" + (markers ? "markers" : "plain") + "-" + speed.name + "-" + sc.name;
  bool overSsh = shell == "bash-ssh";
  fs::path userHome;
  if (sc.innerAt > 0) {
    // The inner shell's home: its login bash, no markers, its own list.
    userHome = testsupport::Sshd::user().home;
    for (const auto& e : fs::directory_iterator(userHome)) fs::remove_all(e.path());
    prepareHome(userHome);
    sshSetup(false, userHome);
  }
  fs::path home;
  if (overSsh) {
    home = testsupport::Sshd::user().home;
    for (const auto& e : fs::directory_iterator(home)) fs::remove_all(e.path());
  } else {
    char tmpl[] = "/tmp/shellcorpus-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    home = tmpl;
  }
  prepareHome(home);
  std::string base = shell == "bash-default" ? "bash" : shell;
  ShellSetup setup = overSsh ? sshSetup(markers, home) : setupShell(shell, markers, home);
  Run run(speed, sc.readMax);
  fs::current_path(home);  // every session starts at home, shown as "~"
  if (!run.start(setup.argv, setup.env, sc.cols, sc.rows)) return false;
  run.settle(500ms);
  Session s;
  s.name = name;
  s.shell = shell;
  s.markers = markers;
  for (const auto& a : sc.acts) {
    switch (a.op) {
      case 't': run.keys(withLogin(a.text)); break;
      case 'k': run.send(a.text); std::this_thread::sleep_for(speed.key); break;
      case 'p': run.paste(a.text); break;
      case 's': {
        std::string secret = a.text == "@PASSWORD@" ? testsupport::Sshd::user().password : a.text;
        run.keys(secret);
        s.secrets.push_back(secret);
        break;
      }
      case 'S': run.send(a.text + "\r"); s.secrets.push_back(a.text); run.settle(); break;
      case 'e': run.send("\r"); run.settle(); break;
      case 'w': run.settle(); break;
      case 'z': std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(a.text))); break;
      case 'r': {
        run.settle();
        size_t x = a.text.find('x');
        run.resize(std::stoi(a.text.substr(0, x)), std::stoi(a.text.substr(x + 1)));
        run.settle();
        break;
      }
    }
  }
  run.stop();
  std::vector<std::string> truth;
  if (shell.rfind("dash", 0) == 0) {
    truth = sc.dashTruth;
  } else {
    std::string t = slurp(home / ".truth");
    size_t start = 0;
    for (size_t z = t.find('\0'); z != std::string::npos; z = t.find('\0', start)) {
      truth.push_back(t.substr(start, z - start));
      start = z + 1;
      // bash's history keeps a here-document's closing newline, zsh's
      // preexec that of a pasted buffer: a record never ends in one.
      if (shell.rfind("bash", 0) == 0 && truth.back().size() > 1 && truth.back().back() == '\n')
        truth.back().pop_back();
      if (shell.rfind("zsh", 0) == 0)
        while (truth.back().size() > 1 && truth.back().back() == '\n') truth.back().pop_back();
    }
    for (const auto& [at, command] : sc.othersRan)
      truth.insert(truth.begin() + static_cast<std::ptrdiff_t>(std::min(at, truth.size())), command);
    if (sc.innerAt > 0) {
      std::vector<std::string> inner;
      std::string t = slurp(userHome / ".truth");
      size_t start = 0;
      for (size_t z = t.find('\0'); z != std::string::npos; z = t.find('\0', start)) {
        inner.push_back(t.substr(start, z - start));
        start = z + 1;
      }
      inner.push_back("exit");
      truth.insert(truth.begin() + static_cast<std::ptrdiff_t>(std::min(sc.innerAt, truth.size())), inner.begin(),
                   inner.end());
    }
  }
  // The secrets' own lines are no commands: the shells never ran them.
  for (size_t i = 0; i < truth.size(); ++i) {
    SessionWant w;
    w.command = truth[i];
    if (i < sc.want.size()) {
      w.output = sc.want[i].output;
      if (size_t at = w.output.find("@HOME@"); at != std::string::npos) w.output.replace(at, 6, home.string());
      w.anyOutput = sc.want[i].anyOutput;
    } else {
      w.anyOutput = true;
    }
    s.want.push_back(w);
  }
  if (truth.size() != sc.want.size())
    std::cerr << name << ": the shell ran " << truth.size() << " commands, the scenario names " << sc.want.size()
              << "\n";
  s.events = run.events();
  std::ofstream(outDir / (name + ".session"), std::ios::binary) << writeSession(s);
  fs::current_path("/");
  if (overSsh)
    for (const auto& e : fs::directory_iterator(home)) fs::remove_all(e.path());
  else
    fs::remove_all(home);
  if (!userHome.empty())
    for (const auto& e : fs::directory_iterator(userHome)) fs::remove_all(e.path());
  std::cout << name << ": " << truth.size() << " commands, " << s.events.size() << " events\n";
  return true;
}

}  // namespace
}  // namespace kelvaro::testing

int main(int argc, char** argv) {
  using namespace kelvaro::testing;
  if (argc < 2) {
    std::cerr << "usage: shellcorpus OUTDIR [FILTER]\n";
    return 2;
  }
  // The shells' commands get Ctrl-C's signal even when this runs where it
  // was ignored (started in the background): they inherit its handling.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGQUIT, SIG_DFL);
  std::filesystem::path out = std::filesystem::absolute(argv[1]);
  std::string filter = argc > 2 ? argv[2] : "";
  std::filesystem::create_directories(out);
  std::vector<Speed> speeds = {{"human", 70ms, 0ms}, {"burst", 2ms, 0ms}, {"delay", 40ms, 60ms}};
  std::set<std::string> extra = {"bash-debian", "bash-root", "bash-twoline", "zsh-rprompt", "zsh-twoline"};
  int failed = 0;
  // What real sessions hold beyond that, in the four shells and behind
  // prompts rebuilt on every line, at one speed each in turn.
  // "real:" in front of the filter records only these.
  bool onlyReal = filter.rfind("real:", 0) == 0;
  if (onlyReal) filter = filter.substr(5);
  {
    size_t turn = 0;
    for (std::string shell : {"bash", "zsh", "fish", "dash", "bash-rebuilt", "bash-trap", "zsh-took", "zsh-rprompt",
                              "fish-took", "fish-right"}) {
      for (bool markers : {false, true}) {
        if (markers && shell.rfind("dash", 0) == 0) continue;
        if (!markers && shell == "bash-trap") continue;  // without its markers it is plain bash
        for (const auto& sc : realScenarios(shell)) {
          const Speed& speed = speeds[turn++ % speeds.size()];
          std::string name = shell + "-" + (markers ? "markers" : "plain") + "-" + speed.name + "-" + sc.name;
          if (!filter.empty() && name.find(filter) == std::string::npos) continue;
          if (!record(shell, markers, speed, sc, out)) ++failed;
        }
      }
    }
  }
  // The same kinds over a real sshd (as root only: the server makes a user).
  if (kelvaro::testsupport::Sshd::unavailableReason().empty()) {
    size_t turn = 0;
    for (bool markers : {false, true})
      for (const auto& sc : sshScenarios()) {
        const Speed& speed = speeds[turn++ % speeds.size()];
        std::string name = std::string("bash-ssh-") + (markers ? "markers" : "plain") + "-" + speed.name + "-" + sc.name;
        if (!filter.empty() && name.find(filter) == std::string::npos) continue;
        if (!record("bash-ssh", markers, speed, sc, out)) ++failed;
      }
    for (std::string shell : {"bash", "zsh", "fish"})
      for (bool markers : {true, false})
        for (const auto& sc : nestedLoginScenarios()) {
          const Speed& speed = speeds[turn++ % speeds.size()];
          std::string name = shell + "-" + (markers ? "markers" : "plain") + "-" + speed.name + "-" + sc.name;
          if (!filter.empty() && name.find(filter) == std::string::npos) continue;
          if (!record(shell, markers, speed, sc, out)) ++failed;
        }
  }
  for (const auto& speed : speeds) {
    std::string name = "dash-plain-" + speed.name + "-wide-line";
    if (!filter.empty() && name.find(filter) == std::string::npos) continue;
    if (!record("dash", false, speed, dashWideScenario(), out)) ++failed;
  }
  // Characters cut between chunks: in the four shells, and over a real sshd.
  {
    size_t turn = 0;
    auto cut = [&](const std::string& shell, bool markers) {
      const Speed& speed = speeds[turn++ % speeds.size()];
      bool overSsh = shell == "bash-ssh";
      Scenario sc = wideCutScenario(overSsh);
      std::string name = shell + "-" + (markers ? "markers" : "plain") + "-" + speed.name + "-" + sc.name;
      if (!filter.empty() && name.find(filter) == std::string::npos) return;
      if (!record(shell, markers, speed, sc, out)) ++failed;
    };
    for (int i = 0; i < 3; ++i) cut("dash", false);
    for (std::string shell : {"bash", "zsh", "fish"})
      for (bool markers : {false, true}) cut(shell, markers);
    if (kelvaro::testsupport::Sshd::unavailableReason().empty())
      for (bool markers : {false, true}) cut("bash-ssh", markers);
  }
  // Editing and pasting over a real sshd.
  if (kelvaro::testsupport::Sshd::unavailableReason().empty()) {
    size_t turn = 0;
    for (bool markers : {false, true})
      for (const auto& sc : sshScenarios({"kill-yank", "zwj", "paste-newline", "paste-block", "paste-middle"})) {
        const Speed& speed = speeds[turn++ % speeds.size()];
        std::string name = std::string("bash-ssh-") + (markers ? "markers" : "plain") + "-" + speed.name + "-" + sc.name;
        if (!filter.empty() && name.find(filter) == std::string::npos) continue;
        if (!record("bash-ssh", markers, speed, sc, out)) ++failed;
      }
  }
  if (onlyReal) return failed ? 1 : 0;
  for (std::string shell : {"bash", "bash-default", "bash-debian", "bash-root", "bash-twoline", "zsh",
                            "zsh-rprompt", "zsh-twoline", "fish", "dash"}) {
    for (bool markers : {false, true}) {
      if (markers && (shell == "dash" || shell == "bash-default")) continue;
      for (const auto& speed : speeds) {
        for (const auto& sc : scenarios(shell)) {
          // The bulk output is the benchmark's: the first shells' is enough.
          if (sc.name == "bulk" && (speed.name != "human" || markers || extra.count(shell))) continue;
          std::string name = shell + "-" + (markers ? "markers" : "plain") + "-" + speed.name + "-" + sc.name;
          if (!filter.empty() && name.find(filter) == std::string::npos) continue;
          if (!record(shell, markers, speed, sc, out)) ++failed;
        }
      }
    }
  }
  // The prompts' block: the shells of their own prompt through some of the
  // scenarios, at one speed each in turn; the base shells through the
  // scenarios around prompts, without markers at two speeds.
  {
    size_t turn = 0;
    auto run = [&](const std::string& shell, bool markers, const Speed& speed, const Scenario& sc) {
      std::string name = shell + "-" + (markers ? "markers" : "plain") + "-" + speed.name + "-" + sc.name;
      if (!filter.empty() && name.find(filter) == std::string::npos) return;
      if (!record(shell, markers, speed, sc, out)) ++failed;
    };
    for (const auto& shell : promptShells()) {
      for (bool markers : {false, true}) {
        if (markers && shell.rfind("dash", 0) == 0) continue;
        std::vector<Scenario> all = scenarios(shell), around = aroundPromptScenarios(shell, markers);
        all.insert(all.end(), around.begin(), around.end());
        for (const auto& sc : all)
          if (kPromptScenarios.count(sc.name)) run(shell, markers, speeds[turn++ % speeds.size()], sc);
      }
    }
    // A few more without markers, where the prompt was hardest to tell:
    // Ctrl-L, output without a line feed, fish's continued lines.
    for (std::string shell : {"bash-lambda", "dash-dir", "fish-right", "fish-twoline"})
      for (const auto& sc : scenarios(shell)) {
        if (sc.name == "clear-screen") run(shell, false, speeds[2], sc);
        if (sc.name == "quiet-and-errors" || (sc.name == "continuation" && shell.rfind("fish", 0) == 0))
          run(shell, false, speeds[1], sc);
      }
    for (std::string shell : {"bash", "zsh", "fish", "dash"})
      for (bool markers : {false, true}) {
        if (markers && shell == "dash") continue;
        for (const auto& speed : {speeds[0], speeds[2]}) {
          if (markers && speed.name == "delay") continue;
          for (const auto& sc : aroundPromptScenarios(shell, markers)) run(shell, markers, speed, sc);
        }
      }
  }
  // Programs and typing as users have them: the four shells' own prompts.
  for (std::string shell : {"bash", "zsh", "fish", "dash"}) {
    for (bool markers : {false, true}) {
      if (markers && shell == "dash") continue;
      for (const auto& speed : speeds) {
        for (const auto& us : userScenarios(shell)) {
          if (!us.speeds.count(speed.name)) continue;
          std::string name = shell + "-" + (markers ? "markers" : "plain") + "-" + speed.name + "-" + us.sc.name;
          if (!filter.empty() && name.find(filter) == std::string::npos) continue;
          if (!record(shell, markers, speed, us.sc, out)) ++failed;
        }
      }
    }
  }
  return failed ? 1 : 0;
}
