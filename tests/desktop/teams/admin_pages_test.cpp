// Headless frames of the profile page, the team and host permission pages
// and the holder pop-up against the service double: request bodies and
// order, the stamps on the frames' clock, generations and the busy rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/teams/admin.h"
#include "desktop/teams/teams.h"
#include "pages_fixture.h"

namespace kelvaro::desktop::testing {
namespace {

using kelvaro::testing::GrantRec;
using kelvaro::testing::State;
using ui::test::HeadlessUi;

// Fixture for the admin page tests. Ann, who signs in, stands differently in each team: she owns
// Alpha, is a member of Gamma with two extra flags set, and is a plain member of Beta. A removal
// she makes in Gamma goes through, while the same in Beta is refused, so the choice of team
// decides which path a test takes.
class AdminPages : public PagesTest {
 protected:
  AdminPages() : PagesTest("admin") {}
  void SetUp() override {
    PagesTest::SetUp();
    cyID = svc.addUser("cy@z.test", "Cy", "pw-123456");
    alpha = svc.addTeam(ann.user, "Alpha");
    svc.addMember(alpha, bobID);
    svc.addMember(alpha, cyID);
    gamma = svc.addTeam(bobID, "Gamma");
    svc.addMember(gamma, ann.user, true, true);
    beta = svc.addTeam(bobID, "Beta");
    svc.addMember(beta, ann.user);
    // Stamps are set on the record's clock and read on the frames' clock.
    app->clock = [this] { return ui.now(); };
  }

  // One snapshot serves the whole frame, so the layout works from a single state even while tasks
  // change the app. One-shots are applied to that snapshot before the layout reads it. Pages other
  // than these three draw nothing here; tests check them through the snapshot's page alone.
  void draw(ui::Ctx& c) override {
    snap s = app->snapshot();
    app->applyOneShots(s);
    if (s.page == Page::Profile) app->layoutProfile(th, c, s);
    if (s.page == Page::TeamPerm || s.page == Page::HostPerm) app->layoutPerm(th, c, s);
  }
  // A tag without an input area gives an empty rectangle, so a caller that goes on to use
  // coordinates should check empty() first.
  ui::IRect rectOf(const void* tag) {
    const ui::AreaInfo* a = ui.area(tag);
    return a ? a->rect : ui::IRect{};
  }
  // A press alone (the pop-up's field and catcher act on it).
  void pressTag(const void* tag) {
    // The press and the release each get their own frame, so what reacts to the press has already
    // happened when the release comes. The ASSERT leaves only this helper, not the test that
    // called it.
    const ui::AreaInfo* a = ui.area(tag);
    ASSERT_NE(a, nullptr) << "no input area for the tag";
    const float x = (a->rect.x0 + a->rect.x1) / 2.f, y = (a->rect.y0 + a->rect.y1) / 2.f;
    ui.press(x, y);
    frame();
    ui.release(x, y);
    frame();
  }
  int countText(const std::string& s) {
    int n = 0;
    for (const auto& t : ui.texts()) n += t == s;
    return n;
  }
  // Writes the grant straight into the double's state, without a request, so it neither shows in
  // the request log nor meets a permission check. Tests pass term 0 for a team's own grant and a
  // host's id for a host grant. The returned id is also the key of the holder's remove mark in
  // permDel.
  uint64_t grant(uint64_t team, uint64_t term, const std::string& key, const std::string& type, uint64_t param) {
    return svc.withState([&](State& st) {
      uint64_t id = st.nextId++;
      st.grants.push_back(GrantRec{id, team, term, key, type, param});
      return id;
    });
  }
  size_t grants() {
    return svc.withState([](State& st) { return st.grants.size(); });
  }
  void openProfile() {
    signIn(ann, alpha);
    app->openPage(Page::Profile);
    settleFrames();
  }

