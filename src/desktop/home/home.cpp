// The home frame: the clicks of the header and the menu, the layer stack and
// the body with its page router.
#include "desktop/home/home.h"

#include "desktop/shell/app.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

const HomeParts& homeParts() {
  static const HomeParts parts = [] {
    HomeParts p;
    fillHomeParts(p);
    return p;
  }();
  return parts;
}

namespace {

// Drains every click of this frame; true when there was one. Each button
// is asked every frame, so that no click waits for a later one.
bool anyClick(Clickable& c, Ctx& ctx) {
  bool hit = false;
  while (c.clicked(ctx)) hit = true;
  return hit;
}

// The header's and the menu's buttons, in their fixed order. The edits of
// `s` repeat what openPage has just written to the record, so that this
// frame already shows the new page.
void homeClicks(App& a, Ctx& ctx, snap& s, const HomeParts& parts) {
  if (anyClick(a.teamBtn, ctx) && s.teamID != 0) {
    a.accountOpen = false;
    a.teamActionID = 0;
    if (s.page != Page::HostCards) {
      a.openPage(Page::HostCards);
      s.page = Page::HostCards;
      s.banner.clear();
      s.bannerBad = false;
    } else {
      ctx.invalidate();
    }
  }
  if (anyClick(a.accountBtn, ctx)) {
    a.accountOpen = !a.accountOpen;
    a.teamActionID = 0;
    ctx.invalidate();
  }
  if (anyClick(a.splitBtn, ctx)) {
    a.accountOpen = false;
    a.teamActionID = 0;
    a.addOn = false;
    if (parts.clearSplitSel) parts.clearSplitSel(a);
    a.splitOn = true;
    ctx.invalidate();
  }
  if (anyClick(a.profileBtn, ctx)) {
    a.openPage(Page::Profile);
    s.page = Page::Profile;
    s.banner.clear();
    s.bannerBad = false;
  }
  if (anyClick(a.membersBtn, ctx) && s.teamID != 0) {
    a.openPage(Page::Members);
    s.page = Page::Members;
    s.members = {};
    s.memberLoading = true;
    s.banner.clear();
    s.bannerBad = false;
  }
  if (anyClick(a.manageBtn, ctx)) {
    a.openPage(Page::Teams);
    s.page = Page::Teams;
    s.banner.clear();
    s.bannerBad = false;
  }
}

void drawLayer(HomePageFn fn, App& a, const Theme& th, Ctx& ctx, snap& s) {
  if (fn) fn(a, th, ctx, s);
}
void drawLayer(HomeLayerFn fn, App& a, const Theme& th, Ctx& ctx, snap&) {
  if (fn) fn(a, th, ctx);
}

}  // namespace

