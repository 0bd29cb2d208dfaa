// The home header: gradient band, team title or brand lockup, split tab and
// the avatar with the account's initial.
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "desktop/shell/app.h"
#include "desktop/home/home.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {
constexpr Color gold = rgb(246, 196, 83);
// White at 40 of 255, about 16 percent, so the header's gradient shows through the pill.
constexpr Color titlePill = rgba(255, 255, 255, 40);
constexpr Color cursorMark = rgb(58, 212, 255);

// The ink box, or the label's own box when nothing has ink.
InkBox inkOr(InkBox ink, int w, int h) { return ink.empty() ? InkBox{0, 0, w, h} : ink; }
}  // namespace

// Just one code point is decoded and the rest is dropped: "bob" gives "B". u_toupper maps one code
// point to one, so a character without a single upper-case form, such as "ß", or a digit comes
// back as it was.
std::string accountInitial(std::string_view email) {
  std::string_view t = trimSpace(email);
  // This return also guards the decoder below, which reads at index 0 and needs at least one byte
  // there.
  if (t.empty()) return "我";
  size_t i = 0;
  char32_t cp = decodeUtf8(t, i);
  std::string out;
  appendUtf8(out, char32_t(u_toupper(UChar32(cp))));
  return out;
}

// The background gradient runs from corner to corner. The bottom line is painted second because it
// lies on top of the band, inside its height.
void paintHeader(Ctx& ctx) {
  const float w = float(ctx.cs.max.x), h = float(ctx.cs.max.y);
  ctx.ops->fillRect(FRect{0, 0, w, h}, Paint::linear({0, 0}, palette::headerFrom, {w, h}, palette::headerTo));
  // At least one pixel, so the line does not vanish when 1 dp rounds to zero.
  const float line = float(std::max(ctx.dp(1), 1));
  ctx.ops->fillRect(FRect{0, h - line, w, h},
                    Paint::linear({0, 0}, palette::headerLineFrom, {w, 0}, palette::headerLineTo));
}

Dims layoutTeamName(const Theme& th, std::string_view name, bool highlighted, Ctx& ctx) {
  Label l;
  l.font = th.font(Weight::SemiBold);
  l.sizeSp = 18;
  l.color = highlighted ? gold : palette::white;
  l.maxLines = 1;
  Ctx k = ctx;
  k.fonts = th.shaper;
  // The minimum is dropped so that a short name keeps its own width instead of being stretched;
  // the maximum still limits a long one to the room given.
  k.cs.min = {0, 0};
  return l.layout(k, name);
}

// Sizes the button round the visible ink of the name rather than its line box, so the padding
// looks even above and below. The name is recorded first, since the pill must be painted under it
// but needs its size.
Dims layoutTeamButton(App& a, const Theme& th, std::string_view name, Ctx& ctx) {
  // Keyboard focus gives the same look as the pointer: gold text on the pill.
  const bool hot = a.teamBtn.hovered(ctx) || a.teamBtn.focused(ctx);
  const int padX = ctx.dp(8), padY = ctx.dp(5);
  // The name gets what the button leaves of the room.
  Ctx inner = ctx.with(Constraints::loose({std::max(ctx.cs.max.x - 2 * padX, 0), ctx.cs.max.y}));
  Recorded lab = record(inner, [&](Ctx& c) { return layoutTeamName(th, name, hot, c); });
  // A second label just for measuring. Its font, size and line limit must stay equal to those in
  // layoutTeamName, or the box will not fit the name that is drawn; the colour does not matter
  // here.
  Label measure;
  measure.font = th.font(Weight::SemiBold);
  measure.sizeSp = 18;
  measure.maxLines = 1;
  Ctx mk = inner;
  mk.fonts = th.shaper;
  // A name without ink, such as one of spaces, falls back to the label's box, so the button keeps
  // a usable size.
  const InkBox ink = inkOr(measure.ink(mk, name), lab.dims.size.x, lab.dims.size.y);
  // At 1 px per dp, ink from (2,5) to (82,19) gives a box of 80 + 16 by 14 + 10, that is 96 by 24.
  // The name is then placed at (6,0), which puts its ink exactly at the padding (8,5).
  const ISize box{ink.maxX - ink.minX + 2 * padX, ink.maxY - ink.minY + 2 * padY};
  if (hot) fillRoundedRect(ctx, FRect{0, 0, float(box.x), float(box.y)}, float(box.y) / 2, titlePill);
  place(ctx, lab.rec, padX - ink.minX, padY - ink.minY);
  a.teamBtn.layoutArea(ctx, box, Semantics{Role::Button, std::string(name)}, Cursor::Hand);
  return {box, 0};
}

