// The audit page: opening, the query rule, the title and filter bar with the
// refresh button, the record sheet and the command detail view.
#include "desktop/audit/audit.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "desktop/shell/app.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;
using service::CommandRecord;
using service::Time;

// ---- opening and the query ---------------------------------------------------------

void App::openAudit(Team team) {
  // Without a team id, or for someone who is neither owner nor admin, the call does nothing and
  // the current page stays.
  if (team.id == 0 || !(team.isOwner || team.admin)) return;
  {
    std::lock_guard lock(mu);
    auditTeamID = team.id;
  }
  // The editors and the applied queries are emptied together, so text left from another team
  // neither filters this one nor counts as a change in syncAuditQuery.
  for (Editor* ed : {&auditServerEd, &auditUserEd, &auditCommandEd}) (void)ed->setText("");
  auditServerQ.clear();
  auditUserQ.clear();
  auditCommandQ.clear();
  auditFrom = auditTo = auditFromQ = auditToQ = Time{};
  auditTimeNote.clear();
  auditPick = 0;
  openPage(Page::Audit);
}

// Runs on each frame that layoutAudit draws. It compares the trimmed fields and the picked range
// with the query applied last and starts a load only when they differ, so typing a trailing blank
// loads nothing.
void App::syncAuditQuery() {
  std::string server(trimSpace(auditServerEd.text())), user(trimSpace(auditUserEd.text())),
      command(trimSpace(auditCommandEd.text()));
  Time from = auditPickStart(auditFrom), to = auditPickEnd(auditTo);
  // A refused range leaves the whole applied query as it was. Text typed meanwhile waits too,
  // until the range is accepted.
  if (Status st = service::AuditRange(from, to); !st) {
    noteAuditTime(st.error().message());
    return;
  }
  // Forgetting the note lets the same message show again if the range turns bad a second time.
  noteAuditTime("");
  if (server == auditServerQ && user == auditUserQ && command == auditCommandQ && from.sameInstant(auditFromQ) &&
      to.sameInstant(auditToQ))
    return;
  // Stored before the load starts, because refreshAudit reads the query from these members.
  auditServerQ = std::move(server);
  auditUserQ = std::move(user);
  auditCommandQ = std::move(command);
  auditFromQ = from;
  auditToQ = to;
  refreshAudit();
}

// Called every frame with the current verdict on the range. The comparison with the last note
// raises the banner once for a lasting error instead of once a frame; an empty text only resets
// that memory and leaves the banner alone.
void App::noteAuditTime(const std::string& text) {
  if (text == auditTimeNote) return;
  auditTimeNote = text;
  if (text.empty()) return;
  {
    std::lock_guard lock(mu);
    Error e(text);
    noteBannerLocked(&e, "");
  }
  invalidate();
}

// Loads the applied query, not the raw fields, so the refresh button repeats the last accepted
// query while a bad range is picked. The task gets its own copies and is not affected by later
// typing.
void App::refreshAudit() {
  std::string s, u, c;
  Time f, t;
  {
    std::lock_guard lock(mu);
    s = auditServerQ;
    u = auditUserQ;
    c = auditCommandQ;
    f = auditFromQ;
    t = auditToQ;
  }
  // Counted here, in the order the queries were typed: tasks may start in
  // any order on a busy machine.
  const int64_t g = beginAuditLoad();
  spawn([this, g, s, u, c, f, t] { reloadAudit(g, s, u, c, f, t); });
}

bool App::auditBusy() const {
  std::lock_guard lock(mu);
  return auditLoading;
}

// Copies the texts out of the record, so the open view keeps its content when a reload replaces
// the rows.
void App::openAuditDetail(const CommandRecord& rec) {
  auditDetailCommand = rec.command;
  auditDetailOutput = rec.output;
  auditDetailSaved = auditEchoSaved(rec);
  // The list state outlives the view; without this reset a record would open at the scroll offset
  // left by the one before.
  auditDetailList.scrollTo(0);
  auditDetailList.pendingScroll = 0;
  auditDetailOn = true;
  invalidate();
}

void App::closeAuditDetail() {
  auditDetailOn = false;
  invalidate();
}

// ---- small rules ----------------------------------------------------------------------

