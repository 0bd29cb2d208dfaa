#include "desktop/ui/editor.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaro::ui {
namespace {

// The hooks capture this object's address, so a Clip must stay in place for as long as an editor
// may call them.
struct Clip {
  std::string data;
  // Counts writes, so a refused copy can be told from one that stored the same text.
  int sets = 0;
  EditClipboard hook() {
    return {[this](const std::string& s) { data = s; ++sets; }, [this] { return data; }};
  }
};

TEST(Editor, TypingInsertsAtTheCaretAndReportsChange) {
  Editor e;
  e.singleLine = true;
  e.typeText("hello");
  e.setCaret(2);
  e.typeText("XY");
  EXPECT_EQ(e.text(), "heXYllo");
  EXPECT_EQ(e.caret(), 4);
  // The two typeText calls give one event each and setCaret gives none. Reading the events also
  // empties the list, which the next call shows.
  auto ev = e.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, EditorEvent::Change);
  EXPECT_TRUE(e.events().empty());
  // Program insertion replaces the selection, caret after it.
  e.setSelection(0, 2);
  // The selection covers "he". The caret ends at 2 because the two characters count as two
  // positions, though they take six bytes in UTF-8.
  e.insert("中文");
  EXPECT_EQ(e.text(), "中文XYllo");
  EXPECT_EQ(e.caret(), 2);
  EXPECT_TRUE(e.events().empty()) << "program insertion is not a user change";
}

// Filter, length limit and single-line rules, on typing and on paste alike.
TEST(Editor, FilterAndLimitTable) {
  // An empty filter lets all characters in and a maxLen of 0 means no limit. The input replaces
  // the selection selA to selB of the start text.
  struct Case {
    const char* name;
    const char* filter;
    int maxLen;
    bool single;
    const char* start;
    int selA, selB;
    const char* input;
    const char* want;
  };
  // The limit counts what remains after the selection is gone: "abc" with "b" selected keeps two
  // characters, so a limit of 3 has room for "X" alone and "YZ" is dropped. In multi-line text
  // both CRLF and a lone CR become one line feed.
  const Case cases[] = {
      {"digits only", "0123456789", 0, true, "", 0, 0, "1a2b3", "123"},
      {"digits with limit", "0123456789", 2, true, "", 0, 0, "987", "98"},
      {"limit full", "", 3, true, "abc", 3, 3, "d", "abc"},
      {"limit with selection replaced", "", 3, true, "abc", 1, 2, "XYZ", "aXc"},
      {"limit counts code points", "", 3, true, "", 0, 0, "中文字符", "中文字"},
      {"single line drops breaks", "", 0, true, "", 0, 0, "a\r\nb\nc", "abc"},
      {"multi line keeps one break for CRLF", "", 0, false, "", 0, 0, "a\r\nb\rc", "a\nb\nc"},
  };
  for (const Case& c : cases) {
    for (int viaPaste = 0; viaPaste < 2; ++viaPaste) {
      SCOPED_TRACE(std::string(c.name) + (viaPaste ? " (paste)" : " (typed)"));
      Editor e;
      Clip clip;
      e.clipboard = clip.hook();
      e.singleLine = c.single;
      e.filter = fromUtf8(c.filter);
      e.maxLen = c.maxLen;
      // The text goes in before the selection, because setText moves the caret to the end.
      ASSERT_TRUE(e.setText(c.start).ok());
      e.setSelection(c.selA, c.selB);
      if (viaPaste) {
        clip.data = c.input;
        e.key(EditKey::Paste);
      } else {
        e.typeText(c.input);
      }
      EXPECT_EQ(e.text(), c.want);
    }
  }
}

TEST(Editor, NulInTheMiddleOfPasteIsDropped) {
  Editor e;
  Clip clip;
  e.clipboard = clip.hook();
  // The length is given because a string built from the bare literal would stop at the NUL.
  clip.data = std::string("a\0b", 3);
  e.paste();
  EXPECT_EQ(e.text(), "ab");
}

TEST(Editor, SetTextRefusesWhatItCannotKeep) {
  Editor e;
  ASSERT_TRUE(e.setText("keep").ok());
  // Neither byte can occur in UTF-8. A refused text leaves the old one in place.
  auto bad = e.setText("\xff\xfe");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().message().empty());
  EXPECT_EQ(e.text(), "keep");
  EXPECT_FALSE(e.setText(std::string("a\0b", 3)).ok());
  EXPECT_EQ(e.text(), "keep");
  // This is the overlong two-byte form of NUL, which UTF-8 forbids.
  EXPECT_FALSE(Editor::canHold("\xc0\x80"));
  EXPECT_TRUE(Editor::canHold("ok 中\r\n\t"));
  // Kept byte for byte, CR and tabs included; limits do not apply.
  e.maxLen = 2;
  e.singleLine = true;
  ASSERT_TRUE(e.setText("a\r\nb\tc😀").ok());
  EXPECT_EQ(e.text(), "a\r\nb\tc😀");
  EXPECT_EQ(e.caret(), e.len());
}

