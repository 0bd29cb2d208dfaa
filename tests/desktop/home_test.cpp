// Headless frames of the home screen's frame over a real record (the service
// double behind its client): the layer order and routing with stub pages and
// dialogs, the header, the account menu, the info row and the error toast
// with a clock the test moves. Screenshots of a few states go to
// artifacts/home.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/app.h"
#include "desktop/home/home.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/theme.h"
#include "desktop/widgets/widgets.h"
#include "tests/support/liverecord.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop {
namespace {

using namespace ui;
using namespace std::chrono_literals;
using ui::test::HeadlessUi;

// ---- stub pages and dialogs: each notes that it ran and what it saw ----

std::vector<std::string> calls;
// Cleared in SetUp and not between frames, so it keeps the query of the latest frame that ran the
// filter.
std::string lastQuery;
int pageTag = 0;         // the stub page's area: where the page begins
Clickable stubCancel;    // the stub host form's cancel button
int stubScrim = 0;
// Makes the cards page set inviteOn while it is being laid out, that is, in the middle of a frame.
bool openInviteFromPage = false;

// The order of the entries counts: tests read the first and last one to check which layer ran
// when.
void note(const std::string& what) { calls.push_back(what); }

// All page stubs share this one tag, which works because a frame lays out one page. The area
// starts at the current offset, so its top shows how far the header and banner push the page down.
Dims pageArea(Ctx& ctx) {
  addArea(ctx, &pageTag, ctx.cs.max);
  return {ctx.cs.max, 0};
}

HomeParts stubParts() {
  HomeParts p;
  p.finishSplitConnect = [](App&) { note("finishSplit"); };
  p.clearSplitSel = [](App&) { note("clearSplitSel"); };
  // Returns the list unfiltered, so the cards report the same count whatever is typed. It adds
  // nothing to calls; the query is checked through lastQuery.
  p.filterTerms = [](const std::vector<Term>& t, std::string_view q) {
    lastQuery = std::string(q);
    return t;
  };
  // Notes the number of hosts it was given, so the one host set by signIn gives "servers:1".
  p.layoutServers = [](App& a, const Theme& th, Ctx& ctx, const std::vector<Term>& t) {
    note("servers:" + std::to_string(t.size()));
    // The page area is added before the offset and the search box, so it starts at the page's own
    // corner and lies beneath the box.
    pageArea(ctx);
    Ctx box = ctx.with(Constraints::loose(ctx.cs.max));
    OffsetScope off(ctx, 40, 40);
    layoutSearchBox(box, th, a.searchEd, &a.searchHit, "搜索主机");
    if (openInviteFromPage) a.inviteOn = true;
    return Dims{ctx.cs.max, 0};
  };
  // Notes the loading flag and the member count as the frame's snapshot has them: "members:1:0"
  // means loading with an empty list.
  p.layoutMembers = [](App&, const Theme&, Ctx& ctx, snap& s) {
    note("members:" + std::to_string(s.memberLoading) + ":" + std::to_string(s.members.size()));
    return pageArea(ctx);
  };
  p.layoutTeamPage = [](App&, const Theme&, Ctx& ctx, snap&) { note("teams"); return pageArea(ctx); };
  p.layoutFilePage = [](App&, const Theme&, Ctx& ctx, snap&) { note("files"); return pageArea(ctx); };
  // Two pages share this part, so the page number goes into the note: "perm4" and "perm6" tell
  // them apart.
  p.layoutPerm = [](App&, const Theme&, Ctx& ctx, snap& s) { note("perm" + std::to_string(int64_t(s.page))); return pageArea(ctx); };
  p.layoutHosts = [](App&, const Theme&, Ctx& ctx, snap&) { note("hosts"); return pageArea(ctx); };
  p.layoutProfile = [](App&, const Theme&, Ctx& ctx, snap&) { note("profile"); return pageArea(ctx); };
  p.layoutAudit = [](App&, const Theme&, Ctx& ctx, snap&) { note("audit"); return pageArea(ctx); };
  // The host form: a dimmed overlay with a card and its cancel button.
  p.layoutAddModal = [](App& a, const Theme& th, Ctx& ctx, snap&) {
    note("addModal");
    // The form can be closed by its scrim or by its cancel button. Both clear addOn in the App,
    // after this frame has begun to draw the form, so it is gone from the next frame on.
    return layoutOverlay(ctx, &stubScrim, [&a] { a.addOn = false; }, [&](Ctx& c) {
      return layoutFormModal(c, th, "添加主机", [&](Ctx& c2) {
        Dims d = layoutCancelButton(c2, th, stubCancel, "取消");
        while (stubCancel.clicked(c2)) a.addOn = false;
        return d;
      });
    });
  };
  // The remaining dialog stubs add no area, so they take no clicks from the layers beneath them.
  p.layoutSplitModal = [](App&, const Theme&, Ctx&, snap&) { note("split"); return Dims{}; };
  p.layoutInviteModal = [](App&, const Theme&, Ctx&) { note("invite"); return Dims{}; };
  p.layoutHostConfirm = [](App&, const Theme&, Ctx&) { note("hostConfirm"); return Dims{}; };
  p.layoutAuditDetail = [](App&, const Theme&, Ctx&) { note("auditDetail"); return Dims{}; };
  p.layoutFileMove = [](App&, const Theme&, Ctx&, snap&) { note("fileMove"); return Dims{}; };
  p.layoutDragOutsideCursor = [](App&, const Theme&, Ctx&) { note("drag"); return Dims{}; };
  return p;
}

// Compares whole entries, so a page with data in its note has to be asked for in full, as
// "servers:1".
bool called(const std::string& what) { return std::find(calls.begin(), calls.end(), what) != calls.end(); }

std::string artefact(const std::string& name) {
  // An existing directory is no error here, so every caller can ask for a path without preparing
  // anything.
  std::filesystem::create_directories(KELVARO_ARTIFACTS "/home");
  return KELVARO_ARTIFACTS "/home/" + name;
}

// ---- the fixture ----

class Home : public kelvaro::testing::LiveRecordTest {
 protected:
  // The stubs' globals outlive a test and are reset here. The record has to be started before the
  // token is issued and before setScale, which hooks the window into the app; a fatal failure in
  // startRecord ends SetUp before either is reached.
  void SetUp() override {
    calls.clear();
    lastQuery.clear();
    openInviteFromPage = false;
    ASSERT_NO_FATAL_FAILURE(startRecord("home"));
    demoID = service.withState([](testing::State& s) { return s.userByEmail("demo@kelvaro.test")->id; });
    token = service.issueToken(demoID);
    parts = stubParts();
    setScale(1.0f);
  }
  // The fixture's members are destroyed after TearDown, so the scheduler stored in app->win still
  // exists while the record is being stopped.
  void TearDown() override { stopRecord(); }
  // Replaces the whole headless window, for instance with 1800x1125 pixels for the default size at
  // 1.5. The theme, the app's window pointer and its clock all depend on the window and are
  // renewed with it. The App keeps its page, flags and banner, so a test may set those up first.
  void setScale(float scale, int wDp = 1200, int hDp = 750) {
    ui = std::make_unique<HeadlessUi>(ISize{int(wDp * scale), int(hDp * scale)}, scale);
    th = NewTheme(&ui->fonts());
    app->win.store(&ui->runtime().scheduler());
    // Looks up ui at each call, so the app's time is the time the test sets with advance.
    app->clock = [this] { return ui->now(); };
  }
  // Converts with the current window's metric, so one expectation serves both scales: dp(20) is 20
  // at 1.0 and 30 at 1.5.
  int dp(double v) const { return ui->currentMetric().dp(v); }
  int width() const { return ui->last().dims.size.x; }

