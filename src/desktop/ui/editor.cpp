/*
 * A text editor's model: it keeps the text as code points in buf_ and lets stb_textedit move the
 * caret, select, edit and undo. Keys, pointer events and pastes go into stb, which calls back
 * through EditorAccess to measure, insert and remove. Those two edits raise edits_, and comparing
 * it before and after a call shows whether the text really changed. User changes and submits queue
 * as events until the owner drains them. UTF-8 is converted on the way in and out, and storage
 * that held text is zeroed because it may be a password.
 */
#include "desktop/ui/editor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "base/text.h"

namespace kelvaro::ui {

struct EditorAccess;

namespace stb {
// stb's header is included twice. This first pass, without the implementation macro, gives only
// the types, which State and EditorAccess::layoutRow need; the second pass defines the functions,
// which need EditorAccess.
#define STB_TEXTEDIT_CHARTYPE char32_t
#define STB_TEXTEDIT_STRING ::kelvaro::ui::Editor
// The undo history sits in fixed arrays inside the stb state, 99 records and 999 characters, and
// the oldest records make way for new ones.
#define STB_TEXTEDIT_UNDOSTATECOUNT 99
#define STB_TEXTEDIT_UNDOCHARCOUNT 999
#define STB_TEXTEDIT_memmove std::memmove
#include <imstb_textedit.h>
}  // namespace stb

// Holds stb's caret, selection and undo history, but not the text, which stays in buf_.
struct Editor::State {
  stb::STB_TexteditState s;
};

// The callbacks stb_textedit needs, over the editor's private buffer.
struct EditorAccess {
  static int len(const Editor* e) { return static_cast<int>(e->buf_.size()); }
  // Reads outside the text give NUL. It cannot be mistaken for content, because setText refuses
  // NUL and accept drops it.
  static char32_t at(const Editor* e, int i) {
    return i >= 0 && i < len(e) ? e->buf_[static_cast<size_t>(i)] : U'\0';
  }
  // i counts from lineStart, not from the start of the text. The newline's -1 is a marker stb
  // tests for, not a width.
  static float width(const Editor* e, int lineStart, int i) {
    char32_t c = at(e, lineStart + i);
    if (c == U'\n') return -1.f;  // STB_TEXTEDIT_GETWIDTH_NEWLINE
    return e->advance(c);
  }
  // A row ends only at a line break, never at boxWidth. The break counts in num_chars but not in
  // the width: for "ab\ncd", the row from 0 has 3 characters and the row from 3 has 2.
  static void layoutRow(stb::StbTexteditRow* r, const Editor* e, int start) {
    int n = len(e);
    int i = start;
    float w = 0.f;
    while (i < n && e->buf_[static_cast<size_t>(i)] != U'\n') w += e->advance(e->buf_[static_cast<size_t>(i++)]);
    bool brk = i < n;
    r->num_chars = i - start + (brk ? 1 : 0);
    r->x0 = alignX(e, w);
    r->x1 = r->x0 + w;
    r->baseline_y_delta = e->lineHeight;
    r->ymin = 0.f;
    r->ymax = e->lineHeight;
  }
  // Shared by layoutRow and lines, so pointer hits and reported positions agree. A line as wide as
  // the box or wider starts at 0 whatever the alignment. In a box of 100, a line of 33 starts at
  // 33 for Middle (33.5 rounded down) and at 67 for End.
  static float alignX(const Editor* e, float w) {
    if (e->boxWidth <= 0.f || w >= e->boxWidth) return 0.f;
    switch (e->alignment) {
      case EditAlign::Middle: return std::floor((e->boxWidth - w) / 2.f);
      case EditAlign::End: return e->boxWidth - w;
      default: return 0.f;
    }
  }
  // Needs pos + n within the text. Removing 2 at 1 from "abcdef" first gives "adefef", then the
  // last two are zeroed and cut off, leaving "adef".
  static void remove(Editor* e, int pos, int n) {
    auto& b = e->buf_;
    auto p = static_cast<size_t>(pos);
    auto k = static_cast<size_t>(n);
    std::copy(b.begin() + static_cast<long>(p + k), b.end(), b.begin() + static_cast<long>(p));
    // Leave no copy of removed characters in the tail of the buffer.
    std::fill(b.end() - static_cast<long>(k), b.end(), U'\0');
    b.resize(b.size() - k);
    ++e->edits_;
  }
  static bool insert(Editor* e, int pos, const char32_t* s, int n) {
    // Room is made first, so that the insert below has no need to reallocate and free the old text
    // unzeroed.
    e->growWiped(e->buf_.size() + static_cast<size_t>(n));
    e->buf_.insert(static_cast<size_t>(pos), s, static_cast<size_t>(n));
    ++e->edits_;
    return true;
  }
};

namespace stb {
#define STB_TEXTEDIT_STRINGLEN(obj) ::kelvaro::ui::EditorAccess::len(obj)
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) ::kelvaro::ui::EditorAccess::layoutRow(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) ::kelvaro::ui::EditorAccess::width(obj, n, i)
// No key code stands for a character, so stb never inserts text from a key; typed text comes in
// through typeText and passes accept.
#define STB_TEXTEDIT_KEYTOTEXT(k) (-1)
#define STB_TEXTEDIT_GETCHAR(obj, i) ::kelvaro::ui::EditorAccess::at(obj, i)
#define STB_TEXTEDIT_NEWLINE U'\n'
// Includes the ideographic space, so word moves and double clicks also stop at it in Chinese text.
#define STB_TEXTEDIT_IS_SPACE(c) ((c) == U' ' || (c) == U'\t' || (c) == U'\n' || (c) == U'\u3000')
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) ::kelvaro::ui::EditorAccess::remove(obj, i, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) ::kelvaro::ui::EditorAccess::insert(obj, i, c, n)
// Shift is a bit that none of the codes below use, so it can be OR-ed onto any of them.
#define STB_TEXTEDIT_K_SHIFT 0x400000
#define STB_TEXTEDIT_K_LEFT 0x200000
#define STB_TEXTEDIT_K_RIGHT 0x200001
#define STB_TEXTEDIT_K_UP 0x200002
#define STB_TEXTEDIT_K_DOWN 0x200003
#define STB_TEXTEDIT_K_LINESTART 0x200004
#define STB_TEXTEDIT_K_LINEEND 0x200005
#define STB_TEXTEDIT_K_TEXTSTART 0x200006
#define STB_TEXTEDIT_K_TEXTEND 0x200007
#define STB_TEXTEDIT_K_DELETE 0x200008
#define STB_TEXTEDIT_K_BACKSPACE 0x200009
#define STB_TEXTEDIT_K_UNDO 0x20000A
#define STB_TEXTEDIT_K_REDO 0x20000B
#define STB_TEXTEDIT_K_WORDLEFT 0x20000C
#define STB_TEXTEDIT_K_WORDRIGHT 0x20000D
#define STB_TEXTEDIT_K_PGUP 0x20000E
#define STB_TEXTEDIT_K_PGDOWN 0x20000F
#define IM_ASSERT(x) assert(x)
#define STB_TEXTEDIT_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <imstb_textedit.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}  // namespace stb

