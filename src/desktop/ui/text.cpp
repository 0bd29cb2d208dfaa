// Text layout and ink measurement over the atlas glyphs: what is measured
// is what is drawn (same advances, same cut, same glyph boxes).
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "desktop/ui/ops.h"
#include "desktop/ui/text.h"

namespace kelvaro::ui {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

float advance(const FontRun& r, char32_t cp) {
  if (cp > 0xFFFF) cp = 0xFFFD;
  const ImFontGlyph* g = r.font->FindGlyph(ImWchar(cp));
  return g ? g->AdvanceX * r.scale : 0.0f;
}

bool breaksAround(char32_t cp) {
  // Ideographs and CJK punctuation allow a break on either side.
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF);
}

std::string cutWithEllipsis(const FontRun& r, std::string_view line, float maxW, bool force) {
  if (!force && textWidth(r, line) <= maxW) return std::string(line);
  const float ew = textWidth(r, kEllipsis);
  float w = 0;
  size_t i = 0, keep = 0;
  while (i < line.size()) {
    size_t start = i;
    char32_t cp = decodeUtf8(line, i);
    w += advance(r, cp);
    if (w + ew > maxW) break;
    keep = i;
    (void)start;
  }
  std::string out(line.substr(0, keep));
  // A cut never ends in spaces before the mark.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += kEllipsis;
  return out;
}

struct Taken {
  size_t end, next;
};

Taken takeLine(const FontRun& r, std::string_view s, size_t pos, float maxW, bool anywhere) {
  float w = 0;
  size_t i = pos;
  Taken lastBreak{std::string_view::npos, 0};
  while (i < s.size()) {
    size_t at = i;
    char32_t cp = decodeUtf8(s, i);
    if (cp == '\n') return {at, i};
    float cw = advance(r, cp);
    if (w + cw > maxW && at > pos) {
      if (cp == ' ') return {at, i};
      if (lastBreak.end != std::string_view::npos && lastBreak.end > pos) return lastBreak;
      return {at, at};
    }
    if (cp == ' ') lastBreak = {at, i};
    else if (anywhere || breaksAround(cp)) {
      if (at > pos) lastBreak = {at, at};
    }
    w += cw;
    if (cp != ' ' && (anywhere || breaksAround(cp))) lastBreak = {i, i};
  }
  return {s.size(), s.size()};
}

}  // namespace

float textWidth(const FontRun& r, std::string_view s) {
  if (!r.font) return 0;
  float w = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = decodeUtf8(s, i);
    if (cp == '\n' || cp == '\r') continue;
    w += advance(r, cp);
  }
  return w;
}

namespace {

// A laid-out line as a view: into the text, or into `cut` for the one line
// that was cut with "…".
struct LineView {
  std::string_view text;
  float width = 0;
};

// Breaks text into lines (views), reusing the caller's storage.
void breakInto(const FontRun& r, std::string_view text, float maxW, int maxLines, bool anywhere,
               std::vector<LineView>& out, std::string& cut) {
  out.clear();
  if (!r.font) return;
  maxW = std::max(0.0f, maxW);
  size_t pos = 0;
  for (;;) {
    if (maxLines > 0 && int(out.size()) == maxLines - 1) {
      std::string_view rest = text.substr(pos);
      size_t nl = rest.find('\n');
      bool more = nl != std::string_view::npos;
      std::string_view line = more ? rest.substr(0, nl) : rest;
      if (!more && textWidth(r, line) <= maxW) {
        out.push_back({line, textWidth(r, line)});
      } else {
        cut = cutWithEllipsis(r, line, maxW, more);
        out.push_back({cut, textWidth(r, cut)});
      }
      break;
    }
    Taken t = takeLine(r, text, pos, maxW, anywhere);
    std::string_view line = text.substr(pos, t.end - pos);
    out.push_back({line, textWidth(r, line)});
    if (t.next >= text.size()) {
      // A trailing newline still makes an empty last line.
      if (t.end < text.size() && text[t.end] == '\n' && (maxLines == 0 || int(out.size()) < maxLines))
        out.push_back({std::string_view(), 0});
      break;
    }
    pos = t.next;
  }
}

// Per-thread line storage of the text functions (the UI runs on one thread).
struct LineScratch {
  std::vector<LineView> lines;
  std::string cut;
};
LineScratch& lineScratch() {
  static thread_local LineScratch s;
  return s;
}

}  // namespace