  // A signed-in user on the home screen, with or without a current team.
  void signIn(uint64_t team = 0, const std::string& email = "demo@kelvaro.test") {
    // The list holds team 7 whatever id is passed: 0 stands for no current team, and an id such as
    // 99 gives a current team that is missing from the list. Page, banner and dialog flags are
    // left as they were.
    Team ops;
    ops.id = 7;
    ops.name = "运维组";
    std::lock_guard lock(app->mu);
    app->screen = Screen::Home;
    app->token = token;
    app->email = email;
    app->teams = std::vector<Team>{ops};
    app->teamID = team;
    Term t;
    t.id = 1;
    t.mark = "本机";
    app->terms = std::vector<Term>{t};
  }
  void setPage(Page p) {
    std::lock_guard lock(app->mu);
    app->page = p;
  }
  // By number, as the loops over every value (and values that name no page) go.
  void setPage(int64_t p) { setPage(Page(p)); }
  const FrameResult& frame() {
    // Cleared first, so that calls describes exactly one frame. The root takes its snapshot before
    // layoutHome handles any input; several tests depend on that order.
    calls.clear();
    return ui->frame([this](Ctx& c) { layoutHome(*app, th, c, app->snapshot(), parts); });
  }
  const FrameResult& settle() {
    // Cleared once for the whole run, so the notes of several frames may pile up. Tests that count
    // entries use frame() instead.
    calls.clear();
    return ui->settle([this](Ctx& c) { layoutHome(*app, th, c, app->snapshot(), parts); });
  }
  // A missing area fails the test but returns an empty rectangle, so the test goes on without
  // reading through a null pointer.
  IRect rectOf(const void* tag) {
    const AreaInfo* a = ui->area(tag);
    EXPECT_NE(a, nullptr);
    return a ? a->rect : IRect{};
  }
  FPoint centre(const void* tag) {
    IRect r = rectOf(tag);
    return {(r.x0 + r.x1) / 2.0f, (r.y0 + r.y1) / 2.0f};
  }
  // Press and release on a tag's area, in two frames; the second handles
  // the click.
  void clickOn(const void* tag) {
    FPoint p = centre(tag);
    clickAt(p.x, p.y);
  }
  // The press needs a frame of its own before the release. Afterwards calls holds the notes of the
  // second frame, the one that handled the click.
  void clickAt(float x, float y) {
    ui->press(x, y);
    frame();
    ui->release(x, y);
    frame();
  }
  bool menuOpen() const { return app->accountOpen; }
  // Copies the text while the lock is held, so the caller can compare it after the lock is gone.
  std::string banner() {
    std::lock_guard lock(app->mu);
    return app->banner;
  }
  Page page() {
    std::lock_guard lock(app->mu);
    return app->page;
  }
  const DrawnText* text(std::string_view s) const { return ui->findText(s); }
  // Compares the colour alone, not the place or outline, so it suits colours that mark one state
  // of one element.
  bool hasShape(Color c) const {
    for (const auto& s : ui->last().shapes)
      if (s.color == c) return true;
    return false;
  }
  // Checks that the file could be written. The pixels are not compared with anything.
  void png(const std::string& name) { EXPECT_TRUE(ui->rasterize().writePng(artefact(name))); }

