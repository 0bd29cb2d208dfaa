// The record under concurrent use (also built with ThreadSanitizer by
// scripts/test): snapshots against loaders and a transfer, the busy claim,
// the pairing in both orders, redraw requests and the session writer.
#include "fixture.h"

namespace kelvaro::desktop::testing {
namespace {

TEST(Race, EverySnapshotShowsOnePublishedListWhole) {
  auto app = newApp(nullptr, nullptr, "http://x");
  std::atomic<bool> stop{false};
  auto loader = [&](int salt) {
    for (uint64_t gen = 1; !stop; ++gen) {
      std::vector<Member> ms(1 + gen % 7);
      for (auto& m : ms) m.id = gen * 10 + salt;
      std::vector<fileItem> fs(1 + gen % 5);
      for (auto& f : fs) f.size = static_cast<int64_t>(gen * 10 + salt);
      {
        std::lock_guard lock(app->mu);
        app->members = std::move(ms);
        app->fileEntries = std::move(fs);
      }
      // Lets the frames take the lock between publishes: without it the
      // writers can hold it back for seconds, and a frame sees fewer lists.
      std::this_thread::yield();
    }
  };
  std::thread a(loader, 1), b(loader, 2);
  std::thread progress([&] {
    for (int64_t i = 0; !stop; ++i) {
      {
        std::lock_guard lock(app->mu);
        if (!app->fileUpload || app->fileUpload->errors.size() > 50) app->fileUpload = fileProgress{};
        app->fileUpload->done = i;
        app->fileUpload->bytes = i;
        app->fileUpload->errors.push_back("e");
      }
      std::this_thread::yield();
    }
  });
  for (int frame = 0; frame < 8000; ++frame) {
    snap s = app->snapshot();
    for (const auto& m : s.members) ASSERT_EQ(m.id, s.members[0].id) << "a mixture of two lists";
    for (const auto& f : s.fileEntries) ASSERT_EQ(f.size, s.fileEntries[0].size);
    if (s.fileUpload) {
      ASSERT_EQ(s.fileUpload->done, s.fileUpload->bytes);
      size_t n = s.fileUpload->errors.size();
      std::this_thread::yield();
      ASSERT_EQ(s.fileUpload->errors.size(), n);  // the copy is the frame's own
    }
  }
  stop = true;
  a.join();
  b.join();
  progress.join();
}

TEST(Race, OneBusyHolderAtATime) {
  auto app = newApp(nullptr, nullptr, "http://x");
  ui::Scheduler sched;
  app->win.store(&sched);
  std::atomic<int> inside{0}, maxInside{0}, claims{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        busyClaim c = app->claimBusy();
        if (!c) continue;
        int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        ++claims;
        --inside;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_GT(claims.load(), 0);
  EXPECT_FALSE(app->snapshot().busy);
}

class RaceApp : public AppTest {};

TEST_F(RaceApp, PairingFromManyTasksWritesEachOutputOnce) {
  auto w = user();
  uint64_t team = svc.addTeam(w.user, "T");
  uint64_t host = svc.addTerm(team, "h", "10.0.0.1", 22, "u", "p");
  signIn(w, team, Page::HostCards);
  svc.clearRequests();
  const int n = 40;
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) {
    uint64_t seq = 5000 + static_cast<uint64_t>(i);
    termview::Command rec;
    rec.seq = seq;
    rec.text = "cmd " + std::to_string(i);
    rec.echoWait = true;
    termview::Command late;
    late.seq = seq;
    late.echo = true;
    late.output = "out " + std::to_string(i);
    // Both halves at once, from two tasks, as the bridge hands them over.
    ts.emplace_back([&, rec] { app->reportCommand(team, host, rec); });
    ts.emplace_back([&, late] { app->reportCommand(team, host, late); });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(seen("PUT", "/teams/*/terms/*/commands/*").size(), static_cast<size_t>(n));
  std::lock_guard lock(app->echoMu);
  EXPECT_TRUE(app->echoID.empty());
  EXPECT_TRUE(app->echoWait.empty());
  auto records = svc.withState([](auto& st) { return st.commands; });
  ASSERT_EQ(records.size(), static_cast<size_t>(n));
  for (const auto& r : records) EXPECT_EQ(r.output.substr(4), r.command.substr(4));
}

TEST_F(RaceApp, ConcurrentSessionWritesEndWithTheLastOne) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) app->saveSession("tok", "a@x", "N", static_cast<uint64_t>(t * 100 + i), "http://s");
      app->invalidate();
    });
  for (auto& t : ts) t.join();
  app->saveSession("tok", "last@x", "", 1, "http://s");
  ASSERT_TRUE(app->sessionWriter.flush(10s));
  EXPECT_EQ(readSessionFile(), "{\"email\":\"last@x\",\"team_id\":1,\"url\":\"http://s\"}\n");
  app->clearSession();
  ASSERT_TRUE(app->sessionWriter.flush(10s));
  EXPECT_FALSE(std::filesystem::exists(sessionFile()));
  EXPECT_TRUE(tokens->snapshot().empty());
  EXPECT_GT(redraws.load(), 0);
}

