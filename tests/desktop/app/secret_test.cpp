// The session token in the desktop's secret store: against a real
// gnome-keyring on a private session bus, and with no Secret Service at all.
#include "fixture.h"
#include "platform/secretstore.h"

namespace kelvaro::desktop::testing {
namespace {

// The keyring daemon registers on the bus shortly after it starts.
Status firstAnswer(platform::TokenStore& s) {
  // Clearing serves as the probe because it needs no stored entry, and it also empties the keyring
  // for the test that follows. The last status is kept, so a keyring that stays silent for ten
  // seconds hands the caller its final error.
  Status last;
  waitFor(
      [&] {
        last = s.clearAll();
        return last.ok();
      },
      10s);
  return last;
}

TEST(Keyring, OneTokenPerURLReplacedAndCleared) {
  auto store = platform::secretServiceStore();
  ASSERT_TRUE(firstAnswer(*store)) << "the Secret Service on the private bus";
  ASSERT_TRUE(store->put("http://a", "tok-a"));
  EXPECT_EQ(*store->get("http://a"), "tok-a");
  EXPECT_EQ(*store->get("http://b"), "");  // never used for another service
  ASSERT_TRUE(store->put("http://b", "tok-b"));
  EXPECT_EQ(*store->get("http://a"), "");  // one entry only
  EXPECT_EQ(*store->get("http://b"), "tok-b");
  ASSERT_TRUE(store->clearAll());
  EXPECT_EQ(*store->get("http://b"), "");
}

class KeyringApp : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    real = platform::secretServiceStore();
    ASSERT_TRUE(firstAnswer(*real));
    // The fixture keeps its own pointer to the store, so the test can ask the keyring directly and
    // give the same store to a second app.
    app->tokens = real;
  }
  std::shared_ptr<platform::TokenStore> real;
};

TEST_F(KeyringApp, SignInStoresTheTokenInTheKeyringAndANewRunRestoresIt) {
  auto w = user();
  uint64_t t = svc.addTeam(w.user, "T");
  (void)app->emailEd.setText("ann@x.test");
  (void)app->passEd.setText("pw-123456");
  ASSERT_TRUE(app->submitAuth(false));
  ASSERT_TRUE(settle());
  std::string bytes = readSessionFile();
  EXPECT_EQ(bytes.find("tok-"), std::string::npos) << bytes;
  std::string tok;
  {
    std::lock_guard lock(app->mu);
    tok = app->token;
  }
  EXPECT_EQ(*real->get(svc.url()), tok);

  // Building again replaces the app and its token store, so the keyring has to be set once more
  // before restore looks for the token.
  build(svc.url());  // the next start
  app->tokens = real;
  app->restore();
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().screen, Screen::Home);
  EXPECT_EQ(app->snapshot().teamID, t);

  app->logout();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(std::filesystem::exists(sessionFile()));
  EXPECT_EQ(*real->get(svc.url()), "");
}

// Reading must fail too, and not answer with an empty string, which is how a working keyring says
// that it holds no token for a URL.
TEST(NoSecretService, EveryCallFails) {
  auto store = platform::secretServiceStore();
  EXPECT_FALSE(store->put("http://a", "t"));
  EXPECT_FALSE(store->get("http://a"));
  EXPECT_FALSE(store->clearAll());
}

class NoServiceApp : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // There is no wait for a first answer here: it would use up its ten seconds on a service that
    // never comes.
    app->tokens = platform::secretServiceStore();
  }
};

TEST_F(NoServiceApp, TheTokenIsNotKeptAnywhereAndTheNextStartShowsSignIn) {
  auto w = user();
  svc.addTeam(w.user, "T");
  (void)app->emailEd.setText("ann@x.test");
  (void)app->passEd.setText("pw-123456");
  ASSERT_TRUE(app->submitAuth(false));
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().screen, Screen::Home);
  std::string bytes = readSessionFile();
  // Finding the address shows that the session file was written, so the missing token below is not
  // just the result of a missing file.
  EXPECT_NE(bytes.find("ann@x.test"), std::string::npos);
  EXPECT_EQ(bytes.find("tok-"), std::string::npos) << bytes;

  build(svc.url());
  app->tokens = platform::secretServiceStore();
  svc.clearRequests();
  app->restore();
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().screen, Screen::SignIn);
  // With no token to present, restore goes to the sign-in screen without asking the service
  // anything. The requests were cleared after the build, so the list covers restore alone.
  EXPECT_TRUE(svc.requests().empty());
}

}  // namespace
}  // namespace kelvaro::desktop::testing
