// The command recorder's edit-line and typed-ahead tracker: the line being
// typed, the earlier lines of a command still open for more, and the lines
// typed ahead of their echo. It decides at Enter what was typed, reading the
// screen model back where the keys alone cannot tell (history, completion,
// cursor edits), and keeps lines the terminal did not echo out of every
// record.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "termview/recorder_screen.h"

namespace kelvaro::termview {

// A complete command, its lines as typed, and when its Enter came.
struct TypedCommand {
  std::string text;  // the lines joined with line feeds
  std::vector<std::string> lines;
  std::chrono::system_clock::time_point at{};
  std::string lateEcho;  // what the shell had still to draw of the last line
};

class EditTracker final : public LineFeedWatcher {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr size_t kDeferLimit = 64;

  EditTracker(ScreenModel& screen, std::function<TimePoint()> clock);

  // The bytes of one input message; the commands they completed, in order.
  void input(std::string_view data, std::vector<TypedCommand>& out);
  // Lines typed ahead that the shell showed at the last line feed.
  void takeConfirmed(std::vector<TypedCommand>& out);
  bool hasDeferred() const { return !deferred_.empty(); }

  // A full-screen application or a cleared screen began or ended: nothing
  // typed so far is a command.
  void dropComposing();
  // The lines of the last complete command and then those still being
  // typed, joined (for a marker-mode command that no "E" named). A line at
  // a prompt that does not echo stays out.
  std::string pendingText() const;
  // Marker mode keeps a complete command's lines for the shell's markers.
  void keepTyped(std::vector<std::string> lines) { typed_ = std::move(lines); }
  void clearTyped() { typed_.clear(); }
  void clearEdit();

  const std::string& edit() const { return edit_; }
  const std::vector<std::string>& assembling() const { return assembling_; }
  const std::vector<std::string>& typed() const { return typed_; }
  size_t deferredCount() const { return deferred_.size(); }

  bool atLineFeed(const ScreenModel& screen) override;

  static std::string backspace(std::string_view line);

 private:
  struct Deferred {
    std::string text;
    TimePoint at{};
    // The echo goes on where the line began (the model was kept): only that
    // row, from that column, can show it, at the next line feed.
    bool sameRow = false;
    long row = 0;
    long col = 0;
    uint64_t epoch = 0;
  };

  void inputByte(unsigned char b, std::vector<TypedCommand>& out);
  void submit(std::vector<TypedCommand>& out);
  void addLine(std::string text, TimePoint at, std::string lateEcho, std::vector<TypedCommand>& out);
  void defer(std::string text);
  void dropDeferred();
  void matchDeferred(const ScreenModel& screen);
  bool echoedAtSnapshot(std::string_view typedText) const;
  bool hiddenLine(std::string_view text, std::string_view logical, bool atPrompt, std::string_view visible) const;
  bool editHidden() const;
  bool echoMayFollowOnRow(std::string_view text) const;

  ScreenModel& screen_;
  std::function<TimePoint()> clock_;
  std::string edit_;
  std::vector<std::string> assembling_;
  std::vector<std::string> typed_;
  bool skipLF_ = false;
  bool inEsc_ = false;
  std::string esc_;
  // Where the cursor stood when the edit line's first byte was typed, and
  // the model's epoch then.
  bool snapValid_ = false;
  long snapRow_ = 0;
  long snapCol_ = 0;
  uint64_t snapEpoch_ = 0;
  // Lines whose echo had not shown by their Enter, as the later lines of a
  // paste: taken once the shell shows exactly that line, dropped as soon as
  // it shows something else. Nothing else tells them from a secret typed
  // ahead of a prompt that does not echo.
  std::deque<Deferred> deferred_;
  std::vector<Deferred> confirmed_;
  bool clearAtFeed_ = false;  // a prompt row was judged: forget it at its line feed
};

}  // namespace kelvaro::termview
