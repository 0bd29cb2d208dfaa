/*
 * Runs the form for signing in and registering, one frame at a time. layoutLogin first consumes
 * the queued keys and clicks, then passes the snapshot to loginForm for drawing, so a frame
 * already shows the effect of its own input. The mode is kept in a.registerOn, which picks the
 * labels, the name field and the kind of request. Edits of the snapshot serve the current frame;
 * those that must last are also written to the App fields under a.mu.
 */
#include "desktop/home/login.h"

#include <mutex>

#include "base/text.h"
#include "desktop/shell/app.h"
#include "desktop/home/update_view.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

// The first text that is not blank wins: the note, then the info, then the registration hint.
// Blanks alone count as empty, and the result is trimmed. When signing in with neither, it is
// empty and loginForm drops the row.
std::string loginAuthMessage(bool registering, std::string_view info, std::string_view note) {
  if (std::string_view n = trimSpace(note); !n.empty()) return std::string(n);
  if (std::string_view i = trimSpace(info); !i.empty()) return std::string(i);
  if (registering) return "注册后会收到激活邮件，验证成功后即可登录。";
  return {};
}

// Being busy changes the wording only; the button is laid out the same way in both states.
std::string loginButtonLabel(bool registering, bool busy) {
  if (registering) return busy ? "正在注册" : "注册";
  return busy ? "正在登录" : "登录";
}

// Names the mode a click leads to, not the current one.
std::string loginSwitchLabel(bool registering) { return registering ? "返回登录" : "注册账号"; }

Dims layoutWordmarkText(Ctx& ctx, const Theme& th, std::string_view text, Color col, Weight w, float sp) {
  Label l;
  l.font = wordmarkFont();
  l.font.weight = w;
  l.sizeSp = sp;
  l.color = col;
  l.maxLines = 1;
  l.lineHeight = 1.0f;
  Ctx k = ctx;
  // The theme's shaper is used when there is one; otherwise the context's own fonts stay in place.
  if (th.shaper) k.fonts = th.shaper;
  return l.layout(k, text);
}

Dims layoutWordmark(Ctx& ctx, const Theme& th) {
  Ctx full = ctx;
  // The row must be as wide as the card for the spacing at both sides to centre it; at its natural
  // width it would stand at the left of the form's column. The two sizes, 34 and 32, share one
  // baseline.
  full.cs.min.x = full.cs.max.x;
  return Flex{Axis::Horizontal, Spacing::Sides, Alignment::Baseline}.layout(
      full, {rigid([&](Ctx& c) { return layoutWordmarkText(c, th, "K", palette::accent, Weight::Bold, 34); }),
             rigid([&](Ctx& c) { return layoutWordmarkText(c, th, "elvaro", palette::text, Weight::Bold, 32); })});
}

Dims layoutLoginVersion(App& a, const Theme& th, bool updateAvailable, Ctx& ctx) {
  return layoutLoginVersionLine(ctx, th, updateAvailable, a.updateBadge, [&a] { (void)a.openOfficialSite(); });
}

Dims layoutLogin(App& a, const Theme& th, Ctx& ctx, snap& s) {
  // 1. A registration just succeeded: back to the sign-in form.
  if (s.pendingLogin) {
    // The App flag is cleared along with the mode. If it stayed set, each later frame would force
    // the sign-in form again and the link to registering would have no lasting effect.
    a.registerOn = false;
    // The lock covers just this flag and is released at the end of the block, before submitAuth is
    // called.
    std::lock_guard<std::mutex> lk(a.mu);
    a.pendingLogin = false;
  }
  // 2. Every field is asked once, before anything is combined, so that no
  // Enter stays queued for a later frame. The name field only counts while
  // registering.
  const bool passEnter = editorSubmitted(a.passEd);
  const bool emailEnter = editorSubmitted(a.emailEd);
  const bool nameEnter = editorSubmitted(a.nameEd);
  bool pressed = false;
  while (a.loginBtn.clicked(ctx)) pressed = true;
  // Enter in several fields and a press of the button in the same frame make a single request. An
  // Enter from the name field is consumed but ignored while signing in.
  if (passEnter || emailEnter || (a.registerOn && nameEnter) || pressed) {
    // When submitAuth returns true, the busy label appears and the old messages go in this same
    // frame. When it returns false, the snapshot keeps its messages.
    if (a.submitAuth(a.registerOn)) {
      s.busy = true;
      s.authNote.clear();
      s.authInfo.clear();
    }
  }
  // 3. The link switches the mode and drops the messages of the other one.
  while (a.switchBtn.clicked(ctx)) {
    // Each queued click flips the mode, so two in one frame lead back to the start, with the
    // messages cleared all the same.
    a.registerOn = !a.registerOn;
    if (!s.authNote.empty() || !s.authInfo.empty()) {
      s.authNote.clear();
      s.authInfo.clear();
      // The App copies are cleared as well, since the snapshot's edits do not reach them. The lock
      // is taken only when there is a message to remove.
      std::lock_guard<std::mutex> lk(a.mu);
      a.authNote.clear();
      a.authInfo.clear();
    }
  }
  // 4. The whole area, the card in its middle.
  Ctx full = ctx;
  // Minimum equals maximum, so the card is centred in the whole area rather than in a box of its
  // own size.
  full.cs.min = full.cs.max;
  return center(full, [&](Ctx& c) {
    return layoutLoginCard(c, [&](Ctx& c2) { return loginForm(a, th, c2, s); });
  });
}

