// Input routing: hit order, pass-through, clicks, focus and Tab, key
// filters, drags, drag and drop, cursors, semantics, redraw scheduling.
#include <gtest/gtest.h>

#include <tuple>

#include <thread>

#include "desktop/ui/input.h"
#include "desktop/ui/prims.h"
#include "desktop/ui/runtime.h"
#include "headless.h"

namespace kelvaro::ui {
namespace {

using test::HeadlessUi;

// A clickable button at a rectangle.
struct Button_ {
  // The address of this member is the tag of the button's area: lookups and focus checks in the
  // tests compare against &x.click, so a Button_ has to stay at one place in memory while frames
  // use it.
  Clickable click;
  IRect at;
  std::string name;
  int clicks = 0;
  // Drains the clicks that have arrived so far, then declares the area again for this frame. That
  // is why a test lays out once, feeds input, and reads the counter only after another frame.
  void layout(Ctx& ctx) {
    while (click.clicked(ctx)) ++clicks;
    // The offset moves the origin to the top left corner of the rectangle, so the area itself is
    // declared by size alone.
    OffsetScope off(ctx, float(at.x0), float(at.y0));
    click.layoutArea(ctx, {at.width(), at.height()}, {Role::Button, name});
  }
};

// Buttons overlap in the square from 50,50 to 150,100, and layout order decides who wins there:
// over is laid out after under. The point 60,60 tests the overlap, 10,10 the part that belongs to
// under alone.
TEST(Input, TopmostAreaTakesThePressAndAScrimBlocksWhatIsBelow) {
  HeadlessUi ui({400, 300});
  Button_ under{{}, {0, 0, 200, 100}, "under"};
  Button_ over{{}, {50, 50, 150, 150}, "over"};
  int scrim = 0;
  bool scrimOn = false;
  std::vector<Event::Kind> scrimEvents;
  auto root = [&](Ctx& ctx) {
    under.layout(ctx);
    over.layout(ctx);
    if (scrimOn) {
      for (auto& e : ctx.in->events(&scrim)) scrimEvents.push_back(e.kind);
      // Added after both buttons and as large as the constraints allow, so it lies above them
      // wherever the click goes.
      addArea(ctx, &scrim, ctx.cs.max);
    }
  };
  ui.frame(root);
  ui.click(60, 60);  // inside both: the later one is on top
  ui.frame(root);
  EXPECT_EQ(over.clicks, 1);
  EXPECT_EQ(under.clicks, 0);
  ui.click(10, 10);
  ui.frame(root);
  EXPECT_EQ(under.clicks, 1);
  // A scrim over everything takes the press; the buttons get nothing.
  scrimOn = true;
  // Declares the scrim's area before the click comes; the frames after the click then deliver its
  // events.
  ui.frame(root);
  ui.click(60, 60);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(over.clicks, 1);
  EXPECT_EQ(under.clicks, 1);
  // Other kinds of event may be in the list too, so the checks ask for a press and a release among
  // them and not for an exact sequence.
  ASSERT_GE(scrimEvents.size(), 2u);
  EXPECT_NE(std::find(scrimEvents.begin(), scrimEvents.end(), Event::Kind::Press), scrimEvents.end());
  EXPECT_NE(std::find(scrimEvents.begin(), scrimEvents.end(), Event::Kind::Release), scrimEvents.end());
  // The harness sees the areas, their roles and descriptions.
  EXPECT_EQ(ui.areaAt(60, 60)->tag, &scrim);
  // Lookup by tag finds the button although the scrim covers it; lookup by point gives the topmost
  // area.
  const AreaInfo* a = ui.area(&over.click);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->semantics.role, Role::Button);
  EXPECT_EQ(a->semantics.description, "over");
  EXPECT_EQ(a->cursor, Cursor::Hand);
}

// The overlay is laid out after the button and covers the whole window, so it gets the press
// first. Both counters must reach 1: the overlay sees the press and still does not use it up.
TEST(Input, PassThroughLetsThePressOnToTheAreaBelow) {
  HeadlessUi ui({400, 300});
  Button_ below{{}, {0, 0, 100, 100}, "below"};
  int overlay = 0;
  int overlayPresses = 0;
  auto root = [&](Ctx& ctx) {
    below.layout(ctx);
    for (auto& e : ctx.in->events(&overlay))
      if (e.kind == Event::Kind::Press) ++overlayPresses;
    AreaSpec a;
    a.tag = &overlay;
    a.rect = {0, 0, 400, 300};
    // Without this flag the overlay would act like the scrim in the test above and the button
    // would get no click.
    a.passThrough = true;
    ctx.ops->area(a);
  };
  ui.frame(root);
  ui.click(50, 50);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(overlayPresses, 1);
  EXPECT_EQ(below.clicks, 1);
}

// Covers two rules of a click: the release has to land inside the area, and clicks that follow
// each other quickly are numbered as a run.
TEST(Input, ReleaseOutsideIsNoClickAndClickCountsRise) {
  HeadlessUi ui({400, 300});
  Button_ b{{}, {0, 0, 100, 100}, "b"};
  auto root = [&](Ctx& ctx) { b.layout(ctx); };
  ui.frame(root);
  ui.press(50, 50);
  ui.frame(root);
  bool pressed = false;
  // The state is asked for inside a frame, before the layout, since pressed() needs the context.
  // The button has been held since the press at 50,50.
  ui.frame([&](Ctx& ctx) {
    pressed = b.click.pressed(ctx);
    root(ctx);
  });
  EXPECT_TRUE(pressed);
  ui.release(250, 250);  // dragged off, released outside
  ui.frame(root);
  EXPECT_EQ(b.clicks, 0);
  // Three quick clicks count 1, 2, 3; a slow one starts over.
  std::vector<int> counts;
  // Lays out the same Clickable without the Button_ wrapper, so that each drained click can record
  // its own number from lastClick() and does not go into b.clicks.
  auto counting = [&](Ctx& ctx) {
    while (b.click.clicked(ctx)) counts.push_back(b.click.lastClick().clicks);
    b.click.layoutArea(ctx, {100, 100});
  };
  // Puts a long gap after the press that was dragged off, so the run below starts at 1.
  ui.advance(1000);
  for (int i = 0; i < 3; ++i) {
    // Clicks 100 ms apart continue the run and give 1, 2, 3; the gap of 1000 ms after the loop
    // breaks it and gives 1 again.
    ui.advance(100);
    ui.click(50, 50);
    ui.frame(counting);
  }
  ui.advance(1000);
  ui.click(50, 50);
  ui.frame(counting);
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1}));
  // Modifiers come along with the click.
  RawEvent down;
  // The events are built by hand so that they can carry modifiers. The release is a copy of the
  // press, which keeps position and modifiers the same for both.
  down.kind = RawEvent::Kind::PointerDown;
  down.pos = {10, 10};
  down.mods = ModCtrl | ModShift;
  ui.feed(down);
  RawEvent up = down;
  up.kind = RawEvent::Kind::PointerUp;
  ui.feed(up);
  ui.advance(1000);
  ui.frame(counting);
  EXPECT_EQ(b.click.lastClick().mods, ModCtrl | ModShift);
}

