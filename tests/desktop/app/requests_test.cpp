// The loaders and the changing requests with their follow-up reloads.
#include "fixture.h"

namespace kelvaro::desktop::testing {
namespace {

// Adds one registered user to the application fixture. Tests sign that user in themselves, because
// the current team and the page differ from test to test.
class RequestsTest : public AppTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: the user is created on the fixture it prepares.
    AppTest::SetUp();
    w = user();
  }
  Who w;
};

TEST_F(RequestsTest, ASecondInviteDuringTheFirstIsDroppedAndTheFieldIsEmptyAfterwards) {
  uint64_t a = svc.addTeam(w.user, "A");
  svc.addUser("bea@x.test", "Bea", "pw-123456");
  signIn(w, a, Page::Members);
  (void)app->inviteEd.setText("bea@x.test");
  // A standing message to lose: the dropped invitation must leave it in place, while the
  // successful one clears it.
  app->bannerMsg(nullptr, "info");
  auto gate = std::make_shared<Gate>();
  svc.script("POST", "/teams/*/members", Reply::Hold(gate));
  // inviteMember returns only after the service has answered, so it runs as a task. Called
  // directly, it would wait for a gate that this thread opens further down.
  app->spawn([this] { EXPECT_TRUE(app->inviteMember("bea@x.test")); });
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; })) << "the first invitation";
  // Safe to assert now because the first request has already reached the service, so busy is
  // certainly held.
  EXPECT_FALSE(app->inviteMember("bea@x.test"));
  EXPECT_EQ(app->snapshot().banner, "info");
  gate->open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(seen("POST", "/teams/*/members").size(), 1u);
  snap s = app->snapshot();
  EXPECT_FALSE(s.busy);
  // The owner and Bea: the list was loaded again after the invitation.
  EXPECT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.banner, "");
  // The request only raises clearInvite; the editor itself is emptied when a frame applies the
  // snapshot.
  app->applyOneShots(s);
  EXPECT_TRUE(app->inviteEd.empty());
  EXPECT_FALSE(app->snapshot().clearInvite);
  EXPECT_TRUE(app->inviteMember("bea@x.test"));  // accepted again; the double refuses a member twice
  EXPECT_EQ(app->snapshot().banner, "该用户已是团队成员");
  EXPECT_TRUE(app->snapshot().bannerBad);
}

