// Headless frames of the shared widgets with real fonts: fields, masking,
// filters and limits, input-method composition, overlay hit routing, sheets
// and the gutter list, pop cards, titles and buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "desktop/widgets/theme.h"
#include "desktop/widgets/widgets.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop {
namespace {

using namespace ui;
using ui::test::HeadlessUi;

// A widget at the window's top-left with a loose box of the given size.
FrameFn at(ISize box, const std::function<void(Ctx&)>& f) {
  // The box and f are copied into the returned function, so the call to at may end first. What f
  // captured by reference is not copied: the test's editors, tags and flags must live for as long
  // as frames are run with the result.
  return [box, f](Ctx& c) {
    Ctx k = c.with(Constraints::loose(box));
    f(k);
  };
}

// gtest builds a new fixture for each test, so window, clock and focus never carry over from one
// test to the next. Fields, Buttons, Overlay and Sheets are aliases of this one type and differ in
// the suite name.
struct Fixture : ::testing::Test {
  // At scale 1 a dp is one pixel, which is why the tests below can write dp sizes straight into
  // pixel coordinates.
  HeadlessUi ui{{800, 600}, 1.0f};
  // Members are initialised in the order they are declared. The theme takes the fonts from ui, so
  // it has to stay below it.
  Theme th = NewTheme(&ui.fonts());
};

using Fields = Fixture;

// The two clicks differ in where they land: x 8 lies in the left margin, (300, 36) inside the
// field but off its text. The first must leave the editor without focus, the second must give it,
// and then typed text and Enter go to it.
TEST_F(Fields, PressOnTheBlankPartFocusesTheEditorButNotTheMargin) {
  Editor ed;
  ed.singleLine = true;
  ed.submit = true;
  int tag = 0;
  auto root = at({400, 600}, [&](Ctx& c) { layoutRoundInput(c, th, ed, &tag, "请输入邮箱"); });
  // Clicks are matched to areas that a frame has laid out, so the field needs to be settled before
  // the first one is sent.
  ui.settle(root);
  // The 16-dp left margin is no part of the press area.
  ui.click(8, 20);
  ui.frame(root);
  // The refusal is checked after two frames as well, so a focus that came one frame late would
  // still be noticed.
  ui.frame(root);
  EXPECT_FALSE(ed.focused());
  // Below the text line, right of the text: the press area.
  ui.move(300, 36);
  ui.frame(root);
  EXPECT_EQ(ui.cursor(), Cursor::Text);
  ui.click(300, 36);
  ui.frame(root);
  ui.frame(root);
  EXPECT_TRUE(ed.focused());
  // The focus tag is the editor's own address, not that of the int that marks the press area
  // around it.
  EXPECT_EQ(ui.focused(), static_cast<Tag>(&ed));
  // Typing and Enter submit.
  ui.text("a@b.c");
  ui.key(Key::Enter);
  ui.frame(root);
  EXPECT_EQ(ed.text(), "a@b.c");
  // Reading the submit takes it: the first call reports the Enter and the second finds nothing, so
  // one Enter can't be acted on twice.
  EXPECT_TRUE(editorSubmitted(ed));
  EXPECT_FALSE(editorSubmitted(ed));
}

// A slow frame gathers the click into a field and the typing after it: the
// typing must land in the field the click focused, and the same for a click
// from one field into another.
TEST_F(Fields, TypingInTheFrameOfTheClickLandsInTheClickedField) {
  Editor a, b;
  a.singleLine = b.singleLine = true;
  int ta = 0, tb = 0;
  // Both fields are the same widget, the second moved down by 100 px. The same inner point is
  // therefore at y 36 in the first and y 136 in the second.
  auto root = at({400, 600}, [&](Ctx& c) {
    layoutRoundInput(c, th, a, &ta, "请输入邮箱");
    OffsetScope off(c, 0, 100);
    layoutRoundInput(c, th, b, &tb, "请输入密码");
  });
  ui.settle(root);
  // Everything from here to the last text is queued before a single frame runs. Field a should get
  // "ab", lose the b to Backspace and gain c, which makes "ac"; the second click must then send
  // "xy" to b.
  ui.click(300, 36);
  ui.text("ab");
  ui.key(Key::Backspace);
  ui.text("c");
  ui.click(300, 136);
  ui.text("xy");
  // Six frames pass before the check, so it settles where the typing ends up and not in which
  // frame it arrives.
  for (int i = 0; i < 6; ++i) ui.frame(root);
  EXPECT_EQ(a.text(), "ac");
  EXPECT_EQ(b.text(), "xy");
  EXPECT_TRUE(b.focused());
}

TEST_F(Fields, HintWhileEmptyAndCaretAtTheHintsHeight) {
  Editor ed;
  ed.singleLine = true;
  int tag = 0;
  auto root = at({400, 600}, [&](Ctx& c) { layoutRoundInput(c, th, ed, &tag, "密码"); });
  ui.settle(root);
  const DrawnText* hint = ui.findText("密码");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->color, palette::placeholder);
  ed.requestFocus();
  ui.frame(root);
  ui.text("abc");
  ui.frame(root);
  ui.settle(root);
  // The typed text is drawn in the hint's place, so the hint has to be gone entirely and not
  // merely covered.
  EXPECT_EQ(ui.findText("密码"), nullptr) << "typing hides the hint";
  const DrawnText* t = ui.findText("abc");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->color, palette::text);
  // The text stands inside the 40-dp field.
  EXPECT_GE(t->pos.y, 0.f);
  // The pixel size stands in for the line height here, measured down from the text's top.
  EXPECT_LE(t->pos.y + t->sizePx, 40.f);
}

// The same letters are used once as hint and once as typed text, and the caret's top must match in
// both. Otherwise the caret would jump as the first letter replaces the hint.
TEST_F(Fields, AnEmptyFieldPlacesItsCaretAsIfItShowedTheHint) {
  // Each call has its own editor and tag, so no text or scroll position from an earlier call can
  // shift the caret being measured.
  auto caretTop = [&](const char* hint, const char* typed) {
    Editor ed;
    ed.singleLine = true;
    int tag = 0;
    auto root = at({400, 600}, [&](Ctx& c) { layoutRoundInput(c, th, ed, &tag, hint); });
    ed.requestFocus();
    ui.frame(root);
    ui.frame(root);
    if (*typed) ui.text(typed);
    ui.settle(root);
    EXPECT_EQ(ed.text(), typed);
    // The caret has no name in the drawn frame, so it is known by its look: text colour, at most
    // 1.5 px wide and more than 10 px high. A change to the caret's width or colour has to be
    // followed here and in the blink test.
    for (const auto& s : ui.last().shapes)
      if (s.color == palette::text && s.bounds.x1 - s.bounds.x0 <= 1.5f && s.bounds.y1 - s.bounds.y0 > 10)
        return s.bounds.y0;
    // gtest's fatal assertions need a function that returns void, so the failure is recorded and
    // -1 returned. Two missing carets would compare equal, but the test still fails through this
    // record.
    ADD_FAILURE() << "no caret";
    return -1.f;
  };
  EXPECT_EQ(caretTop("gjpq", ""), caretTop("", "gjpq"));
  EXPECT_EQ(caretTop("TTTT", ""), caretTop("", "TTTT"));
  // Without this check a caret at one fixed height would pass both equalities above.
  EXPECT_NE(caretTop("gjpq", ""), caretTop("TTTT", "")) << "the hint's ink decides";
}

// The hint has no descenders while "g" and "jq" do, so centring by ink puts them at different
// heights. Text placed by the old hint's ink would show up as a different y in the following
// frame.
TEST_F(Fields, TheFrameOfTheFirstKeystrokeHidesTheHintAndPlacesTheText) {
  for (const char* typed : {"g", "jq"}) {
    SCOPED_TRACE(typed);
    Editor ed;
    ed.singleLine = true;
    int tag = 0;
    auto root = at({400, 600}, [&](Ctx& c) { layoutRoundInput(c, th, ed, &tag, "TTTT"); });
    ed.requestFocus();
    ui.frame(root);
    ui.settle(root);
    ui.text(typed);
    // One frame and no settling: the checks below are about the very frame that takes the
    // keystroke.
    ui.frame(root);
    ASSERT_EQ(ed.text(), typed);
    EXPECT_EQ(ui.findText("TTTT"), nullptr) << "no hint under the new text";
    const DrawnText* t = ui.findText(typed);
    ASSERT_NE(t, nullptr);
    // The height is copied out before the next frame, since t describes the frame just drawn.
    const float y = t->pos.y;
    ui.frame(root);
    ASSERT_NE(ui.findText(typed), nullptr);
    EXPECT_EQ(ui.findText(typed)->pos.y, y) << "no jump in the frame after";
  }
}

