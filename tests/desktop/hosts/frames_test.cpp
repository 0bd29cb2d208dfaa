// Headless frames of the host screens over a real record: the service
// double behind its client, a fake bridge, a terminal launcher held on a
// latch.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "desktop/shell/app.h"
#include "desktop/hosts/hosts.h"
#include "desktop/widgets/theme.h"
#include "servicedouble.h"
#include "service/client/client.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop {
namespace {

using namespace ui;
using namespace std::chrono_literals;
using ui::test::HeadlessUi;

// A latch the fake launcher waits on.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  // It starts open, so launches pass straight through unless a test calls close() first.
  bool open = true;
  // The number of launches now held in wait(). Tests poll it to learn that a launch has got as far
  // as the launcher.
  int waiting = 0;
  void close() {
    std::lock_guard l(mu);
    open = false;
  }
  void release() {
    {
      std::lock_guard l(mu);
      open = true;
    }
    // Notified after the lock is dropped, so a woken waiter does not run straight into a mutex
    // that is still held.
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(mu);
    ++waiting;
    // Bounded, so a test that fails before release() cannot hang a launch for good. The result is
    // ignored: after 10 s the launcher carries on as if the latch were open.
    cv.wait_for(l, 10s, [&] { return open; });
    --waiting;
  }
};

// Stands in for the terminal bridge: it keeps the panes of each attach, so a test can tell how
// many connects got this far and with which hosts, in which order. The mutex is there because
// connects run on the app's tasks while the test thread reads.
class FakeBridge final : public IBridge {
 public:
  Result<std::string> AttachPanes(const std::vector<termview::Pane>& panes) override {
    std::lock_guard l(mu);
    attached.push_back(panes);
    // Numbered after the push, so the first attach gets /term/1 and the second /term/2. The
    // launcher here records the address and opens nothing.
    return "http://127.0.0.1:1/term/" + std::to_string(attached.size());
  }
  void DropPage(const std::string&) override {}
  void ExpireUnlessHeld(const std::string&, std::chrono::milliseconds) override {}
  void SetDirectory(termview::Directory) override {}
  void SetCommandHook(termview::CommandHook) override {}
  void Close() override {}
  size_t count() {
    std::lock_guard l(mu);
    return attached.size();
  }
  // Returns a copy, so the caller can look at it without the lock. An index past the end throws,
  // which gtest reports as a failure.
  std::vector<termview::Pane> panes(size_t i) {
    std::lock_guard l(mu);
    return attached.at(i);
  }
  std::mutex mu;
  std::vector<std::vector<termview::Pane>> attached;
};

// Puts a real App between a service double and a headless UI. A test queues input, draws a frame
// with root so the layouts take it up, and then checks the app's fields, the drawn texts or the
// double's request log. Work the app has spawned ends on other threads, so tests wait for it with
// until() or tasks.waitIdle().
class HostFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Start());
    user = service.addUser("a@kelvaro.test", "阿明", "pw");
    team = service.addTeam(user, "运维");
    other = service.addTeam(user, "研发");
    tok = service.issueToken(user);
    auto client = service::Client::New(service.url());
    ASSERT_TRUE(client);
    app = newApp(std::make_shared<const service::Client>(std::move(*client)), bridge, service.url());
    app->tokens = nullptr;
    // mkdtemp writes the real name over the XXXXXX, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kelvaro-hosts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    config = tmpl;
    app->configDir = [dir = config]() -> Result<std::string> { return dir; };
    app->launcher = [this](const std::string& url) {
      // The wait comes before the record, so a held launch is not yet counted in launched.
      latch.wait();
      std::lock_guard l(mu);
      launched.push_back(url);
      return Status{};
    };
    app->win.store(&ui.runtime().scheduler());
    {
      // The signed-in state is written directly, under the app's own lock, so no test has to pass
      // through the sign-in screen first.
      std::lock_guard l(app->mu);
      app->token = tok;
      app->screen = Screen::Home;
      app->teamID = team;
    }
  }
  void TearDown() override {
    // The order matters: a launch still held on the latch would keep waitIdle from finishing, and
    // tasks that still talk to the service must end before it stops.
    latch.release();
    app->tasks.waitIdle(10s);
    service.Stop();
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up cannot break the teardown.
    std::filesystem::remove_all(config, ec);
  }
  // Adds hosts to the team at the double and loads the cards.
  void seed(int n, uint64_t to = 0) {
    // With to left at 0 the hosts go to the current team. They are named web-0, web-1 and so on,
    // and ids keeps their ids in that order, so ids[1] is web-1.
    for (int i = 0; i < n; ++i)
      ids.push_back(service.addTerm(to ? to : team, "web-" + std::to_string(i), "10.0.0." + std::to_string(i), 22,
                                    "u", "secret"));
    // The load has finished when this returns: tests read the new terms from the snapshot right
    // after it.
    app->reloadTerms();
  }
  // Draws frames until the predicate holds, up to 500 tries 10 ms apart. On a timeout it records a
  // failure and returns false, so the caller wraps it in ASSERT_TRUE to stop there.
  bool until(const std::function<bool()>& pred, const char* what) {
    for (int i = 0; i < 500; ++i) {
      // The frame comes before the check because some results reach the app's state only while
      // root runs, such as a finished split connect.
      ui.frame(root);
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "waited 5 s for " << what;
    return false;
  }
  void clickOn(const void* tag) {
    // Areas come from a frame already drawn, and the tag is the address of the app's own field.
    // Draw the control before clicking on it, and draw again afterwards so the click is handled.
    const AreaInfo* a = ui.area(tag);
    // A fatal assertion leaves this helper only; the calling test goes on to its next line.
    ASSERT_NE(a, nullptr);
    ui.click((a->rect.x0 + a->rect.x1) / 2.0f, (a->rect.y0 + a->rect.y1) / 2.0f);
  }
  // The press and release fall in two frames, as a person's do.
  void pressOn(const void* tag) {
    const AreaInfo* a = ui.area(tag);
    ASSERT_NE(a, nullptr);
    const float x = (a->rect.x0 + a->rect.x1) / 2.0f, y = (a->rect.y0 + a->rect.y1) / 2.0f;
    ui.press(x, y);
    ui.frame(root);
    // The release is only queued here, so the caller has to draw another frame for the click to
    // complete.
    ui.release(x, y);
  }
  size_t count(const std::string& method, const std::string& path) {
    size_t n = 0;
    // The comparison counts as 1 or 0. The path must match in full, so a count for /terms leaves
    // out /terms/all.
    for (const auto& r : service.requests()) n += r.method == method && r.path == path;
    return n;
  }
  size_t countText(std::string_view s) {
    size_t n = 0;
    // Whole drawn texts are compared. A button label that appears once on each card therefore
    // counts the cards drawn.
    for (const auto& t : ui.last().texts) n += t.text == s;
    return n;
  }
  snap s() { return app->snapshot(); }
  std::string teamPath(uint64_t t, const std::string& rest) { return "/teams/" + std::to_string(t) + rest; }

  testing::ServiceDouble service;
  uint64_t user = 0, team = 0, other = 0;
  std::string tok;
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
  std::unique_ptr<App> app;
  std::string config;
  Latch latch;
  std::mutex mu;
  std::vector<std::string> launched;
  std::vector<uint64_t> ids;
  HeadlessUi ui{{1200, 750}, 1.0f};
  Theme th = NewTheme(&ui.fonts());
  // The home content (or page 5) with the three dialogs above it.
  FrameFn root = [this](Ctx& c) {
    // Runs before the snapshot, so the frame that takes in a split result is also drawn from it.
    finishSplitConnect(*app);
    snap sn = app->snapshot();
    app->applyOneShots(sn);
    if (sn.page == Page::TeamHosts) {
      layoutHosts(*app, th, c, sn);
      layoutHostConfirm(*app, th, c, sn);
    } else {
      layoutServers(*app, th, c, sn);
    }
    layoutAddModal(*app, th, c, sn);
    layoutSplitModal(*app, th, c, sn);
  };
};

