// The pure rules of the team list, the team action card and the members
// page: filters, texts, rights, the card's placement and the member form's
// checks. The pages (App's layout methods) are built on these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/app.h"

namespace kelvaro::desktop {

// The local calendar day "YYYY-MM-DD" of whole Unix seconds; "" for 0 or less.
std::string formatDay(int64_t sec);
// "不限" for a negative member limit, else the number.
std::string formatScale(int64_t scale);

// The teams whose Unicode lower-cased name holds the lower-cased, trimmed
// query, in list order; a blank query keeps the list.
std::vector<Team> filterTeams(const std::vector<Team>& teams, std::string_view query);
// "没有匹配的团队" for a search that is not blank, else "还没有团队".
std::string teamEmptyText(std::string_view search);

// The card's items in table order.
enum class teamItem { Default, Rename, Perm, Hosts, Audit, Quit, Break };
inline constexpr int kTeamItems = 7;
const char* teamItemLabel(teamItem it);
// Whether the item is offered for the user's rights in the team.
bool teamItemShown(const Team& t, teamItem it);
// The items shown, in order (the break-up item comes after the card's rule).
std::vector<teamItem> teamItemsShown(const Team& t);

// The card's left edge in the team page's body (all in px).
struct teamMenuGeom {
  int sheetW = 0;   // teamSheetW (≤0: the body's max width)
  int bodyW = 0;
  int bodyH = 0;    // the body's max height
  int actionW = 0;  // 112 dp
  int pad = 0;      // 16 dp
  int buttonW = 0;  // 56 dp
  int rowH = 0;     // 48 dp
  int buttonH = 0;  // 28 dp
  int gap = 0;      // 4 dp
};
int teamMenuX(const teamMenuGeom& g, int cardW);
// r: the row's sheet item (position in the visible list + 1); first and
// offset: the list's first visible item and how far it is scrolled out.
int teamMenuY(const teamMenuGeom& g, int r, int first, int offset, int cardH);

// The confirm dialog's texts for the team with this id in the whole list.
struct teamConfirmText {
  std::string title, message, ok;
};
teamConfirmText teamConfirmTexts(const std::vector<Team>& teams, uint64_t id, bool quit);

// The members whose lower-cased name, else e-mail, holds the lower-cased,
// trimmed query, in list order; a blank query keeps the list.
std::vector<Member> filterTeamMembers(const std::vector<Member>& members, std::string_view query);
// The sheet's empty text: a search over a non-empty list that matched
// nobody, else loading, else none.
std::string memberEmptyText(std::string_view search, bool haveMembers, bool loading);
// The signed-in user owns the current team (the first team with that id).
bool viewerOwns(const snap& s);
// The first member with the id.
std::optional<Member> memberByID(const std::vector<Member>& members, uint64_t id);
// The member row's label: the name, then " (e-mail)" when there is one.
std::string memberLabel(const Member& m);
// The first failing check of the member form (trimmed texts), or "".
std::string memberProfileError(std::string_view name, std::string_view title);

struct HomeParts;
// Puts the team list, the members page and their dialogs into the home
// frame's table.
void fillTeamParts(HomeParts& parts);

// The member form's widgets (the profile page uses them too).
Dims layoutMemberTab(Ctx& ctx, const Theme& th, Clickable& click, std::string_view title, bool selected);
Dims layoutLinkButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label);
// Insets 20/24/12/40 dp; the content exactly min(available, 420 dp) wide.
Dims layoutMemberBody(Ctx& ctx, WidgetRef content);
// A 96-dp label column (nothing for an empty label), then the content.
Dims layoutMemberLine(Ctx& ctx, const Theme& th, std::string_view label, WidgetRef content);
Dims layoutMemberValue(Ctx& ctx, const Theme& th, std::string_view text);
// The input filling the width, 4 dp, a red "*".
Dims layoutMemberField(Ctx& ctx, const Theme& th, WidgetRef input);
Dims layoutMemberInput(Ctx& ctx, const Theme& th, Editor& ed, const int* hit, std::string_view hint);
Dims layoutMemberPasswordInput(Ctx& ctx, const Theme& th, Editor& ed, const int* hit, Clickable& reveal,
                               bool& visible, std::string_view hint);

}  // namespace kelvaro::desktop
