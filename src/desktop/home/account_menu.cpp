// The account menu under the avatar: e-mail, the three page rows, the
// update row, sign-out and the version.
#include <algorithm>
#include <cmath>

#include "desktop/shell/app.h"
#include "desktop/home/home.h"
#include "desktop/home/update_view.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {
constexpr Color rowHover = rgb(244, 247, 251);

float iconStroke(const Ctx& ctx) { return std::max(1.3f * ctx.metric.pxPerDp, 1.0f); }

// A head: the ellipse in the box (x0,y0)-(x1,y1), in dp, moved down dy px.
void head(Ctx& ctx, Color col, double x0, double y0, double x1, double y1, float dy) {
  // Both corners become pixels first, and the centre and the two radii are taken from them. The
  // box (5,1)-(11,7) gives the centre (8,4) and radii of 3 dp. dy is already in pixels, so it is
  // added after the conversion.
  const FPoint a = ctx.dpPt(x0, y0), b = ctx.dpPt(x1, y1);
  ctx.ops->strokeEllipse({(a.x + b.x) / 2, (a.y + b.y) / 2 + dy}, (b.x - a.x) / 2, (b.y - a.y) / 2, iconStroke(ctx),
                         col);
}

// Shoulders: the quadratic curve from p through control c to q, in dp.
void shoulders(Ctx& ctx, Color col, FPoint p, FPoint c, FPoint q, float dy) {
  // Converts one dp point and then adds dy in pixels. All three points get the same shift, so the
  // curve moves without changing its shape.
  auto at = [&](FPoint v) {
    FPoint r = ctx.dpPt(v.x, v.y);
    r.y += dy;
    return r;
  };
  Path path;
  path.moveTo(at(p)).quadTo(at(c), at(q));
  ctx.ops->strokePath(path, iconStroke(ctx), col);
}

// The icons report this fixed 16 dp square whatever they drew and however far dy moved it, so the
// labels beside them start at the same x in each row.
Dims iconBox(Ctx& ctx) {
  const int s = ctx.dp(16);
  return {{s, s}, 0};
}
}  // namespace

// A ring of radius 7 round (8,8) with a small figure inside. The shoulder curve passes halfway
// between its control point and its ends: with ends at y = 13 and control at y = 9 its top is at
// 11.
Dims layoutProfileIcon(Color col, Ctx& ctx) {
  head(ctx, col, 1, 1, 15, 15, 0);
  head(ctx, col, 6, 4, 10, 8, 0);
  shoulders(ctx, col, {4, 13}, {8, 9}, {12, 13}, 0);
  return iconBox(ctx);
}

Dims layoutMemberIcon(Color col, Ctx& ctx) {
  // One dp in whole pixels, downwards. The head's box then runs from about y = 2 to 8 of the 16 dp
  // square instead of from 1 to 7.
  const float dy = float(ctx.dp(1));
  head(ctx, col, 5, 1, 11, 7, dy);
  shoulders(ctx, col, {2, 13}, {8, 7}, {14, 13}, dy);
  return iconBox(ctx);
}

Dims layoutTeamIcon(Color col, Ctx& ctx) {
  // Half a dp upwards, floored to whole pixels: no shift at 1 or 1.5 px per dp, one pixel at 2.
  // The front figure's shoulders end at y = 16, the very edge of the icon box, so a downward shift
  // would push them out of it.
  const float dy = -std::floor(0.5f * ctx.metric.pxPerDp);
  head(ctx, col, 9, 1, 14, 6, dy);
  shoulders(ctx, col, {8, 11}, {12, 6}, {16, 11}, dy);
  head(ctx, col, 1, 6, 7, 12, dy);
  shoulders(ctx, col, {0, 16}, {4, 11}, {8, 16}, dy);
  return iconBox(ctx);
}

// One menu row. The content is recorded first because its height sets the size of the background,
// which has to be painted beneath it; the click area comes last and covers the padding too.
Dims layoutAccountChoice(const Theme& th, Clickable& click, std::string_view label, bool selected, bool enabled,
                         IconFn icon, Ctx& ctx) {
  const bool chosen = selected && enabled;
  // Disabled wins over selected: a greyed row stays muted and in regular weight even while its
  // page is the one shown.
  const Color col = !enabled ? palette::muted : chosen ? palette::accent : palette::text;
  const Weight w = chosen ? Weight::SemiBold : Weight::Regular;
  const int width = ctx.cs.max.x;
  // Minimum and maximum width are equal, so the row fills the card whatever its label's length;
  // only the height follows the content.
  Ctx rowCtx = ctx.with(Constraints{{width, 0}, {width, ctx.cs.max.y}});
  Recorded content = record(rowCtx, [&](Ctx& c) {
    return Inset{10, 14, 10, 14}.layout(c, [&](Ctx& c2) {
      Ctx full = c2;
      full.cs.min.x = full.cs.max.x;
      return Flex{Axis::Horizontal, Spacing::End, Alignment::Middle}.layout(
          full, {rigid([&](Ctx& c3) { return icon(col, c3); }), rigid(gap(8, 0)),
                 rigid([&](Ctx& c3) { return layoutInkText(c3, th, w, col, label, 14); })});
    });
  });
  const ISize size = content.dims.size;
  if (enabled) {
    const bool hover = click.hovered(ctx);
    // Selected wins over hover, so the current page's row keeps its fill under the pointer. A
    // disabled row gets neither.
    if (selected)
      ctx.ops->fillRect(FRect{0, 0, float(size.x), float(size.y)}, palette::selectedBg);
    else if (hover)
      ctx.ops->fillRect(FRect{0, 0, float(size.x), float(size.y)}, rowHover);
  }
  place(ctx, content.rec, 0, 0);
  // A disabled row adds no area of its own. A caller that wants presses on it stopped there has to
  // add one, as the members row below does.
  if (enabled) click.layoutArea(ctx, size, Semantics{Role::Button, std::string(label)}, Cursor::Hand);
  return {size, 0};
}

