// The audit's time range: minute bounds, local calendar arithmetic, the
// time buttons and the picker card (calendar, clock, clear and apply).
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "desktop/shell/app.h"
#include "desktop/audit/audit.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;
using service::Time;

namespace {

// Plain division rounds toward zero, which would put times before 1970 in the wrong minute or day.
// floorDiv(-1, 60) is 0 - 1 = -1, where -1 / 60 is 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local zone's offset at an instant.
int32_t localOffset(int64_t unix) {
  // The offset belongs to the instant, not to the zone as a whole, since daylight saving changes
  // it. A failed conversion counts as UTC.
  time_t t = static_cast<time_t>(unix);
  struct tm tmv {};
  return localtime_r(&t, &tmv) ? static_cast<int32_t>(tmv.tm_gmtoff) : 0;
}

std::string two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

// ---- minute bounds and fields -------------------------------------------------

Time auditPickStart(const Time& t) {
  if (!t.isSet()) return {};
  // The cut is made on local seconds and then shifted back, because an offset need not be whole
  // minutes. With unix 100 and offset 30, local 130 is cut to 120, which gives unix 90.
  const int64_t local = t.unixSeconds + t.offsetSeconds;
  return Time::fromUnix(floorDiv(local, 60) * 60 - t.offsetSeconds, 0, t.offsetSeconds);
}

Time auditPickEnd(const Time& t) {
  if (!t.isSet()) return {};
  Time s = auditPickStart(t);
  const int64_t at = s.unixSeconds + 60;
  // A local bound keeps reading as local time after a change of offset.
  const bool local = localOffset(s.unixSeconds) == s.offsetSeconds;
  return Time::fromUnix(at, 0, local ? localOffset(at) : s.offsetSeconds);
}

Time auditLocalTime(int year, int month, int day, int hour, int minute) {
  struct tm tmv {};
  tmv.tm_year = year - 1900;
  tmv.tm_mon = month - 1;
  tmv.tm_mday = day;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  // Lets mktime decide whether daylight saving applies at that local time; 0 would shift summer
  // times by an hour in zones that have it.
  tmv.tm_isdst = -1;
  time_t t = mktime(&tmv);
  // The offset is looked up from the resulting instant, so it also fits when mktime moved the time
  // out of a gap.
  return Time::fromUnix(static_cast<int64_t>(t), 0, localOffset(t));
}

// Works from the stored offset and not the machine's zone, so the same Time gives the same fields
// everywhere.
auditFields auditFieldsOf(const Time& t) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  // With the floor, secs is always 0 to 86399: local -1 is day -1 and second 86399, thus 23:59:59.
  int64_t days = floorDiv(local, 86400), secs = local - days * 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  // Years are counted from 1 March here, so the leap day comes last and month lengths follow one
  // formula; 146097 is the days in 400 years. Day 0 gives z 719468, era 4, doe 135080, yoe 369,
  // doy 306 and mp 10, which is day 1, month 1 and, with the January correction below, year 1970.
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  auditFields f;
  f.day = int(doy - (153 * mp + 2) / 5 + 1);
  f.month = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they need one added.
  f.year = int(yoe + era * 400 + (f.month <= 2));
  f.hour = int(secs / 3600);
  f.minute = int(secs / 60 % 60);
  f.second = int(secs % 60);
  return f;
}

// An unset time has no special case here; layoutAuditTimeButton tests isSet first and shows its
// hint instead.
std::string auditBoundText(const Time& t) {
  auditFields f = auditFieldsOf(t);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d", f.year, f.month, f.day, f.hour, f.minute);
  return b;
}

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The range test must come before the table is indexed; a month outside 1 to 12 counts as 31
  // days.
  if (month < 1 || month > 12) return 31;
  return month == 2 && leap ? 29 : days[month - 1];
}

int weekdayOf(int year, int month, int day) {
  // Sakamoto's rule; Sunday is 0.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so a leap day affects only the months after
  // it. For 1970-01-01, y is 1969 and the sum 1969 + 492 - 19 + 4 + 0 + 1 = 2447 leaves 4, a
  // Thursday. The month must be at least 1.
  int y = month < 3 ? year - 1 : year;
  return ((y + y / 4 - y / 100 + y / 400 + t[(month - 1) % 12] + day) % 7 + 7) % 7;
}

