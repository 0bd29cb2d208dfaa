// The command audit (page 8): the page with its live filters and query, the
// record sheet, the date-time range picker, the command detail view and the
// refresh icon. Window thread only, except reloadAudit (requests.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/widgets/theme.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"
#include "service/records.h"

namespace kelvaro::desktop {

struct App;
struct snap;

// ---- page (audit.cpp) ----
ui::Dims layoutAudit(App& a, const Theme& th, ui::Ctx& ctx, snap& s);
ui::Dims layoutAuditTitle(App& a, const Theme& th, ui::Ctx& ctx);
ui::Dims layoutAuditFilters(App& a, const Theme& th, ui::Ctx& ctx);
ui::Dims layoutAuditRefresh(App& a, ui::Ctx& ctx);
ui::Dims layoutAuditRefreshIcon(ui::Color col, ui::Ctx& ctx);

// Where the filter bar's items go in an available width (pixels): the
// refresh button's x (or -1 on a line without it), each box's and time
// button's x and line (0 or 1), and the bar's height.
struct auditFilterPlan {
  bool twoLines = false;
  int height = 0;
  int refreshX = 0;
  std::array<int, 5> x{};     // three boxes, then the start and end button
  std::array<int, 5> line{};  // 0: first line, 1: second
};
auditFilterPlan planAuditFilters(const ui::Metric& m, int avail);

// ---- record sheet (audit.cpp) ----
ui::Dims layoutAuditSheet(App& a, const Theme& th, ui::Ctx& ctx, const snap& s);
// The server cell's two lines.
std::pair<std::string, std::string> auditHostLines(const service::CommandRecord& r);
bool auditEchoSaved(const service::CommandRecord& r);
ui::Color auditDetailColor(bool saved, bool active);
// "YYYY-MM-DD HH:MM:SS" in local time; "" for an unset time.
std::string auditTimeText(const service::Time& t);
std::string auditUserText(const service::CommandRecord& r);
// CRLF and lone CR become LF.
std::string auditCommandLines(std::string_view s);
// A recorded text as the audit shows it (what is stored never changes):
// valid UTF-8; a tab as spaces to the next multiple of 8 columns; a CR
// right before a LF dropped; complete CSI and OSC sequences left out; any
// other control character as its picture, never acted on. At most
// maxCodePoints code points of it.
std::string auditShownText(std::string_view s, size_t maxCodePoints = SIZE_MAX);
int auditInkOrigin(int h, int top, int bottom);
// The empty sheet's text.
std::string auditEmptyText(App& a, bool loading);

// ---- detail view (audit.cpp) ----
ui::Dims layoutAuditDetail(App& a, const Theme& th, ui::Ctx& ctx);
// The card's width in a window `windowPx` wide.
int auditDetailWidth(const ui::Metric& m, int windowPx);

// ---- time and picker (audit_time.cpp) ----
// The bound cut to its minute in its own zone; plus one minute for the end.
service::Time auditPickStart(const service::Time& t);
service::Time auditPickEnd(const service::Time& t);
// A local time of these fields (seconds 0); mktime normalises a gap.
service::Time auditLocalTime(int year, int month, int day, int hour, int minute);
// Its fields in its own zone.
struct auditFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
auditFields auditFieldsOf(const service::Time& t);
// "YYYY-MM-DD HH:MM".
std::string auditBoundText(const service::Time& t);
int daysInMonth(int year, int month);
// Sunday 0 .. Saturday 6.
int weekdayOf(int year, int month, int day);
std::array<int, 42> auditMonthCells(int year, int month);
// (value, valid).
std::pair<int, bool> auditClockValue(std::string_view text, int max);
void toggleAuditPick(App& a, int kind);
void shiftAuditMonth(App& a, int months);
void applyAuditPick(App& a);
void clearAuditPick(App& a);
ui::Dims layoutAuditTimeButton(App& a, const Theme& th, int kind, ui::Ctx& ctx);
ui::Dims layoutAuditPick(App& a, const Theme& th, int pageW, int pageH, ui::Ctx& ctx);

// ---- refresh icon (audit_icon.cpp) ----
// The toolkit path that the interpreter writes to.
class svgSink {
 public:
  virtual ~svgSink() = default;
  virtual void moveTo(ui::FPoint p) = 0;
  virtual void lineTo(ui::FPoint p) = 0;
  virtual void cubicTo(ui::FPoint c1, ui::FPoint c2, ui::FPoint p) = 0;
  virtual void close() = 0;
};
// Adds the path data's segments, scaled by s; stops at the first fault.
void drawSVGPath(svgSink& path, std::string_view data, float s);
void svgArc(svgSink& path, float s, bool large, bool sweep, double x1, double y1, double rx, double ry, double phi,
            double x2, double y2);
double svgVecAngle(double ux, double uy, double vx, double vy);
struct svgNum {
  size_t next = 0;
  bool found = false;
  double value = 0;
};
svgNum svgNumber(std::string_view data, size_t pos);
// The refresh glyph's path data (1024 units square).
std::string_view auditRefreshPathData();
// Fills the refresh shape into the frame, sizePx square at the origin.
void fillAuditRefreshPath(ui::Ops& ops, ui::Color col, float sizePx);

}  // namespace kelvaro::desktop
