// The update check and the version shown.
#include "config/config.h"
#include "fixture.h"

namespace kelvaro::desktop::testing {
namespace {

// The running version is 1.3.1, so an equal, older or unreadable published version leaves the
// notice hidden. A leading v is accepted, and 2.0.0-beta counts as newer.
TEST_F(AppTest, PublishedVersionTable) {
  struct Case {
    const char* published;
    bool shown;
  } cases[] = {{"1.3.1", false}, {"1.3.0", false}, {"1.3", false},     {"garbage", false},
               {"1.3.2", true},  {"v1.4", true},   {"2.0.0-beta", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.published);
    build(svc.url());
    svc.setVersion(c.published);
    // Read after the build and before the fetch, so the difference below counts this fetch's
    // redraws and not those of earlier cases.
    int before = redraws.load();
    app->fetchPublishedVersion();
    snap s = app->snapshot();
    EXPECT_EQ(s.updateAvailable, c.shown);
    // The badge appears without any input: exactly one redraw when it does.
    EXPECT_EQ(redraws.load() - before, c.shown ? 1 : 0);
    EXPECT_EQ(s.banner, "");
    EXPECT_EQ(s.authNote, "");
  }
}

TEST_F(AppTest, ServiceDownLeavesTheNoticeHiddenAndSaysNothing) {
  svc.setVersion("9.9.9");
  svc.Stop();
  app->fetchPublishedVersion();
  snap s = app->snapshot();
  EXPECT_FALSE(s.updateAvailable);
  EXPECT_EQ(s.banner, "");
  EXPECT_EQ(s.authNote, "");
  EXPECT_EQ(redraws.load(), 0);
  ASSERT_TRUE(svc.Start());
}

TEST_F(AppTest, SignOutNeverHidesTheNotice) {
  svc.setVersion("1.4.0");
  app->fetchPublishedVersion();
  app->logout();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(app->snapshot().updateAvailable);
}

// "vV2" loses v and then V, and the 2 left gets a fresh v. "Vv2" loses just the V, since no small
// v comes first, so the remaining "v2" is shown as "vv2".
TEST(ShownVersion, OneVThenOneCapitalVDropped) {
  EXPECT_EQ(shownVersion(), "v1.3.1");
  EXPECT_EQ(shownVersionOf(" v1.3.1 "), "v1.3.1");
  EXPECT_EQ(shownVersionOf("vV2"), "v2");
  EXPECT_EQ(shownVersionOf("Vv2"), "vv2");
  EXPECT_EQ(shownVersionOf("vv2"), "vv2");
}

TEST_F(AppTest, OpenURLTrimsAndSkipsBlankAddresses) {
  // A blank address counts as success although nothing is opened, so the list stays empty.
  EXPECT_TRUE(app->openURL("  \t"));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(app->openOfficialSite());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::string(config::OfficialSite()));
  EXPECT_TRUE(app->openURL(" https://x.test/a \n"));
  EXPECT_EQ(opened[1], "https://x.test/a");
}

}  // namespace
}  // namespace kelvaro::desktop::testing