std::pair<std::string, std::string> auditHostLines(const CommandRecord& r) {
  // The second line is "user@ip" when both are known, otherwise whichever is present, and empty
  // when neither is. The record's mark is the first line.
  std::string login;
  if (!r.sshUser.empty() && !r.ip.empty())
    login = r.sshUser + "@" + r.ip;
  else if (r.sshUser.empty())
    login = r.ip;
  else
    login = r.sshUser;
  return {r.mark, login};
}

// Any state other than 1 counts as not written back: the detail view then shows a placeholder
// instead of the output.
bool auditEchoSaved(const CommandRecord& r) { return r.outputState == 1; }

// Lets the row's icon tell, before it is opened, whether an output was saved; hovering or pressing
// changes only the shade.
Color auditDetailColor(bool saved, bool active) {
  if (saved) return active ? palette::accentHover : palette::accent;
  return active ? palette::sheetText : palette::muted;
}

// Uses the machine's local time zone. An unset time, or one that localtime_r can't convert, gives
// an empty cell.
std::string auditTimeText(const Time& t) {
  if (!t.isSet()) return "";
  time_t secs = static_cast<time_t>(t.unixSeconds);
  struct tm tmv {};
  if (!localtime_r(&secs, &tmv)) return "";
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return b;
}

std::string auditUserText(const CommandRecord& r) {
  return r.userName.empty() ? std::to_string(r.userId) : r.userName;
}

// Both "\r\n" and a lone '\r' become one '\n', so "a\r\nb\rc" has three lines. Without this step
// auditShownText would draw the lone '\r' as a visible symbol.
std::string auditCommandLines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Gives the y at which text must be drawn so that its ink, which spans top to bottom when drawn at
// 0, is centred in height h. With h 40 and ink from 4 to 18 the result is 13 - 4 = 9, and the ink
// lands on 13 to 27. Empty ink gives 0, and ink too tall for h is never moved above 0.
int auditInkOrigin(int h, int top, int bottom) {
  if (!(top < bottom)) return 0;
  return std::max(0, (h + top - bottom) / 2 - top);
}

// A filter takes precedence over the loading state. Fields that hold only blanks don't count as a
// filter.
std::string auditEmptyText(App& a, bool loading) {
  bool filtered = a.auditFrom.isSet() || a.auditTo.isSet();
  for (const Editor* ed : {&a.auditServerEd, &a.auditUserEd, &a.auditCommandEd})
    filtered = filtered || !isBlank(ed->text());
  if (filtered) return "没有匹配的记录";
  return loading ? "正在加载" : "还没有记录";
}