  uint64_t cyID = 0;
};

// ---- profile ---------------------------------------------------------------------------

TEST_F(AdminPages, PasswordChecksReachTheBannerOrSendTheTextsAsTyped) {
  openProfile();
  clickTag(&app->profileTabs[1]);
  ASSERT_EQ(app->profileTab, 1);
  frame();
  for (const char* l : {"当前密码", "新密码", "确认密码", "再输入一次", "修改密码"}) EXPECT_TRUE(shows(l)) << l;
  // The order and the limits of the checks. Sixteen letters still pass, so the upper bound is
  // inclusive. Six Han characters fail although they are six characters: in UTF-8 they take 18
  // bytes, over 16. The spaces around " abcdef " are sent as typed. The last pair has a valid
  // length, so only the comparison can reject it.
  struct Case {
    std::string cur, next, again, banner;
  } cases[] = {
      {"", "x", "x", "请填写当前密码"},
      {"p", "12345", "12345", "密码需要 6 到 16 位"},
      {"p", std::string(16, 'a'), std::string(16, 'a'), ""},
      {"p", "汉汉汉汉汉汉", "汉汉汉汉汉汉", "密码需要 6 到 16 位"},
      {"p", " abcdef ", " abcdef ", ""},
      {"p", "abcdef", "abcdeg", "两次输入的密码不一致"},
  };
  for (const auto& c : cases) {
    svc.clearRequests();
    {
      // The banner is shared with the app's tasks, hence the lock. It is emptied for each case so
      // that a message left by the case before cannot pass for this one.
      std::lock_guard lock(app->mu);
      app->banner.clear();
      app->bannerBad = false;
    }
    (void)app->profileOldEd.setText(c.cur);
    (void)app->profileNewEd.setText(c.next);
    (void)app->profileAgainEd.setText(c.again);
    clickTag(&app->profilePassSave);
    settleFrames();
    auto puts = seen("PUT", "/me/password");
    // A case without a banner of its own passes the local checks and reaches the service. "p" is
    // not Ann's password, so the service refuses it, her password stays as it was and the next
    // case starts from the same state.
    if (!c.banner.empty()) {
      EXPECT_EQ(banner(), c.banner) << c.next;
      EXPECT_TRUE(puts.empty()) << "nothing sent for " << c.next;
      EXPECT_EQ(app->profileNewEd.text(), c.next) << "the typed texts stay";
    } else {
      ASSERT_EQ(puts.size(), 1u) << c.next;
      // ordered_json keeps the keys in the order written here, so this compares the body byte for
      // byte, key order included.
      EXPECT_EQ(puts[0].body, nlohmann::ordered_json({{"password", c.cur}, {"new_password", c.next}}).dump());
      EXPECT_EQ(banner(), "当前密码错误") << "the service's refusal";
    }
  }
}

TEST_F(AdminPages, PasswordSuccessEmptiesTheInputsAndTheStampReturnsByItself) {
  openProfile();
  clickTag(&app->profileTabs[1]);
  (void)app->profileOldEd.setText("pw-123456");
  (void)app->profileNewEd.setText(" new-pw ");
  (void)app->profileAgainEd.setText(" new-pw ");
  // The old password is revealed first, so that the check after the success can tell whether
  // saving hides it again.
  clickTag(&app->profileOldReveal);
  EXPECT_TRUE(app->profileOldVisible);
  enterIn(app->profileAgainEd);
  settleFrames();
  ASSERT_EQ(seen("PUT", "/me/password").size(), 1u);
  EXPECT_TRUE(svc.withState([&](State& st) { return st.user(ann.user)->password == " new-pw "; }));
  for (Editor* ed : {&app->profileOldEd, &app->profileNewEd, &app->profileAgainEd})
    EXPECT_TRUE(ed->empty() && ed->runes().empty()) << "emptied (and wiped by the editor)";
  EXPECT_FALSE(app->profileOldVisible) << "hidden again";
  EXPECT_TRUE(shows("修改成功"));
  // The tab and the save button carry the same label. While the stamp stands the button shows the
  // success text instead, which leaves one.
  EXPECT_EQ(countText("修改密码"), 1) << "only the tab";
  EXPECT_EQ(ui.area(&app->profilePassSave), nullptr) << "not clickable while the stamp stands";
  shot("password-stamp");
  // The frame asks for another at the stamp's time (no caret blinking).
  ui.input().requestFocus(nullptr);
  frame();
  frame();
  auto wake = ui.runtime().scheduler().nextWake();
  ASSERT_TRUE(wake.has_value()) << "a timed redraw";
  // profilePassOK holds the time at which the stamp ends, not the time of the save, so it can be
  // compared with the wake time directly.
  EXPECT_EQ(*wake, app->snapshot().profilePassOK);

  // Within the two seconds Enter sends nothing.
  (void)app->profileOldEd.setText("pw");
  (void)app->profileNewEd.setText("abcdef");
  (void)app->profileAgainEd.setText("abcdef");
  // 1500 ms is still inside the stamp's two seconds; the 700 ms added later make 2200, just past
  // them. The new texts are valid, so the standing stamp alone keeps Enter from sending. The log
  // is not cleared, so a count of one still means the first save.
  ui.advance(1500);
  enterIn(app->profileNewEd);
  settleFrames();
  EXPECT_EQ(seen("PUT", "/me/password").size(), 1u);
  // After them, one frame without input shows the label again.
  ui.advance(700);
  frame();
  EXPECT_FALSE(shows("修改成功"));
  EXPECT_NE(ui.area(&app->profilePassSave), nullptr);
}

TEST_F(AdminPages, NameCheckThenTheReturnedNameReachesOwnersMembersAndTheSession) {
  openProfile();
  EXPECT_EQ(app->profileNameEd.text(), "Ann") << "filled at the opening";
  EXPECT_TRUE(shows("ann@x.test") && shows("邮箱地址") && shows("保存"));
  // The members page's list (as if it was loaded), with another member.
  {
    // Two members, so that the test sees both that the entry with Ann's id is renamed and that
    // Bob's is left alone.
    std::vector<Member> ms(2);
    ms[0].id = ann.user;
    ms[0].name = "Ann";
    ms[0].email = "ann@x.test";
    ms[1].id = bobID;
    ms[1].name = "Bob";
    ms[1].email = "BOB@Y.COM";
    std::lock_guard lock(app->mu);
    app->members = ms;
  }
  (void)app->profileNameEd.setText(" \u3000 ");
  // The ideographic space U+3000 is trimmed like a plain one, so this text counts as empty.
  clickTag(&app->profileNameSave);
  EXPECT_EQ(banner(), "请填写名称");
  std::string long33;
  for (int i = 0; i < 33; ++i) long33 += "汉";
  (void)app->profileNameEd.setText(long33);
  clickTag(&app->profileNameSave);
  EXPECT_EQ(banner(), "名称过长");
  EXPECT_TRUE(seen("PUT", "/me").empty());

  (void)app->profileNameEd.setText("  Renamed  ");
  // Enter in the field saves just as the button does. Unlike a password, the name is trimmed
  // before it is sent: "  Renamed  " goes out as "Renamed".
  enterIn(app->profileNameEd);
  settleFrames();
  auto puts = seen("PUT", "/me");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].json(), nlohmann::json({{"name", "Renamed"}}));
  auto s = app->snapshot();
  EXPECT_EQ(s.banner, "") << "a success clears the error";
  // The new name is carried into the lists already held by the app. Alpha belongs to Ann and
  // changes; Gamma belongs to Bob and must not.
  for (const auto& t : s.teams) {
    if (t.id == alpha) { EXPECT_EQ(t.ownerName, "Renamed"); }
    if (t.id == gamma) { EXPECT_EQ(t.ownerName, "Bob"); }
  }
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.members[0].name, "Renamed");
  EXPECT_EQ(s.members[1].name, "Bob");
  EXPECT_EQ(app->profileNameEd.text(), "Renamed");
  EXPECT_TRUE(shows("成功"));
  ASSERT_TRUE(settle());
  EXPECT_NE(readSessionFile().find("\"name\":\"Renamed\""), std::string::npos) << readSessionFile();
  shot("name-stamp");

  // Opening another page empties the passwords; tabs keep the name.
  (void)app->profileOldEd.setText("secret");
  app->openPage(Page::Profile);
  EXPECT_TRUE(app->profileOldEd.empty());
}

