// Input routing: hit order, pass-through, clicks, focus and Tab, key
// filters, drags, drag and drop, cursors, semantics, redraw scheduling.
#include <gtest/gtest.h>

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
  Clickable click;
  IRect at;
  std::string name;
  int clicks = 0;
  void layout(Ctx& ctx) {
    while (click.clicked(ctx)) ++clicks;
    OffsetScope off(ctx, float(at.x0), float(at.y0));
    click.layoutArea(ctx, {at.width(), at.height()}, {Role::Button, name});
  }
};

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
  ui.frame(root);
  ui.click(60, 60);
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(over.clicks, 1);
  EXPECT_EQ(under.clicks, 1);
  ASSERT_GE(scrimEvents.size(), 2u);
  EXPECT_NE(std::find(scrimEvents.begin(), scrimEvents.end(), Event::Kind::Press), scrimEvents.end());
  EXPECT_NE(std::find(scrimEvents.begin(), scrimEvents.end(), Event::Kind::Release), scrimEvents.end());
  // The harness sees the areas, their roles and descriptions.
  EXPECT_EQ(ui.areaAt(60, 60)->tag, &scrim);
  const AreaInfo* a = ui.area(&over.click);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->semantics.role, Role::Button);
  EXPECT_EQ(a->semantics.description, "over");
  EXPECT_EQ(a->cursor, Cursor::Hand);
}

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

TEST(Input, ReleaseOutsideIsNoClickAndClickCountsRise) {
  HeadlessUi ui({400, 300});
  Button_ b{{}, {0, 0, 100, 100}, "b"};
  auto root = [&](Ctx& ctx) { b.layout(ctx); };
  ui.frame(root);
  ui.press(50, 50);
  ui.frame(root);
  bool pressed = false;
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
  auto counting = [&](Ctx& ctx) {
    while (b.click.clicked(ctx)) counts.push_back(b.click.lastClick().clicks);
    b.click.layoutArea(ctx, {100, 100});
  };
  ui.advance(1000);
  for (int i = 0; i < 3; ++i) {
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
  ui.click(300, 250);
  ui.frame(root);
  EXPECT_EQ(ui.focused(), nullptr);
  // A focused widget that is no longer drawn loses the focus.
  ui.key(Key::Tab);
  ui.frame(root);
  ASSERT_EQ(ui.focused(), &a.click);
  ui.frame([&](Ctx& ctx) {
    b.layout(ctx);
    c.layout(ctx);
  });
  EXPECT_EQ(ui.focused(), nullptr);
}

TEST(Input, KeyFiltersMatchExactModifiers) {
  HeadlessUi ui({400, 300});
  int page = 0;
  std::vector<std::string> got;
  auto root = [&](Ctx& ctx) {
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
    got.clear();
    ui.key(c.k, c.m);
    ui.frame(root);
    EXPECT_EQ(got.size(), c.taken ? 1u : 0u) << keyName(c.k) << " mods " << int(c.m);
  }
  // A catch-all filter still leaves Tab to focus traversal.
  EXPECT_TRUE((KeyFilter{Key::Unknown, ModNone, ModShift}).matches(Key::X, ModShift));
  EXPECT_FALSE((KeyFilter{Key::Unknown, ModNone, ModShift}).matches(Key::Tab, ModNone));
  EXPECT_TRUE((KeyFilter{Key::Tab, ModNone, ModNone}).matches(Key::Tab, ModNone));
  // Text goes to the focused tag only.
  Clickable field;
  std::string typed;
  auto withField = [&](Ctx& ctx) {
    root(ctx);
    for (auto& e : ctx.in->events(&field))
      if (e.kind == Event::Kind::Text) typed += e.text;
    field.layoutArea(ctx, {100, 30});
  };
  ui.frame(withField);
  ui.text("x");
  ui.frame(withField);
  EXPECT_EQ(typed, "");
  ui.click(10, 10);
  ui.frame(withField);
  ui.text("\xE4\xBD\xA0\xE5\xA5\xBD");
  ui.frame(withField);
  EXPECT_EQ(typed, "\xE4\xBD\xA0\xE5\xA5\xBD");
}

TEST(Input, DragStartsOnlyPastTheThreshold) {
  for (float scale : {1.0f, 2.0f}) {
    HeadlessUi ui({400, 300}, scale);
    Draggable drag;
    Draggable::Update u{};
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
    ui.move(50 + t - 1, 50);
    ui.frame(root);
    EXPECT_FALSE(u.dragging) << scale;
    ui.move(50 + t + 1, 50);
    ui.frame(root);
    EXPECT_TRUE(u.dragging);
    EXPECT_TRUE(started);
    ui.move(300, 250);  // outside the area: the grab keeps it
    ui.frame(root);
    EXPECT_FLOAT_EQ(u.delta.x, 250);
    ui.release(300, 250);
    ui.frame(root);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(u.dragging);
  }
}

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
    if (!show) return;
    u = drag.layout(ctx, {200, 100});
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
  show = false;
  ui.frame(root);
  ui.frame(root);
  show = true;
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
  ui.release(50, 200);
  ui.frame(root);
  EXPECT_EQ(clicks, 0);
}