std::string toUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

// The byte count is an upper bound for the code points, so the one reservation is enough and no
// half-filled copy is left by growth. decodeUtf8 advances i.
std::u32string fromUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(decodeUtf8(s, i));
  return out;
}

Editor::Editor() : st_(std::make_unique<State>()) {
  // stb's initialiser resets the marks and counters but leaves the undo arrays alone, so they are
  // zeroed first.
  std::memset(&st_->s, 0, sizeof st_->s);
  stb::stb_textedit_initialize_state(&st_->s, 0);
}

Editor::~Editor() { wipe(); }
// Starts from a default editor so that the assignment finds a valid state to wipe.
Editor::Editor(Editor&& o) noexcept : Editor() { *this = std::move(o); }
// Moves every field by hand: a field added to the class must be added here too, or it is lost when
// an editor moves.
Editor& Editor::operator=(Editor&& o) noexcept {
  if (this != &o) {
    // Zeroes this editor's old text and undo history before their storage is replaced.
    wipe();
    buf_ = std::move(o.buf_);
    comp_ = std::move(o.comp_);
    compCursor_ = o.compCursor_;
    st_ = std::move(o.st_);
    // The moved-from editor stays usable, empty.
    o.st_ = std::make_unique<State>();
    std::memset(&o.st_->s, 0, sizeof o.st_->s);
    stb::stb_textedit_initialize_state(&o.st_->s, 0);
    events_ = std::move(o.events_);
    focused_ = o.focused_;
    focusRequested_ = o.focusRequested_;
    singleLine = o.singleLine; submit = o.submit; readOnly = o.readOnly; mask = o.mask;
    filter = std::move(o.filter); maxLen = o.maxLen; alignment = o.alignment;
    measure = std::move(o.measure); lineHeight = o.lineHeight; boxWidth = o.boxWidth;
    scrollX = o.scrollX; scrollY = o.scrollY; wheelRest = o.wheelRest; viewCaret = o.viewCaret; viewLen = o.viewLen; blinkStart = o.blinkStart;
    edits_ = o.edits_;
    clipboard = std::move(o.clipboard);
  }
  return *this;
}