// ---- cards ----

TEST_F(HostFrames, EmptyStates) {
  app->reloadTerms();
  struct Case {
    const char* search;
    int hosts;
    // Null means that no empty-state text is expected; the hosts' buttons are counted instead.
    const char* want;
  } cases[] = {{"", 0, "还没有主机"}, {"   ", 0, "还没有主机"}, {"nomatch", 3, "没有匹配的主机"}, {"  ", 3, nullptr}};
  for (const auto& c : cases) {
    // Seeds once: the third case adds three hosts and the fourth finds them still there. A search
    // of blanks then has to show all three, while "nomatch" shows none.
    if (c.hosts && ids.empty()) seed(c.hosts);
    (void)app->searchEd.setText(c.search);
    ui.settle(root);
    if (c.want) {
      EXPECT_NE(ui.findText(c.want), nullptr) << c.search;
    } else {
      EXPECT_EQ(countText("终端"), size_t(c.hosts));
    }
  }
}

TEST_F(HostFrames, CardsAreLaidOutOnTheGridWithTheirLines) {
  service.addTerm(team, "", "10.9.9.9", 2222, "", "x");  // an empty mark, a port never shown
  seed(4);
  ui.settle(root);
  // 1200 px: four columns of 274 px, 18 px apart, from 24 px in.
  std::vector<float> xs;
  // The left edge of a card's terminal button stands for the card's column, since the button sits
  // at the same offset in each card.
  for (const auto& a : ui.areas())
    for (const auto& [id, b] : app->rows)
      if (a.tag == &b.term) xs.push_back(a.rect.x0);
  // Four seeded hosts and the one added by hand. The fifth card wraps under the first, so dropping
  // equal edges leaves four columns.
  ASSERT_EQ(xs.size(), 5u);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  ASSERT_EQ(xs.size(), 4u);
  // Sharing 1200 - 2*24 - 3*18 = 1098 px among four columns gives 274.5, so the tolerance of 1
  // accepts rounding either way.
  EXPECT_NEAR(xs[1] - xs[0], 274 + 18, 1.0);
  EXPECT_NE(ui.findText("10.9.9.9"), nullptr);
  EXPECT_EQ(ui.findText("10.9.9.9:2222"), nullptr);
  EXPECT_NE(ui.findText("u@10.0.0.1"), nullptr);
  EXPECT_EQ(countText("编辑"), 5u);
  // Narrow: two columns.
  ui.setSize({600, 750});
  ui.settle(root);
  const AreaInfo* first = ui.area(&app->rows[ids[0]].term);
  ASSERT_NE(first, nullptr);
  const cardGrid g = cardGridOf({1, 1}, 600, 5);
  EXPECT_EQ(g.cols, 2);
}

TEST_F(HostFrames, ManyHostsLayOutOnlyTheVisibleRows) {
  // Written straight into the double's state, which spares 2000 separate calls. The app sees the
  // hosts at the reload below.
  service.withState([&](testing::State& st) {
    for (int i = 0; i < 2000; ++i) st.terms.push_back({st.nextId++, team, "h" + std::to_string(i), "10.1.0.1", 22, "u", ""});
    return 0;
  });
  app->reloadTerms();
  ASSERT_EQ(s().terms.size(), 2000u);
  ui.settle(root);
  // 750 px show three rows of four cards, plus the row crossing the edge.
  EXPECT_LE(countText("终端"), 4u * 5u);
  // At least the three full rows, 12 cards. The upper bound of 20 leaves one row to spare over the
  // four that can be seen.
  EXPECT_GE(countText("终端"), 4u * 3u);
  for (int i = 0; i < 30; ++i) {
    ui.wheel(600, 400, 0, 2000);
    ui.frame(root);
  }
  // After scrolling, the same bound holds and the first card is gone: the drawn range has moved
  // along and not grown.
  EXPECT_LE(countText("终端"), 4u * 5u);
  EXPECT_EQ(ui.findText("h0"), nullptr);
}

