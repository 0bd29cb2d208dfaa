// Page 7: the user's own name and password, with the success stamps that
// the forms' buttons show for two seconds.
#include <algorithm>
#include <memory>
#include <string>

#include "base/text.h"
#include "desktop/shell/requests.h"
#include "desktop/teams/admin.h"
#include "desktop/teams/teams.h"
#include "desktop/widgets/form_dialog.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

// The index is the value of profileTab: 0 shows the name form, 1 the password form.
const char* const kProfileTabs[2] = {"修改名称", "修改密码"};
constexpr std::chrono::seconds kStampTime{2};


// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per code
// point in valid text: "名称" has 6 bytes and counts as 2.
size_t codePointsOf(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void wipe(std::string& s) {
  // explicit_bzero is used because a plain memset before the string is dropped may be optimised
  // away. It must run before clear, which sets the size to 0 and would leave nothing to overwrite.
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}


// Holds both passwords for one request. The destructor wipes them, so each way out of the submit,
// an early return included, clears them.
struct secretPair {
  std::string current, next;
  ~secretPair() {
    wipe(current);
    wipe(next);
  }
};

}  // namespace

// ---- rules ----------------------------------------------------------------------

std::string profileNameError(std::string_view name) {
  if (name.empty()) return "请填写名称";
  // The limit is in code points and not bytes: 32 Chinese characters take 96 bytes in UTF-8 and
  // still pass.
  if (codePointsOf(name) > 32) return "名称过长";
  return "";
}

// The first failing check decides the message, in the order of the fields on the page. The length
// of the new password is counted in bytes.
std::string profilePassError(std::string_view current, std::string_view next, std::string_view again) {
  if (current.empty()) return "请填写当前密码";
  if (next.size() < 6 || next.size() > 16) return "密码需要 6 到 16 位";
  if (again != next) return "两次输入的密码不一致";
  return "";
}

// The stamp is the moment the success display ends, not when it began. Saved at 10:00:00 it is
// 10:00:02, and the result is true until just before that. A default TimePoint means that nothing
// was saved.
bool profileSaved(TimePoint stamp, TimePoint now) { return stamp != TimePoint{} && now < stamp; }

// Records the text without placing it, so the caller can compare sizes before it decides on a
// position. The loose constraints let the text keep its own width.
measured profileInk(Ctx& ctx, const Theme& th, Color col, std::string_view text) {
  std::string t(text);
  Ctx k = ctx.with(Constraints::loose(ctx.cs.max));
  Recorded r = record(k, [&](Ctx& c) { return layoutInkText(c, th, Weight::Regular, col, t, th.textSize - 2); });
  return {r.rec, r.dims};
}

// A pill button that turns into a success stamp and back. While the stamp stands the pill is drawn
// without the Clickable, so it takes no presses and shows no hover.
Dims layoutProfileAction(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label,
                         std::string_view done, TimePoint stamp) {
  const bool stands = profileSaved(stamp, ctx.now);
  // The button returns by itself: a frame at the stamp's time.
  if (stands) ctx.invalidateAt(stamp);
  const measured lab = profileInk(ctx, th, palette::white, label);
  const measured dn = profileInk(ctx, th, palette::white, done);
  // Both texts are measured although one is drawn, so the pill keeps its width when they swap.
  // With texts of 28 and 56 px and 12 px of padding it is 80 px wide in both states.
  const int w = std::max(lab.dims.size.x, dn.dims.size.x) + 2 * ctx.dp(12);
  const int h = ctx.dp(32);
  auto pill = [&](Ctx& c, const measured& m, Color fill) {
    fillRoundedRect(c, FRect{0, 0, float(w), float(h)}, float(h) / 2, fill);
    // The text is centred. The max keeps text higher than the pill from starting above its top
    // edge.
    place(c, m.rec, (w - m.dims.size.x) / 2, std::max((h - m.dims.size.y) / 2, 0));
    return Dims{{w, h}, 0};
  };
  if (stands) return pill(ctx, dn, palette::success);
  const bool hot = click.hovered(ctx) || click.focused(ctx);
  std::string l(label);
  return click.layout(
      ctx, [&](Ctx& c) { return pill(c, lab, hot ? palette::accentHover : palette::accent); },
      Semantics{Role::Button, l}, Cursor::Hand);
}

// ---- page -----------------------------------------------------------------------

