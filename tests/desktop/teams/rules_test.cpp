// The pure rules of the team and member pages: filters, empty texts, local
// days, the card's rights and placement, the confirm texts, the form checks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "desktop/teams/teams.h"

namespace kelvaro::desktop {
namespace {

// The three flags are positional, in the order owner, admin, termAdmin: `team(1, "a", false, true,
// true)` is a non-owner holding both rights. Fields not set here keep their defaults.
Team team(uint64_t id, std::string name, bool owner = false, bool admin = false, bool termAdmin = false) {
  Team t;
  t.id = id;
  t.name = std::move(name);
  t.isOwner = owner;
  t.admin = admin;
  t.termAdmin = termAdmin;
  return t;
}

// Keeps the list order, so comparing the result checks the order filterTeams returns as well as
// which teams pass.
std::vector<std::string> names(const std::vector<Team>& v) {
  std::vector<std::string> out;
  for (auto& t : v) out.push_back(t.name);
  return out;
}

// Switches the time zone of the whole process for one scope, then puts the earlier setting back so
// that later tests are unaffected.
struct ScopedTZ {
  explicit ScopedTZ(const char* tz) {
    const char* old = getenv("TZ");
    had = old != nullptr;
    // Copied before setenv below, which may invalidate the pointer getenv returned.
    if (had) prev = old;
    setenv("TZ", tz, 1);
    // Makes the C library reread TZ; localtime_r, for one, need not do so by itself.
    tzset();
  }
  ~ScopedTZ() {
    // An unset TZ is restored as unset, not as an empty string, because the C library treats the
    // two differently.
    if (had)
      setenv("TZ", prev.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had = false;
  std::string prev;
};

TEST(TeamRules, DaysAreLocalAndEmptyForNone) {
  // 86400 is midnight UTC on 2 January 1970, still the evening of the 1st in New York. 1767225600
  // is midnight UTC on 1 January 2026; an hour earlier it is 23:00 on 31 December in UTC but
  // already 07:00 on the 1st in Shanghai. Zero and negative seconds give an empty text.
  struct Case {
    const char* tz;
    int64_t sec;
    const char* want;
  } cases[] = {
      {"UTC", 86400, "1970-01-02"},         {"Asia/Shanghai", 86400, "1970-01-02"},
      {"America/New_York", 86400, "1970-01-01"}, {"UTC", 0, ""},
      {"UTC", -5, ""},                      {"Asia/Shanghai", 1767225600 - 3600, "2026-01-01"},
      {"UTC", 1767225600 - 3600, "2025-12-31"},
  };
  for (const Case& c : cases) {
    // Must be constructed before formatDay runs; being local to the loop body, it restores the
    // zone before the next case.
    ScopedTZ tz(c.tz);
    EXPECT_EQ(formatDay(c.sec), c.want) << c.tz << " " << c.sec;
  }
}

TEST(TeamRules, ScaleText) {
  // -1 reads as unlimited, while 0 is an ordinary number.
  EXPECT_EQ(formatScale(-1), "不限");
  EXPECT_EQ(formatScale(0), "0");
  EXPECT_EQ(formatScale(25), "25");
}

TEST(TeamRules, FilterAndEmptyText) {
  // The third name starts with Greek capitals, so the Latin query "AB" finds only "xaby", while
  // "σαβ" finds it by case folding beyond ASCII. Blanks around a query are dropped, the
  // ideographic space included.
  std::vector<Team> ts = {team(1, "xaby"), team(2, "Ops"), team(3, "ΣΑΒ团队")};
  struct Case {
    const char* q;
    std::vector<std::string> want;
    const char* empty;
  } cases[] = {
      {"", {"xaby", "Ops", "ΣΑΒ团队"}, "还没有团队"},
      {"  \u3000", {"xaby", "Ops", "ΣΑΒ团队"}, "还没有团队"},
      {"AB", {"xaby"}, "没有匹配的团队"},
      {" OPS ", {"Ops"}, "没有匹配的团队"},
      {"σαβ", {"ΣΑΒ团队"}, "没有匹配的团队"},
      {"zzz", {}, "没有匹配的团队"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(filterTeams(ts, c.q)), c.want) << c.q;
    // The text depends on the query alone, so it is checked even where teams match.
    EXPECT_EQ(teamEmptyText(c.q), c.empty) << c.q;
  }
  EXPECT_TRUE(filterTeams({}, "").empty());
}

TEST(TeamRules, CardRightsTable) {
  auto labels = [](const Team& t) {
    std::vector<std::string> out;
    for (teamItem it : teamItemsShown(t)) out.push_back(teamItemLabel(it));
    return out;
  };
  using V = std::vector<std::string>;
  // Ownership alone brings the audit list and swaps leaving for dissolving.
  EXPECT_EQ(labels(team(1, "a", true)), (V{"默认团队", "修改团队名", "审计列表", "解散团队"}));
  EXPECT_EQ(labels(team(1, "a")), (V{"默认团队", "修改团队名", "退出团队"}));
  EXPECT_EQ(labels(team(1, "a", false, true, true)),
            (V{"默认团队", "修改团队名", "权限配置", "主机列表", "审计列表", "退出团队"}));
  // Owner and admin both grant the audit list, yet it appears once.
  EXPECT_EQ(labels(team(1, "a", true, true, false)), (V{"默认团队", "修改团队名", "权限配置", "审计列表", "解散团队"}));
  EXPECT_EQ(labels(team(1, "a", false, false, true)), (V{"默认团队", "修改团队名", "主机列表", "退出团队"}));
}

// Only the sheet width and body height vary. bodyW differs from the sheet widths used, so a
// fallback to it shows in the result.
teamMenuGeom geom(int sheetW, int bodyH) {
  teamMenuGeom g;
  g.sheetW = sheetW;
  g.bodyW = 900;
  g.bodyH = bodyH;
  g.actionW = 112;
  g.pad = 16;
  g.buttonW = 56;
  g.rowH = 48;
  g.buttonH = 28;
  g.gap = 4;
  return g;
}

TEST(TeamRules, CardPlacement) {
  // The card's right edge meets the button's: L = W − 112 + 16 + (80 − 56)/2.
  EXPECT_EQ(teamMenuX(geom(1000, 700), 148), 1000 - 112 + 16 + 12 + 56 - 148);
  // No sheet width yet: the body's.
  EXPECT_EQ(teamMenuX(geom(0, 700), 148), 900 - 112 + 16 + 12 + 56 - 148);
  // A sheet narrower than the card: x = 0; no width at all: 0.
  EXPECT_EQ(teamMenuX(geom(100, 700), 148), 0);
  // With the fallback width gone too, nothing is left to align to.
  auto g0 = geom(0, 700);
  g0.bodyW = 0;
  EXPECT_EQ(teamMenuX(g0, 148), 0);
  // Never past the sheet's right edge: W = 150, L = 66, x = 0+? → clamped to W − cw.
  EXPECT_EQ(teamMenuX(geom(150, 700), 60), 150 - 112 + 16 + 12 + 56 - 60);
  // The button spans 66 to 122, so the card starts at 62 and ends at 122.
  EXPECT_LE(teamMenuX(geom(150, 700), 60) + 60, 150);

  // Row 1 at the top: below the button (T = 48 + 10, below = T + 28 + 4).
  EXPECT_EQ(teamMenuY(geom(1000, 700), 1, 0, 0, 200), 48 + 10 + 28 + 4);
  // Near the bottom: above when it fits there.
  const int r = 13, T = r * 48 + 10;
  EXPECT_EQ(teamMenuY(geom(1000, 700), r, 0, 0, 200), T - 4 - 200);
  // Scrolled: the first visible item and its offset count.
  EXPECT_EQ(teamMenuY(geom(1000, 700), r, 5, 20, 200), (r - 5) * 48 - 20 + 10 + 28 + 4);
  // Fits neither way: below, even past the bottom.
  EXPECT_EQ(teamMenuY(geom(1000, 100), 1, 0, 0, 200), 48 + 10 + 28 + 4);
  // No height known: below.
  EXPECT_EQ(teamMenuY(geom(1000, 0), r, 0, 0, 200), T + 28 + 4);
}

TEST(TeamRules, ConfirmTexts) {
  std::vector<Team> ts = {team(7, ""), team(8, "Ops")};
  auto q = teamConfirmTexts(ts, 8, true);
  EXPECT_EQ(q.title, "退出团队");
  EXPECT_EQ(q.message, "确定退出「Ops」？");
  EXPECT_EQ(q.ok, "退出");
  auto b = teamConfirmTexts(ts, 7, false);
  EXPECT_EQ(b.title, "解散团队");
  EXPECT_EQ(b.message, "确定解散「」？成员将无法再访问。");
  EXPECT_EQ(b.ok, "解散");
  // An unknown id gets a generic name, whereas team 7, found but unnamed, keeps its empty
  // brackets.
  EXPECT_EQ(teamConfirmTexts(ts, 99, true).message, "确定退出「该团队」？");
}

Member member(uint64_t id, std::string name, std::string email) {
  Member m;
  m.id = id;
  m.name = std::move(name);
  m.email = std::move(email);
  return m;
}

TEST(MemberRules, FilterLabelsAndEmptyTextPrecedence) {
  std::vector<Member> ms = {member(1, "Zoë", "zoe@x"), member(2, "李雷", ""), member(3, "Bob", "BOB@Y.COM")};
  auto ids = [&](std::string_view q) {
    std::vector<uint64_t> out;
    for (auto& m : filterTeamMembers(ms, q)) out.push_back(m.id);
    return out;
  };
  using V = std::vector<uint64_t>;
  // Case folding covers Ë as well as ASCII letters.
  EXPECT_EQ(ids("ZOË"), (V{1}));
  EXPECT_EQ(ids("bob@y"), (V{3}));
  EXPECT_EQ(ids("x"), (V{1}));  // an e-mail-only match
  EXPECT_EQ(ids("  "), (V{1, 2, 3}));
  EXPECT_EQ(ids("李"), (V{2}));
  EXPECT_EQ(ids("nomatch"), (V{}));
  // Without an e-mail the label is the bare name, with no empty parentheses.
  EXPECT_EQ(memberLabel(ms[1]), "李雷");
  EXPECT_EQ(memberLabel(ms[0]), "Zoë (zoe@x)");

  EXPECT_EQ(memberEmptyText("nomatch", true, false), "没有匹配的成员");
  EXPECT_EQ(memberEmptyText("nomatch", false, true), "正在加载");
  EXPECT_EQ(memberEmptyText("nomatch", false, false), "还没有成员");
  // A blank query counts as none, so the no-match text gives way to the loading one.
  EXPECT_EQ(memberEmptyText(" ", true, true), "正在加载");
  EXPECT_EQ(memberEmptyText("", false, false), "还没有成员");
}

TEST(MemberRules, OwnerGateAndLookup) {
  snap s;
  s.teams = std::vector<Team>{team(1, "a", true), team(2, "b")};
  s.teamID = 1;
  EXPECT_TRUE(viewerOwns(s));
  s.teamID = 2;
  EXPECT_FALSE(viewerOwns(s));
  s.teamID = 3;  // the current team missing from the list
  // Ownership is denied when the current team cannot be found, even though team 1 is owned.
  EXPECT_FALSE(viewerOwns(s));
  std::vector<Member> ms = {member(5, "a", ""), member(5, "dup", ""), member(6, "b", "")};
  // Stops the test on a failed lookup, before the next line dereferences the result. With
  // duplicate ids the first entry wins.
  ASSERT_TRUE(memberByID(ms, 5));
  EXPECT_EQ(memberByID(ms, 5)->name, "a");
  EXPECT_FALSE(memberByID(ms, 7));
}

TEST(MemberRules, FormChecksCountCodePoints) {
  std::string han32, han33;
  // Each character takes three bytes in UTF-8: 32 of them make 96 bytes and still pass, so a limit
  // counted in bytes would fail here.
  for (int i = 0; i < 32; ++i) han32 += "汉";
  han33 = han32 + "汉";
  struct Case {
    std::string name, title, want;
  } cases[] = {
      {"", "", "请填写名称"},       {"a", "", "请填写成员职务"}, {han32, han32, ""},
      {han33, "t", "名称过长"},     {"a", han33, "成员职务过长"}, {han33, "", "名称过长"},
  };
  // The name is checked before the title, so an overlong name with an empty title reports the
  // name.
  for (const Case& c : cases) EXPECT_EQ(memberProfileError(c.name, c.title), c.want) << c.name << "/" << c.title;
}

}  // namespace
}  // namespace kelvaro::desktop