// Masked text is measured by the mask character, so widths match what is shown; line breaks stay
// as they are. Without a measure function each character is 1 wide, which turns widths into
// character counts.
float Editor::advance(char32_t c) const {
  if (mask && c != U'\n') c = mask;
  return measure ? measure(c) : 1.f;
}

// Grows the buffer so that it never reallocates behind our back: the old
// storage is zeroed before it is freed, so a password leaves no stray copy.
void Editor::growWiped(size_t need) {
  if (need <= buf_.capacity()) return;
  std::u32string bigger;
  // At least doubling keeps repeated typing from copying the text each time: a full capacity of 20
  // grows to 56.
  bigger.reserve(std::max(need, buf_.capacity() * 2 + 16));
  bigger.assign(buf_);
  std::fill(buf_.begin(), buf_.end(), U'\0');
  // The writes go through volatile because the compiler may drop a plain fill of storage that is
  // about to be freed.
  volatile char32_t* p = buf_.data();
  for (size_t i = 0; i < buf_.size(); ++i) p[i] = 0;
  buf_.swap(bigger);
}

void Editor::wipe() {
  volatile char32_t* p = buf_.data();
  for (size_t i = 0; i < buf_.size(); ++i) p[i] = 0;
  buf_.clear();
  volatile char32_t* q = comp_.data();
  for (size_t i = 0; i < comp_.size(); ++i) q[i] = 0;
  comp_.clear();
  if (st_) {
    // Removed characters are kept here for undo, so clearing buf_ alone would leave them in
    // memory.
    volatile unsigned char* u = reinterpret_cast<unsigned char*>(&st_->s.undostate);
    for (size_t i = 0; i < sizeof st_->s.undostate; ++i) u[i] = 0;
  }
}

// Makes the same two checks as setText, so a caller can ask before handing text over.
bool Editor::canHold(std::string_view s) {
  return isValidUtf8(s) && s.find('\0') == std::string_view::npos;
}

std::string Editor::text() const { return toUtf8(buf_); }

// On an error the old text stays untouched, as both checks come before the wipe. The text is taken
// as given, without the rules in accept, and no Change event is queued.
Status Editor::setText(std::string_view utf8) {
  if (!isValidUtf8(utf8)) return Error("文本不是有效的 UTF-8 编码");
  if (utf8.find('\0') != std::string_view::npos) return Error("文本含有空字符");
  std::u32string next = fromUtf8(utf8);
  wipe();
  growWiped(next.size());
  buf_.assign(next);
  std::fill(next.begin(), next.end(), U'\0');
  bool single = singleLine;
  // Must follow the wipe: it sets the undo marks up again over the zeroed history, so undo cannot
  // return to the previous text.
  stb::stb_textedit_clear_state(&st_->s, single ? 1 : 0);
  st_->s.cursor = len();
  st_->s.select_start = st_->s.select_end = st_->s.cursor;
  return {};
}

