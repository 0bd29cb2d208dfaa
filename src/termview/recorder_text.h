// Shell text rules of the command recorder: characters, prompts and whether
// the lines typed so far form a complete command. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvaro::termview {

// Small views the recorder's units share.
inline std::string_view trimLF(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}
inline std::string_view trimRightBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
inline bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Characters are UTF-8; a byte that does not begin a valid sequence is one
// character of length 1.
size_t runeLen(std::string_view b, size_t i);
size_t runeCount(std::string_view b);
size_t colOffset(std::string_view b, long n);
std::string_view cutRunes(std::string_view text, long n);

// isBlank without decoding ASCII text (most of what the recorder asks).
bool blankText(std::string_view text);

// Whether the text holds a byte that can end a prompt ("$", "#", "%", ">"
// or the first byte of the glyphs themed prompts end in: arrows, chevrons,
// a lambda, a guillemet, a powerline segment's end): text without any holds
// no prompt.
bool mayHoldPrompt(std::string_view text);

bool isBarePrompt(std::string_view b);
size_t promptCut(std::string_view b);
size_t shellPromptCut(std::string_view row);
bool lineHasPrompt(std::string_view line);
std::string visibleCommand(std::string_view row);
bool freshPrompt(std::string_view row);

bool commandOpen(std::string_view text);
bool trailingEscape(std::string_view text);
bool unclosedQuote(std::string_view text);
bool heredocPending(std::string_view text);
std::string heredocWord(std::string_view line);
bool blockPending(std::string_view text);
bool endsWithConnector(std::string_view text);
bool hasSuffixWord(std::string_view text, std::string_view word);

// The command line carried by a shell's "E;" marker; empty when it is not
// Base64 or not UTF-8.
std::string decodeCommand(std::string_view payload);

}  // namespace kelvaro::termview