  std::unique_ptr<HeadlessUi> ui;
  Theme th;
  HomeParts parts;
  std::string token;
  uint64_t demoID = 0;
};

// ---- routing and the stack ----

TEST(AccountInitial, FirstCodePointUpperCased) {
  // Blanks in front are skipped, including the two non-ASCII ones, and an address with nothing
  // else gives "我". The sharp s stays as it is because Unicode has no single-letter upper case
  // mapping for it in its simple case rules.
  struct {
    const char* email;
    const char* want;
  } cases[] = {
      {"", "我"},           {"   ", "我"},          {"\xC2\xA0\xE3\x80\x80", "我"},  // NBSP, ideographic space
      {"alice@x", "A"},     {"  bob@x", "B"},      {"张三@x", "张"},
      {"éva@x", "É"},       {"Zed@x", "Z"},        {"7@x", "7"},
      {"ßa@x", "ß"},        {"\tñ@x ", "Ñ"},       {"ωmega@x", "Ω"},
  };
  for (const auto& c : cases) EXPECT_EQ(accountInitial(c.email), c.want) << "email \"" << c.email << "\"";
}

TEST_F(Home, ThePageNumberPicksThePageAndAnyOtherShowsTheCards) {
  signIn(7);
  struct {
    Page page;
    const char* ran;
  } cases[] = {{Page::HostCards, "servers:1"}, {Page::Members, "members:0:0"}, {Page::Teams, "teams"},
               {Page::Files, "files"},         {Page::TeamPerm, "perm4"},       {Page::TeamHosts, "hosts"},
               {Page::HostPerm, "perm6"},      {Page::Profile, "profile"},      {Page::Audit, "audit"},
               {Page(9), "servers:1"},         {Page(255), "servers:1"},        {Page(-1), "servers:1"}};
  // Values that name no page, such as 9, 255 and -1, have to fall back to the cards instead of
  // leaving the body empty.
  for (const auto& c : cases) {
    setPage(c.page);
    frame();
    EXPECT_TRUE(called(c.ran)) << "page " << c.page;
    // Matches by prefix where the note carries data. A count of 1 catches a page that is drawn in
    // addition to the expected one, which the check before it would miss.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& s) {
                              return s.rfind("servers", 0) == 0 || s.rfind("members", 0) == 0 || s == "teams" ||
                                     s == "files" || s.rfind("perm", 0) == 0 || s == "hosts" || s == "profile" ||
                                     s == "audit";
                            }),
              1)
        << "page " << c.page << ": one page per frame";
    // The split collection comes first, the toast and drag cursor last.
    EXPECT_EQ(calls.front(), "finishSplit");
    EXPECT_EQ(calls.back(), "drag");
  }
}

TEST_F(Home, UnfilledPartsDrawNothingBelowTheHeader) {
  // With no part assigned, layoutHome has to skip the pages and dialogs instead of calling them.
  // Any text found at or below 72 dp would come from the frame itself.
  parts = HomeParts{};
  signIn(7);
  for (int64_t p : {0, 1, 3, 8}) {
    setPage(p);
    settle();
    for (const auto& t : ui->last().texts)
      EXPECT_LT(t.pos.y, float(dp(72))) << "page " << p << " drew \"" << t.text << "\" below the header";
  }
}

TEST_F(Home, TheTeamTitleGoesBackToTheCardsWithoutReloadingThem) {
  signIn(7);
  // A null error makes this an info message, which is drawn above the page and has no end time in
  // these tests.
  app->bannerMsg(nullptr, "已保存");
  settle();
  ASSERT_NE(text("已保存"), nullptr) << "the info banner shows";
  service.clearRequests();
  clickOn(&app->teamBtn);
  frame();
  EXPECT_EQ(page(), Page::HostCards);
  EXPECT_EQ(banner(), "已保存") << "on the cards the title opens no page: the banner stays";
  EXPECT_NE(text("已保存"), nullptr);

  // From another page: the cards in the same frame, without the banner.
  setPage(Page::Teams);
  app->bannerMsg(nullptr, "已保存");
  frame();
  ASSERT_TRUE(called("teams"));
  // The frame that handles the click took its snapshot while the page was still Teams. To show the
  // cards at once, the click has to change what this frame draws as well as the record.
  FPoint p = centre(&app->teamBtn);
  ui->press(p.x, p.y);
  frame();
  ui->release(p.x, p.y);
  frame();  // handles the click
  EXPECT_TRUE(called("servers:1")) << "the same frame shows the cards";
  EXPECT_EQ(text("已保存"), nullptr);
  frame();
  EXPECT_EQ(page(), Page::HostCards);
  EXPECT_EQ(banner(), "");
}

