// Headless frames of the team list, its action card and dialogs, the
// members page, the invitation and member editing, driven by clicks on the
// recorded input areas, against the service double (wide identifiers).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/teams/teams.h"
#include "pages_fixture.h"

namespace kelvaro::desktop::testing {
namespace {

using ui::test::HeadlessUi;

// Draws the team and member pages with their dialogs from the app's record, clicks where the last
// frame put each widget, and checks the record, the shown texts and the service's request log. A
// click acts within the frame drawn right after it, while the answer to a request shows only once
// the background tasks have ended and another frame has run, which is what settleFrames() does.
// The teams built in SetUp() give Ann one team of her own and two of Bob's, so both the owner's
// and the member's views can be reached. Tests clear the request log just before the action whose
// requests they check.
class TeamPages : public PagesTest {
 protected:
  TeamPages() : PagesTest("teams") {}
  void SetUp() override {
    PagesTest::SetUp();
    // Alpha is given no limit and shows as unlimited, against Beta's 25 and Gamma's 0, so a limit
    // of zero is told apart from none.
    alpha = svc.addTeam(ann.user, "Alpha");
    beta = svc.addTeam(bobID, "Beta", 25);
    svc.addMember(beta, ann.user);
    gamma = svc.addTeam(bobID, "Gamma", 0);
    svc.addMember(gamma, ann.user, true, true);
    // "Ops" is the member title that the edit view must later fill in for Bob.
    svc.addMember(alpha, bobID, false, false, "Ops");
  }

