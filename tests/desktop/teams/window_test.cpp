// The real app under Xvfb against the service double, driven with xdotool:
// a user without a team lands on the team list, creates a team, renames it
// from its action card, invites a member from the members page and edits
// the member's title; the service double holds each change. Screenshots go
// to artifacts/teams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include "tests/support/appdrive.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
namespace fs = std::filesystem;

using namespace ink;
using testing::appdrive::AppDrive;

class TeamsWindow : public ::testing::Test {
 protected:
  // Users without a team: no prepare(), the service alone.
  void SetUp() override {
    ann = service.addUser("ann@kelvaro.test", "Ann", "ann12345");
    bob = service.addUser("bob@kelvaro.test", "Bob", "bob12345");
    ASSERT_TRUE(service.Start());
  }
  void start() {
    ASSERT_NO_FATAL_FAILURE(d.startByEnv());
    rect = d.rect;
  }
  Shot shot(const std::string& keep = "") { return d.shot(keep); }
  Rect area(int x0, int y0, int x1, int y1) { return d.area(x0, y0, x1, y1); }
  std::vector<Rect> fieldsIn(const Shot& s, const Rect& r) { return AppSession::fieldsIn(s, r, r.width() / 3); }
  void signIn(const std::string& email, const std::string& password) { d.signIn(email, password); }
  bool focusField(const Rect& f) { return d.session().focusField(f); }
  bool clickAndSee(int x, int y, const Rect& r) { return d.session().clickAndSee(x, y, r); }
  // The accent tool button at the left of the page's tool row.
  std::optional<Rect> toolButton() {
    Shot s = shot();
    return boxOf(s, area(0, 72, rect.width() / 3, 72 + 80), accent, 3);
  }
  // The dialog card above the scrim and its one input.
  std::optional<Rect> dialogInput(const std::string& keep) {
    std::optional<Rect> field;
    eventually(
        [&] {
          Shot s = shot();
          auto card = boxOf(s, area(rect.width() / 4, 0, rect.width() * 3 / 4, rect.height()), white, 0);
          if (!card || card->width() > rect.width() / 2) return false;
          auto f = fieldsIn(s, *card);
          if (f.size() != 1) return false;
          field = f[0];
          return true;
        },
        5s, 100ms);
    if (field && !keep.empty()) shot(keep);
    return field;
  }
  template <class F>
  bool holds(F&& f, std::chrono::milliseconds limit = 5s) {
    return eventually([&] { return service.withState(f); }, limit);
  }

  AppDrive d{"teams"};
  testing::ServiceDouble& service = d.service;
  uint64_t ann = 0, bob = 0;
  Rect rect;
};

TEST_F(TeamsWindow, CreateRenameInviteAndEditTheTitle) {
  start();
  signIn("ann@kelvaro.test", "ann12345");
  // Without a team the team list opens: its "创建团队" button.
  std::optional<Rect> btn;
  ASSERT_TRUE(eventually([&] { return shot().at(rect.x0 + 2, rect.y0 + 2).near(headerFrom, 8) && (btn = toolButton()); }, 10s))
      << "waited 10 s for the team list's tool button";
  shot("empty-list.png");
  click(btn->cx(), btn->cy());
  auto field = dialogInput("create.png");
  ASSERT_TRUE(field) << "the create dialog's input";
  ASSERT_TRUE(focusField(*field)) << "the create dialog's input takes the focus";
  typeText("  Ops Team ");
  shot("create-typed.png");
  key("Return");
  ASSERT_TRUE(holds([](testing::State& st) { return st.teams.size() == 1 && st.teams[0].name == "Ops Team"; }))
      << "the service holds the trimmed new team (" << service.requestCount() << " requests, last "
      << service.lastRequest().method << " " << service.lastRequest().path << " " << service.lastRequest().body
      << "; see create-failed.png)" << (shot("create-failed.png"), "");
  const uint64_t team = service.withState([](testing::State& st) { return st.teams[0].id; });

  // The row's more button opens the card; its second item renames.
  std::optional<Rect> more;
  ASSERT_TRUE(eventually([&] { return bool(more = boxOf(shot(), area(rect.width() / 2, 72, rect.width(), rect.height()), moreBg, 3)); }, 5s))
      << "waited for the row's more button";
  ASSERT_TRUE(clickAndSee(more->cx(), more->cy(), area(rect.width() / 2, 72, rect.width(), rect.height())))
      << "waited for the action card";
  d.still(area(rect.width() / 2, 72, rect.width(), rect.height()), "the action card");
  shot("card.png");
  const int item = 36;  // dp: an item's height, about
  click(more->x1 - 40, more->y1 + 4 + 4 + item + item / 2);
  field = dialogInput("rename.png");
  ASSERT_TRUE(field) << "the rename dialog's input";
  ASSERT_TRUE(focusField(*field)) << "the rename dialog's input takes the focus";
  key("ctrl+a");
  typeText("Ops Core");
  d.still(*field, "the typed name");
  shot("rename-typed.png");
  key("Return");
  ASSERT_TRUE(holds([](testing::State& st) { return st.teams.size() == 1 && st.teams[0].name == "Ops Core"; }))
      << "the service holds the new name (" << service.requestCount() << " requests, last "
      << service.lastRequest().method << " " << service.lastRequest().path << " " << service.lastRequest().body
      << "), not \""
      << service.withState([](testing::State& st) { return st.teams.empty() ? std::string() : st.teams[0].name; }) << "\"";

  // The account menu's "团队成员" opens the members page.
  const int W = rect.width();
  ASSERT_NO_FATAL_FAILURE(d.menuItem(1));
  ASSERT_TRUE(eventually([&] { return bool(btn = toolButton()); }, 5s)) << "the members page's invite button";
  d.keep("members.png");
  click(btn->cx(), btn->cy());
  field = dialogInput("invite.png");
  ASSERT_TRUE(field) << "the invite dialog's input";
  ASSERT_TRUE(focusField(*field)) << "the invite dialog's input takes the focus";
  typeText("bob@kelvaro.test");
  key("Return");
  ASSERT_TRUE(holds([&](testing::State& st) { return st.member(team, bob) != nullptr; })) << "Bob invited";

  // Bob's name (the last link of the sheet) opens his edit view.
  std::optional<Rect> links;
  ASSERT_TRUE(eventually(
      [&] {
        links = boxOf(shot(), area(0, 72 + 80, W / 3, rect.height()), accent, 3);
        return links && links->height() > 40;
      },
      5s))
      << "waited for two member links";
  click(links->x0 + 8, links->y1 - 6);
  std::vector<Rect> inputs;
  ASSERT_TRUE(eventually(
      [&] {
        Shot s = shot();
        inputs = fieldsIn(s, area(0, 72 + 40, W / 2, rect.height() / 2 + 100));
        return inputs.size() == 2;
      },
      5s))
      << "waited for the edit view's two inputs";
  shot("edit.png");
  ASSERT_TRUE(focusField(inputs[1])) << "the title input takes the focus";
  typeText("On call");
  key("Return");
  ASSERT_TRUE(holds([&](testing::State& st) {
    auto* m = st.member(team, bob);
    return m && m->title == "On call" && m->alias == "Bob";
  })) << "the service holds Bob's title";
  d.keep("after-edit.png");
}

}  // namespace
}  // namespace kelvaro