// Applies the single-line, filter and length rules to text about to be
// inserted in place of the current selection.
std::u32string Editor::accept(std::u32string in) const {
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // at() returns NUL for positions outside the text, so it must not occur inside.
    if (c == U'\0') continue;
    if (c == U'\r') {
      // A CR LF pair is one line break in a multi-line editor.
      if (!singleLine && (i + 1 >= in.size() || in[i + 1] != U'\n')) out.push_back(U'\n');
      continue;
    }
    // A single line drops line breaks, as an HTML text input does.
    if (singleLine && c == U'\n') continue;
    // The filter lists the characters allowed; empty allows all.
    if (!filter.empty() && filter.find(c) == std::u32string::npos) continue;
    out.push_back(c);
  }
  if (maxLen > 0) {
    auto [s, e] = selection();
    // The selection is about to be replaced, so its length counts as free: with maxLen 10, 9
    // characters and 3 of them selected, 4 fit.
    int room = maxLen - (len() - (e - s));
    // Text from setText may already exceed maxLen; then nothing more fits.
    if (room < 0) room = 0;
    if (static_cast<int>(out.size()) > room) out.resize(static_cast<size_t>(room));
  }
  std::fill(in.begin(), in.end(), U'\0');
  return out;
}

// Callers check readOnly themselves. If accept leaves nothing, the selection stays and no event is
// queued; otherwise the paste replaces the selection.
void Editor::insertRunes(std::u32string in, bool user) {
  std::u32string ok = accept(std::move(in));
  if (ok.empty()) return;
  stb::stb_textedit_paste(this, &st_->s, ok.data(), static_cast<int>(ok.size()));
  std::fill(ok.begin(), ok.end(), U'\0');
  if (user) changed();
}

// For inserts by the program: it works on a read-only editor too and queues no Change event, but
// the rules in accept still apply.
void Editor::insert(std::string_view utf8) {
  if (!isValidUtf8(utf8)) return;
  insertRunes(fromUtf8(utf8), false);
}

void Editor::changed() {
  // An owner that never drains (a search box read by its text) keeps only the latest.
  if (events_.size() >= 64) events_.erase(events_.begin());
  events_.push_back({EditorEvent::Change});
  if (mask && buf_.empty()) wipe();
}

int Editor::caret() const { return std::clamp(st_->s.cursor, 0, len()); }

// stb keeps the start after the end when the selection was made leftwards. Swapping them gives
// callers an ordered pair, 5 and 2 becoming {2, 5}; equal values mean nothing is selected.
std::pair<int, int> Editor::selection() const {
  int a = std::clamp(st_->s.select_start, 0, len());
  int b = std::clamp(st_->s.select_end, 0, len());
  if (a > b) std::swap(a, b);
  return {a, b};
}