TEST_F(HostFrames, ConnectingShowsOnThePressedCardAndIgnoresOtherPresses) {
  seed(2);
  ui.settle(root);
  // Closed before the press, or the launch could be over before the next frame looks for its
  // label.
  latch.close();
  clickOn(&app->rows[ids[0]].term);
  ui.frame(root);
  // The same frame: "连接中" on A only.
  EXPECT_EQ(countText("连接中"), 1u);
  // The pressed card's label has changed, so one of the two cards still reads "终端".
  EXPECT_EQ(countText("终端"), 1u);
  // Holds the id of the host being connected, and 0 when there is none, which is what the waits
  // below look for.
  EXPECT_EQ(app->connecting.load(), ids[0]);
  clickOn(&app->rows[ids[1]].term);
  ui.frame(root);
  // The panes are attached before the launcher is called, so once the launch waits here the
  // bridge's count is final for this press.
  ASSERT_TRUE(until([&] { return latch.waiting == 1; }, "the launch to wait"));
  ui.frame(root);
  EXPECT_EQ(bridge->count(), 1u);
  latch.release();
  ASSERT_TRUE(until([&] { return app->connecting.load() == 0; }, "the launch to end"));
  ui.settle(root);
  EXPECT_EQ(countText("终端"), 2u);
  // Gives a wrongly queued second launch the time to show up before the count is read.
  app->tasks.waitIdle(5s);
  EXPECT_EQ(bridge->count(), 1u);  // B's press was used up, not queued
  auto panes = bridge->panes(0);
  ASSERT_EQ(panes.size(), 1u);
  EXPECT_EQ(panes[0].host, ids[0]);
  EXPECT_EQ(panes[0].team, team);
  EXPECT_EQ(panes[0].title, "web-0");
}

// A double-click on "终端" whose first launch ends before the second press:
// one window; a press after the double-click time launches again.
TEST_F(HostFrames, DoubleClickOnTerminalLaunchesOnce) {
  seed(2);
  ui.settle(root);
  auto launches = [&] {
    std::lock_guard l(mu);
    return launched.size();
  };
  pressOn(&app->rows[ids[0]].term);
  ui.frame(root);
  // Both conditions are needed. With connecting back at 0 it no longer blocks a press, so the
  // double-click check alone has to stop the next one.
  ASSERT_TRUE(until([&] { return launches() == 1 && app->connecting.load() == 0; }, "the first launch to end"));
  // Moves the UI's clock, not real time, so the gap between the presses does not depend on the
  // machine's speed.
  ui.advance(150);
  pressOn(&app->rows[ids[0]].term);
  ui.frame(root);
  ui.frame(root);
  // A launch that should not have happened would run as a task, so the count is read after the
  // tasks are idle.
  app->tasks.waitIdle(5s);
  ui.settle(root);
  EXPECT_EQ(launches(), 1u) << "the second press of a double-click";
  EXPECT_EQ(countText("连接中"), 0u);
  // Past the double-click time: a launch of its own.
  ui.advance(ui::Input::multiClickMs + 100);
  pressOn(&app->rows[ids[0]].term);
  ui.frame(root);
  ASSERT_TRUE(until([&] { return launches() == 2 && app->connecting.load() == 0; }, "the second launch"));
  // Both presses of a double-click in one frame: one launch.
  ui.advance(ui::Input::multiClickMs + 100);
  clickOn(&app->rows[ids[1]].term);
  clickOn(&app->rows[ids[1]].term);
  ui.frame(root);
  ASSERT_TRUE(until([&] { return launches() == 3 && app->connecting.load() == 0; }, "the other card's launch"));
  ui.advance(100);
  // 100 ms after the double-click, while connecting is already 0: again it is the timing that has
  // to refuse the press.
  clickOn(&app->rows[ids[1]].term);
  ui.frame(root);
  app->tasks.waitIdle(5s);
  ui.settle(root);
  EXPECT_EQ(launches(), 3u) << "a third quick press is no new launch";
  // The refused presses did not reach the bridge either: three launches, three attaches.
  EXPECT_EQ(bridge->count(), 3u);
}

TEST_F(HostFrames, FilesClosesTheMenusAndTheFormFirst) {
  seed(1);
  ui.settle(root);
  // The dial fails at once, so the test needs no real host. What matters is the state that is
  // cleared before it.
  app->fileDial = [](const std::string&, int, const std::string&, const std::string&) -> Result<FileConnPtr> { return Error("无法连接"); };
  app->accountOpen = true;
  app->splitOn = true;
  showHostForm(*app, nullptr);
  (void)app->secretEd.setText("typed");
  // Set again because showHostForm ran in between. Whatever it does to these flags, the menu, the
  // form and the split dialog are all on when Files is pressed.
  app->splitOn = true;
  app->accountOpen = true;
  // The dialogs cover the card: take them away from the frame while the flags stay.
  ui.settle([&](Ctx& c) {
    snap sn = app->snapshot();
    layoutServers(*app, th, c, sn);
  });
  clickOn(&app->rows[ids[0]].files);
  // The click has to be handled by a frame without the dialogs too, since root would lay them over
  // the card again.
  ui.frame([&](Ctx& c) {
    snap sn = app->snapshot();
    layoutServers(*app, th, c, sn);
  });
  EXPECT_FALSE(app->accountOpen);
  EXPECT_FALSE(app->addOn);
  EXPECT_FALSE(app->splitOn);
  EXPECT_TRUE(app->secretEd.empty());
  // The dial runs on its own, so each sign that the file page was begun is accepted, its error
  // included.
  ASSERT_TRUE(until([&] { return s().fileOn || s().page == Page::Files || !s().fileErr.empty(); }, "the file page"));
}

// ---- host form ----

TEST_F(HostFrames, FormSavesToTheTeamItWasOpenedFor) {
  seed(1);
  ui.settle(root);
  clickOn(&app->addOpenBtn);
  ui.frame(root);
  ASSERT_TRUE(app->addOn);
  EXPECT_NE(ui.findText("添加主机"), nullptr);
  EXPECT_NE(ui.findText("密码"), nullptr);
  (void)app->markEd.setText(" new ");
  (void)app->ipEd.setText("10.2.2.2");
  (void)app->portEd.setText(" 2200");
  (void)app->secretEd.setText(" p w ");
  // Enter in a field does not save.
  app->portEd.requestFocus();
  // The requested focus has to be settled first, or Enter would go to no field and the check would
  // prove nothing.
  ui.settle(root);
  ui.key(Key::Enter);
  ui.settle(root);
  EXPECT_TRUE(app->addOn);
  EXPECT_EQ(count("POST", teamPath(team, "/terms")), 0u);
  // The counts below then cover the save alone, without the loads made by the seeding.
  service.clearRequests();
  clickOn(&app->addBtn);
  ui.frame(root);
  // The form closes and the password is wiped in the frame that takes the click, before the
  // request is waited for.
  EXPECT_FALSE(app->addOn);
  EXPECT_TRUE(app->secretEd.empty());
  app->tasks.waitIdle(5s);
  EXPECT_EQ(count("POST", teamPath(team, "/terms")), 1u);
  EXPECT_EQ(count("GET", teamPath(team, "/terms")), 1u);  // the cards reload
  // The form was opened from the cards, so the host list page's own load is not made.
  EXPECT_EQ(count("GET", teamPath(team, "/terms/all")), 0u);
  auto body = service.lastRequest();
  // Without this flag a host that was never saved would skip the checks in the loop and the test
  // would pass.
  bool found = false;
  service.withState([&](testing::State& st) {
    for (const auto& t : st.terms)
      if (t.mark == "new") {
        found = true;
        EXPECT_EQ(t.ip, "10.2.2.2");
        EXPECT_EQ(t.port, 2200);
        // Mark and port are trimmed, " new " to "new" and " 2200" to 2200, but the password is
        // kept as typed, because blanks can be part of it.
        EXPECT_EQ(t.password, " p w ");
      }
    return 0;
  });
  EXPECT_TRUE(found);
}

