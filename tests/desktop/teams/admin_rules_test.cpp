// The profile form checks, the permission candidates, the pop-up's
// placement and the page titles, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/teams/admin.h"

namespace kelvaro::desktop {
namespace {

// Calls the page rules directly, without a window, a frame or a service, and compares the text,
// key, rows or number they return. The checks share no state and can run in any order. Text limits
// are probed by repeating one character up to the limit and one past it, with Han characters
// showing whether a rule counts characters or bytes. Candidate lists are flattened into rows so
// that one comparison covers content and order.
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The limit of 32 counts characters, not bytes: 32 Han characters take 96 bytes and still pass,
// while 33 fail just as 33 Latin letters do.
TEST(ProfileRules, NameChecks) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"", "请填写名称"},
      {"Ann", ""},
      {times("汉", 32), ""},
      {times("汉", 33), "名称过长"},
      {times("a", 32), ""},
      {times("a", 33), "名称过长"},
  };
  for (const auto& c : cases) EXPECT_EQ(profileNameError(c.name), c.want) << c.name;
}

// The first two rows break other rules as well, yet expect the message for the empty current
// password, so that check has to come first.
TEST(ProfileRules, PasswordChecksCountBytesAndKeepSpaces) {
  struct Case {
    std::string cur, next, again, want;
  } cases[] = {
      {"", "x", "x", "请填写当前密码"},
      {"", "", "y", "请填写当前密码"},  // only the first failing check
      {"p", "12345", "12345", "密码需要 6 到 16 位"},
      {"p", times("a", 16), times("a", 16), ""},
      {"p", times("a", 17), times("a", 17), "密码需要 6 到 16 位"},
      {"p", times("汉", 6), times("汉", 6), "密码需要 6 到 16 位"},  // 18 bytes
      {"p", times("汉", 2), times("汉", 2), ""},                      // 6 bytes
      {"p", " abcdef ", " abcdef ", ""},
      {"p", " abcdef ", "abcdef", "两次输入的密码不一致"},
      {"p", "abcdef", "abcdeg", "两次输入的密码不一致"},
  };
  for (const auto& c : cases) EXPECT_EQ(profilePassError(c.cur, c.next, c.again), c.want) << c.next;
}

TEST(ProfileRules, StampStandsUntilItsTime) {
  // Five hours past the zero time, so that a default stamp lies clearly before "now".
  const TimePoint t0 = TimePoint{} + std::chrono::hours(5);
  EXPECT_FALSE(profileSaved(TimePoint{}, t0));
  EXPECT_TRUE(profileSaved(t0 + std::chrono::seconds(2), t0));
  // The stamp's end is exclusive: at the very moment it names, it no longer stands.
  EXPECT_FALSE(profileSaved(t0, t0));
  EXPECT_FALSE(profileSaved(t0, t0 + std::chrono::milliseconds(1)));
}

// ---- candidates ----------------------------------------------------------------------

struct Row {
  std::string type;
  uint64_t param;
  std::string text;
  // EXPECT_EQ on two vectors of rows needs this; a difference in type, parameter or text fails the
  // case.
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Row& r) { return o << r.type << "/" << r.param << "/" << r.text; }

// Roles are put before members, so the expected rows must be written in that order too.
std::vector<Row> rowsOf(const permCandidateLists& l) {
  std::vector<Row> out;
  for (const auto& c : l.roles) out.push_back({c.Type, c.Param, permChoiceText(c)});
  for (const auto& c : l.members) out.push_back({c.Type, c.Param, permChoiceText(c)});
  return out;
}