TEST_F(Home, MembersFromTheMenuShowTheirLoadingStateInTheSameFrame) {
  signIn(7);
  {
    // Two members are put in first. Without them an empty list in the loading frame would not show
    // that the old members are dropped.
    std::lock_guard lock(app->mu);
    Member m1, m2;
    m1.id = 1;
    m2.id = 2;
    app->members = std::vector<Member>{m1, m2};
  }
  app->accountOpen = true;
  settle();
  ASSERT_NE(text("团队成员"), nullptr);
  // The second frame is the one to check: a further frame would clear calls and take a new
  // snapshot.
  FPoint p = centre(&app->membersBtn);
  ui->press(p.x, p.y);
  frame();
  ui->release(p.x, p.y);
  // The frame that handles the click; the next one draws from the record,
  // whose load may have ended by then.
  frame();
  EXPECT_TRUE(called("members:1:0")) << "loading, with no members of before";
  EXPECT_FALSE(menuOpen());
  EXPECT_EQ(text("个人中心"), nullptr) << "the menu is closed in that frame";
  EXPECT_EQ(page(), Page::Members);
}

TEST_F(Home, WithoutATeamTheMembersRowIsGreyAndSwallowsItsClick) {
  signIn(0);
  app->accountOpen = true;
  settle();
  const DrawnText* row = text("团队成员");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->color, palette::muted);
  EXPECT_EQ(ui->area(&app->membersBtn), nullptr) << "a disabled row is no button";
  // The disabled row has a holding area in place of the button. It takes the pointer, so a click
  // there does not fall through to the scrim and close the menu.
  const IRect r = rectOf(&app->menuRowHold);
  // One frame to notice the pointer and one in which a hover fill would be drawn.
  ui->move((r.x0 + r.x1) / 2.0f, (r.y0 + r.y1) / 2.0f);
  frame();
  frame();
  EXPECT_FALSE(hasShape(rgb(244, 247, 251))) << "no hover fill on a disabled row";
  EXPECT_EQ(ui->cursor(), Cursor::Default);
  clickAt((r.x0 + r.x1) / 2.0f, (r.y0 + r.y1) / 2.0f);
  frame();
  EXPECT_TRUE(menuOpen()) << "the click does not reach the scrim";
  EXPECT_EQ(page(), Page::HostCards);
}

TEST_F(Home, TheTeamsRowIsSelectedOnEveryPageOfATeam) {
  signIn(7);
  app->accountOpen = true;
  for (int64_t p : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
    setPage(p);
    settle();
    // Besides the teams page itself, its row is lit on the pages reached through a team. On 0 and
    // 3 none of the three rows checked here is lit.
    const bool teamPage = p == 2 || p == 4 || p == 5 || p == 6 || p == 8;
    const DrawnText* t = text("我的团队");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->color, teamPage ? palette::accent : palette::text) << "page " << p;
    EXPECT_EQ(text("个人中心")->color, p == 7 ? palette::accent : palette::text) << "page " << p;
    EXPECT_EQ(text("团队成员")->color, p == 1 ? palette::accent : palette::text) << "page " << p;
  }
}

TEST_F(Home, TheMenuClosesOnAClickOutsideItsCardAndOnTheAvatar) {
  signIn(7);
  settle();
  clickOn(&app->accountBtn);
  frame();
  ASSERT_TRUE(menuOpen());
  // The blank parts of the card keep it open.
  const IRect card = rectOf(&app->menuCardHold);
  // A point 20 pixels in and 8 down from the card's corner, clear of the menu rows.
  clickAt(card.x0 + 20.f, card.y0 + 8.f);
  frame();
  EXPECT_TRUE(menuOpen()) << "a press on the e-mail line is taken by the card";
  // The avatar lies under the scrim now: its click closes, and only once.
  const IRect av = rectOf(&app->accountBtn);
  // If the avatar beneath the scrim took this click too, the menu would be closed and opened again
  // at once. The two extra frames give such a late reopening time to show.
  clickAt((av.x0 + av.x1) / 2.0f, (av.y0 + av.y1) / 2.0f);
  frame();
  EXPECT_FALSE(menuOpen());
  frame();
  frame();
  EXPECT_FALSE(menuOpen()) << "not opened again by the same click";
  // Anywhere else: closed, no page opened.
  clickOn(&app->accountBtn);
  frame();
  ASSERT_TRUE(menuOpen());
  // At 1200 pixels wide the card covers x 960 to 1180, so this point is well out on the scrim.
  clickAt(300, 400);
  frame();
  EXPECT_FALSE(menuOpen());
  EXPECT_EQ(page(), Page::HostCards);
}