Dims loginForm(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  const bool reg = a.registerOn;
  const std::string button = loginButtonLabel(reg, s.busy);
  const std::string link = loginSwitchLabel(reg);
  const std::string message = loginAuthMessage(reg, s.authInfo, s.authNote);
  // Tests the texts in the same order as loginAuthMessage and trims them the same way. The two
  // must stay in step, or an error could appear in the success colour.
  const Color messageCol = !trimSpace(s.authNote).empty()   ? palette::danger
                           : !trimSpace(s.authInfo).empty() ? palette::success
                                                            : palette::secondary;
  return Inset{36, 28, 28, 28}.layout(ctx, [&](Ctx& c) {
    Ctx col = c;
    col.cs.min.x = col.cs.max.x;
    std::vector<FlexChild> items{
        rigid([&](Ctx& k) { return layoutWordmark(k, th); }),
        rigid(gap(0, 10)),
        rigid([&](Ctx& k) {
          return layoutCenteredText(k, th, "主机由本机直接连接", palette::secondary, Weight::Regular, 14);
        }),
        rigid(gap(0, 24)),
        rigid([&](Ctx& k) {
          // The 16 dp gap belongs to this child, so without a message both disappear and the
          // fields move up.
          if (message.empty()) return Dims{};
          return column(k, Alignment::Start,
                        {rigid([&](Ctx& k2) {
                           return layoutCenteredText(k2, th, message, messageCol, Weight::Regular, 14);
                         }),
                         rigid(gap(0, 16))});
        }),
        rigid([&](Ctx& k) { return layoutRoundInput(k, th, a.emailEd, &a.loginEmailHit, "邮箱"); }),
        rigid(gap(0, 10)),
        rigid([&](Ctx& k) {
          return layoutRoundPasswordInput(k, th, a.passEd, &a.loginPassHit, a.loginPassReveal, a.loginPassVisible,
                                          "密码");
        }),
    };
    // The name field brings its own gap, so the sign-in form has no empty space where it would be.
    if (reg) {
      items.push_back(rigid(gap(0, 10)));
      items.push_back(rigid([&](Ctx& k) { return layoutRoundInput(k, th, a.nameEd, &a.loginNameHit, "名称"); }));
    }
    items.push_back(rigid(gap(0, 18)));
    items.push_back(rigid([&](Ctx& k) { return layoutPrimaryButton(k, th, a.loginBtn, button); }));
    items.push_back(rigid(gap(0, 8)));
    items.push_back(rigid([&](Ctx& k) {
      Ctx box = k;
      // The full width is forced so that the link is centred in the form; the minimum height of
      // zero leaves its height natural.
      box.cs.min = {box.cs.max.x, 0};
      return center(box, layoutTextLink(th, a.switchBtn, link));
    }));
    items.push_back(rigid(gap(0, 4)));
    items.push_back(rigid([&](Ctx& k) { return layoutLoginVersion(a, th, s.updateAvailable, k); }));
    return column(col, Alignment::Start, items);
  });
}

}  // namespace kelvaro::desktop