TEST_F(RequestsTest, HostWritesReloadWhatShowsTheTeamWrittenTo) {
  uint64_t a = svc.addTeam(w.user, "A"), b = svc.addTeam(w.user, "B");
  struct Case {
    const char* what;
    // Zero means that the form names no team of its own, and hostFormTeam() then gives the current
    // one.
    uint64_t formTeam;
    Page page;
    // The team whose hosts the list page shows, which may differ from both the current team and
    // the form's.
    uint64_t listed;
    std::vector<std::string> reloads;  // after the write, in order
  } cases[] = {
      {"other team on its list page", b, Page::TeamHosts, b, {"GET /teams/" + id(b) + "/terms/all"}},
      {"other team, list page shows another", b, Page::TeamHosts, a, {}},
      {"current team on its list page", 0, Page::TeamHosts, a,
       {"GET /teams/" + id(a) + "/terms", "GET /teams/" + id(a) + "/terms/all"}},
      {"current team on the cards", 0, Page::HostCards, a, {"GET /teams/" + id(a) + "/terms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    signIn(w, a, c.page);
    {
      std::lock_guard lock(app->mu);
      app->formTeam = c.formTeam;
      app->hostTeamID = c.listed;
    }
    // With formTeam at b this is b. Asking again after the reset below would give a, and the host
    // would be written to the wrong team.
    uint64_t team = app->hostFormTeam();  // taken at the press
    {
      std::lock_guard lock(app->mu);
      app->formTeam = 0;  // the form closed before the task ran
      app->banner = "old";
    }
    // Drops the requests made by signing in, so the log starts with the write.
    svc.clearRequests();
    (void)app->secretEd.setText("pw");
    ASSERT_TRUE(app->createTerm(team, "m", "10.0.0.9", 22, "root", "pw"));
    // Row one expects a POST to b and then b's full list. Row three has formTeam 0, so the POST
    // goes to a, followed by a's cards and a's full list.
    std::vector<std::string> want = {"POST /teams/" + id(c.formTeam ? c.formTeam : a) + "/terms"};
    want.insert(want.end(), c.reloads.begin(), c.reloads.end());
    // The whole log is compared, so an extra reload or a changed order fails as well. No settle()
    // is needed, since the reloads are done before createTerm returns.
    EXPECT_EQ(log(), want);
    snap s = app->snapshot();
    EXPECT_TRUE(s.clearPass);
    EXPECT_EQ(s.banner, "");
    app->applyOneShots(s);
    EXPECT_TRUE(app->secretEd.empty());
  }
}

TEST_F(RequestsTest, AHostIsNeverWrittenToTeamZero) {
  signIn(w, 0, Page::Teams);
  svc.clearRequests();
  // True because the call was accepted and then ended in an error of its own. Team 0 is turned
  // down before anything is sent.
  EXPECT_TRUE(app->createTerm(0, "m", "1.2.3.4", 22, "u", "p"));
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(app->snapshot().banner, "团队无效");
}

struct TeamOpCase {
  const char* what;
  // The ids are passed in because each row creates its own two teams, after the table has been
  // built.
  std::function<bool(App&, uint64_t cur, uint64_t other)> op;
  // What is current afterwards: 0 none, 1 the old one, 2 the other.
  int after;
  // Whether the session file must exist afterwards: it is written when the current team changes
  // and not for a rename or a new default.
  bool rewrites;
};

TEST_F(RequestsTest, TeamOperationsAndTheCurrentTeamAfterThem) {
  TeamOpCase cases[] = {
      {"rename", [](App& a, uint64_t cur, uint64_t) { return a.renameTeam(cur, "Renamed"); }, 1, false},
      {"set default", [](App& a, uint64_t cur, uint64_t) { return a.setDefaultTeam(cur); }, 1, false},
      {"leave the current team", [](App& a, uint64_t cur, uint64_t) { return a.quitTeam(cur); }, 2, true},
      {"break up the current team", [](App& a, uint64_t cur, uint64_t) { return a.breakupTeam(cur); }, 2, true},
      {"break up the last team", [](App& a, uint64_t cur, uint64_t other) {
         // The default goes first and the current team second; && stops at the first refusal, so
         // true means that both were accepted.
         return a.breakupTeam(other) && a.breakupTeam(cur);
       }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc.clearRequests();
    // The user owns `other` (the default), and is a member of `cur` owned by someone else
    // except when breaking up, where the user owns both.
    bool owns = std::string(c.what).find("break") != std::string::npos;
    // The service is shared by all rows, so the row's name goes into the account and team names to
    // keep them apart.
    uint64_t boss = svc.addUser(std::string("boss") + c.what + "@x", "Boss", "pw-123456");
    uint64_t other = svc.addTeam(w.user, std::string("other ") + c.what);
    uint64_t cur = svc.addTeam(owns ? w.user : boss, std::string("cur ") + c.what);
    if (!owns) svc.addMember(cur, w.user, true);
    // The user still belongs to teams of earlier rows. Making `other` the default fixes which of
    // them is expected to take over when `cur` is lost. The 0 only gives withState something to
    // return.
    svc.withState([&](auto& st) {
      st.defaultTeam[w.user] = other;
      return 0;
    });
    // A new application on the same service, so no list or banner is carried over from the
    // previous row.
    build(svc.url());
    signIn(w, cur, Page::Members);
    // Added only to `other`, so finding the mark "o" later proves that the cards were reloaded for
    // the team that took over.
    svc.addTerm(other, "o", "10.0.0.2", 22, "u", "p");
    ASSERT_TRUE(c.op(*app, cur, other));
    ASSERT_TRUE(settle());
    snap s = app->snapshot();
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.banner, "") << s.banner;
    uint64_t want = c.after == 0 ? 0 : c.after == 1 ? cur : other;
    if (c.after == 0) {
      // Other teams of earlier rows may remain; none of this row's.
      for (const auto& t : s.teams) EXPECT_TRUE(t.id != cur && t.id != other);
    } else {
      EXPECT_EQ(s.teamID, want);
    }
    EXPECT_EQ(std::filesystem::exists(sessionFile()), c.rewrites);
    if (c.after == 2) {
      ASSERT_EQ(s.terms.size(), 1u);
      EXPECT_EQ(s.terms[0].mark, "o");
      EXPECT_EQ(seen("GET", "/teams/" + id(other) + "/members").size(), 1u);  // page 1 reloads its members
    }
    // A team left by an earlier row may have become current instead, so this part is conditional.
    // The test after this one checks the case without any team directly.
    if (c.after == 0 && s.teamID == 0) {
      EXPECT_TRUE(s.terms.empty());
      EXPECT_TRUE(s.members.empty());
      EXPECT_FALSE(s.memberLoading);
    }
    // The check above is for mere existence, so a file left here would make the next row look as
    // if it had written one.
    std::filesystem::remove(sessionFile());
  }
}

TEST_F(RequestsTest, LeavingTheLastTeamLeavesNoCurrentTeam) {
  uint64_t boss = svc.addUser("boss@x", "Boss", "pw-123456");
  uint64_t only = svc.addTeam(boss, "Only");
  svc.addMember(only, w.user);
  signIn(w, only, Page::HostCards);
  {
    std::lock_guard lock(app->mu);
    // One blank entry in each list, so finding them empty afterwards shows that leaving the team
    // cleared them and not that they were never filled.
    app->terms = std::vector<Term>{Term{}};
    app->members = std::vector<Member>{Member{}};
  }
  ASSERT_TRUE(app->quitTeam(only));
  ASSERT_TRUE(settle());
  snap s = app->snapshot();
  EXPECT_EQ(s.teamID, 0u);
  EXPECT_EQ(s.teamCount, 0);
  EXPECT_TRUE(s.terms.empty());
  EXPECT_TRUE(s.members.empty());
  // The absence of a team is saved too; otherwise the file could keep naming the team just left.
  EXPECT_NE(readSessionFile().find("\"team_id\":0"), std::string::npos);
}

TEST_F(RequestsTest, AddTeamMakesTheNewTeamCurrentUnlessTheListFails) {
  uint64_t a = svc.addTeam(w.user, "A");
  signIn(w, a, Page::Teams);
  (void)app->teamNameEd.setText("Fresh");
  Reply refused = Reply::Status(502, "busy");
  // Only the next list request fails. The later addTeam gets the service's normal answer without
  // the script being removed.
  refused.times = 1;
  svc.script("GET", "/teams", refused);
  ASSERT_TRUE(app->addTeam("Fresh"));
  snap s = app->snapshot();
  // The team was created but the list could not be read, so the current team stays as it was.
  EXPECT_EQ(s.teamID, a);
  EXPECT_EQ(s.banner, "busy");
  // The typed name is kept after the failure, since nothing asks for the field to be emptied.
  EXPECT_FALSE(s.clearTeamName);
  // A and "Fresh": the failure came after the creation, so the service has a team that the
  // application has not listed yet.
  EXPECT_EQ(svc.withState([](auto& st) { return st.teams.size(); }), 2u);
  ASSERT_TRUE(app->addTeam("Fresh 2"));
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_EQ(s.teamName, "Fresh 2");
  EXPECT_EQ(s.page, Page::Teams);  // no team switch: the page stays
  EXPECT_TRUE(s.clearTeamName);
  EXPECT_EQ(s.banner, "");
  EXPECT_NE(readSessionFile().find("\"team_id\":" + id(s.teamID)), std::string::npos);
  EXPECT_EQ(seen("GET", "/teams/" + id(s.teamID) + "/terms").size(), 1u);
}

TEST_F(RequestsTest, OfTwoMemberLoadsOnlyTheLaterAnswerIsApplied) {
  uint64_t a = svc.addTeam(w.user, "A");
  signIn(w, a, Page::Members);
  auto gate = std::make_shared<Gate>();
  Reply held = Reply::Hold(gate);
  // Holds the first load only; with an unlimited hold the second one would wait at the same gate.
  held.times = 1;
  svc.script("GET", "/teams/*/members", held);
  app->spawn([this] { app->reloadMembers(); });
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; })) << "the first member load";
  // Added once the first request has arrived. The held answer has one member and the later one
  // two, so the size tells which was applied.
  svc.addMember(a, svc.addUser("late@x", "Late", "pw-123456"));
  app->reloadMembers();  // the second load answers first
  EXPECT_EQ(app->snapshot().members.size(), 2u);
  // Counted after the second load has finished, so a difference can come only from the held
  // answer.
  int before = redraws.load();
  gate->open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(redraws.load(), before);  // a stale answer draws nothing
  EXPECT_EQ(app->snapshot().members.size(), 2u);
  EXPECT_FALSE(app->snapshot().memberLoading);
}