TEST_F(HostFrames, FormOnTheHostListTargetsThatTeam) {
  // The host belongs to the other team while the app's current team stays as it was, so a save
  // sent to the current team would show in the counts below.
  seed(1, other);
  openHosts(*app, other);
  ASSERT_TRUE(until([&] { return !s().hostLoading && s().hostTerms.size() == 1; }, "the host list"));
  clickOn(&app->hostAddBtn);
  ui.frame(root);
  ASSERT_TRUE(app->addOn);
  (void)app->markEd.setText("x");
  (void)app->ipEd.setText("10.4.4.4");
  service.clearRequests();
  clickOn(&app->addBtn);
  ui.frame(root);
  app->tasks.waitIdle(5s);
  EXPECT_EQ(count("POST", teamPath(other, "/terms")), 1u);
  EXPECT_EQ(count("GET", teamPath(other, "/terms/all")), 1u);
  // The cards show the current team, which this save did not touch, so they are not loaded again.
  EXPECT_EQ(count("GET", teamPath(team, "/terms")), 0u);
}

// The form opens with 名称 focused: typing goes into it at once, after the
// stored mark when a host is edited; Tab then moves on to 地址.
TEST_F(HostFrames, FormOpensWithTheNameFieldFocused) {
  const uint64_t id = service.addTerm(team, "db", "10.3.3.3", 22, "root", "stored");
  app->reloadTerms();
  ASSERT_TRUE(until([&] { return s().terms.size() == 1; }, "the card"));
  // Both rounds use the same app and save nothing. The second one thus also checks that a
  // cancelled form opens empty and that the stored mark is still "db".
  for (float scale : {1.0f, 1.5f}) {
    ui.setScale(scale);
    ui.settle(root);
    clickOn(&app->addOpenBtn);
    ui.frame(root);
    ASSERT_TRUE(app->addOn);
    // The frame before this handles the click and sets addOn; this one draws the open form, after
    // which the focus is checked.
    ui.frame(root);
    EXPECT_EQ(ui.focused(), &app->markEd);
    ui.text("web");
    ui.frame(root);
    ui.key(Key::Tab);
    ui.frame(root);
    ui.text("10.1.1.1");
    ui.frame(root);
    EXPECT_EQ(app->markEd.text(), "web");
    EXPECT_EQ(app->ipEd.text(), "10.1.1.1");
    clickOn(&app->addCancelBtn);
    ui.frame(root);
    ASSERT_FALSE(app->addOn);
    clickOn(&app->rows[id].edit);
    ui.frame(root);
    ASSERT_TRUE(app->addOn);
    ui.frame(root);
    EXPECT_EQ(ui.focused(), &app->markEd);
    ui.text("-2");
    ui.frame(root);
    // Typing "-2" tells the caret positions apart: a selected mark would become "-2", and a caret
    // at the front would give "-2db".
    EXPECT_EQ(app->markEd.text(), "db-2") << "the caret after the stored mark";
    std::filesystem::create_directories(KELVARO_ARTIFACTS "/hosts");
    ui.settle(root);
    // The scale times ten goes into the name, so the pictures are form-focused-10.png and
    // form-focused-15.png.
    EXPECT_TRUE(ui.rasterize().writePng(KELVARO_ARTIFACTS "/hosts/form-focused-" + std::to_string(int(scale * 10)) +
                                        ".png"));
    clickOn(&app->addCancelBtn);
    ui.frame(root);
  }
}

TEST_F(HostFrames, FormEditChecksAndClosings) {
  // Saved with port 0 and a password, the two stored values the form does not show as they are.
  const uint64_t id = service.addTerm(team, "db", "10.3.3.3", 0, "root", "stored");
  app->reloadTerms();
  ui.settle(root);
  clickOn(&app->rows[id].edit);
  ui.frame(root);
  ASSERT_TRUE(app->addOn);
  EXPECT_EQ(app->editID, id);
  EXPECT_EQ(app->portEd.text(), "22");  // port 0 shows as 22
  EXPECT_EQ(app->secretEd.text(), "");  // never fetched
  ui.frame(root);
  EXPECT_NE(ui.findText("编辑主机"), nullptr);
  EXPECT_NE(ui.findText("密码，留空不修改"), nullptr);
  // A bad port: the message, the form open, every text kept.
  (void)app->portEd.setText("70000");
  (void)app->secretEd.setText("kept");
  clickOn(&app->addBtn);
  ui.frame(root);
  EXPECT_TRUE(app->addOn);
  // 70000 is above 65535, the highest TCP port. The refusal must cost the user none of the typed
  // text, so the fields are compared as well.
  EXPECT_EQ(s().banner, "端口不正确");
  EXPECT_TRUE(s().bannerBad);
  EXPECT_EQ(app->portEd.text(), "70000");
  EXPECT_EQ(app->secretEd.text(), "kept");
  // A press on the card's blank part keeps the form; a release on the backdrop closes it and wipes the password.
  const AreaInfo* card = ui.area(&app->addCard);
  ASSERT_NE(card, nullptr);
  // 3 px in from the card's left edge and 60 px down, where no control takes the click.
  ui.click(card->rect.x0 + 3, card->rect.y0 + 60);
  ui.settle(root);
  EXPECT_TRUE(app->addOn);
  ui.click(5, 5);
  ui.frame(root);
  ui.frame(root);
  EXPECT_FALSE(app->addOn);
  EXPECT_TRUE(app->secretEd.empty());
  // Editing with an empty password sends "" (the service keeps the stored one).
  clickOn(&app->rows[id].edit);
  ui.frame(root);
  EXPECT_EQ(app->ipEd.text(), "10.3.3.3");  // refilled from the stored values
  service.clearRequests();
  ui.frame(root);
  clickOn(&app->addBtn);
  ui.frame(root);
  app->tasks.waitIdle(5s);
  // An update may be sent as PUT or as POST; the sum requires exactly one request of either kind.
  EXPECT_EQ(count("PUT", teamPath(team, "/terms/" + std::to_string(id))) +
                count("POST", teamPath(team, "/terms/" + std::to_string(id))),
            1u);
  service.withState([&](testing::State& st) {
    EXPECT_EQ(st.term(team, id)->password, "stored");
    return 0;
  });
  // Opening and saving an edit must not ask the service for the stored password, so no path in
  // this log may mention a credential.
  for (const auto& r : service.requests()) EXPECT_EQ(r.path.find("credential"), std::string::npos) << r.path;
}