  void draw(ui::Ctx& c) override {
    // One snapshot serves the whole frame, so a dialog opened by a click in this frame is still
    // handed the record as it was before the click.
    snap s = app->snapshot();
    // Runs before the layouts, so changes left by finished tasks, such as an emptied field or a
    // closed member view, already hold for this frame. Without a drawn frame they would not happen
    // at all.
    app->applyOneShots(s);
    if (s.page == Page::Members) app->layoutMembers(th, c, s);
    if (s.page == Page::Teams) app->layoutTeamPage(th, c, s);
    // The dialogs come after the pages, both to lie on top and because a button pressed on a page
    // can set its flag and have the dialog drawn in the same frame. Tests rely on this when they
    // click a dialog's button right after opening it.
    if (app->inviteOn) app->layoutInviteModal(th, c);
    if (app->teamCreateOn) app->layoutTeamCreateModal(th, c);
    if (app->teamRenameOn) app->layoutTeamRenameModal(th, c);
    if (app->teamConfirmOn) app->layoutTeamConfirmModal(th, c, s);
    if (app->memberConfirmOn) app->layoutMemberConfirm(th, c);
  }
  const ui::AreaInfo* areaOf(const void* tag) { return ui.area(tag); }
  // The team must be chosen at sign-in and the loads must end before the first click, since clicks
  // need the areas of a drawn sheet.
  void openTeams(uint64_t current) {
    signIn(ann, current);
    app->openPage(Page::Teams);
    settleFrames();
  }
  void openMembers(uint64_t current) {
    signIn(ann, current);
    app->openPage(Page::Members);
    settleFrames();
  }
};

TEST_F(TeamPages, SheetFilterAndTheCardOpenedAndClosedByTheMoreButtons) {
  openTeams(alpha);
  EXPECT_TRUE(shows("Alpha") && shows("Beta") && shows("Gamma"));
  EXPECT_TRUE(shows("默认")) << "Alpha is Ann's default team";
  EXPECT_TRUE(shows("不限") && shows("25") && shows("0"));
  EXPECT_TRUE(shows("Bob")) << "the owner column";

  clickTag(&app->teamMoreHits[alpha]);
  EXPECT_EQ(app->teamActionID, alpha);
  // The click's own frame set the id; the card's texts are looked for after one more.
  frame();
  for (const char* l : {"默认团队", "修改团队名", "审计列表", "解散团队"}) EXPECT_TRUE(shows(l)) << l;
  EXPECT_FALSE(shows("退出团队"));
  EXPECT_TRUE(shows("权限配置") && shows("主机列表")) << "the service makes the owner an admin";
  shot("card");

  // The click catcher lies over the sheet: the first press only closes.
  const auto betaMore = areaOf(&app->teamMoreHits[beta])->rect;
  // Clicks go to a point, not to a widget, so whatever lies on top there receives them. With
  // Alpha's card open that is the catcher, and Beta's card must not open.
  ui.click((betaMore.x0 + betaMore.x1) / 2.f, (betaMore.y0 + betaMore.y1) / 2.f);
  frame();
  EXPECT_EQ(app->teamActionID, 0u);
  // Draws the sheet without the card and its catcher, so that the next click can reach Beta's
  // button.
  frame();
  clickTag(&app->teamMoreHits[beta]);
  EXPECT_EQ(app->teamActionID, beta);
  frame();
  EXPECT_TRUE(shows("退出团队"));
  EXPECT_FALSE(shows("解散团队"));
  // The same row's more button closes its own card... through the catcher.
  clickTag(&app->teamMoreHits[beta]);
  EXPECT_EQ(app->teamActionID, 0u);

  // A search that hides the open card's team closes it the next frame.
  frame();
  clickTag(&app->teamMoreHits[beta]);
  ASSERT_EQ(app->teamActionID, beta);
  (void)app->teamSearchEd.setText("AL");
  // "AL" finds Alpha regardless of case and hides Beta, whose card is open.
  frame();
  EXPECT_EQ(app->teamActionID, 0u);
  frame();
  EXPECT_TRUE(shows("Alpha"));
  EXPECT_FALSE(shows("Beta"));
  (void)app->teamSearchEd.setText("zzz");
  frame();
  EXPECT_TRUE(shows("没有匹配的团队"));
  (void)app->teamSearchEd.setText("  ");
  // A query of blanks counts as no query, so the whole list is back.
  frame();
  EXPECT_TRUE(shows("Gamma"));

  // The name makes the team current and shows the host cards (clicked
  // where the settled sheet shows it).
  settleFrames();
  // Leaves only requests made from here on, so the host list found below comes from the click and
  // not from signing in.
  svc.clearRequests();
  clickTag(&app->manageHits[gamma]);
  settleFrames();
  EXPECT_EQ(app->snapshot().teamID, gamma);
  // draw() has no layout for the host cards, so the change of page is read from the record.
  EXPECT_EQ(app->snapshot().page, Page::HostCards);
  EXPECT_GE(indexOf("GET /teams/" + id(gamma) + "/terms"), 0);
}

// With a card open, a real press on the search box closes the card and
// the box takes the typing, at both scales.
TEST_F(TeamPages, SearchBoxTakesThePressAndTheTypingWhileACardIsOpen) {
  openTeams(alpha);
  for (float scale : {1.0f, 1.5f}) {
    ui.setScale(scale);
    (void)app->teamSearchEd.setText("");
    // Redraws after the change of scale and the emptied search, so the areas clicked next belong
    // to this round.
    settleFrames();
    clickTag(&app->teamMoreHits[alpha]);
    ASSERT_EQ(app->teamActionID, alpha);
    frame();
    const ui::AreaInfo* box = areaOf(&app->teamSearchHit);
    ASSERT_NE(box, nullptr);
    // The position is taken while the card is still open, so the press goes where a user would see
    // the box under the catcher.
    const float x = (box->rect.x0 + box->rect.x1) / 2.f, y = (box->rect.y0 + box->rect.y1) / 2.f;
    ui.press(x, y);
    frame();
    EXPECT_EQ(app->teamActionID, 0u) << "the press closes the card";
    // Press and release fall in different frames, as with a real mouse; the focus has to survive
    // the card closing in between.
    ui.release(x, y);
    frame();
    frame();
    EXPECT_EQ(ui.focused(), &app->teamSearchEd);
    ui.text("g");
    frame();
    ui.text("am");
    frame();
    ui.key(ui::Key::Backspace);
    frame();
    frame();
    // "g" and "am" make "gam", and Backspace leaves "ga". Typing in parts, with the list filtered
    // between them, shows that the box keeps the focus.
    EXPECT_EQ(app->teamSearchEd.text(), "ga") << scale;
    EXPECT_TRUE(shows("Gamma"));
    EXPECT_FALSE(shows("Alpha"));
    EXPECT_FALSE(shows("Beta"));
    shot("search-after-card-" + std::to_string(int(scale * 10)));
  }
}

// Each dialog opened by a real click takes the typing in its first field at
// once, after any text already in it, and Enter submits it.
TEST_F(TeamPages, DialogsOpenWithTheirFirstFieldFocused) {
  // Registered beforehand, because an invitation to an unknown address is refused.
  const uint64_t cid = svc.addUser("c@d", "Cid", "pw-123456");
  openTeams(alpha);
  // Unlike enterIn(), this never asks for the focus, so the text only arrives if opening the
  // dialog gave it to the field. The two frames after Enter let the editor take the key and then
  // the dialog read the submit.
  auto typeEnter = [&](const std::string& t) {
    frame();
    ui.text(t);
    frame();
    ui.key(ui::Key::Enter);
    frame();
    frame();
  };
  // Create: the text of a cancelled opening stays, the caret after it.
  clickTag(&app->teamAddBtn);
  ASSERT_TRUE(app->teamCreateOn);
  frame();
  EXPECT_EQ(ui.focused(), &app->teamNameEd);
  ui.text("Ne");
  frame();
  // Puts the caret at the front before cancelling. Typing "w" after reopening gives "New" only if
  // the opening moves the caret to the end; otherwise it would be "wNe".
  app->teamNameEd.setCaret(0);
  clickTag(&app->teamCancelBtn);
  ASSERT_FALSE(app->teamCreateOn);
  frame();
  clickTag(&app->teamAddBtn);
  typeEnter("w");
  EXPECT_FALSE(app->teamCreateOn) << "Enter created the team";
  settleFrames();
  // Exactly one, so an Enter that submitted twice would fail here too.
  EXPECT_EQ(svc.withState([](kelvaro::testing::State& st) {
              return int(std::count_if(st.teams.begin(), st.teams.end(), [](auto& t) { return t.name == "New"; }));
            }),
            1);
  // Rename: the team's name filled in, the caret after it.
  clickTag(&app->teamMoreHits[alpha]);
  frame();
  clickTag(&app->teamActRename);
  ASSERT_TRUE(app->teamRenameOn);
  // Added to the filled-in name this gives "Alpha2"; a caret at the front would give "2Alpha", and
  // a selected name just "2".
  typeEnter("2");
  EXPECT_FALSE(app->teamRenameOn);
  settleFrames();
  EXPECT_EQ(svc.withState([&](kelvaro::testing::State& st) { return st.team(alpha)->name; }), "Alpha2");
  // Invite, into the current team (the rename made Alpha current).
  app->openPage(Page::Members);
  settleFrames();
  clickTag(&app->inviteBtn);
  ASSERT_TRUE(app->inviteOn);
  typeEnter("c@d");
  EXPECT_FALSE(app->inviteOn);
  settleFrames();
  EXPECT_TRUE(svc.withState([&](kelvaro::testing::State& st) { return st.member(alpha, cid) != nullptr; }));
  // The member edit view: its name field, the caret after the name.
  clickTag(&app->memberHits[bobID]);
  ASSERT_EQ(app->memberEditID, bobID);
  frame();
  frame();
  EXPECT_EQ(ui.focused(), &app->memberNameEd);
  ui.text("!");
  frame();
  EXPECT_EQ(app->memberNameEd.text(), "Bob!");
  // The create dialog typed into right after its opening, at both scales.
  for (float scale : {1.0f, 1.5f}) {
    ui.setScale(scale);
    app->openPage(Page::Teams);
    settleFrames();
    clickTag(&app->teamAddBtn);
    ASSERT_TRUE(app->teamCreateOn);
    frame();
    ui.text("Ops");
    frame();
    EXPECT_EQ(app->teamNameEd.text(), "Ops");
    shot("create-typed-" + std::to_string(int(scale * 10)));
    // Cancelling keeps the typed text, so the field is also emptied by hand. Otherwise the second
    // round would read "OpsOps".
    clickTag(&app->teamCancelBtn);
    (void)app->teamNameEd.setText("");
  }
}

TEST_F(TeamPages, NoTeamsShowsTheEmptyText) {
  Who eve = user("eve@x.test", "Eve");
  // Eve belongs to no team, so there is no current team to name.
  signIn(eve, 0);
  app->openPage(Page::Teams);
  settleFrames();
  EXPECT_TRUE(shows("还没有团队"));
  // The column heads stay even when there is nothing to list.
  EXPECT_TRUE(shows("名称") && shows("操作"));
}

TEST_F(TeamPages, DefaultSelectsTheTeamFirstThenReloadsTheTeams) {
  openTeams(alpha);
  clickTag(&app->teamMoreHits[beta]);
  frame();
  svc.clearRequests();
  clickTag(&app->teamActDefault);
  EXPECT_EQ(app->teamActionID, 0u);
  // Checked before settling, so the switch has to happen in the click itself and not with the
  // service's answer.
  EXPECT_EQ(app->snapshot().teamID, beta) << "the team becomes current before the action";
  settleFrames();
  int post = indexOf("POST /teams/" + id(beta) + "/default");
  ASSERT_GE(post, 0);
  // The search starts at the POST, so only a reload after it counts; if there is none, indexOf()
  // gives -1 and this fails as well.
  EXPECT_GT(indexOf("GET /teams", post), post);
  bool isDefault = false;
  for (auto& t : app->snapshot().teams)
    if (t.id == beta) isDefault = t.isDefault;
  EXPECT_TRUE(isDefault);
}

TEST_F(TeamPages, RenameFromTheCardTrimsAndARefusalReachesTheBanner) {
  openTeams(alpha);
  clickTag(&app->teamMoreHits[gamma]);
  frame();
  clickTag(&app->teamActRename);
  // Opening the dialog is enough to make the team current, before anything is saved.
  EXPECT_EQ(app->snapshot().teamID, gamma);
  ASSERT_TRUE(app->teamRenameOn);
  EXPECT_EQ(app->teamRenameEd.text(), "Gamma");
  frame();
  EXPECT_TRUE(shows("修改团队名") && shows("保存"));
  shot("rename");
  // Blank: the error and the dialog stays.
  (void)app->teamRenameEd.setText(" \u3000 ");
  // An ideographic space counts as blank just like an ordinary one, so nothing is left after
  // trimming.
  clickTag(&app->teamRenameSave);
  EXPECT_TRUE(app->teamRenameOn);
  EXPECT_EQ(banner(), "请填写团队名称");
  (void)app->teamRenameEd.setText(" X \"q\\ ");
  svc.clearRequests();
  clickTag(&app->teamRenameSave);
  EXPECT_FALSE(app->teamRenameOn) << "closed before the request";
  settleFrames();
  auto puts = seen("PUT", "/teams/" + id(gamma));
  ASSERT_EQ(puts.size(), 1u);
  // Only the outer blanks go; the inner one, the quote and the backslash must arrive unchanged.
  // The body is compared as parsed JSON, so the escaping is covered too.
  EXPECT_EQ(puts[0].json(), nlohmann::json({{"name", "X \"q\\"}}));
  EXPECT_GE(indexOf("GET /teams"), 0);
  frame();
  EXPECT_TRUE(shows("X \"q\\"));

  // A plain member may try; the service refuses and says why.
  clickTag(&app->teamMoreHits[beta]);
  frame();
  clickTag(&app->teamActRename);
  settleFrames();  // the switch's host reload, which clears a standing error
  clickTag(&app->teamRenameSave);
  settleFrames();
  EXPECT_EQ(banner(), "没有权限");
  EXPECT_TRUE(app->snapshot().bannerBad);
}

TEST_F(TeamPages, QuitAndBreakUpConfirmThenRepickTheCurrentTeam) {
  openTeams(alpha);
  clickTag(&app->teamMoreHits[beta]);
  frame();
  clickTag(&app->teamActQuit);
  ASSERT_TRUE(app->teamConfirmOn);
  EXPECT_EQ(app->snapshot().teamID, beta);
  frame();
  EXPECT_TRUE(shows("确定退出「Beta」？"));
  EXPECT_TRUE(shows("退出"));
  shot("confirm");
  svc.clearRequests();
  clickTag(&app->teamConfirmOK);
  EXPECT_FALSE(app->teamConfirmOn);
  settleFrames();
  EXPECT_GE(indexOf("POST /teams/" + id(beta) + "/quit"), 0);
  // Beta was current and is gone, so a new current team has to be picked.
  EXPECT_EQ(app->snapshot().teamID, alpha) << "the default team";
  EXPECT_FALSE(shows("Beta"));

  // Cancel keeps everything; the team stays current though.
  clickTag(&app->teamMoreHits[gamma]);
  frame();
  clickTag(&app->teamActQuit);
  EXPECT_EQ(app->snapshot().teamID, gamma);
  // No frame() is needed before this: the confirmation was already drawn in the frame that opened
  // it.
  clickTag(&app->teamConfirmCancel);
  EXPECT_FALSE(app->teamConfirmOn);
  settleFrames();
  EXPECT_EQ(app->snapshot().teamID, gamma);

  // Break-up of an owned team with an empty name.
  svc.withState([&](kelvaro::testing::State& st) { st.team(alpha)->name = ""; return 0; });
  app->openPage(Page::Teams);
  settleFrames();
  clickTag(&app->teamMoreHits[alpha]);
  frame();
  clickTag(&app->teamActBreak);
  frame();
  EXPECT_TRUE(shows("确定解散「」？成员将无法再访问。"));
  EXPECT_TRUE(shows("解散"));
  svc.clearRequests();
  clickTag(&app->teamConfirmOK);
  settleFrames();
  EXPECT_GE(indexOf("POST /teams/" + id(alpha) + "/breakup"), 0);
  // Beta was quit and Alpha is broken up, which leaves Gamma as Ann's one remaining team.
  EXPECT_EQ(app->snapshot().teamID, gamma) << "no default left: the first team";
}

TEST_F(TeamPages, CreateChecksTrimsAndEmptiesItsFieldAfterwards) {
  openTeams(alpha);
  clickTag(&app->teamAddBtn);
  ASSERT_TRUE(app->teamCreateOn);
  frame();
  shot("create");
  EXPECT_TRUE(shows("请输入团队名称"));
  // Enter takes the same path as the button: an empty name gives the error and leaves the dialog
  // open.
  enterIn(app->teamNameEd);
  EXPECT_TRUE(app->teamCreateOn);
  EXPECT_EQ(banner(), "请填写团队名称");
  (void)app->teamNameEd.setText("  new ");
  svc.clearRequests();
  clickTag(&app->teamSaveBtn);
  EXPECT_FALSE(app->teamCreateOn);
  settleFrames();
  auto posts = seen("POST", "/teams");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json(), nlohmann::json({{"name", "new"}}));
  uint64_t created = 0;
  for (auto& t : app->snapshot().teams)
    if (t.name == "new") created = t.id;
  // The service hands out identifiers from kWide upwards. The check also catches the 0 that stays
  // when the new team is not in the list.
  ASSERT_GT(created, kWide);
  EXPECT_EQ(app->snapshot().teamID, created);
  EXPECT_EQ(app->teamNameEd.text(), "") << "emptied by the one-shot";