// Tab order follows layout order: a, b, c. The first Tab with nothing focused goes to a, and
// Shift+Tab from a goes round to c.
TEST(Input, FocusChainTabAndEnterOnAFocusedButton) {
  HeadlessUi ui({400, 300});
  Button_ a{{}, {0, 0, 50, 50}, "a"}, b{{}, {60, 0, 110, 50}, "b"}, c{{}, {120, 0, 170, 50}, "c"};
  auto root = [&](Ctx& ctx) {
    a.layout(ctx);
    b.layout(ctx);
    c.layout(ctx);
  };
  ui.frame(root);
  EXPECT_EQ(ui.focused(), nullptr);
  ui.key(Key::Tab);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &a.click);
  ui.key(Key::Tab);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &b.click);
  bool bf = false;
  // Asks the widget itself, within a frame, whether it has the focus; the result must agree with
  // the tag the harness reports.
  ui.frame([&](Ctx& ctx) {
    bf = b.click.focused(ctx);
    root(ctx);
  });
  EXPECT_TRUE(bf);
  ui.key(Key::Tab, ModShift);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &a.click);
  ui.key(Key::Tab, ModShift);  // wraps around
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &c.click);
  // Enter and Space each count as one click of the focused button, which makes 2 for c without any
  // pointer event.
  ui.key(Key::Enter);
  ui.frame(root);
  ui.key(Key::Space);
  ui.frame(root);
  EXPECT_EQ(c.clicks, 2);
  // A focus request lands at the next frame; a press elsewhere clears it.
  ui.frame([&](Ctx& ctx) {
    a.click.requestFocus(ctx);
    root(ctx);
  });
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &a.click);
  // The point 300,250 is outside all three buttons, so this press hits no area and the focus goes
  // away.
  ui.click(300, 250);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), nullptr);
  // A focused widget that is no longer drawn loses the focus.
  ui.key(Key::Tab);
  ui.frame(root);
  ASSERT_EQ(ui.focused(), &a.click);
  // Lays out b and c but not a. The check follows directly, so the focus must already be gone once
  // this one frame has ended.
  ui.frame([&](Ctx& ctx) {
    b.layout(ctx);
    c.layout(ctx);
  });
  EXPECT_EQ(ui.focused(), nullptr);
}

// A filter names a key, the modifiers that must be held and the modifiers that may be held. Delete
// has Shift as an optional one, so it is taken with and without Shift but not with Alt. A requires
// Ctrl and allows nothing more, so both plain A and Ctrl+Shift+A are refused.
TEST(Input, KeyFiltersMatchExactModifiers) {
  HeadlessUi ui({400, 300});
  int page = 0;
  std::vector<std::string> got;
  auto root = [&](Ctx& ctx) {
    // Key events are read under the same tag the filters are registered with, and this root
    // registers the filters anew on each frame.
    for (auto& e : ctx.in->events(&page))
      if (e.kind == Event::Kind::Key) got.push_back(std::string(keyName(e.key)) + "/" + std::to_string(e.mods));
    ctx.in->keyFilter(&page, {Key::F5, ModNone, ModNone, false});
    ctx.in->keyFilter(&page, {Key::A, ModCtrl, ModNone, false});
    ctx.in->keyFilter(&page, {Key::Delete, ModNone, ModShift, false});
    ctx.in->keyFilter(&page, {Key::Escape, ModNone, ModNone, false});
  };
  ui.frame(root);
  struct Case {
    Key k;
    Mods m;
    bool taken;
  } cases[] = {
      {Key::F5, ModNone, true},         {Key::F5, ModCtrl, false},
      {Key::A, ModCtrl, true},          {Key::A, ModNone, false},
      {Key::A, ModCtrl | ModShift, false}, {Key::Delete, ModNone, true},
      {Key::Delete, ModShift, true},    {Key::Delete, ModAlt, false},
      {Key::Escape, ModNone, true},     {Key::B, ModCtrl, false},
  };
  for (auto& c : cases) {
    // Emptied before each key, so the size afterwards is the number of events of this case alone:
    // 1 if a filter took it, 0 if none did.
    got.clear();
    ui.key(c.k, c.m);
    ui.frame(root);
    EXPECT_EQ(got.size(), c.taken ? 1u : 0u) << keyName(c.k) << " mods " << int(c.m);
  }
  // A catch-all filter still leaves Tab to focus traversal.
  EXPECT_TRUE((KeyFilter{Key::Unknown, ModNone, ModShift}).matches(Key::X, ModShift));
  // Key::Unknown stands for any other key, but Tab matches only when a filter names it, as the
  // check below does.
  EXPECT_FALSE((KeyFilter{Key::Unknown, ModNone, ModShift}).matches(Key::Tab, ModNone));
  EXPECT_TRUE((KeyFilter{Key::Tab, ModNone, ModNone}).matches(Key::Tab, ModNone));
  // Text goes to the focused tag only.
  Clickable field;
  std::string typed;
  // Adds a focusable field to the same page, so text events can be tested while the page's key
  // filters stay registered.
  auto withField = [&](Ctx& ctx) {
    root(ctx);
    for (auto& e : ctx.in->events(&field))
      if (e.kind == Event::Kind::Text) typed += e.text;
    field.layoutArea(ctx, {100, 30});
  };
  ui.frame(withField);
  // Nothing has the focus yet, so this text has no receiver. It must be dropped and not kept for
  // the field, which is focused by the click further down.
  ui.text("x");
  ui.frame(withField);
  EXPECT_EQ(typed, "");
  ui.click(10, 10);
  ui.frame(withField);
  // Multi-byte text has to reach the focused field with its bytes complete and in order.
  ui.text("\xE4\xBD\xA0\xE5\xA5\xBD");
  ui.frame(withField);
  EXPECT_EQ(typed, "\xE4\xBD\xA0\xE5\xA5\xBD");
}