// Six weeks of seven cells starting on Monday, with 0 for a blank. January 1970 starts on a
// Thursday, so lead is 3 and day 1 is in cell 3. At worst 6 blanks and 31 days use 37 cells, so
// the index stays in range.
std::array<int, 42> auditMonthCells(int year, int month) {
  std::array<int, 42> cells{};
  const int lead = (weekdayOf(year, month, 1) + 6) % 7;
  const int n = daysInMonth(year, month);
  for (int d = 1; d <= n; ++d) cells[lead + d - 1] = d;
  return cells;
}

// Empty text counts as a valid 0, so a field can be cleared while typing. With max 23, "7" gives 7
// and valid, "30" gives 23 and invalid, "2x" gives 0 and invalid.
std::pair<int, bool> auditClockValue(std::string_view text, int max) {
  text = trimSpace(text);
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {0, false};
    v = v * 10 + (c - '0');
    // Tested after each digit, so a long run of digits stops before v can overflow.
    if (v > max) return {max, false};
  }
  return {v, true};
}

// ---- picker state -----------------------------------------------------------------

namespace {

// Rewrites the editor only when its text is invalid. Valid but unpadded text such as "7" or an
// empty field is left alone, since this runs on each layout of the clock and would otherwise
// change what is being typed.
int normalizeAuditClock(Editor& ed, int max) {
  auto [v, ok] = auditClockValue(ed.text(), max);
  if (!ok) (void)ed.setText(two(v));
  return v;
}

// The editors hold the clock's true state and the two ints are copies of it. Code that sets the
// hour or minute must therefore write the editor too, or the next pull undoes it.
void pullAuditClock(App& a) {
  a.auditPickHour = normalizeAuditClock(a.auditHourEd, 23);
  a.auditPickMinute = normalizeAuditClock(a.auditMinEd, 59);
}

// Keeps the chosen day valid after a change of month: 31 January moved to February becomes the
// 28th or 29th. Moving on to March does not bring the 31st back.
void clampAuditDay(App& a) {
  if (a.auditPickDay <= 0)
    a.auditPickDay = 1;
  else
    a.auditPickDay = std::min(a.auditPickDay, daysInMonth(a.auditPickYear, a.auditPickMonth));
}

// Any kind but 2 means the start bound, including 0 for a closed picker, so callers that write
// must rule out 0 themselves.
Time& boundOf(App& a, int kind) { return kind == 2 ? a.auditTo : a.auditFrom; }

}  // namespace

// auditPick is 0 when closed, 1 for the start bound and 2 for the end. The same kind again closes
// the picker and leaves the bound as it was; the other kind switches over and reloads the fields
// from that bound.
void toggleAuditPick(App& a, int kind) {
  if (a.auditPick == kind) {
    a.auditPick = 0;
    a.invalidate();
    return;
  }
  const Time& b = boundOf(a, kind);
  // An unset bound opens at the current time but stays unset until it is applied. wallClock, when
  // present, replaces the system clock, as it does for today's mark in the card.
  Time at = b.isSet() ? b : Time::local(std::chrono::system_clock::now());
  if (!b.isSet() && a.wallClock) at = Time::local(a.wallClock());
  auditFields f = auditFieldsOf(at);
  a.auditPick = kind;
  a.auditPickYear = f.year;
  a.auditPickMonth = f.month;
  a.auditPickDay = f.day;
  a.auditPickHour = f.hour;
  a.auditPickMinute = f.minute;
  (void)a.auditHourEd.setText(two(f.hour));
  (void)a.auditMinEd.setText(two(f.minute));
  a.invalidate();
}

void shiftAuditMonth(App& a, int months) {
  // Counts months from year 0 so that a step across a year needs no special case. January 2024
  // less one is 24287, which divides into year 2023 and remainder 11, so December.
  int64_t m = int64_t(a.auditPickYear) * 12 + (a.auditPickMonth - 1) + months;
  a.auditPickYear = int(floorDiv(m, 12));
  a.auditPickMonth = int(m - floorDiv(m, 12) * 12) + 1;
  clampAuditDay(a);
  a.invalidate();
}

