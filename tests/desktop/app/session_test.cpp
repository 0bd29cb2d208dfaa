// Sign-in, registration, restore, sign-out, team switch and the stored session.
#include <algorithm>
#include <cstdlib>

#include "fixture.h"
#include "load_scale.h"
#include "platform/paths.h"

namespace kelvaro::desktop::testing {
namespace {

// A request without the header gives an empty string, so rows that expect no token can compare
// with "" directly.
std::string authOf(const RecordedRequest& r) { return r.header("Authorization").value_or(""); }

TEST(PickTeam, PreferredThenDefaultThenFirstThenNone) {
  auto t = [](uint64_t id, bool def) {
    Team x;
    x.id = id;
    x.isDefault = def;
    return x;
  };
  // A preferred team that is in the list wins even over the default (3 over 2). An id that is not
  // in the list, such as 9 or 0, falls back to the first team marked default, so 2 wins although 3
  // is marked as well, then to the first team. An empty list gives 0 whatever is preferred.
  struct Case {
    std::vector<Team> teams;
    uint64_t preferred, want;
  } cases[] = {
      {{t(1, false), t(2, true), t(3, false)}, 3, 3},
      {{t(1, false), t(2, true), t(3, true)}, 9, 2},
      {{t(1, false), t(2, false)}, 9, 1},
      {{t(1, false), t(2, true)}, 0, 2},
      {{}, 4, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(App::pickTeam(c.teams, c.preferred), c.want);
}

// Each row: the stored file (and secret), what loads, and what the visit sends.
TEST_F(AppTest, SessionFileRows) {
  auto w = user();
  const std::string U = svc.url();
  // The team id covers the whole unsigned 64-bit range: 18446744073709551615 loads unchanged,
  // while -1 or the text "7" makes the whole load fail, even with a good token in the store.
  // Unknown keys are ignored and missing ones load as empty or 0.
  struct Case {
    const char* what;
    std::string file;
    // Tokens are keyed by service URL and looked up under the URL named in the file. In the
    // "missing keys" row that URL is empty, so the token stored under U is not found.
    std::map<std::string, std::string> secret;
    bool loads;
    diskSession want;
    bool visitWithToken;
  } cases[] = {
      {"stored", R"({"email":"a@x","name":"A","team_id":7,"url":")" + U + R"("})", {{U, w.token}}, true,
       {w.token, "a@x", "A", 7, U}, true},
      {"url mismatch", R"({"email":"a@x","team_id":7,"url":"http://other"})", {{"http://other", w.token}}, true,
       {w.token, "a@x", "", 7, "http://other"}, false},
      {"token for another url only", R"({"email":"a@x","url":")" + U + R"("})", {{"http://other", w.token}}, true,
       {"", "a@x", "", 0, U}, false},
      {"empty token", R"({"email":"a@x","url":")" + U + R"("})", {}, true, {"", "a@x", "", 0, U}, false},
      {"missing keys", "{}", {{U, w.token}}, true, {"", "", "", 0, ""}, false},
      {"unknown keys", R"({"email":"a@x","x":[1],"team_id":18446744073709551615,"url":")" + U + R"(","y":null})",
       {{U, w.token}}, true, {w.token, "a@x", "", 18446744073709551615ull, U}, true},
      {"negative team", R"({"team_id":-1,"url":")" + U + R"("})", {{U, w.token}}, false, {}, false},
      {"team as text", R"({"team_id":"7","url":")" + U + R"("})", {{U, w.token}}, false, {}, false},
      {"broken json", R"({"email":"a@x",)", {{U, w.token}}, false, {}, false},
      {"not an object", R"(["a"])", {{U, w.token}}, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build(U);
    writeSessionFile(c.file);
    {
      std::lock_guard lock(tokens->mu);
      // The map is replaced as a whole under the lock, so nothing from the row before can satisfy
      // this one.
      tokens->items = c.secret;
    }
    auto got = app->loadSession();
    // This has to stop the test on a mismatch, because the fields below are read through a result
    // that holds a value only when the load succeeded.
    ASSERT_EQ(got.ok(), c.loads);
    if (c.loads) {
      EXPECT_EQ(got->token, c.want.token);
      EXPECT_EQ(got->email, c.want.email);
      EXPECT_EQ(got->name, c.want.name);
      EXPECT_EQ(got->teamID, c.want.teamID);
      EXPECT_EQ(got->url, c.want.url);
    }
    svc.clearRequests();
    // The visit is checked right after the call, before settle, so reportOpen must have sent it by
    // the time it returns. One visit is expected in each row, also where the stored file does not
    // load.
    app->reportOpen();
    auto visits = seen("POST", "/visit");
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(authOf(visits[0]), c.visitWithToken ? "Bearer " + w.token : "");
    ASSERT_TRUE(settle());
  }
}

TEST_F(AppTest, LegacyPlainTokenMovesToTheSecretStoreAndOutOfTheFileAtOnce) {
  auto w = user();
  for (bool storeUp : {true, false}) {
    SCOPED_TRACE(storeUp ? "secret store" : "no secret store");
    build(svc.url());
    // The store goes down before the load, so in the second round the move of the token out of the
    // file meets a store that refuses it.
    tokens->down = !storeUp;
    {
      std::lock_guard lock(tokens->mu);
      tokens->items.clear();
    }
    writeSessionFile(R"({"token":")" + w.token + R"(","email":"a@x","team_id":3,"url":")" + svc.url() + R"("})");
    auto got = app->loadSession();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->token, w.token);  // this run still uses it
    // The file is rewritten in the background, so its bytes can be judged only after the app has
    // settled.
    ASSERT_TRUE(settle());
    std::string bytes = readSessionFile();
    EXPECT_EQ(bytes.find(w.token), std::string::npos) << bytes;
    // The key has to go along with its value: an emptied "token" entry would still fail here. The
    // team id checked next shows that the rest of the session survived the rewrite.
    EXPECT_EQ(bytes.find("token"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"team_id\":3"), std::string::npos) << bytes;
    auto stored = tokens->snapshot();
    if (storeUp) {
      EXPECT_EQ(stored[svc.url()], w.token);
      EXPECT_EQ(app->loadSession()->token, w.token);
    } else {
      EXPECT_TRUE(stored.empty());
      // With the store down the token lives on in this run's memory alone. A second load finds it
      // neither in the file nor in the store, so the user signs in again at the next start, which
      // is the price of not leaving it in plain text.
      EXPECT_EQ(app->loadSession()->token, "");
    }
  }
}

TEST_F(AppTest, SavedFileKeysAndModesOverAnOldWorldReadableFile) {
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // The platform's own folder lookup replaces the fixture's, so the folder's mode is handled by
  // the real code and not by the test's setup.
  app->configDir = [] { return platform::userConfigDir(); };
  std::filesystem::create_directories(dir + "/kelvaro");
  ::chmod((dir + "/kelvaro").c_str(), 0755);
  writeSessionFile("{}");
  ::chmod(sessionFile().c_str(), 0644);
  // With a mask of 0 the system takes no permission bits away, so the 0600 and 0700 expected below
  // must come from the code itself. The mask belongs to the whole process and the write happens in
  // the background, so it stays at 0 until the writer has been flushed.
  mode_t old = ::umask(0);
  app->saveSession("tok-secret", "a@x", "", 42, "http://svc");
  bool flushed = app->sessionWriter.flush(10s);
  ::umask(old);
  // The flush result is asserted only after the mask is restored; an assertion that fails returns
  // at once and would leave the mask at 0 for later tests.
  ASSERT_TRUE(flushed);
  // The whole text is compared: an empty name leaves its key out, and the token does not appear.
  // The second save below, with a name, brings the key back.
  EXPECT_EQ(readSessionFile(), "{\"email\":\"a@x\",\"team_id\":42,\"url\":\"http://svc\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(sessionFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir + "/kelvaro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The temporary name beside the session file must be gone once the write is complete.
  EXPECT_FALSE(std::filesystem::exists(sessionFile() + ".tmp"));
  EXPECT_EQ(tokens->snapshot()["http://svc"], "tok-secret");
  app->saveSession("t", "a@x", "Ann", 1, "http://svc");
  ASSERT_TRUE(app->sessionWriter.flush(10s));
  EXPECT_EQ(readSessionFile(), "{\"email\":\"a@x\",\"name\":\"Ann\",\"team_id\":1,\"url\":\"http://svc\"}\n");
  ::unsetenv("XDG_CONFIG_HOME");
}

// The configuration folder is a link to a shared folder: signing in leaves
// that folder as it was, says so once on stderr, and stores no session, so
// the next start shows the sign-in screen.
TEST_F(AppTest, ALinkedConfigFolderIsNeitherTightenedNorWrittenInto) {
  const std::string shared = dir + "/shared";
  std::filesystem::create_directories(shared);
  // Writable by everyone with the sticky bit set, as /tmp usually is. Tightening it to 0700 would
  // lock other users out, and the mode check further down would notice.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  { std::ofstream(shared + "/other") << "theirs"; }
  std::filesystem::create_directories(dir + "/config");
  std::filesystem::create_directory_symlink(shared, dir + "/config/kelvaro");
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  // The destructor clears the variable on every way out, including the early return of a failed
  // ASSERT, so later tests do not inherit this folder.
  struct Unset {
    ~Unset() { ::unsetenv("XDG_CONFIG_HOME"); }
  } unset;
  // The callback holds a plain pointer to the current app, so it has to be installed again after
  // each build; the one made for the old app goes away with it.
  auto useRealFolder = [this] {
    App* a = app.get();
    app->configDir = [a] { return a->userConfigFolder(); };
  };
  useRealFolder();
  auto w = user("ann@x.test", "Ann");
  svc.addTeam(w.user, "One");
  (void)app->emailEd.setText("ann@x.test");
  (void)app->passEd.setText("pw-123456");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app->submitAuth(false));
  ASSERT_TRUE(waitFor([&] { return app->snapshot().screen == Screen::Home; })) << "signed in all the same";
  ASSERT_TRUE(settle());
  app->selectTeam(0);  // a second write attempt: still said only once
  app->saveSession("t", "ann@x.test", "Ann", 1, svc.url());
  ASSERT_TRUE(settle());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(dir + "/config/kelvaro: is a symbolic link"), std::string::npos) << said;
  // Each message ends in a newline, so a single newline in the captured text means one message for
  // three attempts to save: the sign-in, the team change and the direct call.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  struct stat st {};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u) << "the shared folder keeps its mode";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(shared)) names.push_back(e.path().filename().string());
  // The exact list rules out a session file as well as a temporary one left behind in the shared
  // folder.
  EXPECT_EQ(names, std::vector<std::string>{"other"});
  EXPECT_TRUE(tokens->snapshot().empty()) << "without a folder of its own no session is kept at all";

  build(svc.url());
  useRealFolder();
  app->restore();
  EXPECT_EQ(app->snapshot().screen, Screen::SignIn);
}

// The service is plain http under a name that is not loopback (the double,
// which the client is told to find at 127.0.0.1): the password and the
// stored token stay here, with the reason on the sign-in screen, until
// KELVARO_ALLOW_HTTP=1 allows it.
TEST_F(AppTest, PlainHTTPToARemoteNameNeitherSignsInNorRestoresUnlessAllowed) {
  auto w = user("ann@x.test", "Ann");
  svc.addTeam(w.user, "One");
  const std::string port = std::to_string(svc.port());
  const std::string url = "http://brovane.test:" + port;
  struct Unset {
    ~Unset() { ::unsetenv("KELVARO_ALLOW_HTTP"); }
  } unset;
  auto startByName = [&](bool optIn) {
    if (optIn) ::setenv("KELVARO_ALLOW_HTTP", "1", 1);
    else ::unsetenv("KELVARO_ALLOW_HTTP");
    service::ClientOptions o;
    // The permission is read from the environment here, so the variable has to be set or cleared
    // before this line.
    o.allowPlainHTTP = service::plainHTTPAllowed();
    // The entry has the form host:port:address. It sends the connection to the local double while
    // the URL keeps its remote name, and that name is what the plain http rule judges.
    o.resolve = {"brovane.test:" + port + ":127.0.0.1"};
    auto c = service::Client::New(url, o);
    ASSERT_TRUE(c);
    client = std::make_shared<service::Client>(std::move(*c));
    build(url);
  };
  auto noTokenSent = [&] {
    // The check covers every recorded request and not just the visit, so a token sent along with
    // any other call would show up too.
    for (const auto& r : svc.requests()) EXPECT_FALSE(r.header("Authorization")) << r.method << " " << r.path;
  };

  startByName(false);
  svc.clearRequests();
  (void)app->emailEd.setText("ann@x.test");
  (void)app->passEd.setText("pw-123456");
  ASSERT_TRUE(app->submitAuth(false));
  ASSERT_TRUE(settle());
  snap s = app->snapshot();
  EXPECT_EQ(s.screen, Screen::SignIn);
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.authNote, service::kErrPlainHTTP);
  EXPECT_TRUE(seen("POST", "/login").empty()) << "the password never left";

  // A session stored for that URL is not restored, and the visit report
  // goes without its token; file and token are kept.
  writeSessionFile(R"({"email":"ann@x.test","team_id":0,"url":")" + url + R"("})");
  // The token is stored under the exact URL that the client uses, so a missing token cannot be the
  // reason why restore stops.
  ASSERT_TRUE(tokens->put(url, w.token));
  startByName(false);
  svc.clearRequests();
  app->reportOpen();
  app->restore();
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_EQ(s.screen, Screen::SignIn);
  EXPECT_EQ(s.authNote, service::kErrPlainHTTP);
  // The report itself still goes out once; what the rule holds back is the token.
  EXPECT_EQ(seen("POST", "/visit").size(), 1u);
  EXPECT_TRUE(seen("GET", "/teams").empty());
  noTokenSent();
  EXPECT_TRUE(std::filesystem::exists(sessionFile()));
  // A refusal must not cost the user the session: the restore under the opt-in below depends on
  // this file and this token still being there.
  EXPECT_EQ(tokens->snapshot()[url], w.token);

  // Allowed: the same name restores and signs in like any service.
  startByName(true);
  svc.clearRequests();
  app->restore();
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_EQ(s.screen, Screen::Home);
  EXPECT_EQ(s.authNote, "");
  ASSERT_FALSE(seen("GET", "/teams").empty());
  // The Host header shows that the request went out under the remote name, so it was the opt-in
  // that let it pass and not a loopback address.
  EXPECT_EQ(seen("GET", "/teams")[0].header("Host").value_or(""), "brovane.test:" + port);
  app->logout();
  ASSERT_TRUE(settle());
  (void)app->emailEd.setText("ann@x.test");
  (void)app->passEd.setText("pw-123456");
  ASSERT_TRUE(app->submitAuth(false));
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().screen, Screen::Home);
  // The requests were last cleared before the allowed restore, so this counts the manual sign-in
  // alone and shows that restoring does not log in again.
  EXPECT_EQ(seen("POST", "/login").size(), 1u);
}

// A secret store whose every change takes a while (a keyring on a loaded
// machine, or one waiting for an unlock prompt).
class SlowTokenStore final : public platform::TokenStore {
 public:
  // The wrapped store is shared with the test, which can look into it directly and see at once
  // whether a slow removal has really happened.
  SlowTokenStore(std::shared_ptr<platform::TokenStore> inner, std::chrono::milliseconds delay)
      : inner_(std::move(inner)), delay_(delay) {}
  // Reading is not slowed down, so a delay seen in a test comes from a change to the store.
  Result<std::string> get(const std::string& url) override { return inner_->get(url); }
  Status put(const std::string& url, const std::string& token) override {
    std::this_thread::sleep_for(delay_);
    return inner_->put(url, token);
  }
  Status clearAll() override {
    std::this_thread::sleep_for(delay_);
    return inner_->clearAll();
  }

