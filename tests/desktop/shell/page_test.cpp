// The page switch over the record and the service double: the same page
// twice reloads and drops the overtaken answer, the file session stays for
// the file page only, the banner goes and the toast time stays.
#include <gtest/gtest.h>

#include "tests/desktop/app/fixture.h"

namespace kelvaro::desktop::testing {
namespace {

class PageSwitch : public AppTest {};

TEST_F(PageSwitch, MembersTwiceLoadsTwiceAndKeepsOnlyTheSecondAnswer) {
  Who w = user();
  uint64_t team = svc.addTeam(w.user, "A");
  signIn(w, team, Page::HostCards);
  // The first load answers late, with a list that must never show.
  Reply stale = Reply::Json(R"({"members":[{"id":777,"name":"Stale","email":"stale@x.test"}]})");
  stale.delay = 600ms;
  stale.times = 1;
  svc.script("GET", "/teams/*/members", stale);
  app->openPage(Page::Members);
  ASSERT_TRUE(waitFor([&] { return seen("GET", "/teams/*/members").size() == 1; })) << "the first member load";
  app->openPage(Page::Members);
  ASSERT_TRUE(settle());
  EXPECT_EQ(seen("GET", "/teams/*/members").size(), 2u);
  snap s = app->snapshot();
  EXPECT_FALSE(s.memberLoading);
  ASSERT_EQ(s.members.size(), 1u);
  EXPECT_NE(s.members[0].name, "Stale");
  EXPECT_EQ(s.banner, "");
}

TEST_F(PageSwitch, TheFileSessionStaysForTheFilePageOnly) {
  Who w = user();
  uint64_t team = svc.addTeam(w.user, "A");
  signIn(w, team, Page::Files);
  int64_t gen = 0;
  {
    std::lock_guard lock(app->mu);
    app->fileOn = true;
    app->fileTitle = "web";
    gen = app->fileGen;
  }
  app->openPage(Page::Files);
  {
    std::lock_guard lock(app->mu);
    EXPECT_TRUE(app->fileOn) << "3 -> 3 keeps the session";
    EXPECT_EQ(app->fileGen, gen);
  }
  app->openPage(Page::HostCards);
  std::lock_guard lock(app->mu);
  EXPECT_FALSE(app->fileOn) << "3 -> 0 closes it";
  EXPECT_GT(app->fileGen, gen);
}

TEST_F(PageSwitch, TheBannerGoesAndTheToastTimeStays) {
  Who w = user();
  uint64_t team = svc.addTeam(w.user, "A");
  signIn(w, team, Page::HostCards);
  Error e("网络错误");
  app->bannerMsg(&e, "");
  const TimePoint until = app->snapshot().toastUntil;
  ASSERT_NE(until, TimePoint{});
  app->openPage(Page::HostCards);
  snap s = app->snapshot();
  EXPECT_EQ(s.banner, "");
  EXPECT_FALSE(s.bannerBad);
  EXPECT_EQ(s.toastUntil, until);
  EXPECT_EQ(s.page, Page::HostCards);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(seen("GET", "/teams/*/members").empty()) << "page 0 loads nothing";
}

}  // namespace
}  // namespace kelvaro::desktop::testing