// Commits the chosen fields to the open bound, closes the picker and syncs the query, in that
// order, so the query sees the new bound.
void applyAuditPick(App& a) {
  pullAuditClock(a);
  const int kind = a.auditPick;
  // Enter and the apply button can both call this in one layout. The first call sets auditPick to
  // 0, so the second ends here instead of writing to the start bound.
  if (a.auditPickDay <= 0 || kind == 0) {
    a.auditPick = 0;
    a.invalidate();
    return;
  }
  boundOf(a, kind) = auditLocalTime(a.auditPickYear, a.auditPickMonth, a.auditPickDay, a.auditPickHour,
                                    a.auditPickMinute);
  a.auditPick = 0;
  a.syncAuditQuery();
  a.invalidate();
}

void clearAuditPick(App& a) {
  // With the picker already closed, boundOf would resolve to the start bound and erase it, hence
  // the test.
  if (a.auditPick != 0) boundOf(a, a.auditPick) = Time{};
  a.auditPick = 0;
  a.syncAuditQuery();
  a.invalidate();
}

// ---- time buttons --------------------------------------------------------------------

Dims layoutAuditTimeButton(App& a, const Theme& th, int kind, Ctx& ctx) {
  Clickable& btn = kind == 2 ? a.auditToBtn : a.auditFromBtn;
  const Time& bound = kind == 2 ? a.auditTo : a.auditFrom;
  const char* hint = kind == 2 ? "结束时间" : "开始时间";
  while (btn.clicked(ctx)) toggleAuditPick(a, kind == 2 ? 2 : 1);
  // Read after the clicks are handled, so the button shows the picker's new state in the same
  // layout.
  const bool open = a.auditPick == (kind == 2 ? 2 : 1);
  const ISize size{std::max(ctx.cs.max.x, 1), std::max(ctx.cs.max.y, 1)};
  const bool active = btn.hovered(ctx) || btn.focused(ctx);
  std::string text = bound.isSet() ? auditBoundText(bound) : hint;
  Color col = bound.isSet() ? palette::text : palette::placeholder;
  Ctx box = ctx.with(Constraints::tight(size));
  return btn.layout(
      box,
      [&](Ctx& c) {
        paintRoundedRect(c, FRect{0, 0, float(size.x), float(size.y)}, float(c.dp(6)), float(c.dp(1)),
                         !open && active ? palette::rowHover : palette::white,
                         open ? palette::accent : palette::searchBorder);
        Ctx inner = c.with(Constraints::tight({std::max(size.x - 2 * c.dp(12), 1), size.y}));
        OffsetScope off(c, float(c.dp(12)), 0);
        center(inner, [&](Ctx& c2) { return layoutInkText(c2, th, Weight::Regular, col, text, 13); });
        return Dims{size, 0};
      },
      Semantics{Role::Button, text});
}

// ---- the card --------------------------------------------------------------------------