// The threshold is given in dp, so the distance in pixels grows with the display scale. Each scale
// tries one pixel below and one pixel above it.
TEST(Input, DragStartsOnlyPastTheThreshold) {
  for (float scale : {1.0f, 2.0f}) {
    HeadlessUi ui({400, 300}, scale);
    Draggable drag;
    Draggable::Update u{};
    // The update is replaced on each frame, so flags that hold for a single frame are gathered
    // here with |= and can be checked later.
    bool started = false, ended = false;
    auto root = [&](Ctx& ctx) {
      u = drag.layout(ctx, {200, 200});
      started |= u.started;
      ended |= u.ended;
    };
    const float t = Input::dragThresholdDp * scale;
    ui.frame(root);
    ui.press(50, 50);
    ui.frame(root);
    // One pixel short of the threshold: the press is held, but it is not a drag yet.
    ui.move(50 + t - 1, 50);
    ui.frame(root);
    EXPECT_FALSE(u.dragging) << scale;
    ui.move(50 + t + 1, 50);
    ui.frame(root);
    EXPECT_TRUE(u.dragging);
    EXPECT_TRUE(started);
    ui.move(300, 250);  // outside the area: the grab keeps it
    ui.frame(root);
    // The delta is measured in pixels from the press point and not from where the threshold was
    // passed: 300 - 50 = 250, the same at both scales.
    EXPECT_FLOAT_EQ(u.delta.x, 250);
    ui.release(300, 250);
    ui.frame(root);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(u.dragging);
  }
}

// The release comes at the very point of the press, so only the focus loss in between can keep it
// from being a click.
TEST(Input, WindowFocusLossCancelsAHeldPress) {
  HeadlessUi ui({400, 300});
  Button_ b{{}, {0, 0, 100, 100}, "b"};
  auto root = [&](Ctx& ctx) { b.layout(ctx); };
  ui.frame(root);
  ui.press(10, 10);
  ui.frame(root);
  RawEvent lost;
  lost.kind = RawEvent::Kind::FocusLost;
  ui.feed(lost);
  ui.frame(root);
  ui.release(10, 10);
  ui.frame(root);
  EXPECT_EQ(b.clicks, 0);
}

// A hold whose area stops being drawn ends as a cancel for its owner when
// it is drawn again, not as a drag or press that never ends.
TEST(Input, AHoldWhoseAreaVanishedEndsAsACancel) {
  HeadlessUi ui({400, 300});
  Draggable drag;
  Clickable click;
  Draggable::Update u{};
  bool show = true, pressed = false;
  int clicks = 0;
  auto root = [&](Ctx& ctx) {
    // Leaving early means neither area is declared in this frame, which is how a widget vanishes
    // while it is held.
    if (!show) return;
    u = drag.layout(ctx, {200, 100});
    // Puts the clickable at y 150 to 250, clear of the draggable at y 0 to 100, so 50,50 presses
    // the one and 50,200 the other.
    OffsetScope off(ctx, 0, 150);
    pressed = click.pressed(ctx);
    while (click.clicked(ctx)) ++clicks;
    click.layoutArea(ctx, {200, 100});
  };
  ui.frame(root);
  ui.press(50, 50);
  ui.frame(root);
  ui.move(80, 50);
  ui.frame(root);
  ASSERT_TRUE(u.dragging);
  // The pointer stays down for two frames in which the owner is not laid out and so cannot be told
  // about the end of its hold.
  show = false;
  ui.frame(root);
  ui.frame(root);
  show = true;
  // The first layout after the return must bring the news: no longer dragging, and both ended and
  // cancelled set in the same update.
  ui.frame(root);
  EXPECT_FALSE(u.dragging);
  EXPECT_TRUE(u.ended);
  EXPECT_TRUE(u.cancelled);
  // The same for a pressed clickable.
  ui.release(80, 50);
  ui.press(50, 200);
  ui.frame(root);
  ASSERT_TRUE(pressed);
  show = false;
  ui.frame(root);
  show = true;
  ui.frame(root);
  EXPECT_FALSE(pressed);
  // The hold was already cancelled, so this release inside the area must not complete a click.
  ui.release(50, 200);
  ui.frame(root);
  EXPECT_EQ(clicks, 0);
}

// One source and two targets that accept different types. The log holds the events of both targets
// in order, with t or o for the target, so comparing it exactly also proves that the target of the
// other type heard nothing.
TEST(Input, DragAndDropOfTypedData) {
  HeadlessUi ui({400, 300});
  Draggable src;
  int target = 0, other = 0;
  std::vector<std::string> log;
  auto root = [&](Ctx& ctx) {
    auto u = src.layout(ctx, {100, 100});
    // The data is attached in the frame in which the gesture becomes a drag; the string form hands
    // it over at the start.
    if (u.started) ctx.in->startDrag(&src, "application/x-kelvaro-file", "/etc/hosts");
    for (int* t : {&target, &other})
      for (auto& e : ctx.in->events(t)) {
        if (e.kind == Event::Kind::DropEnter) log.push_back(std::string(t == &target ? "t" : "o") + ":enter");
        if (e.kind == Event::Kind::DropLeave) log.push_back(std::string(t == &target ? "t" : "o") + ":leave");
        if (e.kind == Event::Kind::Drop) log.push_back(std::string(t == &target ? "t" : "o") + ":drop " + e.mime + " " + e.text);
      }
    AreaSpec a;
    a.tag = &target;
    a.rect = {200, 0, 300, 100};
    a.dropMime = "application/x-kelvaro-file";
    ctx.ops->area(a);
    // The same spec is used again for the second target; tag, rectangle and accepted type are
    // replaced before it is added.
    a.tag = &other;
    a.rect = {200, 150, 300, 250};
    a.dropMime = "text/plain";
    ctx.ops->area(a);
  };
  ui.frame(root);
  ui.press(50, 50);
  ui.frame(root);
  // A move of 20 pixels at scale 1, enough to turn the press into a drag while the pointer is
  // still over the source.
  ui.move(70, 50);
  ui.frame(root);
  EXPECT_TRUE(ui.input().dragging());
  ui.move(250, 200);  // over a target of another type: nothing
  ui.frame(root);
  EXPECT_FALSE(ui.input().overDropTarget());
  EXPECT_EQ(ui.cursor(), Cursor::Default);  // the shape is the page's to choose
  // In, out and in again: x 250 lies in the target's range of 200 to 300 and x 350 lies outside
  // it, which gives enter, leave, enter before the drop.
  ui.move(250, 50);
  ui.frame(root);
  ui.move(350, 50);
  ui.frame(root);
  ui.move(250, 60);
  ui.frame(root);
  ui.release(250, 60);
  ui.frame(root);
  EXPECT_EQ(log, (std::vector<std::string>{"t:enter", "t:leave", "t:enter",
                                           "t:drop application/x-kelvaro-file /etc/hosts"}));
  EXPECT_FALSE(ui.input().dragging());
}