// A colour passed as the last argument replaces the theme's placeholder colour, and leaving it out
// keeps the default. Both calls share one frame, so one call's colour can't leak into the other
// unseen.
TEST_F(Fields, PlaceholderTakesAPagesOwnHintColour) {
  const Color grey = ui::rgb(176, 176, 176);
  auto root = at({300, 40}, [&](Ctx& c) {
    Ctx k = c.with(Constraints::tight({300, 40}));
    layoutFieldPlaceholder(k, th, "搜索角色、成员", 14, grey);
    OffsetScope off(k, 0, 100);
    layoutFieldPlaceholder(k, th, "默认颜色", 14);
  });
  ui.settle(root);
  ASSERT_NE(ui.findText("搜索角色、成员"), nullptr);
  EXPECT_EQ(ui.findText("搜索角色、成员")->color, grey);
  ASSERT_NE(ui.findText("默认颜色"), nullptr);
  EXPECT_EQ(ui.findText("默认颜色")->color, palette::placeholder);
}

// The test follows one editor from hidden to shown and back. The mask is a field of the editor
// that the widget sets from visible: a bullet while hidden, 0 while shown, and the editor's text
// stays "pw12" throughout.
TEST_F(Fields, PasswordMaskAndRevealFlipInTheClickFrame) {
  Editor ed;
  ed.singleLine = true;
  int tag = 0;
  Clickable reveal;
  bool visible = false;
  auto root = at({400, 600}, [&](Ctx& c) {
    // The widget takes visible by reference and flips it itself when the eye is clicked, so the
    // caller has no click to handle.
    layoutRoundPasswordInput(c, th, ed, &tag, reveal, visible, "密码");
  });
  ASSERT_TRUE(ed.setText("pw12").ok());
  ui.settle(root);
  // One bullet stands for each character, four for "pw12".
  EXPECT_NE(ui.findText("\u2022\u2022\u2022\u2022"), nullptr);
  EXPECT_EQ(ui.findText("pw12"), nullptr);
  const AreaInfo* eye = ui.area(&reveal);
  ASSERT_NE(eye, nullptr);
  EXPECT_EQ(eye->semantics.role, Role::Button);
  EXPECT_EQ(eye->semantics.description, "显示密码");
  EXPECT_EQ(eye->cursor, Cursor::Hand);
  EXPECT_EQ(eye->rect.width(), 28);
  // Half of the 28-px eye is 14, so this is its centre. It is kept as plain numbers because both
  // clicks below come after further frames.
  const float ex = float(eye->rect.x0 + 14), ey = float(eye->rect.y0 + 14);
  // A masked field hands nothing to the clipboard.
  ed.requestFocus();
  ui.frame(root);
  ui.platform.clipboard = "unchanged";
  // Select all has to come first, because copy and cut with nothing selected would leave the
  // clipboard alone whether the field is masked or not.
  ui.key(Key::A, ModCtrl);
  ui.key(Key::C, ModCtrl);
  ui.key(Key::X, ModCtrl);
  ui.frame(root);
  EXPECT_EQ(ui.platform.clipboard, "unchanged");
  // Cut must not delete either: losing the text without putting it on the clipboard would destroy
  // the password.
  EXPECT_EQ(ed.text(), "pw12");

  ui.click(ex, ey);
  ui.frame(root);
  EXPECT_TRUE(visible);
  EXPECT_EQ(ed.mask, 0u);
  EXPECT_NE(ui.findText("pw12"), nullptr) << "shown in the same frame";
  ui.frame(root);
  // The spoken label is read one frame after the flip, so nothing is claimed here about the label
  // in the click's own frame.
  EXPECT_EQ(ui.area(&reveal)->semantics.description, "隐藏密码");
  ui.click(ex, ey);
  ui.frame(root);
  EXPECT_FALSE(visible);
  EXPECT_EQ(ed.mask, U'\u2022');
}

TEST_F(Fields, HiddenPasswordBulletsStayPutWhateverTheLetters) {
  // Shown text is centred by its own ink, so letters with descenders sit
  // higher than capitals; the bullets of a hidden one are centred by the
  // bullets and give nothing of the letters away.
  auto drawnY = [&](const char* secret, bool visible) {
    Editor ed;
    ed.singleLine = true;
    int tag = 0;
    Clickable reveal;
    // The widget may write to the flag it is given, so it gets a copy. The original value still
    // decides below which text to look for.
    bool vis = visible;
    EXPECT_TRUE(ed.setText(secret).ok());
    auto root = at({400, 600}, [&](Ctx& c) { layoutRoundPasswordInput(c, th, ed, &tag, reveal, vis, "密码"); });
    ui.settle(root);
    // The hidden form is fixed at four bullets, so a secret passed to this helper must have
    // exactly four characters.
    const std::string shown = visible ? std::string(secret) : std::string("\u2022\u2022\u2022\u2022");
    const DrawnText* t = ui.findText(shown);
    EXPECT_NE(t, nullptr) << shown;
    return t ? t->pos.y : -1.f;
  };
  // This shows that the two words really would sit at different heights, and that gives the
  // equality for the bullets its meaning.
  EXPECT_NE(drawnY("gjpq", true), drawnY("TTTT", true)) << "shown text is placed by its ink";
  EXPECT_EQ(drawnY("gjpq", false), drawnY("TTTT", false));
}

TEST_F(Fields, DigitFilterAndLimitOnTypingAndPaste) {
  struct Case { const char* how; const char* input; const char* want; };
  const Case cases[] = {
      {"typed", "1a2b3", "12"},
      {"pasted", "9x87", "98"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.how);
    Editor ed;
    ed.singleLine = true;
    ed.filter = U"0123456789";
    // The filter works before the limit counts. "1a2b3" becomes "123" and is then cut to "12";
    // with the limit first, "1a" would be left and only "1" would survive. In the same way "9x87"
    // gives "98".
    ed.maxLen = 2;
    ed.alignment = EditAlign::Middle;
    int tag = 0;
    auto root = at({200, 600}, [&](Ctx& c) { layoutRoundInput(c, th, ed, &tag, ""); });
    ed.requestFocus();
    ui.frame(root);
    ui.frame(root);
    // Both ways into the field must obey the same filter and limit: a text event in one case, the
    // clipboard and Ctrl+V in the other.
    if (std::string(k.how) == "typed") {
      ui.text(k.input);
    } else {
      ui.platform.clipboard = k.input;
      ui.key(Key::V, ModCtrl);
    }
    ui.frame(root);
    EXPECT_EQ(ed.text(), k.want);
    ui.settle(root);
    // Centred text: its left edge is right of the field's start.
    const DrawnText* t = ui.findText(k.want);
    ASSERT_NE(t, nullptr);
    // The 16 is the field's left margin. Text aligned to the start would begin shortly after it,
    // while two centred digits in a 200-px box stand well past 56.
    EXPECT_GT(t->pos.x, 16.f + 40.f);
  }
}

// A composition is drawn in the field but is not yet part of the editor's text. It becomes text
// when the input method commits, and that arrives as an ordinary text event.
TEST_F(Fields, InputMethodCompositionAtTheCaret) {
  Editor ed;
  ed.singleLine = true;
  int tag = 0;
  auto root = at({400, 600}, [&](Ctx& c) { layoutRoundInput(c, th, ed, &tag, "搜索"); });
  ed.requestFocus();
  ui.frame(root);
  ui.text("ab");
  ui.frame(root);
  RawEvent e;
  e.kind = RawEvent::Kind::Editing;
  e.text = "zhong";
  // The composition's cursor counts within the composed text, so 5 stands after the last letter of
  // "zhong".
  e.cursor = 5;
  ui.feed(e);
  ui.settle(root);
  // Callers that read the text while a composition is open must not see its letters.
  EXPECT_EQ(ed.text(), "ab");
  EXPECT_NE(ui.findText("zhong"), nullptr) << "the composition is drawn";
  EXPECT_EQ(ui.findText("搜索"), nullptr);
  EXPECT_TRUE(ui.platform.textInput);
  // The candidate window stands at the caret, inside the field.
  EXPECT_GT(ui.platform.caret.x0, 16);
  EXPECT_LT(ui.platform.caret.y0, 40);
  EXPECT_GT(ui.platform.caret.y1, 0);
  // The committed character takes the place of the five composed letters: "ab" becomes "ab中", and
  // the composition is empty afterwards.
  ui.text("中");
  ui.frame(root);
  EXPECT_EQ(ed.text(), "ab中");
  EXPECT_TRUE(ed.composition().empty());
}