namespace {

// Two lines of width w hold no more code points than this (every glyph
// is at least a pixel wide); showing more of a huge command is waste.
size_t twoLinesCap(int w) { return size_t(std::max(w, 1)) * 2 + 16; }

// Where a CSI (ESC [ parameters, intermediates, final byte) or an OSC
// (ESC ] text, ended by BEL or ESC \\) that starts at i ends; 0 when none
// complete starts there.
size_t escapeEnd(std::string_view s, size_t i) {
  // For ESC "[31m" at index 0 the parameters end at index 4, 'm' is the final byte and the result
  // is 5. Zero can stand for "none" because a complete sequence always ends beyond its start.
  if (i + 1 >= s.size() || s[i] != '\x1b') return 0;
  size_t j = i + 2;
  if (s[i + 1] == '[') {
    while (j < s.size() && (unsigned char)s[j] >= 0x30 && (unsigned char)s[j] <= 0x3f) ++j;
    while (j < s.size() && (unsigned char)s[j] >= 0x20 && (unsigned char)s[j] <= 0x2f) ++j;
    if (j < s.size() && (unsigned char)s[j] >= 0x40 && (unsigned char)s[j] <= 0x7e) return j + 1;
    return 0;
  }
  if (s[i + 1] == ']') {
    for (; j < s.size(); ++j) {
      const unsigned char c = (unsigned char)s[j];
      if (c == 0x07) return j + 1;
      // Inside an OSC an ESC is accepted only as the start of the closing ESC \. Any other control
      // byte gives up, so an unterminated sequence can't swallow the lines after it.
      if (c == 0x1b) return j + 1 < s.size() && s[j + 1] == '\\' ? j + 2 : 0;
      if (c < 0x20 || c == 0x7f) return 0;
    }
  }
  return 0;
}

// Terminal columns of a code point: two for the wide East Asian ranges.
int columnsOf(char32_t c) {
  // The count serves only to find tab stops in auditShownText; pixel widths come from the font.
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

// Makes text fit to display: invalid UTF-8 is repaired, complete escape sequences vanish, tabs
// become spaces and other ASCII control characters become visible symbols, leaving '\n' as the
// only one. The limit counts code points written, not bytes read, and a tab at the very end can
// exceed it by up to seven.
std::string auditShownText(std::string_view s, size_t maxCodePoints) {
  const std::string in = sanitizeUtf8(s);
  std::string out;
  // The smaller of the two sizes keeps a very large limit from reserving memory that the input
  // can't fill.
  out.reserve(std::min(in.size(), maxCodePoints));
  size_t col = 0, n = 0, i = 0;
  auto picture = [&](char32_t c) {
    appendUtf8(out, c);
    ++col;
    ++n;
  };
  while (i < in.size() && n < maxCodePoints) {
    const unsigned char c = (unsigned char)in[i];
    if (c == '\x1b') {
      if (const size_t end = escapeEnd(in, i)) {
        i = end;
        continue;
      }
      // An ESC that starts no complete sequence is shown as a symbol, and only that byte is
      // consumed, so the characters after it stay readable.
      picture(U'\u241b');
      ++i;
    } else if (c == '\t') {
      // Tab stops lie every eight columns: at column 10 the tab adds 6 spaces and reaches 16.
      const size_t pad = 8 - col % 8;
      out.append(pad, ' ');
      col += pad;
      n += pad;
      ++i;
    } else if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      // Only the '\r' is skipped; the next round writes the '\n', so the pair makes one line
      // break.
      ++i;
    } else if (c == '\n') {
      out += '\n';
      col = 0;
      ++n;
      ++i;
    } else if (c < 0x20) {
      // Unicode's control pictures follow the order of the control codes: 0x07 becomes U+2407. DEL
      // lies outside that run and has its own branch.
      picture(char32_t(0x2400 + c));
      ++i;
    } else if (c == 0x7f) {
      picture(U'\u2421');
      ++i;
    } else {
      const size_t from = i;
      // decodeUtf8 moves i past the character, so the bytes between from and i are copied
      // unchanged.
      const char32_t cp = decodeUtf8(in, i);
      out.append(in, from, i - from);
      col += size_t(columnsOf(cp));
      ++n;
    }
  }
  return out;
}

namespace {

std::string shownText(std::string_view s) { return auditShownText(s); }

// auditMetrics measures with this label and the cells draw with it, so a change of font, size or
// line height reaches both.
Label rowLabel(const Theme& th, int lines) {
  Label l;
  l.font = th.font();
  l.sizeSp = 14;
  l.color = palette::sheetText;
  l.maxLines = lines;
  l.lineHeight = 1.0f;
  return l;
}

// The sheet's metrics at this frame's scale.
struct sheetMetrics {
  // L is the height of one line, P the distance from one line to the next and H the content height
  // of a row. auditMetrics keeps each at 1 or more.
  int L = 1, P = 1, H = 1;
};

sheetMetrics auditMetrics(Ctx& ctx, const Theme& th) {
  sheetMetrics m;
  // The near-unlimited width keeps the samples from wrapping, whatever the size of the sheet.
  Ctx probe = ctx.with(Constraints{{0, 0}, {1 << 20, 1 << 20}});
  Recorded one = record(probe, [&](Ctx& c) { return rowLabel(th, 1).layout(c, "国Ag"); });
  m.L = std::max(one.dims.size.y, 1);
  Recorded two = record(probe, [&](Ctx& c) { return rowLabel(th, 2).layout(c, "国\nA"); });
  // The second line's share of the height is the pitch: 34 for two lines less 17 for one gives 17.
  // If the difference is no use, the line height stands in.
  m.P = two.dims.size.y - m.L < 1 ? m.L : two.dims.size.y - m.L;
  InkBox ink = rowLabel(th, 1).ink(probe, "国gy");
  const int top = ink.empty() ? 0 : ink.minY, bottom = ink.empty() ? 0 : ink.maxY;
  // Adding top once more leaves the same space below the second line's ink as above the first's.
  // With a pitch of 17 and ink from 3 to 15, the two lines reach from 3 to 32 and the height is
  // 35, plus 1 dp.
  m.H = std::max(std::max(m.P + top + bottom, m.L) + ctx.dp(1), 1);
  return m;
}

// Measured from a fixed sample, a login with a full-length IPv4 address, and not from the rows, so
// the column doesn't shift when other records load.
int auditServerWidthPx(Ctx& ctx, const Theme& th) {
  InkLabel l = layoutInkLabel(ctx, th, Weight::Regular, palette::sheetText, "root@255.255.255.255", 14);
  return l.width + ctx.dp(16) + ctx.dp(16) + ctx.dp(2);
}

Dims layoutAuditHost(const Theme& th, int h, int pitch, const CommandRecord& r, Ctx& ctx) {
  const int w = std::max(ctx.cs.max.x, 1);
  h = std::max(h, 1);
  auto [l1, l2] = auditHostLines(r);
  l1 = shownText(l1);
  l2 = shownText(l2);
  Label lab = rowLabel(th, 1);
  Ctx lc = ctx.with(Constraints{{0, 0}, {w, 1 << 20}});
  InkBox i1 = l1.empty() ? InkBox{} : lab.ink(lc, l1), i2 = l2.empty() ? InkBox{} : lab.ink(lc, l2);
  int y1 = 0, y2 = 0;
  if (!i1.empty() && !i2.empty()) {
    // Both lines are centred as one block, the second one's ink shifted down by the pitch. With h
    // 36, pitch 17 and ink from 3 to 15 in each, the block spans 3 to 32 and the lines start at 0
    // and 17. A line without a partner is centred alone.
    const int top = std::min(i1.minY, pitch + i2.minY), bottom = std::max(i1.maxY, pitch + i2.maxY);
    y1 = auditInkOrigin(h, top, bottom);
    y2 = y1 + pitch;
  } else if (!i1.empty()) {
    y1 = y2 = auditInkOrigin(h, i1.minY, i1.maxY);
  } else if (!i2.empty()) {
    y1 = y2 = auditInkOrigin(h, i2.minY, i2.maxY);
  }
  ClipScope clip(ctx, FRect{0, 0, float(w), float(h)});
  if (!l1.empty()) {
    OffsetScope off(ctx, 0, float(y1));
    lab.layout(lc, l1);
  }
  if (!l2.empty()) {
    OffsetScope off(ctx, 0, float(y2));
    lab.layout(lc, l2);
  }
  return {{w, h}, 0};
}

void paintAuditDocIcon(Ctx& ctx, Color col, int s) {
  s = std::max(s, 1);
  const float fs = float(s);
  paintRoundedRect(ctx, FRect{0, 0, fs, fs}, float(ctx.dp(3)), float(ctx.dp(1)), palette::white, col);
  const int four = ctx.dp(4);
  // An icon too small for a margin on both sides gets no text bars. At 18 px, with 1 px per dp,
  // the bars run from 4 to 14 and from 4 to 10, the lower one shorter like the end of a paragraph.
  if (four < s - four) {
    const float bar = float(std::max(ctx.dp(1), 1));
    const int end2 = s - ctx.dp(8) > four ? s - ctx.dp(8) : s - four;
    fillRoundedRect(ctx, FRect{float(four), float(s * 4 / 10), float(s - four), float(s * 4 / 10) + bar}, 1, col);
    fillRoundedRect(ctx, FRect{float(four), float(s * 6 / 10), float(end2), float(s * 6 / 10) + bar}, 1, col);
  }
}

Dims layoutAuditCommand(App& a, const Theme& th, int h, const CommandRecord& r, Ctx& ctx) {
  // The button state is found by record id and not by row number, so it stays with its record when
  // a reload moves the rows.
  Clickable& btn = a.auditDetailHits[r.id];
  while (btn.clicked(ctx)) a.openAuditDetail(r);
  const int w = std::max(ctx.cs.max.x, 1);
  h = std::max(h, 1);
  // The text gives up 18 dp for the icon and 8 dp for the gap: a 300 px cell at 1 px per dp leaves
  // 274.
  const int t = std::max(w - ctx.dp(18) - ctx.dp(8), 1);
  // Line ends are unified before control characters are made visible. The cap, 564 code points for
  // 274 px, keeps a huge command from being laid out in full for two visible lines.
  std::string text = auditShownText(auditCommandLines(r.command), twoLinesCap(t));
  Ctx lc = ctx.with(Constraints{{0, 0}, {t, 1 << 20}});
  bool fits = text.find('\n') == std::string::npos;
  // One line is used only when the text has no line break and its measured width fits. Without a
  // font nothing can be measured, and the two-line label is used.
  if (fits) {
    FontRun run = ctx.fonts ? ctx.fonts->run(th.font(), float(ctx.sp(14))) : FontRun{};
    fits = run.font && textWidth(run, text) <= float(t);
  }
  Label lab = rowLabel(th, fits ? 1 : 2);
  lab.wrapAnywhere = true;
  // Recorded first and placed afterwards, because the y depends on the measured result.
  Recorded rec = record(lc, [&](Ctx& c) { return lab.layout(c, text); });
  InkBox ink = lab.ink(lc, text);
  // Text without ink, such as blanks alone, is centred by its layout height instead.
  const int y = ink.empty() ? std::max((h - rec.dims.size.y) / 2, 0) : auditInkOrigin(h, ink.minY, ink.maxY);
  {
    ClipScope clip(ctx, FRect{0, 0, float(t), float(h)});
    place(ctx, rec.rec, 0, y);
  }
  const int s = ctx.dp(18);
  {
    OffsetScope off(ctx, float(w - s), float(std::max((h - s) / 2, 0)));
    const bool active = btn.hovered(ctx) || btn.pressed(ctx);
    const Color col = auditDetailColor(auditEchoSaved(r), active);
    Ctx ic = ctx.with(Constraints::tight({s, s}));
    // Only the icon's square is the button; the command text beside it doesn't open the detail
    // view.
    btn.layoutArea(ic, {s, s}, Semantics{Role::Button, "命令详情"});
    paintAuditDocIcon(ic, col, s);
  }
  return {{w, h}, 0};
}

}  // namespace

// ---- the sheet ---------------------------------------------------------------------------

Dims layoutAuditSheet(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  std::vector<sheetCol> cols{{"服务器", 0, 1, false, 0}, {"命令", 1, 0, false, 0}, {"用户", 0, 104, false, 0},
                             {"时间", 0, 184, false, 0}};
  const float pxPerDp = ctx.metric.pxPerDp;
  const int serverPx = auditServerWidthPx(ctx, th);
  // The column width is in dp while the measurement is in pixels: 170 px at 2 px per dp gives 85.
  // This replaces the provisional 1 in the table above.
  cols[0].Width = pxPerDp > 0 ? float(serverPx) / pxPerDp : float(serverPx);
  const sheetMetrics m = auditMetrics(ctx, th);
  const Shared<CommandRecord> rows = s.auditRows;
  // Item 0 is the heading, so record k is item k + 1. An empty sheet still has two items, the
  // heading and the message.
  const int n = rows.empty() ? 2 : int(rows.size()) + 1;
  const bool loading = s.auditLoading;
  return layoutGutterList(ctx, th, a.auditList, n, [&](Ctx& c, int i) -> Dims {
    if (i == 0) return layoutSheetHead(c, th, cols, c.dp(48));
    if (rows.empty()) return layoutSheetEmpty(c, th, auditEmptyText(a, loading));
    const CommandRecord& r = rows[size_t(i - 1)];
    std::string user = shownText(auditUserText(r)), when = auditTimeText(r.startedAt);
    // The cells below must stand in the order of cols. The row is 3 dp taller than its content at
    // the top and at the bottom.
    return layoutSheetRowPad(
        c, m.H + 2 * c.dp(3), palette::white, palette::rowRule, 3, cols,
        {[&](Ctx& c2) { return layoutAuditHost(th, m.H, m.P, r, c2); },
         [&](Ctx& c2) { return layoutAuditCommand(a, th, m.H, r, c2); },
         [&](Ctx& c2) { return layoutSheetText(c2, th, user, false); },
         [&](Ctx& c2) { return layoutSheetText(c2, th, when, false); }});
  });
}

// ---- title, filter bar, refresh ---------------------------------------------------------

auditFilterPlan planAuditFilters(const Metric& m, int avail) {
  const int r = m.dp(36), g = m.dp(12), box = m.dp(188), h = m.dp(36);
  // The refresh button, five boxes and the gaps between them all: at 1 px per dp this is 1036, so
  // a width of 1000 breaks the bar into two lines.
  const int oneLine = r + g + 3 * box + 2 * g + 2 * box + 2 * g;
  auditFilterPlan p;
  p.twoLines = avail > 0 && avail < oneLine;
  p.height = p.twoLines ? h + m.dp(8) + h : h;
  auto lay = [&](int from, int to, int line, bool withRefresh) {
    int total = 0;
    for (int i = from; i < to; ++i) total += box + (i > from ? g : 0);
    // Boxes are aligned to the right. At 1200 px five boxes with their gaps take 988 and start at
    // 212; the next step keeps them clear of the refresh button when space is short.
    int x = std::max(avail - total, 0);
    if (withRefresh) x = std::max(x, r + g);
    for (int i = from; i < to; ++i) {
      p.x[size_t(i)] = x;
      p.line[size_t(i)] = line;
      x += box + g;
    }
  };
  if (p.twoLines) {
    lay(0, 3, 0, true);
    lay(3, 5, 1, false);
  } else {
    lay(0, 5, 0, true);
  }
  return p;
}

Dims layoutAuditRefreshIcon(Color col, Ctx& ctx) {
  const int s = ctx.dp(24);
  fillAuditRefreshPath(*ctx.ops, col, float(s));
  return {{s, s}, 0};
}

Dims layoutAuditRefresh(App& a, Ctx& ctx) {
  const bool busy = a.auditBusy();
  // Takes every queued click, including those that come during a load, so none is left to start
  // another one later. The busy state is asked again each time because an earlier click may have
  // started a load.
  while (a.auditRefresh.clicked(ctx))
    if (!a.auditBusy()) a.refreshAudit();
  const ISize size{std::max(ctx.dp(36), 1), std::max(ctx.dp(36), 1)};
  const bool active = !busy && (a.auditRefresh.hovered(ctx) || a.auditRefresh.focused(ctx));
  const Color col = active ? palette::accent : rgb(25, 23, 23);
  Ctx box = ctx.with(Constraints::tight(size));
  return a.auditRefresh.layout(
      box,
      [&](Ctx& c) {
        const int s = c.dp(24);
        OffsetScope off(c, float((size.x - s) / 2), float((size.y - s) / 2));
        layoutAuditRefreshIcon(col, c);
        return Dims{size, 0};
      },
      Semantics{Role::Button, "刷新"});
}

Dims layoutAuditFilters(App& a, const Theme& th, Ctx& ctx) {
  const int avail = ctx.cs.max.x;
  const auditFilterPlan p = planAuditFilters(ctx.metric, avail);
  const int h = ctx.dp(36), lineGap = ctx.dp(8), box = ctx.dp(188);
  // The second line starts below the first box and the 8 dp gap, the same sum that
  // planAuditFilters uses for its height.
  auto lineY = [&](int line) { return line == 0 ? 0 : h + lineGap; };
  {
    Ctx rc = ctx.with(Constraints::tight({ctx.dp(36), h}));
    layoutAuditRefresh(a, rc);
  }
  Editor* eds[] = {&a.auditServerEd, &a.auditUserEd, &a.auditCommandEd};
  const int* hits[] = {&a.auditServerHit, &a.auditUserHit, &a.auditCommandHit};
  const char* hints[] = {"服务器备注或 IP", "用户名", "命令"};
  // Indexes follow the plan: 0 to 2 are the text filters, 3 the start time and 4 the end time. The
  // rectangles kept for the time buttons are relative to this bar; auditFilterOrigin holds the
  // bar's own place on the page.
  for (int i = 0; i < 5; ++i) {
    const int x = p.x[size_t(i)], y = lineY(p.line[size_t(i)]);
    OffsetScope off(ctx, float(x), float(y));
    Ctx item = ctx.with(Constraints::tight({box, h}));
    if (i < 3) {
      layoutSearchBoxW(item, th, *eds[i], hits[i], hints[i], 188);
    } else {
      (i == 3 ? a.auditFromBox : a.auditToBox) = IRect{x, y, x + box, y + h};
      layoutAuditTimeButton(a, th, i == 3 ? 1 : 2, item);
    }
  }
  return {{std::max(avail, 1), p.height}, 0};
}

Dims layoutAuditTitle(App& a, const Theme& th, Ctx& ctx) {
  const int w = ctx.cs.max.x;
  Ctx full = ctx.with(Constraints{{w, 0}, ctx.cs.max});
  Dims top = Inset{15, 24, 6, 24}.layout(full, [&](Ctx& c) {
    Ctx rowCtx = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
    // The empty flexible item takes the free width and so pushes the back button to the right
    // edge.
    return row(rowCtx, Alignment::Middle,
               {rigid([&](Ctx& c2) {
                  Label l;
                  l.font = th.font();
                  l.sizeSp = 18;
                  l.color = palette::text;
                  l.maxLines = 1;
                  return l.layout(c2, "审计列表");
                }),
                flexed(1, [](Ctx& c2) { return Dims{{c2.cs.min.x, 0}, 0}; }),
                rigid([&](Ctx& c2) { return layoutPermBack(c2, th, a.auditBack); })});
  });
  Dims rule;
  {
    OffsetScope off(ctx, 0, float(top.size.y));
    Ctx rc = ctx.with(Constraints{{0, 0}, {w, ctx.cs.max.y}});
    rule = layoutRule(rc, palette::titleRule);
  }
  return {{w, top.size.y + rule.size.y}, 0};
}

Dims layoutAudit(App& a, const Theme& th, Ctx& ctx, snap& s) {
  if (a.auditBack.clicked(ctx)) {
    // Further queued clicks are used up here, or they would leave the page again when it is next
    // opened.
    while (a.auditBack.clicked(ctx)) {
    }
    a.auditPick = 0;
    a.openPage(Page::Teams);
    // The snapshot was taken before the click, so it is changed too; code that reads it later in
    // this frame then sees the new page.
    s.page = Page::Teams;
    return {ctx.cs.max, 0};
  }
  a.syncAuditQuery();
  const ISize size = ctx.cs.max;
  int y = 0;
  {
    Ctx tc = ctx.with(Constraints{{0, 0}, size});
    y += layoutAuditTitle(a, th, tc).size.y;
  }
  // Must equal the offset pushed just below, since the stored button rectangles are relative to
  // it.
  a.auditFilterOrigin = {ctx.dp(24), y + ctx.dp(12)};
  {
    OffsetScope off(ctx, float(ctx.dp(24)), float(y + ctx.dp(12)));
    Ctx fc = ctx.with(Constraints{{0, 0}, {std::max(size.x - 2 * ctx.dp(24), 0), std::max(size.y - y, 0)}});
    a.auditFilterH = layoutAuditFilters(a, th, fc).size.y;
  }
  y += ctx.dp(12) + a.auditFilterH + ctx.dp(12);
  {
    OffsetScope off(ctx, float(ctx.dp(24)), float(y));
    // Only the left margin is taken off the width, so the sheet reaches the page's right edge.
    const int h = std::max(size.y - y - ctx.dp(16), 0), w = std::max(size.x - ctx.dp(24), 0);
    Ctx sc = ctx.with(Constraints::tight({w, h}));
    layoutAuditSheet(a, th, sc, s);
  }
  // Comes last so that it is painted over the filter bar and the sheet.
  layoutAuditPick(a, th, size.x, size.y, ctx);
  return {size, 0};
}

// ---- the detail view ----------------------------------------------------------------------

int auditDetailWidth(const Metric& m, int windowPx) {
  int w = m.dp(520);
  // Narrow windows keep 48 dp free beside the card: at 1 px per dp a 400 px window gives 352
  // instead of 520.
  const int less = windowPx - m.dp(48);
  if (less > 0 && less < w) w = less;
  return std::max(w, 1);
}

namespace {

Dims auditDetailBody(const Theme& th, const std::string& text, Color col, Ctx& ctx) {
  const int w = ctx.cs.max.x;
  // Empty text still takes up the height of the font size, which keeps the space under its
  // caption.
  if (text.empty()) return {{w, ctx.sp(14)}, 0};
  Label l;
  l.font = th.font();
  l.sizeSp = 14;
  l.color = col;
  l.maxLines = 0;
  l.wrapAnywhere = true;
  Ctx c = ctx.with(Constraints{{w, 0}, ctx.cs.max});
  return l.layout(c, shownText(text));
}

Dims layoutAuditDetailText(App& a, const Theme& th, Ctx& ctx) {
  const int w = ctx.cs.max.x;
  Ctx full = ctx.with(Constraints{{w, 0}, ctx.cs.max});
  return Inset{16, 16, 8, 22}.layout(full, [&](Ctx& c) {
    auto caption = [&](const char* t) {
      return rigid([&th, t](Ctx& c2) { return layoutInkText(c2, th, Weight::Medium, palette::sheetHead, t, 12); });
    };
    const bool saved = a.auditDetailSaved;
    // A saved but empty output stays blank, while an unsaved one shows the placeholder, so the two
    // can be told apart.
    const std::string echo = saved ? a.auditDetailOutput : std::string("未回写");
    const Color echoCol = saved ? palette::text : palette::muted;
    Ctx col = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
    return column(col, Alignment::Start,
                  {caption("命令"), rigid(gap(0, 6)),
                   rigid([&](Ctx& c2) { return auditDetailBody(th, a.auditDetailCommand, palette::text, c2); }),
                   rigid(gap(0, 16)), caption("回显"), rigid(gap(0, 6)),
                   rigid([&](Ctx& c2) { return auditDetailBody(th, echo, echoCol, c2); })});
  });
}

Dims layoutAuditDetailScroll(App& a, const Theme& th, int maxH, Ctx& ctx) {
  const int w = ctx.cs.max.x;
  // The visible height is at most 320 dp, and less when the window leaves less. A limit of zero or
  // below is ignored.
  const int vp = maxH > 0 && maxH < ctx.dp(320) ? maxH : ctx.dp(320);
  Ctx measure = ctx.with(Constraints{{0, 0}, {w, 1048576}});
  // A trial layout with practically unlimited height finds out whether scrolling is needed. If the
  // text fits, this recording is placed as it is; otherwise the text is laid out again as the
  // single item of a list.
  Recorded col = record(measure, [&](Ctx& c) { return layoutAuditDetailText(a, th, c); });
  if (col.dims.size.y <= vp) {
    place(ctx, col.rec, 0, 0);
    return {{w, col.dims.size.y}, 0};
  }
  ListStyle style;
  style.bar = thinScrollBar(th.fg, th.fingerSize);
  style.bar.insetStartDp = style.bar.insetEndDp = style.bar.insetSideDp = 0;
  Ctx lc = ctx.with(Constraints::tight({w, vp}));
  list(lc, a.auditDetailList, style, 1, [&](Ctx& c, int) { return layoutAuditDetailText(a, th, c); });
  return {{w, vp}, 0};
}

}  // namespace

Dims layoutAuditDetail(App& a, const Theme& th, Ctx& ctx) {
  if (!a.auditDetailOn) return {};
  // Handled before any drawing, so the card is gone in the same frame as the click.
  if (a.auditDetailClose.clicked(ctx)) {
    while (a.auditDetailClose.clicked(ctx)) {
    }
    a.closeAuditDetail();
    return {};
  }
  const ISize win = ctx.cs.max;
  const int w = auditDetailWidth(ctx.metric, win.x);
  return layoutOverlay(ctx, &a.auditDetailScrim, [&a] { a.closeAuditDetail(); }, [&](Ctx& c) {
    Ctx card = c.with(Constraints{{w, 0}, {w, win.y}});
    return layoutSurface(
        card,
        [&](Ctx& c2) {
          Ctx full = c2.with(Constraints{{w, 0}, {w, c2.cs.max.y}});
          // The title is recorded ahead of the rest because the room for the text depends on its
          // height.
          Recorded title = record(full, [&](Ctx& c3) { return layoutModalTitle(c3, th, "命令详情"); });
          // Sets aside 120 dp for the close button and the space around the card. A 400 px window
          // with a 50 px title leaves 230 at 1 px per dp; very low windows still get 80 dp.
          const int maxH = std::max(win.y - title.dims.size.y - c2.dp(120), c2.dp(80));
          int y = 0;
          place(c2, title.rec, 0, 0);
          y += title.dims.size.y;
          {
            OffsetScope off(c2, 0, float(y));
            Ctx sc = c2.with(Constraints{{w, 0}, {w, 1 << 20}});
            y += layoutAuditDetailScroll(a, th, maxH, sc).size.y;
          }
          {
            OffsetScope off(c2, 0, float(y));
            Ctx fc = c2.with(Constraints{{w, 0}, {w, 1 << 20}});
            y += Inset{8, 22, 20, 22}.layout(fc, [&](Ctx& c3) {
                   Ctx b = c3.with(Constraints{{c3.cs.max.x, 0}, c3.cs.max});
                   return layoutCancelButton(b, th, a.auditDetailClose, "关闭");
                 }).size.y;
          }
          // The height is the sum of the three parts, so a short record gets a small card.
          return Dims{{w, y}, 0};
        },
        12);
  });
}

}  // namespace kelvaro::desktop