// Follows the pointer from a clickable to a text field, then checks that a press area can hand the
// focus to a different tag, and that the clipboard goes through to the platform.
TEST(Input, HoverCursorAndClipboard) {
  HeadlessUi ui({400, 300});
  Clickable c;
  int field = 0, editor = 0;
  auto root = [&](Ctx& ctx) {
    c.layoutArea(ctx, {100, 100});
    // The field area ends up at x 200 to 300 and y 0 to 40, so 250,20 is inside it and outside the
    // clickable.
    OffsetScope off(ctx, 200, 0);
    Ctx k = ctx.with(Constraints::tight({100, 40}));
    // A press area that focuses another tag (as a field's does).
    for (const Event& e : k.in->events(&field))
      if (e.kind == Event::Kind::Release && e.inside) k.in->requestFocus(&editor);
    addArea(k, &field, k.cs.max, Cursor::Text);
  };
  ui.frame(root);
  ui.move(50, 50);
  ui.frame(root);
  bool hov = false;
  ui.frame([&](Ctx& ctx) {
    hov = c.hovered(ctx);
    root(ctx);
  });
  EXPECT_TRUE(hov);
  EXPECT_EQ(ui.cursor(), Cursor::Hand);
  ui.move(250, 20);
  ui.frame(root);
  EXPECT_EQ(ui.cursor(), Cursor::Text);
  // A release on the field press area focuses the editor.
  ui.click(250, 20);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(ui.input().focusedTag(), nullptr);  // the editor registered no area of its own
  ui.click(250, 20);
  // Now the editor has an area of its own. One pixel is enough, since the focus is requested by
  // tag and no click has to land on it.
  ui.frame([&](Ctx& ctx) {
    root(ctx);
    addArea(ctx, &editor, {1, 1}, Cursor::Text, {Role::Editor, ""}, true, true);
  });
  // The root asks for the focus while handling the release, so one more frame with the editor
  // present is run before the check.
  ui.frame([&](Ctx& ctx) {
    root(ctx);
    addArea(ctx, &editor, {1, 1}, Cursor::Text, {Role::Editor, ""}, true, true);
  });
  EXPECT_EQ(ui.focused(), &editor);
  // The text must show up in the platform's clipboard and come back from there through the input
  // object.
  ui.input().setClipboardText("hello");
  EXPECT_EQ(ui.platform.clipboard, "hello");
  EXPECT_EQ(ui.input().clipboardText(), "hello");
}

// Text input is a request that has to be repeated: each frame that asks for it also sets the caret
// rectangle, and the first frame that does not ask turns it off.
TEST(Input, TextInputFollowsTheFocusedEditorsCaret) {
  HeadlessUi ui({400, 300});
  ui.frame([&](Ctx& ctx) { ctx.in->wantTextInput({10, 20, 12, 40}); });
  EXPECT_TRUE(ui.platform.textInput);
  EXPECT_EQ(ui.platform.caret, (IRect{10, 20, 12, 40}));
  ui.frame([&](Ctx& ctx) { ctx.in->wantTextInput({30, 20, 32, 40}); });
  EXPECT_EQ(ui.platform.caret, (IRect{30, 20, 32, 40}));
  ui.frame([](Ctx&) {});
  EXPECT_FALSE(ui.platform.textInput);
}

// A caret given in local pixels during layout lands where its recording is
// finally placed, in the same frame (not where the box was a frame ago).
TEST(Input, CaretInLocalPixelsFollowsWhereTheRecordingLands) {
  HeadlessUi ui({400, 300});
  // The shift changes from frame to frame, so a caret taken from the previous placement would
  // fail: with shift 50 the left edge must be 68, while the frame before had 18.
  for (int shift : {0, 50, 120}) {
    ui.frame([&](Ctx& ctx) {
      OffsetScope off(ctx, 10, 20);
      // While this is recorded the final place is not known. The caret is given relative to the
      // inner offset and gets its window position through the place() call below.
      Recorded r = record(ctx, [](Ctx& c) {
        OffsetScope inner(c, 5, 6);
        c.ops->textCaret({3, 0, 5, 18});
        return Dims{{100, 30}, 0};
      });
      place(ctx, r.rec, shift, 2 * shift);
    });
    EXPECT_TRUE(ui.platform.textInput);
    // Left edge: 10 + 5 + 3 = 18, top: 20 + 6 + 0 = 26, plus the shift in x and twice the shift in
    // y. Each offset must count exactly once.
    EXPECT_EQ(ui.platform.caret, (IRect{18 + shift, 26 + 2 * shift, 20 + shift, 44 + 2 * shift})) << shift;
  }
  ui.frame([](Ctx&) {});
  EXPECT_FALSE(ui.platform.textInput);
}