// Returns the label's full width but only the ink's height. The width keeps the normal letter
// spacing to the next word, and the height lets layoutBrandLockup align words by their visible
// bottoms.
Dims layoutInkWord(const Theme& th, std::string_view text, Color col, Ctx& ctx) {
  Label l;
  l.font = wordmarkFont();
  l.font.weight = Weight::Bold;
  l.sizeSp = 22;
  l.color = col;
  l.maxLines = 1;
  Ctx k = ctx.with(Constraints::loose(ctx.cs.max));
  k.fonts = th.shaper;
  Recorded r = record(k, [&](Ctx& c) { return l.layout(c, text); });
  const InkBox ink = l.ink(k, text);
  if (ink.empty()) {
    place(ctx, r.rec, 0, 0);
    return r.dims;
  }
  // The word's box runs from its ink's top to its ink's bottom.
  place(ctx, r.rec, 0, -ink.minY);
  return {{r.dims.size.x, ink.maxY - ink.minY}, 0};
}

Dims layoutWordmarkCursor(Ctx& ctx) {
  // The floors of 4 px for the side and 1 px for the corner keep the mark visible and rounded at a
  // small scale.
  const int s = std::max(ctx.dp(9), 4);
  const float r = float(std::max(ctx.dp(2), 1));
  fillRoundedRect(ctx, FRect{0, 0, float(s), float(s)}, r, cursorMark);
  return {{s, s}, 0};
}

Dims layoutBrandLockup(const Theme& th, Ctx& ctx) {
  Recorded first = record(ctx, [&](Ctx& c) { return layoutInkWord(th, "K", gold, c); });
  Recorded rest = record(ctx, [&](Ctx& c) { return layoutInkWord(th, "elvaro", palette::white, c); });
  Recorded mark = record(ctx, [&](Ctx& c) { return layoutWordmarkCursor(c); });
  // The tallest piece sets the height and the others drop by the difference. Heights of 16, 17 and
  // 9 give tops at 1, 0 and 8, all ending at 17.
  const int h = std::max({first.dims.size.y, rest.dims.size.y, mark.dims.size.y});
  // One row on a common bottom line: the words' ink bottoms and the mark's.
  int x = 0;
  place(ctx, first.rec, x, h - first.dims.size.y);
  x += first.dims.size.x;
  place(ctx, rest.rec, x, h - rest.dims.size.y);
  // The 5 dp gap stands only before the mark. The first letter and the rest touch without a gap,
  // so they read as one word.
  x += rest.dims.size.x + ctx.dp(5);
  place(ctx, mark.rec, x, h - mark.dims.size.y);
  x += mark.dims.size.x;
  return {{x, h}, 0};
}

Dims layoutTeamTitle(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  // Without a team the title is plain drawing with no click area. With one it is a button, and an
  // empty team name is replaced by a fixed word so that there is something to press.
  if (s.teamID == 0) return layoutBrandLockup(th, ctx);
  return layoutTeamButton(a, th, s.teamName.empty() ? std::string_view("Kelvaro") : std::string_view(s.teamName),
                          ctx);
}

Dims layoutGridIcon(Color col, Ctx& ctx) {
  const int box = ctx.dp(12);
  const int side = std::max(ctx.dp(5), 1);
  // The second row and column start here: with a box of 12 and a side of 5 the squares cover 0-5
  // and 7-12, leaving a gap of 2.
  const int far = std::max(box - side, 0);
  const float r = float(ctx.dp(1));
  for (int y : {0, far})
    for (int x : {0, far}) fillRoundedRect(ctx, FRect{float(x), float(y), float(x + side), float(y + side)}, r, col);
  return {{box, box}, 0};
}

Dims layoutSplitCaption(const Theme& th, Ctx& ctx) {
  const InkLabel lab = layoutInkLabel(ctx, th, Weight::Regular, palette::white, "分屏连接", 14);
  const InkBox ink = inkOr(lab.ink, lab.width, lab.height);
  const int icon = ctx.dp(12);
  const int inkH = ink.maxY - ink.minY;
  // The icon and the ink centred on each other: the shorter one moves down.
  const int iconY = std::max((inkH - icon) / 2, 0);
  // Of the two offsets at most one is above zero. An icon of 12 beside ink 16 high gives iconY 2
  // and inkTop 0; ink 8 high gives 0 and 2.
  const int inkTop = std::max((icon - inkH) / 2, 0);
  {
    // The block ends the offset before the text is placed, since the text has its own vertical
    // position.
    OffsetScope off(ctx, 0, float(iconY));
    layoutGridIcon(palette::white, ctx);
  }
  // Ink that starts left of the label's origin has a negative minX. The label moves right by that
  // amount, so the 8 dp gap to the icon stays clear.
  const int labelX = icon + ctx.dp(8) + std::max(-ink.minX, 0);
  place(ctx, lab.rec, labelX, inkTop - ink.minY);
  // Ink may reach past the label's width, so the larger of the two counts.
  const int w = labelX + std::max(lab.width, ink.maxX);
  return {{w, std::max(icon, inkH)}, 0};
}

