// The team list (page 2): the sheet with its search, the more buttons, the
// action card and its dispatch, and the create, rename and confirm dialogs.
#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "desktop/hosts/hosts.h"
#include "desktop/teams/teams.h"
#include "desktop/widgets/form_dialog.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

// The cells in layoutManageTeam must follow this order. The 112 of the last column is repeated as
// actionW in layoutTeamActionPop, which places the card by it, so the two must change together.
const std::vector<sheetCol>& teamCols() {
  static const std::vector<sheetCol> cols = {
      {"名称", 3, 0, false, 0},
      {"限额", 1.4f, 0, false, 0},
      {"创建时间", 2, 0, false, 0},
      {"负责人", 2, 0, false, 0},
      {"操作", 0, 112, true, 0},
  };
  return cols;
}

constexpr Color kMenuText = rgb(51, 51, 51);
constexpr float kCardWDp = 148, kCardMaxHDp = 400;

// Three white dots, centred in the whole constraint size.
Dims layoutMoreDots(Ctx& ctx) {
  const ISize s = ctx.cs.max;
  // A dot is at least 2 px, so it stays visible at low scales. For a 56 by 28 px button with 3-px
  // dots and gaps, x is (56 - 9 - 6) / 2 = 20, and the dots start at 20, 26 and 32.
  const int d = std::max(ctx.dp(3), 2), g = ctx.dp(3);
  int x = (s.x - 3 * d - 2 * g) / 2;
  const int y = (s.y - d) / 2;
  for (int i = 0; i < 3; ++i, x += d + g)
    fillRoundedRect(ctx, FRect{float(x), float(y), float(x + d), float(y + d)}, d / 2.f, palette::white);
  return {s, 0};
}

// The button stays dark while its own card is open, even without the pointer on it. Its 56 by 28
// dp are the buttonW and buttonH that the card's placement uses.
Dims layoutMoreButton(Ctx& ctx, Clickable& click, bool active) {
  const ISize s{ctx.dp(56), ctx.dp(28)};
  const bool dark = active || click.hovered(ctx) || click.pressed(ctx);
  return click.layout(ctx, [&](Ctx& c) {
    fillRoundedRect(c, FRect{0, 0, float(s.x), float(s.y)}, float(c.dp(4)), dark ? palette::moreBgActive : palette::moreBg);
    Ctx k = c.with(Constraints::tight(s));
    layoutMoreDots(k);
    return Dims{s, 0};
  }, Semantics{Role::Button, "更多"});
}

Dims layoutMenuItem(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  const bool hot = click.hovered(ctx);
  std::string l(label);
  return click.layout(ctx, [&](Ctx& c) {
    Recorded r = record(c, [&](Ctx& k) {
      return Inset{9, 16, 9, 16}.layout(k, [&](Ctx& k2) { return layoutInkText(k2, th, Weight::Regular, kMenuText, l, 14); });
    });
    // The item fills the width offered, so the hover colour and the click area span the card and
    // not just the text. The colour is drawn before the text is placed, or it would cover it.
    const ISize s{std::max(c.cs.max.x, r.dims.size.x), r.dims.size.y};
    if (hot) c.ops->fillRect(FRect{0, 0, float(s.x), float(s.y)}, palette::rowHover);
    place(c, r.rec, 0, 0);
    return Dims{s, 0};
  }, Semantics{Role::Button, l});
}

// A dialog's trimmed name, or the error banner when it is blank.
std::string dialogName(App& app, const Editor& ed) {
  std::string name(trimSpace(ed.text()));
  // The empty name is still returned after the banner. The dialogs test for it and stay open, so
  // the user can correct the input.
  if (name.empty()) app.bannerMsg(Status(Error("请填写团队名称")));
  return name;
}

}  // namespace