// A dialog over a page: a scrim (modal area) and the dialog's own buttons.
struct ModalPage {
  Button_ page1{{}, {0, 0, 50, 50}, "page1"}, page2{{}, {60, 0, 110, 50}, "page2"};
  Button_ ok{{}, {100, 100, 150, 150}, "ok"}, cancel{{}, {160, 100, 210, 150}, "cancel"};
  // The scrim and the two filter integers serve only as tags through their addresses; pageKeys and
  // dialogKeys count the key events each side hears.
  int scrim = 0, pageKeys = 0, dialogKeys = 0;
  int pageFilter = 0, dialogFilter = 0;
  bool modal = false;
  // The order matters. The page comes first, then the modal area over it, then the dialog's
  // buttons, so that these lie above the scrim and belong to the modal's layer.
  void layout(Ctx& ctx) {
    for (auto& e : ctx.in->events(&pageFilter))
      if (e.kind == Event::Kind::Key) ++pageKeys;
    for (auto& e : ctx.in->events(&dialogFilter))
      if (e.kind == Event::Kind::Key) ++dialogKeys;
    page1.layout(ctx);
    page2.layout(ctx);
    // Registered whether or not the dialog is open, so the tests can see that it is the modal that
    // silences it.
    ctx.in->keyFilter(&pageFilter, {Key::Delete, ModNone, ModNone, false});
    // With the dialog closed neither its buttons nor its Escape filter exist in this frame.
    if (!modal) return;
    addModalArea(ctx, &scrim, ctx.cs.max);
    ok.layout(ctx);
    cancel.layout(ctx);
    ctx.in->keyFilter(&dialogFilter, {Key::Escape, ModNone, ModNone, false});
  }
};

TEST(Modal, TabCyclesInsideTheModalAndNeverReachesTheWidgetsUnderTheScrim) {
  HeadlessUi ui({400, 300});
  ModalPage p;
  auto root = [&](Ctx& ctx) { p.layout(ctx); };
  ui.frame(root);
  ui.key(Key::Tab);
  ui.frame(root);
  ASSERT_EQ(ui.focused(), &p.page1.click);
  // The dialog opens: the focus left on the page is dropped at once.
  p.modal = true;
  ui.frame(root);
  EXPECT_EQ(ui.focused(), nullptr);
  EXPECT_EQ(ui.input().topLayer(), 1);
  std::vector<Tag> seen;
  // Five Tabs over two buttons go round more than twice, so a step that leaves the dialog would
  // show up in the list.
  for (int i = 0; i < 5; ++i) {
    ui.key(Key::Tab);
    ui.frame(root);
    seen.push_back(ui.focused());
  }
  EXPECT_EQ(seen, (std::vector<Tag>{&p.ok.click, &p.cancel.click, &p.ok.click, &p.cancel.click, &p.ok.click}));
  // The loop ended on ok, so going back from the first button of the dialog must wrap to cancel
  // and not to page2.
  ui.key(Key::Tab, ModShift);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &p.cancel.click);
  // Enter and Space click the dialog's button, never the page's.
  ui.key(Key::Enter);
  ui.frame(root);
  ui.key(Key::Space);
  ui.frame(root);
  EXPECT_EQ(p.cancel.clicks, 2);
  EXPECT_EQ(p.page1.clicks + p.page2.clicks, 0);
  // Closed again, Tab reaches the page.
  p.modal = false;
  ui.frame(root);
  ui.key(Key::Tab);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), &p.page1.click);
}

// Runs the same two keys with the dialog open and closed. Delete reaches the page only when it is
// closed; Escape reaches the dialog only when it is open, because its filter is not registered
// otherwise.
TEST(Modal, APageKeyFilterIsInertBehindAModal) {
  HeadlessUi ui({400, 300});
  ModalPage p;
  auto root = [&](Ctx& ctx) { p.layout(ctx); };
  struct Case {
    bool modal;
    Key key;
    int page, dialog;
  } cases[] = {
      {false, Key::Delete, 1, 0},
      {true, Key::Delete, 0, 0},
      {true, Key::Escape, 0, 1},
      {false, Key::Escape, 0, 0},
  };
  for (const Case& c : cases) {
    p.modal = c.modal;
    // Two frames let the change of the modal state settle, and the counters are cleared after
    // that, so they hold only what this case's key causes.
    ui.frame(root);
    ui.frame(root);
    p.pageKeys = p.dialogKeys = 0;
    ui.key(c.key);
    ui.frame(root);
    EXPECT_EQ(p.pageKeys, c.page) << c.modal << " " << keyName(c.key);
    EXPECT_EQ(p.dialogKeys, c.dialog) << c.modal << " " << keyName(c.key);
  }
}

// A filter marked overModal still hears keys behind a modal, as long as
// no filter of the modal's own layer takes them.
TEST(Modal, AnOverModalFilterHearsKeysBehindAModal) {
  HeadlessUi ui({400, 300});
  int pageTag = 0, scrim = 0, pageKeys = 0;
  bool modal = true;
  auto root = [&](Ctx& ctx) {
    // The last value is the overModal mark. F5 has it and F2 does not; otherwise the two filters
    // are the same and share one tag.
    ctx.in->keyFilter(&pageTag, {Key::F5, ModNone, ModNone, false, true});
    ctx.in->keyFilter(&pageTag, {Key::F2, ModNone, ModNone, false, false});
    for (const Event& e : ctx.in->events(&pageTag))
      if (e.kind == Event::Kind::Key) ++pageKeys;
    if (modal) addModalArea(ctx, &scrim, {400, 300});
  };
  // F5 is heard behind the modal and F2 is not. The third case shows that F2 does work once the
  // modal is gone.
  for (auto [m, k, want] : {std::tuple{true, Key::F5, 1}, std::tuple{true, Key::F2, 0}, std::tuple{false, Key::F2, 1}}) {
    modal = m;
    ui.frame(root);
    ui.frame(root);
    pageKeys = 0;
    ui.key(k);
    ui.frame(root);
    EXPECT_EQ(pageKeys, want) << m << " " << keyName(k);
  }
}