TEST_F(RequestsTest, MembersWithoutATeamStopLoading) {
  signIn(w, 0, Page::Members);
  {
    std::lock_guard lock(app->mu);
    // Raised by hand, as if a load were pending. Without a team no answer will come to lower it,
    // so reloadMembers() has to do so itself.
    app->memberLoading = true;
  }
  app->reloadMembers();
  EXPECT_FALSE(app->snapshot().memberLoading);
}

TEST_F(RequestsTest, AHostListForATeamNoLongerCurrentOrAfterSignOutIsDropped) {
  uint64_t a = svc.addTeam(w.user, "A"), b = svc.addTeam(w.user, "B");
  svc.addTerm(a, "from a", "10.0.0.1", 22, "u", "p");
  for (bool signOut : {false, true}) {
    SCOPED_TRACE(signOut ? "signed out" : "team switched");
    signIn(w, a, Page::HostCards);
    {
      std::lock_guard lock(app->mu);
      // Empties the cards, so a host "from a" can appear only through the held answer.
      app->terms = {};
    }
    auto gate = std::make_shared<Gate>();
    Reply held = Reply::Hold(gate);
    held.times = 1;
    svc.script("GET", "/teams/" + id(a) + "/terms", held);
    app->spawn([this] { app->reloadTerms(); });
    ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; })) << "the host list";
    if (signOut)
      app->logout();
    else {
      std::lock_guard lock(app->mu);
      // Only the id changes and no load is started for b, so nothing but the check on the answer
      // keeps a's host out.
      app->teamID = b;
    }
    gate->open();
    ASSERT_TRUE(settle());
    // An empty list passes too: the rule is only that the late answer leaves nothing behind.
    for (const auto& t : app->snapshot().terms) EXPECT_NE(t.mark, "from a");
  }
}