TEST_F(Fields, TheCandidateWindowFollowsAMovedFieldInTheSameFrame) {
  Editor ed;
  ed.singleLine = true;
  int tag = 0;
  float top = 0;
  auto root = at({400, 600}, [&](Ctx& c) {
    // top is captured by reference, so changing it below moves the field in the next frame with
    // the same root.
    OffsetScope off(c, 0, top);
    layoutRoundInput(c, th, ed, &tag, "搜索");
  });
  ed.requestFocus();
  ui.frame(root);
  ui.text("ab");
  ui.settle(root);
  ASSERT_TRUE(ui.platform.textInput);
  EXPECT_LT(ui.platform.caret.y0, 40);
  top = 300;
  // A single frame is run after the move. A caret rectangle reported from the previous layout
  // would still lie above y 40, while the moved field covers 300 to 340.
  ui.frame(root);
  EXPECT_GE(ui.platform.caret.y0, 300);
  EXPECT_LE(ui.platform.caret.y1, 340);
  EXPECT_GT(ui.platform.caret.x0, 16);
}

// The composition takes another path than stored text, so masking the stored text alone would
// still show the letters being composed.
TEST_F(Fields, HiddenPasswordMasksTheCompositionToo) {
  Editor ed;
  ed.singleLine = true;
  int tag = 0;
  Clickable reveal;
  bool visible = false;
  auto root = at({400, 600}, [&](Ctx& c) { layoutRoundPasswordInput(c, th, ed, &tag, reveal, visible, "密码"); });
  ed.requestFocus();
  ui.frame(root);
  ui.text("p");
  ui.frame(root);
  RawEvent e;
  e.kind = RawEvent::Kind::Editing;
  e.text = "abc";
  e.cursor = 3;
  ui.feed(e);
  ui.settle(root);
  EXPECT_EQ(ed.text(), "p");
  // All drawn texts are searched, not just the one expected, so the letters can't slip out in a
  // separate run. The hint has no Latin letters and can't cause a false hit.
  for (const auto& t : ui.texts()) {
    EXPECT_EQ(t.find("abc"), std::string::npos) << t;
    EXPECT_EQ(t.find('p'), std::string::npos) << t;
  }
  EXPECT_NE(ui.findText("\u2022\u2022\u2022"), nullptr) << "the composition as bullets";
}

TEST_F(Fields, MultiLineEditorScrollsByWheelAndFollowsTheCaret) {
  Editor ed;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(ed.setText(body).ok());
  ed.setCaret(0);
  EditorStyle st;
  st.sizeSp = 14;
  auto root = at({300, 100}, [&](Ctx& c) {
    Ctx k = c.with(Constraints::tight({300, 100}));
    layoutEditor(k, ed, st);
  });
  ui.settle(root);
  EXPECT_NE(ui.findText("line 0"), nullptr);
  EXPECT_EQ(ui.findText("line 30"), nullptr) << "only the lines in view are drawn";
  ui.wheel(50, 50, 0, 200);
  ui.frame(root);
  ui.frame(root);
  EXPECT_GT(ed.scrollY, 100.f);
  EXPECT_EQ(ui.findText("line 0"), nullptr);
  const float scrolled = ed.scrollY;
  ui.frame(root);
  EXPECT_EQ(ed.scrollY, scrolled) << "a wheel scroll is not undone by the caret";
  // Typing brings the caret back into view.
  ed.requestFocus();
  ui.frame(root);
  ui.text("x");
  ui.frame(root);
  EXPECT_EQ(ed.scrollY, 0.f);
  EXPECT_TRUE(ed.text().starts_with("xline 0"));
}

// A dialog reads its field's submit before it lays the field out: Enter
// asks for the frame in which the submit is read, without more input.
TEST(EditorWidget, EnterInASubmittingEditorAsksForTheFrameThatReadsIt) {
  HeadlessUi ui({300, 100});
  Editor ed;
  ed.singleLine = true;
  ed.submit = true;
  bool submitted = false;
  auto root = [&](Ctx& c) {
    // The submit is read before layoutEditor runs, in the order a dialog uses. The editor handles
    // Enter later in the same frame, so the flag can't be seen here until the next one.
    if (ed.submitted()) submitted = true;
    EditorStyle st;
    Ctx k = c.with(Constraints::tight({200, 30}));
    layoutEditor(k, ed, st);
  };
  ed.requestFocus();
  ui.frame(root);
  ui.frame(root);
  ASSERT_TRUE(ed.focused());
  (void)ui.runtime().scheduler().takeRedraw();
  ui.key(Key::Enter);
  ui.frame(root);
  EXPECT_FALSE(submitted);
  // takeRedraw clears the request as it reads it. The call before the Enter threw away what
  // focusing had left behind, so a true here comes from the Enter.
  EXPECT_TRUE(ui.runtime().scheduler().takeRedraw()) << "no redraw asked after the Enter";
  ui.frame(root);
  EXPECT_TRUE(submitted);
}

// One notch of the wheel, as the host sends it, moves an editor by whole
// lines (about the notch's 48 px), at every scale; a touchpad's small
// movements add up to lines.
TEST_F(Fields, OneWheelNotchScrollsAnEditorByWholeLines) {
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    // Each scale has its own window, u; the fixture's ui stays at scale 1 and is not used in this
    // test.
    HeadlessUi u({800, 600}, scale);
    Editor ed;
    std::string body;
    for (int i = 0; i < 80; ++i) body += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(ed.setText(body).ok());
    ed.setCaret(0);
    EditorStyle st;
    st.sizeSp = 14;
    auto root = at({600, 400}, [&](Ctx& c) {
      // The editor's box is given in dp, so it shows about the same number of lines at each scale.
      // At scale 2 it is 600 by 200 px, which still fits the 600 by 400 px around it.
      Ctx k = c.with(Constraints::tight({c.dp(300), c.dp(100)}));
      layoutEditor(k, ed, st);
    });
    u.settle(root);
    ASSERT_EQ(ed.scrollY, 0.f);
    u.wheelNotches(50, 50, 0, 1);
    u.frame(root);
    const float line = ed.lineHeight;
    // The scroll is divided by the line height and compared with its own rounding, so any whole
    // number of lines passes and a fraction fails.
    const float lines = ed.scrollY / line;
    EXPECT_FLOAT_EQ(lines, std::round(lines)) << scale;
    EXPECT_GE(lines, 1.f) << scale;
    // Rounding to whole lines can miss the notch's pixel distance, but by no more than one line.
    EXPECT_NEAR(ed.scrollY, wheelNotchPx(u.currentMetric()), line) << scale;
    // Ten small touchpad moves of a fifth of a line each: two lines.
    const float before = ed.scrollY;
    for (int i = 0; i < 10; ++i) {
      // Ten moves of a fifth add up to two lines. The extra 0.01 px keeps float rounding from
      // leaving the sum just short of the second line, and the surplus of 0.1 px in all must not
      // scroll anything.
      u.wheel(50, 50, 0, line / 5 + 0.01f);
      u.frame(root);
    }
    EXPECT_FLOAT_EQ(ed.scrollY - before, 2 * line) << scale;
  }
}

TEST_F(Fields, CaretBlinksWhileFocusedAndShowsAfterTyping) {
  Editor ed;
  ed.singleLine = true;
  int tag = 0;
  auto root = at({400, 600}, [&](Ctx& c) { layoutRoundInput(c, th, ed, &tag, ""); });
  // It looks at the last frame each time it is called, with the same marks for a caret as the
  // placement test above.
  auto caretDrawn = [&] {
    for (const auto& s : ui.last().shapes)
      if (s.color == palette::text && s.bounds.x1 - s.bounds.x0 <= 1.5f && s.bounds.y1 - s.bounds.y0 > 10) return true;
    return false;
  };
  ui.settle(root);
  EXPECT_FALSE(caretDrawn()) << "no caret without focus";
  ed.requestFocus();
  ui.frame(root);
  ui.frame(root);
  EXPECT_TRUE(caretDrawn());
  // The caret is on for half a second and off for the next, so 600 ms after the focus falls in the
  // off part.
  ui.advance(600);
  ui.frame(root);
  EXPECT_FALSE(caretDrawn()) << "off in the second half-second";
  ui.text("a");
  ui.frame(root);
  EXPECT_TRUE(caretDrawn()) << "typing shows it again";
  // Typing starts the blink anew. A full second after the keystroke is the on part again, while
  // counting from the focus would give about 1600 ms, which is in an off part.
  ui.advance(1000);
  ui.frame(root);
  EXPECT_TRUE(caretDrawn());
}

