// Member editing on page 1: the three tabs, the form checks, the confirm
// dialog of the hand-over and the removal, and the form widgets.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "desktop/teams/teams.h"
#include "desktop/widgets/form_dialog.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

// Draws the edit view of one member in place of the members list and starts the work behind its
// three tabs. memberEditID drives it: openMemberEdit sets it and fills the editors, layoutMembers
// shows the view while it is not zero, and closeMemberEdit zeroes it. Each frame layoutMemberEdit
// handles clicks first, then draws the chosen tab from the snapshot. Saving spawns its work
// directly, while hand-over and removal only raise memberConfirmOn, and layoutMemberConfirm spawns
// them once confirmed. The order of these names must match the tab numbers tested in
// layoutMemberEdit.
const char* const kMemberTabs[3] = {"基础信息", "移交管理员", "更多"};

Dims line14(Ctx& ctx, const Theme& th, std::string_view text, Color col) {
  Label l;
  l.font = th.font(Weight::Regular);
  l.sizeSp = 14;
  l.color = col;
  l.maxLines = 1;
  return l.layout(ctx, text);
}


}  // namespace

Dims layoutMemberTab(Ctx& ctx, const Theme& th, Clickable& click, std::string_view title, bool selected) {
  const bool hot = selected || click.hovered(ctx);
  std::string t(title);
  return click.layout(ctx, [&](Ctx& c) {
    Dims d = Inset{12, 16, 12, 16}.layout(c, [&](Ctx& k) { return line14(k, th, t, hot ? palette::accent : palette::sheetHead); });
    if (selected) {
      // The bar is painted inside the label's own box and at least one pixel high, so selecting a
      // tab neither changes its size nor loses the mark at a small scale.
      const int u = std::max(c.dp(3), 1);
      c.ops->fillRect(FRect{0, float(d.size.y - u), float(d.size.x), float(d.size.y)}, palette::accent);
    }
    return d;
  }, Semantics{Role::Button, t});
}

Dims layoutLinkButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  const bool hot = click.hovered(ctx) || click.focused(ctx);
  std::string l(label);
  return click.layout(ctx, [&](Ctx& c) {
    return Inset::uniform(12).layout(c, [&](Ctx& k) { return line14(k, th, l, hot ? palette::accentHover : palette::accent); });
  }, Semantics{Role::Button, l});
}

Dims layoutMemberBody(Ctx& ctx, WidgetRef content) {
  return Inset{20, 24, 12, 40}.layout(ctx, [&](Ctx& c) {
    // The form takes the width left inside the insets, up to 420 dp and never below one pixel: at
    // scale 1, 600 becomes 420, 300 stays 300 and 0 becomes 1. The same value is used as minimum
    // and maximum, so the content gets exactly this width.
    const int w = std::max(std::min(c.cs.max.x, c.dp(420)), 1);
    Ctx k = c.with(Constraints{{w, 0}, {w, c.cs.max.y}});
    return content(k);
  });
}

Dims layoutMemberValue(Ctx& ctx, const Theme& th, std::string_view text) { return line14(ctx, th, text, palette::text); }

Dims layoutMemberLine(Ctx& ctx, const Theme& th, std::string_view label, WidgetRef content) {
  std::string l(label);
  const int labelW = ctx.dp(96);
  return row(ctx, Alignment::Middle,
             {rigid([&](Ctx& c) {
                Ctx k = c.with(Constraints{{labelW, 0}, {labelW, c.cs.max.y}});
                // An empty label still takes up the column, which keeps the save button in line
                // with the inputs above it.
                if (l.empty()) return Dims{{labelW, 0}, 0};
                Dims d = layoutMemberValue(k, th, l);
                // Reports the column width instead of the text's own width, so the contents of all
                // lines start at the same x.
                return Dims{{labelW, d.size.y}, d.baseline};
              }),
              flexed(1, [&](Ctx& c) { return Inset{0, 0, 0, 8}.layout(c, content); })});
}

Dims layoutMemberField(Ctx& ctx, const Theme& th, WidgetRef input) {
  return row(ctx, Alignment::Middle,
             {flexed(1, input), rigid([](Ctx& c) { return spacer(c, 4, 0); }),
              rigid([&](Ctx& c) { return line14(c, th, "*", palette::danger); })});
}

Dims layoutMemberInput(Ctx& ctx, const Theme& th, Editor& ed, const int* hit, std::string_view hint) {
  return layoutRoundInput(ctx, th, ed, hit, hint);
}

Dims layoutMemberPasswordInput(Ctx& ctx, const Theme& th, Editor& ed, const int* hit, Clickable& reveal,
                               bool& visible, std::string_view hint) {
  return layoutRoundPasswordInput(ctx, th, ed, hit, reveal, visible, hint);
}

