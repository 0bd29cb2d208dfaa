// The add and edit host form (a dialog over the home and host list pages).
#include <algorithm>
#include <memory>

#include "desktop/hosts/hosts.h"
#include "desktop/widgets/palette.h"
#include "desktop/ui/ops.h"
#include "desktop/widgets/form_dialog.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

void wipeString(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

void closeHostForm(App& a) {
  a.addOn = false;
  // The editor wipes its old buffer, undo record included.
  (void)a.secretEd.setText("");
  a.secretVisible = false;
}

void showHostForm(App& a, const Term* host) {
  a.accountOpen = false;
  a.splitOn = false;
  a.hostConfirmOn = false;
  {
    std::lock_guard lock(a.mu);
    a.formTeam = a.page == Page::TeamHosts ? a.hostTeamID : a.teamID;
  }
  if (host) {
    a.editID = host->id;
    (void)a.markEd.setText(host->mark);
    (void)a.ipEd.setText(host->ip);
    (void)a.portEd.setText(host->port <= 0 ? std::string("22") : std::to_string(host->port));
    (void)a.userEd.setText(host->user);
  } else {
    a.editID = 0;
    (void)a.markEd.setText("");
    (void)a.ipEd.setText("");
    (void)a.portEd.setText("22");
    (void)a.userEd.setText("");
  }
  // The stored password is never fetched: a blank one keeps it.
  (void)a.secretEd.setText("");
  a.secretVisible = false;
  a.addOn = true;
  a.bannerMsg(nullptr, "");
}

Dims layoutAddModal(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  if (!a.addOn) return {{0, 0}, 0};
  // Enter in a field never saves: only the button does.
  (void)formEntered({&a.markEd, &a.ipEd, &a.portEd, &a.userEd, &a.secretEd});
  bool cancel = false, save = false;
  while (a.addCancelBtn.clicked(ctx)) cancel = true;
  while (a.addBtn.clicked(ctx)) save = true;
  if (cancel) {
    closeHostForm(a);
    a.invalidate();
    return {{0, 0}, 0};
  }
  // While another change runs the form stays as typed. The frame's snapshot
  // may be older than a claim another task took since, so the check is the
  // claim itself, taken here and handed to the request's task.
  if (save && !s.busy) {
    const std::string secret = a.secretEd.text();
    auto in = termInput(a.markEd.text(), a.ipEd.text(), a.portEd.text(), a.userEd.text(), secret);
    if (!in) {
      a.bannerMsg(&in.error(), "");
    } else {
      const uint64_t team = a.hostFormTeam();  // captured at the press
      std::string tok;
      if (team == 0) {
        static const Error noTeam("团队无效");
        a.bannerMsg(&noTeam, "");
      } else if (busyClaim claim = a.claimBusy(&tok)) {
        const uint64_t id = a.editID;
        closeHostForm(a);
        auto held = std::make_shared<busyClaim>(std::move(claim));
        a.spawn([&a, held, tok = std::move(tok), team, id, v = std::move(*in)]() mutable {
          a.updateTermClaimed(std::move(*held), tok, team, id, v.mark, v.ip, v.port, v.user, v.password);
          wipeString(v.password);
        });
        a.invalidate();
        return {{0, 0}, 0};
      }
    }
  }
  const bool editing = a.editID != 0;
  auto dismiss = [&] {
    closeHostForm(a);
    a.invalidate();
  };
  return layoutOverlay(ctx, &a.addScrim, dismiss, [&](Ctx& c) {
    int w = c.dp(400);
    const int narrow = c.cs.max.x - c.dp(48);
    if (narrow > 0 && narrow < w) w = narrow;
    Ctx card = c.with(Constraints{{w, 0}, {w, c.cs.max.y}});
    Recorded rec = record(card, [&](Ctx& c1) {
      return layoutSurface(
          c1,
          [&](Ctx& c2) {
            return column(
                c2, Alignment::Start,
                {rigid([&](Ctx& c3) { return layoutModalTitle(c3, th, editing ? "编辑主机" : "添加主机"); }),
                 rigid([&](Ctx& c3) {
                   return Inset{16, 22, 20, 22}.layout(c3, [&](Ctx& c4) {
                     Ctx f = c4.with(Constraints{{c4.cs.max.x, 0}, c4.cs.max});
                     return column(
                         f, Alignment::Start,
                         {rigid([&](Ctx& k) { return layoutRoundInput(k, th, a.markEd, &a.markHit, "名称"); }),
                          rigid(gap(0, 10)),
                          rigid([&](Ctx& k) { return layoutRoundInput(k, th, a.ipEd, &a.ipHit, "地址"); }),
                          rigid(gap(0, 10)),
                          rigid([&](Ctx& k) { return layoutRoundInput(k, th, a.portEd, &a.portHit, "端口"); }),
                          rigid(gap(0, 10)),
                          rigid([&](Ctx& k) { return layoutRoundInput(k, th, a.userEd, &a.userHit, "用户"); }),
                          rigid(gap(0, 10)),
                          rigid([&](Ctx& k) {
                            return layoutRoundPasswordInput(k, th, a.secretEd, &a.secretHit, a.secretReveal,
                                                            a.secretVisible, editing ? "密码，留空不修改" : "密码");
                          }),
                          rigid(gap(0, 16)), rigid([&](Ctx& k) {
                            return layoutFormButtonRow(
                                k, [&](Ctx& b) { return layoutCancelButton(b, th, a.addCancelBtn, "取消"); },
                                [&](Ctx& b) { return layoutPrimaryButton(b, th, a.addBtn, "保存"); });
                          })});
                   });
                 })});
          },
          12);
    });
    // The card takes the presses on its blank parts: they never reach the backdrop.
    addArea(c, &a.addCard, rec.dims.size);
    place(c, rec.rec, 0, 0);
    return rec.dims;
  });
}

}  // namespace kelvaro::desktop