// Something drawn after the dialog (the error toast) stays clickable.
TEST(Modal, AnAreaDrawnAboveTheModalStaysClickable) {
  // The toast is laid out after the whole page, so it is above the scrim although it is not one of
  // the dialog's own buttons.
  HeadlessUi ui({400, 300});
  ModalPage p;
  p.modal = true;
  Button_ toast{{}, {300, 250, 390, 290}, "toast"};
  auto root = [&](Ctx& ctx) {
    p.layout(ctx);
    toast.layout(ctx);
  };
  ui.frame(root);
  ui.click(350, 270);
  ui.frame(root);
  EXPECT_EQ(toast.clicks, 1);
  ui.click(20, 20);  // the page under the scrim
  ui.frame(root);
  EXPECT_EQ(p.page1.clicks, 0);
}

// Per axis, the wheel goes to the innermost scrolling area under the
// pointer that can move that way, with the modifiers of the event.
TEST(Wheel, InnermostAreaThatCanMoveTakesEachAxis) {
  HeadlessUi ui({400, 300});
  int outer = 0, inner = 0;
  struct Case {
    // The directions in which each area can still move. A list at its end leaves out that
    // direction, and the wheel is then offered to the area around it.
    uint8_t outerDirs, innerDirs;
    // A positive y scrolls down and a positive x scrolls right. With 20,30, an inner area that can
    // only go down takes the 30, and the outer one, which can also go right, takes the 20.
    FPoint scroll;
    FPoint toOuter, toInner;
  } cases[] = {
      {ScrollDown, ScrollDown, {0, 30}, {0, 0}, {0, 30}},
      {ScrollDown, ScrollUp, {0, 30}, {0, 30}, {0, 0}},          // inner at its end: outer takes over
      {ScrollDown | ScrollRight, ScrollDown, {20, 30}, {20, 0}, {0, 30}},
      {0, 0, {0, 30}, {0, 0}, {0, 0}},                           // nobody can move
      {ScrollUp, ScrollUp | ScrollDown, {0, -10}, {0, 0}, {0, -10}},
  };
  for (const Case& c : cases) {
    FPoint gotOuter{}, gotInner{};
    Mods mods = ModNone;
    auto root = [&](Ctx& ctx) {
      for (auto& e : ctx.in->events(&outer))
        if (e.kind == Event::Kind::Scroll) gotOuter = {gotOuter.x + e.scroll.x, gotOuter.y + e.scroll.y}, mods = e.mods;
      for (auto& e : ctx.in->events(&inner))
        if (e.kind == Event::Kind::Scroll) gotInner = {gotInner.x + e.scroll.x, gotInner.y + e.scroll.y}, mods = e.mods;
      // As lists do: the inner area first, the outer wheel area above it,
      // both letting presses through.
      AreaSpec a;
      a.tag = &inner;
      a.rect = {50, 50, 150, 150};
      a.scroll = true;
      a.passThrough = true;
      a.scrollDirs = c.innerDirs;
      ctx.ops->area(a);
      // The spec keeps scroll and passThrough from the inner area; tag, rectangle and directions
      // are set anew.
      a.tag = &outer;
      a.rect = {0, 0, 400, 300};
      a.scrollDirs = c.outerDirs;
      ctx.ops->area(a);
    };
    ui.frame(root);
    // The point 100,100 lies in both areas, so the allowed directions alone decide who gets the
    // event.
    ui.wheel(100, 100, c.scroll.x, c.scroll.y, ModCtrl);
    ui.frame(root);
    EXPECT_EQ(gotOuter, c.toOuter) << int(c.outerDirs) << "/" << int(c.innerDirs);
    EXPECT_EQ(gotInner, c.toInner) << int(c.outerDirs) << "/" << int(c.innerDirs);
    // In the case where no area can move no event arrives and mods keeps its start value, so the
    // modifiers are checked only if something was scrolled.
    if (gotOuter.x != 0 || gotOuter.y != 0 || gotInner.x != 0 || gotInner.y != 0) { EXPECT_EQ(mods, ModCtrl); }
  }
  // One notch is the platform's three lines of 16 dp, at the display scale.
  EXPECT_EQ(wheelNotchPx({1.0f, 1.0f}), 48.0f);
  // Three lines of 16 dp make 48 pixels at scale 1, and 48 * 1.5 = 72 here.
  EXPECT_EQ(wheelNotchPx({1.5f, 1.5f}), 72.0f);
}

// A name inside a row: with pass-through both see the click; without it
// only the name does.
TEST(Clickables, PassThroughAndButtonsTable) {
  struct Case {
    bool passThrough;
    Button buttons;
    Button pressed;
    int rowClicks, nameClicks;
  } cases[] = {
      {false, Button::Primary, Button::Primary, 0, 1},
      {true, Button::Primary, Button::Primary, 1, 1},
      {false, Button::Primary, Button::Secondary, 0, 0},
      {false, Button::Primary | Button::Secondary, Button::Secondary, 0, 1},
      {true, Button::Secondary, Button::Primary, 1, 0},
  };
  for (const Case& c : cases) {
    // A new harness and new widgets for each case, so focus, click runs and counters do not carry
    // over.
    HeadlessUi ui({400, 300});
    Clickable row, name;
    // The row takes the primary button in all cases; the table changes only the name. In the last
    // case the name wants the secondary button and lets the primary one through, so the click
    // counts for the row alone.
    row.buttons = Button::Primary;
    name.buttons = c.buttons;
    name.passThrough = c.passThrough;
    int rowClicks = 0, nameClicks = 0;
    Button got = Button::None;
    auto root = [&](Ctx& ctx) {
      while (row.clicked(ctx)) ++rowClicks;
      while (name.clicked(ctx)) {
        ++nameClicks;
        got = name.lastClick().button;
      }
      row.layoutArea(ctx, {300, 40});
      // The name covers x 10 to 90 and y 5 to 35 and is laid out after the row, so 20,20 lies in
      // both with the name on top.
      OffsetScope off(ctx, 10, 5);
      name.layoutArea(ctx, {80, 30});
    };
    ui.frame(root);
    ui.click(20, 20, c.pressed);
    ui.frame(root);
    ui.frame(root);
    EXPECT_EQ(rowClicks, c.rowClicks) << c.passThrough << " " << int(c.pressed);
    EXPECT_EQ(nameClicks, c.nameClicks) << c.passThrough << " " << int(c.pressed);
    if (c.nameClicks) { EXPECT_EQ(got, c.pressed); }
  }
}