std::string Editor::selectedText() const {
  auto [a, b] = selection();
  return toUtf8(std::u32string_view(buf_).substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
}

void Editor::setCaret(int pos) {
  pos = std::clamp(pos, 0, len());
  st_->s.cursor = st_->s.select_start = st_->s.select_end = pos;
  // Forgets the column kept by earlier Up and Down moves, so the next one starts from the new
  // place.
  st_->s.has_preferred_x = 0;
}

// The caret sits at the moving end, so a later shift move extends from the anchor.
void Editor::setSelection(int anchor, int caretPos) {
  anchor = std::clamp(anchor, 0, len());
  caretPos = std::clamp(caretPos, 0, len());
  st_->s.select_start = anchor;
  st_->s.select_end = st_->s.cursor = caretPos;
  st_->s.has_preferred_x = 0;
}

void Editor::selectAll() { setSelection(0, len()); }
void Editor::clearSelection() { setCaret(caret()); }

// Returns whether the key was used, not whether the text changed: Backspace at the very start
// still returns true but queues no event.
bool Editor::key(EditKey k, EditMods m) {
  // singleLine can be changed at any time, so stb's copy is refreshed before each key.
  st_->s.single_line = singleLine ? 1 : 0;
  const int shift = m.shift ? STB_TEXTEDIT_K_SHIFT : 0;
  auto send = [&](int code) { stb::stb_textedit_key(this, &st_->s, code); };
  auto edit = [&](int code) {
    if (readOnly) return false;
    const uint64_t before = edits_;
    send(code);
    if (edits_ != before) changed();
    return true;
  };
  switch (k) {
    case EditKey::Left: send((m.word ? STB_TEXTEDIT_K_WORDLEFT : STB_TEXTEDIT_K_LEFT) | shift); return true;
    case EditKey::Right: send((m.word ? STB_TEXTEDIT_K_WORDRIGHT : STB_TEXTEDIT_K_RIGHT) | shift); return true;
    case EditKey::Up:
      if (singleLine) return false;
      send(STB_TEXTEDIT_K_UP | shift);
      return true;
    case EditKey::Down:
      if (singleLine) return false;
      send(STB_TEXTEDIT_K_DOWN | shift);
      return true;
    case EditKey::PageUp:
    case EditKey::PageDown:
      if (singleLine) return false;
      // A page is ten rows, whatever the height of the view.
      st_->s.row_count_per_page = 10;
      send((k == EditKey::PageUp ? STB_TEXTEDIT_K_PGUP : STB_TEXTEDIT_K_PGDOWN) | shift);
      return true;
    case EditKey::Home: send((m.word ? STB_TEXTEDIT_K_TEXTSTART : STB_TEXTEDIT_K_LINESTART) | shift); return true;
    case EditKey::End: send((m.word ? STB_TEXTEDIT_K_TEXTEND : STB_TEXTEDIT_K_LINEEND) | shift); return true;
    // A word delete selects the word first; read-only, neither happens.
    case EditKey::Backspace:
      if (readOnly) return false;
      // With a selection, the word modifier makes no difference and just the selection goes. With
      // the caret after "foo bar", "bar" is selected and then deleted, leaving "foo ".
      if (m.word && selection().first == selection().second) send(STB_TEXTEDIT_K_WORDLEFT | STB_TEXTEDIT_K_SHIFT);
      return edit(STB_TEXTEDIT_K_BACKSPACE);
    case EditKey::Delete:
      if (readOnly) return false;
      if (m.word && selection().first == selection().second) send(STB_TEXTEDIT_K_WORDRIGHT | STB_TEXTEDIT_K_SHIFT);
      return edit(STB_TEXTEDIT_K_DELETE);
    case EditKey::Enter:
      // Submitting does not change the text, so it works in a read-only editor too.
      if (singleLine) {
        if (!submit) return false;
        events_.push_back({EditorEvent::Submit});
        return true;
      }
      if (readOnly) return false;
      insertRunes(U"\n", true);
      return true;
    case EditKey::SelectAll: selectAll(); return true;
    case EditKey::Copy: return copy();
    case EditKey::Cut: return cut();
    case EditKey::Paste: return paste();
    case EditKey::Undo: return undo();
    case EditKey::Redo: return redo();
  }
  return false;
}

void Editor::typeText(std::string_view utf8) {
  // Committed text ends the composition, even when the text itself is then refused.
  comp_.clear();
  compCursor_ = 0;
  if (readOnly || !isValidUtf8(utf8)) return;
  insertRunes(fromUtf8(utf8), true);
}

// The unfinished input stays in comp_, apart from the text, until typeText commits it. The cursor
// counts code points within it.
void Editor::setComposition(std::string_view utf8, int cursor) {
  if (readOnly || !isValidUtf8(utf8)) {
    comp_.clear();
    compCursor_ = 0;
    return;
  }
  comp_ = fromUtf8(utf8);
  compCursor_ = std::clamp(cursor, 0, static_cast<int>(comp_.size()));
}

void Editor::pointerPress(float x, float y, bool extend, int clicks) {
  st_->s.single_line = singleLine ? 1 : 0;
  // Extending moves just the free end of the selection, as a drag does; the click count is
  // ignored.
  if (extend) {
    stb::stb_textedit_drag(this, &st_->s, x, y);
    return;
  }
  stb::stb_textedit_click(this, &st_->s, x, y);
  // In a masked editor a double click falls through to selecting everything, since a word
  // selection would show where the spaces are.
  if (clicks == 2 && !mask) {
    // A double click selects the word (or run of spaces) under the pointer.
    int c = caret();
    auto space = [&](int i) { char32_t ch = buf_[static_cast<size_t>(i)]; return STB_TEXTEDIT_IS_SPACE(ch); };
    int a = c, b = c;
    // At the end of the text the character before the caret decides. In "ab  cd", a caret at 3 is
    // on a space and selects {2, 4}; at 6 it selects {4, 6}.
    bool onSpace = c < len() ? space(c) : (c > 0 && space(c - 1));
    while (a > 0 && space(a - 1) == onSpace && buf_[static_cast<size_t>(a - 1)] != U'\n') --a;
    while (b < len() && space(b) == onSpace && buf_[static_cast<size_t>(b)] != U'\n') ++b;
    setSelection(a, b);
  } else if (clicks >= 2) {
    selectAll();
  }
}

void Editor::pointerDrag(float x, float y) {
  st_->s.single_line = singleLine ? 1 : 0;
  stb::stb_textedit_drag(this, &st_->s, x, y);
}

// True only when the text changed; with nothing to undo, edits_ stays the same.
bool Editor::undo() {
  if (readOnly) return false;
  const uint64_t before = edits_;
  stb::stb_text_undo(this, &st_->s);
  const bool diff = edits_ != before;
  if (diff) changed();
  return diff;
}

bool Editor::redo() {
  if (readOnly) return false;
  const uint64_t before = edits_;
  stb::stb_text_redo(this, &st_->s);
  const bool diff = edits_ != before;
  if (diff) changed();
  return diff;
}

// A masked editor never hands its text out.
bool Editor::copy() {
  auto [a, b] = selection();
  if (mask || a == b || !clipboard.set) return false;
  clipboard.set(selectedText());
  return true;
}

bool Editor::cut() {
  auto [a, b] = selection();
  // Without a clipboard to write to nothing is cut, so the text is not lost.
  if (mask || readOnly || a == b || !clipboard.set) return false;
  clipboard.set(selectedText());
  stb::stb_textedit_cut(this, &st_->s);
  changed();
  return true;
}

// True means valid text was read from the clipboard, even if accept then dropped all of it.
bool Editor::paste() {
  if (readOnly || !clipboard.get) return false;
  std::string s = clipboard.get();
  if (!isValidUtf8(s)) return false;
  insertRunes(fromUtf8(s), true);
  std::fill(s.begin(), s.end(), '\0');
  return true;
}

// Swapping empties the queue, so each event is handed out once.
std::vector<EditorEvent> Editor::events() {
  std::vector<EditorEvent> out;
  out.swap(events_);
  return out;
}

// Drains the whole queue, so Change events waiting in it are gone afterwards.
bool Editor::submitted() {
  bool s = false;
  for (const auto& e : events())
    if (e.kind == EditorEvent::Submit) s = true;
  return s;
}

void Editor::setFocused(bool f) {
  if (focused_ && !f) {
    // An unfinished composition is dropped, not inserted, when focus leaves.
    comp_.clear();
    compCursor_ = 0;
  }
  focused_ = f;
}

// The result is as long as the text, so positions in one hold in the other. Line breaks stay
// visible to keep the lines apart.
std::u32string Editor::displayRunes() const {
  if (!mask) return buf_;
  std::u32string out(buf_.size(), mask);
  for (size_t i = 0; i < buf_.size(); ++i)
    if (buf_[i] == U'\n') out[i] = U'\n';
  return out;
}

// There is always at least one line, and a final line break opens an empty one: "ab\n" gives {0,
// 2} and {3, 3}. The end leaves out the break. Without widths nothing is measured, and width and
// x0 are 0.
std::vector<Editor::Line> Editor::lines(bool withWidths) const {
  std::vector<Line> out;
  int n = len();
  int i = 0;
  for (;;) {
    Line l;
    l.start = i;
    float w = 0.f;
    if (withWidths) {
      while (i < n && buf_[static_cast<size_t>(i)] != U'\n') w += advance(buf_[static_cast<size_t>(i++)]);
    } else {
      const char32_t* p = buf_.data();
      while (i < n && p[i] != U'\n') ++i;
    }
    l.end = i;
    l.width = w;
    l.x0 = withWidths ? EditorAccess::alignX(this, w) : 0.f;
    out.push_back(l);
    if (i >= n) break;
    ++i;  // past the line break
  }
  return out;
}

std::pair<float, float> Editor::positionOf(int pos) const {
  pos = std::clamp(pos, 0, len());
  auto ls = lines();
  for (size_t k = 0; k < ls.size(); ++k) {
    const Line& l = ls[k];
    // A position at a line break belongs to the line it ends: in "ab\ncd", 2 is the end of the
    // first line and 3 the start of the second, one lineHeight down.
    if (pos <= l.end || k + 1 == ls.size()) {
      float x = l.x0;
      for (int i = l.start; i < pos && i < l.end; ++i) x += advance(buf_[static_cast<size_t>(i)]);
      return {x, static_cast<float>(k) * lineHeight};
    }
  }
  return {0.f, 0.f};
}

}  // namespace kelvaro::ui