TEST(PermRules, CandidatesByQueryAndHolders) {
  std::vector<Member> members(3);
  members[0].id = 7;
  members[0].name = "Bob";
  members[0].email = "bob@y.com";
  members[1].id = 8;
  members[1].name = "Éva";
  members[1].email = "";
  // 2^60 + 3 cannot be held exactly by a double, so a detour through one would change the
  // parameter.
  members[2].id = (uint64_t(1) << 60) + 3;
  members[2].name = "Cy";
  members[2].email = "cy@团队.cn";
  // The holders' names differ from the candidates' texts for the same roles, so leaving out a
  // current holder cannot depend on the displayed name.
  service::PermHolder everyone{1, 0, "所有人", "everyone", true};
  service::PermHolder owner{2, 0, "团队所有者", "team_owner", true};
  service::PermHolder bob{3, 7, "Bob", "single_user", false};

  const Row all{"everyone", 0, "所有成员 (当前团队所有成员)"};
  const Row lead{"team_owner", 0, "团队负责人"};
  const Row rBob{"single_user", 7, "Bob (bob@y.com)"};
  // Without an e-mail the text is the bare name, with no empty brackets.
  const Row rEva{"single_user", 8, "Éva"};
  const Row rCy{"single_user", (uint64_t(1) << 60) + 3, "Cy (cy@团队.cn)"};

  struct Case {
    std::string q;
    std::vector<service::PermHolder> holders;
    std::vector<Row> want;
  } cases[] = {
      {"", {}, {all, lead, rBob, rEva, rCy}},
      {"", {everyone}, {lead, rBob, rEva, rCy}},
      {"", {owner}, {all, rBob, rEva, rCy}},
      {"", {everyone, owner}, {rBob, rEva, rCy}},
      {"", {bob}, {all, lead, rEva, rCy}},
      {" 成员 ", {}, {all}},  // through "当前团队所有成员", not the owner
      {"团队", {}, {all, lead, rCy}},  // both roles, and an e-mail holding it
      {"团队", {everyone, owner}, {rCy}},
      {"BOB", {}, {rBob}},
      {"BOB", {bob}, {}},
      {"éVA", {}, {rEva}},  // Unicode lower case
      {"\u3000y.COM ", {}, {rBob}},
      {"nomatch", {}, {}},
      {"nomatch", {everyone, owner}, {}},
  };
  for (const auto& c : cases) {
    // A fresh section for each case, so no holders carry over from the case before.
    PermSection sec;
    sec.key = "k";
    sec.holders = c.holders;
    EXPECT_EQ(rowsOf(permCandidates(members, c.q, sec)), c.want) << "query \"" << c.q << "\", " << c.holders.size()
                                                                 << " holders";
  }
}

TEST(PermRules, RowKeysDifferBySectionTypeAndParameter) {
  permChoice bob{"single_user", (uint64_t(1) << 60) + 3, "Bob", ""};
  // The number is 2^60 + 3 written out in full decimal.
  EXPECT_EQ(permAddKey("term_connect", bob), "term_connect/single_user/1152921504606846979");
  EXPECT_NE(permAddKey("a", bob), permAddKey("b", bob));
  EXPECT_EQ(permAddKey("a", permChoice{"everyone", 0, "所有成员", "当前团队所有成员"}), "a/everyone/0");
}

TEST(PermRules, TitlesAndPlacement) {
  Term t;
  t.id = 7;
  t.ip = "1.2.3.4";
  // An empty mark leaves its brackets in the title.
  EXPECT_EQ(hostPermTitle(t), "权限配置「」 1.2.3.4");
  t.mark = "web";
  EXPECT_EQ(hostPermTitle(t), "权限配置「web」 1.2.3.4");
  EXPECT_EQ(permTitleText(""), "权限配置");
  EXPECT_EQ(permTitleText("x"), "x");

  struct Case {
    // The gap passed below is 4. Below means y + fieldH + gap: 100 + 40 + 4 = 144. For y = 600 the
    // card would end at 644 + 200 = 844, past 700, so it goes above, to 600 - 4 - 200 = 396. For y
    // = 150 above would be -54, so it stays below at 194.
    int y, fieldH, cardH, pageH, want;
  } cases[] = {
      {100, 40, 200, 700, 144},  // below
      {600, 40, 200, 700, 396},  // no room below, room above
      {150, 40, 200, 300, 194},  // no room either way: below, running off the page
      {-30, 40, 100, 700, 14},   // partly under the title: below
      {204, 40, 200, 300, 0},    // above exactly at 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(permPopTop(c.y, c.fieldH, c.cardH, c.pageH, 4), c.want) << c.y << " " << c.pageH;
}

}  // namespace
}  // namespace kelvaro::desktop