Dims App::layoutTeamPage(const Theme& th, Ctx& ctx, const snap& s) {
  // A press into the search box is a press beside the card: it closes the
  // card, so that the box is no longer under the card's modal layer and
  // keeps the focus it takes for the typing.
  if (teamActionID != 0 && ctx.in)
    for (const void* tag : {static_cast<const void*>(&teamSearchHit), static_cast<const void*>(&teamSearchEd)})
      for (const Event& e : ctx.in->events(tag))
        if (e.kind == Event::Kind::Press && teamActionID != 0) {
          teamActionID = 0;
          ctx.invalidate();
        }
  if (teamAddBtn.clicked(ctx)) {
    // Opening the create dialog closes the action card and clears the flags of the other popups,
    // so none of them stays open beside it.
    teamActionID = 0;
    teamCreateOn = true;
    accountOpen = inviteOn = addOn = splitOn = false;
    ctx.invalidate();
  }
  const std::string search = teamSearchEd.text();
  // One filtered list serves the clicks, the rows and the card in this frame. The row numbers and
  // the lookup by id depend on all three seeing the same teams.
  const std::vector<Team> visible = filterTeams(s.teams.vec(), search);
  // Clicks are taken before anything is laid out, so a card closed by an action is no longer drawn
  // in this frame.
  takeTeamAction(ctx, visible);

  auto tools = [&](Ctx& c) {
    return layoutListTools(c, th, teamAddBtn, "创建团队", teamSearchEd, &teamSearchHit, "输入团队名");
  };
  auto body = [&](Ctx& c) {
    const int n = int(visible.size());
    // The heading is item 0, and an empty result still needs one item for its text: 5 teams give 6
    // items, none gives 2.
    Dims d = layoutGutterList(c, th, teamList, 1 + std::max(n, 1), [&](Ctx& e, int i) {
      // Stores the width the sheet really gets. layoutTeamActionPop reads it further down, which
      // is one reason why the list is laid out before the card.
      teamSheetW = e.cs.max.x;
      if (i == 0) return layoutSheetHead(e, th, teamCols(), e.dp(48));
      if (n == 0) return layoutSheetEmpty(e, th, teamEmptyText(search));
      return layoutManageTeam(th, e, visible[size_t(i - 1)]);
    });
    if (teamActionID != 0) {
      Ctx full = c.with(Constraints::tight(c.cs.max));
      // An invisible layer between list and card: a click beside the card closes it and does not
      // reach the rows below. It has to come after the list and before the card.
      layoutScrim(full, &teamPopScrim, Color{0, 0, 0, 0}, [&] {
        teamActionID = 0;
        c.invalidate();
      });
    }
    // Tested again because the scrim's callback may have just closed the card.
    if (teamActionID != 0) layoutTeamActionPop(th, c, visible);
    return d;
  };
  return layoutListPage(ctx, tools, body);
}

Dims App::layoutManageTeam(const Theme& th, Ctx& ctx, const Team& t) {
  // Both buttons are looked up by team id, so their state follows the team when the search changes
  // the rows.
  Clickable& name = manageHits[t.id];
  Clickable& more = teamMoreHits[t.id];
  bool moreClicked = false;
  while (more.clicked(ctx)) moreClicked = true;
  if (moreClicked) {
    // A second click on the same button closes the card. A click on another team's button moves
    // the card there.
    if (teamActionID == t.id) {
      teamActionID = 0;
    } else {
      teamActionID = t.id;
      accountOpen = false;
    }
    ctx.invalidate();
  } else if (name.clicked(ctx)) {
    // Reached only when the more button was not clicked, so a frame with both clicks changes the
    // card and does not leave the page.
    openTeamHome(t.id);
  }
  const Color nameCol = name.hovered(ctx) || name.focused(ctx) ? palette::accentHover : palette::accent;
  const std::string scale = formatScale(t.memberScale), day = formatDay(t.createTime);
  auto nameCell = [&](Ctx& c) {
    auto label = [&](Ctx& k) {
      return name.layout(k, [&](Ctx& k2) { return layoutSheetTextColor(k2, th, t.name, nameCol, 14); },
                         Semantics{Role::Button, t.name});
    };
    auto tag = [&](Ctx& k) {
      return row(k, Alignment::Middle,
                 {rigid([](Ctx& k2) { return spacer(k2, 8, 0); }), rigid([&](Ctx& k2) { return layoutTag(k2, th, "默认"); })});
    };
    if (t.isDefault) return layoutLabeledTags(c, label, {WidgetRef(tag)});
    return layoutLabeledTags(c, label, std::span<const WidgetRef>());
  };
  auto scaleCell = [&](Ctx& c) { return layoutSheetText(c, th, scale, false); };
  auto dayCell = [&](Ctx& c) { return layoutSheetText(c, th, day, false); };
  auto ownerCell = [&](Ctx& c) { return layoutSheetText(c, th, t.ownerName, false); };
  auto moreCell = [&](Ctx& c) { return layoutMoreButton(c, more, teamActionID == t.id); };
  return layoutSheetRowPad(ctx, ctx.dp(48), palette::white, palette::rowRule, 8, teamCols(),
                           {WidgetRef(nameCell), WidgetRef(scaleCell), WidgetRef(dayCell), WidgetRef(ownerCell),
                            WidgetRef(moreCell)});
}