// The history is indexed from the newest press: press(0) is the latest one, and older ones move up
// by one index with each new press.
TEST(Clickables, PressHistoryKeepsTimeEndAndCancel) {
  HeadlessUi ui({400, 300});
  Clickable b;
  auto root = [&](Ctx& ctx) {
    while (b.clicked(ctx)) {
    }
    b.layoutArea(ctx, {100, 100});
  };
  ui.frame(root);
  // Taken before the press without moving the harness clock in between, so the recorded press time
  // must be exactly this one.
  const TimePoint t0 = ui.now();
  ui.press(10, 10);
  ui.frame(root);
  ASSERT_EQ(b.pressCount(), 1);
  EXPECT_EQ(b.press(0).time, t0);
  EXPECT_FALSE(b.press(0).ended);
  ui.advance(120);
  ui.release(10, 10);
  ui.frame(root);
  EXPECT_TRUE(b.press(0).ended);
  EXPECT_FALSE(b.press(0).cancelled);
  // The clock moved 120 ms between press and release, and both stamps must show it.
  EXPECT_EQ(b.press(0).endTime - b.press(0).time, std::chrono::milliseconds(120));
  // Released outside: ended, cancelled; the earlier press moves down.
  ui.advance(500);
  ui.press(10, 10);
  ui.frame(root);
  // x 300 is outside the 100 pixel area. The press is over, but it is marked as cancelled, and the
  // entry before it must keep its own state.
  ui.release(300, 10);
  ui.frame(root);
  ASSERT_EQ(b.pressCount(), 2);
  EXPECT_TRUE(b.press(0).cancelled);
  EXPECT_FALSE(b.press(1).cancelled);
  // With the two presses above this makes eight in all, enough to fill the history; the count then
  // stays at its limit.
  for (int i = 0; i < 6; ++i) {
    ui.advance(500);
    ui.click(10, 10);
    ui.frame(root);
  }
  EXPECT_EQ(b.pressCount(), Clickable::historySize);
}

// Threshold and buttons are set per Draggable. The threshold is multiplied by the scale: 10 dp at
// scale 2 are 20 pixels, so a move of 19 starts nothing and one of 21 does. A button that is not
// accepted starts no drag, however far it moves.
TEST(Drags, ThresholdButtonAndModifiersPerGesture) {
  struct Case {
    float thresholdDp;
    Button buttons, pressed;
    float scale, move;
    bool starts;
  } cases[] = {
      {4, Button::Primary, Button::Primary, 1, 3, false},
      {4, Button::Primary, Button::Primary, 1, 5, true},
      {10, Button::Primary, Button::Primary, 1, 8, false},
      {10, Button::Primary, Button::Primary, 2, 19, false},
      {10, Button::Primary, Button::Primary, 2, 21, true},
      {4, Button::Primary, Button::Secondary, 1, 30, false},
      {4, Button::Primary | Button::Secondary, Button::Secondary, 1, 30, true},
  };
  for (const Case& c : cases) {
    HeadlessUi ui({400, 300}, c.scale);
    Draggable drag;
    drag.thresholdDp = c.thresholdDp;
    drag.buttons = c.buttons;
    Draggable::Update u{};
    auto root = [&](Ctx& ctx) { u = drag.layout(ctx, {300, 300}); };
    ui.frame(root);
    RawEvent down;
    down.kind = RawEvent::Kind::PointerDown;
    down.pos = {50, 50};
    down.button = c.pressed;
    // The modifiers are given with the press. The move below passes none, yet the update must
    // still report Alt, along with the button that started the gesture.
    down.mods = ModAlt;
    ui.feed(down);
    ui.frame(root);
    ui.move(50 + c.move, 50);
    ui.frame(root);
    EXPECT_EQ(u.dragging, c.starts) << c.thresholdDp << " " << c.move << " @" << c.scale;
    if (c.starts) {
      EXPECT_EQ(u.button, c.pressed);
      EXPECT_EQ(u.mods, ModAlt);
    }
  }
}

// The source of a drag and drop hears whether its data was delivered; the
// data is asked of it only at the drop; Esc cancels drag and gesture.
TEST(Drags, DropDeliveredCancelledOrEscaped) {
  enum class End { OverTarget, OutsideTargets, Escape };
  struct Case {
    End end;
    bool delivered, cancelled;
    int asked;
  } cases[] = {
      {End::OverTarget, true, false, 1},
      {End::OutsideTargets, false, true, 0},
      {End::Escape, false, true, 0},
  };
  for (const Case& c : cases) {
    HeadlessUi ui({400, 300});
    Draggable src;
    int target = 0, asked = 0;
    bool delivered = false, cancelled = false, gestureCancelled = false;
    std::string dropped;
    auto root = [&](Ctx& ctx) {
      auto u = src.layout(ctx, {100, 100});
      // Here the data is given as a function, which counts its calls. That shows when the payload
      // is really needed: once for a drop on a target, and not at all for a drag that is given up.
      if (u.started) ctx.in->startDrag(&src, "text/x-probe", [&] { ++asked; return std::string("payload"); });
      // The outcome is reported in the update of a single frame, so it is collected over the
      // frames of the case.
      delivered |= u.dropDelivered;
      cancelled |= u.dropCancelled;
      gestureCancelled |= u.cancelled;
      for (auto& e : ctx.in->events(&target))
        if (e.kind == Event::Kind::Drop) dropped = e.text;
      // The page picks the cursor for a drag that is over no fitting target. Over a target it sets
      // nothing, and the cursor stays Default.
      if (ctx.in->dragging() && !ctx.in->overDropTarget()) ctx.in->setDragCursor(Cursor::NotAllowed);
      AreaSpec a;
      a.tag = &target;
      a.rect = {200, 0, 300, 100};
      a.dropMime = "text/x-probe";
      ctx.ops->area(a);
    };
    ui.frame(root);
    ui.press(50, 50);
    ui.frame(root);
    ui.move(70, 50);
    ui.frame(root);
    ASSERT_TRUE(ui.input().dragging());
    // Starting the drag must not ask for the data yet.
    EXPECT_EQ(asked, 0);
    ui.move(c.end == End::OutsideTargets ? 350 : 250, 50);
    ui.frame(root);
    EXPECT_EQ(ui.cursor(), c.end == End::OutsideTargets ? Cursor::NotAllowed : Cursor::Default);
    if (c.end == End::Escape) {
      ui.key(Key::Escape);
      ui.frame(root);
      EXPECT_FALSE(ui.input().dragging());
      EXPECT_TRUE(gestureCancelled);
    }
    // After Escape this release is still over the target, and it must not deliver anything, since
    // the drag has already ended.
    ui.release(c.end == End::OutsideTargets ? 350 : 250, 50);
    ui.frame(root);
    ui.frame(root);
    EXPECT_EQ(delivered, c.delivered) << int(c.end);
    EXPECT_EQ(cancelled, c.cancelled) << int(c.end);
    EXPECT_EQ(asked, c.asked) << int(c.end);
    EXPECT_EQ(dropped, c.delivered ? "payload" : "");
    EXPECT_FALSE(ui.input().dragging());
  }
}