TEST(Editor, SubmitOnEnter) {
  struct Case { bool single, submit; bool wantSubmit; const char* wantText; };
  const Case cases[] = {
      {true, true, true, "ab"},
      {true, false, false, "ab"},
      {false, true, false, "a\nb"},
  };
  for (const auto& c : cases) {
    Editor e;
    e.singleLine = c.single;
    e.submit = c.submit;
    e.typeText("ab");
    // With the caret between the letters, an inserted break would show as "a\nb". Only a
    // single-line editor submits; a multi-line one takes the break even when submit is set.
    e.setCaret(1);
    e.key(EditKey::Enter);
    EXPECT_EQ(e.submitted(), c.wantSubmit);
    EXPECT_EQ(e.text(), c.wantText);
    EXPECT_FALSE(e.submitted()) << "drained";
  }
}

TEST(Editor, MaskedEditorShowsBulletsAndNeverHandsTextOut) {
  Editor e;
  Clip clip;
  clip.data = "before";
  e.clipboard = clip.hook();
  e.singleLine = true;
  e.mask = U'\u2022';
  e.typeText("s3cret");
  EXPECT_EQ(e.displayRunes(), std::u32string(6, U'\u2022'));
  e.selectAll();
  // Copy and cut report false and never reach the clipboard hook, so the count stays at 0.
  EXPECT_FALSE(e.copy());
  EXPECT_FALSE(e.key(EditKey::Cut));
  EXPECT_EQ(e.text(), "s3cret") << "a refused cut keeps the text";
  EXPECT_EQ(clip.data, "before");
  EXPECT_EQ(clip.sets, 0);
  // Paste into it still works.
  clip.data = "XY";
  // The refused cut left everything selected, so the paste replaces the whole text.
  e.paste();
  EXPECT_EQ(e.text(), "XY");
  // Unmasked: copy and cut work.
  e.mask = 0;
  e.selectAll();
  EXPECT_TRUE(e.copy());
  EXPECT_EQ(clip.data, "XY");
  e.setSelection(0, 1);
  EXPECT_TRUE(e.cut());
  EXPECT_EQ(clip.data, "X");
  EXPECT_EQ(e.text(), "Y");
}

TEST(Editor, ReadOnlyRefusesUserEditsButAllowsSelectionAndCopy) {
  Editor e;
  Clip clip;
  e.clipboard = clip.hook();
  ASSERT_TRUE(e.setText("fixed").ok());
  e.readOnly = true;
  e.typeText("x");
  e.key(EditKey::Backspace);
  e.key(EditKey::Enter);
  clip.data = "p";
  e.paste();
  e.selectAll();
  // Everything is selected here, so the refusal comes from readOnly and not from a lack of text to
  // cut.
  EXPECT_FALSE(e.cut());
  EXPECT_EQ(e.text(), "fixed");
  EXPECT_TRUE(e.copy());
  EXPECT_EQ(clip.data, "fixed");
  e.setComposition("ni", 2);
  EXPECT_TRUE(e.composition().empty());
  EXPECT_TRUE(e.events().empty());
  // Word deletes neither delete nor move the caret or the selection.
  e.setCaret(3);
  // Caret 3 has text on both sides, so a word delete in either direction would have something to
  // remove.
  EXPECT_FALSE(e.key(EditKey::Backspace, {.word = true}));
  EXPECT_FALSE(e.key(EditKey::Delete, {.word = true}));
  EXPECT_EQ(e.selection(), (std::pair<int, int>{3, 3}));
  EXPECT_EQ(e.text(), "fixed");
  // The program can still insert.
  e.setCaret(5);
  e.insert("!");
  EXPECT_EQ(e.text(), "fixed!");
}

TEST(Editor, UndoAndRedo) {
  Editor e;
  e.singleLine = true;
  // One typeText call is one undo step, however long its text; the Backspace after it is a step of
  // its own.
  e.typeText("abc");
  e.key(EditKey::Backspace);
  EXPECT_EQ(e.text(), "ab");
  EXPECT_TRUE(e.key(EditKey::Undo));
  EXPECT_EQ(e.text(), "abc");
  EXPECT_TRUE(e.undo());
  EXPECT_EQ(e.text(), "");
  EXPECT_TRUE(e.redo());
  EXPECT_EQ(e.text(), "abc");
  EXPECT_TRUE(e.key(EditKey::Redo));
  EXPECT_EQ(e.text(), "ab");
  EXPECT_FALSE(e.redo());
}

TEST(Editor, KeysMoveAndSelect) {
  Editor e;
  e.singleLine = true;
  e.typeText("one two");
  e.key(EditKey::Home);
  EXPECT_EQ(e.caret(), 0);
  // Shift keeps the anchor at 0 while the caret moves to 2. End without Shift then drops the
  // selection.
  e.key(EditKey::Right, {.shift = true});
  e.key(EditKey::Right, {.shift = true});
  EXPECT_EQ(e.selection(), (std::pair<int, int>{0, 2}));
  EXPECT_EQ(e.selectedText(), "on");
  e.key(EditKey::End);
  EXPECT_EQ(e.caret(), 7);
  // The word delete takes "two" and leaves the space before it.
  e.key(EditKey::Backspace, {.word = true});
  EXPECT_EQ(e.text(), "one ");
  EXPECT_FALSE(e.key(EditKey::Up)) << "single line leaves Up to the page";
}

