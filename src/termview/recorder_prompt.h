// The session's own prompt: learnt from what the shell draws before the
// user types, so that prompts the fixed rules miss ("bash-5.2$ ", fish's
// "u@host ~> ") are known, and output that merely looks like a prompt
// ("cost $ 3", "Use%") is not taken for one once the real prompt is known.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::termview {

class SessionPrompt {
 public:
  static constexpr size_t kKeep = 8;

  // The text the cursor's row shows in front of the cursor when a line
  // begins to be typed. Kept when it looks like a prompt and names no secret.
  void learn(std::string_view shown);
  bool known() const { return !learnt_.empty(); }

  // Length of the prompt a row (text, no escapes) begins with; 0 for none.
  size_t cut(std::string_view row) const;
  // The text behind the prompt; empty when the row begins with none.
  std::string command(std::string_view row) const { return commandAt(row, cut(row)); }
  // The same, for a row whose cut is already known.
  static std::string commandAt(std::string_view row, size_t cut);
  // Length of the learnt prompt the text begins with; 0 for none.
  size_t startsWithPrompt(std::string_view text) const;
  // The text ends with the session's prompt.
  bool endsWithPrompt(std::string_view text) const { return endingPrompt(text) > 0; }
  // Length of the longest learnt prompt the text ends with; 0 for none.
  size_t endingPrompt(std::string_view text) const;
  // An output line that is the session's next prompt (ends a capture).
  bool endsCapture(std::string_view line) const;

 private:
  std::vector<std::string> learnt_;
  std::string lastShown_;  // what learn was given last
};

}  // namespace kelvaro::termview
