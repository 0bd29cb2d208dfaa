// Fonts and text of the desktop UI layer.
//
// The font collection, in order: the CJK faces (loadCJK), the default
// proportional and monospaced faces, the serif display faces (loadDisplay,
// renamed "Kelvaro"). A text asks for a typeface, style and weight; the
// first face of the collection that matches and has the glyph draws it.
//
// FontMgr turns that into ImGui fonts: one ImFont per (family, weight, em
// size in px), each a merge of the collection's faces in order (glyphs
// already present win), then any installed system face found (fontconfig)
// for a character the collection lacks. Sizes are calibrated to the em: ImGui sizes span
// ascent+descent, so each source gets SizePixels = em·(asc−desc)/unitsPerEm.
// Glyphs and sizes are added on demand: the text functions report what is
// missing during a frame; between frames `rebuildIfNeeded` rebuilds the
// atlas (never inside a frame, where ImGui locks it). With the glyph
// worker on (the window), new glyphs are rasterised on a thread of their
// own and a later rebuild only copies them in. Code points that no face
// has are remembered and never asked again.
//
// Limits: no shaping (no kerning or complex scripts; fine for Chinese and
// Latin). ImWchar is 16-bit in the system's ImGui build, so characters
// above U+FFFF draw the fallback glyph.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/layout.h"
#include "desktop/ui/ops.h"
#include "desktop/ui/units.h"

struct ImFont;
struct ImFontAtlas;

namespace kelvaro::ui {

// The toolkit's relative weights.
enum class Weight : int { Regular = 0, Medium = 100, SemiBold = 200, Bold = 300 };
enum class Style : uint8_t { Regular, Italic };

// One face of a font file.
struct FontFace {
  std::string path;
  int index = 0;          // face index within a collection
  std::string typeface;   // family name as declared (or renamed)
  Style style = Style::Regular;
  Weight weight = Weight::Regular;
};

// The typeface the display faces are registered under.
inline constexpr const char* displayTypeface = "Kelvaro";
// Name of the default proportional family (the wordmark's fallback).
inline constexpr const char* defaultTypeface = "DejaVu Sans";
inline constexpr const char* monoTypeface = "DejaVu Sans Mono";

// Faces whose typeface name does not begin with "."; all of them when that
// would leave none.
std::vector<FontFace> visibleFaces(std::vector<FontFace> faces);
// Parses a font file as a collection, else as a single font: every face.
std::vector<FontFace> parseFontFile(const std::string& path);
// The faces of one display file, every one named "Kelvaro"; empty on failure.
std::vector<FontFace> parseDisplayFile(const std::string& path);
// The first CJK path that yields a face (visibleFaces of it); empty if none.
std::vector<FontFace> loadCJKFrom(const std::vector<std::string>& paths);
// The first family (files bold first) yielding any face.
std::vector<FontFace> loadDisplayFrom(const std::vector<std::vector<std::string>>& families);
// The same over the product's path lists; each does its work once per
// process (concurrent callers wait), later calls return the cached list.
const std::vector<FontFace>& loadCJK();
const std::vector<FontFace>& loadDisplay();
// The built-in path lists (the first entries never exist on this system).
const std::vector<std::string>& cjkPaths();
const std::vector<std::vector<std::string>>& displayFamilies();
// The default proportional and monospaced faces (regular and bold of each).
std::vector<FontFace> defaultFaces();

// The face, among a CJK collection's faces, that draws Simplified Chinese
// ("Noto Sans CJK SC" when present), else the first.
const FontFace* preferredCJK(const std::vector<FontFace>& faces);

// A font description: typeface ("" = the collection's default face), style
// and weight; the size is given with each text.
struct Font {
  std::string typeface;
  Style style = Style::Regular;
  Weight weight = Weight::Regular;
};
// The product wordmark's font: typeface "Kelvaro" when display faces exist,
// else the default proportional family; upright, regular (caller sets weight).
Font wordmarkFont(const std::vector<FontFace>& display);
Font wordmarkFont();

// The font collection a FontMgr draws from.
struct FontCollection {
  std::vector<FontFace> cjk;
  std::vector<FontFace> defaults;
  std::vector<FontFace> display;
  // The product's: loadCJK(), defaultFaces(), loadDisplay().
  static FontCollection system();
};

// A resolved font for drawing and measuring one text run.
struct FontRun {
  ImFont* font = nullptr;  // nullptr when no font could be made
  float emPx = 0;          // requested em in pixels
  float drawSize = 0;      // size to draw the ImFont at (ImGui units)
  float scale = 1;         // drawSize / font's own size
  // Line metrics in pixels for this em (ascent up, descent down, both > 0).
  float ascent = 0;
  float descent = 0;
};

class FontMgr {
 public:
  explicit FontMgr(FontCollection collection);
  ~FontMgr();
  FontMgr(const FontMgr&) = delete;
  FontMgr& operator=(const FontMgr&) = delete;

