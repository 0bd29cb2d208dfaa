// Pages 4 and 6: the permissions of a team or of one of its hosts, one
// block per operation with its holders, their removal, and the change
// operation behind every removal and addition.
#include <algorithm>
#include <string>

#include "desktop/shell/requests.h"
#include "desktop/teams/admin.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

// Only the font is fixed here. Fields not set keep Label's defaults, so a caller that needs more,
// such as the centred empty text in layoutPermBox, sets it on the returned copy.
Label label(const Theme& th, float sp, Color col, int lines) {
  Label l;
  l.font = th.font(Weight::Regular);
  l.sizeSp = sp;
  l.color = col;
  l.maxLines = lines;
  return l;
}

// A row of a holders box: the background first, then the content, then a
// 1-px bottom line over the content's last pixel row.
Dims permRow(Ctx& ctx, Color bg, bool line, WidgetRef content) {
  // Minimum and maximum width are equal, so the content is laid out at the full row width, while
  // its height stays free.
  const int w = std::max(ctx.cs.max.x, 1);
  Ctx k = ctx.with(Constraints{{w, 0}, {w, ctx.cs.max.y}});
  // The content is recorded before anything is drawn, because the background under it needs its
  // height.
  Recorded r = record(k, content);
  const int h = std::max(r.dims.size.y, 1);
  if (bg.a != 0) ctx.ops->fillRect(FRect{0, 0, float(w), float(h)}, bg);
  place(ctx, r.rec, 0, 0);
  // The rule comes last so that the content cannot cover it: in a row 40 px high it fills y 39 to
  // 40. Content of 1 px or less gets no rule, since the rule would hide all of it.
  if (line && r.dims.size.y > 1) ctx.ops->fillRect(FRect{0, float(h - 1), float(w), float(h)}, palette::rowRule);
  return {{w, h}, 0};
}

const Color kHolderName = palette::text;
const Color kRemove = rgb(108, 117, 125);
const Color kBoxHead = rgb(248, 249, 250);
const Color kBoxHeadText = rgb(79, 79, 79);

}  // namespace

std::string permTitleText(const std::string& title) { return title.empty() ? "权限配置" : title; }

std::string hostPermTitle(const Term& host) { return "权限配置「" + host.mark + "」 " + host.ip; }

// ---- openers ------------------------------------------------------------------------

void App::openPerm(uint64_t team) {
  // Team 0 stands for no team; the page state and the current page are left as they are.
  if (team == 0) return;
  permTeamID = team;
  {
    // permTermID is read and written under mu throughout this page. The value 0 means the team's
    // own permissions, which decides where the back button leads and which delete call is made.
    std::lock_guard lock(mu);
    permTermID = 0;
  }
  permTitle = "权限配置";
  // -1 means that no section has its popup open; layoutPerm draws the popup for 0 and above.
  permOpen = -1;
  for (Editor& ed : permEd) (void)ed.setText("");
  openPage(Page::TeamPerm);
}

// The counterpart of openPerm for one host. It needs both ids, because with a host id of 0 the
// page would act on the whole team's permissions.
void App::openHostPerm(uint64_t team, const Term& host) {
  if (team == 0 || host.id == 0) return;
  permTeamID = team;
  {
    std::lock_guard lock(mu);
    permTermID = host.id;
  }
  permTitle = hostPermTitle(host);
  permOpen = -1;
  for (Editor& ed : permEd) (void)ed.setText("");
  openPage(Page::HostPerm);
}

// Buttons are looked up by grant id and not by row position, so a button's press state stays with
// its holder when rows above it disappear.
Clickable& App::permDelHit(uint64_t grant) { return permDel[grant]; }
Clickable& App::permAddHit(const std::string& key) { return permAdd[key]; }

// ---- page ---------------------------------------------------------------------------