namespace {

Dims textButton(const Theme& th, Clickable& click, std::string_view text, Color col, Ctx& ctx) {
  const bool active = click.hovered(ctx) || click.focused(ctx);
  std::string t(text);
  return click.layout(ctx, [&](Ctx& c) {
    return Inset{6, 8, 6, 8}.layout(c, [&](Ctx& c2) {
      Label lab;
      lab.font = th.font();
      lab.sizeSp = 14;
      lab.color = active ? palette::accentHover : col;
      lab.maxLines = 1;
      return lab.layout(c2, t);
    });
  }, Semantics{Role::Button, t});
}

Dims stepButton(const Theme& th, Clickable& click, std::string_view glyph, Ctx& ctx) {
  const bool active = click.hovered(ctx) || click.focused(ctx);
  std::string g(glyph);
  const ISize size{ctx.dp(28), ctx.dp(28)};
  Ctx box = ctx.with(Constraints::tight(size));
  return click.layout(box, [&](Ctx& c) {
    if (active) fillRoundedRect(c, FRect{0, 0, float(size.x), float(size.y)}, float(c.dp(4)), palette::rowHover);
    Ctx inner = c.with(Constraints::tight(size));
    center(inner, [&](Ctx& c2) { return layoutInkText(c2, th, Weight::Regular, palette::text, g, 16); });
    return Dims{size, 0};
  }, Semantics{Role::Button, g});
}

Dims clockField(const Theme& th, Editor& ed, const int* hit, Ctx& ctx) {
  const ISize size{ctx.dp(44), ctx.dp(28)};
  Ctx box = ctx.with(Constraints::tight(size));
  const float b = float(ctx.dp(1));
  const FRect r{0, 0, float(size.x), float(size.y)};
  paintRoundedRect(box, r, float(ctx.dp(4)), b, palette::white, palette::searchBorder);
  // The clip's radius is the outer radius less the border, so the editor's content stays inside
  // the rounded corners and does not paint over the border.
  ClipScope clip(box, innerRect(r, b), std::max(float(ctx.dp(4)) - b, 0.f));
  layoutFieldPress(box, hit, ed);
  Inset{0, 4, 0, 4}.layout(box, [&](Ctx& c) {
    std::string sample = editorSample(&ed, "00");
    return layoutFieldEditor(c, th, sample, [&](Ctx& c2) { return layoutPlainEditor(c2, th, ed, 14); }, 14);
  });
  return {size, 0};
}

// Order matters: Enter is collected, typed text is pulled, the step buttons change it, and only
// then is it applied, so a step in the same layout is included. After an apply the row is still
// laid out, but layoutAuditPick drops the card.
Dims layoutAuditClock(App& a, const Theme& th, Ctx& ctx) {
  bool enter = editorSubmitted(a.auditHourEd);
  if (!enter) enter = editorSubmitted(a.auditMinEd);
  pullAuditClock(a);
  auto step = [&](Clickable& c, int& v, int add, int mod, Editor& ed) {
    while (c.clicked(ctx)) {
      // Steps down are written as adding mod - 1, which keeps the result from going negative: hour
      // 0 plus 23 is 23, and hour 5 plus 23 is 28, which leaves 4.
      v = (v + add) % mod;
      (void)ed.setText(two(v));
      a.invalidate();
    }
  };
  step(a.auditHourUp, a.auditPickHour, 1, 24, a.auditHourEd);
  step(a.auditHourDown, a.auditPickHour, 23, 24, a.auditHourEd);
  step(a.auditMinUp, a.auditPickMinute, 1, 60, a.auditMinEd);
  step(a.auditMinDown, a.auditPickMinute, 59, 60, a.auditMinEd);
  if (enter) applyAuditPick(a);
  return row(ctx, Alignment::Middle,
             {rigid([&](Ctx& c) { return layoutInkText(c, th, Weight::Regular, palette::sheetText, "时间", 13); }),
              rigid(gap(10, 0)),
              rigid([&](Ctx& c) { return stepButton(th, a.auditHourDown, "\u2212", c); }),
              rigid([&](Ctx& c) { return clockField(th, a.auditHourEd, &a.auditHourHit, c); }),
              rigid([&](Ctx& c) { return stepButton(th, a.auditHourUp, "+", c); }),
              rigid([&](Ctx& c) {
                return Inset{0, 2, 0, 2}.layout(
                    c, [&](Ctx& c2) { return layoutInkText(c2, th, Weight::Medium, palette::text, ":", 14); });
              }),
              rigid([&](Ctx& c) { return stepButton(th, a.auditMinDown, "\u2212", c); }),
              rigid([&](Ctx& c) { return clockField(th, a.auditMinEd, &a.auditMinHit, c); }),
              rigid([&](Ctx& c) { return stepButton(th, a.auditMinUp, "+", c); })});
}

Dims layoutAuditDay(App& a, const Theme& th, int index, int day, bool selected, bool today, Ctx& ctx) {
  const ISize size{std::max(ctx.cs.max.x, 1), ctx.dp(32)};
  // A blank keeps a day's size so the columns stay aligned, and it returns before touching a
  // button.
  if (day == 0) return {size, 0};
  // Buttons belong to grid positions, not to days, so index must be the cell number 0 to 41.
  Clickable& btn = a.auditDayBtn[index];
  while (btn.clicked(ctx)) {
    a.auditPickDay = day;
    a.invalidate();
  }
  const bool active = btn.hovered(ctx) || btn.focused(ctx);
  std::string num = std::to_string(day);
  Ctx box = ctx.with(Constraints::tight(size));
  return btn.layout(box, [&](Ctx& c) {
    const float d = float(c.dp(26)), x = (size.x - d) / 2, y = (size.y - d) / 2;
    Color numCol = palette::text;
    // Selected wins over hovered or focused, and that over today, so a selected today is white on
    // accent and not accent on accent.
    if (selected) {
      fillRoundedRect(c, FRect{x, y, x + d, y + d}, float(c.dp(13)), palette::accent);
      numCol = palette::white;
    } else if (active) {
      fillRoundedRect(c, FRect{x, y, x + d, y + d}, float(c.dp(13)), palette::rowHover);
    } else if (today) {
      numCol = palette::accent;
    }
    Ctx inner = c.with(Constraints::tight(size));
    center(inner, [&](Ctx& c2) { return layoutInkText(c2, th, Weight::Regular, numCol, num, 13); });
    return Dims{size, 0};
  }, Semantics{Role::Button, num});
}

Dims layoutAuditPickCard(App& a, const Theme& th, Ctx& ctx) {
  while (a.auditPickPrev.clicked(ctx)) shiftAuditMonth(a, -1);
  while (a.auditPickNext.clicked(ctx)) shiftAuditMonth(a, 1);
  // Before the clock reads Enter, the day and month clicks are in.
  const auditFields now = auditFieldsOf(Time::local(a.wallClock ? a.wallClock() : std::chrono::system_clock::now()));
  // Built after the month clicks above, so the grid and title show the new month at once.
  const std::array<int, 42> cells = auditMonthCells(a.auditPickYear, a.auditPickMonth);
  char title[32];
  std::snprintf(title, sizeof title, "%d年%d月", a.auditPickYear, a.auditPickMonth);
  std::string t = title;
  const int w = ctx.cs.max.x;
  Ctx col = ctx.with(Constraints{{w, 0}, ctx.cs.max});
  auto monthHead = [&](Ctx& c) {
    return row(c, Alignment::Middle,
               {rigid([&](Ctx& c2) { return stepButton(th, a.auditPickPrev, "‹", c2); }),
                flexed(1, [&](Ctx& c2) { return layoutCenteredText(c2, th, t, palette::text, Weight::Medium, 14); }),
                rigid([&](Ctx& c2) { return stepButton(th, a.auditPickNext, "›", c2); })});
  };
  auto weekdays = [&](Ctx& c) {
    static const char* names[] = {"一", "二", "三", "四", "五", "六", "日"};
    std::vector<FlexChild> kids;
    for (const char* n : names)
      kids.push_back(flexed(1, [&th, n](Ctx& c2) {
        return layoutCenteredText(c2, th, n, palette::sheetText, Weight::Regular, 12);
      }));
    return row(c, Alignment::Middle, std::span<const FlexChild>(kids));
  };
  auto grid = [&](Ctx& c) {
    std::vector<FlexChild> rows;
    for (int r = 0; r < 6; ++r)
      rows.push_back(rigid([&, r](Ctx& c2) {
        std::vector<FlexChild> cols;
        for (int k = 0; k < 7; ++k) {
          const int i = r * 7 + k, day = cells[i];
          const bool today = a.auditPickYear == now.year && a.auditPickMonth == now.month && day == now.day;
          // The cell values are captured by copy because the row runs these functions after the
          // loop, when its variables are gone.
          cols.push_back(flexed(1, [&, i, day, today](Ctx& c3) {
            return layoutAuditDay(a, th, i, day, day == a.auditPickDay, today, c3);
          }));
        }
        Ctx rowCtx = c2.with(Constraints{{c2.cs.max.x, 0}, c2.cs.max});
        return row(rowCtx, Alignment::Start, std::span<const FlexChild>(cols));
      }));
    return column(c, Alignment::Start, std::span<const FlexChild>(rows));
  };
  auto actions = [&](Ctx& c) {
    Ctx full = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
    return row(full, Alignment::Middle,
               {rigid([&](Ctx& c2) { return textButton(th, a.auditPickClear, "清除", palette::sheetText, c2); }),
                flexed(1, [](Ctx& c2) { return Dims{{c2.cs.min.x, 0}, 0}; }),
                rigid([&](Ctx& c2) { return textButton(th, a.auditPickOK, "确定", palette::accent, c2); })});
  };
  // Raises the minimum width to the maximum so a row fills the card and its flexed children get
  // space. The clock row is not wrapped and keeps its own width.
  auto full = [](auto w) {
    return [w](Ctx& c) {
      Ctx f = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
      return w(f);
    };
  };
  Dims d = Inset::uniform(10).layout(col, [&](Ctx& c) {
    // Recorded first because the card's area needs the body's height, and the area is added before
    // the body is placed.
    Recorded body = record(c, [&](Ctx& c2) {
      return column(c2, Alignment::Start,
                    {rigid(full(monthHead)), rigid(gap(0, 8)), rigid(full(weekdays)), rigid(full(grid)),
                     rigid(gap(0, 8)), rigid([&](Ctx& c3) { return layoutAuditClock(a, th, c3); }),
                     rigid(gap(0, 10)), rigid(actions)});
    });
    const ISize s{c.cs.max.x, body.dims.size.y};
    addArea(c, &a.auditPickCard, s);
    place(c, body.rec, 0, 0);
    return Dims{s, 0};
  });
  // Clear and apply come last, after the clock took its Enter.
  while (a.auditPickClear.clicked(ctx)) clearAuditPick(a);
  while (a.auditPickOK.clicked(ctx)) applyAuditPick(a);
  return d;
}

}  // namespace