TEST_F(Fields, TabsAndCarriageReturnsAreDrawnButKept) {
  Editor ed;
  ASSERT_TRUE(ed.setText("a\tb\r\nc").ok());
  EditorStyle st;
  auto root = at({300, 200}, [&](Ctx& c) { layoutEditor(c, ed, st); });
  ui.settle(root);
  // The tab is drawn as four spaces and the carriage return not at all; both stay in the editor's
  // text, so saving gives back what was loaded.
  EXPECT_NE(ui.findText("a    b"), nullptr);
  EXPECT_NE(ui.findText("c"), nullptr);
  EXPECT_EQ(ed.text(), "a\tb\r\nc");
  // The caret after the tab stands where the drawn "b" begins.
  auto run = ui.fonts().run(st.font, 14);
  const DrawnText* t = ui.findText("a    b");
  ASSERT_NE(t, nullptr);
  // Index 2 is the place after "a" and the tab. Its x must count the tab as the four spaces drawn,
  // or clicks and the caret would drift away from the letters behind it.
  EXPECT_NEAR(ed.positionOf(2).first, textWidth(run, "a    "), 1.0f);
}

using Buttons = Fixture;

TEST_F(Buttons, NarrowPillStartsLabelAtPaddingAndClipsToTheButton) {
  Clickable click;
  const std::string label = "一个非常非常长的按钮标签文字";
  auto root = at({120, 600}, [&](Ctx& c) { layoutPrimaryButton(c, th, click, label); });
  ui.settle(root);
  const DrawnText* t = ui.findText(label);
  ASSERT_NE(t, nullptr);
  EXPECT_NEAR(t->pos.x, 16.f, 2.f);
  // The clip is the whole button, not the part inside the padding. A label too long for its room
  // starts at the padding, runs on through the right padding and is cut at the button's edge.
  EXPECT_EQ(t->clip, (IRect{0, 0, 120, 40}));
  const AreaInfo* a = ui.area(&click);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->rect, (IRect{0, 0, 120, 40}));
  EXPECT_EQ(a->cursor, Cursor::Hand);
}

TEST_F(Buttons, AnEmptyLabelDrawsOnlyThePill) {
  Clickable click;
  auto root = at({200, 600}, [&](Ctx& c) { layoutPrimaryButton(c, th, click, ""); });
  const auto& r = ui.settle(root);
  EXPECT_TRUE(r.texts.empty());
  // The shape count is exact, so a label's background or a second layer added to the resting
  // button would fail here.
  ASSERT_EQ(r.shapes.size(), 1u);
  EXPECT_EQ(r.shapes[0].color, palette::accent);
  EXPECT_EQ(r.shapes[0].bounds, (FRect{0, 0, 200, 40}));
}

// Colours of the shapes drawn inside a band of the window, in order.
std::vector<Color> shapeColours(const FrameResult& r, float y0, float y1) {
  std::vector<Color> out;
  // A shape counts when it lies wholly inside the band, edges included; one that sticks out is
  // left out. Callers give a 40-px button a band of 41 px to leave a pixel of room.
  for (const auto& s : r.shapes)
    if (s.bounds.y0 >= y0 && s.bounds.y1 <= y1) out.push_back(s.color);
  return out;
}

// The small clickables: their area, role, pointer, and the colour that
// marks them at rest and while hovered.
TEST_F(Buttons, ClickablesAreaRoleCursorAndHoverColour) {
  struct Case {
    const char* name;
    std::function<Dims(Ctx&, Clickable&)> draw;
    const char* description;
    int h;                 // area height in px at scale 1
    bool byText;           // the colour is the label's (else a shape's)
    Color rest, hover;
    int textX = -1;        // where a plain label starts (its inset), when checked
  };
  const Case cases[] = {
      {"toolbar", [&](Ctx& c, Clickable& k) { return layoutToolbarButton(c, th, k, "邀请新成员"); }, "邀请新成员", 32,
       false, palette::accent, palette::accentHover},
      {"link", [&](Ctx& c, Clickable& k) { return layoutTextLink(th, k, "立即注册")(c); }, "立即注册", -1, true,
       palette::accent, palette::accentHover, 8},
      {"back", [&](Ctx& c, Clickable& k) { return layoutPermBack(c, th, k); }, "返回", -1, true, palette::accent,
       palette::accentHover, 12},
      {"outline", [&](Ctx& c, Clickable& k) { return layoutOutlineButton(c, th, k, "查看详情"); }, "查看详情", 32,
       false, palette::white, palette::outlineActiveFill},
      {"danger", [&](Ctx& c, Clickable& k) { return layoutDangerButton(c, th, k, "移除"); }, "移除", 40, false,
       palette::danger, palette::dangerHover},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Clickable click;
    Dims got;
    auto root = at({300, 600}, [&](Ctx& c) { got = k.draw(c, click); });
    // The pointer keeps its place between the cases, and the last case left it on the button.
    // Moving it to the box's far corner makes the first reading the resting one.
    ui.move(299, 599);
    ui.settle(root);
    const AreaInfo* a = ui.area(&click);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->semantics.role, Role::Button);
    EXPECT_EQ(a->semantics.description, k.description);
    EXPECT_EQ(a->cursor, Cursor::Hand);
    // The area must match the size the widget reports, since its parent places the neighbours by
    // that size.
    EXPECT_EQ(a->rect.width(), got.size.x);
    EXPECT_EQ(a->rect.height(), got.size.y);
    // A height or textX of -1 in the table means there is nothing to check for that widget.
    if (k.h > 0) {
      EXPECT_EQ(got.size.y, k.h);
    }
    if (k.textX >= 0) {
      const DrawnText* t = ui.findText(k.description);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->pos.x, float(a->rect.x0 + k.textX));
      EXPECT_EQ(t->pos.y, float(a->rect.y0 + 6));
    }
    // For widgets that change the label, the shapes say nothing, and the other way round, so
    // byText picks which of the two lists is read from the last frame.
    auto colours = [&] {
      std::vector<Color> out;
      if (k.byText)
        for (const auto& t : ui.last().texts) out.push_back(t.color);
      else
        for (const auto& s : ui.last().shapes) out.push_back(s.color);
      return out;
    };
    auto has = [](const std::vector<Color>& v, Color c) { return std::find(v.begin(), v.end(), c) != v.end(); };
    auto rest = colours();
    EXPECT_TRUE(has(rest, k.rest));
    EXPECT_FALSE(has(rest, k.hover));
    // Two pixels in from the left edge at half height is inside the area however narrow the label
    // makes it.
    ui.move(float(a->rect.x0 + 2), float(a->rect.y0 + a->rect.height() / 2));
    ui.frame(root);
    ui.frame(root);
    auto hover = colours();
    EXPECT_TRUE(has(hover, k.hover));
    EXPECT_FALSE(has(hover, k.rest));
  }
}

TEST_F(Buttons, FocusShowsTheHoverColours) {
  Clickable a, b, c3;
  bool focusB = false;
  auto root = at({300, 600}, [&](Ctx& c) {
    // Asking for focus needs a frame's context, so the test raises a flag and the next frame makes
    // the request. The flag is cleared at once so that later frames don't ask again.
    if (focusB) {
      b.requestFocus(c);
      focusB = false;
    }
    layoutCancelButton(c, th, a, "取消");
    {
      // The block ends this offset before the next one is set. Without it the third button would
      // be at 300 instead of 200, where its colours are read below.
      OffsetScope off(c, 0, 100);
      layoutCancelButton(c, th, b, "取消");
    }
    OffsetScope off(c, 0, 200);
    layoutCancelButton(c, th, c3, "取消");
  });
  ui.settle(root);
  focusB = true;
  ui.frame(root);
  ui.move(150, 20);  // hover the first
  ui.frame(root);
  const auto& r = ui.frame(root);
  auto hovered = shapeColours(r, 0, 41);
  auto focused = shapeColours(r, 100, 141);
  auto rest = shapeColours(r, 200, 241);
  ASSERT_FALSE(hovered.empty());
  // The full lists are compared in drawing order, so focus must match hover in each layer, not
  // just in the fill.
  EXPECT_EQ(hovered, focused);
  EXPECT_NE(hovered, rest);
  EXPECT_NE(std::find(hovered.begin(), hovered.end(), palette::outlineActiveFill), hovered.end());
  EXPECT_NE(std::find(rest.begin(), rest.end(), palette::white), rest.end());
}