  // A failed creation keeps the text.
  svc.script("POST", "/teams", Reply::Status(500, "满了"));
  clickTag(&app->teamAddBtn);
  (void)app->teamNameEd.setText("again");
  // The dialog opened and was drawn in the previous click's frame, so its button can be clicked at
  // once.
  clickTag(&app->teamSaveBtn);
  settleFrames();
  EXPECT_EQ(banner(), "满了");
  // The field is emptied only after a success, so the user can try again without retyping.
  EXPECT_EQ(app->teamNameEd.text(), "again");
}

TEST_F(TeamPages, OneChangingRequestAtATime) {
  openTeams(alpha);
  // Shared by the test and the scripted reply: the test sees the request arrive and decides when
  // it is answered.
  auto gate = std::make_shared<Gate>();
  svc.script("POST", "/teams/*/default", Reply::Hold(gate));
  clickTag(&app->teamMoreHits[beta]);
  frame();
  clickTag(&app->teamActDefault);
  // The second action must start while the first request is surely under way, or the two would
  // simply follow each other.
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; })) << "the first request at the gate";
  frame();
  clickTag(&app->teamMoreHits[gamma]);
  frame();
  clickTag(&app->teamActDefault);
  // Only the held task may remain. Waiting for this before opening the gate makes sure that the
  // second action met the first one still running.
  ASSERT_TRUE(waitFor([&] { return app->tasks.running() <= 1; })) << "the second request dropped";
  // Must come before settleFrames(), which waits for every task and would time out on the held
  // one.
  gate->open();
  settleFrames();
  EXPECT_EQ(seen("POST", "/teams/*/default").size(), 1u);
  EXPECT_EQ(banner(), "") << "a dropped request says nothing";
}