std::vector<TextLine> breakLines(const FontRun& r, std::string_view text, float maxW, int maxLines,
                                 bool anywhere) {
  std::vector<LineView> views;
  std::string cut;
  breakInto(r, text, maxW, maxLines, anywhere, views, cut);
  std::vector<TextLine> out;
  for (auto& v : views) out.push_back({std::string(v.text), v.width});
  return out;
}

InkBox inkOfLine(const FontRun& r, std::string_view line) {
  InkBox box;
  if (!r.font) return box;
  bool any = false;
  float pen = 0;
  size_t i = 0;
  while (i < line.size()) {
    char32_t cp = decodeUtf8(line, i);
    if (cp > 0xFFFF) cp = 0xFFFD;
    const ImFontGlyph* g = r.font->FindGlyph(ImWchar(cp));
    if (!g) continue;
    if (g->Visible) {
      int x0 = int(std::floor(pen + g->X0 * r.scale)), x1 = int(std::ceil(pen + g->X1 * r.scale));
      int y0 = int(std::floor(g->Y0 * r.scale)), y1 = int(std::ceil(g->Y1 * r.scale));
      if (x0 > x1) std::swap(x0, x1);
      if (y0 > y1) std::swap(y0, y1);
      if (x1 > x0 && y1 > y0) {
        if (!any) {
          box = {x0, y0, x1, y1};
          any = true;
        } else {
          box = {std::min(box.minX, x0), std::min(box.minY, y0), std::max(box.maxX, x1), std::max(box.maxY, y1)};
        }
      }
    }
    pen += g->AdvanceX * r.scale;
  }
  return box;
}

// Text made well-formed once, so that measuring and ImGui's drawing decode
// it alike (file names and remote output need not be UTF-8).
static std::string_view wellFormed(std::string_view text, std::string& store) {
  if (isValidUtf8(text)) return text;
  store = sanitizeUtf8(text);
  return store;
}

Dims Label::layout(Ctx& ctx, std::string_view raw) const {
  if (!ctx.fonts) return {ctx.cs.min, 0};
  std::string store;
  const std::string_view text = wellFormed(raw, store);
  FontRun r = ctx.fonts->run(font, float(ctx.sp(sizeSp)));
  if (!r.font) return {ctx.cs.min, 0};
  ctx.fonts->need(r, text);
  LineScratch& sc = lineScratch();
  std::vector<LineView>& lines = sc.lines;
  breakInto(r, text, float(ctx.cs.max.x), maxLines, wrapAnywhere, lines, sc.cut);
  if (lines.empty()) lines.push_back({std::string_view(), 0});
  const int asc = int(std::ceil(r.ascent)), desc = int(std::ceil(r.descent));
  const int natural = asc + desc;
  const int lineH = std::max(1, roundPx(natural * lineHeight));
  const int pad = (lineH - natural) / 2;
  int widest = 0;
  for (auto& l : lines) widest = std::max(widest, int(std::ceil(l.width)));
  ISize size = ctx.cs.constrain({widest, lineH * int(lines.size())});
  for (size_t i = 0; i < lines.size(); ++i) {
    float x = 0;
    const float lw = lines[i].width;
    if (align == TextAlign::Middle) x = std::floor((size.x - lw) / 2);
    if (align == TextAlign::End) x = std::floor(size.x - lw);
    ctx.ops->text(r.font, r.drawSize, r.emPx, {x, float(int(i) * lineH + pad)}, color, lines[i].text);
  }
  return {size, std::max(0, size.y - (pad + asc))};
}