TEST_F(Buttons, ModalActionsShareTheWidthEqually) {
  Clickable cancel, ok;
  for (const char* label : {"确定", "一个很长很长很长的确认按钮"}) {
    auto root = at({441, 600}, [&](Ctx& c) { layoutModalActions(c, th, cancel, ok, label); });
    ui.settle(root);
    const AreaInfo* a = ui.area(&cancel);
    const AreaInfo* b = ui.area(&ok);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rect.width(), b->rect.width());
    // The width is odd on purpose: (441 − 8) / 2 is 216 rounded down. Two buttons and the 8-px gap
    // come to 440, and the spare pixel goes to neither button, which keeps them equal for short
    // and long labels.
    EXPECT_EQ(a->rect.width(), (441 - 8) / 2);
    EXPECT_EQ(b->rect.x0 - a->rect.x1, 8);
    EXPECT_EQ(a->rect.height(), 40);
    EXPECT_NE(ui.findText("取消"), nullptr);
  }
}

using Overlay = Fixture;

// A page button lies under a centred dialog with a scrim, and the counters tell which of them got
// the input. The members' addresses serve as tags, so one scene object has to stay in place for
// the whole test.
struct OverlayScene {
  explicit OverlayScene(Theme& t) : th(t) {}
  Theme& th;
  Clickable under, cancel, ok;
  int scrimTag = 0;
  int dismissed = 0;
  int underClicks = 0;
  bool dismissable = true;
  // Laying out later means lying on top: the page's button first, then the overlay over it. The
  // button's clicks are drained before either, so a click that got through the scrim would be
  // counted.
  void operator()(Ctx& c) {
    while (under.clicked(c)) ++underClicks;
    {
      Ctx k = c.with(Constraints::tight({100, 40}));
      layoutPrimaryButton(k, th, under, "page");
    }
    // The overlay gets tight constraints at the full size, so the scrim covers the window and not
    // just its content.
    Ctx full = c.with(Constraints::tight(c.cs.max));
    Action dismiss;
    // When dismissable is false the action stays empty. The scrim is laid out all the same, but a
    // click on it has nothing to call.
    if (dismissable) dismiss = [this] { ++dismissed; };
    layoutOverlay(full, &scrimTag, dismiss, [&](Ctx& k) {
      return layoutFormModal(k, th, "新建文件夹", [&](Ctx& b) {
        return layoutModalActions(b, th, cancel, ok, "确定");
      });
    });
  }
};

TEST_F(Overlay, OnlyAReleaseOnTheScrimDismisses) {
  OverlayScene sc(th);
  // The scene is called through a reference. Handing sc itself to something that stores a copy
  // would leave the counters in this test at 0 and change the tags' addresses.
  auto root = [&](Ctx& c) { sc(c); };
  ui.settle(root);
  ui.press(50, 20);  // over the page's button, under the scrim
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(sc.dismissed, 0) << "a press and hold does nothing";
  ui.release(50, 20);
  ui.frame(root);
  EXPECT_EQ(sc.dismissed, 1);
  EXPECT_EQ(sc.underClicks, 0) << "the page beneath gets nothing";
  // areaAt gives the topmost area, so the scrim and not the covered button must be found at this
  // point.
  EXPECT_EQ(ui.areaAt(50, 20)->tag, static_cast<Tag>(&sc.scrimTag));
}

TEST_F(Overlay, APressOnTheCardsBlankPartIsTakenByTheCard) {
  OverlayScene sc(th);
  auto root = [&](Ctx& c) { sc(c); };
  ui.settle(root);
  // The card is centred: its title row is blank apart from the title.
  ASSERT_NE(ui.area(&sc.ok), nullptr);
  // The rectangle is copied because it is used again after further frames have been laid out.
  const IRect okRect = ui.area(&sc.ok)->rect;
  const float cx = 400, cy = float(okRect.y1 + 10);  // the card's bottom padding
  ASSERT_NE(ui.areaAt(cx, cy), nullptr);
  // The tag must belong to something other than the scrim. Otherwise a click on the card's empty
  // padding would close the dialog.
  EXPECT_NE(ui.areaAt(cx, cy)->tag, static_cast<Tag>(&sc.scrimTag));
  ui.click(cx, cy);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(sc.dismissed, 0);
  // The card's own button still works.
  ui.click(float(okRect.x0 + 5), float(okRect.y0 + 5));
  bool okClicked = false;
  // The probe asks for the waiting click before the scene is laid out in the same frame. The scene
  // never reads the clicks of ok itself, so this is where the test can see one.
  auto probe = [&](Ctx& c) {
    if (sc.ok.pendingClicks(c) > 0) okClicked = true;
    sc(c);
  };
  ui.frame(probe);
  EXPECT_TRUE(okClicked);
  EXPECT_EQ(sc.dismissed, 0);
}

TEST_F(Overlay, WithoutDismissTheScrimStillBlocksThePage) {
  OverlayScene sc(th);
  sc.dismissable = false;
  auto root = [&](Ctx& c) { sc(c); };
  ui.settle(root);
  ui.move(50, 20);
  ui.frame(root);
  // The covered button would show the hand, so the default pointer proves that hovering stops at
  // the scrim too and not only clicks.
  EXPECT_EQ(ui.cursor(), Cursor::Default) << "no hand over the covered button";
  ui.click(50, 20);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(sc.underClicks, 0);
  EXPECT_EQ(sc.dismissed, 0);
}

TEST_F(Overlay, TransparentScrimDrawsNothingButStillCloses) {
  int tag = 0, dismissed = 0;
  // With an alpha of 0 nothing is painted, yet the press area is still there. Skipping the whole
  // scrim when it is invisible would break pop-ups that close on a click outside.
  auto root = [&](Ctx& c) { layoutScrim(c, &tag, Color{0, 0, 0, 0}, [&] { ++dismissed; }); };
  const auto& r = ui.settle(root);
  EXPECT_TRUE(r.shapes.empty());
  ui.click(10, 10);
  ui.frame(root);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(Overlay, ClickCatcherActsOnThePressAndKeepsTheFocusBelow) {
  // An editor under the catcher keeps the keyboard focus (a search field
  // typing into its pop-up), while presses over it only reach the catcher.
  int tag = 0, dismissed = 0;
  Editor ed;
  ed.singleLine = true;
  bool on = true;
  auto root = [&](Ctx& c) {
    {
      Ctx k = c.with(Constraints::tight({200, 30}));
      layoutPlainEditor(k, th, ed, 14);
    }
    // The catcher is laid out after the editor and so lies over it. That is how it gets the press
    // at (10, 10), a point inside the editor's box.
    if (on) layoutClickCatcher(c, &tag, [&] { ++dismissed; });
  };
  // The focus is set through the input directly, since a click could not reach the editor under
  // the catcher.
  ui.input().requestFocus(&ed);
  ui.settle(root);
  ui.text("ab");
  ui.frame(root);
  EXPECT_EQ(ed.text(), "ab") << "typing reaches the editor under the catcher";
  EXPECT_EQ(ui.focused(), &ed);
  ui.press(10, 10);
  ui.frame(root);
  EXPECT_EQ(dismissed, 1) << "on the press, before any release";
  EXPECT_EQ(ui.focused(), &ed) << "the press went to the catcher, not the editor";
  ui.release(10, 10);
  ui.frame(root);
  // The release must not count again: one press and release dismisses once.
  EXPECT_EQ(dismissed, 1);
}

TEST_F(Overlay, AnOpeningOverlayFocusesItsFirstFieldOnce) {
  // The frame an overlay opens in gives its first field the focus, caret
  // after the text; later frames leave the focus where the user put it,
  // and an overlay that keeps the focus where it is gives none.
  int scrim = 0, hitA = 0, hitB = 0;
  Editor a, b;
  a.singleLine = b.singleLine = true;
  bool on = false, focusFirst = true;
  auto root = [&](Ctx& c) {
    // While on is false no overlay is laid out at all. That absence from a frame is what makes its
    // next appearance count as an opening.
    if (!on) return;
    layoutOverlay(
        c, &scrim, nullptr,
        [&](Ctx& k) {
          Ctx f = k.with(Constraints::tight({300, 100}));
          return column(f, Alignment::Start,
                        {rigid([&](Ctx& q) { return layoutRoundInput(q, th, a, &hitA, "a"); }),
                         rigid([&](Ctx& q) { return layoutRoundInput(q, th, b, &hitB, "b"); })});
        },
        focusFirst);
  };
  (void)a.setText("abc");
  // The caret is placed after the a on purpose. If opening left it there, the d would give "adbc";
  // the expected "abcd" shows that it moves to the end.
  a.setCaret(1);
  ui.settle(root);
  on = true;
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &a);
  ui.text("d");
  ui.frame(root);
  EXPECT_EQ(a.text(), "abcd");
  // Where the second field lies depends on how the overlay centres its content, so the click's
  // position is taken from the area and not written as numbers.
  const AreaInfo* fieldB = ui.area(&hitB);
  ASSERT_NE(fieldB, nullptr);
  ui.click(float(fieldB->rect.x0 + 40), float(fieldB->rect.y0 + 10));
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &b);
  ui.text("x");
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(b.text(), "x");
  EXPECT_EQ(ui.focused(), &b) << "no second offer while the overlay stays";
  // Closed and opened again: the first field again.
  on = false;
  // A frame has to pass without the overlay. Turning it off and on between two frames would look
  // as if it had never closed.
  ui.frame(root);
  on = true;
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &a);
  on = false;
  ui.frame(root);
  // The focus is cleared first, so that finding none at the end shows the overlay offered none and
  // not that an earlier focus was left in place.
  ui.input().requestFocus(nullptr);
  ui.frame(root);
  on = true;
  focusFirst = false;
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), nullptr);
}

