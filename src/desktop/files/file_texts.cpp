// The file page's pure parts: its texts and the geometry the views draw
// with and hit-test against (one function each, so the two never differ).
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"

namespace kelvaro::desktop {

namespace {
// The result is a view into the caller's bytes, so it must not outlive them; fileServerLabel
// copies it into a string.
std::string_view trimBlank(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  // Blank or empty input ends here, because passing npos to substr as the start would throw.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Code points that would break the one-line drawing or reorder it.
bool hiddenControl(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}
}  // namespace

// Each crumb pairs an element with the full path up to it: "/var/log" gives "" with "/", "var"
// with "/var" and "log" with "/var/log".
std::vector<remoteCrumb> remoteCrumbs(std::string_view path) {
  const std::string p = cleanRemote(path);
  std::vector<remoteCrumb> out{{"", "/"}};
  std::string acc;
  // Skips the leading slash, so cleanRemote must return an absolute path.
  size_t i = 1;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) {
      const std::string el = p.substr(i, j - i);
      acc += "/" + el;
      out.push_back({el, acc});
    }
    i = j + 1;
  }
  return out;
}

std::string fileServerLabel(std::string_view title, std::string_view detail) {
  std::string name(trimBlank(title));
  // A blank title still gets a label, and the detail's parentheses appear only when there is a
  // detail.
  if (name.empty()) name = "主机";
  const std::string_view d = trimBlank(detail);
  if (d.empty()) return name;
  return name + "（" + std::string(d) + "）";
}

// Decodes UTF-8 by hand and copies each sequence unchanged unless hiddenControl picks it. The text
// is for display only, since different names can come out alike.
std::string fileShownName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the string is taken as a single invalid byte, which keeps
    // the loop below inside the string.
    if (i + n > s.size()) n = 1;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    bool ok = n > 1 || b < 0x80;
    // Each continuation byte adds six bits. E2 80 AE starts as 0x2, becomes 0x80, then 0x202E,
    // which hiddenControl catches.
    for (size_t k = 1; k < n && ok; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb >> 6) != 2) ok = false;
      c = (c << 6) | (cb & 0x3f);
    }
    // After a bad sequence only its first byte is copied, and decoding starts again at the next
    // one.
    if (!ok) n = 1;
    if (ok && hiddenControl(c))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string formatSize(int64_t size, bool dir) {
  // A negative size counts as unknown.
  if (dir || size < 0) return "—";
  char buf[64];
  // The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575 still gives "1024.0 KB".
  if (size < 1024)
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(size));
  else if (size < 1048576)
    std::snprintf(buf, sizeof buf, "%.1f KB", double(size) / 1024);
  else if (size < 1073741824)
    std::snprintf(buf, sizeof buf, "%.1f MB", double(size) / 1048576);
  else
    std::snprintf(buf, sizeof buf, "%.2f GB", double(size) / 1073741824);
  return buf;
}

