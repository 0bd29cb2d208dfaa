/*
 * Holds the decisions behind the team and member lists: which rows a search keeps, which menu
 * entries a team offers, where its menu opens, and which texts an empty list, a confirmation or a
 * bad input shows. The functions work from their arguments and change none of them, so they can be
 * called in any order. Both filters fold the query and the names the same way, which makes the
 * searches ignore case.
 */
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "desktop/shell/files.h"
#include "desktop/teams/teams.h"

namespace kelvaro::desktop {

namespace {

// The query as the searches use it: lower-cased, then trimmed.
std::string foldQuery(std::string_view q) { return std::string(trimSpace(foldName(q))); }

// decodeUtf8 moves i past one character, so this counts code points, not bytes.
size_t codePoints(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    (void)decodeUtf8(s, i);
    ++n;
  }
  return n;
}

}  // namespace

// Uses the local time zone; zero, negative or unconvertible times give an empty string. In UTC,
// 86400 has tm_year 70 and tm_mon 0 and gives 1970-01-02.
std::string formatDay(int64_t sec) {
  if (sec <= 0) return "";
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string formatScale(int64_t scale) { return scale < 0 ? "不限" : std::to_string(scale); }

std::vector<Team> filterTeams(const std::vector<Team>& teams, std::string_view query) {
  std::string q = foldQuery(query);
  if (q.empty()) return teams;
  std::vector<Team> out;
  for (const Team& t : teams)
    if (foldName(t.name).find(q) != std::string::npos) out.push_back(t);
  return out;
}

std::string teamEmptyText(std::string_view search) {
  return trimSpace(search).empty() ? "还没有团队" : "没有匹配的团队";
}

const char* teamItemLabel(teamItem it) {
  switch (it) {
    case teamItem::Default: return "默认团队";
    case teamItem::Rename: return "修改团队名";
    case teamItem::Perm: return "权限配置";
    case teamItem::Hosts: return "主机列表";
    case teamItem::Audit: return "审计列表";
    case teamItem::Quit: return "退出团队";
    case teamItem::Break: return "解散团队";
  }
  return "";
}

bool teamItemShown(const Team& t, teamItem it) {
  switch (it) {
    case teamItem::Default:
    case teamItem::Rename: return true;
    case teamItem::Perm: return t.admin;
    case teamItem::Hosts: return t.termAdmin;
    case teamItem::Audit: return t.isOwner || t.admin;
    case teamItem::Quit: return !t.isOwner;
    case teamItem::Break: return t.isOwner;
  }
  return false;
}

// An owner with neither admin flag gets Default, Rename, Audit and Break.
std::vector<teamItem> teamItemsShown(const Team& t) {
  std::vector<teamItem> out;
  for (int i = 0; i < kTeamItems; ++i)
    if (teamItemShown(t, teamItem(i))) out.push_back(teamItem(i));
  return out;
}

// Lines the menu's right edge up with the button's. With W 800, actionW 120, pad 10, buttonW 40
// and cw 160, L is 720 and x is 600.
int teamMenuX(const teamMenuGeom& g, int cw) {
  const int W = g.sheetW > 0 ? g.sheetW : g.bodyW;
  if (W <= 0) return 0;
  int inner = g.actionW - 2 * g.pad;
  if (inner <= 0) inner = g.actionW;
  const int L = std::max(0, W - g.actionW + g.pad + (inner - g.buttonW) / 2);
  int x = std::max(0, L + g.buttonW - cw);
  if (cw < W && W < x + cw) x = W - cw;
  return x;
}

// Opens below unless that overruns a known body height and the whole menu fits above. With rowTop
// 134, rowH 48, buttonH 28, gap 4, ch 120 and bodyH 200, below is 176 and would end at 296, so it
// returns above, 20.
int teamMenuY(const teamMenuGeom& g, int r, int first, int offset, int ch) {
  const int rowTop = (r - first) * g.rowH - offset;
  const int T = rowTop + (g.rowH - g.buttonH) / 2;
  const int below = T + g.buttonH + g.gap;
  const int above = T - g.gap - ch;
  if (g.bodyH > 0 && g.bodyH < below + ch && above >= 0) return above;
  return below;
}

teamConfirmText teamConfirmTexts(const std::vector<Team>& teams, uint64_t id, bool quit) {
  std::string name = "该团队";
  for (const Team& t : teams)
    if (t.id == id) {
      name = t.name;
      break;
    }
  if (quit) return {"退出团队", "确定退出「" + name + "」？", "退出"};
  return {"解散团队", "确定解散「" + name + "」？成员将无法再访问。", "解散"};
}

std::vector<Member> filterTeamMembers(const std::vector<Member>& members, std::string_view query) {
  std::string q = foldQuery(query);
  if (q.empty()) return members;
  std::vector<Member> out;
  for (const Member& m : members)
    if (foldName(m.name).find(q) != std::string::npos || foldName(m.email).find(q) != std::string::npos)
      out.push_back(m);
  return out;
}

// Without members a search cannot have failed to match, so loading or an empty team is reported
// instead.
std::string memberEmptyText(std::string_view search, bool haveMembers, bool loading) {
  if (!trimSpace(search).empty() && haveMembers) return "没有匹配的成员";
  if (loading) return "正在加载";
  return "还没有成员";
}

bool viewerOwns(const snap& s) {
  for (const Team& t : s.teams)
    if (t.id == s.teamID) return t.isOwner;
  return false;
}

// Returns a copy, which stays valid when the list changes.
std::optional<Member> memberByID(const std::vector<Member>& members, uint64_t id) {
  for (const Member& m : members)
    if (m.id == id) return m;
  return std::nullopt;
}

std::string memberLabel(const Member& m) { return m.email.empty() ? m.name : m.name + " (" + m.email + ")"; }

// Reports the first problem found, name before title. The limit is in code points: 32 Chinese
// characters pass although they take 96 bytes.
std::string memberProfileError(std::string_view name, std::string_view title) {
  if (name.empty()) return "请填写名称";
  if (codePoints(name) > 32) return "名称过长";
  if (title.empty()) return "请填写成员职务";
  if (codePoints(title) > 32) return "成员职务过长";
  return "";
}

}  // namespace kelvaro::desktop