TEST_F(Overlay, ClickCatcherLetsTheWheelThroughToTheListBelow) {
  int tag = 0;
  ListState st;
  ListStyle style;
  auto root = [&](Ctx& c) {
    {
      Ctx k = c.with(Constraints::tight({200, 100}));
      // Fifty rows of 20 px are 1000 px of content in a 100-px view, so there is room to scroll by
      // the 60 px sent below.
      ui::list(k, st, style, 50, [](Ctx& e, int) { return spacer(e, 200, 20); });
    }
    layoutClickCatcher(c, &tag, {});
  };
  ui.settle(root);
  ui.wheel(50, 50, 0, 60);
  ui.frame(root);
  ui.frame(root);
  // The position is a row index plus an offset into that row. Adding them up as pixels makes the
  // check hold whether the scroll ended on a row's edge or inside a row.
  EXPECT_GT(st.position.first * 20 + st.position.offset, 0) << "the list under the catcher scrolled";
}

TEST_F(Overlay, LongTitleIsCutAtTheRightGap) {
  const std::string title(400, 'W');
  auto root = at({300, 600}, [&](Ctx& c) {
    Dims d = layoutModalTitle(c, th, title);
    EXPECT_EQ(d.size.x, 300);
    // The title row is 48 px high and one more pixel is added below it; callers that stack content
    // under the title must count 49.
    EXPECT_EQ(d.size.y, 48 + 1);
  });
  ui.settle(root);
  const DrawnText* cut = nullptr;
  // The cut string isn't known beforehand, so it is found by its ellipsis.
  for (const auto& t : ui.last().texts)
    if (t.text.find("\u2026") != std::string::npos) cut = &t;
  ASSERT_NE(cut, nullptr) << "cut with an ellipsis";
  EXPECT_GE(cut->pos.x, 21.f);
  // The cut text is measured with the title's weight and size of 20, so its right end can be
  // compared with the 22-px gap: at most 300 − 22 = 278, with one pixel allowed for rounding.
  float w = textWidth(ui.fonts().run(th.font(Weight::Medium), 20), cut->text);
  EXPECT_LE(cut->pos.x + w, 300.f - 22.f + 1.f);
}

TEST_F(Overlay, TitleTakesATrailingWidgetAtItsRightEnd) {
  Clickable close;
  auto root = at({400, 600}, [&](Ctx& c) {
    layoutModalTitle(c, th, "命令详情", [&](Ctx& k) {
      Ctx b = k.with(Constraints::tight({30, 30}));
      return close.layoutArea(b, {30, 30});
    });
  });
  ui.settle(root);
  const AreaInfo* a = ui.area(&close);
  ASSERT_NE(a, nullptr);
  // The trailing widget ends at the same 22-px gap, at x 378, and is centred in the 48-px row: (48
  // − 30) / 2 puts its top at 9.
  EXPECT_EQ(a->rect.x1, 400 - 22);
  EXPECT_EQ(a->rect.y0, (48 - 30) / 2);
  EXPECT_NE(ui.findText("命令详情"), nullptr);
}

TEST_F(Overlay, PopCardShadowBelowButNotCounted) {
  Dims got;
  auto root = at({400, 600}, [&](Ctx& c) {
    got = layoutPopCard(c, [](Ctx& k) { return spacer(k, 120, 80); });
  });
  const auto& r = ui.settle(root);
  // The reported size is the content's alone. Counting the shadow would push whatever is laid out
  // next to the card away by its extra pixels.
  EXPECT_EQ(got.size, (ISize{120, 80}));
  bool shadow = false;
  for (const auto& s : r.shapes)
    if (s.color == palette::shadow) {
      shadow = true;
      // The content is 80 px high and the shadow runs from 2 to 82, the same height moved down by
      // 2 px.
      EXPECT_NEAR(s.bounds.y1, 82.f, 0.6f);
      EXPECT_NEAR(s.bounds.y0, 2.f, 0.6f);
    }
  EXPECT_TRUE(shadow);
}

using Sheets = Fixture;

TEST_F(Sheets, RowHeightCentringAndTheOnePixelRule) {
  // The first column is flexible with weight 1 and the second is fixed at 100 dp, so the first
  // takes what is left of the 600 px.
  const std::vector<sheetCol> cols = {{"名称", 1, 0, false, 0}, {"操作", 0, 100, true, 0}};
  struct Case { float scale; float minHdp; float cellHdp; int wantH; };
  const Case cases[] = {
      {1.f, 48, 10, 48},     // short cells: exactly the minimum
      {1.f, 48, 60, 60 + 16},  // tall cells grow the row (8 dp inset each side)
      {1.25f, 48, 10, 60},
      {2.f, 48, 10, 96},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.scale);
    ui.setScale(k.scale);
    Dims got;
    const Color mark = ui::rgb(200, 0, 0);
    auto root = at({600, 600}, [&](Ctx& c) {
      got = layoutSheetRow(c, c.dp(k.minHdp), palette::white, palette::rowRule, cols,
                           {[&](Ctx& x) {
                              Dims d = spacer(x, 20, k.cellHdp);
                              // A spacer draws nothing, so the cell paints itself in a colour used
                              // nowhere else here. The loop below finds the cell's place by that
                              // colour.
                              x.ops->fillRect(FRect{0, 0, float(d.size.x), float(d.size.y)}, mark);
                              return d;
                            },
                            [&](Ctx& x) { return spacer(x, 20, 5); }});
    });
    const auto& r = ui.settle(root);
    EXPECT_EQ(got.size.x, 600);
    EXPECT_EQ(got.size.y, k.wantH);
    bool rule = false, cell = false;
    const Metric m{k.scale, k.scale};
    // Expected sizes go through the same dp conversion as the widget, so rounding at a scale such
    // as 1.25 can't cause a difference.
    const int cellH = m.dp(k.cellHdp), vin = m.dp(8);
    for (const auto& s : r.shapes) {
      if (s.color == palette::rowRule) {
        rule = true;
        // The rule is one physical pixel at each scale, not one dp, and it ends at the row's
        // bottom edge inside the height: a 48-px row stays 48.
        EXPECT_FLOAT_EQ(s.bounds.y1 - s.bounds.y0, 1.f);
        EXPECT_FLOAT_EQ(s.bounds.y1, float(k.wantH));
      }
      if (s.color == mark) {
        // The tallest cell, centred in the row below its own inset.
        cell = true;
        // With a 10-px cell in a 48-px row, cell and insets take 26, so the cell starts at (48 −
        // 26) / 2 + 8 = 19. With a 60-px cell the row is 76, nothing is left to share, and the
        // cell starts at its inset of 8.
        EXPECT_FLOAT_EQ(s.bounds.y0, float((k.wantH - (cellH + 2 * vin)) / 2 + vin));
        EXPECT_FLOAT_EQ(s.bounds.x0, float(m.dp(16)));
      }
    }
    EXPECT_TRUE(rule);
    EXPECT_TRUE(cell);
  }
}

