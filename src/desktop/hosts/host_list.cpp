// Page 5: the hosts of one team as a sheet, with edit, permissions and delete.
#include <algorithm>
#include <memory>

#include "base/text.h"
#include "desktop/hosts/hosts.h"
#include "desktop/widgets/palette.h"
#include "desktop/ui/ops.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

// Empty until it is set; hostRow checks for that before calling, so a press on the link then does
// nothing.
std::function<void(App&, uint64_t team, const Term& host)> openHostPerm;

namespace {

// The heading and the rows both read this list, which keeps their cells aligned. hostRow supplies
// its three cells in the same order, so a column added here needs a cell there too.
const std::vector<sheetCol>& hostCols() {
  static const std::vector<sheetCol> cols = {
      {"名称", 3, 0, false, 0},
      {"地址", 4, 0, false, 0},
      {"操作", 0, 220, true, 0},
  };
  return cols;
}

Dims actionLink(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label, Color rest, Color active) {
  // Focus counts like hover, so a link reached by keyboard shows the same active colour.
  const Color col = click.hovered(ctx) || click.focused(ctx) ? active : rest;
  std::string l(label);
  return click.layout(
      ctx,
      [&](Ctx& c) {
        // Dropping the minimum size lets the press area hug the text, with 6 dp added above and
        // below to make it easier to hit.
        Ctx k = c.with(Constraints::loose(c.cs.max));
        return Inset{6, 0, 6, 0}.layout(k, [&](Ctx& c2) { return layoutInkText(c2, th, Weight::Regular, col, l, 14); });
      },
      Semantics{Role::Button, l}, Cursor::Hand);
}

Dims hostRow(App& a, const Theme& th, Ctx& ctx, uint64_t team, const Term& t) {
  // The clickables are looked up by host id, not by row index, so a press stays with its host when
  // the search moves the rows.
  Clickable& edit = a.hostEditHits[t.id];
  Clickable& perm = a.hostPermHits[t.id];
  Clickable& del = a.hostDelHits[t.id];
  while (edit.clicked(ctx)) showHostForm(a, &t);
  bool permPressed = false;
  while (perm.clicked(ctx)) permPressed = true;
  // The flag folds several presses of one frame into a single call.
  if (permPressed && openHostPerm) openHostPerm(a, team, t);
  bool delPressed = false;
  while (del.clicked(ctx)) delPressed = true;
  if (delPressed) {
    // Name and id are taken together, with the team the row was listed for.
    a.hostConfirmOn = true;
    a.hostConfirmID = t.id;
    a.hostConfirmTeam = team;
    // A host without a mark is named by its IP in the question.
    a.hostConfirmName = t.mark.empty() ? t.ip : t.mark;
    a.invalidate();
  }
  const std::string addr = hostAddr(t);
  return layoutSheetRow(
      ctx, ctx.dp(48), palette::white, palette::rowRule, hostCols(),
      {[&](Ctx& c) { return layoutSheetText(c, th, t.mark, false); },
       [&](Ctx& c) { return layoutSheetText(c, th, addr, false); },
       [&](Ctx& c) {
         return layoutSheetCenter(c, [&](Ctx& c2) {
           Ctx k = c2.with(Constraints::loose(c2.cs.max));
           return row(k, Alignment::Middle,
                      {rigid([&](Ctx& c3) { return actionLink(c3, th, edit, "编辑", palette::accent, palette::accentHover); }),
                       rigid(gap(16, 0)),
                       rigid([&](Ctx& c3) {
                         return actionLink(c3, th, perm, "权限配置", palette::accent, palette::accentHover);
                       }),
                       rigid(gap(16, 0)),
                       rigid([&](Ctx& c3) {
                         return actionLink(c3, th, del, "删除", palette::sheetText, palette::danger);
                       })});
         });
       }});
}

}  // namespace

void openHosts(App& a, uint64_t team) {
  // Zero stands for no team, so the page and the current team stay as they are.
  if (team == 0) return;
  {
    // hostTeamID is shared state and showHostForm reads it under the same mutex. The block ends
    // before openPage, so the lock isn't held while that runs, and the team is already set when
    // the page opens.
    std::lock_guard lock(a.mu);
    a.hostTeamID = team;
  }
  (void)a.hostSearchEd.setText("");
  // The search was cleared just before, so a query typed for another team can't hide this one's
  // hosts.
  a.openPage(Page::TeamHosts);
}

