// The application record: snapshot, busy rule, one-shots, banner.
#include "fixture.h"

namespace kelvaro::desktop::testing {
namespace {

// Takes the name by value and moves it in. Fields other than these three are not set here, so a
// test that relies on one must set it itself.
Team team(uint64_t id, std::string name, bool def = false) {
  Team t;
  t.id = id;
  t.name = std::move(name);
  t.isDefault = def;
  return t;
}

TEST(Snapshot, TeamNameAndCount) {
  struct Case {
    // Id 9 belongs to no team in the list and 0 stands for no current team; both must give an
    // empty name, not a stale or first one.
    uint64_t current;
    std::string name;
  } cases[] = {{7, "七"}, {9, ""}, {0, ""}};
  for (const auto& c : cases) {
    auto app = newApp(nullptr, nullptr, "http://x");
    {
      // The inner braces release mu before snapshot() is called; no test in this file calls an App
      // method while holding it.
      std::lock_guard lock(app->mu);
      // Id 7 appears twice on purpose: the first match supplies the name, and the duplicate still
      // counts, so the count is 3.
      app->teams = std::vector<Team>{team(5, "五"), team(7, "七"), team(7, "second seven")};
      app->teamID = c.current;
    }
    snap s = app->snapshot();
    EXPECT_EQ(s.teamName, c.name) << c.current;
    EXPECT_EQ(s.teamCount, 3);
  }
}

TEST(Snapshot, KeepsItsListsAndTransferWhenTheRecordMovesOn) {
  auto app = newApp(nullptr, nullptr, "http://x");
  {
    std::lock_guard lock(app->mu);
    Member m;
    m.id = 1;
    app->members = std::vector<Member>{m};
    // Filled by position: the second value is done, read back as 1 below, and the last one is the
    // error list.
    app->fileUpload = fileProgress{false, 1, 3, 10, 30, "a", {"e1"}};
  }
  snap s = app->snapshot();
  {
    std::lock_guard lock(app->mu);
    Member a, b;
    a.id = 2;
    b.id = 3;
    app->members = std::vector<Member>{a, b};
    // The list above is replaced whole, but the transfer is changed in place. A snapshot that
    // merely pointed at the record's transfer would now show "e2" and a done of 2.
    app->fileUpload->errors.push_back("e2");
    app->fileUpload->done = 2;
  }
  ASSERT_EQ(s.members.size(), 1u);
  EXPECT_EQ(s.members[0].id, 1u);
  ASSERT_TRUE(s.fileUpload);
  EXPECT_EQ(s.fileUpload->errors, std::vector<std::string>{"e1"});
  EXPECT_EQ(s.fileUpload->done, 1);
}

// The editor's body (up to 2 MiB) is shared with the frames, not copied into
// each: snapshots point at the record's one buffer until the body changes.
TEST(Snapshot, SharesTheEditorBodyUntilItChanges) {
  auto app = newApp(nullptr, nullptr, "http://x");
  // 2 << 20 is 2097152 bytes, the full 2 MiB, so an accidental copy per frame would be as costly
  // as it can get.
  const std::string big(2u << 20, 'x');
  {
    std::lock_guard lock(app->mu);
    app->fileEditBody = big;
  }
  snap first = app->snapshot();
  snap second = app->snapshot();
  // Checked first because two null buffers would compare equal and let the sharing checks below
  // pass without any sharing.
  ASSERT_NE(first.fileEditBody.buffer(), nullptr);
  EXPECT_EQ(first.fileEditBody.buffer(), second.fileEditBody.buffer()) << "copied between two frames";
  EXPECT_EQ(first.fileEditBody.buffer(), app->fileEditBody.buffer()) << "copied out of the record";
  EXPECT_EQ(first.fileEditBody.size(), big.size());

  // The second row assigns equal text and still expects same() to be false: it tells whether two
  // bodies share a buffer, not whether their characters match. Content is compared separately with
  // ==.
  struct Case {
    const char* what;
    std::function<void(App&)> change;
    std::string want;
  } cases[] = {
      {"another text", [](App& a) { a.fileEditBody = std::string("y\n"); }, "y\n"},
      {"the same text again", [&](App& a) { a.fileEditBody = big; }, big},
      {"emptied", [](App& a) { a.fileEditBody.clear(); }, ""},
  };
  for (const auto& c : cases) {
    snap before = app->snapshot();
    // A separate std::string copy, so the later check compares the old frame with what it held
    // before the change and not with itself.
    const std::string old = before.fileEditBody;
    {
      std::lock_guard lock(app->mu);
      c.change(*app);
    }
    snap after = app->snapshot();
    EXPECT_FALSE(after.fileEditBody.same(before.fileEditBody)) << c.what;
    EXPECT_TRUE(after.fileEditBody == c.want) << c.what;
    EXPECT_TRUE(before.fileEditBody == old) << c.what << ": an older frame's text changed";
    // Once the change has been picked up, the next snapshot shares again; a change costs one new
    // buffer, not one per frame.
    EXPECT_TRUE(app->snapshot().fileEditBody.same(after.fileEditBody)) << c.what;
  }
}

TEST(NewApp, Fields) {
  auto app = newApp(nullptr, nullptr, "http://x");
  EXPECT_EQ(app->portEd.text(), "22");
  for (Editor* ed : {&app->passEd, &app->secretEd, &app->profileOldEd, &app->profileNewEd, &app->profileAgainEd})
    EXPECT_EQ(ed->mask, U'\u2022');
  // Guards against a mask applied to all editors alike: an ordinary field keeps 0.
  EXPECT_EQ(app->emailEd.mask, 0);
  for (Editor* ed : {&app->emailEd, &app->inviteEd, &app->profileAgainEd, &app->fileNameEd, &app->fileMoveEd}) {
    EXPECT_TRUE(ed->singleLine);
    EXPECT_TRUE(ed->submit);
  }
  // Being single-line does not imply submit: these filter and search fields are one line high too,
  // yet leave submit off.
  for (Editor* ed : {&app->searchEd, &app->hostSearchEd, &app->auditCommandEd, &app->permEd[2]}) {
    EXPECT_TRUE(ed->singleLine);
    EXPECT_FALSE(ed->submit);
  }
  EXPECT_EQ(app->auditHourEd.maxLen, 2);
  EXPECT_EQ(app->auditMinEd.filter, U"0123456789");
  EXPECT_EQ(app->auditMinEd.alignment, ui::EditAlign::Middle);
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_EQ(app->snapshot().screen, Screen::SignIn);
}

TEST(Invalidate, NothingBeforeTheWindowThenOneRequestEach) {
  auto app = newApp(nullptr, nullptr, "http://x");
  app->invalidate();  // no window yet: nothing, no crash
  ui::Scheduler sched;
  // Atomic because the waker runs on whichever thread calls invalidate(), here the thread t and
  // not the test's own.
  std::atomic<int> n{0};
  sched.setWaker([&] { ++n; });
  app->win.store(&sched);
  std::thread t([&] { app->invalidate(); });
  t.join();
  // Exactly one: the call made before the window existed was not saved up, and storing the
  // scheduler did not wake it either.
  EXPECT_EQ(n.load(), 1);
  EXPECT_TRUE(sched.takeRedraw());
}

TEST(Busy, ClaimedOnceClearedOnEveryPathIncludingAnException) {
  auto app = newApp(nullptr, nullptr, "http://x");
  {
    busyClaim a = app->claimBusy();
    ASSERT_TRUE(a);
    // A refused claim is still an object, but tests false. Both go out of scope at the closing
    // brace, after which busy must be down.
    busyClaim b = app->claimBusy();
    EXPECT_FALSE(b);
    EXPECT_TRUE(app->snapshot().busy);
  }
  EXPECT_FALSE(app->snapshot().busy);
  try {
    // Unwinding destroys c before the handler is entered, so the release depends on the claim's
    // destructor and not on code after the request.
    busyClaim c = app->claimBusy();
    throw std::runtime_error("boom");
  } catch (...) {
  }
  EXPECT_FALSE(app->snapshot().busy);
  EXPECT_TRUE(app->claimBusy());
}

// Without a service client every changing request ends in the one error,
// with busy released and the session as it was.
TEST(Busy, WithoutAClientEveryChangingRequestSaysSo) {
  struct Case {
    const char* what;
    // The rows expect true although the request fails: the result says that the call got past the
    // busy rule, not that the service carried it out.
    std::function<void(App&)> call;
  } cases[] = {
      {"invite", [](App& a) { EXPECT_TRUE(a.inviteMember("x@y")); }},
      {"save member", [](App& a) { EXPECT_TRUE(a.saveMember(3, "n", "t")); }},
      {"hand over", [](App& a) { EXPECT_TRUE(a.transferMember(3)); }},
      {"remove member", [](App& a) { EXPECT_TRUE(a.deleteMember(3)); }},
      {"new team", [](App& a) { EXPECT_TRUE(a.addTeam("T")); }},
      {"new host", [](App& a) { EXPECT_TRUE(a.createTerm(7, "m", "1.1.1.1", 22, "u", "p")); }},
      {"change host", [](App& a) { EXPECT_TRUE(a.updateTerm(7, 4, "m", "1.1.1.1", 22, "u", "p")); }},
      {"delete host", [](App& a) { EXPECT_TRUE(a.deleteHost(7, 4)); }},
      {"default team", [](App& a) { EXPECT_TRUE(a.setDefaultTeam(7)); }},
      {"leave team", [](App& a) { EXPECT_TRUE(a.quitTeam(7)); }},
      {"break up", [](App& a) { EXPECT_TRUE(a.breakupTeam(7)); }},
      {"rename", [](App& a) { EXPECT_TRUE(a.renameTeam(7, "R")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each row, so a banner left by the row before cannot satisfy this one's
    // check.
    auto app = newApp(nullptr, nullptr, "http://x");
    {
      std::lock_guard lock(app->mu);
      app->token = "tok";
      app->teamID = 7;
    }
    c.call(*app);
    snap s = app->snapshot();
    EXPECT_EQ(s.banner, "无法连接服务器");
    EXPECT_TRUE(s.bannerBad);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.teamID, 7u);
  }
}

TEST_F(AppTest, TwoSubmitsInOneFrameSendOneRequestAndTheNextIsAcceptedAfterwards) {
  user("bob@x.test", "Bob");
  // While the gate is closed the login stays unanswered, which keeps the first submit in progress
  // during the next two calls.
  auto gate = std::make_shared<Gate>();
  svc.script("POST", "/login", Reply::Hold(gate));
  (void)app->emailEd.setText("bob@x.test");
  (void)app->passEd.setText("wrong");
  {
    std::lock_guard lock(app->mu);
    app->banner = "standing";
  }
  // Returns while the login is still held, so busy has to be claimed in the call itself. If the
  // background task claimed it, a second submit in the same frame could slip through.
  EXPECT_TRUE(app->submitAuth(false));
  EXPECT_FALSE(app->submitAuth(false));
  EXPECT_FALSE(app->submitAuth(true));
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; })) << "the login request";
  gate->open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(seen("POST", "/login").size(), 1u);
  EXPECT_TRUE(seen("POST", "/register").empty());
  snap s = app->snapshot();
  EXPECT_FALSE(s.busy);
  // A failed sign-in reports in authNote and leaves the banner alone, which is why "standing" was
  // put there beforehand.
  EXPECT_EQ(s.authNote, "邮箱或密码错误");
  EXPECT_EQ(s.banner, "standing");
  svc.clearScripts();
  EXPECT_TRUE(app->submitAuth(false));
  ASSERT_TRUE(settle());
  // The request log was not cleared, so 2 is the first login plus this one.
  EXPECT_EQ(seen("POST", "/login").size(), 2u);
}

TEST_F(AppTest, FillProfileSetAgainBetweenSnapshotAndClearSurvivesForTheNextFrame) {
  {
    std::lock_guard lock(app->mu);
    app->fillProfile = "old";
    app->closeMember = 5;
  }
  // The id equals the closeMember set above, so applying the snapshot closes this member's view
  // and also resets its tab and confirmation.
  app->memberEditID = 5;
  app->memberTab = 2;
  app->memberConfirmOn = true;
  snap s = app->snapshot();
  {
    // Written after s was taken and before it is applied, as a background task might do between
    // two steps of one frame.
    std::lock_guard lock(app->mu);
    app->fillProfile = "new";
    app->closeMember = 6;
  }
  // Acts on the values carried by s, "old" and 5, but must not wipe the record's newer "new" and
  // 6. Clearing the fields unconditionally would lose them.
  app->applyOneShots(s);
  EXPECT_EQ(app->profileNameEd.text(), "old");
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_EQ(app->memberTab, 0);
  EXPECT_FALSE(app->memberConfirmOn);
  snap next = app->snapshot();
  EXPECT_EQ(next.fillProfile, "new");
  EXPECT_EQ(next.closeMember, 6u);
  app->applyOneShots(next);
  EXPECT_EQ(app->profileNameEd.text(), "new");
  // With nothing set in between, applying next did clear the record, so each value takes effect
  // once.
  snap last = app->snapshot();
  EXPECT_EQ(last.fillProfile, "");
  EXPECT_EQ(last.closeMember, 0u);
}

TEST_F(AppTest, OneShotFlagsEmptyTheirFieldsAndClear) {
  (void)app->secretEd.setText("s3cret");
  app->secretVisible = true;
  (void)app->inviteEd.setText("x@y");
  (void)app->teamNameEd.setText("team");
  (void)app->profileOldEd.setText("a");
  (void)app->profileNewEd.setText("b");
  app->profileNewVisible = true;
  {
    std::lock_guard lock(app->mu);
    // clearProfilePass covers both the old and the new password field. The secret and new-password
    // flags also turn visibility off, so the next entry does not start out readable.
    app->clearPass = app->clearInvite = app->clearTeamName = app->clearProfilePass = true;
  }
  app->applyOneShots(app->snapshot());
  EXPECT_TRUE(app->secretEd.empty());
  EXPECT_FALSE(app->secretVisible);
  EXPECT_TRUE(app->inviteEd.empty());
  EXPECT_TRUE(app->teamNameEd.empty());
  EXPECT_TRUE(app->profileOldEd.empty() && app->profileNewEd.empty());
  EXPECT_FALSE(app->profileNewVisible);
  snap s = app->snapshot();
  EXPECT_FALSE(s.clearPass || s.clearInvite || s.clearTeamName || s.clearProfilePass);
}

TEST_F(AppTest, BannerKinds) {
  Error err("坏了");
  app->bannerMsg(&err, "");
  snap s = app->snapshot();
  EXPECT_EQ(s.banner, "坏了");
  EXPECT_TRUE(s.bannerBad);
  // Measured on the fixture's clock clk, so the four seconds can be compared exactly.
  EXPECT_EQ(s.toastUntil, clk.now() + 4s);
  app->dismissError();
  s = app->snapshot();
  EXPECT_EQ(s.banner, "");
  EXPECT_EQ(s.toastUntil, TimePoint{});
  app->bannerMsg(nullptr, "info");
  // Dismissing removes an error together with its toast time, but an informational banner stays:
  // only the bad kind is dismissed here.
  app->dismissError();
  EXPECT_EQ(app->snapshot().banner, "info");
  EXPECT_FALSE(app->snapshot().bannerBad);
}

}  // namespace
}  // namespace kelvaro::desktop::testing