TEST_F(HostFrames, FormWhileBusyStaysOpenAndTeamZeroIsRefused) {
  ui.settle(root);
  showHostForm(*app, nullptr);
  (void)app->markEd.setText("m");
  (void)app->secretEd.setText("pw");
  {
    // Busy is set by hand under the app's lock, which gives the state of a running request without
    // having one.
    std::lock_guard l(app->mu);
    app->busy = true;
  }
  ui.settle(root);
  clickOn(&app->addBtn);
  ui.settle(root);
  EXPECT_TRUE(app->addOn);
  EXPECT_EQ(app->markEd.text(), "m");
  EXPECT_EQ(app->secretEd.text(), "pw");
  {
    std::lock_guard l(app->mu);
    app->busy = false;
    app->teamID = 0;
    // The team the form was opened for is cleared as well, and showHostForm then runs with no
    // current team, so no earlier team is left for the save to go to.
    app->formTeam = 0;
  }
  showHostForm(*app, nullptr);
  ui.settle(root);
  clickOn(&app->addBtn);
  ui.settle(root);
  EXPECT_TRUE(app->addOn);
  EXPECT_EQ(s().banner, "团队无效");
  app->tasks.waitIdle(5s);
  // The log is not cleared in this test, so this covers both the save while busy and the one with
  // team 0.
  for (const auto& r : service.requests()) EXPECT_NE(r.method, "POST") << r.path;
}

// Another changing request claims busy after the frame's snapshot was taken
// and before the save is pressed: the form stays open as typed, and a
// save after that request has ended goes through.
TEST_F(HostFrames, SaveWhileAHeldRequestClaimsBusyKeepsTheForm) {
  ui.settle(root);
  auto gate = std::make_shared<testing::Gate>();
  // The double holds its reply until the gate opens, which keeps the request running, and busy
  // claimed, for as long as the test needs.
  service.script("POST", "/teams/*/default", testing::Reply::Hold(gate));
  showHostForm(*app, nullptr);
  ui.settle(root);
  const std::pair<const int*, const char*> typing[] = {{&app->markHit, "db"}, {&app->ipHit, "10.9.9.9"},
                                                       {&app->secretHit, "pw"}};
  // A click focuses the field and the text goes in a later frame, as a person would type. The port
  // keeps what the form gave it.
  for (auto [hit, text] : typing) {
    clickOn(hit);
    ui.frame(root);
    ui.frame(root);
    ui.text(text);
    ui.frame(root);
  }
  ASSERT_EQ(app->markEd.text(), "db");
  ASSERT_EQ(app->ipEd.text(), "10.9.9.9");
  ASSERT_EQ(app->secretEd.text(), "pw");
  bool started = false;
  // Builds the race inside one frame: the snapshot still says not busy, then another request
  // claims busy, and only then do the layouts handle the save press with the stale snapshot.
  FrameFn racing = [&](Ctx& c) {
    snap sn = app->snapshot();
    app->applyOneShots(sn);
    if (!started) {
      started = true;
      app->spawn([this] { app->setDefaultTeam(other); });
      // Waits up to 5 s for the request to reach the service. By then busy has been claimed, so
      // the order does not depend on thread timing.
      for (int i = 0; i < 500 && gate->arrived() == 0; ++i) std::this_thread::sleep_for(10ms);
    }
    layoutServers(*app, th, c, sn);
    layoutAddModal(*app, th, c, sn);
  };
  // Confirms the starting point: nothing is running when the press is queued.
  EXPECT_FALSE(s().busy);
  clickOn(&app->addBtn);
  ui.frame(racing);
  ASSERT_EQ(gate->arrived(), 1) << "the held request reached the service";
  ui.settle(root);
  EXPECT_TRUE(app->addOn) << "the form stays open while the other request runs";
  EXPECT_EQ(app->markEd.text(), "db");
  EXPECT_EQ(app->secretEd.text(), "pw");
  EXPECT_EQ(count("POST", teamPath(team, "/terms")), 0u);
  gate->open();
  ASSERT_TRUE(until([&] { return !s().busy; }, "the held request to end"));
  clickOn(&app->addBtn);
  ui.frame(root);
  EXPECT_FALSE(app->addOn);
  // Counts one POST in total, so the refused press was not kept and sent later.
  ASSERT_TRUE(until([&] { return count("POST", teamPath(team, "/terms")) == 1 && !s().busy; }, "the save"));
  app->tasks.waitIdle(5s);
  ASSERT_TRUE(until([&] { return s().terms.size() == 1; }, "the new host on the cards"));
  EXPECT_EQ(s().terms[0].mark, "db");
  // The refused save has left no message behind after the one that worked.
  EXPECT_EQ(s().banner, "");
}