TEST_F(AdminPages, TabSwitchScrollsToTheTop) {
  // A window only 150 px high makes the page taller than its view; otherwise there would be
  // nothing to scroll.
  ui.setSize({1200, 150});
  openProfile();
  app->profileList.scrollBy(60);
  frame();
  frame();
  EXPECT_GT(app->profileList.position.offset, 0);
  (void)app->profileOldEd.setText("typed");
  clickTag(&app->profileTabs[1]);
  frame();
  EXPECT_EQ(app->profileList.position.offset, 0);
  clickTag(&app->profileTabs[0]);
  EXPECT_EQ(app->profileOldEd.text(), "typed") << "tabs keep what was typed";
  EXPECT_EQ(app->profileNameEd.text(), "Ann");
}

TEST_F(AdminPages, BlockWidthIsClampedBothWays) {
  const uint64_t g = grant(alpha, 0, "team_manage", "single_user", bobID);
  signIn(ann, alpha);
  app->openPerm(alpha);
  ui.setSize({2400, 750});
  settleFrames();
  const ui::IRect del = rectOf(&app->permDel[g]);
  ASSERT_FALSE(del.empty());
  // The left margin is 24, the block is at most 760 wide, and the remove mark ends 8 before the
  // block's right edge: 24 + 760 - 8 = 776, however wide the window is.
  EXPECT_NEAR(del.x1, 24 + 760 - 8, 2) << "the block stops at 760 dp";
  ui.setSize({40, 750});
  settleFrames();
  // A block 1 px wide still lays out; its field is 1 px wide at most.
  EXPECT_LE(rectOf(&app->permHit[0]).width(), 1);
  // rectOf gives width 0 when the field has no input area, so the check above only sets an upper
  // limit. The rectangle the layout records for the field has to exist and be exactly 1 px wide.
  EXPECT_FALSE(app->permFieldAt[0].empty());
  EXPECT_EQ(app->permFieldAt[0].width(), 1);
}