 private:
  std::shared_ptr<platform::TokenStore> inner_;
  std::chrono::milliseconds delay_;
};

// The end of the process after a sign-out: the stored session's removal and
// the notice to the service are waited for, but never longer than allowed.
TEST_F(AppTest, TheProcessEndWaitsABoundedMomentForTheSignOut) {
  struct Case {
    const char* name;
    std::chrono::milliseconds store, budget;
    bool noticeHangs, done;
  };
  // In the first row both delays fit the budget even one after the other: 300 + 300 = 600 ms of
  // 1500. In the second the keyring needs 1500 ms and the notice stays held, so the wait must give
  // up after 500 ms and report false. At a load scale of 1 its limit is 500 + 400 = 900 ms, still
  // well short of the keyring's 1500.
  const Case cases[] = {
      {"a slow keyring and a slow service", 300ms, 1500ms, false, true},
      {"a keyring that hangs and a notice that never returns", 1500ms, 500ms, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = user(std::string(c.name).substr(0, 1) + "@x.test", "Ann");
    uint64_t team = svc.addTeam(w.user, "One");
    build(svc.url());
    signIn(w, team);
    // The token goes into the fast inner store before the slow wrapper is put in place, so the
    // setup costs no delay and there is something for the sign-out to remove.
    ASSERT_TRUE(tokens->put(svc.url(), w.token));
    app->tokens = std::make_shared<SlowTokenStore>(tokens, c.store);
    auto gate = std::make_shared<Gate>();
    svc.clearScripts();
    svc.script("POST", "/logout", c.noticeHangs ? Reply::Hold(gate) : Reply::Delay(300ms));
    writeSessionFile("{}");

    // Timed from the sign-out, which starts the keyring's removal: a loaded
    // machine may run part of it before the wait begins.
    const auto t0 = std::chrono::steady_clock::now();
    app->logout();
    const bool done = app->finishBeforeExit(c.budget);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(done, c.done);
    // Past the budget only by a thread's wake-up, which a loaded machine
    // (the run's load factor, as scripts/test sets it) delays.
    EXPECT_LT(took, c.budget + 400ms * kelvaro::testing::loadScale()) << "never much past the budget";
    if (c.done) {
      EXPECT_GE(took, 300ms) << "the slow keyring was waited for";
      EXPECT_TRUE(tokens->snapshot().empty());
      EXPECT_FALSE(std::filesystem::exists(sessionFile()));
      EXPECT_EQ(seen("POST", "/logout").size(), 1u);
    }
    // The held notice must be released before settle, which would otherwise wait for a reply that
    // cannot come. It is opened in both rows, though only the second one holds a request on it.
    gate->open();
    ASSERT_TRUE(settle());
  }
}

TEST_F(AppTest, SaveNeverWritesThroughALink) {
  std::filesystem::create_directories(dir + "/kelvaro");
  std::string victim = dir + "/victim";
  { std::ofstream(victim) << "keep"; }
  std::filesystem::create_symlink(victim, sessionFile());
  // Both the final name and the temporary one point at the victim. A save that opened either of
  // them and followed the link would overwrite "keep".
  std::filesystem::create_symlink(victim, sessionFile() + ".tmp");
  EXPECT_FALSE(app->loadSession());  // a link is no stored session
  app->saveSession("t", "a@x", "", 1, "http://svc");
  ASSERT_TRUE(app->sessionWriter.flush(10s));
  std::ifstream f(victim);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "keep");
  // The link has been replaced by a regular file and not followed, which is why the new session
  // can be read here while the victim keeps its text.
  EXPECT_FALSE(std::filesystem::is_symlink(sessionFile()));
  EXPECT_NE(readSessionFile().find("a@x"), std::string::npos);
}

TEST_F(AppTest, SignInEntersHomeStoresTheSessionAndStaysBusyUntilTheHostsArrive) {
  auto w = user("ann@x.test", "Ann");
  uint64_t t1 = svc.addTeam(w.user, "One");
  svc.addTerm(t1, "web", "10.0.0.1", 22, "root", "pw");
  auto gate = std::make_shared<Gate>();
  svc.script("GET", "/teams/*/terms", Reply::Hold(gate));
  (void)app->emailEd.setText("ann@x.test");
  (void)app->passEd.setText("pw-123456");
  ASSERT_TRUE(app->submitAuth(false));
  // One arrival means that the request has reached the service and is held there, so the snapshot
  // below shows the state between entering the home screen and having the hosts.
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 1; })) << "the first host list request";
  snap s = app->snapshot();
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.screen, Screen::Home);
  EXPECT_EQ(s.teamID, t1);
  EXPECT_EQ(s.page, Page::HostCards);
  EXPECT_EQ(s.fillProfile, "Ann");
  gate->open();
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_FALSE(s.busy);
  ASSERT_EQ(s.terms.size(), 1u);
  std::string bytes = readSessionFile();
  EXPECT_NE(bytes.find("\"team_id\":" + std::to_string(t1)), std::string::npos);
  auto stored = tokens->snapshot();
  // There is exactly one entry, so the first one is the token of this sign-in; it is looked for in
  // the file's bytes and its key is compared with the service URL.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(bytes.find(stored.begin()->second), std::string::npos);
  EXPECT_EQ(stored.begin()->first, svc.url());
}

