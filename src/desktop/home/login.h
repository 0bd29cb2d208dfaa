// The sign-in and registration screen.
#pragma once

#include <string>
#include <string_view>

#include "desktop/widgets/theme.h"
#include "desktop/ui/layout.h"

namespace kelvaro::desktop {

struct App;
struct snap;

// The message line's text: the note, else the info (each trimmed, when not
// blank), else in registration mode the activation hint, else nothing.
std::string loginAuthMessage(bool registering, std::string_view info, std::string_view note);
// "登录" / "正在登录", or "注册" / "正在注册" while registering.
std::string loginButtonLabel(bool registering, bool busy);
// The switch link's label: "注册账号", or "返回登录" while registering.
std::string loginSwitchLabel(bool registering);

// The product wordmark, centred across the width: "K" in the accent and
// "elvaro" in the text colour, on one baseline.
ui::Dims layoutWordmark(ui::Ctx& ctx, const Theme& th);
ui::Dims layoutWordmarkText(ui::Ctx& ctx, const Theme& th, std::string_view text, ui::Color col, ui::Weight w,
                            float sp);

// The sign-in screen of one frame: takes the frame's input (Enter in any
// field or the button submits; the link switches the mode), then lays out
// the card centred in the whole area. `s` is the frame's copy of the
// shared state; a submission started here shows as busy in this frame.
ui::Dims layoutLogin(App& a, const Theme& th, ui::Ctx& ctx, snap& s);
// The card's content.
ui::Dims loginForm(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The version line with the update badge.
ui::Dims layoutLoginVersion(App& a, const Theme& th, bool updateAvailable, ui::Ctx& ctx);

}  // namespace kelvaro::desktop