  // The atlas (owned by the manager); the ImGui context uses it.
  ImFontAtlas* atlas();
  // Builds the atlas with the initial ranges and sizes (call once, before the first frame).
  void build();

  // Resolves a font and em size; notes the size for the next rebuild when
  // it is not built yet (and returns the nearest built size scaled).
  FontRun run(const Font& f, float emPx);
  // Notes the code points of s that the run's font lacks (between frames
  // they are added when some face of the collection has them). True when
  // it lacks none: until the next full packing, s measures the same.
  bool need(const FontRun& r, std::string_view s);
  // Adds code points to every font on the next rebuild (e.g. the program's texts).
  void preload(std::string_view s);
  // True when glyphs or sizes are waiting for a rebuild (also while the
  // worker rasterises them).
  bool dirty() const;
  // True when the next rebuildIfNeeded has work for a frame now: as dirty,
  // less glyphs the worker has not finished (their landing calls the
  // ready callback instead).
  bool wantsFrame() const;
  // Brings the atlas up to date if dirty: new glyphs are added to free
  // space, new sizes rebuild it; returns true when it changed (the
  // renderer uploads what takeTexChange names). Only outside a frame.
  // With the worker on, new glyphs are handed to it and a later call
  // adds them once they are ready.
  bool rebuildIfNeeded();
  // With `on`, new glyphs are rasterised on a worker thread rather than in
  // rebuildIfNeeded (off by default: every rebuild then finishes its glyphs).
  void setGlyphWorker(bool on);
  // Called on the worker's thread when glyphs it rasterised are ready for
  // rebuildIfNeeded; no call is made once this returns with another one.
  void setGlyphsReady(std::function<void()> ready);
  // Hands the glyphs the last frame asked for to the worker, if it is on
  // and idle. Outside a frame.
  void startGlyphs();
  // Waits until the worker's glyphs are ready, so that the next
  // rebuildIfNeeded adds them (start-up's first picture, tests).
  void finishGlyphs();
  // How the atlas texture changed since the last call: all of it (a new
  // texture, maybe of another size) or only rows [from, to).
  struct TexChange {
    bool whole = false;
    int from = 0, to = 0;
  };
  TexChange takeTexChange();
  // The renderer's texture size limit (the atlas is at most this wide).
  void setMaxTextureSize(int px);
  // Number of atlas builds so far (tests use it to see rebuild loops).
  int buildCount() const;
  // The last full packing, unique in the process: until the next one,
  // every glyph a font has keeps its box and advance (new ones only join).
  int packing() const;
  // What a cache of measured text checks, in one call: the two above, and
  // `runs`, which changes whenever what run() returns may change.
  struct Stamp {
    uint64_t runs = 0;
    int builds = 0;
    int packing = 0;
  };
  Stamp stamp() const;

