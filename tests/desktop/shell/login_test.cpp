// Headless frames of the sign-in screen over a real App, the service double
// behind its client: Enter in each field, the busy label, the message line,
// switching modes, registration.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "desktop/shell/app.h"
#include "desktop/window/frame.h"
#include "desktop/home/login.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/theme.h"
#include "tests/support/liverecord.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop {
namespace {

using namespace ui;
using namespace std::chrono_literals;
using ui::test::HeadlessUi;

// The line has a fixed precedence: a note that is not blank wins over the info, the info over the
// registration hint, and plain sign-in mode with neither shows nothing. Blank is judged after
// trimming, so a note of two spaces counts as none, and what is returned is trimmed too: " 已发送 "
// gives "已发送".
TEST(LoginText, MessageLine) {
  struct Case {
    bool reg;
    const char* info;
    const char* note;
    const char* want;
  } cases[] = {
      {false, "", "", ""},
      {true, "", "", "注册后会收到激活邮件，验证成功后即可登录。"},
      {false, "", "  ", ""},
      {true, " ", "\t", "注册后会收到激活邮件，验证成功后即可登录。"},
      {false, " 已发送 ", "", "已发送"},
      {false, "已发送", " 密码错误 ", "密码错误"},
      {true, "已发送", "", "已发送"},
  };
  for (const auto& c : cases) EXPECT_EQ(loginAuthMessage(c.reg, c.info, c.note), c.want) << c.note << "|" << c.info;
  EXPECT_EQ(loginButtonLabel(false, false), "登录");
  EXPECT_EQ(loginButtonLabel(false, true), "正在登录");
  EXPECT_EQ(loginButtonLabel(true, false), "注册");
  EXPECT_EQ(loginButtonLabel(true, true), "正在注册");
  EXPECT_EQ(loginSwitchLabel(false), "注册账号");
  EXPECT_EQ(loginSwitchLabel(true), "返回登录");
}

// Drives the real layout without a window: a test changes editors or clicks, draws frames through
// root, then looks at the drawn texts, the app's state and the requests the double has seen. Input
// takes effect only in a later frame, so each action needs at least one ui.frame after it.
class Login : public kelvaro::testing::LiveRecordTest {
 protected:
  void SetUp() override {
    // No keyring and a private configuration folder: nothing of the user's is touched.
    ASSERT_NO_FATAL_FAILURE(startRecord("login"));
    app->opener = [this](const std::string& addr) {
      opened.push_back(addr);
      return Status{};
    };
    // The headless runtime's scheduler stands in for a window's and is set before the first frame
    // is drawn.
    app->win.store(&ui.runtime().scheduler());
    ui.settle(root);
  }
  // Waits at most 200 times 10 ms, so 2 s. The check of app covers a SetUp that failed before
  // there was one.
  void TearDown() override {
    // Let running requests finish before the double goes.
    for (int i = 0; i < 200 && app && busy(); ++i) std::this_thread::sleep_for(10ms);
    stopRecord();
  }
  // Takes app->mu, which is not recursive: calling this, or until() with a predicate that uses it,
  // while holding the lock would deadlock.
  bool busy() {
    std::lock_guard<std::mutex> lk(app->mu);
    return app->busy;
  }
  // Frames until pred holds (a background task answers), at most 10 s.
  bool until(const std::function<bool()>& pred) {
    for (int i = 0; i < 500; ++i) {
      // The frame comes before the question, so a predicate about drawn text sees the current
      // state.
      ui.frame(root);
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  size_t count(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const auto& r : service.requests()) n += r.method == method && r.path == path;
    return n;
  }
  // The tag is the widget's address, and its rectangle comes from the frames already drawn, so the
  // widget must have been laid out before. A failed assertion leaves only this helper; the test
  // itself goes on.
  void clickOn(const void* tag) {
    const AreaInfo* a = ui.area(tag);
    ASSERT_NE(a, nullptr);
    ui.click((a->rect.x0 + a->rect.x1) / 2.0f, (a->rect.y0 + a->rect.y1) / 2.0f);
  }
  void typeInto(Editor& ed, const std::string& text) {
    (void)ed.setText(text);
  }
  // Focus is asked for first and confirmed after two frames, since an Enter without it would not
  // reach this editor. The key is only sent here; the caller draws the frame that handles it.
  void enterIn(Editor& ed) {
    ed.requestFocus();
    ui.frame(root);
    ui.frame(root);
    ASSERT_TRUE(ed.focused());
    ui.key(Key::Enter);
  }
  const DrawnText* text(std::string_view s) { return ui.findText(s); }

  std::vector<std::string> opened;
  HeadlessUi ui{{1200, 750}, 1.0f};
  // Built from ui's fonts, so it must stay declared after ui: members are initialised in the order
  // of declaration.
  Theme th = NewTheme(&ui.fonts());
  FrameFn root = [this](Ctx& c) { Layout(*app, th, c); };
};

TEST_F(Login, TheScreenAsDrawn) {
  EXPECT_NE(text("主机由本机直接连接"), nullptr);
  EXPECT_NE(text("K"), nullptr);
  EXPECT_EQ(text("K")->color, palette::accent);
  EXPECT_EQ(text("elvaro")->color, palette::text);
  EXPECT_NE(text("邮箱"), nullptr);
  EXPECT_NE(text("密码"), nullptr);
  EXPECT_EQ(text("名称"), nullptr);
  EXPECT_NE(text("登录"), nullptr);
  EXPECT_NE(text("注册账号"), nullptr);
  EXPECT_NE(text("v1.3.1"), nullptr);
  // No message line in sign-in mode: the e-mail field follows the tagline's gap directly.
  EXPECT_EQ(ui.last().texts.size(), 8u);
  // The wordmark's two parts sit on one baseline.
  const DrawnText* k = text("K");
  const DrawnText* rest = text("elvaro");
  EXPECT_LT(k->pos.y, rest->pos.y);
}

struct EnterCase {
  const char* name;
  bool registering;
  int field;  // 0 e-mail, 1 password, 2 name
  const char* path;
};

class LoginEnter : public Login, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(LoginEnter, SubmitsLikeTheButtonWithTheBusyLabelAtOnce) {
  const EnterCase c = GetParam();
  // The delay keeps the request open long enough for the busy label to be seen before the answer.
  service.script("POST", c.path, testing::Reply::Delay(300ms));
  if (c.registering) {
    clickOn(&app->switchBtn);
    ui.frame(root);
    ui.settle(root);
    ASSERT_NE(text("名称"), nullptr);
  }
  typeInto(app->emailEd, "demo@kelvaro.test");
  typeInto(app->passEd, "demo1234");
  typeInto(app->nameEd, "Demo");
  // The order must match the numbers of EnterCase::field, which index this array.
  Editor* eds[] = {&app->emailEd, &app->passEd, &app->nameEd};
  enterIn(*eds[c.field]);
  // The editor takes the Enter while it is laid out; the next frame's
  // question finds the submit and starts the request.
  int frames = 0;
  // Stops at the first frame that finds the app busy, so the label check below looks at that very
  // frame. More than three frames count as a lost Enter.
  while (!busy() && frames < 3) {
    ui.frame(root);
    ++frames;
  }
  ASSERT_TRUE(busy()) << "no request started within " << frames << " frames of the Enter";
  EXPECT_NE(text(c.registering ? "正在注册" : "正在登录"), nullptr) << "the busy label in the frame that submitted";
  EXPECT_TRUE(until([&] { return count("POST", c.path) == 1; })) << "waited for " << c.path;
  EXPECT_TRUE(until([&] { return !busy(); }));
  // An Enter still queued would start a second request in these frames and raise the count to 2.
  ui.frame(root);
  ui.frame(root);
  EXPECT_EQ(count("POST", c.path), 1u) << "no Enter left over for a later frame";
}

INSTANTIATE_TEST_SUITE_P(Fields, LoginEnter,
                         ::testing::Values(EnterCase{"email", false, 0, "/login"},
                                           EnterCase{"password", false, 1, "/login"},
                                           EnterCase{"regEmail", true, 0, "/register"},
                                           EnterCase{"regName", true, 2, "/register"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Login, ASecondPressWhileBusyStartsNothing) {
  auto gate = std::make_shared<testing::Gate>();
  // The answer waits for the gate, so the app stays busy through both further attempts, the button
  // and Enter, however slow the machine is.
  service.script("POST", "/login", testing::Reply::Hold(gate));
  typeInto(app->emailEd, "demo@kelvaro.test");
  typeInto(app->passEd, "wrong");
  clickOn(&app->loginBtn);
  ui.frame(root);
  ASSERT_NE(text("正在登录"), nullptr);
  clickOn(&app->loginBtn);
  ui.frame(root);
  enterIn(app->passEd);
  ui.frame(root);
  EXPECT_NE(text("正在登录"), nullptr) << "the busy label stays";
  EXPECT_TRUE(busy());
  gate->open();
  EXPECT_TRUE(until([&] { return !busy(); }));
  EXPECT_EQ(count("POST", "/login"), 1u);
}

TEST_F(Login, ARedErrorGoesWhenSwitchingToRegistration) {
  typeInto(app->emailEd, "demo@kelvaro.test");
  typeInto(app->passEd, "wrong");
  clickOn(&app->loginBtn);
  ui.frame(root);
  ASSERT_TRUE(until([&] { return !busy(); }));
  ui.settle(root);
  std::string note;
  {
    std::lock_guard<std::mutex> lk(app->mu);
    // Copied because switching modes clears authNote, and the old text is still needed to check
    // that it is no longer drawn.
    note = app->authNote;
  }
  ASSERT_FALSE(note.empty());
  const DrawnText* err = text(note);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->color, palette::danger);
  clickOn(&app->switchBtn);
  ui.frame(root);
  ui.settle(root);
  EXPECT_EQ(text(note), nullptr);
  const DrawnText* hint = text("注册后会收到激活邮件，验证成功后即可登录。");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->color, palette::secondary);
  // Held to the end of the test body and released before TearDown, whose busy() takes the same
  // lock.
  std::lock_guard<std::mutex> lk(app->mu);
  EXPECT_TRUE(app->authNote.empty());
}

TEST_F(Login, RegistrationSuccessReturnsToSignInWithTheFieldsKept) {
  clickOn(&app->switchBtn);
  ui.frame(root);
  typeInto(app->emailEd, "new@kelvaro.test");
  typeInto(app->passEd, "secret99");
  typeInto(app->nameEd, "New");
  // The click below uses the button's last drawn rectangle, so the form with the name field must
  // have settled first.
  ui.settle(root);
  clickOn(&app->loginBtn);
  ui.frame(root);
  // Waits for the mode to change back as well as for the request to end, so the checks below look
  // at the sign-in form.
  ASSERT_TRUE(until([&] { return !busy() && !app->registerOn; })) << "waited for the registration's answer";
  ui.settle(root);
  EXPECT_EQ(count("POST", "/register"), 1u);
  EXPECT_EQ(text("名称"), nullptr);
  EXPECT_NE(text("登录"), nullptr);
  EXPECT_EQ(app->emailEd.text(), "new@kelvaro.test");
  EXPECT_EQ(app->passEd.text(), "secret99");
  const DrawnText* info = text("验证邮件已发送，请打开邮件中的链接后再登录。");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->color, palette::success);
}

TEST_F(Login, BlankNoteIsNoneAndNoteBeatsInfo) {
  {
    std::lock_guard<std::mutex> lk(app->mu);
    app->authNote = "   ";
  }
  ui.settle(root);
  EXPECT_EQ(ui.last().texts.size(), 8u) << "a blank note takes no room";
  {
    std::lock_guard<std::mutex> lk(app->mu);
    app->authNote = " 密码错误 ";
    app->authInfo = "已发送";
  }
  ui.settle(root);
  const DrawnText* n = text("密码错误");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->color, palette::danger);
  EXPECT_EQ(text("已发送"), nullptr);
}

TEST_F(Login, EnterInTheNameFieldCountsOnlyWhileRegistering) {
  // A submit queued on the name field in sign-in mode is drained, not kept.
  typeInto(app->emailEd, "demo@kelvaro.test");
  typeInto(app->passEd, "demo1234");
  // Sign-in mode does not show the name field, so it cannot be focused through a frame; the flags
  // that make Enter a submit are set by hand and the key goes straight to the editor.
  app->nameEd.singleLine = true;
  app->nameEd.submit = true;
  app->nameEd.key(EditKey::Enter);
  ui.frame(root);
  ui.frame(root);
  EXPECT_FALSE(busy());
  EXPECT_EQ(count("POST", "/login"), 0u);
  // Switching to registration later does not fire the old Enter.
  clickOn(&app->switchBtn);
  // One frame handles the click and the next lays out the registration form, where a kept Enter
  // would submit.
  ui.frame(root);
  ui.frame(root);
  EXPECT_FALSE(busy());
  EXPECT_EQ(count("POST", "/register"), 0u);
}

}  // namespace
}  // namespace kelvaro::desktop