Dims App::layoutPerm(const Theme& th, Ctx& ctx, const snap& s) {
  // The clicks are drained first, so several clicks in one frame count as a single step back.
  bool back = false;
  while (permBack.clicked(ctx)) back = true;
  if (back) {
    permOpen = -1;
    // The id is copied out so that mu is not held while openPage runs. A host's page returns to
    // the host list, a team's page to the team list.
    uint64_t host;
    {
      std::lock_guard lock(mu);
      host = permTermID;
    }
    openPage(host != 0 ? Page::TeamHosts : Page::Teams);
    ctx.invalidate();
    // Nothing is drawn in this frame. It reports the full size, and the invalidate asks for
    // another frame to show the new page.
    return {ctx.cs.max, 0};
  }
  const ISize size = ctx.cs.max;
  Ctx full = ctx.with(Constraints::tight(size));
  // The title has a fixed width and a free height. It is measured first because the body gets what
  // remains: of 700 px with a 50-px title, 650. A window lower than the title leaves the body 0,
  // not a negative height.
  Ctx titleCtx = ctx.with(Constraints{{size.x, 0}, size});
  Recorded title = record(titleCtx, [&](Ctx& c) { return layoutPermTitle(th, c); });
  place(ctx, title.rec, 0, 0);
  const int titleH = title.dims.size.y;
  {
    OffsetScope off(ctx, 0, float(titleH));
    Ctx body = ctx.with(Constraints::tight({size.x, std::max(size.y - titleH, 0)}));
    layoutPermBody(th, body, s);
  }
  // The popup is laid out after the body so that it lies on top. It gets the whole page as its
  // area, hence the title height as a separate argument.
  if (permOpen >= 0) layoutPermPop(th, titleH, full, s);
  return {size, 0};
}

Dims App::layoutPermTitle(const Theme& th, Ctx& ctx) {
  const std::string t = permTitleText(permTitle);
  Dims bar = Inset{15, 24, 6, 24}.layout(ctx, [&](Ctx& c) {
    Ctx k = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
    // The back button keeps its own width and the title flexes into the rest, so a long title is
    // cut at the clip and does not push the button out.
    return row(k, Alignment::Middle,
               {flexed(1,
                       [&](Ctx& q) {
                         return Inset{0, 12, 0, 0}.layout(q, [&](Ctx& q2) {
                           ClipScope clip(q2, FRect{0, 0, float(q2.cs.max.x), float(q2.cs.max.y)});
                           return label(th, 18, palette::text, 1).layout(q2, t);
                         });
                       }),
                rigid([&](Ctx& q) { return layoutPermBack(q, th, permBack); })});
  });
  Dims rule;
  {
    OffsetScope off(ctx, 0, float(bar.size.y));
    Ctx r = ctx.with(Constraints{{0, 0}, {bar.size.x, ctx.cs.max.y}});
    rule = layoutRule(r, palette::titleRule);
  }
  // The rule lies below the bar, so its height is added and the body starts beneath both.
  return {{bar.size.x, bar.size.y + rule.size.y}, 0};
}

Dims App::layoutPermBody(const Theme& th, Ctx& ctx, const snap& s) {
  ListStyle style;
  style.bar = gutterBarStyle(th);
  style.bar.floating = true;
  style.bar.insetStartDp = style.bar.insetEndDp = style.bar.insetSideDp = 0;
  // The list has a single item that holds all the cards, so the page scrolls as one piece.
  return ui::list(ctx, permList, style, 1, [&](Ctx& e, int) -> Dims {
    // Sections already present win over the loading flag, so a reload does not replace the cards
    // with the loading text.
    if (!s.permSections.empty()) return layoutPermCards(th, e, s);
    return layoutSheetEmpty(e, th, s.permLoading ? "正在加载" : "无法加载权限配置");
  });
}