TEST_F(AppTest, RegistrationShowsTheNoticeAndStoresNothing) {
  (void)app->emailEd.setText("new@x.test");
  (void)app->passEd.setText("pw-123456");
  (void)app->nameEd.setText("New");
  ASSERT_TRUE(app->submitAuth(true));
  ASSERT_TRUE(settle());
  snap s = app->snapshot();
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(s.pendingLogin);
  EXPECT_EQ(s.authInfo, "验证邮件已发送，请打开邮件中的链接后再登录。");
  EXPECT_EQ(s.authNote, "");
  EXPECT_EQ(s.screen, Screen::SignIn);
  EXPECT_FALSE(std::filesystem::exists(sessionFile()));
  // The count takes in every call to the store, so a registration may not even clear it, let alone
  // put something there.
  EXPECT_EQ(tokens->calls(), 0);
  ASSERT_EQ(seen("POST", "/register").size(), 1u);
  EXPECT_EQ(seen("POST", "/register")[0].json()["name"], "New");
}

// One restore with its faults. The stored file always says "Ann", so any other service name stands
// for a change made since the last run. A stored team of 999 exists nowhere and plays the stale
// id.
struct RestoreCase {
  const char* what;
  bool teamsFail = false;
  bool profileFail = false;
  std::string serviceName = "Ann";  // the name the service holds
  uint64_t storedTeam = 0;          // 0: the first team's id
  bool noTeams = false;
};