Dims App::layoutProfile(const Theme& th, Ctx& ctx, const snap& s) {
  for (int i = 0; i < 2; ++i)
    while (profileTabs[size_t(i)].clicked(ctx)) {
      profileTab = i;
      // Both tabs share one list, so without this the new form would open at the old one's scroll
      // position.
      profileList.scrollTo(0);
      ctx.invalidate();
    }
  bool saveName = false, savePass = false;
  while (profileNameSave.clicked(ctx)) saveName = true;
  while (profilePassSave.clicked(ctx)) savePass = true;
  // formEntered stands left of the || so that it runs even when a click already set the flag; the
  // other way round it would be skipped.
  saveName = formEntered({&profileNameEd}) || saveName;
  savePass = formEntered({&profileOldEd, &profileNewEd, &profileAgainEd}) || savePass;
  // Submits only for the tab on show. The stamp is checked here too because Enter in a field does
  // not go through the button, which is inert only to the mouse while the stamp stands.
  if (profileTab == 0 && saveName && !profileSaved(s.profileNameOK, ctx.now)) submitProfileName();
  if (profileTab == 1 && savePass && !profileSaved(s.profilePassOK, ctx.now)) submitProfilePassword();

  ListStyle style;
  style.bar = gutterBarStyle(th);
  style.bar.floating = true;
  return column(ctx, Alignment::Start,
                {rigid([&](Ctx& c) { return layoutProfileTabs(th, c); }),
                 rigid([&](Ctx& c) { return layoutRule(c, palette::titleRule); }),
                 flexed(1, [&](Ctx& c) {
                   return ui::list(c, profileList, style, 1, [&](Ctx& e, int) {
                     return layoutMemberBody(e, [&](Ctx& b) {
                       return profileTab == 1 ? layoutProfilePassword(th, b, s) : layoutProfileName(th, b, s);
                     });
                   });
                 })});
}

Dims App::layoutProfileTabs(const Theme& th, Ctx& ctx) {
  return Inset{12, 24, 0, 24}.layout(ctx, [&](Ctx& c) {
    Ctx k = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
    return row(k, Alignment::End,
               {rigid([&](Ctx& q) { return layoutMemberTab(q, th, profileTabs[0], kProfileTabs[0], profileTab == 0); }),
                rigid([&](Ctx& q) { return layoutMemberTab(q, th, profileTabs[1], kProfileTabs[1], profileTab == 1); }),
                flexed(1, [](Ctx& q) { return Dims{{q.cs.min.x, 0}, 0}; })});
  });
}

// The e-mail is laid out as plain text and has no editor; the name alone can be changed here. The
// button's line has an empty label.
Dims App::layoutProfileName(const Theme& th, Ctx& ctx, const snap& s) {
  return column(
      ctx, Alignment::Start,
      {rigid([&](Ctx& c) {
         return layoutMemberLine(c, th, "邮箱地址", [&](Ctx& k) { return layoutMemberValue(k, th, s.email); });
       }),
       rigid([](Ctx& c) { return spacer(c, 0, 16); }),
       rigid([&](Ctx& c) {
         return layoutMemberLine(c, th, "名称", [&](Ctx& k) {
           return layoutMemberField(k, th, [&](Ctx& q) { return layoutMemberInput(q, th, profileNameEd, &profileNameHit, "名称"); });
         });
       }),
       rigid([](Ctx& c) { return spacer(c, 0, 16); }),
       rigid([&](Ctx& c) {
         return layoutMemberLine(c, th, "", [&](Ctx& k) {
           return row(k, Alignment::Start, {rigid([&](Ctx& q) {
                        return layoutProfileAction(q, th, profileNameSave, "保存", "成功", s.profileNameOK);
                      })});
         });
       })});
}

Dims App::layoutProfilePassword(const Theme& th, Ctx& ctx, const snap& s) {
  // Builds one password line. The inner lambda takes the pointers by value because the column runs
  // it after this call has returned, when the parameters are gone.
  auto line = [&th](const char* label, Editor* ed, int* hit, Clickable* reveal, bool* visible, const char* hint) {
    return rigid([&th, label, ed, hit, reveal, visible, hint](Ctx& c) {
      return layoutMemberLine(c, th, label, [&](Ctx& k) {
        return layoutMemberField(
            k, th, [&](Ctx& q) { return layoutMemberPasswordInput(q, th, *ed, hit, *reveal, *visible, hint); });
      });
    });
  };
  return column(ctx, Alignment::Start,
                {line("当前密码", &profileOldEd, &profileOldHit, &profileOldReveal, &profileOldVisible, "当前密码"),
                 rigid([](Ctx& c) { return spacer(c, 0, 16); }),
                 line("新密码", &profileNewEd, &profileNewHit, &profileNewReveal, &profileNewVisible, "新密码"),
                 rigid([](Ctx& c) { return spacer(c, 0, 16); }),
                 line("确认密码", &profileAgainEd, &profileAgainHit, &profileAgainReveal, &profileAgainVisible, "再输入一次"),
                 rigid([](Ctx& c) { return spacer(c, 0, 16); }),
                 rigid([&](Ctx& c) {
                   return layoutMemberLine(c, th, "", [&](Ctx& k) {
                     return row(k, Alignment::Start, {rigid([&](Ctx& q) {
                                  return layoutProfileAction(q, th, profilePassSave, "修改密码", "修改成功", s.profilePassOK);
                                })});
                   });
                 })});
}

