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
    if (s.page != 0) {
      a.openPage(0);
      s.page = 0;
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
    a.openPage(7);
    s.page = 7;
    s.banner.clear();
    s.bannerBad = false;
  }
  if (anyClick(a.membersBtn, ctx) && s.teamID != 0) {
    a.openPage(1);
    s.page = 1;
    s.members = {};
    s.memberLoading = true;
    s.banner.clear();
    s.bannerBad = false;
  }
  if (anyClick(a.manageBtn, ctx)) {
    a.openPage(2);
    s.page = 2;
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
    int64_t page;  // the layer shows on this page only; -1 on any
    HomePageFn withSnap;
    HomeLayerFn plain;
  } dialogs[] = {
      {&App::addOn, -1, parts.layoutAddModal, nullptr},
      {&App::splitOn, -1, parts.layoutSplitModal, nullptr},
      {&App::fileNewTxtOn, -1, nullptr, parts.layoutFileNewTxt},
      {&App::fileMkdirOn, -1, nullptr, parts.layoutFileMkdir},
      {&App::fileRenameOn, -1, nullptr, parts.layoutFileRename},
      {&App::fileDeleteOn, -1, parts.layoutFileDelete, nullptr},
      {&App::filePropOn, -1, nullptr, parts.layoutFileProp},
      {&App::fileMoveOn, -1, parts.layoutFileMove, nullptr},
      {&App::fileEditAsk, -1, nullptr, parts.layoutFileEditAsk},
      {&App::inviteOn, -1, nullptr, parts.layoutInviteModal},
      {&App::teamCreateOn, -1, nullptr, parts.layoutTeamCreateModal},
      {&App::teamRenameOn, -1, nullptr, parts.layoutTeamRenameModal},
      {&App::teamConfirmOn, -1, parts.layoutTeamConfirmModal, nullptr},
      {&App::memberConfirmOn, -1, nullptr, parts.layoutMemberConfirm},
      {&App::hostConfirmOn, 5, nullptr, parts.layoutHostConfirm},
      {&App::auditDetailOn, 8, nullptr, parts.layoutAuditDetail},
  };
  for (const auto& d : dialogs) {
    if (!(a.*d.flag) || (d.page >= 0 && s.page != d.page)) continue;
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
    case 1: page = parts.layoutMembers; break;
    case 2: page = parts.layoutTeamPage; break;
    case 3: page = parts.layoutFilePage; break;
    case 4:
    case 6: page = parts.layoutPerm; break;
    case 5: page = parts.layoutHosts; break;
    case 7: page = parts.layoutProfile; break;
    case 8: page = parts.layoutAudit; break;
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