TEST_F(AppTest, RestoreTable) {
  RestoreCase cases[] = {
      {"teams fail", true},
      {"profile fails", false, true, "Renamed"},
      {"name changed", false, false, "Renamed"},
      {"stale team only", false, false, "Ann", 999},
      {"no teams", false, false, "Ann", 0, true},
      {"name emptied at the service", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc.clearScripts();
    svc.clearRequests();
    // The service double keeps its users from row to row. The row's own memory address goes into
    // the e-mail so that each row gets a user, and teams, of its own.
    auto w = user(std::string("ann+") + std::to_string(svc.requestCount() + reinterpret_cast<uintptr_t>(&c)) +
                      "@x.test",
                  c.serviceName);
    uint64_t first = 0, def = 0;
    if (!c.noTeams) {
      first = svc.addTeam(w.user, "First");
      def = svc.addTeam(w.user, "Second");
      // The default is the second team on purpose: landing on the first one then proves that the
      // stored id was honoured, and landing on the second that the fallback was taken.
      svc.withState([&](auto& st) { st.defaultTeam[w.user] = def; return 0; });
    }
    uint64_t stored = c.storedTeam ? c.storedTeam : first;
    std::string email = svc.withState([&](auto& st) { return st.user(w.user)->email; });
    build(svc.url());
    std::string file = R"({"email":")" + email + R"(","name":"Ann","team_id":)" + std::to_string(stored) +
                       R"(,"url":")" + svc.url() + R"("})";
    writeSessionFile(file);
    {
      std::lock_guard lock(tokens->mu);
      tokens->items = {{svc.url(), w.token}};
    }
    if (c.teamsFail) svc.script("GET", "/teams", Reply::Status(500, "down"));
    if (c.profileFail) svc.script("GET", "/me", Reply::Status(500, "down"));
    app->restore();
    ASSERT_TRUE(settle());
    snap s = app->snapshot();
    EXPECT_EQ(s.banner, "");
    EXPECT_EQ(s.authNote, "");
    std::string after = readSessionFile();
    if (c.teamsFail) {
      // Without the team list there is no home screen to show, but the failure may be passing, so
      // the stored file stays byte for byte as it was and a later start can try again.
      EXPECT_EQ(s.screen, Screen::SignIn);
      EXPECT_EQ(after, file);
      continue;
    }
    EXPECT_EQ(s.screen, Screen::Home);
    if (c.noTeams) {
      EXPECT_EQ(s.teamID, 0u);
      EXPECT_EQ(s.page, Page::Teams);
    } else {
      EXPECT_EQ(s.teamID, c.storedTeam ? def : first);
      EXPECT_EQ(s.page, Page::HostCards);
      EXPECT_EQ(seen("GET", "/teams/*/terms").size(), 1u);
    }
    // A failed profile request is not fatal: the name from the file stays in use. In that row the
    // service holds "Renamed", yet "Ann" is expected.
    std::string wantName = c.profileFail ? "Ann" : c.serviceName;
    {
      std::lock_guard lock(app->mu);
      EXPECT_EQ(app->name, wantName);
      EXPECT_EQ(app->token, w.token);
    }
    // An emptied name counts as a change like any other, so the last row rewrites the file as
    // well. A profile that could not be read changes nothing and leaves it alone.
    bool rewritten = wantName != "Ann";
    if (rewritten)
      EXPECT_NE(after, file);
    else
      EXPECT_EQ(after, file);  // a team change alone does not rewrite
    EXPECT_TRUE(app->emailEd.empty());
    EXPECT_TRUE(app->passEd.empty());
  }
}

TEST_F(AppTest, ARestoreThatEndsAfterAManualSignInLeavesTheManualSession) {
  auto stored = user("old@x.test", "Old");
  svc.addTeam(stored.user, "Old team");
  auto fresh = user("new@x.test", "New");
  uint64_t freshTeam = svc.addTeam(fresh.user, "New team");
  writeSessionFile(R"({"email":"old@x.test","url":")" + svc.url() + R"("})");
  {
    std::lock_guard lock(tokens->mu);
    tokens->items = {{svc.url(), stored.token}};
  }
  auto gate = std::make_shared<Gate>();
  gate->arrive();  // count from 1 so the first hold is visible as 2
  Reply held = Reply::Hold(gate);
  // The hold applies once, to the restore's profile request; the manual sign-in that follows must
  // get its own answer while the first is still waiting.
  held.times = 1;
  svc.script("GET", "/me", held);
  // Restore runs as a task because it will sit in the held request, while this thread goes on to
  // sign in by hand.
  app->spawn([this] { app->restore(); });
  ASSERT_TRUE(waitFor([&] { return gate->arrived() == 2; })) << "the restore's profile request";
  (void)app->emailEd.setText("new@x.test");
  (void)app->passEd.setText("pw-123456");
  ASSERT_TRUE(app->submitAuth(false));
  ASSERT_TRUE(waitFor([&] { return app->snapshot().teamID == freshTeam && !app->snapshot().busy; }))
      << "the manual sign-in";
  // The manual sign-in is complete by now, so the restore is certain to finish last. Its late
  // answer about the old user must not overwrite the address, the team or the name.
  gate->open();
  ASSERT_TRUE(settle());
  snap s = app->snapshot();
  EXPECT_EQ(s.email, "new@x.test");
  EXPECT_EQ(s.teamID, freshTeam);
  std::lock_guard lock(app->mu);
  EXPECT_EQ(app->name, "New");
}

TEST_F(AppTest, SelectTeamPaths) {
  auto w = user();
  uint64_t a = svc.addTeam(w.user, "A"), b = svc.addTeam(w.user, "B");
  // The current team and an unknown one change nothing and write nothing.
  signIn(w, a, Page::Members);
  svc.clearRequests();
  // Neither id may cause a request, a call to the token store or a session file. The token store
  // is untouched so far because the fixture's sign-in does not go through it.
  for (uint64_t id : {a, uint64_t(999)}) {
    app->selectTeam(id);
    ASSERT_TRUE(settle());
    EXPECT_EQ(app->snapshot().teamID, a);
    EXPECT_EQ(tokens->calls(), 0);
    EXPECT_FALSE(std::filesystem::exists(sessionFile()));
    EXPECT_TRUE(svc.requests().empty());
  }
  // On the members page: the members of the new team are loaded (held back
  // until the loading state is seen: a quick load may end before it).
  auto gate = std::make_shared<Gate>();
  Reply held = Reply::Hold(gate);
  held.times = 1;
  svc.script("GET", "/teams/*/members", held);
  app->memberEditID = 4;
  app->selectTeam(b);
  // The edit is dropped and the loading flag raised before selectTeam returns, while the member
  // request is still held, so the old team's edit does not stay open over the new team's list.
  EXPECT_EQ(app->memberEditID, 0u);
  EXPECT_TRUE(app->snapshot().memberLoading);
  gate->open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(seen("GET", "/teams/" + std::to_string(b) + "/members").size(), 1u);
  EXPECT_EQ(seen("GET", "/teams/" + std::to_string(b) + "/terms").size(), 1u);
  EXPECT_FALSE(app->snapshot().memberLoading);
  EXPECT_NE(readSessionFile().find("\"team_id\":" + std::to_string(b)), std::string::npos);
  // On the file page: back to the cards, the file session ended.
  {
    std::lock_guard lock(app->mu);
    app->page = Page::Files;
    app->fileOn = true;
    // An unconnected connection object is enough here: the test needs something that is not null
    // to see that the switch lets go of it.
    app->fileConn = wrapSshConn(std::make_shared<sshsess::Conn>());
  }
  app->fileDeleteOn = true;
  int64_t gen = 0;
  {
    std::lock_guard lock(app->mu);
    gen = app->fileGen;
  }
  app->selectTeam(a);
  ASSERT_TRUE(settle());
  snap s = app->snapshot();
  EXPECT_EQ(s.page, Page::HostCards);
  EXPECT_FALSE(s.fileOn);
  EXPECT_FALSE(app->fileDeleteOn);
  std::lock_guard lock(app->mu);
  EXPECT_EQ(app->fileConn, nullptr);
  // The counter goes up by exactly one for the switch, which is why its value was read just
  // before.
  EXPECT_EQ(app->fileGen, gen + 1);
}

TEST_F(AppTest, OpenTeamHomeOpensTheCardsOfTheCurrentTeamToo) {
  auto w = user();
  uint64_t a = svc.addTeam(w.user, "A");
  signIn(w, a, Page::Teams);
  app->teamActionID = a;
  // Selecting the current team does nothing, as the test above shows, but opening its home must
  // still leave the teams page and close the team's action state.
  app->openTeamHome(a);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->teamActionID, 0u);
  EXPECT_EQ(app->snapshot().page, Page::HostCards);
}