TEST(Editor, InputMethodCompositionIsShownButNotText) {
  Editor e;
  e.singleLine = true;
  e.typeText("a");
  e.setFocused(true);
  e.setComposition("zhong", 5);
  EXPECT_EQ(e.text(), "a");
  EXPECT_EQ(e.composition(), U"zhong");
  EXPECT_EQ(e.compositionCursor(), 5);
  // The cursor is held to the composition's length, so 99 becomes 5.
  e.setComposition("zhong", 99);
  EXPECT_EQ(e.compositionCursor(), 5) << "clamped";
  e.typeText("中");  // the commit
  EXPECT_EQ(e.text(), "a中");
  EXPECT_TRUE(e.composition().empty());
  e.setComposition("wen", 1);
  e.setFocused(false);
  EXPECT_TRUE(e.composition().empty()) << "losing focus ends the composition";
  e.setComposition("wen", 1);
  e.setComposition("", 0);
  EXPECT_TRUE(e.composition().empty());
}

TEST(Editor, PointerPlacesCaretByMeasuredWidthsAndAlignment) {
  Editor e;
  e.singleLine = true;
  // Fixed widths let the expected positions be worked out by hand: character i covers x from 10i
  // to 10i + 10.
  e.measure = [](char32_t) { return 10.f; };
  e.lineHeight = 20.f;
  e.typeText("abcd");
  e.pointerPress(24.f, 5.f, false);  // inside "c", left half
  EXPECT_EQ(e.caret(), 2);
  // "d" covers 30 to 40, so 36 is in its right half and the caret goes behind it, to 4. The press
  // at 2 stays the anchor.
  e.pointerDrag(36.f, 5.f);
  EXPECT_EQ(e.selection(), (std::pair<int, int>{2, 4}));
  // Centred in 100 px: 40 px of text start at 30.
  e.alignment = EditAlign::Middle;
  e.boxWidth = 100.f;
  EXPECT_EQ(e.lines()[0].x0, 30.f);
  EXPECT_EQ(e.positionOf(1).first, 40.f);
  e.pointerPress(31.f, 5.f, false);
  EXPECT_EQ(e.caret(), 0);
  // A press left of the text counts as its start; the last argument is the click count.
  e.pointerPress(5.f, 5.f, false, 2);
  EXPECT_EQ(e.selection(), (std::pair<int, int>{0, 4})) << "double click selects the word";
}

TEST(Editor, MultiLineLinesAndVerticalMoves) {
  Editor e;
  e.measure = [](char32_t) { return 10.f; };
  e.lineHeight = 20.f;
  e.typeText("ab\ncdef\n");
  auto ls = e.lines();
  // The closing break opens a third, empty line. The end of a line leaves out its break, so "cdef"
  // runs from 3 to 7.
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[1].start, 3);
  EXPECT_EQ(ls[1].end, 7);
  EXPECT_EQ(e.positionOf(5), (std::pair<float, float>{20.f, 20.f}));
  e.setCaret(1);
  // Caret 1 stands at x 10, and the same x on the line starting at 3 gives 4.
  e.key(EditKey::Down);
  EXPECT_EQ(e.caret(), 4);
  // At y 25 the press is on the second line, and x 15 is the middle of "d", which already counts
  // as its right half: 3 + 2 = 5.
  e.pointerPress(15.f, 25.f, false);
  EXPECT_EQ(e.caret(), 5);
}

TEST(Editor, EmptiedMaskedEditorWipesItsBuffer) {
  Editor e;
  e.singleLine = true;
  e.mask = U'\u2022';
  e.typeText("hunter2hunter2hunter2");
  const char32_t* data = e.runes().data();
  size_t cap = e.runes().capacity();
  e.selectAll();
  e.key(EditKey::Backspace);
  EXPECT_TRUE(e.empty());
  // The storage the characters lived in holds no trace of them.
  if (e.runes().data() == data) {
    // The whole capacity is looked at, since erased characters would lie past the new size. A
    // block the editor has given up is not read.
    for (size_t i = 0; i < cap; ++i) EXPECT_EQ(data[i], U'\0');
  }
}

TEST(Editor, MovedEditorsKeepWorking) {
  Editor a;
  a.singleLine = true;
  a.typeText("abc");
  Editor b(std::move(a));
  EXPECT_EQ(b.text(), "abc");
  b.key(EditKey::Backspace);
  EXPECT_EQ(b.text(), "ab");
  a.typeText("x");  // NOLINT(bugprone-use-after-move): moved-from stays usable
  EXPECT_EQ(a.text(), "x");
  // The undo history moves with the text: b's "ab" came from a Backspace on "abc", so undo in a
  // brings "abc" back and not its earlier "x".
  a = std::move(b);
  EXPECT_TRUE(a.undo());
  EXPECT_EQ(a.text(), "abc");
}

}  // namespace
}  // namespace kelvaro::ui