Dims App::layoutPermCards(const Theme& th, Ctx& ctx, const snap& s) {
  int y = ctx.dp(16);
  // Each card draws itself at y and returns the height it used, gap included, which moves the next
  // card down.
  for (size_t i = 0; i < s.permSections.size(); ++i) y += layoutPermCard(th, ctx, s, i, y);
  y += ctx.dp(16);
  return {{ctx.cs.max.x, std::max(y, 1)}, 0};
}

int App::layoutPermCard(const Theme& th, Ctx& ctx, const snap& s, size_t i, int top) {
  const PermSection& sec = s.permSections[i];
  const int W = ctx.cs.max.x;
  // 24 dp stay free on each side, up to a width of 760 dp. At 1 px per dp a 600-px page gives 552
  // and a 1000-px page gives 760.
  const int w = std::min(std::max(1, W - ctx.dp(48)), ctx.dp(760));
  const int left = ctx.dp(24);
  // The height limit of 1 << 20 px is in effect no limit, since the surrounding list scrolls.
  Ctx k = ctx.with(Constraints{{0, 0}, {w, 1 << 20}});
  Recorded title = record(k, [&](Ctx& c) { return label(th, 15, palette::text, 1).layout(c, sec.title); });
  Recorded desc = record(k, [&](Ctx& c) { return label(th, 13, palette::secondary, 3).layout(c, sec.desc); });
  int y = top;
  place(ctx, title.rec, left, y);
  y += title.dims.size.y + ctx.dp(4);
  place(ctx, desc.rec, left, y);
  y += desc.dims.size.y + ctx.dp(12);
  {
    OffsetScope off(ctx, float(left), float(y));
    Ctx box = ctx.with(Constraints{{w, 0}, {w, 1 << 20}});
    // The offset already moves the drawing. y and left are passed as well because the search row
    // needs its position within the list item, which it cannot learn from the offset.
    y += layoutPermBox(th, box, s, i, y, left);
  }
  y += ctx.dp(20);
  return y - top;
}

int App::layoutPermBox(const Theme& th, Ctx& ctx, const snap& s, size_t i, int top, int left) {
  const PermSection& sec = s.permSections[i];
  Dims d = layoutSurface(
      ctx,
      [&](Ctx& c) {
        const int w = std::max(c.cs.max.x, 1);
        Ctx rowCtx = c.with(Constraints{{w, 0}, {w, 1 << 20}});
        int y = 0;
        // Stacks one row: it is recorded to learn its height, placed at y, and y moves on. The
        // rows must therefore be put in display order.
        auto put = [&](WidgetRef wdg) {
          Recorded r = record(rowCtx, wdg);
          place(c, r.rec, 0, y);
          y += r.dims.size.y;
        };
        put([&](Ctx& q) {
          return permRow(q, kBoxHead, true, [&](Ctx& q2) {
            return Inset{10, 16, 10, 16}.layout(q2, [&](Ctx& q3) {
              return label(th, 13, kBoxHeadText, 1).layout(q3, "以下成员域拥有此操作权限");
            });
          });
        });
        if (sec.holders.empty()) {
          put([&](Ctx& q) {
            return permRow(q, Color{}, true, [&](Ctx& q2) {
              return Inset{14, 0, 14, 0}.layout(q2, [&](Ctx& q3) {
                Label l = label(th, 14, palette::secondary, 1);
                l.align = TextAlign::Middle;
                Ctx full = q3.with(Constraints{{q3.cs.max.x, 0}, q3.cs.max});
                return l.layout(full, "暂未添加成员");
              });
            });
          });
        } else {
          for (const auto& h : sec.holders)
            put([&](Ctx& q) { return permRow(q, Color{}, true, [&](Ctx& q2) { return layoutPermHolder(th, q2, h); }); });
        }
        // Only the first three sections can take a new holder.
        if (i < 3) {
          // Taken before put advances y, so it is the top edge of the search row itself.
          const int rowTop = top + y;
          put([&](Ctx& q) { return layoutPermSearch(th, int(i), rowTop, left, q); });
        }
        return Dims{{w, std::max(y, 1)}, 0};
      },
      6);
  return std::max(d.size.y, 1);
}