TEST_F(Home, SigningOutFromTheMenuClosesItAndTellsTheService) {
  signIn(7);
  app->accountOpen = true;
  settle();
  // Forgets earlier requests, so a sign-out found below was caused by this click.
  service.clearRequests();
  clickOn(&app->logoutBtn);
  EXPECT_FALSE(menuOpen());
  {
    // The lock is released before the wait that follows; a background task that needs it could not
    // finish otherwise.
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->screen, Screen::SignIn);
    EXPECT_TRUE(app->token.empty());
  }
  // The screen changes at once, while the notice is sent by a task. The requests can be read
  // reliably when the tasks are idle.
  ASSERT_TRUE(app->tasks.waitIdle(5s)) << "waited 5 s for the sign-out notice";
  bool told = false;
  // The old token is looked for anywhere in the header's value, so a scheme word in front does not
  // matter. A request without the header counts as not told.
  for (const auto& r : service.requests())
    if (r.method == "POST" && r.path == "/logout") told = r.header("Authorization").value_or("").find(token) != std::string::npos;
  EXPECT_TRUE(told) << "the service got the sign-out with the old token";
}

TEST_F(Home, ALongEMailIsCutAndTheCardKeepsItsWidth) {
  // 203 characters, far more than fit in a card of 220 dp.
  signIn(7, std::string(190, 'e') + "@kelvaro.test");
  app->accountOpen = true;
  for (float scale : {1.0f, 1.5f}) {
    setScale(scale);
    settle();
    const IRect card = rectOf(&app->menuCardHold);
    EXPECT_EQ(card.width(), dp(220));
    EXPECT_EQ(card.y0, dp(64));
    EXPECT_EQ(card.x1, width() - dp(20));
    // The ellipsis takes three bytes in UTF-8, so the last three bytes are compared, and the
    // length check asks for some text in front of it. The colour narrows the search to lines drawn
    // like the e-mail.
    bool cut = false;
    for (const auto& t : ui->last().texts)
      if (t.color == palette::secondary && t.text.size() > 3 && t.text.substr(t.text.size() - 3) == "…") cut = true;
    EXPECT_TRUE(cut) << "the e-mail line ends in an ellipsis at " << scale;
  }
}

TEST_F(Home, AHostFormAboveTheMenuTakesTheClicksAndTheMenuStays) {
  signIn(7);
  app->accountOpen = true;
  app->addOn = true;
  settle();
  // The form's areas come after (above) the menu's.
  const auto& areas = ui->areas();
  // The place in the list is the stacking order, later meaning above. A missing tag gives -1,
  // which the assertion rejects before the places are compared.
  auto index = [&](const void* tag) {
    for (size_t i = 0; i < areas.size(); ++i)
      if (areas[i].tag == tag) return int(i);
    return -1;
  };
  ASSERT_GE(index(&stubCancel), 0);
  EXPECT_GT(index(&stubCancel), index(&app->menuCardHold));
  clickOn(&stubCancel);
  frame();
  EXPECT_FALSE(app->addOn);
  EXPECT_TRUE(menuOpen()) << "the click closed the form only";
}

TEST_F(Home, DialogsOfOnePageShowOnlyOnThatPage) {
  signIn(7);
  struct {
    // A pointer to member lets one loop set a different flag per case. The flag is cleared after
    // the frame, so a case cannot show the dialog of the one before.
    bool App::*flag;
    Page page;
    const char* layer;
    bool shown;
  } cases[] = {
      {&App::hostConfirmOn, Page::TeamHosts, "hostConfirm", true},
      {&App::hostConfirmOn, Page::Files, "hostConfirm", false},
      {&App::hostConfirmOn, Page::HostCards, "hostConfirm", false},
      {&App::auditDetailOn, Page::Audit, "auditDetail", true},
      {&App::auditDetailOn, Page::HostCards, "auditDetail", false},
      {&App::fileMoveOn, Page::HostCards, "fileMove", true},
      {&App::inviteOn, Page::Members, "invite", true},
  };
  for (const auto& c : cases) {
    (*app).*c.flag = true;
    // The cases differ: the host confirmation and the audit detail are tied to one page, while the
    // file move shows on the cards too and so is not bound to the files page.
    setPage(c.page);
    frame();
    EXPECT_EQ(called(c.layer), c.shown) << c.layer << " on page " << c.page;
    (*app).*c.flag = false;
  }
}

TEST_F(Home, ADialogOpenedByALowerLayerShowsInTheSameFrame) {
  signIn(7);
  openInviteFromPage = true;
  // The page sets inviteOn after the snapshot was taken. A single frame is enough only if the
  // dialog layer reads the flag from the App, and does so after the page is laid out.
  frame();
  EXPECT_TRUE(called("invite"));
}

TEST_F(Home, AScrimOverTheSearchBoxKeepsItsEditorInert) {
  signIn(7);
  settle();
  // Measured before the dialog opens, so the same point is clicked with and without it.
  const IRect box = rectOf(&app->searchHit);
  const float x = box.x0 + 30.f, y = (box.y0 + box.y1) / 2.0f;
  // Under a dialog: a press and release on the box never focus the editor.
  app->addOn = true;
  // The dialog has to be drawn once before the press, or its scrim would have no area yet to catch
  // it.
  frame();
  clickAt(x, y);
  frame();
  frame();
  EXPECT_FALSE(app->searchEd.focused());
  EXPECT_NE(ui->focused(), &app->searchEd);
  ui->text("x");
  frame();
  frame();
  EXPECT_TRUE(app->searchEd.empty()) << "typing reaches no editor under the dialog";
  // Without the dialog the same click focuses it, and the filter gets its text.
  app->addOn = false;
  // Likewise drawn once without the dialog, so that the scrim's area is gone when the box is
  // clicked.
  frame();
  clickAt(x, y);
  frame();
  frame();
  EXPECT_TRUE(app->searchEd.focused());
  ui->text("构建");
  // The page receives a list that is already filtered and lays out the search box itself. Text
  // read by the box in the first frame therefore reaches the filter in the second.
  frame();
  frame();
  EXPECT_EQ(lastQuery, "构建");
}