TEST(Scheduler, RedrawAtTimeAndFromOtherThreads) {
  Scheduler s;
  // Atomic because the waker runs on the thread that asks for the redraw.
  std::atomic<int> woken{0};
  s.setWaker([&] { ++woken; });
  const TimePoint t0 = Clock::now();
  EXPECT_FALSE(s.nextWake());
  // The later time is requested first, so the scheduler has to keep the earliest one and not the
  // first or the last it was given.
  s.redrawAt(t0 + std::chrono::milliseconds(500));
  s.redrawAt(t0 + std::chrono::milliseconds(200));
  ASSERT_TRUE(s.nextWake());
  EXPECT_EQ(*s.nextWake(), t0 + std::chrono::milliseconds(200));
  EXPECT_FALSE(s.takeDue(t0 + std::chrono::milliseconds(100)));
  // Being due uses up the request for 200 ms and leaves the one for 500 ms as the next wake.
  EXPECT_TRUE(s.takeDue(t0 + std::chrono::milliseconds(200)));
  EXPECT_EQ(*s.nextWake(), t0 + std::chrono::milliseconds(500));
  // A new frame forgets old requests: each frame asks for what it needs.
  s.beginFrame(t0);
  EXPECT_FALSE(s.nextWake());
  std::thread th([&] { s.requestRedraw(); });
  // Joining first makes sure the request has been made before the counter and the flag are read.
  th.join();
  // A count of 1 also shows that the redrawAt calls above did not call the waker.
  EXPECT_EQ(woken.load(), 1);
  // Taking the redraw clears it, so the second call finds nothing.
  EXPECT_TRUE(s.takeRedraw());
  EXPECT_FALSE(s.takeRedraw());
  // Through a frame: invalidateAt reaches the runtime's scheduler.
  HeadlessUi ui({100, 100});
  ui.frame([&](Ctx& ctx) { ctx.invalidateAt(ctx.now + std::chrono::milliseconds(530)); });
  ASSERT_TRUE(ui.runtime().scheduler().nextWake());
  EXPECT_EQ(*ui.runtime().scheduler().nextWake(), ui.now() + std::chrono::milliseconds(530));
}

// Server times become our clock's: read late, an event keeps its own time;
// the offset is the smallest seen and stamps never go back.
TEST(Input, EventClockStampsServerTimes) {
  using ms = std::chrono::milliseconds;
  // A fixed base well above zero; all times in the table are milliseconds counted from here.
  const TimePoint t0 = TimePoint(std::chrono::hours(1));
  struct Step {
    // The server's time is a 32-bit count of milliseconds that wraps. From 0xFFFFFF00 to the wrap
    // are 256 ms, and 0x64 adds 100, which gives the 356 in the last case.
    uint32_t server;
    int readAtMs;  // after t0
    int wantMs;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"read late after a slow frame", {{1000, 0, 0}, {1090, 1500, 90}}},
      {"a quicker read lowers the offset", {{1000, 50, 50}, {1100, 100, 100}, {1200, 200, 200}}},
      {"a server time that goes back keeps the last stamp", {{1000, 500, 500}, {900, 600, 500}, {1100, 700, 600}}},
      {"the server's time wraps", {{0xFFFFFF00u, 0, 0}, {0x00000064u, 356, 356}}},
  };
  for (const auto& c : cases) {
    EventClock clock;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // In the first case server time 1000 is read at 0, so 1090 becomes 90 even when read at
      // 1500. In the third, 1000 is read at 500; 900 would give 400, which is before the last
      // stamp, so it stays at 500, and 1100 gives 600.
      EXPECT_EQ(clock.stamp(s.server, t0 + ms(s.readAtMs)), t0 + ms(s.wantMs)) << c.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace kelvaro::ui

namespace kelvaro::ui {
namespace {

// A clickable with keyClicks off leaves Enter to the page's own keys.
TEST(Input, AClickableWithoutKeyClicksLeavesEnterToThePage) {
  HeadlessUi ui({200, 100});
  Clickable row, keyed;
  // A focused clickable normally takes Enter as a click. With this off the key is left for the
  // page's filter.
  row.keyClicks = false;
  int page = 0, rowClicks = 0;
  // Only its address is used, as the tag that ties the filter to the events read above it.
  const int pageTag = 0;
  auto root = [&](Ctx& c) {
    while (row.clicked(c)) ++rowClicks;
    for (const Event& e : c.in->events(&pageTag))
      if (e.kind == Event::Kind::Key && e.key == Key::Enter) ++page;
    c.in->keyFilter(&pageTag, {Key::Enter, ModNone, ModNone, false});
    row.layoutArea(c, {100, 100});
  };
  ui.frame(root);
  ui.click(10, 10);
  ui.frame(root);
  ui.frame(root);
  // The row has to hold the focus here, otherwise the Enter below would not show that it declines
  // the key.
  ASSERT_EQ(ui.focused(), &row) << "a press focuses it";
  ASSERT_EQ(rowClicks, 1);
  ui.key(Key::Enter);
  ui.frame(root);
  ui.frame(root);
  // The count is still the one from the pointer click.
  EXPECT_EQ(rowClicks, 1) << "Enter is no click of it";
  EXPECT_EQ(page, 1) << "the page's Enter got the key";
}

}  // namespace
}  // namespace kelvaro::ui