InkBox Label::ink(Ctx& ctx, std::string_view raw) const {
  if (!ctx.fonts) return {};
  std::string store;
  const std::string_view text = wellFormed(raw, store);
  FontRun r = ctx.fonts->run(font, float(ctx.sp(sizeSp)));
  if (!r.font) return {};
  ctx.fonts->need(r, text);
  LineScratch& sc = lineScratch();
  std::vector<LineView>& lines = sc.lines;
  breakInto(r, text, float(ctx.cs.max.x), maxLines, wrapAnywhere, lines, sc.cut);
  const int asc = int(std::ceil(r.ascent)), desc = int(std::ceil(r.descent));
  const int natural = asc + desc;
  const int lineH = std::max(1, roundPx(natural * lineHeight));
  const int pad = (lineH - natural) / 2;
  int widest = 0;
  for (auto& l : lines) widest = std::max(widest, int(std::ceil(l.width)));
  const int boxW = ctx.cs.constrain({widest, 0}).x;
  InkBox box;
  bool any = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    InkBox b = inkOfLine(r, lines[i].text);
    if (b.empty()) continue;
    int x = 0;
    if (align == TextAlign::Middle) x = int(std::floor((boxW - lines[i].width) / 2));
    if (align == TextAlign::End) x = int(std::floor(boxW - lines[i].width));
    const int y = int(i) * lineH + pad;
    b = {b.minX + x, b.minY + y, b.maxX + x, b.maxY + y};
    box = any ? InkBox{std::min(box.minX, b.minX), std::min(box.minY, b.minY), std::max(box.maxX, b.maxX),
                       std::max(box.maxY, b.maxY)}
              : b;
    any = true;
  }
  return box;
}

InkBox glyphInk(Ctx& ctx, FontMgr* fonts, const Font& font, std::string_view raw, float sp) {
  if (!fonts || raw.empty()) return {};
  std::string store;
  const std::string_view text = wellFormed(raw, store);
  FontRun r = fonts->run(font, float(ctx.sp(sp)));
  if (!r.font) return {};
  fonts->need(r, text);
  LineScratch& sc = lineScratch();
  breakInto(r, text, float(ctx.cs.max.x), 1, false, sc.lines, sc.cut);
  if (sc.lines.empty()) return {};
  return inkOfLine(r, sc.lines[0].text);
}

int lineInkShift(Ctx& ctx, FontMgr* fonts, std::string_view text, float sp) {
  if (!fonts) return 0;
  Ctx k = ctx;
  k.cs.max.x = std::max(k.cs.max.x, 64);
  std::string_view sample = text.empty() ? std::string_view("\xE5\x9B\xBD") : text;  // "国"
  InkBox ink = glyphInk(k, fonts, Font{}, sample, sp);
  if (ink.maxY - ink.minY <= 0) return 0;
  FontRun r = fonts->run(Font{}, float(k.sp(sp)));
  if (!r.font) return 0;
  const int asc = int(std::ceil(r.ascent)), desc = int(std::ceil(r.descent));
  return (asc + desc) / 2 - (ink.minY + ink.maxY) / 2;
}

InkBox glyphInk(Ctx& ctx, const Font& font, std::string_view text, float sp) {
  return glyphInk(ctx, ctx.fonts, font, text, sp);
}
int lineInkShift(Ctx& ctx, std::string_view text, float sp) { return lineInkShift(ctx, ctx.fonts, text, sp); }
InkLabel layoutInkLabel(Ctx& ctx, Weight w, Color col, std::string_view text, float sp) {
  return layoutInkLabel(ctx, ctx.fonts, w, col, text, sp);
}
Dims layoutInkText(Ctx& ctx, Weight w, Color col, std::string_view text, float sp) {
  return layoutInkText(ctx, ctx.fonts, w, col, text, sp);
}
Dims layoutCenteredText(Ctx& ctx, std::string_view text, Color col, Weight w, float sp) {
  return layoutCenteredText(ctx, ctx.fonts, text, col, w, sp);
}