Dims layoutAuditPick(App& a, const Theme& th, int pageW, int pageH, Ctx& ctx) {
  if (a.auditPick == 0) return {};
  // The scrim starts below the filter bar, so the time buttons stay outside it and can still
  // toggle or switch the picker.
  const int b = a.auditFilterOrigin.y + a.auditFilterH + ctx.dp(12);
  const IRect scrim{std::min(pageW, 0), std::min(pageH, b), std::max(pageW, 0), std::max(pageH, b)};
  bool pressed = false;
  if (!scrim.empty()) {
    if (ctx.in)
      for (const Event& e : ctx.in->events(&a.auditPickScrim))
        if (e.kind == Event::Kind::Press) pressed = true;
    OffsetScope off(ctx, float(scrim.x0), float(scrim.y0));
    addArea(ctx, &a.auditPickScrim, {scrim.width(), scrim.height()});
  }
  // A press on the scrim closes the picker without applying; the bound and the query stay as they
  // were.
  if (pressed) {
    a.auditPick = 0;
    a.invalidate();
    return {};
  }
  // The button boxes are relative to the filter bar, so auditFilterOrigin is added below to get
  // page positions. An empty box gives the card nothing to hang from.
  const IRect btn = a.auditPick == 2 ? a.auditToBox : a.auditFromBox;
  if (btn.empty()) return {};
  Ctx cardCtx = ctx.with(Constraints{{0, 0}, {ctx.dp(276), ctx.dp(520)}});
  // The card is laid out before it is placed, because its size decides where it goes.
  Recorded card = record(cardCtx, [&](Ctx& c) {
    return layoutPopCard(c, [&](Ctx& c2) {
      Ctx inner = c2.with(Constraints{{c2.cs.max.x, 0}, c2.cs.max});
      return layoutAuditPickCard(a, th, inner);
    });
  });
  if (a.auditPick == 0) return {};  // applied or cleared inside
  const int w = card.dims.size.x, h = card.dims.size.y;
  int x = btn.x0 + a.auditFilterOrigin.x;
  // Shifts a card that would pass the right edge: on a page 1000 wide, a card 276 wide at 800
  // moves to 724. The left edge is clamped last, so it wins when the card is wider than the page.
  if (pageW > 0 && x + w > pageW) x = pageW - w;
  x = std::max(x, 0);
  const int below = a.auditFilterOrigin.y + btn.y1 + ctx.dp(4);
  const int above = a.auditFilterOrigin.y + btn.y0 - ctx.dp(4) - h;
  // Below the button is preferred. The card goes above only if it does not fit below and does fit
  // above; a page height of 0 or less also means below.
  const int y = (pageH <= 0 || below + h <= pageH || above < 0) ? below : above;
  place(ctx, card.rec, x, y);
  return card.dims;
}

}  // namespace kelvaro::desktop