TEST_F(Home, TheSplitTabOpensTheSplitDialogAndStaysLit) {
  signIn(7);
  app->accountOpen = false;
  app->addOn = true;
  settle();
  app->addOn = false;
  // This frame removes the form's scrim, which would otherwise take the click meant for the tab.
  frame();
  clickOn(&app->splitBtn);
  EXPECT_TRUE(app->splitOn);
  EXPECT_FALSE(app->addOn);
  EXPECT_TRUE(called("clearSplitSel"));
  EXPECT_TRUE(called("split")) << "the dialog shows in the frame that opened it";
  // Moves the pointer away and drops the focus, so the open dialog is the one remaining reason for
  // the tab to be lit.
  ui->move(5, 400);
  ui->input().requestFocus(nullptr);
  frame();
  frame();
  EXPECT_TRUE(hasShape(palette::splitTabHover)) << "lit while the dialog is open, without hover or focus";
  app->splitOn = false;
  frame();
  EXPECT_FALSE(hasShape(palette::splitTabHover));
}

// ---- header ----

TEST_F(Home, HeaderGeometryAtBothScales) {
  signIn(7);
  for (float scale : {1.0f, 1.5f}) {
    setScale(scale);
    settle();
    const int W = width();
    // The band and its line.
    bool band = false, line = false, hair = false;
    // The shapes are told apart by colour, and each flag stays true once some shape with that
    // colour also has the right place.
    for (const auto& s : ui->last().shapes) {
      if (s.gradient && s.color == palette::headerFrom)
        band = band || (s.bounds.y0 == 0 && s.bounds.y1 == dp(72) && s.bounds.x1 == W);
      // The lowest strip of the header, at least one pixel high: y 71 to 72 at scale 1.
      if (s.gradient && s.color == palette::headerLineFrom) line = line || (s.bounds.y1 == dp(72) && s.bounds.y0 == dp(72) - std::max(dp(1), 1));
      // The hairline starts right below the header, at 72 dp, which is why the page begins at 73
      // in the banner test.
      if (s.color == palette::hairline) hair = hair || s.bounds.y0 == dp(72);
    }
    EXPECT_TRUE(band) << scale;
    EXPECT_TRUE(line) << scale;
    EXPECT_TRUE(hair) << "the hairline under the header at " << scale;
    // Placed from the right edge inwards: at scale 1 the avatar spans x 1136 to 1180 and starts at
    // y (72 - 44) / 2 = 14, and the tab ends 16 before it, at 1120.
    const IRect av = rectOf(&app->accountBtn);
    EXPECT_EQ(av.width(), dp(44));
    EXPECT_EQ(av.x1, W - dp(20));
    EXPECT_EQ(av.y0, (dp(72) - dp(44)) / 2);
    const IRect tab = rectOf(&app->splitBtn);
    EXPECT_EQ(tab.height(), dp(36));
    EXPECT_EQ(tab.x1, av.x0 - dp(16));
    const IRect team = rectOf(&app->teamBtn);
    EXPECT_EQ(team.x0, dp(12)) << "the button stands 8 dp left of the margin";
    const DrawnText* name = text("运维组");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->color, palette::white);
    EXPECT_NE(text("分屏连接"), nullptr);
    EXPECT_NE(text("D"), nullptr) << "the avatar's initial";
  }
}

TEST_F(Home, HeaderVariants) {
  // No team: the lockup, and no team button.
  signIn(0);
  settle();
  EXPECT_EQ(ui->area(&app->teamBtn), nullptr);
  // The lockup is drawn as two texts because the first letter has its own colour. The fallback
  // name further down is one text.
  ASSERT_NE(text("K"), nullptr);
  ASSERT_NE(text("elvaro"), nullptr);
  EXPECT_EQ(text("K")->color, rgb(246, 196, 83));
  EXPECT_EQ(text("elvaro")->color, palette::white);
  EXPECT_TRUE(hasShape(rgb(58, 212, 255))) << "the cursor mark";
  png("lockup-1.0.png");

  // A current team missing from the list: "Kelvaro".
  signIn(99);
  settle();
  // The button depends on there being a current team, not on finding it in the list. Only the
  // label falls back.
  EXPECT_NE(text("Kelvaro"), nullptr);
  EXPECT_NE(ui->area(&app->teamBtn), nullptr);

  // Off the cards: no split tab, the avatar stands after the filler.
  signIn(7);
  // Page 9 shows the cards in its body but still has no split tab, so the tab follows the page
  // number and not what is drawn below.
  for (int64_t p : {1, 2, 5, 8, 9}) {
    setPage(p);
    settle();
    EXPECT_EQ(ui->area(&app->splitBtn), nullptr) << "page " << p;
    EXPECT_EQ(text("分屏连接"), nullptr) << "page " << p;
  }

  // A long name stays left of the tab and ends in an ellipsis.
  {
    std::lock_guard lock(app->mu);
    Team t;
    // Keeps the id of the current team, so the header finds this long name. The page goes back to
    // the cards because the tab it must not run into is shown there.
    t.id = 7;
    t.name = std::string(60, 'W') + "很长的团队名称很长的团队名称很长的团队名称很长的团队名称很长的团队名称";
    app->teams = std::vector<Team>{t};
    app->page = Page::HostCards;
  }
  settle();
  const IRect team = rectOf(&app->teamBtn), tab = rectOf(&app->splitBtn);
  EXPECT_LE(team.x1, tab.x0);
  bool cut = false;
  // Limited to texts inside the header, so an ellipsis elsewhere on the screen does not count.
  for (const auto& t : ui->last().texts)
    if (t.pos.y < dp(72) && t.text.size() > 3 && t.text.substr(t.text.size() - 3) == "…") cut = true;
  EXPECT_TRUE(cut);
}

