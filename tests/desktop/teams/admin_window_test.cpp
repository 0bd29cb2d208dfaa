// The real app under Xvfb against the service double, driven with xdotool:
// the user changes the own name and password on the profile page, gives a
// member a host permission through the holder pop-up and removes it again,
// then opens the team's permission page with the pop-up; the service double
// holds each change. Screenshots go to artifacts/admin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include "tests/support/appdrive.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using namespace ink;
using testing::appdrive::AppDrive;

class AdminWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ann = service.addUser("ann@kelvaro.test", "Ann", "ann12345");
    bob = service.addUser("bob@kelvaro.test", "Bob", "bob12345");
    team = service.addTeam(ann, "Ops");
    service.addMember(team, bob);
    host = service.addTerm(team, "web", "10.0.0.5", 22, "root", "pw");
    ASSERT_TRUE(service.Start());
  }
  void start() {
    ASSERT_NO_FATAL_FAILURE(d.startByEnv());
    win = d.win;
    rect = d.rect;
  }
  Shot shot(const std::string& keep = "") { return d.shot(keep); }
  Rect area(int x0, int y0, int x1, int y1) { return {rect.x0 + x0, rect.y0 + y0, rect.x0 + x1, rect.y0 + y1}; }
  std::vector<Rect> fieldsIn(const Shot& s, const Rect& r, Rgb col, int minRun) {
    auto edges = bandsOf(s, r, col, minRun, 3);
    std::vector<Rect> out;
    for (size_t i = 0; i + 1 < edges.size(); i += 2) out.push_back({r.x0, edges[i].y1, r.x1, edges[i + 1].y0});
    return out;
  }
  template <class F>
  bool holds(F&& f, std::chrono::milliseconds limit = 10s) {
    return eventually([&] { return service.withState(f); }, limit);
  }
  void signIn() { d.signInHome("ann@kelvaro.test", "ann12345"); }
  // The account menu's item n (0 profile, 1 members, 2 teams).
  void menuItem(int n) { d.menuItem(n); }
  // The team list's first row: its more button, then item n of the card.
  void teamCardItem(int n) {
    std::optional<Rect> more;
    ASSERT_TRUE(eventually(
        [&] { return bool(more = boxOf(shot(), area(rect.width() / 2, 73, rect.width(), rect.height()), moreBg, 3)); },
        30s))
        << "waited for the row's more button";
    const Rect below{more->x0 - 200, more->y1, more->x1, std::min(rect.y1, more->y1 + 6 * 36 + 16)};
    ASSERT_TRUE(d.clickShows(more->cx(), more->cy(), below)) << "waited for the row's action card";
    const int item = 36;
    click(more->x1 - 40, more->y1 + 8 + n * item + item / 2);
  }
  // The first permission search field of the page.
  std::optional<Rect> permFieldOf(const std::string& keep) {
    std::optional<Rect> field;
    eventually(
        [&] {
          auto f = fieldsIn(shot(), area(0, 73, rect.width(), rect.height()), permField, 250);
          if (f.empty()) return false;
          field = Rect{rect.x0 + 24 + 12 + 4, f[0].y0, rect.x0 + 24 + 12 + 296, f[0].y1};
          return true;
        },
        30s, 100ms);
    if (field && !keep.empty()) d.keep(keep);
    return field;
  }

  AppDrive d{"admin"};
  testing::ServiceDouble& service = d.service;
  uint64_t ann = 0, bob = 0, team = 0, host = 0;
  unsigned long win = 0;
  Rect rect;
};