// Switches the page to this member. The editors are overwritten here, so text left from a member
// edited earlier does not carry over.
void App::openMemberEdit(const Member& m) {
  memberEditID = m.id;
  memberTab = 0;
  // Cleared along with the id, since the dialog acts on whatever memberEditID holds and must not
  // stay up for a different member.
  memberConfirmOn = false;
  accountOpen = inviteOn = teamCreateOn = false;
  teamActionID = 0;
  (void)memberNameEd.setText(m.name);
  (void)memberTitleEd.setText(m.userTitle);
  // The view opens ready for typing into its first field, caret at the end.
  memberNameEd.requestFocus();
  invalidate();
}

// The editors keep their text; the next openMemberEdit replaces it.
void App::closeMemberEdit() {
  memberEditID = 0;
  memberTab = 0;
  memberConfirmOn = false;
  invalidate();
}

// Runs the checks on the trimmed texts and starts the save only when they pass; otherwise the
// first message goes to the banner and the form stays as typed.
void App::submitMemberProfile(uint64_t id) {
  std::string nm(trimSpace(memberNameEd.text())), title(trimSpace(memberTitleEd.text()));
  std::string err = memberProfileError(nm, title);
  if (!err.empty()) {
    bannerMsg(Status(Error(err)));
    return;
  }
  // The id and both texts are captured by value, so typing or leaving the view afterwards does not
  // alter what is saved.
  spawn([this, id, nm, title] { saveMember(id, nm, title); });
}

Dims App::layoutMemberEdit(const Theme& th, Ctx& ctx, const snap& s) {
  if (memberBackBtn.clicked(ctx)) {
    // The id must be zero before layoutMembers is called below, because that method comes straight
    // back here while it is set.
    closeMemberEdit();
    // Nothing else of the view acts in this frame.
    (void)formEntered({&memberNameEd, &memberTitleEd});
    return layoutMembers(th, ctx, s);
  }
  for (int i = 0; i < 3; ++i)
    if (memberTabs[size_t(i)].clicked(ctx)) {
      memberTab = i;
      ctx.invalidate();
    }
  // Looked up again each frame, as a refreshed list may no longer hold the member. In that case m
  // is empty, the clicks below have no effect and the content shows a notice.
  const std::optional<Member> m = memberByID(s.members.vec(), memberEditID);
  // Polled on every tab and even without a member, but the result counts only on tab 0, where the
  // form is shown.
  const bool save = formSubmitted(ctx, memberSaveBtn, {&memberNameEd, &memberTitleEd});
  if (m && memberTab == 0 && save) submitMemberProfile(m->id);
  const bool owner = memberOwnerBtn.clicked(ctx), del = memberDeleteBtn.clicked(ctx);
  if (m && owner) {
    memberConfirmOn = true;
    memberConfirmDel = false;
    ctx.invalidate();
  }
  // Tested after the hand-over, so if both buttons report a click in one frame the dialog asks
  // about the removal.
  if (m && del) {
    memberConfirmOn = true;
    memberConfirmDel = true;
    ctx.invalidate();
  }

  // Picks the body for the current tab. The missing member is handled first because the branches
  // after it dereference m.
  auto content = [&](Ctx& c) -> Dims {
    if (!m) return line14(c, th, "这个成员不在当前列表", palette::secondary);
    if (memberTab == 1) return layoutMemberAction(th, c, memberOwnerBtn, "设为团队负责人", *m);
    if (memberTab == 2) return layoutMemberAction(th, c, memberDeleteBtn, "删除团队成员", *m);
    return layoutMemberBasic(th, c, *m);
  };
  ListStyle style;
  style.bar = gutterBarStyle(th);
  style.bar.floating = true;
  return column(ctx, Alignment::Start,
                {rigid([&](Ctx& c) { return layoutMemberTabs(th, c); }),
                 rigid([&](Ctx& c) { return layoutRule(c, palette::titleRule); }),
                 flexed(1, [&](Ctx& c) {
                   // A list with a single element serves as the scroll area, so a tall form
                   // scrolls while the tabs and the rule above it stay in place.
                   return ui::list(c, memberEditList, style, 1, [&](Ctx& e, int) { return layoutMemberBody(e, content); });
                 })});
}

Dims App::layoutMemberTabs(const Theme& th, Ctx& ctx) {
  return Inset{12, 24, 0, 24}.layout(ctx, [&](Ctx& c) {
    std::vector<FlexChild> kids;
    // The index is captured by value because the children are laid out by row() after this loop
    // has ended.
    for (int i = 0; i < 3; ++i)
      kids.push_back(rigid([&, i](Ctx& k) { return layoutMemberTab(k, th, memberTabs[size_t(i)], kMemberTabs[i], memberTab == i); }));
    // Draws nothing and takes the spare width, which pushes the back link to the far end.
    kids.push_back(flexed(1, [](Ctx& k) { return Dims{{k.cs.min.x, 0}, 0}; }));
    kids.push_back(rigid([&](Ctx& k) { return layoutLinkButton(k, th, memberBackBtn, "返回"); }));
    Ctx k = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
    return row(k, Alignment::End, std::span<const FlexChild>(kids));
  });
}

