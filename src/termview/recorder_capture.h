// The command recorder's output capture: the text a command printed, cut to
// 500 characters. A following capture (no shell markers) starts at Enter and
// ends at the next prompt; an attached one belongs to a marker-mode command
// and ends with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "termview/recorder_prompt.h"

namespace kelvaro::termview {

// What a capture delivers when it ends.
struct Sealed {
  bool attach = false;
  uint64_t seq = 0;
  std::chrono::system_clock::time_point at{};
  std::string text;
};

class EchoCap {
 public:
  static constexpr size_t kLimit = 500;
  using TimePoint = std::chrono::system_clock::time_point;

  // The session's prompt, which ends a following capture.
  void setPrompt(const SessionPrompt* p) { prompt_ = p; }
  // Starts afresh; the caller seals a running following capture first.
  void start(uint64_t seq, std::string_view command, bool attach, TimePoint at = {});
  // Part of the command's own line the shell had still to draw at Enter:
  // it comes ahead of the output and is no part of it.
  void setLateEcho(std::string lateEcho) { lateEcho_ = std::move(lateEcho); }
  // The terminal's width; 0 (unknown) means no wrapping.
  void setCols(long cols) { cols_ = cols; }
  void reset() {
    const SessionPrompt* p = prompt_;
    long cols = cols_;
    *this = EchoCap{};
    prompt_ = p;
    cols_ = cols;
  }

  // A stretch of output text (no escape sequences). Gives the result when
  // the stretch ended the capture: at a prompt (following captures only) or
  // at the limit.
  std::optional<Sealed> feed(std::string_view text);
  // Ends the capture now and gives its result; nothing unless running.
  std::optional<Sealed> seal(bool includeLine);
  // The line in progress is no output: it goes at its line feed, but for
  // the output that stood in front of the prompt on it (keep).
  void dropLine(std::string keep = {}) {
    dropLine_ = true;
    dropKeep_ = std::move(keep);
  }
  // A key that the terminal turns into a signal (Ctrl-C, Ctrl-\, Ctrl-Z)
  // was typed while the command runs: the terminal echoes it as "^C" (and
  // so on), the key and no output of the command.
  void signalKeyTyped(char key) {
    if (running() && keyEchoes_.size() < kKeyEchoLimit) keyEchoes_.push_back(static_cast<char>(key + 0x40));
  }
  static constexpr size_t kKeyEchoLimit = 8;
  // The shell may be drawing its prompt from here: its line editor began
  // (bracketed paste turned on), or it erased the screen below a line's
  // start (zsh). Up to the prompt that ends the capture, the few lines that
  // follow the last such place are the prompt's own (the first line of a
  // two-line one), no output. Bracketed paste turned off again (a program
  // leaving) forgets the place.
  // Output that ended without a line feed stays in front of the prompt on
  // its row ("abc" of "abcu@vm:~$ "): the command's last line; unless keys
  // were typed while it ran, whose echo by the terminal may be what stands
  // there.
  void promptMayStart() {
    if (!running()) return;
    mark_ = true;
    markBuf_ = buf_.size();
    markLine_ = cr_ || keysTyped_ ? std::string() : line_;
  }
  // Keys were typed while the command runs (data, when given, as typed).
  void keysTyped(std::string_view data = {});
  static constexpr size_t kRecentKeys = 32;
  static constexpr size_t kTypedEchoLimit = 256;
  // The command ends with keys typed since the last Enter (typed): no
  // program read them as a line, so the terminal's echo of them, at the end
  // of the output, is the next command's start (typed ahead), no output.
  void dropTypedTail(std::string_view typed) {
    if (!cr_ && !line_.empty() && !typed.empty() && typed.find(line_) != std::string_view::npos) {
      line_.clear();
      lineRunes_ = 0;
      linePromptByte_ = false;
    }
  }
  void forgetPromptStart() { mark_ = false; }
  // A line typed while the command ran whose echo by the terminal came
  // whole, each part at a line's start, up to its Enter (once; empty for none).
  std::string takeEchoedLine() { return std::exchange(echoedLine_, std::string()); }
  // The row was erased (ESC [ K): once the cursor went back to its start,
  // nothing the line held stays on it.
  void rowErased() {
    if (!cr_) return;
    line_.clear();
    lineRunes_ = 0;
    linePromptByte_ = false;
  }
  // The cursor moved n columns right. Right after a carriage return, and
  // followed by the echo of a key typed, it is a line being read redrawn
  // from the key's column (fish's read): the characters in front of it
  // stay. A mask in place of the key (read -s) starts the line afresh, as
  // a carriage return does, so that the masks never give a secret's length.
  void cursorForward(long n) { forward_ = running() && cr_ ? n : 0; }
  static constexpr size_t kPromptHeadLines = 3;
  // The result so far.
  std::string text(bool includeLine) const;

  bool running() const { return on_ && !sent_; }
  // Running and no output seen yet.
  bool untouched() const { return running() && buf_.empty() && line_.empty() && partial_.empty(); }
  bool on() const { return on_; }
  bool attached() const { return attach_; }
  bool sent() const { return sent_; }
  uint64_t seq() const { return seq_; }
  const std::string& command() const { return cmd_; }

  static std::string stripLeadingCommand(std::string_view out, std::string_view command);
  // Splits off the first bytes of a character that the chunk cut off.
  static std::pair<std::string_view, std::string_view> splitPartialRune(std::string_view b);

 private:
  std::pair<bool, bool> endLine();  // (ended, by the limit)
  bool isPrompt(std::string_view line) const;
  bool printedPrompt() const;
  bool takeTypedEcho(std::string_view text);
  size_t typedEchoAhead(std::string_view run) const;
  bool overLimit() {
    size_t n = bufRunes_ + lineRunes_ + (!buf_.empty() && !line_.empty() ? 1 : 0);
    return n >= kLimit && cutAtLimit();
  }
  bool cutAtLimit();
  void cutToMark();
  bool endOfLineMark();

  bool on_ = false;
  bool attach_ = false;
  bool sent_ = false;
  uint64_t seq_ = 0;
  std::string cmd_;
  TimePoint at_{};
  std::string buf_;
  std::string line_;
  std::string partial_;
  bool cr_ = false;
  size_t bufRunes_ = 0;   // runeCount(buf_), kept as it grows
  size_t lineRunes_ = 0;  // runeCount(line_)
  bool linePromptByte_ = false;  // mayHoldPrompt(line_)
  std::string lateEcho_;
  const SessionPrompt* prompt_ = nullptr;
  long cols_ = 0;
  bool dropLine_ = false;
  std::string dropKeep_;
  bool mark_ = false;
  size_t markBuf_ = 0;
  std::string markLine_;
  bool keysTyped_ = false;
  // The letters of the signal keys typed whose echo has not come yet.
  std::string keyEchoes_;
  long forward_ = 0;        // columns moved right since the last carriage return
  std::string recentKeys_;  // the text keys typed last while it runs
  // Text keys (and Enter) typed while it runs whose echo has not come yet.
  std::string typedEcho_;
  bool echoLine_ = false;  // the last stretch taken was such an echo, at a line's start
  std::string echoText_;    // the echo taken since the last Enter
  bool echoWhole_ = true;   // every part of it at a line's start
  std::string echoedLine_;
};

}  // namespace kelvaro::termview