TEST_F(TeamPages, TheCardOpensAboveNearTheBottomAndBelowAtTheTop) {
  // Enough rows to make the list scroll. They are added before signing in, so the first load
  // brings them.
  for (int i = 0; i < 20; ++i) svc.addMember(svc.addTeam(bobID, "T" + std::to_string(i)), ann.user);
  openTeams(alpha);
  const auto& vis = app->snapshot().teams;
  const uint64_t last = vis[vis.size() - 1].id;
  app->teamList.list.scrollToEnd();
  frame();
  frame();
  clickTag(&app->teamMoreHits[last]);
  ASSERT_EQ(app->teamActionID, last);
  frame();
  const auto more = areaOf(&app->teamMoreHits[last])->rect;
  const ui::AreaInfo* card = areaOf(&app->teamActDefault);
  ASSERT_NE(card, nullptr);
  // Ann does not own the last team, so its card runs from the default action down to quitting. The
  // first item's top and the last item's bottom together show that the card lies wholly above the
  // button.
  EXPECT_LT(card->rect.y0, more.y0) << "above the button";
  const ui::AreaInfo* bottom = areaOf(&app->teamActQuit);
  ASSERT_NE(bottom, nullptr);
  EXPECT_LE(bottom->rect.y1, more.y0);
  // One unit of slack for rounding.
  EXPECT_LE(card->rect.x1, more.x1 + 1) << "right edges line up";
  shot("card-above");

  app->teamList.list.scrollTo(0);
  // The open card must be closed first, or its catcher would take the click meant for Alpha's
  // button.
  clickTag(&app->teamPopScrim);
  frame();
  clickTag(&app->teamMoreHits[alpha]);
  frame();
  const auto first = areaOf(&app->teamMoreHits[alpha])->rect;
  EXPECT_GT(areaOf(&app->teamActDefault)->rect.y0, first.y1) << "below the button";
}

