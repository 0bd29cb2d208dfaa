// The command audit driven like a person under Xvfb: the real app against
// the service double whose host points at a real sshd. A command typed in a
// real terminal window reaches the service with its output; the account
// menu's "我的团队", the team's action card and its "审计列表" open the audit
// page, which lists the record; the filters, the range picker and the
// detail view (with the typed command's output, and a long one) work on it.
// Screenshots go to artifacts/audit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/appdrive.h"

namespace kelvaro {
void ignoreXErrors();
namespace {

using namespace std::chrono_literals;
using namespace testing::xdrive;
using namespace ink;
using testing::appdrive::AppDrive;
using testing::appdrive::timeoutScale;

constexpr Rgb boxBorder{216, 220, 227};
constexpr Rgb grey{160, 160, 160};

// Runs of a colour along one screen row, at least minRun long.
std::vector<Rect> runsOn(const Shot& s, int y, int x0, int x1, Rgb col, int minRun, int tol = 6) {
  std::vector<Rect> out;
  int start = -1;
  for (int x = x0; x <= x1; ++x) {
    bool on = x < x1 && s.at(x, y).near(col, tol);
    if (on && start < 0) start = x;
    if (!on && start >= 0) {
      if (x - start >= minRun) out.push_back({start, y, x, y + 1});
      start = -1;
    }
  }
  return out;
}

// Boxes of a colour inside r, one per group of rows that hold it (rows
// apart by more than `gap` start a new box): the sheet's detail icons.
std::vector<Rect> stackedBoxes(const Shot& s, Rect r, Rgb col, int gap = 4, int tol = 8) {
  std::vector<Rect> out;
  int last = -1000;
  for (int y = r.y0; y < r.y1; ++y) {
    int x0 = -1, x1 = -1;
    for (int x = r.x0; x < r.x1; ++x)
      if (s.at(x, y).near(col, tol)) {
        if (x0 < 0) x0 = x;
        x1 = x + 1;
      }
    if (x0 < 0) continue;
    if (y - last > gap)
      out.push_back({x0, y, x1, y + 1});
    else
      out.back() = {std::min(out.back().x0, x0), out.back().y0, std::max(out.back().x1, x1), y + 1};
    last = y;
  }
  return out;
}

class AuditWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ignoreXErrors();
    std::string why = d.prepare("audit@kelvaro.test", "审计员", "audit1234", "运维", 1, "audit");
    if (!why.empty()) GTEST_SKIP() << why;
  }
  // The filter row's five framed items (three boxes, two time buttons),
  // left to right, once the page shows them.
  std::vector<Rect> filterItems() {
    std::vector<Rect> items;
    eventually(
        [&] {
          Shot s = shot();
          Rect band = d.area(0, 64, d.rect.width(), d.rect.height() / 2);
          // The title's rule is of a near colour: take the bands whose
          // rows hold five runs (the items' top and bottom edges).
          std::vector<int> edges;
          for (auto b : bandsOf(s, band, boxBorder, 150, 6))
            if (runsOn(s, b.y0, d.rect.x0, d.rect.x1, boxBorder, 150).size() == 5) edges.push_back(b.y0);
          if (edges.size() < 2) return false;
          auto runs = runsOn(s, edges[0], d.rect.x0, d.rect.x1, boxBorder, 150);
          items.clear();
          for (auto r : runs) items.push_back({r.x0, edges[0], r.x1, edges[1]});
          return true;
        },
        30s, 100ms);
    return items;
  }
  Shot shot(const std::string& keep = "") { return d.shot(keep); }
  // The last request to the team's commands, or nothing.
  std::optional<testing::RecordedRequest> lastQuery() {
    std::optional<testing::RecordedRequest> q;
    for (const auto& r : d.service.requests())
      if (r.method == "GET" && r.path == d.teamPath("/commands")) q = r;
    return q;
  }
  size_t queries() { return d.count("GET", d.teamPath("/commands")); }
  // Waits for a request to the commands with exactly this query among those
  // after the first `since` (typed keys each start a load; their requests
  // may reach the service in any order).
  bool queried(const std::string& query, size_t since) {
    return eventually(
        [&] {
          size_t i = 0;
          for (const auto& r : d.service.requests())
            if (r.method == "GET" && r.path == d.teamPath("/commands") && i++ >= since && r.query == query)
              return true;
          return false;
        },
        30s, 100ms);
  }
  std::string lastQueryText() {
    auto q = lastQuery();
    return q ? q->query : "(none)";
  }
  // The detail icons of the sheet's rows, top to bottom, once there are n.
  std::vector<Rect> icons(const Rect& filters, size_t n) {
    std::vector<Rect> out;
    eventually(
        [&] {
          out = stackedBoxes(shot(), {d.rect.x0 + d.rect.width() / 3, filters.y1 + 8, d.rect.x1 - 20, d.rect.y1 - 4},
                             accent);
          return out.size() == n;
        },
        30s, 100ms);
    return out;
  }
  // Waits until r looks the same in two looks in a row (glyphs that a new
  // screen needs may still be loading in slow builds).
  bool settled(const Rect& r) { return d.still(r, "the picker's card"); }
  // Whether the detail view's scrim darkens the window's corner.
  bool scrimOn() { return shot().at(d.rect.x0 + 5, d.rect.y1 - 5).near({170, 170, 170}, 12); }