// Turns a click in the card into its action for the team whose card is open. At most one action
// runs per frame.
void App::takeTeamAction(Ctx& ctx, const std::vector<Team>& visible) {
  Clickable* items[kTeamItems] = {&teamActDefault, &teamActRename, &teamActPerm, &teamActHosts,
                                  &teamActAudit,   &teamActQuit,   &teamActBreak};
  bool hit[kTeamItems] = {};
  // All items are drained even when no card is open. Otherwise a leftover click could fire later,
  // for the next team whose card opens.
  for (int i = 0; i < kTeamItems; ++i)
    while (items[i]->clicked(ctx)) hit[i] = true;
  if (teamActionID == 0) return;
  auto it = std::find_if(visible.begin(), visible.end(), [&](const Team& t) { return t.id == teamActionID; });
  // The team is gone from the list or hidden by the search, so its card closes and the clicks are
  // dropped.
  if (it == visible.end()) {
    teamActionID = 0;
    return;
  }
  const Team team = *it;
  int act = -1;
  // The first clicked item in table order wins: with Rename (1) and Quit (5) both hit, Rename
  // runs. The rights are tested again here, so a click on an item the team no longer offers does
  // nothing.
  for (int i = 0; i < kTeamItems && act < 0; ++i)
    if (hit[i] && teamItemShown(team, teamItem(i))) act = i;
  if (act < 0) return;
  // The team becomes the selected one before the action runs, whichever action it is.
  selectTeam(team.id);
  switch (teamItem(act)) {
    case teamItem::Default:
      teamActionID = 0;
      ctx.invalidate();
      spawn([this, id = team.id] { setDefaultTeam(id); });
      break;
    case teamItem::Rename:
      teamActionID = 0;
      // Rename and confirm exclude each other: opening one closes the other, here and in the Quit
      // and Break case.
      teamConfirmOn = false;
      // The dialog keeps its own id, because teamActionID is already 0 while it is open.
      teamRenameID = team.id;
      (void)teamRenameEd.setText(team.name);
      teamRenameOn = true;
      ctx.invalidate();
      break;
    case teamItem::Perm:
      teamActionID = 0;
      openPerm(team.id);
      ctx.invalidate();
      break;
    case teamItem::Hosts:
      teamActionID = 0;
      openHosts(*this, team.id);
      ctx.invalidate();
      break;
    case teamItem::Audit:
      teamActionID = 0;
      openAudit(team);
      ctx.invalidate();
      break;
    case teamItem::Quit:
    case teamItem::Break:
      teamActionID = 0;
      teamRenameOn = false;
      teamConfirmID = team.id;
      // Quit and Break share one dialog. This flag later picks both its texts and the request it
      // sends.
      teamConfirmQuit = teamItem(act) == teamItem::Quit;
      teamConfirmOn = true;
      ctx.invalidate();
      break;
  }
}