TEST_F(HostFrames, PasswordWipedAtPageSwitchAndSignOut) {
  showHostForm(*app, nullptr);
  (void)app->secretEd.setText("typed");
  // Switched on so that the check below can show the page switch also hides the password text
  // again.
  app->secretVisible = true;
  app->openPage(Page::Members);
  EXPECT_FALSE(app->addOn);
  EXPECT_TRUE(app->secretEd.empty());
  EXPECT_FALSE(app->secretVisible);
  showHostForm(*app, nullptr);
  (void)app->secretEd.setText("typed");
  openSplit(*app);
  // A pick set by hand; no host needs to have this id, since the test asks only whether signing
  // out clears the list.
  app->splitSel = {7};
  app->logout();
  EXPECT_FALSE(app->addOn);
  EXPECT_TRUE(app->secretEd.empty());
  EXPECT_FALSE(app->splitOn);
  EXPECT_TRUE(app->splitSel.empty());
}

// ---- split connect ----

TEST_F(HostFrames, SplitPicksInOrderWithLimitsAndBadges) {
  seed(5);
  openSplit(*app);
  ui.settle(root);
  EXPECT_NE(ui.findText(splitHint(0)), nullptr);
  EXPECT_EQ(ui.findText("进入分屏")->color, (Color{255, 255, 255, 255}));
  // The second press on host 0 takes its pick away again, so what remains is 1, 2.
  for (int i : {0, 1, 2, 0}) {
    clickOn(&app->splitHits[ids[size_t(i)]]);
    ui.frame(root);
  }
  EXPECT_EQ(app->splitSel, (std::vector<uint64_t>{ids[1], ids[2]}));
  ui.frame(root);
  // The badges follow the position in the list: with host 0 gone, host 1 has moved up to screen 1
  // and there is no third.
  EXPECT_NE(ui.findText("屏1"), nullptr);
  EXPECT_NE(ui.findText("屏2"), nullptr);
  EXPECT_EQ(ui.findText("屏3"), nullptr);
  // From 1, 2 the presses add 3 and then 0, which now comes last. That makes four, the limit, so
  // the press on 4 changes nothing.
  for (int i : {3, 0, 4}) {
    clickOn(&app->splitHits[ids[size_t(i)]]);
    ui.frame(root);
  }
  EXPECT_EQ(app->splitSel, (std::vector<uint64_t>{ids[1], ids[2], ids[3], ids[0]}));
  ui.frame(root);
  // The fifth is blocked: grey lines, no hand.
  const DrawnText* blocked = nullptr;
  for (const auto& t : ui.last().texts)
    if (t.text == "web-4") blocked = &t;
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->color, (Color{168, 168, 168, 255}));
  EXPECT_EQ(ui.area(&app->splitHits[ids[4]])->cursor, Cursor::Default);
  // A picked host stays clickable at the limit, otherwise no pick could be taken back.
  EXPECT_EQ(ui.area(&app->splitHits[ids[0]])->cursor, Cursor::Hand);
  // The list ignores the cards' search.
  (void)app->searchEd.setText("web-1");
  ui.frame(root);
  EXPECT_NE(ui.findText("web-3"), nullptr);
  // A host that went away loses its pick.
  service.withState([&](testing::State& st) {
    // Removed at the service, not through the app, so the app learns of it from the reload alone.
    std::erase_if(st.terms, [&](const testing::TermRec& t) { return t.id == ids[2]; });
    return 0;
  });
  app->reloadTerms();
  ui.frame(root);
  // The remaining picks keep their order: 1, 2, 3, 0 without host 2 becomes 1, 3, 0.
  EXPECT_EQ(app->splitSel, (std::vector<uint64_t>{ids[1], ids[3], ids[0]}));
}

TEST_F(HostFrames, SplitConnectWithOneOrNoneDoesNothing) {
  seed(2);
  openSplit(*app);
  ui.settle(root);
  // Pressed first with no pick and below with one. A split needs at least two, so neither press
  // may reach the bridge.
  clickOn(&app->splitEnter);
  ui.settle(root);
  clickOn(&app->splitHits[ids[0]]);
  ui.settle(root);
  clickOn(&app->splitEnter);
  ui.settle(root);
  app->tasks.waitIdle(5s);
  EXPECT_EQ(bridge->count(), 0u);
  EXPECT_FALSE(app->splitBusy);
}

TEST_F(HostFrames, SplitConnectRunsThenClosesAndKeepsTheBanner) {
  service.addTerm(team, "", "", 22, "", "");  // pane title "主机"
  seed(3);
  // This host was added before the seeding and is not in ids, so its id is read from the first
  // loaded card.
  const uint64_t blank = s().terms[0].id;
  app->bannerMsg(nullptr, "已保存");
  openSplit(*app);
  ui.settle(root);
  // Picked out of list order on purpose: the panes must come in the order of the picks.
  for (uint64_t id : {ids[2], blank, ids[0]}) {
    clickOn(&app->splitHits[id]);
    ui.frame(root);
  }
  latch.close();
  clickOn(&app->splitEnter);
  ui.frame(root);
  EXPECT_TRUE(app->splitBusy);
  ASSERT_TRUE(until([&] { return latch.waiting == 1; }, "the split launch to wait"));
  EXPECT_NE(ui.findText("连接中"), nullptr);
  // Cancel and the backdrop are inert; rows still toggle.
  clickOn(&app->splitCancel);
  ui.frame(root);
  ui.click(3, 3);
  ui.frame(root);
  EXPECT_TRUE(app->splitOn);
  // A fourth pick made while connecting. It joins the selection, but the running connect took its
  // hosts at the press, so three panes are expected below.
  clickOn(&app->splitHits[ids[1]]);
  ui.frame(root);
  EXPECT_EQ(app->splitSel.size(), 4u);
  latch.release();
  // until() draws root, and it is finishSplitConnect there that takes in the result and clears
  // splitBusy.
  ASSERT_TRUE(until([&] { return !app->splitBusy; }, "the split result"));
  EXPECT_FALSE(app->splitOn);
  EXPECT_TRUE(app->splitSel.empty());
  EXPECT_EQ(s().banner, "已保存");
  ASSERT_EQ(bridge->count(), 1u);
  auto panes = bridge->panes(0);
  ASSERT_EQ(panes.size(), 3u);
  EXPECT_EQ(panes[0].host, ids[2]);
  EXPECT_EQ(panes[1].host, blank);
  // With neither a mark nor an address the pane's title falls back to a fixed word.
  EXPECT_EQ(panes[1].title, "主机");
  EXPECT_EQ(panes[2].title, "web-0");
}

