// The pure rules of the profile page and the permission pages: the form
// checks, the candidate holders of a permission and the row keys, and the
// profile form's button.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/app.h"

namespace kelvaro::desktop {

// The first failing check of the name form (the trimmed name), or "".
std::string profileNameError(std::string_view name);
// The first failing check of the password form (texts as typed), or "".
// Lengths are counted in UTF-8 bytes.
std::string profilePassError(std::string_view current, std::string_view next, std::string_view again);
// A success stamp stands while it is set and `now` is before it.
bool profileSaved(TimePoint stamp, TimePoint now);

// A measured one-line label of the profile form's buttons.
measured profileInk(Ctx& ctx, const Theme& th, Color col, std::string_view text);
// A form's button: the label on the accent pill, or the done label on a
// green pill (not clickable) while the stamp stands; the same size in both.
Dims layoutProfileAction(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label,
                         std::string_view done, TimePoint stamp);

// One candidate holder of a permission.
struct permChoice {
  std::string Type;  // "everyone", "team_owner" or "single_user"
  uint64_t Param = 0;  // the member's id for "single_user", else 0
  std::string Name;
  std::string Extra;  // shown in parentheses after the name when not empty
};
// The row text: the name, then " (extra)" when there is one.
std::string permChoiceText(const permChoice& c);
struct permCandidateLists {
  std::vector<permChoice> roles, members;
};
// The roles and the members that do not hold the section's permission yet
// and match the search text (lower-cased, trimmed; a plain substring test).
permCandidateLists permCandidates(const std::vector<Member>& members, std::string_view text,
                                  const PermSection& section);
// The key of a candidate row: section key, domain type and parameter.
std::string permAddKey(const std::string& sectionKey, const permChoice& c);
// "权限配置" for an empty title.
std::string permTitleText(const std::string& title);
// The host page's title.
std::string hostPermTitle(const Term& host);

// Where the pop-up card goes: its top on the page for a field whose top is
// y and height fieldH, a card cardH high, a page pageH high, a gap g.
int permPopTop(int y, int fieldH, int cardH, int pageH, int g);

}  // namespace kelvaro::desktop