// ---- permission pages ------------------------------------------------------------------

TEST_F(AdminPages, FiveSectionsReadOnlyHoldersAndAddFieldsInTheFirstThree) {
  // Tall enough for all five sections, since the checks below count texts across the whole page.
  ui.setSize({1200, 1800});
  auto holder = [](uint64_t id, uint64_t user, const char* name, const char* type, bool ro) {
    return nlohmann::json{{"id", id}, {"user_id", user}, {"name", name}, {"type", type}, {"read_only", ro}};
  };
  nlohmann::json sections = nlohmann::json::array();
  for (int i = 0; i < 5; ++i) {
    nlohmann::json holders = nlohmann::json::array();
    // Arrays said as such: a braced list of one json is that json itself to
    // some compilers.
    if (i == 0)
      holders = nlohmann::json::array(
          {holder(901, 0, "所有人", "everyone", true), holder(902, bobID, "Bob", "single_user", false)});
    // Section 1 is left without holders. Sections 2 to 4 each get Cy, under the ids 905, 906 and
    // 907 (903 + i).
    if (i >= 2) holders = nlohmann::json::array({holder(903 + uint64_t(i), cyID, "Cy", "single_user", false)});
    sections.push_back({{"code", i}, {"key", "k" + std::to_string(i)}, {"title", "Section " + std::to_string(i)},
                        {"desc", "about " + std::to_string(i)}, {"holders", holders}});
  }
  // The scripted view replaces the one the double would build from its grants, so it has to be in
  // place before the page is opened.
  svc.script("GET", "/teams/*/permissions",
             Reply::Json(nlohmann::json{{"sections", sections}, {"members", nlohmann::json::array()}}.dump()));
  signIn(ann, alpha);
  app->openPerm(alpha);
  settleFrames();
  EXPECT_TRUE(shows("权限配置") && shows("返回"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(shows("Section " + std::to_string(i)));
  EXPECT_EQ(countText("以下成员域拥有此操作权限"), 5);
  EXPECT_TRUE(shows("暂未添加成员"));
  EXPECT_EQ(countText("搜索角色、成员"), 3) << "search rows in sections 0 to 2 only";
  EXPECT_EQ(ui.area(&app->permDel[901]), nullptr) << "no × for a read-only holder";
  for (uint64_t g : {902, 905, 906, 907}) EXPECT_NE(ui.area(&app->permDel[g]), nullptr) << g;
  // One mark each for 902, 905, 906 and 907; the read-only 901 has none.
  EXPECT_EQ(countText("×"), 4);
  // Geometry: blocks at 24 dp, the fields 12 dp into the box.
  EXPECT_NEAR(rectOf(&app->permHit[0]).x0, 24 + 12, 1);
  EXPECT_EQ(rectOf(&app->permHit[0]).width(), 300);
  shot("five-sections");

  svc.clearRequests();
  // 907 sits in section 4, which has no search row: holders can be removed there although none can
  // be added.
  clickTag(&app->permDel[907]);
  settleFrames();
  EXPECT_EQ(seen("DELETE", "/teams/" + id(alpha) + "/permissions/907").size(), 1u);
}

TEST_F(AdminPages, TeamPageRemovalThenTheViewThenTheTeamList) {
  const uint64_t g = grant(alpha, 0, "team_manage", "single_user", bobID);
  // A second grant that stays, so the count of one at the end shows that just the clicked one was
  // removed.
  grant(alpha, 0, "team_manage", "team_owner", 0);
  signIn(ann, alpha);
  app->openPerm(alpha);
  EXPECT_EQ(app->snapshot().page, Page::TeamPerm);
  frame();
  settleFrames();
  EXPECT_TRUE(shows("团队管理") && shows("Bob") && shows("团队所有者"));
  svc.clearRequests();
  clickTag(&app->permDel[g]);
  settleFrames();
  auto l = log();
  // The log was cleared before the click, so index 0 means the removal was the first request. Each
  // later lookup starts from the position found before it, which checks the order and not just the
  // presence: removal, view, team list.
  int del = indexOf("DELETE /teams/" + id(alpha) + "/permissions/" + id(g));
  ASSERT_EQ(del, 0) << ::testing::PrintToString(l);
  int view = indexOf("GET /teams/" + id(alpha) + "/permissions", del);
  EXPECT_GT(view, del);
  EXPECT_GT(indexOf("GET /teams", view), view);
  EXPECT_EQ(grants(), 1u) << "the double holds the removal";
  EXPECT_FALSE(shows("Bob"));
  EXPECT_FALSE(app->snapshot().busy);

  // Back to the team list.
  clickTag(&app->permBack);
  EXPECT_EQ(app->snapshot().page, Page::Teams);
}

TEST_F(AdminPages, HostPageTitleRemovalReloadsTheHostsOnlyForTheCurrentTeam) {
  // This host has no mark, so the title below shows empty brackets before the address.
  const uint64_t h = svc.addTerm(alpha, "", "1.2.3.4", 22, "root", "pw");
  const uint64_t g = grant(alpha, h, "term_connect", "single_user", bobID);
  const uint64_t h2 = svc.addTerm(gamma, "db", "5.6.7.8", 22, "root", "pw");
  const uint64_t g2 = grant(gamma, h2, "term_connect", "single_user", cyID);
  signIn(ann, alpha);
  Term zero;
  zero.ip = "1.2.3.4";
  // The two guards are tried one at a time: first a valid team with a host that has no id, then a
  // valid host with team 0.
  app->openHostPerm(alpha, zero);
  Term noTeam;
  noTeam.id = h;
  app->openHostPerm(0, noTeam);
  EXPECT_EQ(app->snapshot().page, Page::HostCards) << "team 0 or host 0: nothing";
  Term t;
  t.id = h;
  t.ip = "1.2.3.4";
  app->openHostPerm(alpha, t);
  settleFrames();
  EXPECT_EQ(app->snapshot().page, Page::HostPerm);
  EXPECT_TRUE(shows("权限配置「」 1.2.3.4"));
  EXPECT_TRUE(shows("连接主机") && shows("Bob"));
  shot("host-page");
  svc.clearRequests();
  clickTag(&app->permDel[g]);
  settleFrames();
  int del = indexOf("DELETE /teams/" + id(alpha) + "/terms/" + id(h) + "/permissions/" + id(g));
  ASSERT_EQ(del, 0) << ::testing::PrintToString(log());
  int view = indexOf("GET /teams/" + id(alpha) + "/terms/" + id(h) + "/permissions", del);
  EXPECT_GT(view, del);
  EXPECT_GT(indexOf("GET /teams/" + id(alpha) + "/terms", view), view);
  // indexOf matches whole entries: the log does hold requests that begin with "GET /teams/" at
  // this point, and they do not count.
  EXPECT_EQ(indexOf("GET /teams"), -1) << "no team list on a host page";

  // A host of a team that is not the current one: the view only.
  t.id = h2;
  t.mark = "db";
  t.ip = "5.6.7.8";
  app->openHostPerm(gamma, t);
  settleFrames();
  EXPECT_TRUE(shows("权限配置「db」 5.6.7.8"));
  svc.clearRequests();
  clickTag(&app->permDel[g2]);
  settleFrames();
  // The whole log is compared, so a reload of the host list would fail here as a third entry.
  // Opening a host of Gamma does not make Gamma the current team; that is still Alpha.
  EXPECT_EQ(log(), (std::vector<std::string>{"DELETE /teams/" + id(gamma) + "/terms/" + id(h2) + "/permissions/" + id(g2),
                                             "GET /teams/" + id(gamma) + "/terms/" + id(h2) + "/permissions"}));
  // Back from a host's permissions leads to the team's hosts, while back from a team's permissions
  // leads to the team list.
  clickTag(&app->permBack);
  EXPECT_EQ(app->snapshot().page, Page::TeamHosts);
}

TEST_F(AdminPages, LoadingThenFailureTextsAndARefusedRemoval) {
  // The gate holds the answer back so that a frame can be drawn while the load is still under way.
  // The script applies once, so the load of Beta's page further down gets the double's real view.
  auto gate = std::make_shared<Gate>();
  Reply empty = Reply::Json(R"({"sections":[],"members":[]})");
  empty.gate = gate;
  empty.times = 1;
  svc.script("GET", "/teams/*/permissions", empty);
  signIn(ann, alpha);
  app->openPerm(alpha);
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; }, 20s)) << "the view request at the gate";
  frame();
  EXPECT_TRUE(shows("正在加载"));
  gate->open();
  settleFrames();
  EXPECT_TRUE(shows("无法加载权限配置")) << "no sections reads as a failure";

  // A plain member's removal is refused by the service.
  const uint64_t g = grant(beta, 0, "team_manage", "single_user", bobID);
  app->openPerm(beta);
  settleFrames();
  svc.clearRequests();
  clickTag(&app->permDel[g]);
  settleFrames();
  EXPECT_EQ(banner(), "没有权限");
  // The one entry is the refused DELETE itself.
  EXPECT_EQ(log().size(), 1u) << "nothing reloaded after a refusal";
  EXPECT_TRUE(shows("Bob")) << "the view stays";
}