TEST_F(AdminWindow, ProfileThenAHostPermissionGivenAndRemoved) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  signIn();
  ASSERT_FALSE(HasFatalFailure());

  // Profile: the name form's one input.
  menuItem(0);
  std::vector<Rect> inputs;
  ASSERT_TRUE(eventually(
      [&] {
        inputs = fieldsIn(shot(), area(0, 73 + 40, rect.width() / 2, rect.height() / 2), fieldBorder, 200);
        return inputs.size() == 1;
      },
      30s, 100ms))
      << "waited for the profile page's name input";
  shot("profile.png");
  // It holds the name already: the click's effect is the caret.
  ASSERT_TRUE(d.clickShows(inputs[0].cx(), inputs[0].cy(), inputs[0])) << "the name input takes the focus";
  key("ctrl+a");
  typeText("Annie");
  key("Return");
  ASSERT_TRUE(holds([&](testing::State& st) { return st.user(ann)->name == "Annie"; })) << "the service holds the new name";
  shot("profile-name-saved.png");

  // The password tab: three inputs.
  click(rect.x0 + 24 + 88 + 44, rect.y0 + 73 + 12 + 22);
  ASSERT_TRUE(eventually(
      [&] {
        inputs = fieldsIn(shot(), area(0, 73 + 40, rect.width() / 2, rect.height() / 2 + 100), fieldBorder, 200);
        return inputs.size() == 3;
      },
      30s, 100ms))
      << "waited for the password tab's three inputs";
  const char* texts[3] = {"ann12345", "fresh-pw", "fresh-pw"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d.session().focusField(inputs[size_t(i)])) << "password input " << i << " takes the focus";
    typeText(texts[i]);
  }
  key("Return");
  ASSERT_TRUE(holds([&](testing::State& st) { return st.user(ann)->password == "fresh-pw"; }))
      << "the service holds the new password";
  shot("profile-password-saved.png");

  // The team list, the card's host list, the host's permission link.
  menuItem(2);
  teamCardItem(3);
  ASSERT_FALSE(HasFatalFailure());
  std::optional<Rect> links;
  ASSERT_TRUE(eventually(
      [&] {
        links = boxOf(shot(), area(rect.width() / 2, 73 + 60, rect.width(), rect.height()), accent, 40);
        return links && links->width() > 60;
      },
      30s, 100ms))
      << "waited for the host row's links";
  shot("host-list.png");
  click(links->x1 - 28, links->cy());

  auto field = permFieldOf("host-perm.png");
  ASSERT_TRUE(field) << "the host permission page's first search field";
  ASSERT_TRUE(d.session().focusField(*field)) << "the search field takes the focus";
  typeText("bob");
  const Rect below{field->x0, field->y1, field->x1, field->y1 + 60};
  ASSERT_TRUE(eventually([&] { return has(shot(), below, groupFill, 2); }, 30s)) << "the pop-up's header";
  d.keep("host-perm-pop.png");
  click(field->x0 + 60, field->y1 + 4 + 1 + 29 + 19);
  ASSERT_TRUE(holds([&](testing::State& st) {
    return st.grants.size() == 1 && st.grants[0].termId == host && st.grants[0].domainType == "single_user" &&
           st.grants[0].domainParam == bob;
  })) << "the service holds Bob's host grant";

  // Bob's row and its remove button.
  std::optional<Rect> x;
  ASSERT_TRUE(eventually(
      [&] {
        x = boxOf(shot(), area(24 + 700, 73, 24 + 760, 73 + 260), removeGrey, 24);
        return bool(x);
      },
      30s, 100ms))
      << "waited for the holder's ×";
  shot("host-perm-granted.png");
  click(x->cx(), x->cy());
  ASSERT_TRUE(holds([](testing::State& st) { return st.grants.empty(); })) << "the service dropped the grant";
  d.keep("host-perm-removed.png");

  // The team-wide page with the pop-up open.
  menuItem(2);
  teamCardItem(2);
  ASSERT_FALSE(HasFatalFailure());
  field = permFieldOf("team-perm.png");
  ASSERT_TRUE(field) << "the team permission page's first search field";
  click(field->cx(), field->cy());
  const Rect under{field->x0, field->y1, field->x1, field->y1 + 60};
  EXPECT_TRUE(eventually([&] { return has(shot(), under, groupFill, 2); }, 30s)) << "the pop-up's header";
  d.keep("team-perm-pop.png");
}

}  // namespace
}  // namespace kelvaro