  // The face that the default typeface's first source uses (tests).
  const FontFace* primaryFace() const;
  const FontCollection& collection() const;
  bool hasDisplay() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> d;
};

// ---- measuring and drawing text -------------------------------------

// An ink box (whole pixels): x from the pen start of the line, y from the
// top of the first line's box (baseline − ceil(ascent)). Empty when
// min is not below max on an axis.
struct InkBox {
  int minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool empty() const { return maxX <= minX || maxY <= minY; }
  friend bool operator==(const InkBox&, const InkBox&) = default;
};

enum class TextAlign { Start, Middle, End };

// A label: text laid out in lines within the maximum width, cut at
// maxLines with "…", aligned within the width. Line height is
// ceil(ascent)+ceil(descent) × lineHeight; the first line's box top is y=0.
struct Label {
  Font font;
  float sizeSp = 16;
  Color color{0, 0, 0, 255};  // the shell's widgets give the palette's
  int maxLines = 0;           // 0 = no limit
  TextAlign align = TextAlign::Start;
  float lineHeight = 1.0f;    // scale of the line box
  bool wrapAnywhere = false;  // break at any character, not only at spaces
  // Lays out and draws (records) text; returns its size (width of the
  // widest line, raised to cs.min; baseline of the first line).
  Dims layout(Ctx& ctx, std::string_view text) const;
  // The ink box of the text as layout() draws it (every line, wrapped and
  // cut the same way, each at its own line's place and alignment), in the
  // label's pixels; empty when nothing has ink.
  InkBox ink(Ctx& ctx, std::string_view text) const;
};

// One laid-out line (shared by drawing and ink measurement).
struct TextLine {
  std::string text;   // the line as drawn (with "…" when cut)
  float width = 0;    // pixels
};
// Breaks text into lines like Label::layout (same cut, same "…").
std::vector<TextLine> breakLines(const FontRun& run, std::string_view text, float maxWidth,
                                 int maxLines, bool wrapAnywhere);
// Width in pixels of one line of text (no wrapping).
float textWidth(const FontRun& run, std::string_view text);
// The ink box of the first line, cut to maxWidth with "…" (the glyphs as drawn).
InkBox inkOfLine(const FontRun& run, std::string_view line);

// The primitives below measure and draw with the context's font manager
// (ctx.fonts); the forms that take a FontMgr use that one instead.

// The ink box of text laid out on one line (cut with "…") at the context's
// maximum width. Empty when there is no font manager or the text is empty.
InkBox glyphInk(Ctx& ctx, const Font& font, std::string_view text, float sp);
InkBox glyphInk(Ctx& ctx, FontMgr* fonts, const Font& font, std::string_view text, float sp);

// Vertical shift (pixels) that puts the centre of the text's ink on the
// centre of its line box; samples "国" for an empty text.
int lineInkShift(Ctx& ctx, std::string_view text, float sp);
int lineInkShift(Ctx& ctx, FontMgr* fonts, std::string_view text, float sp);

// A one-line label recorded without drawing, its ink box and its width.
struct InkLabel {
  Recording rec;
  InkBox ink;
  int width = 0;
  int height = 0;
};
InkLabel layoutInkLabel(Ctx& ctx, Weight w, Color col, std::string_view text, float sp);
InkLabel layoutInkLabel(Ctx& ctx, FontMgr* fonts, Weight w, Color col, std::string_view text, float sp);
// Draws text so that its ink box fills the returned box.
Dims layoutInkText(Ctx& ctx, Weight w, Color col, std::string_view text, float sp);
Dims layoutInkText(Ctx& ctx, FontMgr* fonts, Weight w, Color col, std::string_view text, float sp);
// A label with its min width raised to the available width, centred.
Dims layoutCenteredText(Ctx& ctx, std::string_view text, Color col, Weight w, float sp);
Dims layoutCenteredText(Ctx& ctx, FontMgr* fonts, std::string_view text, Color col, Weight w, float sp);

}  // namespace kelvaro::ui