TEST_F(HostFrames, SplitResultSurvivesHidingAndIsDroppedAfterSignOut) {
  seed(2);
  // Replaces the fixture's launcher: it waits on the latch as well but then fails, so there is a
  // message whose fate can be followed.
  app->launcher = [this](const std::string&) -> Status {
    latch.wait();
    return Error("终端启动失败");
  };
  // Round 0 hides the dialog by changing the page and must still show the error; round 1 signs out
  // and must not.
  for (int round = 0; round < 2; ++round) {
    openSplit(*app);
    ui.settle(root);
    for (uint64_t id : {ids[0], ids[1]}) {
      clickOn(&app->splitHits[id]);
      ui.frame(root);
    }
    // Closed anew in each round, since the release at the end of the first one leaves the latch
    // open.
    latch.close();
    clickOn(&app->splitEnter);
    ui.frame(root);
    ASSERT_TRUE(until([&] { return latch.waiting == 1; }, "the split launch to wait"));
    if (round == 0) {
      app->openPage(Page::Members);  // hides the dialog; the result still ends the connect
      EXPECT_FALSE(app->splitOn);
      // The members' load first: a list loaded takes an earlier failure's
      // banner away, and a slow one would take the connect's.
      ASSERT_TRUE(until([&] { return !s().memberLoading; }, "the members"));
      latch.release();
      ASSERT_TRUE(until([&] { return !app->splitBusy; }, "the split result"));
      EXPECT_TRUE(app->splitSel.empty());
      EXPECT_EQ(s().banner, "终端启动失败");
      app->openPage(Page::HostCards);
      {
        std::lock_guard l(app->mu);
        app->page = Page::HostCards;
      }
    } else {
      // Signs out while the launch is still held, so its failure arrives for a session that has
      // ended.
      app->logout();
      latch.release();
      // The message is dropped but the connect must still end, or the split dialog would stay busy
      // for the next user.
      ASSERT_TRUE(until([&] { return !app->splitBusy; }, "the split result"));
      EXPECT_EQ(s().banner, "");  // not shown to whoever signs in next
    }
  }
}

// ---- host list ----

TEST_F(HostFrames, HostListLoadsSearchesAndShowsItsEmptyStates) {
  // Team 0 is no team: the call is ignored and the page stays on the cards.
  openHosts(*app, 0);
  EXPECT_EQ(s().page, Page::HostCards);
  // Holding the reply keeps the list in its loading state long enough to draw it.
  auto gate = std::make_shared<testing::Gate>();
  service.script("GET", "/teams/*/terms/all", testing::Reply::Hold(gate));
  openHosts(*app, other);
  EXPECT_EQ(s().page, Page::TeamHosts);
  ui.settle(root);
  EXPECT_NE(ui.findText("正在加载"), nullptr);
  gate->open();
  ASSERT_TRUE(until([&] { return !s().hostLoading; }, "the host list"));
  ui.frame(root);
  EXPECT_NE(ui.findText("还没有主机"), nullptr);
  // Lifts the hold, so the next load gets the double's normal answer.
  service.clearScripts();
  service.addTerm(other, "a", "1.2.3.4", 22, "u", "");
  service.addTerm(other, "", "5.6.7.8", 0, "", "");
  app->reloadHosts();
  ui.settle(root);
  EXPECT_NE(ui.findText("u@1.2.3.4:22"), nullptr);
  // Without a user and with port 0 the line is the bare address; the host above shows user,
  // address and port.
  EXPECT_NE(ui.findText("5.6.7.8"), nullptr);
  EXPECT_EQ(countText("权限配置"), 2u);
  (void)app->hostSearchEd.setText("zzz");
  ui.settle(root);
  EXPECT_NE(ui.findText("没有匹配的主机"), nullptr);
  (void)app->hostSearchEd.setText("   ");
  ui.settle(root);
  EXPECT_EQ(countText("删除"), 2u);
  // A load error: the message and no rows.
  service.script("GET", "/teams/*/terms/all", testing::Reply::Status(500, "服务器错误"));
  app->reloadHosts();
  ui.settle(root);
  EXPECT_TRUE(s().bannerBad);
  // A failed load empties the list and does not leave the old rows under the error.
  EXPECT_NE(ui.findText("还没有主机"), nullptr);
}

TEST_F(HostFrames, HostListLaterLoadWins) {
  service.addTerm(other, "first", "1.1.1.1", 22, "", "");
  auto gate = std::make_shared<testing::Gate>();
  service.script("GET", "/teams/*/terms/all", testing::Reply::Hold(gate));
  openHosts(*app, other);
  // The first load must be held before the scripts are cleared, or it would be answered at once
  // and there would be no late reply.
  ASSERT_TRUE(until([&] { return gate->arrived() == 1; }, "the first load to arrive"));
  service.clearScripts();
  service.addTerm(other, "second", "2.2.2.2", 22, "", "");
  // The second load overtakes the held one and brings both hosts.
  app->reloadHosts();
  EXPECT_EQ(s().hostTerms.size(), 2u);
  gate->open();
  app->tasks.waitIdle(5s);
  // The older reply has come in by now and must have been thrown away, not written over the newer
  // list.
  EXPECT_EQ(s().hostTerms.size(), 2u);
}