  AppDrive d{"audit"};
};

TEST_F(AuditWindow, TypedCommandShowsInTheAuditWithItsOutput) {
  // A long output of another member's command, for the detail view.
  std::string longOut;
  for (int i = 1; i <= 120; ++i) longOut += "line " + std::to_string(i) + " of a long output\n";
  const uint64_t other = d.service.addUser("ops@kelvaro.test", "运维同学", "ops12345");
  d.service.addMember(d.team, other);
  d.service.addCommand(d.team, d.hosts[0], other, "journalctl -n 120", longOut, "2026-01-02T08:00:00+08:00", 1);

  d.start();
  d.signIn("audit@kelvaro.test", "audit1234");
  auto card = d.waitFirstCard();
  ASSERT_TRUE(card) << "waited 30 s for the host cards (cards-missing.png)";
  auto term = d.openTerminal(*card, "audit-a", d.hosts[0]);
  ASSERT_TRUE(term);
  d.typeInTerminal(*term, "echo kelvaro-audit-e2e");
  const bool recorded = d.waitRecorded(d.hosts[0], "echo kelvaro-audit-e2e", "kelvaro-audit-e2e", 30s);
  shot("terminal.png");
  if (!recorded) d.dump();
  ASSERT_TRUE(recorded) << "waited 30 s for the command with its output at the service";
  d.closeTerminal(*term);

  // The account menu's "我的团队" opens the team list.
  const int W = d.rect.width();
  ASSERT_NO_FATAL_FAILURE(d.menuItem(2));
  std::optional<Rect> more;
  ASSERT_TRUE(eventually(
      [&] { return bool(more = boxOf(shot(), d.area(W / 2, 72, W, d.rect.height()), moreBg, 3)); }, 30s))
      << "waited 30 s for the team row's more button";
  shot("teams.png");
  const Rect right = d.area(W / 2, 72, W, d.rect.height());
  ASSERT_TRUE(d.session().clickAndSee(more->cx(), more->cy(), right)) << "waited for the team's action card";
  d.still(right, "the team's action card");
  shot("card.png");
  // The owner's card: 默认团队, 修改团队名, 权限配置, 主机列表, 审计列表, 解散团队.
  // (4 dp below the button, 4 dp of padding, items about 32.5 px high.)
  const size_t before = queries();
  click(more->x1 - 40, more->y1 + 8 + 4 * 65 / 2 + 16);
  auto items = filterItems();
  if (items.size() != 5u) shot("audit-missing.png");
  ASSERT_EQ(items.size(), 5u) << "waited 30 s for the audit page's filter row (audit-missing.png)";
  ASSERT_TRUE(eventually([&] { return queries() == before + 1; }, 30s)) << "the page asks for the records";
  d.keep("audit-page.png");
  EXPECT_EQ(queries(), before + 1) << "exactly one request on open";
  ASSERT_TRUE(lastQuery());
  EXPECT_FALSE(lastQuery()->hasQuery) << "the first request has no query";
  const Rect filters{items[0].x0, items[0].y0, items[4].x1, items[4].y1};

  // Both records are listed; the typed command's filter leaves its own.
  auto rows = icons(filters, 2);
  ASSERT_EQ(rows.size(), 2u) << "waited 30 s for the two records' detail icons";
  ASSERT_TRUE(d.session().focusField(items[2])) << "the command filter takes the focus";
  const size_t beforeTyping = queries();
  typeText("kelvaro");
  ASSERT_TRUE(queried("command=kelvaro", beforeTyping)) << "the live filter's request, last: " << lastQueryText();
  rows = icons(filters, 1);
  ASSERT_EQ(rows.size(), 1u) << "waited 30 s for the one matching record";
  d.keep("audit-filtered.png");

  // Its detail view holds the command and the output the terminal showed.
  click(rows[0].cx(), rows[0].cy());
  ASSERT_TRUE(eventually([&] { return scrimOn(); }, 30s)) << "waited for the detail view's scrim";
  d.keep("detail-typed.png");
  click(d.rect.x0 + 5, d.rect.y1 - 5);
  EXPECT_TRUE(eventually([&] { return !scrimOn(); }, 30s)) << "a press on the scrim closes the detail view";

  // Emptying the filter lists both again; the long output scrolls.
  ASSERT_TRUE(d.session().focusField(items[2])) << "the command filter takes the focus again";
  const size_t beforeEmptying = queries();
  key("ctrl+a");
  key("BackSpace");
  ASSERT_TRUE(queried("", beforeEmptying)) << "the emptied filter's request, last: " << lastQueryText();
  rows = icons(filters, 2);
  ASSERT_EQ(rows.size(), 2u) << "waited 30 s for both records again";
  click(rows[0].cx(), rows[0].cy());
  ASSERT_TRUE(eventually([&] { return scrimOn(); }, 30s)) << "waited for the long detail view";
  d.keep("detail-long-output.png");
  click(d.rect.x0 + 5, d.rect.y1 - 5);
  EXPECT_TRUE(eventually([&] { return !scrimOn(); }, 30s)) << "the long detail view closes";

  // The start time's picker: open, then "确定" (the lowest accent text of
  // the card) sets the bound to now's minute and sends it.
  const Rect& start = items[3];
  auto pickCard = [&] { return Rect{start.x0, start.y1 + 4, start.x0 + 276, start.y1 + 4 + 520}; };
  click(start.cx(), start.cy());
  std::vector<Rect> accents;
  ASSERT_TRUE(eventually(
      [&] {
        accents = stackedBoxes(shot(), pickCard(), accent, 3);
        return accents.size() >= 2;  // the chosen day (today), "确定"
      },
      30s, 100ms))
      << "waited 30 s for the picker's card (picker-missing.png)"
      << (shot("picker-missing.png"), "");
  ASSERT_TRUE(settled(pickCard())) << "waited 30 s for the picker's card to settle";
  accents = stackedBoxes(shot(), pickCard(), accent, 3);
  ASSERT_GE(accents.size(), 2u) << "the picker's chosen day and \"确定\"";
  d.keep("picker-open.png");
  const size_t beforeApply = queries();
  click(accents.back().cx(), accents.back().cy());
  ASSERT_TRUE(eventually([&] { return queries() > beforeApply; }, 30s)) << "the applied bound's request";
  EXPECT_NE(lastQueryText().find("from="), std::string::npos) << lastQueryText();
  EXPECT_EQ(lastQueryText().find("to="), std::string::npos) << lastQueryText();
  d.keep("picker-applied.png");

  // Opened again, "清除" (the lowest grey-blue text at the card's left)
  // takes the bound away: the next request has no query.
  constexpr Rgb sheetText{108, 117, 125};
  click(start.cx(), start.cy());
  std::vector<Rect> greys;
  ASSERT_TRUE(eventually(
      [&] {
        Rect left = pickCard();
        left.x1 = left.x0 + 276 / 2;
        greys = stackedBoxes(shot(), left, sheetText, 3, 20);
        return greys.size() >= 3;  // weekdays, "时间", "清除"
      },
      30s, 100ms))
      << "waited 30 s for the picker's card, again (picker-missing.png)"
      << (shot("picker-missing.png"), "");
  ASSERT_TRUE(settled(pickCard())) << "waited 30 s for the picker's card to settle, again";
  {
    Rect left = pickCard();
    left.x1 = left.x0 + 276 / 2;
    greys = stackedBoxes(shot(), left, sheetText, 3, 20);
  }
  ASSERT_GE(greys.size(), 3u) << "the picker's weekdays, \"时间\" and \"清除\"";
  const size_t beforeClear = queries();
  click(greys.back().cx(), greys.back().cy());
  ASSERT_TRUE(eventually([&] { return queries() > beforeClear; }, 30s)) << "the cleared bound's request";
  EXPECT_EQ(lastQueryText(), "");
  d.keep("picker-cleared.png");
}

}  // namespace
}  // namespace kelvaro
