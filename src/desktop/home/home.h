// The signed-in home screen's frame: the page router, the stack of layers
// over the whole window (body, account menu, the dialogs, the error toast,
// the file-drag cursor), the header with its team title, split tab and
// avatar, the account menu, and the banner row and error toast.
//
// Pages and dialogs of other parts of the program plug in through the
// HomeParts table (filled in home_parts.cpp): the frame draws an entry when
// its condition holds, and nothing for an entry that is not filled in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/home_parts.h"
#include "desktop/widgets/theme.h"
#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/text.h"
#include "service/records.h"

namespace kelvaro::desktop {

// Each part that owns a page or dialog puts its entry here.
void fillHomeParts(HomeParts& parts);
// The program's table (fillHomeParts over an empty one, made once).
const HomeParts& homeParts();

// ---- the frame ------------------------------------------------------------

// One home frame over the whole window: collects the split connect, acts
// on the header's and the menu's clicks since the last frame (changing this
// frame's copy of the snapshot as openPage changed the record), then draws
// the layers bottom to top. Window thread; takes no lock itself.
ui::Dims layoutHome(App& a, const Theme& th, ui::Ctx& ctx, snap s, const HomeParts& parts = homeParts());
// The body: header, hairline, the info banner row, the page.
ui::Dims layoutHomeBody(App& a, const Theme& th, ui::Ctx& ctx, snap& s, const HomeParts& parts = homeParts());
// The page of the snapshot's page number, over the whole given area.
ui::Dims layoutHomePage(App& a, const Theme& th, ui::Ctx& ctx, snap& s, const HomeParts& parts);

// ---- header -----------------------------------------------------------------

ui::Dims layoutHeader(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The header's gradient and its bottom line over the context's maximum size.
void paintHeader(ui::Ctx& ctx);
ui::Dims layoutTeamTitle(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
ui::Dims layoutTeamButton(App& a, const Theme& th, std::string_view name, ui::Ctx& ctx);
ui::Dims layoutTeamName(const Theme& th, std::string_view name, bool highlighted, ui::Ctx& ctx);
ui::Dims layoutBrandLockup(const Theme& th, ui::Ctx& ctx);
ui::Dims layoutInkWord(const Theme& th, std::string_view text, ui::Color col, ui::Ctx& ctx);
ui::Dims layoutWordmarkCursor(ui::Ctx& ctx);
ui::Dims layoutSplitTab(App& a, const Theme& th, ui::Ctx& ctx);
ui::Dims layoutSplitCaption(const Theme& th, ui::Ctx& ctx);
ui::Dims layoutGridIcon(ui::Color col, ui::Ctx& ctx);
ui::Dims layoutAvatar(const Theme& th, ui::Clickable& click, std::string_view initial, ui::Ctx& ctx);
// The avatar's letter: the first character of the trimmed e-mail in upper
// case, "我" for a blank one.
std::string accountInitial(std::string_view email);

// ---- account menu ------------------------------------------------------------

ui::Dims layoutAccountMenu(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
using IconFn = ui::FnRef<ui::Dims(ui::Color, ui::Ctx&)>;
ui::Dims layoutAccountChoice(const Theme& th, ui::Clickable& click, std::string_view label, bool selected,
                             bool enabled, IconFn icon, ui::Ctx& ctx);
ui::Dims layoutProfileIcon(ui::Color col, ui::Ctx& ctx);
ui::Dims layoutMemberIcon(ui::Color col, ui::Ctx& ctx);
ui::Dims layoutTeamIcon(ui::Color col, ui::Ctx& ctx);

// ---- banner and toast ------------------------------------------------------------

// The banner's text and style: the text (a space when empty), 14/16 of the
// theme's text size, red for an error, grey otherwise, no line limit.
struct BannerLabel {
  ui::Label style;
  std::string text;
};
BannerLabel bannerLabel(const Theme& th, const snap& s);
// The info row under the header (only for a message that is not an error).
ui::Dims layoutInfoBanner(const Theme& th, ui::Ctx& ctx, const snap& s);
// The error toast at the window's bottom right while an error is due; it
// clears the error when clicked or when its time is up.
ui::Dims layoutErrorToast(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
ui::Dims layoutErrorCard(App& a, const Theme& th, std::string_view text, ui::Ctx& ctx);

}  // namespace kelvaro::desktop