TEST(Input, DragAndDropOfTypedData) {
  HeadlessUi ui({400, 300});
  Draggable src;
  int target = 0, other = 0;
  std::vector<std::string> log;
  auto root = [&](Ctx& ctx) {
    auto u = src.layout(ctx, {100, 100});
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
    a.tag = &other;
    a.rect = {200, 150, 300, 250};
    a.dropMime = "text/plain";
    ctx.ops->area(a);
  };
  ui.frame(root);
  ui.press(50, 50);
  ui.frame(root);
  ui.move(70, 50);
  ui.frame(root);
  EXPECT_TRUE(ui.input().dragging());
  ui.move(250, 200);  // over a target of another type: nothing
  ui.frame(root);
  EXPECT_EQ(ui.cursor(), Cursor::NotAllowed);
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

TEST(Input, HoverCursorAndClipboard) {
  HeadlessUi ui({400, 300});
  Clickable c;
  int field = 0, editor = 0;
  auto root = [&](Ctx& ctx) {
    c.layoutArea(ctx, {100, 100});
    OffsetScope off(ctx, 200, 0);
    Ctx k = ctx.with(Constraints::tight({100, 40}));
    layoutFieldPress(k, &field, &editor);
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
  ui.frame([&](Ctx& ctx) {
    root(ctx);
    addArea(ctx, &editor, {1, 1}, Cursor::Text, {Role::Editor, ""}, true, true);
  });
  ui.frame([&](Ctx& ctx) {
    root(ctx);
    addArea(ctx, &editor, {1, 1}, Cursor::Text, {Role::Editor, ""}, true, true);
  });
  EXPECT_EQ(ui.focused(), &editor);
  ui.input().setClipboardText("hello");
  EXPECT_EQ(ui.platform.clipboard, "hello");
  EXPECT_EQ(ui.input().clipboardText(), "hello");
}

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
  for (int shift : {0, 50, 120}) {
    ui.frame([&](Ctx& ctx) {
      OffsetScope off(ctx, 10, 20);
      Recorded r = record(ctx, [](Ctx& c) {
        OffsetScope inner(c, 5, 6);
        c.ops->textCaret({3, 0, 5, 18});
        return Dims{{100, 30}, 0};
      });
      place(ctx, r.rec, shift, 2 * shift);
    });
    EXPECT_TRUE(ui.platform.textInput);
    EXPECT_EQ(ui.platform.caret, (IRect{18 + shift, 26 + 2 * shift, 20 + shift, 44 + 2 * shift})) << shift;
  }
  ui.frame([](Ctx&) {});
  EXPECT_FALSE(ui.platform.textInput);
}

TEST(Scheduler, RedrawAtTimeAndFromOtherThreads) {
  Scheduler s;
  std::atomic<int> woken{0};
  s.setWaker([&] { ++woken; });
  const TimePoint t0 = Clock::now();
  EXPECT_FALSE(s.nextWake());
  s.redrawAt(t0 + std::chrono::milliseconds(500));
  s.redrawAt(t0 + std::chrono::milliseconds(200));
  ASSERT_TRUE(s.nextWake());
  EXPECT_EQ(*s.nextWake(), t0 + std::chrono::milliseconds(200));
  EXPECT_FALSE(s.takeDue(t0 + std::chrono::milliseconds(100)));
  EXPECT_TRUE(s.takeDue(t0 + std::chrono::milliseconds(200)));
  EXPECT_EQ(*s.nextWake(), t0 + std::chrono::milliseconds(500));
  // A new frame forgets old requests: each frame asks for what it needs.
  s.beginFrame(t0);
  EXPECT_FALSE(s.nextWake());
  std::thread th([&] { s.requestRedraw(); });
  th.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_TRUE(s.takeRedraw());
  EXPECT_FALSE(s.takeRedraw());
  // Through a frame: invalidateAt reaches the runtime's scheduler.
  HeadlessUi ui({100, 100});
  ui.frame([&](Ctx& ctx) { ctx.invalidateAt(ctx.now + std::chrono::milliseconds(530)); });
  ASSERT_TRUE(ui.runtime().scheduler().nextWake());
  EXPECT_EQ(*ui.runtime().scheduler().nextWake(), ui.now() + std::chrono::milliseconds(530));
}

}  // namespace
}  // namespace kelvaro::ui