TEST_F(RequestsTest, FinishMemberReloadsBothListsAndClosesTheEditView) {
  uint64_t a = svc.addTeam(w.user, "A");
  uint64_t bea = svc.addUser("bea@x", "Bea", "pw-123456");
  svc.addMember(a, bea);
  signIn(w, a, Page::Members);
  svc.clearRequests();
  {
    std::lock_guard lock(app->mu);
    app->banner = "info";
  }
  ASSERT_TRUE(app->saveMember(bea, "Bea B", "lead"));
  // The order is fixed: the write, then the members, then the team list.
  EXPECT_EQ(log(), (std::vector<std::string>{"PUT /teams/" + id(a) + "/members/" + id(bea),
                                             "GET /teams/" + id(a) + "/members", "GET /teams"}));
  snap s = app->snapshot();
  // Carries the id of the saved member rather than a plain flag; the edit view closes when a frame
  // applies it.
  EXPECT_EQ(s.closeMember, bea);
  EXPECT_EQ(s.banner, "");
  app->memberEditID = bea;
  app->applyOneShots(s);
  EXPECT_EQ(app->memberEditID, 0u);
}

TEST_F(RequestsTest, ARefusalOfTheServiceReachesTheBanner) {
  uint64_t boss = svc.addUser("boss@x", "Boss", "pw-123456");
  uint64_t t = svc.addTeam(boss, "T");
  svc.addMember(t, w.user);
  signIn(w, t, Page::Members);
  svc.clearRequests();
  // The user is a plain member of a team owned by boss, so the service refuses. The call still
  // returns true, because the request was made.
  ASSERT_TRUE(app->deleteMember(boss));
  snap s = app->snapshot();
  EXPECT_EQ(s.banner, "没有权限");
  EXPECT_TRUE(s.bannerBad);
  EXPECT_EQ(s.toastUntil, clk.now() + 4s);
  // Just the DELETE: after a refusal the lists are still right and are not fetched again.
  EXPECT_EQ(log().size(), 1u);  // nothing reloaded
  EXPECT_FALSE(s.busy);
}

