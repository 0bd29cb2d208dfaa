// The version line and the update notice: the "new" badge, the account
// menu's update row with its refresh icon, and the version labels.
#pragma once

#include <functional>
#include <string>

#include "desktop/widgets/theme.h"
#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"

namespace kelvaro::desktop {

// The shown version as ink text in a colour and size (sp).
ui::Dims layoutVersionLabel(ui::Ctx& ctx, const Theme& th, ui::Color col, float sp);

// The red "new" badge, at rest or hot; 18 dp high.
ui::Dims layoutUpdateNewBadge(ui::Ctx& ctx, const Theme& th, bool hot);

// Fills the offered size (its maximum) with the update row's hover colour.
void paintUpdateHover(ui::Ctx& ctx, ui::ISize size);

// The 16-dp refresh icon: an open arc with an arrowhead at its end.
ui::Dims layoutRefreshIcon(ui::Ctx& ctx, ui::Color col);
// An arrowhead of head length `head` (px) at the end of the line p → q.
void strokeArrow(ui::Ctx& ctx, ui::FPoint p, ui::FPoint q, float head, float width, ui::Color col);

// The update row's content: icon, "检查更新" and (when active) the badge at
// rest, in the content colour, over the hover fill when hovered.
ui::Dims layoutUpdateCheckRow(ui::Ctx& ctx, const Theme& th, ui::Color col, bool active, bool hover);

// The sign-in screen's version line: the version centred in the whole width
// and, with an update, the badge (a button that calls openSite when clicked).
ui::Dims layoutLoginVersionLine(ui::Ctx& ctx, const Theme& th, bool updateAvailable, ui::Clickable& badge,
                                const std::function<void()>& openSite);

// The account menu's update row: with an update a button that calls
// openSite; without one greyed, and an input area under `hold` takes
// every press on it so that nothing beneath reacts.
ui::Dims layoutUpdateCheckButton(ui::Ctx& ctx, const Theme& th, bool updateAvailable, ui::Clickable& btn,
                                 const int* hold, const std::function<void()>& openSite);

struct App;
// The account menu's update row over the record's clickables; opens the
// vendor's site (the menu stays open).
ui::Dims layoutUpdateCheck(App& a, const Theme& th, bool updateAvailable, ui::Ctx& ctx);

// The version label at the foot of the account menu.
ui::Dims layoutMenuVersion(ui::Ctx& ctx, const Theme& th);

}  // namespace kelvaro::desktop
