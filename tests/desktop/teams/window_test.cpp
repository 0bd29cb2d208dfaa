// The real app under Xvfb against the service double, driven with xdotool:
// a user without a team lands on the team list, creates a team, renames it
// from its action card, invites a member from the members page and edits
// the member's title; the service double holds each change. And at both
// scales: dialogs that take the typing as they open, and the search box
// taking a press and the typing while a team's action card is open.
// Screenshots go to artifacts/teams.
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

class TeamsWindowScaled : public TeamsWindow, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    scale = GetParam();
    if (scale != 1.0) {
      ASSERT_TRUE(setResources("Xft.dpi:\t" + std::to_string(int(96 * scale)) + "\n"));
    }
    TeamsWindow::SetUp();
  }
  void TearDown() override {
    TeamsWindow::TearDown();
    if (scale != 1.0) setResources("");
  }
  int dp(double v) const { return int(std::lround(v * scale)); }
  std::string tag() const { return scale == 1.0 ? "-1.0" : "-1.5"; }
  // The tool row under the 72-dp header: its accent button at the left.
  std::optional<Rect> toolRowButton() {
    return boxOf(shot(), area(0, dp(72), rect.width() / 3, dp(72 + 80)), accent, 3);
  }
  // The team names (accent links) in the sheet's first column.
  std::optional<Rect> nameLinks(const Rect& tool) {
    return boxOf(shot(), area(0, tool.y1 - rect.y0 + dp(24), rect.width() / 3, rect.height()), accent, 3);
  }
  double scale = 1.0;
};

TEST_P(TeamsWindowScaled, DialogsTakeTheTypingAndTheSearchWorksOverAnOpenCard) {
  start();
  signIn("ann@kelvaro.test", "ann12345");
  std::optional<Rect> btn;
  ASSERT_TRUE(eventually([&] { return bool(btn = toolRowButton()); }, 10s)) << "the team list's tool button";
  // The create dialog takes the typing without a click into its field.
  size_t made = 0;
  for (const char* name : {"Alpha", "devops"}) {
    click(btn->cx(), btn->cy());
    ASSERT_TRUE(dialogInput(made == 0 ? "create-open" + tag() + ".png" : "")) << "the create dialog";
    typeText(name);
    key("Return");
    ++made;
    ASSERT_TRUE(holds([&](testing::State& st) { return st.teams.size() == made; }))
        << "the typing went into the dialog's field and Enter created " << name << " (see create-miss" << tag()
        << ".png)"
        << (shot("create-miss" + tag() + ".png"), "");
  }
  std::optional<Rect> names;
  ASSERT_TRUE(eventually([&] { return (names = nameLinks(*btn)) && names->height() > dp(40); }, 5s))
      << "both rows listed";
  // The first row's more button opens its card.
  std::optional<Rect> more;
  ASSERT_TRUE(eventually([&] {
    return bool(more = boxOf(shot(), area(rect.width() / 2, names->y0 - rect.y0 - dp(12), rect.width(),
                                          names->y0 - rect.y0 + dp(28)),
                             moreBg, 3));
  }, 5s)) << "the first row's more button";
  const Rect below = area(rect.width() / 2, names->y0 - rect.y0, rect.width(), rect.height());
  ASSERT_TRUE(clickAndSee(more->cx(), more->cy(), below)) << "the action card";
  shot("search-card-open" + tag() + ".png");
  // The search box: 260 dp at the right end of the tool row, 24 dp in.
  const int sx = rect.x1 - dp(24) - dp(130), sy = btn->cy();
  click(sx, sy);
  typeText("dev");
  ASSERT_TRUE(eventually([&] { return (names = nameLinks(*btn)) && names->height() < dp(30); }, 5s))
      << "the search filtered the sheet to devops (see search-miss" << tag() << ".png)"
      << (shot("search-miss" + tag() + ".png"), "");
  EXPECT_TRUE(has(shot(), Rect{sx - dp(100), sy - dp(10), sx + dp(120), sy + dp(10)}, text, 40)) << "the typed text";
  shot("search-typed" + tag() + ".png");
}

INSTANTIATE_TEST_SUITE_P(Scales, TeamsWindowScaled, ::testing::Values(1.0, 1.5));

}  // namespace
}  // namespace kelvaro