Dims App::layoutPermHolder(const Theme& th, Ctx& ctx, const service::PermHolder& h) {
  const int w = std::max(ctx.cs.max.x, 1);
  const int rowH = ctx.dp(40);
  // A read-only holder has no button at all: del stays null, no click is looked for, and the name
  // takes the whole row.
  Clickable* del = h.readOnly ? nullptr : &permDelHit(h.id);
  if (del) {
    bool clicked = false;
    while (del->clicked(ctx)) clicked = true;
    if (clicked) {
      uint64_t host;
      {
        std::lock_guard lock(mu);
        host = permTermID;
      }
      // The ids are copied into the task, so opening another team or host before it runs cannot
      // redirect the removal.
      spawn([this, team = permTeamID, host, grant = h.id] { deletePerm(team, host, grant); });
      ctx.invalidate();
    }
  }
  ClipScope clip(ctx, FRect{0, 0, float(w), float(rowH)});
  Ctx k = ctx.with(Constraints::tight({w, rowH}));
  Inset{0, 8, 0, 16}.layout(k, [&](Ctx& c) {
    auto name = [&](Ctx& q) {
      return layoutVCenter(q, [&](Ctx& q2) { return layoutSheetTextColor(q2, th, h.name, kHolderName, 14); });
    };
    if (!del) return name(c);
    return row(c, Alignment::Middle,
               {flexed(1, name), rigid([&](Ctx& q) {
                  const int b = q.dp(28);
                  const Color col = del->hovered(q) || del->pressed(q) ? palette::danger : kRemove;
                  Ctx bq = q.with(Constraints::tight({b, b}));
                  return del->layout(
                      bq,
                      [&](Ctx& q2) {
                        Recorded x = record(q2, [&](Ctx& q3) {
                          Ctx l = q3.with(Constraints::loose({b, b}));
                          return layoutInkText(l, th, Weight::Regular, col, "×", 18);
                        });
                        // Centres the glyph in the square button: with 28 px and a glyph 10 px
                        // wide, x is 9.
                        place(q2, x.rec, (b - x.dims.size.x) / 2, (b - x.dims.size.y) / 2);
                        return Dims{{b, b}, 0};
                      },
                      Semantics{Role::Button, "×"}, Cursor::Hand);
                })});
  });
  return {{w, rowH}, 0};
}

// ---- changes ----------------------------------------------------------------------

void App::deletePerm(uint64_t team, uint64_t host, uint64_t grant) {
  // A host id other than 0 picks the host's call, 0 the team's. The ids are captured by value and
  // do not depend on the page's current state.
  changePerm(team, host, [this, team, host, grant](service::Deadline d, const std::string& tok) -> Status {
    return host ? client->DeleteTermPermission(d, tok, team, host, grant) : client->DeletePermission(d, tok, team, grant);
  });
}

// Runs op under a request claim and then reloads what it may have changed. A failed request
// returns early, so no reload follows it.
void App::changePerm(uint64_t team, uint64_t host, const permOp& op) {
  requestClaim c = claimRequest(*this);
  if (!c) return;  // another change runs: this one is dropped
  if (!runRequest(*this, c, [&](service::Deadline d, const std::string& tok, uint64_t) { return op(d, tok); }))
    return;
  // busy stays set through the reloads that follow.
  reloadPerm(team);
  uint64_t current;
  bool bad;
  {
    std::lock_guard lock(mu);
    current = teamID;
    bad = bannerBad;
  }
  // Checked after reloadPerm, so a bad banner that stands at this point stops the second reload.
  if (bad) return;
  if (host != 0) {
    // The host list is reloaded only if the changed team is still the current one. A change to a
    // team's own permissions reloads the team list whichever team is current.
    if (team == current) reloadTerms();
  } else {
    reloadTeamList();
  }
}

}  // namespace kelvaro::desktop