TEST_F(RequestsTest, DeleteHostReloadsTheListAndTheCardsOfTheCurrentTeamOnly) {
  uint64_t a = svc.addTeam(w.user, "A"), b = svc.addTeam(w.user, "B");
  uint64_t ha = svc.addTerm(a, "a", "10.0.0.1", 22, "u", "p"), hb = svc.addTerm(b, "b", "10.0.0.2", 22, "u", "p");
  signIn(w, a, Page::TeamHosts);
  {
    std::lock_guard lock(app->mu);
    // The list page shows b while a stays current, so the first deletion concerns the list but not
    // the cards.
    app->hostTeamID = b;
  }
  svc.clearRequests();
  ASSERT_TRUE(app->deleteHost(b, hb));
  EXPECT_EQ(log(), (std::vector<std::string>{"DELETE /teams/" + id(b) + "/terms/" + id(hb),
                                             "GET /teams/" + id(b) + "/terms/all"}));
  {
    std::lock_guard lock(app->mu);
    app->hostTeamID = a;
  }
  svc.clearRequests();
  ASSERT_TRUE(app->deleteHost(a, ha));
  // Now the team is both listed and current, so both are fetched, the list before the cards. That
  // is the reverse of the order after createTerm, and the comparison depends on it.
  EXPECT_EQ(log(), (std::vector<std::string>{"DELETE /teams/" + id(a) + "/terms/" + id(ha),
                                             "GET /teams/" + id(a) + "/terms/all", "GET /teams/" + id(a) + "/terms"}));
}

TEST_F(RequestsTest, PageLoadersWithoutATeamSayTeamInvalid) {
  signIn(w, 0, Page::TeamPerm);
  app->reloadPerm(0);
  snap s = app->snapshot();
  EXPECT_FALSE(s.permLoading);
  EXPECT_EQ(s.banner, "团队无效");
  // Only the loading flag is checked: the banner from the permissions load is still standing and
  // would prove nothing here.
  app->reloadAudit("", "", "", {}, {});
  EXPECT_FALSE(app->snapshot().auditLoading);
}

TEST_F(RequestsTest, OpenPageResetsAndLoads) {
  uint64_t a = svc.addTeam(w.user, "A");
  signIn(w, a, Page::HostCards);
  app->accountOpen = app->inviteOn = app->hostConfirmOn = true;
  app->memberEditID = 3;
  (void)app->profileOldEd.setText("x");
  {
    std::lock_guard lock(app->mu);
    app->banner = "info";
    app->members = std::vector<Member>{Member{}};
  }
  app->openPage(Page::Members);
  // Checked before settle(), because the reset has to happen within the call. Left to the loading
  // task, the next frame could draw the old dialogs on the new page.
  EXPECT_FALSE(app->accountOpen || app->inviteOn || app->hostConfirmOn);
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_TRUE(app->profileOldEd.empty());
  ASSERT_TRUE(settle());
  snap s = app->snapshot();
  EXPECT_EQ(s.page, Page::Members);
  EXPECT_EQ(s.banner, "");
  EXPECT_EQ(s.members.size(), 1u);  // the owner, freshly loaded
  EXPECT_FALSE(s.memberLoading);
  app->openPage(Page::Profile);
  // Read at once, without settle() or applyOneShots(): the name comes from the user already in the
  // record.
  EXPECT_EQ(app->profileNameEd.text(), "Ann");
}

}  // namespace
}  // namespace kelvaro::desktop::testing