// ---- members --------------------------------------------------------------------------------

TEST_F(TeamPages, MembersSheetLabelsTagsLinksAndSearch) {
  uint64_t lei = svc.addUser("lei@x.test", "李雷", "pw-123456");
  svc.addMember(alpha, lei);
  // The address is emptied before signing in, so the loaded member has none and is shown by name
  // alone.
  svc.withState([&](kelvaro::testing::State& st) { st.user(lei)->email = ""; return 0; });
  openMembers(alpha);
  EXPECT_TRUE(shows("Ann (ann@x.test)"));
  EXPECT_TRUE(shows("Bob (BOB@Y.COM)"));
  EXPECT_TRUE(shows("李雷"));
  EXPECT_TRUE(shows("管理员"));
  EXPECT_TRUE(shows("最后访问时间"));
  EXPECT_NE(areaOf(&app->memberHits[bobID]), nullptr) << "an owner's names are links";
  shot("members");

  (void)app->memberSearchEd.setText("bob@y");
  frame();
  // The query is lower case and the stored address upper case, so the match ignores case and
  // covers the e-mail.
  EXPECT_TRUE(shows("Bob (BOB@Y.COM)"));
  EXPECT_FALSE(shows("李雷"));
  (void)app->memberSearchEd.setText("nomatch");
  frame();
  EXPECT_TRUE(shows("没有匹配的成员"));

  // A viewer who does not own the team: grey names and no links.
  (void)app->memberSearchEd.setText("");
  // Drops the clickables made for Alpha, so that an empty map below proves Beta's frames made
  // none. Looking up an id in the map before that check could add an entry and spoil it.
  app->memberHits.clear();
  app->selectTeam(beta);
  settleFrames();
  EXPECT_TRUE(shows("Bob (BOB@Y.COM)"));
  EXPECT_TRUE(app->memberHits.empty()) << "no clickable made for a non-owner";
  EXPECT_TRUE(shows("邀请新成员")) << "offered to every member";
  // The current team missing from the list: no links either.
  {
    // Background tasks work on the same record, so it is written under its mutex. The block ends
    // the lock before the frame is drawn.
    std::lock_guard lock(app->mu);
    // Identifiers here start at kWide, so no team has this one.
    app->teamID = 12345;
  }
  frame();
  EXPECT_TRUE(app->memberHits.empty());
}

