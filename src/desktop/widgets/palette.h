// Every shared colour of the main window, by what uses it. Pages draw with
// these names, never with literal values, so that one look holds everywhere.
#pragma once

#include "desktop/ui/units.h"

namespace kelvaro::desktop::palette {

using ui::Color;
using ui::rgb;
using ui::rgba;

// White: theme background and contrast foreground; fields, search boxes,
// surfaces, the sign-in card, pop-up cards, tags; labels on accent buttons.
inline constexpr Color white = rgb(255, 255, 255);
// Text: theme foreground, editor text, titles and body labels.
inline constexpr Color text = rgb(34, 34, 34);
// Hint text of empty fields and search boxes.
inline constexpr Color placeholder = rgba(34, 34, 34, 187);
// Notes, the information banner, version lines, empty-list notes; the eye at rest.
inline constexpr Color secondary = rgb(102, 102, 102);
// Muted grey: update row without update, inactive detail icons.
inline constexpr Color muted = rgb(160, 160, 160);
// Sheet data text, empty-sheet text, grey-blue secondary texts of list pages.
inline constexpr Color sheetText = rgb(108, 117, 125);
// Sheet head titles, file list head titles, unselected tabs.
inline constexpr Color sheetHead = rgb(79, 79, 79);
// Errors and danger.
inline constexpr Color danger = rgb(211, 47, 47);
inline constexpr Color dangerHover = rgb(183, 28, 28);
// The accent and its hovered or focused variant.
inline constexpr Color accent = rgb(0, 113, 255);
inline constexpr Color accentHover = rgb(0, 102, 230);
// Success green.
inline constexpr Color success = rgb(26, 155, 92);
// Borders.
inline constexpr Color border = rgb(221, 221, 221);        // fields, surfaces, sign-in card
inline constexpr Color searchBorder = rgb(216, 220, 227);  // search boxes, audit time fields
inline constexpr Color titleRule = rgb(212, 217, 225);     // under titles and sheet heads
inline constexpr Color hairline = rgb(238, 241, 246);      // under the home header
inline constexpr Color rowRule = rgb(238, 242, 247);       // bottom rules of data rows and tool bars
inline constexpr Color sheetHeadBg = rgb(248, 249, 250);
inline constexpr Color rowHover = rgb(248, 248, 248);      // rows, menu items, small buttons
inline constexpr Color selectedBg = rgb(232, 242, 255);
inline constexpr Color selectedBorder = rgb(197, 220, 255);
inline constexpr Color loginBg = rgb(220, 235, 255);
// Outlined and cancel buttons: fill when active, border at rest and active.
inline constexpr Color outlineActiveFill = rgb(244, 247, 251);
inline constexpr Color outlineBorder = rgb(213, 219, 227);
inline constexpr Color outlineActiveBorder = rgb(197, 205, 216);
inline constexpr Color buttonGreyText = rgb(85, 85, 85);
// Overlays.
inline constexpr Color scrim = rgba(0, 0, 0, 85);
inline constexpr Color shadow = rgba(0, 0, 0, 24);
// Home header gradients (from, to).
inline constexpr Color headerFrom = rgb(58, 47, 158);
inline constexpr Color headerTo = rgb(12, 110, 138);
inline constexpr Color headerLineFrom = rgb(246, 196, 83);
inline constexpr Color headerLineTo = rgb(94, 234, 212);
// Update notice badge.
inline constexpr Color badge = rgb(240, 59, 48);
inline constexpr Color badgeHover = rgb(211, 42, 34);
// Error toast.
inline constexpr Color toastFill = rgb(255, 248, 248);
inline constexpr Color toastBorder = rgb(232, 180, 180);
// Avatar disc.
inline constexpr Color avatar = rgb(199, 62, 50);
inline constexpr Color avatarHover = rgb(224, 90, 69);
// Split-screen tab.
inline constexpr Color splitTab = rgb(31, 78, 140);
inline constexpr Color splitTabHover = rgb(47, 107, 196);
// Host cards.
inline constexpr Color cardFill = rgb(246, 247, 248);
inline constexpr Color cardBorder = rgb(224, 225, 228);
inline constexpr Color cardRule = rgb(232, 233, 235);
inline constexpr Color cardGlyph = rgb(181, 181, 181);
inline constexpr Color cardAddress = rgb(168, 168, 168);
inline constexpr Color cardMark = rgb(68, 68, 68);
inline constexpr Color cardEdit = rgb(192, 192, 192);  // "编辑" at rest
// The permission pages' search fields and their candidate pop-up.
inline constexpr Color permFieldBorder = rgb(204, 204, 204);  // also the fields' chevron
inline constexpr Color permHint = rgb(176, 176, 176);
inline constexpr Color permGroupFill = rgb(240, 240, 240);
inline constexpr Color permGroupText = rgb(79, 79, 79);
inline constexpr Color permChoiceText = rgb(51, 51, 51);
inline constexpr Color permChoiceHover = rgb(235, 244, 253);
// Split-screen connect dialog.
inline constexpr Color splitRowHover = rgb(246, 248, 251);
inline constexpr Color splitCheckOff = rgb(200, 205, 212);
inline constexpr Color splitBlocked = rgb(168, 168, 168);   // mark and IP of a host that cannot join
inline constexpr Color splitDisabled = rgb(200, 205, 212);  // the connect button without a choice
// File page toolbar and transfer panel.
inline constexpr Color crumbHover = rgb(229, 229, 229);
inline constexpr Color crumbChevron = rgb(118, 118, 118);
inline constexpr Color viewSwitchIcon = rgb(79, 79, 79);  // the view switch at rest
inline constexpr Color transferTrack = rgb(230, 232, 235);
// File icons.
inline constexpr Color folderIcon = rgb(240, 180, 41);
inline constexpr Color fileIconDark = rgb(154, 160, 166);
inline constexpr Color fileIconLight = rgb(197, 203, 211);
inline constexpr Color textIconDark = rgb(92, 110, 130);
inline constexpr Color textIconLight = rgb(232, 238, 245);
inline constexpr Color dragBadge = rgb(42, 46, 51);
// More-actions button: dark at rest, dark when hovered, pressed or open;
// its light variant uses `muted` and `sheetText`.
inline constexpr Color moreBg = rgb(58, 63, 70);
inline constexpr Color moreBgActive = rgb(44, 49, 54);

}  // namespace kelvaro::desktop::palette