Dims App::layoutMemberBasic(const Theme& th, Ctx& ctx, const Member& m) {
  // Kept in a local for the whole layout, since the value cell receives only a view of the text.
  const std::string id = std::to_string(m.id);
  return column(
      ctx, Alignment::Start,
      {rigid([&](Ctx& c) { return layoutMemberLine(c, th, "编号", [&](Ctx& k) { return layoutMemberValue(k, th, id); }); }),
       rigid([](Ctx& c) { return spacer(c, 0, 16); }),
       rigid([&](Ctx& c) { return layoutMemberLine(c, th, "邮箱地址", [&](Ctx& k) { return layoutMemberValue(k, th, m.email); }); }),
       rigid([](Ctx& c) { return spacer(c, 0, 16); }),
       rigid([&](Ctx& c) {
         return layoutMemberLine(c, th, "名称", [&](Ctx& k) {
           return layoutMemberField(k, th, [&](Ctx& q) { return layoutMemberInput(q, th, memberNameEd, &memberNameHit, "名称"); });
         });
       }),
       rigid([](Ctx& c) { return spacer(c, 0, 16); }),
       rigid([&](Ctx& c) {
         return layoutMemberLine(c, th, "成员职务", [&](Ctx& k) {
           return layoutMemberField(k, th, [&](Ctx& q) { return layoutMemberInput(q, th, memberTitleEd, &memberTitleHit, "成员职务"); });
         });
       }),
       rigid([](Ctx& c) { return spacer(c, 0, 16); }),
       rigid([&](Ctx& c) {
         return layoutMemberLine(c, th, "", [&](Ctx& k) {
           return row(k, Alignment::Start, {rigid([&](Ctx& q) { return layoutToolbarButton(q, th, memberSaveBtn, "更新信息"); })});
         });
       })});
}

// Shared by the hand-over and removal tabs. It only draws the button; the click is read at the top
// of layoutMemberEdit, which then opens the dialog.
Dims App::layoutMemberAction(const Theme& th, Ctx& ctx, Clickable& btn, std::string_view label, const Member& m) {
  std::string l(label);
  return column(ctx, Alignment::Start,
                {rigid([&](Ctx& c) { return layoutMemberValue(c, th, m.name); }),
                 rigid([](Ctx& c) { return spacer(c, 0, 4); }),
                 rigid([&](Ctx& c) { return line14(c, th, m.email, palette::secondary); }),
                 rigid([](Ctx& c) { return spacer(c, 0, 16); }),
                 rigid([&](Ctx& c) { return layoutToolbarButton(c, th, btn, l); })});
}

Dims App::layoutMemberConfirm(const Theme& th, Ctx& ctx) {
  bool closed = false;
  if (memberConfirmNo.clicked(ctx)) {
    memberConfirmOn = false;
    closed = true;
  }
  if (memberConfirmOK.clicked(ctx)) {
    // The target and the kind of action are copied before the worker starts, so it does not depend
    // on fields that the interface may change meanwhile.
    const uint64_t id = memberEditID;
    const bool removal = memberConfirmDel;
    memberConfirmOn = false;
    closed = true;
    // A zero id means the edit view was closed in the meantime; the dialog then goes away without
    // starting anything.
    if (id != 0) spawn([this, id, removal] { removal ? deleteMember(id) : transferMember(id); });
  }
  // The dialog is left out of the frame that closes it, and the invalidation asks for a fresh one.
  if (closed) {
    ctx.invalidate();
    return {};
  }
  const bool removal = memberConfirmDel;
  const char* title = removal ? "删除团队成员" : "移交管理员";
  const char* msg = removal ? "确定删除团队成员？" : "确定设为团队负责人？";
  const char* ok = removal ? "删除" : "确定";
  return layoutOverlay(
      ctx, &memberConfirmScr,
      [&] {
        // Dismissing the overlay counts as a cancel: the flag is cleared and no work is spawned.
        memberConfirmOn = false;
        ctx.invalidate();
      },
      [&](Ctx& c) {
        return layoutFormModal(c, th, title, [&](Ctx& b) {
          auto actions = [&](Ctx& k) {
            return row(k, Alignment::Middle,
                       {flexed(1, [&](Ctx& q) { return layoutCancelButton(q, th, memberConfirmNo, "取消"); }),
                        rigid([](Ctx& q) { return spacer(q, 8, 0); }),
                        flexed(1, [&](Ctx& q) {
                          // The danger style is used for removal alone; both variants share
                          // memberConfirmOK, and memberConfirmDel decides what the click does.
                          return removal ? layoutDangerButton(q, th, memberConfirmOK, ok)
                                         : layoutPillButton(q, th, memberConfirmOK, ok, palette::accent, palette::accentHover,
                                                            palette::white, false);
                        })});
          };
          return column(b, Alignment::Start,
                        {rigid([&](Ctx& k) { return line14(k, th, msg, palette::secondary); }),
                         rigid([](Ctx& k) { return spacer(k, 0, 16); }), rigid(actions)});
        });
      });
}

}  // namespace kelvaro::desktop
