// The team and member pages and dialogs in the home frame's table.
#include "desktop/hosts/hosts.h"
#include "desktop/shell/home_parts.h"
#include "desktop/teams/teams.h"

namespace kelvaro::desktop {

// Fills the table entries for the member and team pages, their dialogs, the permission page and
// the profile, and sets the openHostPerm hook beside them. Each entry is a lambda without captures
// that forwards to the App method of the same name, so the App, theme and context come from
// whoever calls the entry. Nothing is laid out here; an entry does its work when it is called.
void fillTeamParts(HomeParts& parts) {
  parts.layoutMembers = [](App& a, const Theme& th, ui::Ctx& c, snap& s) { return a.layoutMembers(th, c, s); };
  parts.layoutTeamPage = [](App& a, const Theme& th, ui::Ctx& c, snap& s) { return a.layoutTeamPage(th, c, s); };
  parts.layoutInviteModal = [](App& a, const Theme& th, ui::Ctx& c) { return a.layoutInviteModal(th, c); };
  parts.layoutTeamCreateModal = [](App& a, const Theme& th, ui::Ctx& c) { return a.layoutTeamCreateModal(th, c); };
  parts.layoutTeamRenameModal = [](App& a, const Theme& th, ui::Ctx& c) { return a.layoutTeamRenameModal(th, c); };
  // Unlike the other dialogs set here, this one is also handed the snap.
  parts.layoutTeamConfirmModal = [](App& a, const Theme& th, ui::Ctx& c, snap& s) {
    return a.layoutTeamConfirmModal(th, c, s);
  };
  parts.layoutMemberConfirm = [](App& a, const Theme& th, ui::Ctx& c) { return a.layoutMemberConfirm(th, c); };
  parts.layoutPerm = [](App& a, const Theme& th, ui::Ctx& c, snap& s) { return a.layoutPerm(th, c, s); };
  parts.layoutProfile = [](App& a, const Theme& th, ui::Ctx& c, snap& s) { return a.layoutProfile(th, c, s); };
  // The host list's permission link opens the host's page.
  openHostPerm = [](App& a, uint64_t team, const Term& host) { a.openHostPerm(team, host); };
}

}  // namespace kelvaro::desktop
