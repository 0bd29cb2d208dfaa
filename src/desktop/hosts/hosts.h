// The host screens: the card grid with its search (home page 0), the add
// and edit form, split-screen connect and the team host list (page 5).
// The rules are pure functions; the screens are frame functions over the
// record, drawn from the frame's snapshot on the window thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/shell/app.h"
#include "desktop/widgets/theme.h"
#include "desktop/ui/layout.h"
#include "service/records.h"

namespace kelvaro::desktop {

// ---- rules ----------------------------------------------------------------

// Full Unicode lower-casing (a code point may become several).
std::string lowerText(std::string_view s);
// The hosts whose lower-cased mark, or else IP, contains the query, lower-
// cased and then trimmed; a blank query gives the list itself, not a copy.
Shared<Term> filterTerms(const Shared<Term>& list, std::string_view query);

// The card grid in pixels for a content `widthPx` wide and n hosts.
struct cardGrid {
  int gap = 0, side = 0;
  int avail = 1;
  int cols = 1;
  int cardW = 1;
  int rows = 0;
};
cardGrid cardGridOf(const ui::Metric& m, int widthPx, size_t n);

// "user@ip", or the ip alone when the user is empty; never the port.
std::string hostLine(const Term& t);
// The ip, ":port" when the port is > 0, "user@" before it when there is a user.
std::string hostAddr(const Term& t);
// The port typed in the form: blank → 22; else a signed decimal 1..65535.
Result<int64_t> parsePort(std::string_view s);
// The form's values as they are sent: the port checked first; mark, IP and
// user trimmed; the password exactly as typed.
Result<service::TermInput> termInput(std::string_view mark, std::string_view ip, std::string_view port,
                                     std::string_view user, const std::string& password);

// The split dialog's pick list: a picked host leaves (the others keep their
// order); another joins at the end while fewer than 4 are picked.
inline constexpr size_t kSplitMax = 4;
void toggleSplit(std::vector<uint64_t>& sel, uint64_t id);
std::string splitHint(size_t picked);
// The delete question; the name falls back to "该主机".
std::string hostConfirmText(std::string_view name);

// ---- screens ----------------------------------------------------------------

// Page 0: the tool row and the card grid over filterTerms(snap.terms, searchEd).
ui::Dims layoutServers(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The same over the hosts already filtered.
ui::Dims layoutServerGrid(App& a, const Theme& th, ui::Ctx& ctx, const std::vector<Term>& shown);
// The card of one host (exactly the context's width, 210 dp high).
ui::Dims layoutServerCard(App& a, const Theme& th, ui::Ctx& ctx, const Term& t, uint64_t connectingNow);

// Opens the host form, filled from the host (editing) or empty (adding).
void showHostForm(App& a, const Term* host);
// Closes it, wiping the typed password.
void closeHostForm(App& a);
// The form while addOn; draws nothing in a frame where it closes.
ui::Dims layoutAddModal(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);

// Opens the split dialog empty (the header's tab).
void openSplit(App& a);
// First thing of every home frame: the finished connect closes the dialog.
void finishSplitConnect(App& a);
// Drops picks no longer listed, then applies this frame's row presses.
void takeSplitClicks(App& a, ui::Ctx& ctx, const snap& s);
ui::Dims layoutSplitModal(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The task's body: one window with a pane per host, in the given order.
Status connectSplit(App& a, const std::vector<uint64_t>& ids);

// The team list's "主机列表": page 5 for the team (0 is ignored).
void openHosts(App& a, uint64_t team);
ui::Dims layoutHosts(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The delete confirmation (page 5 only); nothing in a frame where it closes.
ui::Dims layoutHostConfirm(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The permission page of one host ("权限配置"); set by the permission pages.
extern std::function<void(App&, uint64_t team, const Term& host)> openHostPerm;

struct HomeParts;
// Puts the host screens into the home frame's table.
void fillHostParts(HomeParts& parts);

}  // namespace kelvaro::desktop