namespace {

// The width and ink of whole lines of text, remembered for the texts a
// page draws frame after frame (two slots per hash, the older one making
// way, so that two texts of one page that share a hash do not push each
// other out every frame; a build of the atlas forgets them all, its glyphs
// having changed). Only well-formed text is kept, so a text found here
// needs no check again.
// int(std::ceil(v)) without the library call in the range of text widths.
inline int ceilInt(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return int(std::ceil(v));
  const int i = int(v);
  return float(i) < v ? i + 1 : i;
}

// A hash of the line's bytes, read eight at a time: this runs for every
// line of every frame, where the library's byte hash is a good part of
// the lookup. `key` and `size` are what else tells the line apart.
inline size_t lineHash(std::string_view s, uint64_t key, float size) {
  uint64_t h = key * 0x9E3779B97F4A7C15ull;
  uint32_t sz = 0;
  std::memcpy(&sz, &size, sizeof sz);
  h ^= sz + (uint64_t(s.size()) << 32);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  if (s.size() >= 8) {
    std::memcpy(&tail, s.data() + s.size() - 8, 8);  // the last eight, overlapping
  } else if (s.size() >= 4) {
    uint32_t a, b;  // the first and the last four, overlapping
    std::memcpy(&a, s.data(), 4);
    std::memcpy(&b, s.data() + s.size() - 4, 4);
    tail = (uint64_t(a) << 32) | b;
  } else {
    for (size_t k = 0; k < s.size(); ++k) tail = (tail << 8) | uint8_t(s[k]);
  }
  // Every bit of the input reaches the low bits, which pick the set.
  h ^= tail;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return size_t(h);
}

// Kept by the request (whose fonts, weight, em) with the font it resolved
// to, so that a line found needs no font lookup either while the fonts'
// runs stay as they were.
struct LineMetrics {
  // What a look-up compares first, together.
  const FontMgr* fonts = nullptr;
  float emPx = 0;
  Weight weight = Weight::Regular;
  bool whole = false;  // the font had every glyph: later builds that only add glyphs keep it
  int build = -1;
  int pack = -1;
  uint64_t runs = 0;  // the fonts' stamp when `run` was resolved
  std::string text;
  FontRun run;
  float width = 0;
  InkBox ink;
};
struct LineSet {
  uint8_t older = 0;  // the slot to fill next
  LineMetrics way[2];
};
// The line's metrics (its font among them), or none for text not kept
// (several lines, ill-formed UTF-8): the font is in `run` then (no font:
// its font is null). A line found is read in place: a copy of its font
// read right after the stores that made it would wait on them.
LineMetrics* lineMetrics(FontMgr* fonts, Weight w, float emPx, std::string_view text, FontRun& run) {
  constexpr size_t kSets = 512;  // a power of two: the set is a mask away
  static thread_local std::vector<LineSet> sets(kSets);
  const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(fonts)) ^ (uint64_t(w) << 56);
  LineSet& set = sets[lineHash(text, key, emPx) & (kSets - 1)];
  const FontMgr::Stamp st = fonts->stamp();
  auto fresh = [&](const LineMetrics& m) { return m.pack == st.packing && (m.build == st.builds || m.whole); };
  bool resolved = false;
  uint8_t fill = set.older;
  for (uint8_t i = 0; i < 2; ++i) {
    LineMetrics& m = set.way[i];
    if (m.fonts != fonts || m.weight != w || m.emPx != emPx || m.text != text) continue;
    fill = i;  // the line's own slot, measured again below when it is stale
    if (m.runs != st.runs) {
      // The fonts changed since: the line holds while its font is the same.
      run = fonts->run(Font{"", Style::Regular, w}, emPx);
      resolved = true;
      if (run.font != m.run.font || run.drawSize != m.run.drawSize || run.scale != m.run.scale) break;
      m.run = run;
      m.runs = st.runs;
    }
    if (!fresh(m)) break;
    set.older = uint8_t(1 - i);
    return &m;
  }
  if (!resolved) run = fonts->run(Font{"", Style::Regular, w}, emPx);
  if (!run.font) return nullptr;
  // Only single lines are kept (so a line found needs no look for a break).
  if (text.find('\n') != std::string_view::npos || !isValidUtf8(text)) return nullptr;
  const bool whole = fonts->need(run, text);
  LineMetrics& m = set.way[fill];
  set.older = uint8_t(1 - fill);
  m.fonts = fonts;
  m.weight = w;
  m.emPx = emPx;
  m.runs = st.runs;
  m.run = run;
  m.build = st.builds;
  m.pack = st.packing;
  m.whole = whole;
  m.text.assign(text);
  m.width = textWidth(run, text);
  m.ink = inkOfLine(run, text);
  return &m;
}