// Makes two loads finish in the wrong order. The page's own load is held at the gate with an old
// view; a removal then starts a second load, which is answered first. When the gate opens, the
// older answer arrives last and must not replace the newer view.
TEST_F(AdminPages, TheLoadStartedLastWins) {
  const uint64_t g = grant(alpha, 0, "team_manage", "single_user", bobID);
  auto gate = std::make_shared<Gate>();
  Reply old = Reply::Json(R"({"sections":[{"key":"team_manage","title":"OLD VIEW","holders":[]}],"members":[]})");
  old.gate = gate;
  old.times = 1;
  svc.script("GET", "/teams/*/permissions", old);
  signIn(ann, alpha);
  app->openPerm(alpha);
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; }, 20s)) << "the page's load at the gate";
  // The page is still loading and shows no holder to click, so the removal is started directly as
  // a task.
  app->spawn([this, g] { app->deletePerm(alpha, 0, g); });
  // The team list is the last request a removal makes, after its view, so once it is seen the
  // newer view has been asked for and the gate may open.
  ASSERT_TRUE(waitFor([&] { return seen("GET", "/teams").size() == 1; }, 20s)) << "the change's reloads ended";
  gate->open();
  settleFrames();
  EXPECT_FALSE(shows("OLD VIEW")) << "the earlier load's answer is dropped";
  EXPECT_TRUE(shows("团队管理"));
  EXPECT_EQ(seen("GET", "/teams/*/permissions").size(), 2u);
}