Dims layoutHosts(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  bool back = false;
  while (a.hostBack.clicked(ctx)) back = true;
  if (back) {
    a.openPage(Page::Teams);
    // Nothing more is drawn or handled in the frame that leaves the page; the full size is still
    // reported.
    return {ctx.cs.max, 0};
  }
  while (a.hostAddBtn.clicked(ctx)) showHostForm(a, nullptr);
  const Shared<Term> rows = filterTerms(s.hostTerms, a.hostSearchEd.text());
  // Team and rows come from the same snapshot, so a delete or permission press carries the team
  // these hosts were listed for, even if the shared value has changed since.
  const uint64_t team = s.hostTeamID;
  Ctx page = ctx.with(Constraints::tight(ctx.cs.max));
  return column(
      page, Alignment::Start,
      {rigid([&](Ctx& c) {
         Ctx k = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
         return column(k, Alignment::Start,
                       {rigid([&](Ctx& c2) {
                          return Inset{15, 24, 6, 24}.layout(c2, [&](Ctx& c3) {
                            // The row is stretched to the full width so that the empty flexed
                            // child can take up the slack and push the back button to the right
                            // edge.
                            Ctx r = c3.with(Constraints{{c3.cs.max.x, 0}, c3.cs.max});
                            return row(r, Alignment::Middle,
                                       {rigid([&](Ctx& c4) {
                                          return layoutInkText(c4, th, Weight::Regular, palette::text, "主机列表", 18);
                                        }),
                                        flexed(1, [](Ctx& c4) { return Dims{{c4.cs.min.x, 0}, 0}; }),
                                        rigid([&](Ctx& c4) { return layoutPermBack(c4, th, a.hostBack); })});
                          });
                        }),
                        rigid([&](Ctx& c2) { return layoutRule(c2, palette::titleRule); })});
       }),
       rigid([&](Ctx& c) {
         return Inset{12, 24, 12, 24}.layout(c, [&](Ctx& c2) {
           Ctx r = c2.with(Constraints{{c2.cs.max.x, 0}, c2.cs.max});
           return layoutListTools(r, th, a.hostAddBtn, "添加主机", a.hostSearchEd, &a.hostSearchHit, "输入主机名，IP");
         });
       }),
       flexed(1, [&](Ctx& c) {
         Ctx k = c.with(Constraints::tight(c.cs.max));
         return Inset{0, 0, 16, 24}.layout(k, [&](Ctx& c2) {
           // Item 0 is the heading, so three hosts make four items and item 3 shows rows[2]. An
           // empty result still needs two: the heading and a message.
           const int n = rows.empty() ? 2 : int(rows.size()) + 1;
           return layoutGutterList(c2, th, a.hostList, n, [&](Ctx& c3, int i) -> Dims {
             if (i == 0) return layoutSheetHead(c3, th, hostCols(), c3.dp(48));
             if (rows.empty()) {
               // A query of blanks doesn't count as a search. The no-match text needs a team list
               // that has hosts; with an empty one the loading flag decides between the other two
               // texts.
               const bool searching = !trimSpace(a.hostSearchEd.text()).empty();
               const char* text = searching && !s.hostTerms.empty() ? "没有匹配的主机"
                                  : s.hostLoading                   ? "正在加载"
                                                                    : "还没有主机";
               return layoutSheetEmpty(c3, th, text);
             }
             return hostRow(a, th, c3, team, rows[size_t(i - 1)]);
           });
         });
       })});
}

Dims layoutHostConfirm(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  // On another page the question isn't drawn, and its flag is left unchanged.
  if (!a.hostConfirmOn || s.page != Page::TeamHosts) return {{0, 0}, 0};
  bool cancel = false, ok = false;
  while (a.hostConfirmCancel.clicked(ctx)) cancel = true;
  while (a.hostConfirmOK.clicked(ctx)) ok = true;
  // Cancel is tested first, so it wins if both buttons were pressed in the same frame.
  if (cancel) {
    a.hostConfirmOn = false;
    a.invalidate();
    return {{0, 0}, 0};
  }
  // While another change runs the question stays open; the check is the
  // claim itself (the snapshot may be older than another task's claim).
  std::string tok;
  uint64_t cur = 0;
  // A busy snapshot skips the attempt. If the claim fails, control falls through and the question
  // is drawn again, ready for another press.
  if (ok && !s.busy)
    if (busyClaim claim = a.claimBusy(&tok, &cur)) {
      // Both ids are copied before the dialog closes, so a question opened later can't change what
      // the running task deletes.
      const uint64_t team = a.hostConfirmTeam, id = a.hostConfirmID;
      a.hostConfirmOn = false;
      a.invalidate();
      // The shared pointer lets the lambda be copied while there is still a single claim, which
      // the task moves into deleteHostClaimed.
      auto held = std::make_shared<busyClaim>(std::move(claim));
      a.spawn([&a, held, tok = std::move(tok), cur, team, id] {
        a.deleteHostClaimed(std::move(*held), tok, cur, team, id);
      });
      return {{0, 0}, 0};
    }
  const std::string text = hostConfirmText(a.hostConfirmName);
  // A press on the backdrop does the same as the cancel button: it starts no task.
  auto dismiss = [&] {
    a.hostConfirmOn = false;
    a.invalidate();
  };
  return layoutOverlay(ctx, &a.hostConfirmScrim, dismiss, [&](Ctx& c) {
    return layoutFormModal(c, th, "删除主机", [&](Ctx& c2) {
      return column(c2, Alignment::Start,
                    {rigid([&](Ctx& c3) {
                       Label lab;
                       // A long name without spaces can break inside a word and so stay within the
                       // dialog's width.
                       lab.wrapAnywhere = true;
                       lab.font = th.font(Weight::Regular);
                       lab.sizeSp = 14;
                       lab.color = palette::secondary;
                       return lab.layout(c3, text);
                     }),
                     rigid(gap(0, 16)), rigid([&](Ctx& c3) {
                       return layoutModalActions(c3, th, a.hostConfirmCancel, a.hostConfirmOK, "删除");
                     })});
    });
  });
}

}  // namespace kelvaro::desktop
