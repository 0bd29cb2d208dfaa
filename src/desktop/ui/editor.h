// The text editor behind every field of the desktop app: single- or
// multi-line, with masking, a character filter, a length limit, submit on
// Enter, centred text, read-only mode, selection, clipboard, undo and
// input-method composition. This is the editing core only: it knows nothing of
// windows or fonts. Drawing and input routing live in editor_widget.h; the
// width of each character comes from the measure function the widget installs
// before every frame (one unit per character until then, which the tests use).
//
// Text is kept as code points. setText() refuses what it could not give back
// byte for byte (invalid UTF-8, NUL bytes), so a caller never loses data by a
// silent rewrite.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvaro::ui {

// Keys the editor understands, independent of the windowing layer.
enum class EditKey {
  Left, Right, Up, Down, Home, End, PageUp, PageDown,
  Backspace, Delete, Enter,
  SelectAll, Copy, Cut, Paste, Undo, Redo,
};

struct EditMods {
  bool shift = false;
  bool word = false;  // Ctrl on Linux and Windows: word-wise moves and deletes
};

enum class EditAlign { Start, Middle, End };

struct EditorEvent {
  enum Kind { Change, Submit };
  Kind kind;
};

// Where the editor's clipboard text goes and comes from. The widget layer
// installs one backed by the system clipboard; unset means no clipboard.
struct EditClipboard {
  std::function<void(const std::string&)> set;
  std::function<std::string()> get;
};

class Editor {
 public:
  Editor();
  ~Editor();
  Editor(Editor&&) noexcept;
  Editor& operator=(Editor&&) noexcept;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // ---- options (set once by the owner; may change between frames) ----
  bool singleLine = false;
  bool submit = false;          // Enter in a single-line editor submits
  bool readOnly = false;        // the user cannot change the text
  bool tabs = false;            // Tab types a tab (a file's text); else it stays with the page
  char32_t mask = 0;            // shown instead of every character; 0 = none
  std::u32string filter;        // when not empty, only these characters are accepted
  int maxLen = 0;               // at most this many characters; 0 = no limit
  EditAlign alignment = EditAlign::Start;

  // ---- text ----
  std::string text() const;      // UTF-8
  const std::u32string& runes() const { return buf_; }
  int len() const { return static_cast<int>(buf_.size()); }
  bool empty() const { return buf_.empty(); }
  // Replaces the whole text (caret to the end, selection and undo cleared,
  // no Change event). Refuses invalid UTF-8 and NUL bytes; the text is then
  // unchanged. The options' filter and limits do not apply: this is the
  // program's own text, kept exactly.
  Status setText(std::string_view utf8);
  // True when setText would accept s.
  static bool canHold(std::string_view s);
  // Inserts at the caret, replacing the selection, as a paste would (filter,
  // length limit and single-line rules apply). Works also when read-only.
  void insert(std::string_view utf8);

  // ---- caret and selection, in characters ----
  int caret() const;
  // The selection as (start, end) with start <= end; equal when none.
  std::pair<int, int> selection() const;
  std::string selectedText() const;
  void setCaret(int pos);
  void setSelection(int anchor, int caret);
  void selectAll();
  void clearSelection();

  // ---- user input ----
  // A key press; returns true when the editor used it.
  bool key(EditKey k, EditMods m = {});
  // Text typed or committed by the input method (SDL_TEXTINPUT).
  void typeText(std::string_view utf8);
  // The input method's uncommitted text (SDL_TEXTEDITING); shown at the caret
  // but not part of the text. An empty text ends the composition.
  void setComposition(std::string_view utf8, int cursor);
  const std::u32string& composition() const { return comp_; }
  int compositionCursor() const { return compCursor_; }
  // Pointer, in the editor's own coordinates (pixels from its top-left).
  void pointerPress(float x, float y, bool extend, int clicks = 1);
  void pointerDrag(float x, float y);

  bool undo();
  bool redo();
  bool copy();
  bool cut();
  bool paste();
  EditClipboard clipboard;

  // Events since the last drain, in order.
  std::vector<EditorEvent> events();
  // Drains the events and tells whether one of them was a submit.
  bool submitted();

  // ---- focus (the widget layer keeps it in step with the window's focus) ----
  void requestFocus() { focusRequested_ = true; }
  bool takeFocusRequest() { bool r = focusRequested_; focusRequested_ = false; return r; }
  bool focused() const { return focused_; }
  void setFocused(bool f);

  // ---- layout, used by the widget and by the pointer mapping ----
  // Width in pixels of character c as drawn (the mask when masked).
  std::function<float(char32_t)> measure;
  float lineHeight = 1.f;
  float boxWidth = 0.f;  // the width the text is aligned in
  // How far the view is scrolled to keep the caret visible (pixels).
  float scrollX = 0.f;
  float scrollY = 0.f;
  float wheelRest = 0.f;  // wheel pixels short of a whole line
  // The caret and length the view last followed (the widget's bookkeeping).
  int viewCaret = -1;
  int viewLen = -1;
  std::chrono::steady_clock::time_point blinkStart{};  // when the caret last reset its blink
  // What is drawn: the text with the mask applied.
  std::u32string displayRunes() const;
  struct Line { int start = 0; int end = 0; float x0 = 0.f; float width = 0.f; };
  // The drawn lines: [start, end) excluding the line break, with the x where
  // each begins after alignment.
  // Without widths (all 0, x0 0) the scan is cheaper; only valid for
  // start-aligned text, where no line's x depends on its width.
  std::vector<Line> lines(bool withWidths = true) const;
  // Top-left of the character position pos, in editor coordinates.
  std::pair<float, float> positionOf(int pos) const;

 private:
  friend struct EditorAccess;
  struct State;
  std::u32string buf_;
  std::u32string comp_;
  int compCursor_ = 0;
  std::unique_ptr<State> st_;
  std::vector<EditorEvent> events_;
  bool focused_ = false;
  bool focusRequested_ = false;
  uint64_t edits_ = 0;  // counts changes of buf_ made through stb_textedit

  float advance(char32_t c) const;
  std::u32string accept(std::u32string in) const;
  void insertRunes(std::u32string in, bool user);
  void changed();
  void wipe();
  void growWiped(size_t need);
};

// Encodes code points as UTF-8 (the editor only holds valid scalar values).
std::string toUtf8(std::u32string_view s);
// Decodes valid UTF-8; the caller checks validity first.
std::u32string fromUtf8(std::string_view s);

}  // namespace kelvaro::ui