TEST_F(AdminPages, OneChangeAtATime) {
  const uint64_t g1 = grant(alpha, 0, "team_manage", "single_user", bobID);
  const uint64_t g2 = grant(alpha, 0, "term_manage", "single_user", cyID);
  signIn(ann, alpha);
  app->openPerm(alpha);
  settleFrames();
  auto gate = std::make_shared<Gate>();
  // A held reply is only delayed: after the gate opens the double still carries out the removal,
  // which is why one of the two grants is left at the end.
  Reply held = Reply::Hold(gate);
  held.times = 1;
  svc.script("DELETE", "/teams/*/permissions/*", held);
  clickTag(&app->permDel[g1]);
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; }, 20s)) << "the first removal at the gate";
  EXPECT_TRUE(app->snapshot().busy);
  clickTag(&app->permDel[g2]);
  // The second click's task has to end while the first removal is still held. Were the gate opened
  // earlier, the app might no longer be busy and would accept the second removal.
  ASSERT_TRUE(waitFor([&] { return app->tasks.running() <= 1; }, 20s)) << "the second removal dropped";
  gate->open();
  settleFrames();
  EXPECT_EQ(seen("DELETE", "/teams/*/permissions/*").size(), 1u);
  // The second removal is dropped silently, without a message.
  EXPECT_EQ(banner(), "");
  EXPECT_EQ(grants(), 1u);
}