// ---- checks and requests ----------------------------------------------------------

void App::submitProfileName() {
  // The trimmed text is what gets checked and what is sent, so a name of blanks counts as empty.
  std::string nm(trimSpace(profileNameEd.text()));
  std::string err = profileNameError(nm);
  if (!err.empty()) {
    bannerMsg(Status(Error(err)));
    return;
  }
  spawn([this, nm] { saveProfileName(nm); });
}

void App::submitProfilePassword() {
  // One copy of the two passwords, shared with the task (never copied
  // again) and wiped when the last holder lets go.
  auto pw = std::make_shared<secretPair>();
  pw->current = profileOldEd.text();
  pw->next = profileNewEd.text();
  std::string again = profileAgainEd.text();
  std::string err = profilePassError(pw->current, pw->next, again);
  // The repeated password serves only the comparison, so it is wiped before the result is looked
  // at, on success and failure alike.
  wipe(again);
  if (!err.empty()) {
    bannerMsg(Status(Error(err)));
    // pw is the last holder on this path, so the return wipes both passwords.
    return;
  }
  spawn([this, pw] { saveProfilePassword(pw->current, pw->next); });
}

// The caller must hold mu, as both success paths do. A banner that is not an error is left
// standing.
void App::clearProfileErrorLocked() {
  if (!bannerBad) return;
  banner.clear();
  bannerBad = false;
  toastUntil = {};
}

void App::saveProfileName(const std::string& nm) {
  request(
      *this,
      [&](service::Deadline d, const std::string& tok, uint64_t) { return client->UpdateName(d, tok, nm); },
      [&](const service::User& user) { applyProfileName(user); });
}

// Carries the new name into everything held in memory that shows it, then stores the session. It
// runs after a successful rename request.
void App::applyProfileName(const service::User& user) {
  std::string tok, em, nm;
  uint64_t team;
  {
    std::lock_guard lock(mu);
    if (token.empty()) return;  // signed out meanwhile: nothing of it is shown or stored
    name = user.name;
    fillProfile = user.name;
    // The lists are edited as copies and put back whole. In the team list the name changes in each
    // team the user owns, in the member list in the entry with the user's e-mail.
    std::vector<Team> ts = teams.vec();
    for (Team& t : ts)
      if (t.isOwner) t.ownerName = user.name;
    teams = std::move(ts);
    std::vector<Member> ms = members.vec();
    for (Member& m : ms)
      if (m.email == email) m.name = user.name;
    members = std::move(ms);
    profileNameOK = now() + kStampTime;
    clearProfileErrorLocked();
    // Copied out under the lock so that saveSession can run without holding it. The token copy is
    // wiped afterwards.
    tok = token;
    em = email;
    nm = name;
    team = teamID;
  }
  saveSession(tok, em, nm, team, serviceURL);
  wipe(tok);
}

// Works on the strings of the shared pair by reference, so no further copy of a password is made
// here. Both are wiped on each path: when another request holds the claim, and after the request
// whether or not it succeeded.
void App::saveProfilePassword(std::string& cur, std::string& nw) {
  requestClaim c = claimRequest(*this);
  if (!c) {
    wipe(cur);
    wipe(nw);
    return;
  }
  runRequest(
      *this, c,
      [&](service::Deadline d, const std::string& tok, uint64_t) { return client->UpdatePassword(d, tok, cur, nw); },
      [&] {
        std::lock_guard lock(mu);
        // The task does not touch the password editors itself; it only sets this flag under the
        // lock.
        clearProfilePass = true;
        profilePassOK = now() + kStampTime;
        clearProfileErrorLocked();
      });
  wipe(cur);
  wipe(nw);
}

}  // namespace kelvaro::desktop