TEST_F(TeamPages, LoadingTextThenAStaleListIsDropped) {
  auto gate = std::make_shared<Gate>();
  Reply held = Reply::Hold(gate);
  // Only the first request is held; a later one for the same path is answered normally.
  held.times = 1;
  svc.script("GET", "/teams/" + id(alpha) + "/members", held);
  signIn(ann, alpha);
  app->openPage(Page::Members);
  // Without this wait the team could change before Alpha's request was sent, and there would be no
  // late answer to test.
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; })) << "the first members request at the gate";
  (void)app->memberSearchEd.setText("x");
  frame();
  EXPECT_TRUE(shows("正在加载")) << "a search over an empty list is not a failed match";
  app->selectTeam(beta);
  // Beta's load ends while Alpha's answer is still held, so the older answer is certain to come
  // last.
  ASSERT_TRUE(waitFor([&] { return !app->snapshot().memberLoading; })) << "the new team's members";
  gate->open();
  settleFrames();
  auto s = app->snapshot();
  // Sorted on both sides, because the order of the members does not matter here.
  std::vector<uint64_t> ids;
  for (auto& m : s.members) ids.push_back(m.id);
  std::sort(ids.begin(), ids.end());
  std::vector<uint64_t> want = {ann.user, bobID};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
  EXPECT_EQ(s.teamID, beta);
  // Alpha's list would also hold Ann and Bob: tell them apart by the owner tag.
  (void)app->memberSearchEd.setText("");
  frame();
  bool bobOwns = false;
  for (auto& m : s.members)
    if (m.id == bobID) bobOwns = m.owner;
  // Bob owns Beta but not Alpha, so the flag tells which of the two lists was kept.
  EXPECT_TRUE(bobOwns) << "Beta's list, not Alpha's";

  // A failed load: the banner and "还没有成员".
  svc.script("GET", "/teams/*/members", Reply::Status(502, "坏了"));
  // Opening the page loads the members again, this time into the scripted failure.
  app->openPage(Page::Members);
  settleFrames();
  EXPECT_EQ(banner(), "坏了");
  EXPECT_TRUE(shows("还没有成员"));
}