TEST_F(AppTest, LogoutClearsTheSessionEverywhereAndKeepsWhatTheSignInFormMayKeep) {
  // Never signed in: nothing is sent.
  app->logout();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(seen("POST", "/logout").empty());

  auto w = user();
  uint64_t a = svc.addTeam(w.user, "A");
  signIn(w, a, Page::Audit);
  // A stored file and token have to exist first, or the checks that both are gone would pass
  // without any removal.
  app->saveSession(w.token, "ann@x.test", "Ann", a, svc.url());
  ASSERT_TRUE(settle());
  (void)app->emailEd.setText("ann@x.test");
  (void)app->passEd.setText("pw-123456");
  (void)app->profileNameEd.setText("Ann");
  app->permOpen = 2;
  app->auditDetailOn = true;
  {
    // These values fall into two groups. The update flag, the notice text and the member counter
    // must outlive the sign-out, while the audit rows and the host team id belong to the session
    // and must go.
    std::lock_guard lock(app->mu);
    app->updateAvailable = true;
    app->authInfo = "info";
    app->auditRows = std::vector<CommandRecord>{CommandRecord{}};
    app->auditTeamID = a;
    app->hostTeamID = a;
    app->memberGen = 7;
  }
  // Output for a record arrives just before the sign-out. Whatever is still waiting to be matched
  // must be dropped with the session, as the check of echoWait below demands.
  app->applyEcho(w.token, a, 1, 77, "late output");
  app->logout();
  ASSERT_TRUE(settle());
  snap s = app->snapshot();
  EXPECT_EQ(s.screen, Screen::SignIn);
  EXPECT_EQ(s.page, Page::HostCards);
  EXPECT_EQ(s.teamID, 0u);
  EXPECT_TRUE(s.teams.empty() && s.auditRows.empty());
  EXPECT_EQ(s.hostTeamID, 0u);
  EXPECT_TRUE(s.updateAvailable);
  EXPECT_EQ(s.authInfo, "info");
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->token, "");
    // The counter keeps its 7 instead of starting again at 0, so numbers used before the sign-out
    // are not handed out a second time.
    EXPECT_EQ(app->memberGen, 7);
  }
  EXPECT_EQ(app->emailEd.text(), "ann@x.test");
  EXPECT_TRUE(app->passEd.empty());
  EXPECT_TRUE(app->profileNameEd.empty());
  // The value -1 means that nothing is open; 0 would not do as the cleared state here.
  EXPECT_EQ(app->permOpen, -1);
  EXPECT_FALSE(app->auditDetailOn);
  EXPECT_FALSE(std::filesystem::exists(sessionFile()));
  EXPECT_TRUE(tokens->snapshot().empty());
  {
    std::lock_guard lock(app->echoMu);
    EXPECT_TRUE(app->echoWait.empty());
  }
  auto out = seen("POST", "/logout");
  ASSERT_EQ(out.size(), 1u);
  // The notice carries the old token although the app's own copy is already empty, so logout has
  // to take the token aside before it clears the session.
  EXPECT_EQ(authOf(out[0]), "Bearer " + w.token);
}

}  // namespace
}  // namespace kelvaro::desktop::testing