TEST_F(Home, HoverAndFocusOfTheHeaderButtons) {
  signIn(7);
  settle();
  // A translucent white laid behind the team name while the pointer is on it.
  const Color pill = rgba(255, 255, 255, 40);
  EXPECT_FALSE(hasShape(pill));
  FPoint t = centre(&app->teamBtn);
  ui->move(t.x, t.y);
  frame();
  frame();
  EXPECT_EQ(text("运维组")->color, rgb(246, 196, 83)) << "gold while hovered";
  EXPECT_TRUE(hasShape(pill));
  EXPECT_EQ(ui->cursor(), Cursor::Hand);

  // The avatar: hover changes its red, focus does not.
  ui->move(5, 400);
  frame();
  frame();
  EXPECT_FALSE(hasShape(palette::avatarHover));
  ui->input().requestFocus(&app->accountBtn);
  frame();
  frame();
  ASSERT_EQ(ui->focused(), &app->accountBtn);
  EXPECT_FALSE(hasShape(palette::avatarHover));
  EXPECT_TRUE(hasShape(palette::avatar));
  FPoint a = centre(&app->accountBtn);
  ui->move(a.x, a.y);
  frame();
  frame();
  EXPECT_TRUE(hasShape(palette::avatarHover));

  // Keyboard focus lights the team name as hover does.
  ui->move(5, 400);
  ui->input().requestFocus(&app->teamBtn);
  frame();
  frame();
  EXPECT_EQ(text("运维组")->color, rgb(246, 196, 83));
}

// ---- banner and toast ----

TEST_F(Home, AnInfoBannerPushesThePageDownAndAnErrorDoesNot) {
  signIn(7);
  settle();
  // The page's top without a banner: 72 for the header and 1 for the hairline.
  const int top = rectOf(&pageTag).y0;
  EXPECT_EQ(top, dp(73));
  app->bannerMsg(nullptr, "邀请已发送");
  settle();
  const DrawnText* info = text("邀请已发送");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->color, palette::secondary);
  EXPECT_GT(rectOf(&pageTag).y0, top);
  EXPECT_EQ(ui->area(&app->toastBtn), nullptr) << "an info message is never a toast";
  // Applies to errors alone. A toast that ends must not take away an info message that has
  // replaced it.
  app->dismissError();
  frame();
  EXPECT_EQ(banner(), "邀请已发送") << "dismissError leaves an info message";
  png("info-banner-1.0.png");

  Error err("服务器繁忙");
  // With an error given, the text shown is the error's own, although the message is empty. It also
  // replaces the info message, so the page moves back up.
  app->bannerMsg(&err, "");
  settle();
  EXPECT_EQ(rectOf(&pageTag).y0, top) << "an error never pushes the page";
  ASSERT_NE(text("服务器繁忙"), nullptr);
  EXPECT_GT(text("服务器繁忙")->pos.y, ui->last().dims.size.y / 2) << "the error is the toast, not the row";
}

TEST_F(Home, TheToastEndsOnTimeWithoutInput) {
  signIn(7);
  settle();
  // Taken before the message is set. The test's clock stands still until advance is called, so the
  // toast's end is exactly t0 + 4 s.
  const TimePoint t0 = ui->now();
  Error err("连接超时");
  app->bannerMsg(&err, "");
  ui->advance(3900);
  frame();
  ASSERT_NE(text("连接超时"), nullptr);
  // Without input nothing else would cause a frame, so the toast itself has to ask for one at its
  // end.
  auto wake = ui->runtime().scheduler().nextWake();
  ASSERT_TRUE(wake);
  EXPECT_EQ(*wake, t0 + 4s) << "a redraw is asked for at the toast's end";
  const IRect card = rectOf(&app->toastBtn);
  EXPECT_EQ(card.x1, width() - dp(20));
  EXPECT_EQ(card.y1, ui->last().dims.size.y - dp(20));
  // 3900 + 100 ms lands exactly on the end time, at which the toast already counts as over.
  ui->advance(100);
  frame();
  EXPECT_EQ(text("连接超时"), nullptr);
  EXPECT_EQ(banner(), "") << "the error is gone from the record";

  // An error with no text shows nothing and still ends on time.
  {
    // The state is written straight into the record to get an error with an empty text: there must
    // be no empty card, yet the error flag still has to be cleared on time.
    std::lock_guard lock(app->mu);
    app->banner.clear();
    app->bannerBad = true;
    app->toastUntil = ui->now() + 4s;
  }
  frame();
  EXPECT_EQ(ui->area(&app->toastBtn), nullptr);
  ui->advance(4000);
  frame();
  std::lock_guard lock(app->mu);
  EXPECT_FALSE(app->bannerBad);
}