TEST_F(TeamPages, InviteChecksSendsTrimmedAndClearsOnlyOnSuccess) {
  // The address must be registered for the invitation to succeed; the unknown one further down is
  // refused.
  svc.addUser("a@b", "Cid", "pw-123456");
  openMembers(alpha);
  clickTag(&app->inviteBtn);
  ASSERT_TRUE(app->inviteOn);
  frame();
  EXPECT_TRUE(shows("邀请新用户") && shows("可以邀请一个新的成员，也可以邀请其他团队的成员。") && shows("邮箱地址"));
  shot("invite");
  (void)app->inviteEd.setText("   ");
  // Blanks alone count as no address, so the dialog stays open and nothing is sent.
  enterIn(app->inviteEd);
  EXPECT_TRUE(app->inviteOn);
  EXPECT_EQ(banner(), "请填写邮箱");

  (void)app->inviteEd.setText(" a@b ");
  svc.clearRequests();
  enterIn(app->inviteEd);
  EXPECT_FALSE(app->inviteOn) << "closed at once";
  settleFrames();
  auto posts = seen("POST", "/teams/" + id(alpha) + "/members");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json(), nlohmann::json({{"email", "a@b"}}));
  // The log was cleared before the invitation, so this GET is the reload. If it did not happen, -1
  // would be compared and the check would fail.
  EXPECT_GT(indexOf("GET /teams/" + id(alpha) + "/members"), indexOf("POST /teams/" + id(alpha) + "/members"));
  EXPECT_TRUE(shows("Cid (a@b)"));
  // The refused invitation further down keeps its text instead.
  EXPECT_EQ(app->inviteEd.text(), "");

  clickTag(&app->inviteBtn);
  (void)app->inviteEd.setText("nobody@x");
  clickTag(&app->inviteSaveBtn);
  settleFrames();
  EXPECT_EQ(banner(), "该邮箱尚未注册");
  EXPECT_EQ(app->inviteEd.text(), "nobody@x") << "kept for the next opening";
  // The scrim closes it.
  clickTag(&app->inviteBtn);
  ASSERT_TRUE(app->inviteOn);
  // A point in the window's corner, outside the dialog, so the scrim gets the click.
  ui.click(5, 5);
  frame();
  EXPECT_FALSE(app->inviteOn);
}

TEST_F(TeamPages, MemberEditChecksSavesAndClosesThroughTheOneShot) {
  openMembers(alpha);
  clickTag(&app->memberHits[bobID]);
  ASSERT_EQ(app->memberEditID, bobID);
  // Filled in during the click's own frame, before the edit view is next drawn.
  EXPECT_EQ(app->memberNameEd.text(), "Bob");
  EXPECT_EQ(app->memberTitleEd.text(), "Ops");
  frame();
  for (const char* l : {"基础信息", "移交管理员", "更多", "返回", "编号", "邮箱地址", "名称", "成员职务", "更新信息"})
    EXPECT_TRUE(shows(l)) << l;
  EXPECT_TRUE(shows(id(bobID))) << "the wide id in decimal";
  shot("member-edit");

  svc.clearRequests();
  (void)app->memberNameEd.setText("  ");
  (void)app->memberTitleEd.setText("");
  clickTag(&app->memberSaveBtn);
  EXPECT_EQ(banner(), "请填写名称");
  // 33 characters are one more than a name may have, and too long for a title as well.
  std::string han33;
  for (int i = 0; i < 33; ++i) han33 += "汉";
  (void)app->memberNameEd.setText("Bobby");
  (void)app->memberTitleEd.setText(han33);
  // Enter in the title field saves just like the button. The name is valid by now, so the message
  // must be about the title.
  enterIn(app->memberTitleEd);
  EXPECT_EQ(banner(), "成员职务过长");
  // Lets any wrongly started save reach the service, so that the empty log below means something.
  settleFrames();
  EXPECT_TRUE(seen("PUT", "/teams/*/members/*").empty()) << "nothing sent";

  // Tabs keep the typed text; Enter does not listen on the other tabs.
  (void)app->memberTitleEd.setText(" Dev ");
  (void)app->memberNameEd.setText(" Bobby ");
  clickTag(&app->memberTabs[1]);
  EXPECT_EQ(app->memberTab, 1);
  frame();
  EXPECT_TRUE(shows("设为团队负责人"));
  // The name field is not on this tab, so even with the focus requested for it, Enter must not
  // save.
  enterIn(app->memberNameEd);
  settleFrames();
  EXPECT_TRUE(seen("PUT", "/teams/*/members/*").empty());
  clickTag(&app->memberTabs[0]);
  frame();
  // Saves what was typed before the change of tab, so the PUT also proves that the fields kept it.
  clickTag(&app->memberSaveBtn);
  settleFrames();
  auto puts = seen("PUT", "/teams/" + id(alpha) + "/members/" + id(bobID));
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].json(), nlohmann::json({{"name", "Bobby"}, {"user_title", "Dev"}}));
  int put = indexOf("PUT /teams/" + id(alpha) + "/members/" + id(bobID));
  // Each search starts at the previous hit, which fixes the order: the change, then the members,
  // then the teams.
  int members = indexOf("GET /teams/" + id(alpha) + "/members", put);
  EXPECT_GT(members, put);
  EXPECT_GT(indexOf("GET /teams", members), members);
  EXPECT_EQ(app->memberEditID, 0u) << "closed by closeMember";
  EXPECT_TRUE(shows("Bobby (BOB@Y.COM)"));
}