TEST_F(Sheets, FixedColumnsAtANarrowRowAndCellTextCut) {
  // The fixed columns need 140 px and the row has 100. They keep their widths all the same, the
  // flexible one gets 0, and the third runs past the row's right edge.
  const std::vector<sheetCol> cols = {{"a", 0, 80, false, 0}, {"b", 1, 0, false, 0}, {"c", 0, 60, false, 0}};
  std::vector<Dims> cells(3);
  const std::string longText(200, 'x');
  auto root = at({100, 600}, [&](Ctx& c) {
    layoutSheetRow(c, 40, palette::white, palette::rowRule, cols,
                   {[&](Ctx& x) { return cells[0] = layoutSheetText(x, th, longText, false); },
                    [&](Ctx& x) { return cells[1] = layoutSheetText(x, th, "b", false); },
                    [&](Ctx& x) { return cells[2] = layoutSheetText(x, th, "c", false); }});
  });
  ui.settle(root);
  // The first column keeps 80 px: its text is cut to 80 − 32.
  EXPECT_LE(cells[0].size.x, 80 - 32);
  const DrawnText* t = nullptr;
  // The long text is the only one that holds an x, so this finds it even after the cut has changed
  // its length.
  for (const auto& d : ui.last().texts)
    if (d.text.find('x') != std::string::npos) t = &d;
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->text.find("\u2026"), std::string::npos);
  // The fixed third column starts at 80 + 0 (the flexible one gets nothing).
  const DrawnText* c = ui.findText("c");
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(c->pos.x, 80 + 16, 2.f);
}

TEST_F(Sheets, EmptyListShowsHeadAndEmptyText) {
  const std::vector<sheetCol> cols = {{"主机", 1, 0, false, 0}, {"地址", 1, 0, false, 0}};
  GutterListState st;
  int rows = 0;
  // Entry 0 is the head. A filled list has one entry more than it has rows, and an empty one has
  // two: the head and the line saying there is no data.
  int n = rows > 0 ? rows + 1 : 2;
  int laid = 0;
  auto root = [&](Ctx& c) {
    layoutGutterList(c, th, st, n, [&](Ctx& k, int i) {
      ++laid;
      if (i == 0) return layoutSheetHead(k, th, cols, k.dp(48));
      return layoutSheetEmpty(k, th, "暂无数据");
    });
  };
  ui.settle(root);
  EXPECT_NE(ui.findText("主机"), nullptr);
  EXPECT_NE(ui.findText("暂无数据"), nullptr);
  EXPECT_EQ(ui.findText("暂无数据")->color, palette::sheetText);
  // All visible: the indicator spans the whole track.
  auto [s, e] = sheetViewport(st.position, n, 600);
  EXPECT_FLOAT_EQ(s, 0.f);
  EXPECT_FLOAT_EQ(e, 1.f);
}

TEST_F(Sheets, DraggingTheIndicatorHalfTheTrackScrollsHalfTheElements) {
  GutterListState st;
  // A thousand rows of 25 px in a 500-px view: 20 rows show at a time, so the indicator covers a
  // small part of the track.
  const int n = 1000;
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::tight({400, 500}));
    layoutGutterList(k, th, st, n, [&](Ctx& e, int) { return spacer(e, 100, 25); });
  };
  ui.settle(root);
  EXPECT_EQ(st.list.position.first, 0);
  const AreaInfo* bar = ui.area(&st.bar);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->rect.x0, 400 - 10);
  const float x = float(bar->rect.x0 + 5);
  ui.press(x, 10);
  ui.frame(root);
  // The track is the view's height less 2 px at each end.
  const float track = 500 - 4;
  // The drag is made in ten steps with a frame each, so what each frame rounds off would add up
  // and show in the final position.
  for (int i = 1; i <= 10; ++i) {
    ui.move(x, 10 + track / 2 * float(i) / 10.f);
    ui.frame(root);
  }
  ui.release(x, 10 + track / 2);
  ui.frame(root);
  ui.frame(root);
  // Half the track should come to row 500. The tolerance is n / 50, which is 20 rows or one
  // screenful.
  EXPECT_NEAR(st.list.position.first, n / 2, n / 50);
}

TEST_F(Sheets, ASmallDragTowardsTheStartNeverScrollsDown) {
  // 100 rows of 25 px: one pixel of track is a fifth of a row, so the move
  // is all fraction; near the top it must still go up.
  GutterListState st;
  const int n = 100;
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::tight({400, 500}));
    layoutGutterList(k, th, st, n, [&](Ctx& e, int) { return spacer(e, 100, 25); });
  };
  struct Case { int first, offset; float from, to; int wantFirst; int maxOffset; };
  const Case cases[] = {
      {0, 10, 12, 11, 0, 9},   // within the first row: up by a few pixels
      {3, 10, 30, 29, 3, 9},   // the same further down
      {3, 0, 30, 29, 2, 24},   // a negative rest steps back one row
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.first * 100 + k.offset);
    // The state is reset by assignment, so st.bar keeps its address and remains the same tag to
    // the input, while the position and any drag left over start fresh.
    st = GutterListState{};
    st.list.position.first = k.first;
    st.list.position.offset = k.offset;
    ui.settle(root);
    // Layout could have moved the requested position, and then the case would be testing something
    // else.
    ASSERT_EQ(st.list.position.first, k.first);
    const float x = float(ui.area(&st.bar)->rect.x0 + 5);
    ui.press(x, k.from);
    ui.frame(root);
    ui.move(x, k.to);
    ui.frame(root);
    ui.release(x, k.to);
    ui.frame(root);
    ui.frame(root);
    // One pixel of the 496-px track is worth about 5 px of list. From row 3 at offset 10 that
    // leaves row 3 at about 5; from row 3 at offset 0 it must go to row 2 at about 20, not stay
    // put or go down.
    EXPECT_EQ(st.list.position.first, k.wantFirst);
    EXPECT_LE(st.list.position.offset, k.maxOffset);
  }
}

TEST_F(Sheets, PressOnTheTrackJumpsTheIndicatorThere) {
  GutterListState st;
  const int n = 400;
  auto root = [&](Ctx& c) {
    Ctx k = c.with(Constraints::tight({400, 500}));
    layoutGutterList(k, th, st, n, [&](Ctx& e, int) { return spacer(e, 100, 25); });
  };
  ui.settle(root);
  // Press at three quarters of the track: the indicator's centre goes there.
  ui.click(395, 2 + 496 * 0.75f);
  ui.frame(root);
  ui.frame(root);
  auto [s, e] = sheetViewport(st.position, n, 500);
  // The press is at y 374. With 20 of 400 rows in view the indicator is 0.05 of the track long, so
  // centring it at 0.75 starts it near 0.725, around row 290; the tolerance of 0.03 is 12 rows.
  EXPECT_NEAR((s + e) / 2, 0.75f, 0.03f);
  // The indicator is drawn in the foreground colour at alpha 150 or 200.
  bool indicator = false;
  // The colour alone isn't enough to know the indicator by, so it must also lie in the 10-px strip
  // at the right edge, which starts at x 390.
  for (const auto& sh : ui.last().shapes)
    if (sh.color.r == 34 && (sh.color.a == 150 || sh.color.a == 200) && sh.bounds.x0 >= 390) indicator = true;
  EXPECT_TRUE(indicator);
}

TEST_F(Sheets, LabelledTagsKeepTheTagsWhole) {
  Dims got;
  std::vector<Dims> tags(2);
  // The line is 60 px wide, too narrow for the name and both tags, so something has to give way.
  auto root = at({60, 600}, [&](Ctx& c) {
    got = layoutLabeledTags(
        c, [&](Ctx& k) { return layoutSheetText(k, th, "一个很长的成员名字", false); },
        {[&](Ctx& k) { return tags[0] = layoutTag(k, th, "管理员"); },
         [&](Ctx& k) { return tags[1] = layoutTag(k, th, "默认"); }});
  });
  ui.settle(root);
  // The tags take their natural width even beyond the line; the label gets at least 1 px.
  Dims alone;
  // The same tag laid out in a wide box gives its natural width. The sizes stored in tags are
  // untouched by this, as the probe doesn't write to them.
  auto probe = at({600, 600}, [&](Ctx& c) { alone = layoutTag(c, th, "管理员"); });
  ui.settle(probe);
  EXPECT_EQ(tags[0].size.x, alone.size.x);
  EXPECT_GE(got.size.x, tags[0].size.x + tags[1].size.x + 1);
  EXPECT_GE(got.size.y, 1);
}