// ---- the holder pop-up ----------------------------------------------------------------

TEST_F(AdminPages, PopUpRowsSearchAndAClickGrantsWithANumber) {
  grant(alpha, 0, "term_manage", "single_user", bobID);
  signIn(ann, alpha);
  app->openPerm(alpha);
  settleFrames();
  pressTag(&app->permHit[0]);
  // permOpen is the index of the section whose pop-up is open, or -1 when none is. The press alone
  // opens it.
  ASSERT_EQ(app->permOpen, 0);
  settleFrames();
  EXPECT_EQ(ui.focused(), &app->permEd[0]) << "the press gives the field the focus";
  for (const char* l : {"角色", "所有成员 (当前团队所有成员)", "团队负责人", "成员", "Ann (ann@x.test)", "Bob (BOB@Y.COM)",
                        "Cy (cy@z.test)"})
    EXPECT_TRUE(shows(l)) << l;
  const ui::IRect field = rectOf(&app->permHit[0]);
  // A row's tag is keyed by permission, holder type and parameter joined with slashes, the same
  // three values that the request sends.
  const std::string bobKey = "team_manage/single_user/" + id(bobID);
  const ui::IRect bobRow = rectOf(&app->permAdd[bobKey]);
  EXPECT_GT(bobRow.y0, field.y1) << "below the field";
  EXPECT_GE(bobRow.x0, field.x0);
  shot("pop-up");

  // Typing filters the rows live.
  ui.text("bob");
  frame();
  frame();
  EXPECT_EQ(app->permEd[0].text(), "bob");
  EXPECT_TRUE(shows("Bob (BOB@Y.COM)"));
  // The search ignores case, as "bob" finds "Bob", and a group's header goes once none of its rows
  // match.
  EXPECT_FALSE(shows("Cy (cy@z.test)") || shows("团队负责人") || shows("角色"));

  svc.clearRequests();
  clickTag(&app->permAdd[bobKey]);
  // The pop-up closes and its text empties with the click itself, before the service has answered.
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_TRUE(app->permEd[0].empty()) << "emptied at the click";
  settleFrames();
  auto posts = seen("POST", "/teams/" + id(alpha) + "/permissions");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as text, so that the key order and the unquoted number are both fixed.
  EXPECT_EQ(posts[0].body, R"({"permission":"team_manage","domain_type":"single_user","domain_param":)" + id(bobID) + "}");
  EXPECT_TRUE(posts[0].json()["domain_param"].is_number_unsigned());
  int post = indexOf("POST /teams/" + id(alpha) + "/permissions");
  int view = indexOf("GET /teams/" + id(alpha) + "/permissions", post);
  EXPECT_GT(view, post);
  EXPECT_GT(indexOf("GET /teams", view), view);
  EXPECT_EQ(grants(), 2u) << "the double holds the grant";
  frame();
  EXPECT_EQ(countText("Bob"), 2) << "Bob holds both sections now";

  // A role: parameter 0, and the section no longer offers it.
  pressTag(&app->permHit[1]);
  settleFrames();
  clickTag(&app->permAdd["term_manage/everyone/0"]);
  settleFrames();
  auto p2 = seen("POST", "/teams/" + id(alpha) + "/permissions");
  ASSERT_EQ(p2.size(), 2u);
  EXPECT_EQ(p2[1].json(), nlohmann::json({{"permission", "term_manage"}, {"domain_type", "everyone"}, {"domain_param", 0}}));
  // Opened again after the reload: the role just granted is gone from the offers and the other one
  // remains.
  pressTag(&app->permHit[1]);
  settleFrames();
  EXPECT_FALSE(shows("所有成员 (当前团队所有成员)"));
  EXPECT_TRUE(shows("团队负责人"));
}