TEST_F(TeamPages, HandOverRefusedKeepsTheViewRemovalCloses) {
  openMembers(alpha);
  clickTag(&app->memberHits[bobID]);
  frame();
  clickTag(&app->memberTabs[1]);
  frame();
  clickTag(&app->memberOwnerBtn);
  ASSERT_TRUE(app->memberConfirmOn);
  frame();
  EXPECT_TRUE(shows("确定设为团队负责人？") && shows("移交管理员") && shows("确定"));
  shot("member-confirm");
  // Forces the refusal, since Ann owns the team and the hand-over could otherwise succeed.
  svc.script("POST", "/teams/*/members/*/owner", Reply::Status(403, "无权限"));
  svc.clearRequests();
  clickTag(&app->memberConfirmOK);
  EXPECT_FALSE(app->memberConfirmOn) << "closed before the answer";
  settleFrames();
  EXPECT_EQ(seen("POST", "/teams/" + id(alpha) + "/members/" + id(bobID) + "/owner").size(), 1u);
  EXPECT_EQ(banner(), "无权限");
  EXPECT_EQ(app->memberEditID, bobID);
  // After a refusal the user is still on the same member and the same tab.
  EXPECT_EQ(app->memberTab, 1);

  clickTag(&app->memberTabs[2]);
  frame();
  clickTag(&app->memberDeleteBtn);
  frame();
  EXPECT_TRUE(shows("确定删除团队成员？") && shows("删除"));
  svc.clearRequests();
  clickTag(&app->memberConfirmOK);
  settleFrames();
  EXPECT_EQ(seen("DELETE", "/teams/" + id(alpha) + "/members/" + id(bobID)).size(), 1u);
  // Unlike the refused hand-over, a successful removal closes the view, as its member is gone.
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_FALSE(shows("Bob (BOB@Y.COM)"));

  // The service refuses removing the owner; the view stays.
  clickTag(&app->memberHits[ann.user]);
  frame();
  clickTag(&app->memberTabs[2]);
  frame();
  clickTag(&app->memberDeleteBtn);
  frame();
  clickTag(&app->memberConfirmOK);
  settleFrames();
  EXPECT_EQ(banner(), "不能移除团队所有者");
  EXPECT_EQ(app->memberEditID, ann.user);
  // Back closes the view.
  clickTag(&app->memberBackBtn);
  EXPECT_EQ(app->memberEditID, 0u);
}

TEST_F(TeamPages, AMemberGoneFromTheListDisablesTheActions) {
  openMembers(alpha);
  clickTag(&app->memberHits[bobID]);
  frame();
  clickTag(&app->memberTabs[2]);
  frame();
  // Remembered while the member is still listed, because the disabled button may have no area to
  // look up later.
  const auto btn = areaOf(&app->memberDeleteBtn)->rect;
  svc.withState([&](kelvaro::testing::State& st) {
    // Removes Bob directly in the service, so the app learns of it only through the reload below.
    std::erase_if(st.members, [&](auto& m) { return m.teamId == alpha && m.userId == bobID; });
    return 0;
  });
  // Reloads as a background task while the edit view stays open, so settleFrames() can wait for
  // it.
  app->spawn([this] { app->reloadMembers(); });
  settleFrames();
  EXPECT_TRUE(shows("这个成员不在当前列表"));
  svc.clearRequests();
  // Clicks the old position, where the live button was; no confirmation may open.
  ui.click((btn.x0 + btn.x1) / 2.f, (btn.y0 + btn.y1) / 2.f);
  frame();
  EXPECT_FALSE(app->memberConfirmOn);
  clickTag(&app->memberTabs[0]);
  frame();
  EXPECT_TRUE(shows("这个成员不在当前列表"));
  settleFrames();
  // Counted after settling, so a request sent by a late task would show up too.
  EXPECT_EQ(svc.requestCount(), 0u);
}

}  // namespace
}  // namespace kelvaro::desktop::testing