Dims layoutHome(App& a, const Theme& th, Ctx& ctx, snap s, const HomeParts& parts) {
  if (parts.finishSplitConnect) parts.finishSplitConnect(a);
  homeClicks(a, ctx, s, parts);

  // Every layer covers the whole window; each one's areas lie above those
  // of the layers before it. Each flag is read when its layer comes, so a
  // dialog opened by a lower layer in this frame is drawn in this frame.
  Ctx full = ctx.with(Constraints::tight(ctx.cs.max));
  layoutHomeBody(a, th, full, s, parts);
  if (a.accountOpen) layoutAccountMenu(a, th, full, s);
  const struct {
    bool App::*flag;
    std::optional<Page> page;  // the layer shows on this page only; none: on any
    HomePageFn withSnap;
    HomeLayerFn plain;
  } dialogs[] = {
      {&App::addOn, std::nullopt, parts.layoutAddModal, nullptr},
      {&App::splitOn, std::nullopt, parts.layoutSplitModal, nullptr},
      {&App::fileNewTxtOn, std::nullopt, nullptr, parts.layoutFileNewTxt},
      {&App::fileMkdirOn, std::nullopt, nullptr, parts.layoutFileMkdir},
      {&App::fileRenameOn, std::nullopt, nullptr, parts.layoutFileRename},
      {&App::fileDeleteOn, std::nullopt, parts.layoutFileDelete, nullptr},
      {&App::filePropOn, std::nullopt, nullptr, parts.layoutFileProp},
      {&App::fileMoveOn, std::nullopt, parts.layoutFileMove, nullptr},
      {&App::fileEditAsk, std::nullopt, nullptr, parts.layoutFileEditAsk},
      {&App::inviteOn, std::nullopt, nullptr, parts.layoutInviteModal},
      {&App::teamCreateOn, std::nullopt, nullptr, parts.layoutTeamCreateModal},
      {&App::teamRenameOn, std::nullopt, nullptr, parts.layoutTeamRenameModal},
      {&App::teamConfirmOn, std::nullopt, parts.layoutTeamConfirmModal, nullptr},
      {&App::memberConfirmOn, std::nullopt, nullptr, parts.layoutMemberConfirm},
      {&App::hostConfirmOn, Page::TeamHosts, nullptr, parts.layoutHostConfirm},
      {&App::auditDetailOn, Page::Audit, nullptr, parts.layoutAuditDetail},
  };
  for (const auto& d : dialogs) {
    if (!(a.*d.flag) || (d.page && s.page != *d.page)) continue;
    if (d.withSnap)
      drawLayer(d.withSnap, a, th, full, s);
    else
      drawLayer(d.plain, a, th, full, s);
  }
  layoutErrorToast(a, th, full, s);
  drawLayer(parts.layoutDragOutsideCursor, a, th, full, s);
  return {ctx.cs.max, 0};
}

Dims layoutHomePage(App& a, const Theme& th, Ctx& ctx, snap& s, const HomeParts& parts) {
  HomePageFn page = nullptr;
  switch (s.page) {
    case Page::Members: page = parts.layoutMembers; break;
    case Page::Teams: page = parts.layoutTeamPage; break;
    case Page::Files: page = parts.layoutFilePage; break;
    case Page::TeamPerm:
    case Page::HostPerm: page = parts.layoutPerm; break;
    case Page::TeamHosts: page = parts.layoutHosts; break;
    case Page::Profile: page = parts.layoutProfile; break;
    case Page::Audit: page = parts.layoutAudit; break;
    default:
      // The host cards, for 0 and for any number that names no page.
      if (parts.layoutServers) {
        const std::vector<Term>& all = s.terms.vec();
        if (parts.filterTerms)
          parts.layoutServers(a, th, ctx, parts.filterTerms(all, a.searchEd.text()));
        else
          parts.layoutServers(a, th, ctx, all);
      }
      return {ctx.cs.max, 0};
  }
  if (page) page(a, th, ctx, s);
  return {ctx.cs.max, 0};
}

Dims layoutHomeBody(App& a, const Theme& th, Ctx& ctx, snap& s, const HomeParts& parts) {
  const ISize size = ctx.cs.max;
  int y = 0;
  {
    Ctx head = ctx.with(Constraints::tight({size.x, ctx.dp(72)}));
    y += layoutHeader(a, th, head, s).size.y;
  }
  {
    OffsetScope off(ctx, 0, float(y));
    Ctx line = ctx.with(Constraints{{0, 0}, {size.x, std::max(size.y - y, 0)}});
    y += layoutHairline(line).size.y;
  }
  if (!s.banner.empty() && !s.bannerBad) {
    OffsetScope off(ctx, 0, float(y));
    Ctx row = ctx.with(Constraints{{size.x, 0}, {size.x, std::max(size.y - y, 0)}});
    y += layoutInfoBanner(th, row, s).size.y;
  }
  {
    OffsetScope off(ctx, 0, float(y));
    Ctx page = ctx.with(Constraints::tight({size.x, std::max(size.y - y, 0)}));
    layoutHomePage(a, th, page, s, parts);
  }
  return {size, 0};
}

}  // namespace kelvaro::desktop
