// The members page (page 1): the searchable sheet with the owner's links
// into member editing, and the invite dialog.
#include <string>
#include <vector>

#include "base/text.h"
#include "desktop/teams/teams.h"
#include "desktop/widgets/form_dialog.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

// Shows the team's members as a searchable sheet and runs the invite dialog. layoutMembers hands
// the whole page to the edit view while memberEditID is set; otherwise it filters the snapshot by
// the search text and lays out a head plus one row per match. For an owner the name in a row is a
// link that calls openMemberEdit. layoutInviteModal checks the address and spawns inviteMember.
// The columns here must keep the order of the cells passed in layoutMemberRow.
const std::vector<sheetCol>& memberCols() {
  static const std::vector<sheetCol> cols = {
      {"用户名", 40, 0, false, 0},
      {"手机", 24, 0, false, 0},
      {"创建时间", 18, 0, false, 0},
      {"最后访问时间", 18, 0, false, 0},
  };
  return cols;
}

// A one-line label of the theme's face at sp.
Dims textLine(Ctx& ctx, const Theme& th, std::string_view text, Color col, float sp, bool wrap = false) {
  Label l;
  l.font = th.font(Weight::Regular);
  l.sizeSp = sp;
  l.color = col;
  // Wrapped text has no line limit and may break inside a word, which text without spaces needs.
  l.maxLines = wrap ? 0 : 1;
  l.wrapAnywhere = wrap;
  return l.layout(ctx, text);
}

}  // namespace

// Keyed by member id rather than row number, so hover and click state stay with the member when
// the search reorders or hides rows.
Clickable& App::memberHit(uint64_t id) { return memberHits[id]; }

Dims App::layoutMembers(const Theme& th, Ctx& ctx, const snap& s) {
  if (memberEditID != 0) return layoutMemberEdit(th, ctx, s);
  if (inviteBtn.clicked(ctx)) {
    inviteOn = true;
    // Opening the invite dialog closes the other panels.
    teamCreateOn = accountOpen = addOn = splitOn = false;
    ctx.invalidate();
  }
  const std::string search = memberSearchEd.text();
  const std::vector<Member> shown = filterTeamMembers(s.members.vec(), search);
  const bool owns = viewerOwns(s);
  auto tools = [&](Ctx& c) {
    return layoutListTools(c, th, inviteBtn, "邀请新成员", memberSearchEd, &memberSearchHit, "输入用户名，邮箱");
  };
  auto body = [&](Ctx& c) {
    const int n = int(shown.size());
    // Row 0 is the head and at least one row follows: three matches give 4 rows, with row 1
    // showing shown[0], while no match gives 2 rows, the second being the empty notice.
    return layoutGutterList(c, th, memberList, 1 + std::max(n, 1), [&](Ctx& e, int i) {
      if (i == 0) return layoutSheetHead(e, th, memberCols(), e.dp(44));
      if (n == 0) return layoutSheetEmpty(e, th, memberEmptyText(search, !s.members.empty(), s.memberLoading));
      return layoutMemberRow(th, e, owns, shown[size_t(i - 1)]);
    });
  };
  return layoutListPage(ctx, tools, body);
}

Dims App::layoutMemberRow(const Theme& th, Ctx& ctx, bool owns, const Member& m) {
  Clickable* link = nullptr;
  // For other viewers link stays null, so no click is polled and the name cell draws plain text.
  if (owns) {
    link = &memberHit(m.id);
    if (link->clicked(ctx)) openMemberEdit(m);
  }
  const std::string label = memberLabel(m);
  const std::string created = formatDay(m.createTime), modified = formatDay(m.modifyTime);
  auto nameCell = [&](Ctx& c) {
    auto text = [&](Ctx& k) {
      if (!link) return layoutSheetTextColor(k, th, label, palette::sheetText, 14);
      const Color col = link->hovered(k) || link->focused(k) ? palette::accentHover : palette::accent;
      return link->layout(k, [&](Ctx& k2) { return layoutSheetTextColor(k2, th, label, col, 14); },
                          Semantics{Role::Button, label});
    };
    auto tag = [&](Ctx& k) {
      return row(k, Alignment::Middle,
                 {rigid([](Ctx& k2) { return spacer(k2, 8, 0); }), rigid([&](Ctx& k2) { return layoutTag(k2, th, "管理员"); })});
    };
    // The tag marks the member who owns the team, whoever is looking at the page.
    if (m.owner) return layoutLabeledTags(c, text, {WidgetRef(tag)});
    return layoutLabeledTags(c, text, std::span<const WidgetRef>());
  };
  auto phoneCell = [&](Ctx& c) { return layoutSheetText(c, th, m.phone, false); };
  auto createdCell = [&](Ctx& c) { return layoutSheetText(c, th, created, false); };
  auto modifiedCell = [&](Ctx& c) { return layoutSheetText(c, th, modified, false); };
  return layoutSheetRowPad(ctx, ctx.dp(44), palette::white, palette::rowRule, 8, memberCols(),
                           {WidgetRef(nameCell), WidgetRef(phoneCell), WidgetRef(createdCell), WidgetRef(modifiedCell)});
}

Dims App::layoutInviteModal(const Theme& th, Ctx& ctx) {
  bool closed = false;
  // Cancel and submit are both handled before drawing, so a closed dialog is not drawn in the same
  // frame.
  if (inviteCancelBtn.clicked(ctx)) {
    inviteOn = false;
    closed = true;
  }
  if (formSubmitted(ctx, inviteSaveBtn, {&inviteEd})) {
    std::string addr(trimSpace(inviteEd.text()));
    // Blank input only raises a banner; inviteOn stays set, and the user can correct the address
    // in place.
    if (addr.empty()) {
      bannerMsg(Status(Error("请填写邮箱")));
    } else {
      inviteOn = false;
      closed = true;
      // The trimmed address is captured by value, independent of later changes to the editor.
      spawn([this, addr] { inviteMember(addr); });
    }
  }
  if (closed) {
    ctx.invalidate();
    return {};
  }
  // The dialog gets pointers to the same flag and buttons that are polled above, so both sides
  // work on one state.
  const FormDialog d{"邀请新用户", &inviteOn, &inviteScrim, &inviteCancelBtn, &inviteSaveBtn, "确定"};
  return layoutFormDialog(
      ctx, th, d,
      {rigid([&](Ctx& k) {
         return textLine(k, th, "可以邀请一个新的成员，也可以邀请其他团队的成员。", palette::secondary, 14, true);
       }),
       rigid([](Ctx& k) { return spacer(k, 0, 16); }),
       rigid([&](Ctx& k) { return textLine(k, th, "邮箱地址", palette::text, 14); }),
       rigid([](Ctx& k) { return spacer(k, 0, 8); }),
       rigid([&](Ctx& k) { return layoutRoundInput(k, th, inviteEd, &inviteHit, "邮箱地址"); })});
}

}  // namespace kelvaro::desktop