// One line as Label::layout (one line, upright, line height 1.0,
// start-aligned) would draw it and glyphInk would measure it: the same
// cut, the same glyph boxes. `line` is well-formed and lives in the text,
// in `store` or in the line scratch until the next text call.
struct InkLine {
  FontRun run;
  std::string_view line;
  float width = 0;
  InkBox ink;
  ISize size;
};
bool inkLine(Ctx& ctx, FontMgr* fonts, Weight w, std::string_view raw, float sp, std::string& store, InkLine& out) {
  if (!fonts) return false;
  // The default typeface, upright.
  FontRun found;
  LineMetrics* m = lineMetrics(fonts, w, float(ctx.sp(sp)), raw, found);
  const FontRun& r = m ? m->run : found;
  if (!r.font) return false;
  out.run = r;
  const float maxW = std::max(0.0f, float(ctx.cs.max.x));
  if (m && m->width <= maxW) {
    out.line = raw;
    out.width = m->width;
    out.ink = m->ink;
  } else {
    const std::string_view text = wellFormed(raw, store);
    fonts->need(r, text);
    LineScratch& sc = lineScratch();
    breakInto(r, text, maxW, 1, false, sc.lines, sc.cut);
    if (!sc.lines.empty()) {
      out.line = sc.lines[0].text;
      out.width = sc.lines[0].width;
      out.ink = inkOfLine(r, out.line);
    }
  }
  const int asc = ceilInt(r.ascent), desc = ceilInt(r.descent);
  const int lineH = std::max(1, asc + desc);
  out.size = Constraints{{0, 0}, ctx.cs.max}.constrain({ceilInt(out.width), lineH});
  if (out.ink.empty()) out.ink = {0, 0, out.size.x, out.size.y};
  return true;
}

}  // namespace

InkLabel layoutInkLabel(Ctx& ctx, FontMgr* fonts, Weight w, Color col, std::string_view raw, float sp) {
  InkLabel out;
  std::string store;
  InkLine l;
  if (!inkLine(ctx, fonts, w, raw, sp, store, l)) return out;
  const size_t mark = ctx.ops->beginRecord();
  if (!l.line.empty()) ctx.ops->checkedText(l.run.font, l.run.drawSize, l.run.emPx, {0, 0}, col, l.line);
  out.rec = ctx.ops->endRecord(mark);
  out.width = l.size.x;
  out.height = l.size.y;
  out.ink = l.ink;
  return out;
}

// As layoutInkLabel placed at its ink's corner, drawn in place: no
// recording to replay.
Dims layoutInkText(Ctx& ctx, FontMgr* fonts, Weight w, Color col, std::string_view raw, float sp) {
  std::string store;
  InkLine l;
  if (!inkLine(ctx, fonts, w, raw, sp, store, l)) return {{1, 1}, 0};
  const int dx = -std::min(l.ink.minX, 0);
  const int dy = -l.ink.minY;
  if (!l.line.empty())
    ctx.ops->checkedText(l.run.font, l.run.drawSize, l.run.emPx, {float(dx), float(dy)}, col, l.line);
  ISize s{std::max(dx + std::max(l.size.x, l.ink.maxX), 1), std::max(l.ink.maxY - l.ink.minY, 1)};
  return {s, 0};
}

Dims layoutCenteredText(Ctx& ctx, FontMgr* fonts, std::string_view text, Color col, Weight w, float sp) {
  Ctx k = ctx;
  k.fonts = fonts;
  k.cs.min.x = k.cs.max.x;
  Label l;
  l.font = Font{"", Style::Regular, w};
  l.sizeSp = sp;
  l.color = col;
  l.align = TextAlign::Middle;
  return l.layout(k, text);
}

}  // namespace kelvaro::ui
