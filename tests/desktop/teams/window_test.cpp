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
#include <thread>

#include "servicedouble.h"
#include "xdrive.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
namespace fs = std::filesystem;

constexpr Rgb white{255, 255, 255};
constexpr Rgb fieldBorder{221, 221, 221};
constexpr Rgb accent{0, 113, 255};
constexpr Rgb accentHover{0, 102, 230};
constexpr Rgb headerFrom{58, 47, 158};
constexpr Rgb moreBg{58, 63, 70};
constexpr Rgb loginBg{220, 235, 255};
constexpr Rgb textInk{34, 34, 34};

std::string artefact(const std::string& name) {
  fs::create_directories(KELVARO_ARTIFACTS "/teams");
  return KELVARO_ARTIFACTS "/teams/" + name;
}

class TeamsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ann = service.addUser("ann@kelvaro.test", "Ann", "ann12345");
    bob = service.addUser("bob@kelvaro.test", "Bob", "bob12345");
    ASSERT_TRUE(service.Start());
    char tmpl[] = "/tmp/kelvaro-teams-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    config = tmpl;
  }
  void TearDown() override {
    app.kill();
    service.Stop();
    std::error_code ec;
    fs::remove_all(config, ec);
  }
  void start() {
    app = Process::spawn({KELVARO_APP}, {{"XDG_CONFIG_HOME", config}, {"KELVARO_SERVICE_URL", service.url()}});
    ASSERT_GT(app.pid, 0);
    auto w = findWindow("Kelvaro", app.pid, 20s);
    ASSERT_TRUE(w) << "waited 20 s for the window \"Kelvaro\"";
    win = *w;
    auto r = windowRect(win);
    ASSERT_TRUE(r);
    rect = *r;
  }
  Shot shot(const std::string& keep = "") {
    auto s = screenshot(keep.empty() ? "" : artefact(keep));
    EXPECT_TRUE(s) << "import -window root failed";
    return s ? *s : Shot{};
  }
  Rect area(int x0, int y0, int x1, int y1) { return {rect.x0 + x0, rect.y0 + y0, rect.x0 + x1, rect.y0 + y1}; }
  // The fields of the topmost white card: pairs of border bands.
  std::vector<Rect> fieldsIn(const Shot& s, const Rect& r) {
    auto edges = bandsOf(s, r, fieldBorder, r.width() / 3, 3);
    std::vector<Rect> out;
    for (size_t i = 0; i + 1 < edges.size(); i += 2) out.push_back({r.x0, edges[i].y1, r.x1, edges[i + 1].y0});
    return out;
  }
  void signIn(const std::string& email, const std::string& password) {
    std::vector<Rect> fields;
    bool ok = eventually(
        [&] {
          Shot s = shot();
          if (!s.at(rect.x0 + 2, rect.y0 + 2).near(loginBg, 8)) return false;
          auto card = boxOf(s, rect, white, 0);
          if (!card) return false;
          fields = fieldsIn(s, *card);
          return fields.size() == 2;
        },
        10s, 100ms);
    ASSERT_TRUE(ok) << "waited 10 s for the sign-in card";
    click(fields[0].cx(), fields[0].cy());
    std::this_thread::sleep_for(100ms);
    typeText(email);
    click(fields[1].cx(), fields[1].cy());
    std::this_thread::sleep_for(100ms);
    typeText(password);
    key("Return");
  }
  // Clicks into a field and waits for its caret (the only text-coloured ink
  // in an empty field; a field with text shows it at once), clicking again
  // if a loaded machine lost the click.
  bool focusField(const Rect& f) {
    const Rect inner{f.x0 + 8, f.y0 + 3, f.x1 - 8, f.y1 - 3};
    for (int i = 0; i < 3; ++i) {
      click(f.cx(), f.cy());
      if (eventually([&] { return has(shot(), inner, textInk, 40); }, 3s, 50ms)) return true;
    }
    return false;
  }
  // Clicks at (x, y) and waits until something in r changed on the screen.
  bool clickAndSee(int x, int y, const Rect& r) {
    const Shot before = shot();
    click(x, y);
    return eventually(
        [&] {
          Shot now = shot();
          for (int yy = r.y0; yy < r.y1; yy += 2)
            for (int xx = r.x0; xx < r.x1; xx += 2)
              if (!now.at(xx, yy).near(before.at(xx, yy), 6)) return true;
          return false;
        },
        5s, 100ms);
  }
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

  testing::ServiceDouble service;
  uint64_t ann = 0, bob = 0;
  std::string config;
  Process app;
  unsigned long win = 0;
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
  std::this_thread::sleep_for(300ms);
  shot("card.png");
  const int item = 36;  // dp: an item's height, about
  click(more->x1 - 40, more->y1 + 4 + 4 + item + item / 2);
  field = dialogInput("rename.png");
  ASSERT_TRUE(field) << "the rename dialog's input";
  ASSERT_TRUE(focusField(*field)) << "the rename dialog's input takes the focus";
  key("ctrl+a");
  typeText("Ops Core");
  std::this_thread::sleep_for(300ms);
  shot("rename-typed.png");
  key("Return");
  ASSERT_TRUE(holds([](testing::State& st) { return st.teams.size() == 1 && st.teams[0].name == "Ops Core"; }))
      << "the service holds the new name (" << service.requestCount() << " requests, last "
      << service.lastRequest().method << " " << service.lastRequest().path << " " << service.lastRequest().body
      << "), not \""
      << service.withState([](testing::State& st) { return st.teams.empty() ? std::string() : st.teams[0].name; }) << "\"";

  // The account menu's "团队成员" opens the members page.
  const int W = rect.width();
  ASSERT_TRUE(clickAndSee(rect.x0 + W - 20 - 22, rect.y0 + 36, area(W - 240, 64, W - 20, 300)))
      << "waited for the account menu";
  std::this_thread::sleep_for(300ms);
  shot("menu.png");
  click(rect.x0 + W - 20 - 110, rect.y0 + 64 + 37 + 38 + 19);
  ASSERT_TRUE(eventually([&] { return bool(btn = toolButton()); }, 5s)) << "the members page's invite button";
  std::this_thread::sleep_for(300ms);
  shot("members.png");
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
  std::this_thread::sleep_for(500ms);
  shot("after-edit.png");
}

}  // namespace
}  // namespace kelvaro