namespace kelvaro::desktop::testing {
namespace {

// Every changing request while another one runs: dropped without a trace.
TEST_F(RequestsTest, BusyDropsEveryChangingRequest) {
  uint64_t a = svc.addTeam(w.user, "A");
  uint64_t h = svc.addTerm(a, "h", "10.0.0.1", 22, "u", "p");
  signIn(w, a, Page::Members);
  {
    std::lock_guard lock(app->mu);
    app->banner = "standing";
  }
  // The ids are real, so busy is the only reason for these calls to be dropped. The same twelve
  // requests return true when the claim is free, even where they fail.
  struct Case {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"invite", [&] { return app->inviteMember("x@y"); }},
      {"save member", [&] { return app->saveMember(w.user, "n", "t"); }},
      {"hand over", [&] { return app->transferMember(w.user); }},
      {"remove member", [&] { return app->deleteMember(w.user); }},
      {"new team", [&] { return app->addTeam("T"); }},
      {"new host", [&] { return app->createTerm(a, "m", "1.1.1.1", 22, "u", "p"); }},
      {"change host", [&] { return app->updateTerm(a, h, "m", "1.1.1.1", 22, "u", "p"); }},
      {"delete host", [&] { return app->deleteHost(a, h); }},
      {"default team", [&] { return app->setDefaultTeam(a); }},
      {"leave team", [&] { return app->quitTeam(a); }},
      {"break up", [&] { return app->breakupTeam(a); }},
      {"rename", [&] { return app->renameTeam(a, "R"); }},
  };
  // Lives to the end of the test, so busy stays held through every call below, including the final
  // sign-in attempt.
  busyClaim held = app->claimBusy();
  ASSERT_TRUE(held);
  svc.clearRequests();
  // Taken after the claim, so a redraw caused by claiming busy is not charged to the dropped
  // calls.
  int before = redraws.load();
  for (auto& c : cases) EXPECT_FALSE(c.call()) << c.what;
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(redraws.load(), before);
  EXPECT_EQ(app->snapshot().banner, "standing");
  EXPECT_FALSE(app->submitAuth(false));
}

// Of two loads of a page, the earlier one answering last is dropped silently.
TEST_F(RequestsTest, StaleGenerationsTable) {
  uint64_t a = svc.addTeam(w.user, "A");
  // One host and one command up front, so the held answers are not empty and the lists differ by
  // size rather than by being filled at all.
  svc.addTerm(a, "h", "10.0.0.1", 22, "u", "p");
  svc.addCommand(a, 1, w.user, "ls", "", "2026-01-02T08:00:00Z");
  struct Case {
    const char* what;
    std::string path;
    std::function<void()> load;
    // load starts the request; loading and count pick out of a snapshot the flag and the list that
    // belong to it, so one loop serves all four loaders.
    std::function<bool(const snap&)> loading;
    std::function<size_t(const snap&)> count;
    std::function<void()> grow;  // changes the answer between the loads
  } cases[] = {
      {"members", "/teams/*/members", [&] { app->reloadMembers(); }, [](const snap& s) { return s.memberLoading; },
       [](const snap& s) { return s.members.size(); },
       [&] { svc.addMember(a, svc.addUser("m@x", "M", "pw-123456")); }},
      {"team host list", "/teams/*/terms/all", [&] { app->reloadHosts(); },
       [](const snap& s) { return s.hostLoading; }, [](const snap& s) { return s.hostTerms.size(); },
       [&] { svc.addTerm(a, "h2", "10.0.0.2", 22, "u", "p"); }},
      {"permissions", "/teams/*/permissions", [&] { app->reloadPerm(a); },
       [](const snap& s) { return s.permLoading; }, [](const snap& s) { return s.permMembers.size(); },
       [&] { svc.addMember(a, svc.addUser("p@x", "P", "pw-123456")); }},
      {"audit", "/teams/*/commands", [&] { app->reloadAudit("", "", "", {}, {}); },
       [](const snap& s) { return s.auditLoading; }, [](const snap& s) { return s.auditRows.size(); },
       [&] { svc.addCommand(a, 1, w.user, "pwd", "", "2026-01-02T09:00:00Z"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    signIn(w, a, Page::HostCards);
    {
      std::lock_guard lock(app->mu);
      // The host list and the audit page each keep a team of their own beside the current one. The
      // permissions loader gets its team as an argument instead.
      app->hostTeamID = a;
      app->auditTeamID = a;
    }
    auto gate = std::make_shared<Gate>();
    Reply held = Reply::Hold(gate);
    held.times = 1;
    svc.script("GET", c.path, held);
    app->spawn(c.load);
    ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; })) << "the first load";
    c.grow();  // the first load's answer was made before this: one fewer
    // Runs on this thread and is answered at once, since the single hold has been used up by the
    // first load.
    c.load();
    snap s = app->snapshot();
    EXPECT_FALSE(c.loading(s));
    // Measured, not written into the table, because the rows share one service: the member added
    // in the first row also counts among the permissions in the third.
    size_t later = c.count(s);
    EXPECT_GE(later, 1u);
    int before = redraws.load();
    gate->open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(redraws.load(), before);
    // Had the held answer been applied, the count would be one lower.
    EXPECT_EQ(c.count(app->snapshot()), later);
  }
}

// Typing "p" then "pw" into the command filter counts two loads in that
// order; on a busy machine the second's task may run first. The list must
// end with the answer for "pw", the text in the field, whichever answer
// comes last.
TEST_F(RequestsTest, TheAuditQueryTypedLastOwnsTheListWhicheverTaskRunsFirst) {
  uint64_t a = svc.addTeam(w.user, "A");
  svc.addTerm(a, "h", "10.0.0.1", 22, "u", "p");
  // "pwd" matches both queries and "ps" only the shorter one, so two rows would betray the answer
  // for "p".
  svc.addCommand(a, 1, w.user, "pwd", "", "2026-01-02T08:00:00Z");
  svc.addCommand(a, 1, w.user, "ps", "", "2026-01-02T09:00:00Z");
  signIn(w, a, Page::Audit);
  {
    std::lock_guard lock(app->mu);
    app->auditTeamID = a;
  }
  // The number is drawn when the text changes, not when the task starts. Drawn inside the task, it
  // would follow the order of running, and the older query could win.
  const int64_t typedFirst = app->beginAuditLoad();   // "p": both records
  const int64_t typedSecond = app->beginAuditLoad();  // "pw": one
  // Runs the later number first, the order that a busy machine can produce.
  app->reloadAudit(typedSecond, "", "", "pw", {}, {});
  ASSERT_EQ(app->snapshot().auditRows.size(), 1u);
  // Finishes last but carries the older number, so its two records are dropped and the single row
  // for "pw" stays.
  app->reloadAudit(typedFirst, "", "", "p", {}, {});
  snap s = app->snapshot();
  ASSERT_EQ(s.auditRows.size(), 1u) << "the answer for the query typed earlier replaced the later one's";
  EXPECT_EQ(s.auditRows[0].command, "pwd");
  // The dropped load must not leave the flag raised either, as no further answer is due to lower
  // it.
  EXPECT_FALSE(s.auditLoading);
}

}  // namespace
}  // namespace kelvaro::desktop::testing
