// Headless frames of the form dialog: the Enter rule shared by dialogs and
// in-page forms, the cancel/OK row, and the dialog's card, scrim and focus.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/widgets/theme.h"
#include "desktop/widgets/form_dialog.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop {
namespace {

using namespace ui;
using ui::test::HeadlessUi;

// Two single-line editors on an 800x600 headless window at scale 1, so dp and pixels are equal
// until a test calls setScale. The tests use hitA and hitB by address, as the tags under which the
// two inputs' areas are looked up.
struct FormDialogs : ::testing::Test {
  HeadlessUi ui{{800, 600}, 1.0f};
  Theme th = NewTheme(&ui.fonts());
  Editor a, b;
  int hitA = 0, hitB = 0;

  FormDialogs() {
    for (Editor* e : {&a, &b}) {
      e->singleLine = true;
      e->submit = true;
    }
  }
  // Two fields one above the other; Enter typed into the ones asked.
  void enterIn(std::initializer_list<Editor*> eds) {
    // The offset is made after the first input is laid out and lasts to the end of the lambda, so
    // it moves b down by 100 and leaves a at the top.
    auto root = [&](Ctx& c) {
      Ctx k = c.with(Constraints::loose({400, 600}));
      layoutRoundInput(k, th, a, &hitA, "a");
      OffsetScope off(k, 0, 100);
      layoutRoundInput(k, th, b, &hitB, "b");
    };
    ui.settle(root);
    for (Editor* ed : eds) {
      // One frame follows the focus request and one follows the key, so a has handled its Enter
      // before the focus moves on to b.
      ui.input().requestFocus(ed);
      ui.frame(root);
      ui.key(Key::Enter);
      ui.frame(root);
    }
  }
};

TEST_F(FormDialogs, EnterInAnyFieldCountsAndEveryFieldIsDrained) {
  struct Case {
    const char* name;
    std::vector<Editor*> typed;
    bool entered;
  };
  // The "both" case guards against stopping at the first editor that was submitted: b's Enter
  // would then still be pending and the last check of the loop would fail.
  const std::vector<Case> cases = {
      {"none", {}, false}, {"first", {&a}, true}, {"second", {&b}, true}, {"both", {&a, &b}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)a.submitted();
    (void)b.submitted();
    // An initializer_list cannot be built from a vector, hence one branch per size. With nothing
    // typed neither runs, and no frame is drawn.
    if (c.typed.size() == 2) enterIn({c.typed[0], c.typed[1]});
    else if (c.typed.size() == 1) enterIn({c.typed[0]});
    EXPECT_EQ(formEntered({&a, &b}), c.entered);
    // Nothing is left for a later frame, in either field.
    EXPECT_FALSE(editorSubmitted(a));
    EXPECT_FALSE(editorSubmitted(b));
  }
}

TEST_F(FormDialogs, OkButtonOrEnterSubmitsAndBothAreRead) {
  Clickable cancel, ok;
  struct Case {
    const char* name;
    bool click, enter, submitted;
  };
  const std::vector<Case> cases = {{"neither", false, false, false},
                                   {"click", true, false, true},
                                   {"enter", false, true, true},
                                   {"click and enter in one frame", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ask = false, answer = false;
    // The question is put for a single frame: root clears ask itself, so the frames run by settle
    // cannot use up the Enter before the test asks.
    auto root = [&](Ctx& k) {
      if (ask) {
        answer = formSubmitted(k, ok, {&a});
        ask = false;
      }
      Ctx r = k.with(Constraints::loose({400, 600}));
      layoutFormButtons(r, th, cancel, ok, "确定");
    };
    (void)a.submitted();
    // Enter is typed under enterIn's own root. The root of this test does not lay out a, so the
    // submit waits in the editor until formSubmitted reads it.
    if (c.enter) enterIn({&a});
    ui.settle(root);
    const AreaInfo* okArea = ui.area(&ok);
    ASSERT_NE(okArea, nullptr);
    if (c.click) ui.click(float(okArea->rect.x0 + 5), float(okArea->rect.y0 + 5));
    // With a click and an Enter in the same frame, both have to be read. If the click alone
    // settled the answer, the Enter would remain in a and submit the form again later.
    ask = true;
    ui.frame(root);
    EXPECT_EQ(answer, c.submitted);
    // Neither the click nor the Enter is left for the next frame.
    EXPECT_FALSE(editorSubmitted(a));
    // Asked again without new input, the answer has to turn from true to false in the submitting
    // cases, which shows that the button's click was used up as well.
    ask = true;
    ui.frame(root);
    EXPECT_FALSE(answer);
  }
}

TEST_F(FormDialogs, ButtonRowHasTwoEqualSlotsEightDpApart) {
  Clickable cancel, ok;
  struct Case {
    float scale;
    int width;
  };
  // The odd width checks the rounding: 441 at scale 1 gives (441 - 8) / 2 = 216 per slot, and at
  // 1.5 the gap is 12 and the slot 429 / 2 = 214. The spare pixel stays in the row, whose size is
  // still 441.
  for (const Case& c : {Case{1.0f, 441}, Case{1.0f, 300}, Case{1.5f, 441}}) {
    SCOPED_TRACE(c.width);
    ui.setScale(c.scale);
    Dims got{};
    auto root = [&](Ctx& k) {
      // The minimum is zero, so a row as wide as the maximum is the row's own doing and not forced
      // on it. The long OK label shows that a slot does not grow with its text.
      Ctx r = k.with(Constraints{{0, 0}, {c.width, 600}});
      got = layoutFormButtons(r, th, cancel, ok, "一个很长很长很长的确认按钮");
    };
    ui.settle(root);
    const AreaInfo* l = ui.area(&cancel);
    const AreaInfo* r = ui.area(&ok);
    ASSERT_TRUE(l && r);
    const int g = int(8 * c.scale), h = int(40 * c.scale);
    EXPECT_EQ(l->rect.x0, 0);
    EXPECT_EQ(l->rect.width(), (c.width - g) / 2);
    EXPECT_EQ(r->rect.width(), l->rect.width());
    EXPECT_EQ(r->rect.x0 - l->rect.x1, g);
    EXPECT_EQ(l->rect.height(), h);
    EXPECT_EQ(got.size, (ISize{c.width, h}));
    EXPECT_NE(ui.findText("取消"), nullptr);
  }
}

TEST_F(FormDialogs, DialogIsTheFormModalWithItsFieldsAndTheRow) {
  // Drawn by hand from the form modal's parts, the same dialog puts its
  // fields and buttons at exactly the same places.
  Clickable cancel, ok;
  int scrim = 0;
  bool open = true, byHand = false;
  auto fields = [&](Ctx& k) { return layoutRoundInput(k, th, a, &hitA, "名称"); };
  auto root = [&](Ctx& c) {
    Ctx full = c.with(Constraints::tight(c.cs.max));
    // The rows given to the dialog hold neither the 16 dp gap nor the buttons. The hand-drawn
    // branch has to add both, so equal places prove that the dialog supplies them itself.
    if (!byHand) {
      const FormDialog d{"新建文件夹", &open, &scrim, &cancel, &ok, "创建"};
      layoutFormDialog(full, th, d, {rigid(fields), rigid([](Ctx& k) { return spacer(k, 0, 10); }),
                                     rigid([&](Ctx& k) { return layoutRoundInput(k, th, b, &hitB, "地址"); })});
      return;
    }
    layoutOverlay(full, &scrim, nullptr, [&](Ctx& k) {
      return layoutFormModal(k, th, "新建文件夹", [&](Ctx& q) {
        return column(q, Alignment::Start,
                      {rigid(fields), rigid([](Ctx& z) { return spacer(z, 0, 10); }),
                       rigid([&](Ctx& z) { return layoutRoundInput(z, th, b, &hitB, "地址"); }),
                       rigid([](Ctx& z) { return spacer(z, 0, 16); }),
                       rigid([&](Ctx& z) { return layoutModalActions(z, th, cancel, ok, "创建"); })});
      });
    });
  };
  // Indexed by the bool of the loop: 0 holds the dialog's areas and 1 the hand-drawn ones, both in
  // the order of the tag list.
  std::vector<IRect> rects[2];
  for (bool hand : {false, true}) {
    byHand = hand;
    ui.settle(root);
    // The casts give pointers to ints and to Clickables one common type, which the braced list
    // needs.
    for (Tag t : {static_cast<Tag>(&hitA), static_cast<Tag>(&hitB), static_cast<Tag>(&cancel), static_cast<Tag>(&ok)}) {
      const AreaInfo* ar = ui.area(t);
      ASSERT_NE(ar, nullptr);
      rects[hand].push_back(ar->rect);
    }
    EXPECT_NE(ui.findText("新建文件夹"), nullptr);
    EXPECT_NE(ui.findText("创建"), nullptr);
  }
  EXPECT_EQ(rects[0], rects[1]);
}

TEST_F(FormDialogs, DialogFocusesItsFirstFieldOnOpenAndTheScrimCloses) {
  Clickable cancel, ok;
  int scrim = 0;
  for (bool focusFirst : {true, false}) {
    SCOPED_TRACE(focusFirst);
    // Each pass starts closed and without focus, so the dialog is seen to open and a focus left by
    // the pass before cannot satisfy the check.
    bool open = false;
    ui.input().requestFocus(nullptr);
    auto root = [&](Ctx& c) {
      if (!open) return;
      Ctx full = c.with(Constraints::tight(c.cs.max));
      // The description is rebuilt in each open frame, but it points at the test's own open flag.
      // That is how a click on the scrim reaches the test.
      const FormDialog d{"重命名", &open, &scrim, &cancel, &ok, "确定", focusFirst};
      layoutFormDialog(full, th, d,
                       {rigid([&](Ctx& k) { return layoutRoundInput(k, th, a, &hitA, "名称"); }),
                        rigid([&](Ctx& k) { return layoutRoundInput(k, th, b, &hitB, "地址"); })});
    };
    ui.settle(root);
    open = true;
    // Two frames, so that a focus asked for while the dialog is first laid out has taken effect
    // when it is read.
    ui.frame(root);
    ui.frame(root);
    EXPECT_EQ(ui.focused(), focusFirst ? static_cast<Tag>(&a) : nullptr);
    // A click on the card's blank bottom margin keeps it; one on the scrim closes it.
    const AreaInfo* okArea = ui.area(&ok);
    ASSERT_NE(okArea, nullptr);
    // Ten pixels below the OK button is still inside the card, while (10, 10) further down is in
    // the window's corner, out on the scrim.
    ui.click(float(okArea->rect.x1 - 5), float(okArea->rect.y1 + 10));
    ui.frame(root);
    EXPECT_TRUE(open);
    ui.click(10, 10);
    ui.frame(root);
    EXPECT_FALSE(open);
  }
}

}  // namespace
}  // namespace kelvaro::desktop
