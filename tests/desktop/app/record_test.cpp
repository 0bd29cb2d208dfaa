// The application record: snapshot, busy rule, one-shots.
#include <gtest/gtest.h>

#include "desktop/app.h"

namespace kelvaro::desktop {
namespace {

Team team(uint64_t id, std::string name, bool def = false) {
  Team t;
  t.id = id;
  t.name = std::move(name);
  t.isDefault = def;
  return t;
}

TEST(Snapshot, TeamNameAndCount) {
  struct Case {
    uint64_t current;
    std::string name;
  } cases[] = {{7, "七"}, {9, ""}, {0, ""}};
  for (const auto& c : cases) {
    auto app = newApp(nullptr, nullptr, "http://x");
    {
      std::lock_guard lock(app->mu);
      app->teams = std::vector<Team>{team(5, "五"), team(7, "七"), team(7, "second seven")};
      app->teamID = c.current;
    }
    snap s = app->snapshot();
    EXPECT_EQ(s.teamName, c.name) << c.current;
    EXPECT_EQ(s.teamCount, 3);
  }
}

}  // namespace
}  // namespace kelvaro::desktop