Dims layoutSplitTab(App& a, const Theme& th, Ctx& ctx) {
  // The tab stays lit while the split dialog is open, even with the pointer elsewhere.
  const bool hot = a.splitBtn.hovered(ctx) || a.splitBtn.focused(ctx) || a.splitOn;
  const int h = ctx.dp(36);
  // The width limit is far beyond any window, so the caption takes its natural width and the tab
  // is sized from it.
  Ctx loose = ctx.with(Constraints::loose({1 << 20, h}));
  Recorded cap = record(loose, [&](Ctx& c) { return layoutSplitCaption(th, c); });
  const int w = cap.dims.size.x + ctx.dp(14) + ctx.dp(16);
  fillRoundedRect(ctx, FRect{0, 0, float(w), float(h)}, float(ctx.dp(6)),
                  hot ? palette::splitTabHover : palette::splitTab);
  place(ctx, cap.rec, ctx.dp(14), std::max((h - cap.dims.size.y) / 2, 0));
  a.splitBtn.layoutArea(ctx, {w, h}, Semantics{Role::Button, "分屏连接"}, Cursor::Hand);
  return {{w, h}, 0};
}

Dims layoutAvatar(const Theme& th, Clickable& click, std::string_view initial, Ctx& ctx) {
  const int d = ctx.dp(44);
  const float r = float(d) / 2;
  ctx.ops->fillEllipse({r, r}, r, r, click.hovered(ctx) ? palette::avatarHover : palette::avatar);
  Ctx loose = ctx.with(Constraints::loose({d, d}));
  Recorded text = record(loose, [&](Ctx& c) { return layoutInkText(c, th, Weight::Regular, palette::white, initial, 16); });
  place(ctx, text.rec, (d - text.dims.size.x) / 2, (d - text.dims.size.y) / 2);
  // The click area is the full 44 dp square, so its corners outside the circle also respond.
  click.layoutArea(ctx, {d, d}, Semantics{Role::Button, std::string(initial)}, Cursor::Hand);
  return {{d, d}, 0};
}

// Places the items from the right and gives the title what is left, so a long team name is
// shortened rather than the tab or the avatar moved.
Dims layoutHeader(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const int w = ctx.cs.max.x, h = ctx.dp(72);
  Ctx band = ctx.with(Constraints::tight({w, h}));
  paintHeader(band);
  const int margin = ctx.dp(20);
  Ctx loose = ctx.with(Constraints::loose({w, h}));
  // From the right: the avatar, then (on the host cards) 16 dp and the tab.
  Recorded avatar = record(loose, [&](Ctx& c) { return layoutAvatar(th, a.accountBtn, accountInitial(s.email), c); });
  // right holds the left edge of the last item placed. At 1 px per dp and a width of 1000 it is
  // 1000 - 20 - 44 = 936; a tab 110 wide moves it to 936 - 16 - 110 = 810.
  int right = w - margin - avatar.dims.size.x;
  place(ctx, avatar.rec, right, (h - avatar.dims.size.y) / 2);
  if (s.page == Page::HostCards) {
    Recorded tab = record(loose, [&](Ctx& c) { return layoutSplitTab(a, th, c); });
    right -= ctx.dp(16) + tab.dims.size.x;
    place(ctx, tab.rec, right, (h - tab.dims.size.y) / 2);
  }
  // The title takes the room left; the team button stands 8 dp further left
  // so that its name's ink lines up with the margin.
  const int titleX = s.teamID != 0 ? margin - ctx.dp(8) : margin;
  // With right at 810 a team title gets 810 - 12 = 798 pixels. In a very narrow window the room
  // stops at zero instead of going negative.
  Ctx room = ctx.with(Constraints::loose({std::max(right - titleX, 0), h}));
  Recorded title = record(room, [&](Ctx& c) { return layoutTeamTitle(a, th, c, s); });
  place(ctx, title.rec, titleX, (h - title.dims.size.y) / 2);
  return {{w, h}, 0};
}

}  // namespace kelvaro::desktop