namespace {
// The icons as callables (a function reference takes objects, not functions).
const auto iconProfile = [](Color c, Ctx& k) { return layoutProfileIcon(c, k); };
const auto iconMember = [](Color c, Ctx& k) { return layoutMemberIcon(c, k); };
const auto iconTeam = [](Color c, Ctx& k) { return layoutTeamIcon(c, k); };
}  // namespace

// Works in a fixed order: the scrim, the sign-out click, the recorded card, the card's hold area,
// then the card itself. Areas added later lie above earlier ones, so moving a step changes which
// part receives a press.
Dims layoutAccountMenu(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const ISize size = ctx.cs.max;
  Ctx full = ctx.with(Constraints::tight(size));
  // A transparent scrim over the whole window, the header and its avatar
  // included: a click anywhere outside the card closes the menu.
  layoutScrim(full, &a.menuScrim, Color{0, 0, 0, 0}, [&] {
    a.accountOpen = false;
    ctx.invalidate();
  });
  // All queued clicks are drained into one flag, so a double click signs out once.
  bool out = false;
  while (a.logoutBtn.clicked(ctx)) out = true;
  if (out) {
    a.accountOpen = false;
    ctx.invalidate();
    a.logout();
  }

  const int w = ctx.dp(220);
  // The card starts 64 dp down. The 44 dp avatar is centred in the 72 dp header and ends at 58,
  // which leaves 6 dp between them.
  const int top = ctx.dp(64);
  // The card keeps the avatar's 20 dp right margin, so their right edges line up. At 1 px per dp a
  // window 1000 wide gives x = 1000 - 20 - 220 = 760.
  const int x = size.x - ctx.dp(20) - w;
  // The height limit is held at zero or more for a window shorter than the card's top offset.
  Ctx cardCtx = ctx.with(Constraints{{w, 0}, {w, std::max(size.y - top, 0)}});
  const bool teamOn = s.teamID != 0;
  // The pages reached inside team management light the same row as the team list. Members is left
  // out because it has a row of its own.
  const bool teamsPage = s.page == Page::Teams || s.page == Page::TeamPerm || s.page == Page::TeamHosts ||
                         s.page == Page::HostPerm || s.page == Page::Audit;
  Recorded card = record(cardCtx, [&](Ctx& c) {
    return layoutSurface(
        c,
        [&](Ctx& c2) {
          Ctx col = c2;
          col.cs.min.x = col.cs.max.x;
          return column(
              col, Alignment::Start,
              {rigid([&](Ctx& k) {
                 return Inset{12, 14, 8, 14}.layout(k, [&](Ctx& k2) {
                   Label l;
                   l.font = th.font(Weight::Regular);
                   l.sizeSp = 13;
                   l.color = palette::secondary;
                   l.maxLines = 1;
                   Ctx t = k2;
                   t.fonts = th.shaper;
                   return l.layout(t, s.email);
                 });
               }),
               rigid([](Ctx& k) { return layoutRule(k, palette::titleRule); }),
               rigid([&](Ctx& k) {
                 return layoutAccountChoice(th, a.profileBtn, "个人中心", s.page == Page::Profile, true, iconProfile, k);
               }),
               rigid([&](Ctx& k) {
                 if (teamOn)
                   return layoutAccountChoice(th, a.membersBtn, "团队成员", s.page == Page::Members, true, iconMember, k);
                 // Greyed: its presses are taken here and do nothing.
                 Dims d = layoutAccountChoice(th, a.membersBtn, "团队成员", s.page == Page::Members, false, iconMember, k);
                 // The hold area takes the size of the drawn row, since the disabled row added
                 // none. homeClicks also checks teamID before it opens the members page.
                 addArea(k, &a.menuRowHold, d.size);
                 return d;
               }),
               rigid([&](Ctx& k) {
                 return layoutAccountChoice(th, a.manageBtn, "我的团队", teamsPage, true, iconTeam, k);
               }),
               rigid([](Ctx& k) { return layoutRule(k, palette::titleRule); }),
               rigid([&](Ctx& k) {
                 // The result of openOfficialSite is dropped on purpose: the menu shows nothing
                 // about it.
                 return layoutUpdateCheckButton(k, th, s.updateAvailable, a.updateBtn, &a.updateHold,
                                                [&a] { (void)a.openOfficialSite(); });
               }),
               rigid([](Ctx& k) { return layoutRule(k, palette::titleRule); }),
               rigid([&](Ctx& k) {
                 return Inset{10, 14, 8, 14}.layout(
                     k, [&](Ctx& k2) { return layoutOutlineButton(k2, th, a.logoutBtn, "退出登录"); });
               }),
               rigid([&](Ctx& k) { return layoutMenuVersion(k, th); })});
        },
        8);
  });
  // Shifts the hold area and the card together until the function returns, so both can use (0,0)
  // as the card's corner.
  OffsetScope off(ctx, float(x), float(top));
  // The card takes the presses on its blank parts: they never reach the scrim.
  addArea(ctx, &a.menuCardHold, card.dims.size);
  // Placed after the hold area, so the rows' own click areas lie above it and still receive their
  // presses.
  place(ctx, card.rec, 0, 0);
  return {size, 0};
}

}  // namespace kelvaro::desktop