std::string formatMod(std::chrono::system_clock::time_point t) {
  // The clock's epoch stands for "no time known"; other times are shown in this machine's local
  // zone.
  if (t == std::chrono::system_clock::time_point{}) return "—";
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return "—";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string fileKindLabel(const fileItem& e) {
  if (e.dir) return "文件夹";
  return editableName(e.name) ? "文本" : "文件";
}

std::string fileTileMeta(const fileItem& e) {
  if (e.dir) return "文件夹";
  return fileKindLabel(e) + "  ·  " + formatSize(e.size, false);
}

fileTileLayout fileTileCols(int w, int pad, int minW, int gap) {
  w = std::max(w, 1);
  const int inner = w - 2 * pad;
  minW = std::max(minW, 1);
  gap = std::max(gap, 0);
  if (minW > inner) return {1, std::max(inner > 0 ? inner : w, 1)};
  // c tiles need c * minW + (c - 1) * gap, hence the gap added on both sides. Width 800, pad 16,
  // minimum 216 and gap 8 give inner 768, 776 / 224 = 3 columns, each (768 - 16) / 3 = 250 wide.
  const int c = std::max((inner + gap) / (minW + gap), 1);
  return {c, std::max((inner - gap * (c - 1)) / c, 1)};
}

ui::IRect fileItemRect(const fileHitGeom& g, int i) {
  if (!g.tiles) {
    // Rows have no real right edge here, so only y decides a hit.
    const int y = g.rowH * (i - g.first) - g.offset;
    return {0, y, 1 << 30, y + g.rowH};
  }
  const int cols = std::max(g.cols, 1);
  const int r = i / cols, c = i % cols;
  int y;
  // With a spacer, list item 0 is the spacer and tile row r is item r + 1. At first 3, offset 10
  // and pitch 72, row 2 is the top one, at y -10.
  if (g.spacer > 0)
    y = g.first == 0 ? g.spacer + r * g.pitch - g.offset : (r - (g.first - 1)) * g.pitch - g.offset;
  else
    y = (r - g.first) * g.pitch - g.offset;
  const int x = g.pad + (g.tileW + g.gap) * c;
  return {x, y, x + g.tileW, y + g.tileH};
}

int fileItemAt(const fileHitGeom& g, int n, ui::FPoint p) {
  if (n <= 0) return -1;
  if (!g.tiles) {
    if (g.rowH <= 0) return -1;
    const int top = -g.first * g.rowH - g.offset;  // where entry 0 starts
    const float rel = p.y - float(top);
    // Tested before the cast, because int() rounds toward zero and would put a point just above
    // entry 0 into it.
    if (rel < 0) return -1;
    const int i = int(rel) / g.rowH;
    return i < n ? i : -1;
  }
  const int cols = std::max(g.cols, 1);
  if (g.pitch <= 0) return -1;
  const ui::IRect r0 = fileItemRect(g, 0);
  const float ry = p.y - float(r0.y0);
  if (ry < 0) return -1;
  const int r = int(ry) / g.pitch;
  const float rx = p.x - float(g.pad);
  if (rx < 0) return -1;
  const int c = int(rx) / (g.tileW + g.gap);
  // Without this a point right of the last column would hit an entry of the next row.
  if (c >= cols) return -1;
  const int i = r * cols + c;
  if (i >= n) return -1;
  // The divisions count the gap as part of the tile before it; this last test rules the gaps out.
  return fileItemRect(g, i).contains(p) ? i : -1;
}

fileHitGeom fileTileGeom(const ui::Ctx& ctx, int width, const ui::ListPosition& pos) {
  fileHitGeom g;
  g.tiles = true;
  g.pad = ctx.dp(16);
  g.gap = ctx.dp(8);
  g.spacer = g.gap;
  g.tileH = ctx.dp(64);
  g.pitch = g.tileH + g.gap;
  const fileTileLayout t = fileTileCols(width, g.pad, ctx.dp(216), g.gap);
  g.cols = t.cols;
  g.tileW = t.width;
  g.first = pos.first;
  g.offset = pos.offset;
  return g;
}

folderIconGeom folderIconRects(int s) {
  s = std::max(s, 8);
  // For s = 16 the height is 13, the tab spans y 2 to 5 and the body starts at y 3, so the two
  // overlap without a seam.
  const int h = 13 * s / 16;
  folderIconGeom g;
  g.size = {s, h};
  g.tab = {0, s / 8, 7 * s / 16, s / 8 + std::max(s / 5, 2)};
  g.body = {0, s / 5, s, h};
  return g;
}

ui::ISize scaledIconSize(ui::ISize own, int widthPx) {
  const int w = std::max(widthPx, 1);
  const double x = double(w) / double(std::max(own.x, 1));
  // Adding 0.5 rounds the height to the nearest pixel.
  return {w, std::max(int(double(own.y) * x + 0.5), 1)};
}

ui::IPoint iconSlotOffset(ui::ISize icon, int slot) {
  // An icon larger than the slot starts at 0 instead of a negative offset.
  return {std::max((slot - icon.x) / 2, 0), std::max((slot - icon.y) / 2, 0)};
}

ui::ISize fileIconSize(const ui::Ctx& ctx) { return {ctx.dp(14), ctx.dp(16)}; }

}  // namespace kelvaro::desktop
