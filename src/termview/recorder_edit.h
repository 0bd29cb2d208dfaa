// The command recorder's edit-line and typed-ahead tracker: the line being
// typed, the earlier lines of a command still open for more, and the lines
// whose Enter has been sent but whose echo has not settled yet. A line is
// decided when the shell ends it on the screen (its line feed, or the cursor
// moving down past it): the command is what the shell shows behind its
// prompt then, so history recall, completion, search and cursor edits are
// read from the screen. Text the terminal did not echo never shows there,
// so a line typed at a prompt that does not echo never becomes a command.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "termview/recorder_prompt.h"
#include "termview/recorder_screen.h"

namespace kelvaro::termview {

// A complete command, its lines as the shell showed them, and when the
// Enter that ended it was typed.
struct TypedCommand {
  std::string text;  // the lines joined with line feeds
  std::vector<std::string> lines;
  std::chrono::system_clock::time_point at{};
  // The first line of its output, when the shell printed it on the
  // prompt's row (a line typed ahead that the terminal echoed at once).
  std::string firstOutput;
  // The prompt in front of the line when it began to be typed, if any and
  // asked for (keepPrompts).
  std::string ownPrompt;
};

class EditTracker final : public LineFeedWatcher {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr size_t kPendingLimit = 64;

  EditTracker(ScreenModel& screen, SessionPrompt& prompt, std::function<TimePoint()> clock);

  // The bytes of one input message.
  void input(std::string_view data);
  // Commands completed by the lines decided since the last call.
  void takeDecided(std::vector<TypedCommand>& out);
  bool hasDecided() const { return !decided_.empty(); }
  // Enter was typed and the line is not decided yet.
  bool hasPending() const { return !pending_.empty() || expanding_; }

  // A full-screen application or a cleared screen began or ended: nothing
  // typed so far is a command.
  void dropComposing();
  // For a marker-mode command that no "E" named: the lines of the last
  // complete command, those of a command still open, and the line being
  // typed as the screen shows it behind the prompt.
  std::string pendingText() const;
  // Marker mode keeps a complete command's lines for the shell's markers.
  void keepTyped(std::vector<std::string> lines, TimePoint at) {
    typed_ = std::move(lines);
    typedAt_ = at;
  }
  void clearTyped() { typed_.clear(); }
  TimePoint typedAt() const { return typedAt_; }
  void clearEdit();
  void clearAssembling() { assembling_.clear(); }
  // Whether decided lines carry the prompt they stood behind (only while a
  // marker-mode command runs: a shell it started may be drawing it).
  void keepPrompts(bool on) { keepPrompts_ = on; }

  const std::string& edit() const { return edit_; }
  const std::vector<std::string>& assembling() const { return assembling_; }
  const std::vector<std::string>& typed() const { return typed_; }
  size_t pendingCount() const { return pending_.size(); }

  bool atLineFeed(const ScreenModel& screen, bool moveDown) override;
  // A line begun where no prompt stood (keys to a running program: a
  // pager's Space and q) waits for the shell's prompt.
  bool lineAway() const { return lineAway_; }
  // After output: when the shell now shows a fresh prompt, the keys so far
  // went to the program, and the next key begins the line anew.
  void promptBack();
  // Keys typed or lines waiting for their echo, which may come cut into by
  // the shell's output.
  bool wantsWritten() const override { return lineStarted_ || !pending_.empty(); }
  // The row just ended was a typed line (the shell's echo of a command, or
  // the terminal's of a line typed ahead), not output of the command
  // that runs (once).
  bool takeEchoAhead() {
    bool e = echoAhead_;
    echoAhead_ = false;
    return e;
  }
  // Output that stood in front of the prompt on that row, when the line
  // began behind it ("abc" of "abc# echo end": printf abc, then dash's
  // prompt); empty for none.
  std::string takeOutputAhead() { return std::exchange(outputAhead_, std::string()); }

  static std::string backspace(std::string_view line);
  // The terminal echoed this line typed ahead whole while a command ran,
  // cut up by its output.
  void echoSeen(std::string_view line) {
    for (auto& p : pending_)
      if (p.next == 0 && p.lines.size() == 1 && !p.edited && !p.echoSeen && p.lines[0] == line) {
        p.echoSeen = true;
        return;
      }
  }

 private:
  struct Pending {
    std::vector<std::string> lines;  // as typed; a paste may hold several
    size_t next = 0;                 // the line the next decision is for
    bool edited = false;             // keys other than text: read the screen only
    bool echoedAhead = false;        // the terminal echoed it while a command ran
    bool echoSeen = false;           // the same, cut up by that command's output
    bool ownBreak = false;           // a paste that ended in its own line break
    std::string raw;                 // the bytes as typed, escapes kept, when it holds some
    std::string prefix;              // the row in front of the line when it began, when a prompt ends it
    // The start of the line, echoed by the terminal in front of the prompt
    // that the shell drew for it after (no line editor draws it again).
    std::string aheadShown;
    // The right prompt shown on the prompt's row when the line began, and
    // its column: no part of the line.
    std::string right;
    long rightCol = -1;
    TimePoint at{};
  };

  void startLine() {
    if (!lineStarted_) beginLine();
  }
  void beginLine();
  void inputByte(unsigned char b);
  void submit();
  void escapeDone();
  bool decide(const ScreenModel& screen);
  size_t prefixed(std::string_view logical) const;
  size_t typedAheadOfPrompt(std::string_view logical);
  bool keepOpenRows(const ScreenModel& screen) const;
  void addLine(std::string text, TimePoint at, std::string firstOutput = {});
  void closeAssembling();
  static bool compatible(const Pending& p, std::string_view shown);
  static bool compatibleLine(std::string_view typed, std::string_view shown);
  bool decideWhole(const ScreenModel& screen, std::string_view first);
  std::string withoutRight(std::string shown, const ScreenModel& screen, const Pending* p) const;

  ScreenModel& screen_;
  SessionPrompt& prompt_;
  std::function<TimePoint()> clock_;
  std::string edit_;
  // The line's bytes as typed, escapes kept, from its first escape on
  // (rawOn_), while only text and escapes were typed after it (rawOk_).
  std::string raw_;
  bool rawOn_ = false;
  bool rawOk_ = true;
  bool edited_ = false;
  bool lineStarted_ = false;
  // The line's first key went to a full-screen program (top's "q"): the
  // keys are no guide to the line the shell shows once it is back.
  bool lineInApp_ = false;
  bool lineAway_ = false;
  std::string linePrefix_;
  std::string lineAheadShown_;
  std::string lineRight_;
  long lineRightCol_ = -1;
  // The last right prompt seen, for lines begun before the shell drew theirs.
  std::string lastRight_;
  long lastRightCol_ = -1;
  bool inPaste_ = false;
  std::vector<std::string> assembling_;
  TimePoint assembledAt_{};  // the Enter of its last line
  std::vector<std::string> typed_;
  TimePoint typedAt_{};
  bool skipLF_ = false;
  bool inEsc_ = false;
  std::string esc_;
  std::deque<Pending> pending_;
  // A line with a history reference: the shell prints the line it made of
  // it next, and that is what ran.
  bool expanding_ = false;
  TimePoint expandingAt_{};
  std::vector<TypedCommand> decided_;
  bool echoAhead_ = false;
  std::string outputAhead_;
  // The prompt the line being decided stands behind.
  std::string ownPrompt_;
  bool keepPrompts_ = false;
};

}  // namespace kelvaro::termview