TEST_F(Sheets, ZeroWidthGivesOnePixelAndSearchBoxWidths) {
  Dims row, list, box100, box0;
  Editor ed;
  int tag = 0;
  GutterListState st;
  const std::vector<sheetCol> cols = {{"a", 1, 0, false, 0}};
  auto root = [&](Ctx& c) {
    // The largest width is 0 while the height has room, as happens when a pane is squeezed to
    // nothing.
    Ctx zero = c.with(Constraints{{0, 0}, {0, 100}});
    // The cell list is empty although there is one column, so the row also has to cope with fewer
    // cells than columns.
    row = layoutSheetRow(zero, 10, palette::white, palette::rowRule, cols, {});
    list = layoutGutterList(zero, th, st, 0, [](Ctx& k, int) { return spacer(k, 1, 1); });
    Ctx narrow = c.with(Constraints::loose({100, 100}));
    box100 = layoutSearchBox(narrow, th, ed, &tag, "搜索");
    box0 = layoutSearchBox(zero, th, ed, &tag, "搜索");
  };
  ui.settle(root);
  EXPECT_EQ(row.size.x, 1);
  EXPECT_EQ(list.size.x, 1);
  EXPECT_EQ(box100.size, (ISize{100, 36}));
  // A width of 0 is taken as no limit given, so the box falls back to its own 260 px; with 100 px
  // on offer it shrinks to 100.
  EXPECT_EQ(box0.size.x, 260);
}

TEST_F(Sheets, SearchBoxFocusesItsEditorAndShowsTheHintAt13sp) {
  Editor ed;
  ed.singleLine = true;
  int tag = 0;
  auto root = at({600, 600}, [&](Ctx& c) { layoutSearchBox(c, th, ed, &tag, "输入用户名，邮箱"); });
  ui.settle(root);
  const DrawnText* hint = ui.findText("输入用户名，邮箱");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->color, palette::placeholder);
  EXPECT_NEAR(hint->sizePx, 13.f, 0.5f);
  // The hint follows the icon (10 dp, 14 dp, 8 dp).
  EXPECT_GE(hint->pos.x, 32.f);
  const AreaInfo* press = ui.area(&tag);
  ASSERT_NE(press, nullptr);
  EXPECT_EQ(press->cursor, Cursor::Text);
  EXPECT_EQ(press->rect.x1, 260 - 12);
  EXPECT_EQ(press->rect.height(), 36);
  // The press area ends at 260 − 12 = 248 and is 36 px high, so (240, 33) is just inside its lower
  // right corner.
  ui.click(240, 33);  // below the text line, right of it
  ui.frame(root);
  ui.frame(root);
  EXPECT_TRUE(ed.focused());
}

TEST(SearchBox, WidthFollowsTheRoomAndTheIconSitsCentred) {
  HeadlessUi ui({800, 200});
  Theme th = NewTheme(&ui.fonts());
  Editor ed;
  int tag = 0;
  struct Case {
    int avail, want;
  } cases[] = {{100, 100}, {0, 260}, {500, 260}};
  for (auto& c : cases) {
    Dims d{};
    ui.settle([&](Ctx& ctx) {
      Ctx k = ctx.with({{0, 0}, {c.avail, 100}});
      d = layoutSearchBoxW(k, th, ed, &tag, "", 260);
    });
    EXPECT_EQ(d.size, (ISize{c.want, 36})) << c.avail;
    // The icon sits centred in the row: (36 − 14) / 2 from the top.
    bool found = false;
    // The icon is found by its plain stroke. The 14-px square starts at (36 − 14) / 2 = 11 and the
    // circle about a pixel lower, so its top falls between 10 and 13.
    for (auto& s : ui.last().shapes)
      if (s.kind == DrawnShape::Kind::Stroke && s.gradient == false && s.bounds.y0 >= 10 && s.bounds.y0 < 13) found = true;
    EXPECT_TRUE(found);
  }
  // The magnifier's strokes are 1.4 px at any scale; loose it is its 14-dp
  // square, forced bigger (a tight row) it takes the box and draws in its middle.
  HeadlessUi big({200, 100}, 2.0f);
  // At scale 2 the icon is a 28-px square with the circle 2 px in. In a box 72 px high the square
  // starts at (72 − 28) / 2 = 22, so the circle starts at 24; in a 60-px box it starts at 16 + 2 =
  // 18 both ways.
  struct IconCase {
    Constraints cs;
    ISize size;
    FRect circle;  // the stroked circle's bounds
  } icons[] = {
      {Constraints::loose({200, 100}), {28, 28}, {2, 2, 18, 18}},
      {Constraints::tight({28, 72}), {28, 72}, {2, 24, 18, 40}},
      {Constraints::tight({60, 60}), {60, 60}, {18, 18, 34, 34}},
  };
  for (auto& c : icons) {
    Dims d{};
    big.frame([&](Ctx& ctx) {
      Ctx k = ctx.with(c.cs);
      d = layoutSearchIcon(k);
    });
    EXPECT_EQ(d.size, c.size);
    // The magnifier is two strokes, and the circle has to be drawn first, since its bounds are
    // read from index 0 below.
    ASSERT_EQ(big.last().shapes.size(), 2u);
    for (auto& s : big.last().shapes) EXPECT_FLOAT_EQ(s.strokeWidth, 1.4f);
    const FRect& b = big.last().shapes[0].bounds;
    EXPECT_NEAR(b.y0, c.circle.y0, 1.0f) << c.size.y;
    EXPECT_NEAR(b.y1, c.circle.y1, 1.0f) << c.size.y;
    EXPECT_NEAR(b.x0, c.circle.x0, 1.0f) << c.size.x;
  }
}

TEST(OutlineButton, ColoursAreaAndTheLabelsInkCentred) {
  HeadlessUi ui({400, 200});
  Theme th = NewTheme(&ui.fonts());
  Clickable click;
  Dims d{};
  auto root = [&](Ctx& ctx) {
    Ctx k = ctx.with({{0, 0}, {300, 200}});
    d = layoutOutlineButton(k, th, click, "\xE6\x89\x93\xE5\xBC\x80");  // 打开
  };
  ui.settle(root);
  EXPECT_EQ(d.size, (ISize{300, 32}));
  const AreaInfo* a = ui.area(&click);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->semantics.role, Role::Button);
  EXPECT_EQ(a->cursor, Cursor::Hand);
  // Index 0 is the shape drawn first, beneath the others, so these two checks depend on the
  // drawing order staying as it is.
  EXPECT_EQ(ui.last().shapes[0].color, (Color{213, 219, 227, 255}));
  ui.move(100, 10);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(ui.last().shapes[0].color, (Color{197, 205, 216, 255}));
  ASSERT_EQ(ui.last().texts.size(), 1u);
  // The ink of the label is centred in the button (within a pixel).
  InkBox ink{};
  // Measuring the ink needs a context, so it gets a frame of its own. That frame draws no button,
  // and the root has to run again before the label can be looked up.
  ui.frame([&](Ctx& ctx) { ink = ui::glyphInk(ctx, Font{}, "\xE6\x89\x93\xE5\xBC\x80", 13); });
  ui.frame(root);
  const DrawnText* lt = ui.findText("\xE6\x89\x93\xE5\xBC\x80");
  ASSERT_NE(lt, nullptr);
  const float inkTop = lt->pos.y + ink.minY, inkBottom = lt->pos.y + ink.maxY;
  // The button is 300 by 32, so its centre is (150, 16). The ink's box is relative to the text's
  // position, which is why pos is added to it first.
  EXPECT_NEAR((inkTop + inkBottom) / 2, 16, 1.0);
  const float inkLeft = lt->pos.x + ink.minX, inkRight = lt->pos.x + ink.maxX;
  EXPECT_NEAR((inkLeft + inkRight) / 2, 150, 1.0);
}

TEST(ThemeValues, NewTheme) {
  // A theme can be built without fonts: colours and sizes are filled in just the same, and the
  // face stays empty.
  Theme th = NewTheme(nullptr);
  EXPECT_EQ(th.bg, (Color{255, 255, 255, 255}));
  EXPECT_EQ(th.fg, (Color{34, 34, 34, 255}));
  EXPECT_EQ(th.contrastBg, (Color{0, 113, 255, 255}));
  EXPECT_EQ(th.contrastFg, (Color{255, 255, 255, 255}));
  EXPECT_EQ(th.textSize, 16.f);
  EXPECT_EQ(th.fingerSize, 38.f);
  EXPECT_TRUE(th.face.empty());
  // The selection colour is the contrast background with its alpha lowered to 96, so selected text
  // shows through.
  EXPECT_EQ(th.selection(), (Color{0, 113, 255, 96}));
  // Without display faces the wordmark falls back to the default family.
  EXPECT_EQ(wordmarkFont(std::vector<ui::FontFace>{}).typeface, ui::defaultTypeface);
  // Given a display face, the wordmark takes the family name stored with that face, not the file's
  // name.
  EXPECT_EQ(wordmarkFont(std::vector<ui::FontFace>{{"x.ttf", 0, "Kelvaro"}}).typeface, "Kelvaro");
}

}  // namespace
}  // namespace kelvaro::desktop