TEST_F(RaceApp, PageLoadsRacingEachOtherAndASignOut) {
  auto w = user();
  uint64_t team = svc.addTeam(w.user, "T");
  signIn(w, team, Page::Members);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        app->reloadMembers();
        app->reloadTerms();
        app->reloadTeamList();
      }
    });
  for (int i = 0; i < 50; ++i) (void)app->snapshot();
  app->logout();
  for (auto& t : ts) t.join();
  ASSERT_TRUE(settle());
  snap s = app->snapshot();
  EXPECT_EQ(s.screen, Screen::SignIn);
  EXPECT_TRUE(s.terms.empty());
  EXPECT_TRUE(s.teams.empty());
}

// Closing the record while the service holds every answer: a loader, a
// changing request, a command report and a directory call from the bridge's
// threads. The close must not wait for the answers, and nothing of the record
// may run after it, neither the held tasks' follow-ups nor later bridge calls.
TEST_F(RaceApp, CloseWithRequestsInFlightEndsWithoutWaitingForThem) {
  auto w = user();
  uint64_t team = svc.addTeam(w.user, "T");
  uint64_t host = svc.addTerm(team, "h", "10.0.0.1", 22, "u", "p");
  signIn(w, team, Page::HostCards);
  app->wireBridge();
  ASSERT_TRUE(bridge->hook);
  ASSERT_TRUE(bridge->dir.List);
  auto gate = std::make_shared<Gate>();
  svc.script("GET", "/teams/*/terms", Reply::Hold(gate));
  svc.script("POST", "/teams", Reply::Hold(gate));
  svc.script("POST", "/teams/*/terms/*/commands", Reply::Hold(gate));
  const termview::CommandHook hook = bridge->hook;
  const termview::Directory dir = bridge->dir;

  app->spawn([a = app.get()] { a->reloadTerms(); });
  app->spawn([a = app.get()] { a->addTeam("U"); });
  termview::Command cmd;
  cmd.seq = 1;
  cmd.text = "ls";
  std::thread reporter([&] { hook(team, host, cmd); });
  std::optional<Result<std::vector<termview::Host>>> listed;
  std::thread lister([&] { listed = dir.List(team); });
  EXPECT_TRUE(waitFor([&] { return gate->arrived() == 4; }, 10s)) << "the four requests reach the service";

  // The held answers would come at the request deadline; the close ends
  // long before it.
  static_assert(kRequestDeadline >= 20s);
  const auto t0 = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  reporter.join();
  lister.join();
  ASSERT_TRUE(listed);
  EXPECT_FALSE(*listed) << "the directory call was cut short";

  // The record is gone: the bridge's calls are refused without touching it,
  // and the held answers start nothing.
  const size_t seen = svc.requestCount();
  hook(team, host, cmd);
  EXPECT_FALSE(dir.List(team));
  EXPECT_FALSE(dir.Open(team, host));
  gate->open();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(svc.requestCount(), seen) << "a request after the record was gone";
}

}  // namespace
}  // namespace kelvaro::desktop::testing