TEST_F(AdminPages, PopUpPressesInsideKeepItOutsideCloseAndEmpty) {
  signIn(ann, alpha);
  app->openPerm(alpha);
  settleFrames();
  pressTag(&app->permHit[0]);
  settleFrames();
  ui.text("团队");
  // Both role rows contain the typed text, so their header stays on screen for the press that
  // follows.
  frame();
  frame();
  ASSERT_TRUE(shows("角色"));
  // A blank header keeps it open.
  const ui::FPoint head = ui.findText("角色")->pos;  // copied: the record goes with the frame
  // 60 px right of the header text's start and 4 px below its top: past the label, but still on
  // the header's row.
  ui.press(head.x + 60, head.y + 4);
  frame();
  ui.release(head.x + 60, head.y + 4);
  frame();
  EXPECT_EQ(app->permOpen, 0);
  EXPECT_EQ(app->permEd[0].text(), "团队");
  // Another section's field only closes it.
  const ui::IRect f1 = rectOf(&app->permHit[1]);
  ASSERT_FALSE(f1.empty());
  // The press that closes a pop-up is used up by that. Opening the other field takes a second
  // press, as pressTag does further down.
  ui.press((f1.x0 + f1.x1) / 2.f, (f1.y0 + f1.y1) / 2.f);
  frame();
  EXPECT_EQ(app->permOpen, -1) << "closed on the press";
  ui.release((f1.x0 + f1.x1) / 2.f, (f1.y0 + f1.y1) / 2.f);
  frame();
  frame();
  EXPECT_EQ(app->permOpen, -1) << "the other field did not open";
  EXPECT_TRUE(app->permEd[0].empty()) << "the text emptied";
  EXPECT_NE(ui.focused(), &app->permEd[0]);
  // Outside everything: closed as well.
  pressTag(&app->permHit[2]);
  ASSERT_EQ(app->permOpen, 2);
  ui.text("x");
  frame();
  ui.press(1190, 740);
  frame();
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_TRUE(app->permEd[2].empty());
  ui.release(1190, 740);
  frame();
}

TEST_F(AdminPages, ScrolledUnderTheTitleClosesAndKeepsTheText) {
  // A low window, so that the page is long enough to scroll the open field out of view.
  ui.setSize({1200, 420});
  signIn(ann, alpha);
  app->openPerm(alpha);
  settleFrames();
  pressTag(&app->permHit[0]);
  settleFrames();
  ui.text("an");
  frame();
  frame();
  ASSERT_EQ(app->permOpen, 0);
  ui.wheel(600, 300, 0, 400);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_GT(app->permList.position.offset, 0) << "the wheel reached the body through the catcher";
  EXPECT_EQ(app->permOpen, -1);
  // Unlike a press outside, which empties the search text, closing by scrolling keeps it.
  EXPECT_EQ(app->permEd[0].text(), "an") << "the text stays";
}

TEST_F(AdminPages, NearTheBottomTheCardOpensAbove) {
  signIn(ann, alpha);
  app->openPerm(alpha);
  settleFrames();
  const ui::IRect f2 = rectOf(&app->permHit[2]);
  ASSERT_FALSE(f2.empty());
  // The field is measured in the larger window first, then the window is cut to end 10 px below
  // it, which leaves no room for the card underneath.
  ui.setSize({1200, f2.y1 + 10});
  settleFrames();
  pressTag(&app->permHit[2]);
  settleFrames();
  ASSERT_EQ(app->permOpen, 2);
  const ui::IRect row = rectOf(&app->permAdd["command_audit/team_owner/0"]);
  ASSERT_FALSE(row.empty());
  EXPECT_LT(row.y1, f2.y0) << "above the field";
}

TEST_F(AdminPages, OpenersWithTeamZeroChangeNothingAndSignOutClears) {
  signIn(ann, alpha);
  app->openPerm(0);
  EXPECT_EQ(app->snapshot().page, Page::HostCards);
  (void)app->permEd[1].setText("left over");
  // Opening a page empties the search fields, so text typed earlier does not filter the new team's
  // rows.
  app->openPerm(alpha);
  EXPECT_TRUE(app->permEd[1].empty());
  settleFrames();
  pressTag(&app->permHit[0]);
  EXPECT_EQ(app->permOpen, 0);
  // Signing out with a pop-up open must reset the page's own state, that is the open section and
  // the team, as well as the loaded view in the snapshot.
  app->logout();
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->permTeamID, 0u);
  auto s = app->snapshot();
  EXPECT_TRUE(s.permSections.empty());
  EXPECT_FALSE(s.permLoading);
}

}  // namespace
}  // namespace kelvaro::desktop::testing