TEST_F(Home, AClickOnTheToastClearsItAndTheToastStaysAboveADialog) {
  signIn(7);
  app->addOn = true;
  Error err("主机不存在");
  app->bannerMsg(&err, "");
  settle();
  png("toast-over-dialog-1.0.png");
  const FPoint c = centre(&app->toastBtn);
  // The dialog's scrim covers this point as well, so the toast has to be the topmost area here to
  // get the click.
  EXPECT_EQ(ui->areaAt(c.x, c.y)->tag, &app->toastBtn) << "the toast lies above the dialog's scrim";
  ui->press(c.x, c.y);
  frame();
  ui->release(c.x, c.y);
  frame();  // handles the click: still drawn from its snapshot
  EXPECT_NE(text("主机不存在"), nullptr);
  EXPECT_EQ(banner(), "");
  EXPECT_TRUE(app->addOn) << "the click did not reach the dialog's scrim";
  frame();
  EXPECT_EQ(text("主机不存在"), nullptr);
}

// Repeats the whole string, so a character of several bytes is not split.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(Home, ToastWidths) {
  signIn(7);
  // A toast is between 180 and 320 dp wide, unless the window leaves less. At 300 dp the room is
  // 300 - 20 = 280, which limits the long text; at 150 it is 130, and the minimum gives way. A
  // line count of 0 means that just the upper limit of 4 is checked.
  struct {
    std::string text;
    int windowDp;
    int wantDp;  // 0: the available width
    bool wraps;  // the widest line may end short of the bound by less than a glyph
    int lines;
  } cases[] = {
      {"x", 1200, 180, false, 1},
      {repeat("错", 2000), 1200, 320, true, 4},
      {"a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h", 1200, 320, true, 0},
      {"短", 300, 180, false, 1},
      {std::string(2000, 'w'), 300, 0, true, 4},
      {"x", 150, 0, false, 1},
  };
  for (float scale : {1.0f, 1.5f}) {
    for (const auto& c : cases) {
      setScale(scale, c.windowDp);
      Error err(c.text);
      app->bannerMsg(&err, "");
      settle();
      const IRect card = rectOf(&app->toastBtn);
      const int avail = width() - dp(20);
      const int want = c.wantDp > 0 ? dp(c.wantDp) : avail;
      EXPECT_LE(card.width(), want) << c.text.substr(0, 12) << " at " << scale;
      // Text on one line has to match the wanted width exactly. Wrapped text may fall short by
      // less than 24 dp, as a line breaks before the glyph or word that no longer fits.
      EXPECT_GT(card.width(), want - (c.wraps ? dp(24) : 1)) << c.text.substr(0, 12) << " at " << scale;
      EXPECT_GE(card.x0, 0);
      int lines = 0;
      std::string last;
      // Each line of the toast is drawn as a text of its own in the danger colour, so counting
      // them gives the lines, and the last one found is where a cut shows.
      for (const auto& t : ui->last().texts)
        if (t.color == palette::danger) {
          ++lines;
          last = t.text;
        }
      if (c.lines > 0) { EXPECT_EQ(lines, c.lines) << c.text.substr(0, 12) << " at " << scale; }
      EXPECT_LE(lines, 4);
      if (c.lines == 4) { EXPECT_EQ(last.substr(last.size() - 3), "…"); }
    }
  }
}

TEST_F(Home, ScreenshotsAtBothScales) {
  for (float scale : {1.0f, 1.5f}) {
    const std::string s = scale == 1.0f ? "1.0" : "1.5";
    setScale(scale);
    // Clears the error left by the pass before; without this it would still be in the first
    // picture of the second scale.
    app->bannerMsg(nullptr, "");
    signIn(7);
    app->accountOpen = true;
    settle();
    png("menu-" + s + ".png");
    app->accountOpen = false;
    signIn(0);
    settle();
    // Some of these names are also written by tests above, so the file on disk is from whichever
    // test ran last.
    png("lockup-" + s + ".png");
    signIn(7);
    app->bannerMsg(nullptr, "团队已创建，成员可以加入了");
    settle();
    png("info-banner-" + s + ".png");
    app->addOn = true;
    Error err("无法连接服务器：连接被拒绝，请检查网络后重试");
    app->bannerMsg(&err, "");
    settle();
    png("toast-over-dialog-" + s + ".png");
    // signIn does not reset this flag, so without the line the form would cover the menu in the
    // next pass.
    app->addOn = false;
  }
}

}  // namespace
}  // namespace kelvaro::desktop