// Places the card at its team's more button. It relies on teamSheetW and the list position left by
// the list's layout in the same frame.
Dims App::layoutTeamActionPop(const Theme& th, Ctx& ctx, const std::vector<Team>& visible) {
  auto it = std::find_if(visible.begin(), visible.end(), [&](const Team& t) { return t.id == teamActionID; });
  if (it == visible.end()) return {};
  // The heading is sheet item 0, so the first visible team has row 1.
  const int r = int(it - visible.begin()) + 1;
  const Team team = *it;
  // The card is measured at its own height, up to 400 dp, before its position is worked out from
  // that size.
  Ctx measure = ctx.with(Constraints{{0, 0}, {ctx.dp(kCardWDp), ctx.dp(kCardMaxHDp)}});
  Recorded card = record(measure, [&](Ctx& c) { return layoutTeamActionCard(th, c, team); });
  teamMenuGeom g;
  g.sheetW = teamSheetW;
  g.bodyW = ctx.cs.max.x;
  g.bodyH = ctx.cs.max.y;
  g.actionW = ctx.dp(112);
  g.pad = ctx.dp(16);
  g.buttonW = ctx.dp(56);
  g.rowH = ctx.dp(48);
  g.buttonH = ctx.dp(28);
  g.gap = ctx.dp(4);
  // The scroll position goes into y, so the card follows its row when the list scrolls.
  const ListPosition& lp = teamList.list.position;
  const int x = teamMenuX(g, card.dims.size.x);
  const int y = teamMenuY(g, r, lp.first, lp.offset, card.dims.size.y);
  place(ctx, card.rec, x, y);
  // The empty size is intended: the card floats over the body, whose size comes from the list
  // alone.
  return {};
}

Dims App::layoutTeamActionCard(const Theme& th, Ctx& ctx, const Team& t) {
  // The order must be that of teamItem, since the index is cast to it. takeTeamAction has the same
  // table, and both must change together, or a click would run another item's action.
  Clickable* items[kTeamItems] = {&teamActDefault, &teamActRename, &teamActPerm, &teamActHosts,
                                  &teamActAudit,   &teamActQuit,   &teamActBreak};
  const int w = ctx.dp(kCardWDp);
  Ctx k = ctx.with(Constraints{{w, 0}, {w, ctx.cs.max.y}});
  return layoutPopCard(k, [&](Ctx& c) {
    std::vector<FlexChild> kids;
    kids.push_back(rigid([](Ctx& q) { return spacer(q, 0, 4); }));
    // The loop stops before Break, the last item, which is added below under a rule and only for
    // the owner. i is captured by value because the lambdas run in the column, after the loop has
    // ended.
    for (int i = 0; i < kTeamItems - 1; ++i)
      if (teamItemShown(t, teamItem(i)))
        kids.push_back(rigid([&, i](Ctx& q) { return layoutMenuItem(q, th, *items[i], teamItemLabel(teamItem(i))); }));
    if (t.isOwner) {
      kids.push_back(rigid([](Ctx& q) { return layoutRule(q, palette::border); }));
      kids.push_back(rigid([&](Ctx& q) { return layoutMenuItem(q, th, teamActBreak, teamItemLabel(teamItem::Break)); }));
    }
    kids.push_back(rigid([](Ctx& q) { return spacer(q, 0, 4); }));
    Ctx cc = c.with(Constraints{{w, 0}, {w, c.cs.max.y}});
    return column(cc, Alignment::Start, std::span<const FlexChild>(kids));
  });
}

namespace {

// A name dialog: the team name input, then the actions.
Dims teamNameDialog(Ctx& ctx, const Theme& th, const FormDialog& d, Editor& ed, const int* hit) {
  return layoutFormDialog(ctx, th, d,
                          {rigid([&](Ctx& k) { return layoutRoundInput(k, th, ed, hit, "请输入团队名称"); })});
}

}  // namespace