TEST_F(HostFrames, DeleteAsksFirstAndReloadsInOrder) {
  seed(1);
  const uint64_t mine = ids[0];
  // This host has no mark, so the question below has to name it by its address.
  const uint64_t theirs = service.addTerm(other, "", "9.9.9.9", 22, "", "");
  // Another team's host: only this page reloads.
  openHosts(*app, other);
  ASSERT_TRUE(until([&] { return s().hostTerms.size() == 1; }, "the host list"));
  ui.frame(root);
  clickOn(&app->hostDelHits[theirs]);
  ui.frame(root);
  ASSERT_TRUE(app->hostConfirmOn);
  ui.frame(root);
  EXPECT_NE(ui.findText("确定删除主机「9.9.9.9」？"), nullptr);
  // The backdrop closes without deleting.
  ui.click(3, 3);
  ui.frame(root);
  ui.frame(root);
  EXPECT_FALSE(app->hostConfirmOn);
  clickOn(&app->hostDelHits[theirs]);
  ui.frame(root);
  ui.settle(root);
  service.clearRequests();
  clickOn(&app->hostConfirmOK);
  ui.frame(root);
  EXPECT_FALSE(app->hostConfirmOn);
  app->tasks.waitIdle(5s);
  std::vector<std::string> seen;
  // Method and path in order of arrival. Comparing the whole list checks the sequence and also
  // that nothing else was sent.
  for (const auto& r : service.requests()) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"DELETE " + teamPath(other, "/terms/" + std::to_string(theirs)),
                                            "GET " + teamPath(other, "/terms/all")}));
  // The current team's host: the list, then the cards.
  openHosts(*app, team);
  ASSERT_TRUE(until([&] { return s().hostTerms.size() == 1; }, "the host list"));
  ui.frame(root);
  clickOn(&app->hostDelHits[mine]);
  ui.settle(root);
  EXPECT_NE(ui.findText("确定删除主机「web-0」？"), nullptr);
  service.clearRequests();
  clickOn(&app->hostConfirmOK);
  ui.frame(root);
  app->tasks.waitIdle(5s);
  seen.clear();
  for (const auto& r : service.requests()) seen.push_back(r.method + " " + r.path);
  // The cards show this same team, so they are loaded after the host list; for the other team
  // above that third request is absent.
  EXPECT_EQ(seen, (std::vector<std::string>{"DELETE " + teamPath(team, "/terms/" + std::to_string(mine)),
                                            "GET " + teamPath(team, "/terms/all"), "GET " + teamPath(team, "/terms")}));
  EXPECT_TRUE(s().terms.empty());
}

TEST_F(HostFrames, HostListPicture) {
  service.addTerm(other, "web-01", "10.0.0.1", 22, "deploy", "");
  service.addTerm(other, "", "10.0.0.2", 0, "", "");
  openHosts(*app, other);
  ASSERT_TRUE(until([&] { return s().hostTerms.size() == 2; }, "the host list"));
  const AreaInfo* del = nullptr;
  for (int i = 0; i < 3; ++i) ui.frame(root);
  // Takes the first delete button that was drawn, whichever host it belongs to.
  for (const auto& [id, c] : app->hostDelHits)
    if (!del) del = ui.area(&c);
  ASSERT_NE(del, nullptr);
  // Resting the pointer on the button puts its hover look into the picture; the frames after it
  // let the change show.
  ui.move((del->rect.x0 + del->rect.x1) / 2.0f, (del->rect.y0 + del->rect.y1) / 2.0f);
  for (int i = 0; i < 3; ++i) ui.frame(root);
  std::filesystem::create_directories(KELVARO_ARTIFACTS "/hosts");
  EXPECT_TRUE(ui.rasterize().writePng(KELVARO_ARTIFACTS "/hosts/host-list.png"));
  clickOn(&app->hostDelHits.begin()->second);
  for (int i = 0; i < 3; ++i) ui.frame(root);
  EXPECT_TRUE(ui.rasterize().writePng(KELVARO_ARTIFACTS "/hosts/host-confirm.png"));
}

TEST_F(HostFrames, DeleteWhileBusyKeepsTheQuestionAndOtherPagesHideIt) {
  seed(1);
  openHosts(*app, team);
  ASSERT_TRUE(until([&] { return s().hostTerms.size() == 1; }, "the host list"));
  ui.frame(root);
  clickOn(&app->hostDelHits[ids[0]]);
  ui.settle(root);
  {
    std::lock_guard l(app->mu);
    app->busy = true;
  }
  service.clearRequests();
  clickOn(&app->hostConfirmOK);
  ui.settle(root);
  EXPECT_TRUE(app->hostConfirmOn);
  EXPECT_EQ(count("DELETE", teamPath(team, "/terms/" + std::to_string(ids[0]))), 0u);
  {
    std::lock_guard l(app->mu);
    app->busy = false;
    // Set directly and not through openPage, so the question's own flag is left alone and the page
    // is what must hide it.
    app->page = Page::HostCards;  // the confirmation belongs to page 5 only
  }
  ui.settle(root);
  EXPECT_EQ(ui.findText("删除主机"), nullptr);
}

// The same window for the host list's delete question: a held request
// claims busy after the snapshot; the question stays, nothing is deleted.
TEST_F(HostFrames, DeleteWhileAHeldRequestClaimsBusyKeepsTheQuestion) {
  seed(1);
  openHosts(*app, team);
  ASSERT_TRUE(until([&] { return s().hostTerms.size() == 1; }, "the host list"));
  ui.frame(root);
  clickOn(&app->hostDelHits[ids[0]]);
  ui.settle(root);
  ASSERT_TRUE(app->hostConfirmOn);
  auto gate = std::make_shared<testing::Gate>();
  service.script("POST", "/teams/*/default", testing::Reply::Hold(gate));
  service.clearRequests();
  bool started = false;
  // The snapshot is taken before the other request is started, so the confirm press is handled
  // with a snapshot that still says not busy.
  FrameFn racing = [&](Ctx& c) {
    snap sn = app->snapshot();
    app->applyOneShots(sn);
    if (!started) {
      started = true;
      app->spawn([this] { app->setDefaultTeam(other); });
      for (int i = 0; i < 500 && gate->arrived() == 0; ++i) std::this_thread::sleep_for(10ms);
    }
    // The host list page is laid out directly, with the same stale snapshot for the list and for
    // its question.
    layoutHosts(*app, th, c, sn);
    layoutHostConfirm(*app, th, c, sn);
  };
  clickOn(&app->hostConfirmOK);
  ui.frame(racing);
  ASSERT_EQ(gate->arrived(), 1);
  ui.settle(root);
  EXPECT_TRUE(app->hostConfirmOn) << "the question stays while the other request runs";
  EXPECT_EQ(count("DELETE", teamPath(team, "/terms/" + std::to_string(ids[0]))), 0u);
  gate->open();
  ASSERT_TRUE(until([&] { return !s().busy; }, "the held request to end"));
  clickOn(&app->hostConfirmOK);
  ui.frame(root);
  EXPECT_FALSE(app->hostConfirmOn);
  ASSERT_TRUE(until([&] { return s().hostTerms.empty() && !s().busy; }, "the deletion"));
  // Exactly one: the press that was refused while busy was not queued behind the one that went
  // through.
  EXPECT_EQ(count("DELETE", teamPath(team, "/terms/" + std::to_string(ids[0]))), 1u);
}

}  // namespace
}  // namespace kelvaro::desktop
