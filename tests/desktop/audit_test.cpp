// The command audit: the path interpreter, calendar, clock and minute bounds
// in tables; the query on the wire under three time zones; and headless
// frames of the real home frame over a record wired to the service double.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/app.h"
#include "desktop/audit/audit.h"
#include "desktop/home/home.h"
#include "desktop/widgets/theme.h"
#include "servicedouble.h"
#include "service/client/client.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop {
namespace {

using namespace ui;
using namespace std::chrono_literals;
using kelvaro::testing::Gate;
using kelvaro::testing::RecordedRequest;
using kelvaro::testing::Reply;
using kelvaro::testing::ServiceDouble;
using service::Time;
using ui::test::HeadlessUi;

// Sets TZ for one scope and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. An
    // unset TZ leaves the optional empty, which the destructor tells apart from a TZ set to an
    // empty string.
    if (const char* old = getenv("TZ")) saved = old;
    setenv("TZ", tz, 1);
    // The C library keeps its own zone state. Without tzset, localtime_r and similar calls could
    // go on using the previous zone.
    tzset();
  }
  ~ZoneScope() {
    if (saved)
      setenv("TZ", saved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved;
};

// ---- the path interpreter ---------------------------------------------------------

struct Recorder : svgSink {
  // One string per sink call, in call order: a letter followed by its points, such as "C5,5 10,10
  // 20,20". Tests compare these strings or count them.
  std::vector<std::string> ops;
  static std::string p(FPoint q) {
    char b[64];
    // %g writes 10.0 as "10", so the expected strings stay short. A point out of range would print
    // as "inf" or "nan", which the range test looks for.
    snprintf(b, sizeof b, "%g,%g", q.x, q.y);
    return b;
  }
  void moveTo(FPoint q) override { ops.push_back("M" + p(q)); }
  void lineTo(FPoint q) override { ops.push_back("L" + p(q)); }
  void cubicTo(FPoint a, FPoint b, FPoint q) override { ops.push_back("C" + p(a) + " " + p(b) + " " + p(q)); }
  void close() override { ops.push_back("Z"); }
};

// Scale 1 makes the recorded coordinates equal to those the path data works out to.
std::vector<std::string> run(std::string_view data) {
  Recorder r;
  drawSVGPath(r, data, 1);
  return r.ops;
}

// Further pairs after M or m are lines, and small letters add to the current point: "m 10 10 20 0"
// moves to 10,10 and draws to 30,10. After z the current point is the contour's start again, so "m
// 5 5" following a contour begun at 0,0 lands on 5,5. The interpreter stops at a command it does
// not take, such as Q, or at an incomplete number, and what was drawn before that stays.
TEST(AuditIcon, Interpreter) {
  struct Case {
    const char* data;
    // S mirrors the last control point of a preceding C: with the current point 3,3 and control
    // point 2,2 the mirrored one is 4,4. After a plain line there is nothing to mirror, so the
    // current point 5,5 is used. An arc that ends where it starts draws nothing, and one with a
    // zero radius becomes a line.
    std::vector<std::string> want;
  } cases[] = {
      {"10 10", {}},
      {"M 10 10 20 20 30 30", {"M10,10", "L20,20", "L30,30"}},
      {"m 10 10 20 0", {"M10,10", "L30,10"}},
      {"M0 0 L10 0 z m 5 5", {"M0,0", "L10,0", "Z", "M5,5"}},
      {"M0 0 L5 5 S 10 10 20 20", {"M0,0", "L5,5", "C5,5 10,10 20,20"}},
      {"M0 0 C 1 1 2 2 3 3 S 5 5 6 6", {"M0,0", "C1,1 2,2 3,3", "C4,4 5,5 6,6"}},
      {"M0 0 A 10 10 0 0 1 0 0", {"M0,0"}},
      {"M0 0 A 0 5 0 0 1 7 8", {"M0,0", "L7,8"}},
      {"M0 0 L1 1 Q 2 2 3 3", {"M0,0", "L1,1"}},
      {"M0 0 L1 1 L 1e", {"M0,0", "L1,1"}},
      {"M0 0 L .", {"M0,0"}},
      {"M 1", {}},
      {"M0 0 z 5 5", {"M0,0", "Z"}},
      {"M0 0 H 4 V 3 h 1 v 1", {"M0,0", "L4,0", "L4,3", "L5,3", "L5,4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.data), c.want) << c.data;
}

// Numbers past the float range, sums past it and a huge scale: the path
// stops at the first point it cannot hand on, keeping what came before.
TEST(AuditIcon, StopsAtPointsPastTheFloatRange) {
  // A float ends near 3.4e38. 1e39 is past it by itself, 3e38 plus 3e38 gives 6e38, and 1e30 times
  // the scale 1e10 gives 1e40. In the arc case the move and the two curves of the first half
  // circle make the three kept calls.
  struct Case {
    const char* data;
    float scale;
    size_t ops;  // kept before the stop
  } cases[] = {
      {"M0 0 L1 1 L 1e39 0", 1, 2},
      {"M 3e38 0 l 3e38 0 L 1 1", 1, 1},
      // The first half circle fits; the second ends past the range.
      {"M 0 0 a 5 5 0 0 1 3e38 0 a 5 5 0 0 1 3e38 0 L 1 1", 1, 3},
      {"M 1 1 L 1e30 1e30 L 2 2", 1e10f, 1},
  };
  for (const auto& c : cases) {
    Recorder r;
    drawSVGPath(r, c.data, c.scale);
    EXPECT_EQ(r.ops.size(), c.ops) << c.data;
    // Matches a single i or n, which is enough to find "inf" and "nan": the sink's letters and
    // ordinary %g numbers contain neither.
    for (const auto& o : r.ops) EXPECT_EQ(o.find_first_of("in"), std::string::npos) << c.data << ": " << o;
  }
}

TEST(AuditIcon, Numbers) {
  auto n1 = svgNumber("0.5.5", 0);
  EXPECT_TRUE(n1.found);
  EXPECT_DOUBLE_EQ(n1.value, 0.5);
  // Reading resumes at the index the first call returned. A second dot starts a new number, so
  // "0.5.5" is 0.5 and then .5; likewise the minus in "1-2" begins the second number.
  auto n2 = svgNumber("0.5.5", n1.next);
  EXPECT_DOUBLE_EQ(n2.value, 0.5);
  auto m1 = svgNumber("1-2", 0);
  auto m2 = svgNumber("1-2", m1.next);
  EXPECT_DOUBLE_EQ(m1.value, 1);
  EXPECT_DOUBLE_EQ(m2.value, -2);
  auto e = svgNumber("2e3", 0);
  EXPECT_DOUBLE_EQ(e.value, 2000);
  auto noExp = svgNumber("2e", 0);
  EXPECT_TRUE(noExp.found);
  // An e without digits is not an exponent: the number is 2 and reading goes on at index 1, at the
  // e itself.
  EXPECT_EQ(noExp.next, 1u);
  EXPECT_FALSE(svgNumber(".", 0).found);
  // Too large even for a double, so it is reported as no number rather than as infinity.
  EXPECT_FALSE(svgNumber("1e999", 0).found);
  EXPECT_FALSE(svgNumber("  ", 0).found);
}

TEST(AuditIcon, Arcs) {
  // Counts the curves an arc was split into; the M that opens the path is left out.
  auto count = [](const std::vector<std::string>& ops) {
    int n = 0;
    for (const auto& o : ops) n += o[0] == 'C';
    return n;
  };
  // A quarter circle, then three quarters, from (10,0) round the origin.
  EXPECT_EQ(count(run("M10 0 A10 10 0 0 1 0 10")), 1);
  // The fourth arc number, 1 here, asks for the long way round: 270 degrees, drawn as one curve
  // per quarter turn.
  EXPECT_EQ(count(run("M10 0 A10 10 0 1 1 0 -10")), 3);
  // Radii too small to reach: scaled up, and the end point is reached.
  auto ops = run("M0 0 A1 1 0 0 1 20 0");
  ASSERT_FALSE(ops.empty());
  float ex = 0, ey = 1;
  // The end point is the last pair in a curve's string, so parsing starts after the last space.
  // The points are 20 apart, which a radius of 1 cannot span; it has to grow to 10.
  ASSERT_EQ(sscanf(ops.back().c_str() + ops.back().rfind(' ') + 1, "%f,%f", &ex, &ey), 2);
  EXPECT_NEAR(ex, 20, 1e-3);
  EXPECT_NEAR(ey, 0, 1e-3);
  // The angle is signed, from the first vector to the second. A vector of zero length has no
  // direction and gives 0.
  EXPECT_NEAR(svgVecAngle(1, 0, 0, 1), M_PI / 2, 1e-9);
  EXPECT_NEAR(svgVecAngle(1, 0, 0, -1), -M_PI / 2, 1e-9);
  EXPECT_EQ(svgVecAngle(0, 0, 1, 1), 0);
}

TEST(AuditIcon, RealGlyphFillsItsRingOnly) {
  HeadlessUi ui({64, 64}, 1.0f);
  ui.settle([](Ctx& c) {
    c.ops->fillRect(FRect{0, 0, 64, 64}, rgb(255, 255, 255));
    // The glyph is 48 pixels wide and starts at 8,8, hence the 8 + n coordinates in the checks
    // below.
    OffsetScope off(c, 8, 8);
    fillAuditRefreshPath(*c.ops, rgb(0, 0, 0), 48);
    return Dims{c.cs.max, 0};
  });
  test::Image img = ui.rasterize();
  auto dark = [&](int x, int y) { return img.at(x, y).r < 128; };
  EXPECT_FALSE(dark(8 + 24, 8 + 24)) << "the centre is open";
  EXPECT_TRUE(dark(8 + 24, 8 + 6)) << "the ring at the top";
  EXPECT_TRUE(dark(8 + 24, 8 + 42)) << "the ring at the bottom";
  // The drawing nearly fills its box.
  int x0 = 64, x1 = -1;
  // Finds the leftmost and rightmost dark columns. The starting values 64 and -1 fail both checks
  // below if nothing was drawn.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if (dark(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x);
  EXPECT_LE(x0, 8 + 4);
  EXPECT_GE(x1, 8 + 43);
  // Two closed contours, data ending with a relative move.
  std::string_view d = auditRefreshPathData();
  EXPECT_EQ(std::count(d.begin(), d.end(), 'z'), 2);
  // A relative move by nothing after the last z draws nothing, but the interpreter has to take it
  // at the end of the data.
  EXPECT_EQ(d.substr(d.size() - 4), "m0 0");
}

// ---- calendar, clock, bounds ------------------------------------------------------------

TEST(AuditTime, Calendar) {
  // 2100 divides by 100 but not by 400, so it is no leap year; 2000 divides by 400 and is one.
  EXPECT_EQ(daysInMonth(2024, 2), 29);
  EXPECT_EQ(daysInMonth(2100, 2), 28);
  EXPECT_EQ(daysInMonth(2000, 2), 29);
  EXPECT_EQ(daysInMonth(2026, 4), 30);
  // 2026-06-01 is a Monday, 2026-02-01 a Sunday, 2026-08-01 a Saturday.
  EXPECT_EQ(auditMonthCells(2026, 6)[0], 1);
  // Weeks start on Monday, so index 6 is the Sunday of the first row.
  EXPECT_EQ(auditMonthCells(2026, 2)[6], 1);
  auto aug = auditMonthCells(2026, 8);
  EXPECT_EQ(aug[5], 1);
  // The 1st sits at index 5, so the 31st is at 5 + 30 = 35, the first cell of the sixth row.
  EXPECT_EQ(aug[35], 31) << "a 31-day month from Saturday reaches the sixth row";
  auto nov = auditMonthCells(2026, 11);  // 30 days from a Sunday
  EXPECT_EQ(nov[6], 1);
  EXPECT_EQ(nov[35], 30);
}

// Blank text counts as a valid 0. A number past the maximum is cut to it but reported invalid, so
// 24 hours gives 23 and false, while text with a letter gives 0 and false.
TEST(AuditTime, ClockValues) {
  struct {
    const char* text;
    int max, value;
    bool valid;
  } cases[] = {{"", 23, 0, true},   {" 7 ", 23, 7, true}, {"07", 23, 7, true}, {"24", 23, 23, false},
               {"99", 59, 59, false}, {"5a", 23, 0, false}, {"00", 59, 0, true}};
  for (const auto& c : cases) {
    auto [v, ok] = auditClockValue(c.text, c.max);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(ok, c.valid) << c.text;
  }
}

// The day is kept where the target month has it and cut to that month's last day otherwise:
// January 31 plus one month is February 28, or 29 in 2024. Day 0 becomes 1, and shifts past
// December or January change the year.
TEST(AuditTime, MonthShifts) {
  App a;
  struct {
    int y, m, d, shift, wy, wm, wd;
  } cases[] = {{2026, 1, 31, 1, 2026, 2, 28}, {2024, 1, 31, 1, 2024, 2, 29}, {2026, 3, 31, -1, 2026, 2, 28},
               {2026, 1, 15, -1, 2025, 12, 15}, {2026, 12, 1, 1, 2027, 1, 1},  {2026, 5, 0, 2, 2026, 7, 1}};
  for (const auto& c : cases) {
    a.auditPickYear = c.y;
    a.auditPickMonth = c.m;
    a.auditPickDay = c.d;
    shiftAuditMonth(a, c.shift);
    EXPECT_EQ(a.auditPickYear, c.wy);
    EXPECT_EQ(a.auditPickMonth, c.wm);
    EXPECT_EQ(a.auditPickDay, c.wd);
  }
}

// The query of a start and end minute chosen in the picker, as sent.
TEST(AuditTime, QueryOnTheWire) {
  // The second bound is the start of the minute after the chosen end, so picking 08:00 twice asks
  // for 08:00 to 08:01, and 08:59 carries over to 09:00. Each bound has the offset in force on its
  // own date, -05:00 in January and -04:00 in July for New York. Colons and plus signs are
  // percent-encoded.
  struct Case {
    const char* tz;
    int y1, m1, d1, h1, n1, y2, m2, d2, h2, n2;
    const char* want;
  } cases[] = {
      {"Asia/Shanghai", 2026, 1, 2, 8, 0, 2026, 1, 2, 8, 0,
       "/teams/5/commands?from=2026-01-02T08%3A00%3A00%2B08%3A00&to=2026-01-02T08%3A01%3A00%2B08%3A00"},
      {"UTC", 2026, 1, 2, 8, 0, 2026, 1, 2, 8, 59,
       "/teams/5/commands?from=2026-01-02T08%3A00%3A00Z&to=2026-01-02T09%3A00%3A00Z"},
      {"America/New_York", 2026, 1, 15, 10, 0, 2026, 7, 15, 10, 0,
       "/teams/5/commands?from=2026-01-15T10%3A00%3A00-05%3A00&to=2026-07-15T10%3A01%3A00-04%3A00"},
      // The end minute right before the spring change: its next minute is 03:00 of summer time.
      {"America/New_York", 2026, 3, 8, 1, 0, 2026, 3, 8, 1, 59,
       "/teams/5/commands?from=2026-03-08T01%3A00%3A00-05%3A00&to=2026-03-08T03%3A00%3A00-04%3A00"},
  };
  for (const auto& c : cases) {
    // Has to come before the auditLocalTime calls, which read the picked fields as local time in
    // the current zone.
    ZoneScope zone(c.tz);
    service::CommandQuery q;
    q.from = auditPickStart(auditLocalTime(c.y1, c.m1, c.d1, c.h1, c.n1));
    q.to = auditPickEnd(auditLocalTime(c.y2, c.m2, c.d2, c.h2, c.n2));
    EXPECT_EQ(service::commandsPath(5, q), c.want) << c.tz;
    EXPECT_TRUE(service::AuditRange(q.from, q.to)) << c.tz;
  }
  // Cutting to the minute keeps the bound's own offset; the end adds one minute once.
  Time t = *service::parseRFC3339("2026-01-02T08:59:42.5+08:00");
  EXPECT_EQ(service::formatRFC3339(auditPickStart(t)), "2026-01-02T08:59:00+08:00");
  EXPECT_EQ(service::formatRFC3339(auditPickEnd(t)), "2026-01-02T09:00:00+08:00");
  // An unset time stays unset through both roundings instead of turning into a real minute near
  // the zero time.
  EXPECT_FALSE(auditPickStart(Time{}).isSet());
  EXPECT_FALSE(auditPickEnd(Time{}).isSet());
}

TEST(AuditSheet, Rules) {
  service::CommandRecord r;
  r.ip = "1.1.1.1";
  r.sshUser = "root";
  // The second line joins user and address with @, and shows whichever is there alone when the
  // other is blank.
  EXPECT_EQ(auditHostLines(r).second, "root@1.1.1.1");
  r.sshUser = "";
  EXPECT_EQ(auditHostLines(r).second, "1.1.1.1");
  r.sshUser = "u";
  r.ip = "";
  EXPECT_EQ(auditHostLines(r).second, "u");
  r.userId = 42;
  // Without a user name the numeric id stands in.
  EXPECT_EQ(auditUserText(r), "42");
  EXPECT_EQ(auditTimeText(Time{}), "");
  // A CRLF pair makes one line break, not two, and a lone CR becomes a break as well.
  EXPECT_EQ(auditCommandLines("a\rb\r\nc\n"), "a\nb\nc\n");
  EXPECT_EQ(auditInkOrigin(20, 3, 13), 2);
  EXPECT_EQ(auditInkOrigin(20, 5, 5), 0);
  EXPECT_EQ(auditDetailColor(true, false), rgb(0, 113, 255));
  EXPECT_EQ(auditDetailColor(false, false), rgb(160, 160, 160));
  EXPECT_EQ(auditDetailColor(false, true), rgb(108, 117, 125));
}

TEST(AuditSheet, ShownTextOfTerminalOutput) {
  struct Case {
    // Tabs fill up to the next multiple of eight columns, counted from the line's start: after "a"
    // that takes seven spaces, after a wide character six, and after a full eight columns another
    // eight. Complete colour and title sequences are removed. A sequence that is cut short, or a
    // title broken by a newline, stays visible, with its control characters drawn as symbols. The
    // strings are std::string so that the case with a NUL byte keeps its full length.
    std::string in, shown;
  } cases[] = {
      {"a\tb", "a       b"},
      {"abcdefgh\tx", "abcdefgh        x"},
      {"abc\t\tx", "abc             x"},
      {"国\tx", "国      x"},  // a wide character takes two columns
      {"ab\ncd\tx", "ab\ncd      x"},
      {"\x1b[01;34mdir\x1b[0m  file.txt\r\nnext line\n", "dir  file.txt\nnext line\n"},
      {"a\r\r\nb", "a\u240d\nb"},   // only the CR right before the LF goes
      {"a\rb", "a\u240db"},         // a lone CR stays inert
      {"\x1b]0;title\x07ok", "ok"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b[?2004h$ \x1b[K", "$ "},
      {"\x1b[31", "\u241b[31"},     // cut short: shown as it is
      {"\x1b]0;no end", "\u241b]0;no end"},
      {"\x1b]0;a\nb\x07", "\u241b]0;a\nb\u2407"},
      {"\x1b(Bx", "\u241b(Bx"},     // other escapes are not removed
      {"\x01\x7f\x1b", "\u2401\u2421\u241b"},
      {"\x1b[1m\tx", "        x"},  // a removed sequence takes no column
      {std::string("a\0b", 3), "a\u2400b"},
  };
  for (const auto& c : cases) EXPECT_EQ(auditShownText(c.in), c.shown) << c.in;
  // The limit applies to the shown text: the removed colour sequence uses up none of the three.
  EXPECT_EQ(auditShownText("\x1b[0mabcdef", 3), "abc");
  EXPECT_EQ(auditShownText("\t", 3), "        ") << "a tab is not cut";
}

TEST(AuditPage, FilterBarWidths) {
  for (float scale : {1.0f, 1.25f, 1.5f}) {
    Metric m{scale, scale};
    // 1036 dp is the narrowest width at which the filters fit on one line; one pixel less, tested
    // below, breaks them into two. Going through m.dp keeps that edge exact at fractional scales
    // too.
    auto one = planAuditFilters(m, m.dp(1036));
    EXPECT_FALSE(one.twoLines) << scale;
    EXPECT_EQ(one.height, m.dp(36));
    EXPECT_EQ(one.x[0], m.dp(36) + m.dp(12));
    auto two = planAuditFilters(m, m.dp(1036) - 1);
    EXPECT_TRUE(two.twoLines) << scale;
    // Two 36 dp lines with 8 dp between them, which is 80 pixels at scale 1.
    EXPECT_EQ(two.height, 2 * m.dp(36) + m.dp(8));
    EXPECT_EQ(two.line[3], 1);
    // The fifth entry is 188 dp wide, so its left edge plus that width must meet the bar's right
    // edge.
    EXPECT_EQ(two.x[4] + m.dp(188), m.dp(1036) - 1) << "right-aligned";
  }
}

// ---- headless frames over the service double ------------------------------------------

class AuditFrames : public ::testing::Test {
 protected:
  // Puts the app straight onto the home screen as the demo user: the token is issued by the
  // service double and written into the app's state, with no sign-in. The interface is made before
  // the theme and the scheduler link, since both are taken from it.
  void SetUp() override {
    svc.loadDemo();
    ASSERT_TRUE(svc.Start());
    auto client = service::Client::New(svc.url());
    ASSERT_TRUE(client);
    app = newApp(std::make_shared<const service::Client>(std::move(*client)), nullptr, svc.url());
    app->tokens = nullptr;
    app->configDir = []() -> Result<std::string> { return Error("none"); };
    uint64_t demo = svc.withState([](kelvaro::testing::State& s) { return s.userByEmail("demo@kelvaro.test")->id; });
    team.id = svc.withState([](kelvaro::testing::State& s) { return s.teams[0].id; });
    team.isOwner = true;
    {
      // The token, teams and screen are shared with background tasks, so they are written under
      // the app's mutex. The block ends the lock before the rest of the setup goes on.
      std::lock_guard lock(app->mu);
      app->screen = Screen::Home;
      app->token = svc.issueToken(demo);
      app->email = "demo@kelvaro.test";
      app->teams = std::vector<Team>{team};
      app->teamID = team.id;
    }
    ui = std::make_unique<HeadlessUi>(ISize{1200, 750}, 1.0f);
    th = NewTheme(&ui->fonts());
    app->win.store(&ui->runtime().scheduler());
    // The app takes its time from the headless interface, so both run on one clock.
    app->clock = [this] { return ui->now(); };
  }
  void TearDown() override {
    // Gates open first: a reply still held would keep its task running and make waitIdle use up
    // its ten seconds. The service stops after the tasks that may be talking to it.
    for (auto& g : gates) g->open();
    app->tasks.waitIdle(10s);
    svc.Stop();
  }
  const FrameResult& frame() {
    // Takes a fresh snapshot for the layout, so changes made to the app between frames show up in
    // the next one.
    return ui->frame([this](Ctx& c) { return layoutHome(*app, th, c, app->snapshot()); });
  }
  // Frames until the background tasks are done. Bounded by time, not by
  // frames: ten thousand records under a sanitizer on a loaded machine take
  // many seconds, which a count of short waits did not stretch to.
  void idle() {
    const auto until = std::chrono::steady_clock::now() + 120s;
    do {
      // A frame comes before the check because the frame is what notices changed filters and
      // starts a load; checking first could find no task and return too early.
      frame();
      if (app->tasks.running() == 0) {
        // The task may have ended after the last frame took its snapshot, so one more frame draws
        // its result.
        frame();
        return;
      }
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    FAIL() << "the audit's loads did not end in 120 s";
  }
  std::vector<RecordedRequest> audits() {
    std::vector<RecordedRequest> out;
    // The home screen may send other requests too; just those with /commands in the path count
    // here. The result is a copy, so it does not grow with later requests.
    for (auto& r : svc.requests())
      if (r.path.find("/commands") != std::string::npos) out.push_back(r);
    return out;
  }
  FPoint centre(const void* tag) {
    const AreaInfo* a = ui->area(tag);
    EXPECT_NE(a, nullptr);
    // A function that returns a value cannot use ASSERT, so a missing area fails the test and the
    // origin is returned in place of reading through a null pointer.
    if (!a) return {};
    return {(a->rect.x0 + a->rect.x1) / 2.f, (a->rect.y0 + a->rect.y1) / 2.f};
  }
  void clickOn(const void* tag) {
    FPoint p = centre(tag);
    ui->press(p.x, p.y);
    // Press and release are handled in separate frames, as with a real click. The second frame
    // after the release draws whatever the click changed, such as an opened detail view.
    frame();
    ui->release(p.x, p.y);
    frame();
    frame();
  }
  void typeInto(const int* hit, std::string_view text) {
    clickOn(hit);
    ui->text(text);
    frame();
  }
  std::shared_ptr<Gate> gate() {
    auto g = std::make_shared<Gate>();
    // Kept by the fixture as well, so TearDown can open it even when a failed assertion ends the
    // test early.
    gates.push_back(g);
    return g;
  }
  int bannerSets() {
    std::lock_guard lock(app->mu);
    return app->bannerBad ? 1 : 0;
  }
  // Looks at the last frame's text, so a change in the app needs a frame before this can see it.
  bool drawn(std::string_view t) { return ui->findText(t) != nullptr; }

  // Members are destroyed in reverse order, so the service double outlives the app whose client
  // talks to it.
  ServiceDouble svc;
  std::unique_ptr<App> app;
  std::unique_ptr<HeadlessUi> ui;
  Theme th;
  Team team;
  std::vector<std::shared_ptr<Gate>> gates;
};

TEST_F(AuditFrames, OpenSendsOneRequestWithoutKeys) {
  Team stranger = team;
  stranger.isOwner = false;
  app->openAudit(stranger);
  EXPECT_EQ(app->snapshot().page, Page::HostCards) << "neither owner nor admin";
  app->openAudit(team);
  // Several frames with unchanged filters must not start further loads; the count of one below
  // depends on it.
  for (int i = 0; i < 5; ++i) frame();
  idle();
  auto r = audits();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].hasQuery);
  EXPECT_TRUE(drawn("审计列表"));
  EXPECT_TRUE(drawn("ls -la"));
  EXPECT_TRUE(drawn("uptime"));
}

// The service decides: a member it does not take for an admin gets its refusal.
TEST_F(AuditFrames, ServiceRefusalReachesTheBanner) {
  uint64_t plain = svc.addUser("plain@kelvaro.test", "普通", "pw");
  svc.addMember(team.id, plain);
  {
    std::lock_guard lock(app->mu);
    app->token = svc.issueToken(plain);
  }
  Team crafted = team;
  // The local record claims admin rights so that openAudit lets the page open and the request goes
  // out. The user is a plain member at the service, which is what answers with the refusal.
  crafted.isOwner = false;
  crafted.admin = true;
  app->openAudit(crafted);
  idle();
  std::lock_guard lock(app->mu);
  EXPECT_TRUE(app->bannerBad);
  EXPECT_EQ(app->banner, "没有权限");
  EXPECT_TRUE(app->auditRows.empty());
}

TEST_F(AuditFrames, LiveFiltersTrimAndDropStaleAnswers) {
  app->openAudit(team);
  idle();
  svc.clearRequests();
  auto first = gate();
  svc.script("GET", "/teams/*/commands", [&] {
    Reply r = Reply::Hold(first);
    // Just the first request is held; later ones get the double's ordinary answer, which lets "ls"
    // overtake "l".
    r.times = 1;
    return r;
  }());
  typeInto(&app->auditCommandHit, "l");
  frame();  // the filters are compared at the start of a frame
  // Waits up to 500 times 5 ms for the request to arrive. Typing on before that could replace the
  // filter before "l" was ever sent.
  for (int i = 0; i < 500 && first->arrived() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(first->arrived(), 1) << "the request for \"l\" reached the service";
  ui->text("s");
  frame();
  // The second answers while the first is still held.
  for (int i = 0; i < 500 && (audits().size() < 2 || app->auditBusy()); ++i) {
    frame();
    std::this_thread::sleep_for(5ms);
  }
  frame();
  ASSERT_FALSE(app->auditBusy()) << "the answer to \"ls\"";
  EXPECT_TRUE(drawn("ls -la"));
  first->open();
  idle();
  auto r = audits();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].query, "command=l");
  EXPECT_EQ(r[1].query, "command=ls");
  EXPECT_TRUE(drawn("ls -la")) << "the late answer to \"l\" was dropped";
  EXPECT_FALSE(drawn("uptime"));
  // Blanks around the text, or blanks alone, send nothing.
  ui->text(" ");
  frame();
  idle();
  EXPECT_EQ(audits().size(), 2u);
}

TEST_F(AuditFrames, RangeErrorOncePerChangeAndNoRequest) {
  app->openAudit(team);
  idle();
  svc.clearRequests();
  // The end is one minute before the start, the smallest range that must be refused.
  app->auditFrom = auditLocalTime(2026, 1, 2, 8, 0);
  app->auditTo = auditLocalTime(2026, 1, 2, 7, 59);
  int shown = 0;
  for (int i = 0; i < 10; ++i) {
    frame();
    std::lock_guard lock(app->mu);
    if (app->bannerBad && app->banner == "开始时间不能晚于结束时间") {
      ++shown;
      // Clearing the banner makes a repeat visible: if a later frame set the error again for the
      // same range, the count would go past one.
      app->banner.clear();
      app->bannerBad = false;
    }
  }
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(audits().empty());
  app->auditTo = auditLocalTime(2026, 1, 2, 8, 0);  // the same minute: valid
  frame();
  idle();
  ASSERT_EQ(audits().size(), 1u);
  // A valid range came in between, so this bad one is a new change and the error has to return.
  app->auditTo = auditLocalTime(2026, 1, 2, 7, 0);
  frame();
  std::lock_guard lock(app->mu);
  EXPECT_EQ(app->banner, "开始时间不能晚于结束时间") << "shown again after a valid range";
}

TEST_F(AuditFrames, RefreshIgnoredWhileLoading) {
  auto held = gate();
  svc.script("GET", "/teams/*/commands", [&] {
    Reply r = Reply::Hold(held);
    r.times = 1;
    return r;
  }());
  app->openAudit(team);
  // The frames start the load, whose reply is held, so the click below meets a page that is still
  // loading.
  frame();
  frame();
  clickOn(&app->auditRefresh);
  EXPECT_EQ(audits().size(), 1u);
  held->open();
  idle();
  clickOn(&app->auditRefresh);
  idle();
  EXPECT_EQ(audits().size(), 2u);
}

TEST_F(AuditFrames, FailedLoadEmptiesAndNextSuccessClears) {
  svc.script("GET", "/teams/*/commands", [] {
    // The failure is given once; the refresh further down gets the ordinary answer with the demo's
    // two records.
    Reply r = Reply::Status(500, "boom");
    r.times = 1;
    return r;
  }());
  app->openAudit(team);
  idle();
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->banner, "boom");
    EXPECT_TRUE(app->auditRows.empty());
  }
  EXPECT_TRUE(drawn("还没有记录"));
  clickOn(&app->auditRefresh);
  idle();
  std::lock_guard lock(app->mu);
  EXPECT_FALSE(app->bannerBad);
  EXPECT_EQ(app->auditRows.size(), 2u);
}

TEST_F(AuditFrames, SheetTextsAndTenThousandRecords) {
  nlohmann::json list = nlohmann::json::array();
  // The first record has output state 0, no mark and no start time. The second has no user name,
  // so its id 42 is shown, and a command too long for its cell.
  list.push_back({{"id", 1}, {"mark", ""}, {"ssh_user", "root"}, {"ip", "1.1.1.1"}, {"user_name", "甲"},
                  {"command", "a\rb"}, {"output_state", 0}, {"started_at", nullptr}});
  list.push_back({{"id", 2}, {"mark", "web"}, {"ip", "2.2.2.2"}, {"user_id", 42},
                  {"command", std::string(300, 'x')}, {"output_state", 1}});
  for (int i = 3; i <= 10000; ++i)
    list.push_back({{"id", i}, {"mark", "m" + std::to_string(i)}, {"command", "cmd" + std::to_string(i)},
                    {"started_at", "2026-01-02T08:00:00+08:00"}});
  svc.script("GET", "/teams/*/commands", Reply::Json(nlohmann::json{{"commands", list}}.dump()));
  // Set before the rows are drawn, since start times are shown in local time; in this zone the
  // expected text keeps the 08:00 of the data.
  ZoneScope zone("Asia/Shanghai");
  app->openAudit(team);
  idle();
  EXPECT_TRUE(drawn("root@1.1.1.1"));
  EXPECT_TRUE(drawn("2.2.2.2"));
  EXPECT_TRUE(drawn("42"));
  EXPECT_TRUE(drawn("a")) << "a lone CR breaks the line";
  EXPECT_TRUE(drawn("b"));
  EXPECT_TRUE(drawn("2026-01-02 08:00:00"));
  bool cut = false;
  for (const auto& t : ui->texts()) cut = cut || (t.find('x') != std::string::npos && t.find("…") != std::string::npos);
  EXPECT_TRUE(cut) << "a long command is cut with …";
  // Virtualised: only a screenful of the 10,000 rows is drawn.
  int rows = 0;
  // rfind with position 0 tests whether the text starts with "cmd". Each row from the third record
  // on has such a command, so this counts drawn rows.
  for (const auto& t : ui->texts()) rows += t.rfind("cmd", 0) == 0;
  EXPECT_GT(rows, 3);
  EXPECT_LT(rows, 60);
  // The grey icon opens the detail: "未回写", not the output.
  clickOn(&app->auditDetailHits[1]);
  // The hit areas are looked up by record id, so 1 is the record with output state 0.
  EXPECT_TRUE(app->auditDetailOn);
  EXPECT_TRUE(drawn("命令详情"));
  EXPECT_TRUE(drawn("未回写"));
  std::filesystem::create_directories(KELVARO_ARTIFACTS "/audit");
  ui->rasterize().writePng(KELVARO_ARTIFACTS "/audit/detail.png");
  clickOn(&app->auditDetailClose);
  EXPECT_FALSE(app->auditDetailOn);
}

// The issue's record: tabs, colours and CRLF in the output, and a command
// with a tab and a title sequence, opened by a real press on its icon.
TEST_F(AuditFrames, TabsEscapesAndCrlfShowAsATerminalWould) {
  nlohmann::json list = nlohmann::json::array();
  list.push_back({{"id", 7}, {"mark", "web"}, {"ip", "2.2.2.2"}, {"user_name", "甲"},
                  {"command", "printf 'a\\tb'\t# \x1b]0;t\x07x\x1b[1mbold\x1b[0m"},
                  {"output", "a\tb\n\x1b[01;34mdir\x1b[0m  file.txt\r\nnext line\n"}, {"output_state", 1}});
  svc.script("GET", "/teams/*/commands", Reply::Json(nlohmann::json{{"commands", list}}.dump()));
  for (float scale : {1.0f, 1.5f}) {
    ui->setScale(scale);
    app->openAudit(team);
    idle();
    // The backslash and t inside the quotes are two ordinary characters, which makes the quoted
    // command 13 columns long. The real tab after it fills up to column 16 with three spaces, and
    // the title and bold sequences vanish.
    const std::string cell = "printf 'a\\tb'   # xbold";
    EXPECT_TRUE(drawn(cell)) << "the command cell at " << scale;
    clickOn(&app->auditDetailHits[7]);
    ASSERT_TRUE(app->auditDetailOn);
    frame();
    EXPECT_TRUE(drawn(cell)) << "the detail's command";
    EXPECT_TRUE(drawn("a       b"));
    EXPECT_TRUE(drawn("dir  file.txt"));
    EXPECT_TRUE(drawn("next line"));
    for (const auto& t : ui->texts())
      for (const char* pic : {"\u2409", "\u241b", "\u240d"}) EXPECT_EQ(t.find(pic), std::string::npos) << t;
    std::filesystem::create_directories(KELVARO_ARTIFACTS "/audit");
    ui->rasterize().writePng(KELVARO_ARTIFACTS "/audit/detail-tabs-" + std::to_string(int(scale * 10)) + ".png");
    clickOn(&app->auditDetailClose);
    EXPECT_FALSE(app->auditDetailOn);
    ui->rasterize().writePng(KELVARO_ARTIFACTS "/audit/sheet-tabs-" + std::to_string(int(scale * 10)) + ".png");
  }
  // The stored text is untouched.
  const auto rows = app->snapshot().auditRows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].output, "a\tb\n\x1b[01;34mdir\x1b[0m  file.txt\r\nnext line\n");
}

TEST_F(AuditFrames, DetailViewLongOutputScrolls) {
  service::CommandRecord r;
  r.command = std::string(2000, 'x');
  r.output = "secret";
  // With state 0 the detail shows the notice in place of the output, even though this record does
  // carry some.
  r.outputState = 0;
  app->openAudit(team);
  idle();
  app->openAuditDetail(r);
  frame();
  frame();
  EXPECT_FALSE(drawn("secret"));
  EXPECT_TRUE(drawn("未回写"));
  const int cardW = auditDetailWidth(Metric{1, 1}, 1200);
  EXPECT_EQ(cardW, 520);
  // In a narrow window the card gives up its 520 and keeps 48 pixels free in total: 500 - 48 =
  // 452.
  EXPECT_EQ(auditDetailWidth(Metric{1, 1}, 500), 452);
  // The card is centred, so it runs from 340 to 860 in this window. The command's text runs must
  // start inside that span.
  const float x0 = (1200 - cardW) / 2.f;
  for (const auto& t : ui->last().texts)
    if (t.text.find('x') == 0) {
      EXPECT_GE(t.pos.x, x0);
      EXPECT_LE(t.pos.x, x0 + cardW);
    }
  std::filesystem::create_directories(KELVARO_ARTIFACTS "/audit");
  ui->rasterize().writePng(KELVARO_ARTIFACTS "/audit/detail-long.png");
  // Leaving the page closes the view; coming back does not reopen it.
  app->openPage(Page::Teams);
  app->openAudit(team);
  frame();
  EXPECT_FALSE(app->auditDetailOn);
}

TEST_F(AuditFrames, PickerAppliesAndClears) {
  // The picker splits the fixed clock below into local fields, so the zone decides that it opens
  // on the 15th at 10:42.
  ZoneScope zone("Asia/Shanghai");
  app->wallClock = [] { return std::chrono::system_clock::from_time_t(1773542520); };  // 2026-03-15 10:42 +08
  app->openAudit(team);
  idle();
  svc.clearRequests();
  clickOn(&app->auditFromBtn);
  // 1 stands for the start time's picker and 0 for none open.
  ASSERT_EQ(app->auditPick, 1);
  EXPECT_TRUE(drawn("2026年3月"));
  EXPECT_EQ(app->auditPickDay, 15);
  EXPECT_EQ(app->auditHourEd.text(), "10");
  EXPECT_EQ(app->auditMinEd.text(), "42");
  ui->rasterize().writePng((std::filesystem::create_directories(KELVARO_ARTIFACTS "/audit"),
                            std::string(KELVARO_ARTIFACTS "/audit/picker.png")));
  clickOn(&app->auditPickNext);
  clickOn(&app->auditPickNext);
  EXPECT_TRUE(drawn("2026年5月"));
  EXPECT_EQ(app->auditPickDay, 15);
  clickOn(&app->auditHourHit);
  // Selects the old hour, so that 99 replaces it instead of being added to it.
  ui->key(Key::A, ModCtrl);
  ui->text("99");
  frame();
  frame();
  // 99 is cut to 23, and one step up from there wraps round to 00 without moving the day.
  EXPECT_EQ(app->auditHourEd.text(), "23");
  clickOn(&app->auditHourUp);
  EXPECT_EQ(app->auditHourEd.text(), "00");
  clickOn(&app->auditPickOK);
  idle();
  EXPECT_EQ(app->auditPick, 0);
  EXPECT_TRUE(drawn("2026-05-15 00:42"));
  auto r = audits();
  ASSERT_EQ(r.size(), 1u);
  // Just the start was picked, so there is no "to" key. The minute is still the 42 the picker
  // opened with.
  EXPECT_EQ(r[0].query, "from=2026-05-15T00%3A42%3A00%2B08%3A00");
  // A press on the page below the filter row closes without a change.
  clickOn(&app->auditFromBtn);
  ui->press(600, 600);
  frame();
  ui->release(600, 600);
  frame();
  EXPECT_EQ(app->auditPick, 0);
  EXPECT_EQ(audits().size(), 1u);
  clickOn(&app->auditFromBtn);
  clickOn(&app->auditPickClear);
  idle();
  r = audits();
  ASSERT_EQ(r.size(), 2u);
  // Clearing removes the start, the last filter set, so the new request has no query at all.
  EXPECT_FALSE(r[1].hasQuery);
}

}  // namespace
}  // namespace kelvaro::desktop