Dims App::layoutTeamCreateModal(const Theme& th, Ctx& ctx) {
  bool closed = false;
  if (teamCancelBtn.clicked(ctx)) {
    teamCreateOn = false;
    closed = true;
  }
  if (formSubmitted(ctx, teamSaveBtn, {&teamNameEd})) {
    std::string name = dialogName(*this, teamNameEd);
    // A blank name leaves the dialog open under the banner. A good one closes it at once, without
    // waiting for the request's outcome.
    if (!name.empty()) {
      teamCreateOn = false;
      closed = true;
      spawn([this, name] { addTeam(name); });
    }
  }
  // Returns before the dialog is drawn, so it is gone in the frame of the click; the invalidate
  // brings a frame in which its flag is already off.
  if (closed) {
    ctx.invalidate();
    return {};
  }
  return teamNameDialog(ctx, th, {"创建团队", &teamCreateOn, &teamScrim, &teamCancelBtn, &teamSaveBtn, "创建团队"},
                        teamNameEd, &teamNameHit);
}

Dims App::layoutTeamRenameModal(const Theme& th, Ctx& ctx) {
  bool closed = false;
  if (teamRenameCancel.clicked(ctx)) {
    teamRenameOn = false;
    closed = true;
  }
  if (formSubmitted(ctx, teamRenameSave, {&teamRenameEd})) {
    std::string name = dialogName(*this, teamRenameEd);
    if (!name.empty()) {
      teamRenameOn = false;
      closed = true;
      // The id and the name are copied into the task, so reopening the dialog for another team
      // does not affect a rename under way.
      spawn([this, id = teamRenameID, name] { renameTeam(id, name); });
    }
  }
  if (closed) {
    ctx.invalidate();
    return {};
  }
  return teamNameDialog(ctx, th, {"修改团队名", &teamRenameOn, &teamRenameScrim, &teamRenameCancel, &teamRenameSave, "保存"},
                        teamRenameEd, &teamRenameHit);
}

Dims App::layoutTeamConfirmModal(const Theme& th, Ctx& ctx, const snap& s) {
  bool closed = false;
  if (teamConfirmCancel.clicked(ctx)) {
    teamConfirmOn = false;
    closed = true;
  }
  if (teamConfirmOK.clicked(ctx)) {
    // Both fields are copied before the spawn, as the dialog may be set for another team before
    // the task runs.
    const uint64_t id = teamConfirmID;
    const bool quit = teamConfirmQuit;
    teamConfirmOn = false;
    closed = true;
    spawn([this, id, quit] { quit ? quitTeam(id) : breakupTeam(id); });
  }
  if (closed) {
    ctx.invalidate();
    return {};
  }
  // Looked up in the whole team list and not in the filtered one, so a search that hides the team
  // does not change the texts.
  const teamConfirmText tx = teamConfirmTexts(s.teams.vec(), teamConfirmID, teamConfirmQuit);
  return layoutOverlay(
      ctx, &teamConfirmScrim,
      [&] {
        // A click on the scrim works like cancel: the dialog closes and no request is sent.
        teamConfirmOn = false;
        ctx.invalidate();
      },
      [&](Ctx& c) {
        return layoutFormModal(c, th, tx.title, [&](Ctx& b) {
          Label msg;
          msg.font = th.font(Weight::Regular);
          // Scales with the theme: 14 at a text size of 16, 17.5 at 20.
          msg.sizeSp = 14.f / 16.f * th.textSize;
          msg.color = palette::secondary;
          // Lets a long name without spaces break inside the word, so it does not run out of the
          // dialog.
          msg.wrapAnywhere = true;
          return column(b, Alignment::Start,
                        {rigid([&](Ctx& k) { return msg.layout(k, tx.message); }),
                         rigid([](Ctx& k) { return spacer(k, 0, 16); }),
                         rigid([&](Ctx& k) { return layoutModalActions(k, th, teamConfirmCancel, teamConfirmOK, tx.ok); })});
        });
      });
}

}  // namespace kelvaro::desktop
