// Font files, the collection and the ImGui font atlas with lazy glyphs.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fcntl.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "desktop/ui/text.h"
#include "desktop/ui/units.h"
#include "platform/fontfiles.h"

namespace kelvaro::ui {

namespace {

// One FreeType library for parsing and glyph presence checks; FreeType
// objects are not thread-safe, so every use holds this lock.
std::mutex& ftMutex() {
  static std::mutex m;
  return m;
}
FT_Library ftLib() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

Weight weightOf(FT_Face f) {
  int wc = 400;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) wc = os2->usWeightClass;
  else if (f->style_flags & FT_STYLE_FLAG_BOLD) wc = 700;
  if (wc >= 700) return Weight::Bold;
  if (wc >= 600) return Weight::SemiBold;
  if (wc >= 500) return Weight::Medium;
  return Weight::Regular;
}

bool readable(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bool(f);
}

}  // namespace

std::vector<FontFace> visibleFaces(std::vector<FontFace> faces) {
  std::vector<FontFace> out;
  for (auto& f : faces)
    if (f.typeface.empty() || f.typeface[0] != '.') out.push_back(f);
  return out.empty() ? faces : out;
}

std::vector<FontFace> parseFontFile(const std::string& path) {
  std::vector<FontFace> out;
  if (!readable(path)) return out;
  std::lock_guard<std::mutex> lk(ftMutex());
  FT_Library lib = ftLib();
  if (!lib) return out;
  // FreeType opens a collection and a single font alike; num_faces tells.
  // A file that opened for reading but did not parse is tried again: a
  // busy machine can fail an open or a read once.
  FT_Face probe = nullptr;
  for (int attempt = 0; attempt < 3 && FT_New_Face(lib, path.c_str(), 0, &probe) != 0; ++attempt) probe = nullptr;
  if (!probe) return out;
  const long n = probe->num_faces;
  FT_Done_Face(probe);
  for (long i = 0; i < n; ++i) {
    FT_Face f = nullptr;
    for (int attempt = 0; attempt < 3 && FT_New_Face(lib, path.c_str(), i, &f) != 0; ++attempt) f = nullptr;
    if (!f) continue;
    FontFace face;
    face.path = path;
    face.index = int(i);
    face.typeface = f->family_name ? f->family_name : "";
    face.style = (f->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::Italic : Style::Regular;
    face.weight = weightOf(f);
    FT_Done_Face(f);
    out.push_back(std::move(face));
  }
  return out;
}

std::vector<FontFace> parseDisplayFile(const std::string& path) {
  auto faces = parseFontFile(path);
  for (auto& f : faces) f.typeface = displayTypeface;
  return faces;
}

std::vector<FontFace> loadCJKFrom(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    auto faces = parseFontFile(p);
    if (!faces.empty()) return visibleFaces(std::move(faces));
  }
  return {};
}

std::vector<FontFace> loadDisplayFrom(const std::vector<std::vector<std::string>>& families) {
  for (const auto& fam : families) {
    std::vector<FontFace> got;
    for (const auto& file : fam) {
      auto faces = parseDisplayFile(file);
      got.insert(got.end(), faces.begin(), faces.end());
    }
    if (!got.empty()) return got;
  }
  return {};
}

const std::vector<std::string>& cjkPaths() {
  static const std::vector<std::string> p = {
      "C:\\Windows\\Fonts\\msyh.ttc",
      "C:\\Windows\\Fonts\\msyh.ttf",
      "/System/Library/Fonts/Hiragino Sans GB.ttc",
      "/System/Library/Fonts/PingFang.ttc",
      "/System/Library/Fonts/STHeiti Medium.ttc",
      "/System/Library/Fonts/Supplemental/Songti.ttc",
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
  };
  return p;
}

const std::vector<std::vector<std::string>>& displayFamilies() {
  static const std::vector<std::vector<std::string>> f = {
      {"C:\\Windows\\Fonts\\georgiab.ttf", "C:\\Windows\\Fonts\\georgia.ttf"},
      {"C:\\Windows\\Fonts\\cambriab.ttf", "C:\\Windows\\Fonts\\cambria.ttc"},
      {"C:\\Windows\\Fonts\\palab.ttf", "C:\\Windows\\Fonts\\pala.ttf"},
      {"/System/Library/Fonts/Supplemental/Georgia Bold.ttf", "/System/Library/Fonts/Supplemental/Georgia.ttf"},
      {"/Library/Fonts/Georgia Bold.ttf", "/Library/Fonts/Georgia.ttf"},
      {"/System/Library/Fonts/Supplemental/Palatino.ttc"},
      {"/Library/Fonts/Palatino.ttc"},
      {"/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
       "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
  };
  return f;
}

const std::vector<FontFace>& loadCJK() {
  static std::once_flag once;
  static std::vector<FontFace> faces;
  std::call_once(once, [] { faces = loadCJKFrom(cjkPaths()); });
  return faces;
}

const std::vector<FontFace>& loadDisplay() {
  static std::once_flag once;
  static std::vector<FontFace> faces;
  std::call_once(once, [] { faces = loadDisplayFrom(displayFamilies()); });
  return faces;
}

std::vector<FontFace> defaultFaces() {
  std::vector<FontFace> out;
  for (const char* f : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"}) {
    auto faces = parseFontFile(f);
    out.insert(out.end(), faces.begin(), faces.end());
  }
  return out;
}

const FontFace* preferredCJK(const std::vector<FontFace>& faces) {
  for (const auto& f : faces)
    if (f.typeface == "Noto Sans CJK SC") return &f;
  for (const auto& f : faces)
    if (f.typeface.find(" SC") != std::string::npos) return &f;
  return faces.empty() ? nullptr : &faces.front();
}

Font wordmarkFont(const std::vector<FontFace>& display) {
  Font f;
  f.typeface = display.empty() ? defaultTypeface : displayTypeface;
  return f;
}

Font wordmarkFont() { return wordmarkFont(loadDisplay()); }

// A face of the installed system fonts that has the code point: the
// fallback for characters the collection lacks. `failed` tells a query
// that could not be made (no configuration) from one that found nothing.
static std::optional<FontFace> systemFaceFor(uint32_t cp, bool* failed = nullptr) {
  auto file = platform::SystemFontFor(char32_t(cp), failed);
  if (!file) return std::nullopt;
  FontFace f;
  f.path = std::move(file->path);
  f.index = file->index;
  f.typeface = std::move(file->family);
  return f;
}

FontCollection FontCollection::system() { return {loadCJK(), defaultFaces(), loadDisplay()}; }

// ---------------------------------------------------------------------

namespace {

enum Family { FamDefault = 0, FamMono = 1, FamDisplay = 2 };

// New characters rasterised between two frames at most.
constexpr size_t kGlyphsPerFrame = 24;

struct FontKey {
  int family;
  int weight;
  int px;
  auto tie() const { return std::tie(family, weight, px); }
  bool operator<(const FontKey& o) const { return tie() < o.tie(); }
};

struct Source {
  FontFace face;
  bool synthBold = false;
};

// A font file mapped read-only: FreeType reads only the tables and glyphs
// it needs, and a CJK collection of tens of megabytes is neither copied nor
// kept twice in memory.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const uint8_t*>(p);
        size_ = size_t(st.st_size);
      }
    }
    ::close(fd);
  }
  MappedFile(MappedFile&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Ranges for ImGui (inclusive pairs, zero-terminated) straight from sorted
// code points: the range builder would scan every bit of the 16-bit plane.
void rangesOf(const std::set<uint32_t>& cps, ImVector<ImWchar>& out) {
  out.clear();
  for (auto it = cps.begin(); it != cps.end();) {
    const uint32_t lo = *it;
    uint32_t hi = lo;
    for (++it; it != cps.end() && *it == hi + 1; ++it) hi = *it;
    out.push_back(ImWchar(lo));
    out.push_back(ImWchar(hi));
  }
  out.push_back(0);
}

// The lookup tables of `f` brought up to date with its glyphs from `first`
// on, as BuildLookupTable would leave them, without rebuilding the tables
// of the whole plane.
void indexNewGlyphs(ImFont* f, int first) {
  for (int i = first; i < f->Glyphs.Size; ++i) {
    const int cp = int(f->Glyphs[i].Codepoint);
    if (cp >= f->IndexLookup.Size) {
      const int old = f->IndexAdvanceX.Size;
      f->GrowIndex(cp + 1);
      for (int c = old; c < f->IndexAdvanceX.Size; ++c) f->IndexAdvanceX[c] = f->FallbackAdvanceX;
    }
    f->IndexAdvanceX[cp] = f->Glyphs[i].AdvanceX;
    f->IndexLookup[cp] = ImWchar(i);
    const int page = cp / 4096;
    f->Used4kPagesMap[page >> 3] |= ImU8(1 << (page & 7));
  }
  auto firstOf = [&](std::initializer_list<ImWchar> cs) {
    for (ImWchar c : cs)
      if (f->FindGlyphNoFallback(c)) return c;
    return ImWchar(-1);
  };
  if (f->EllipsisChar == ImWchar(-1)) f->EllipsisChar = firstOf({ImWchar(0x2026), ImWchar(0x0085)});
  if (f->DotChar == ImWchar(-1)) f->DotChar = firstOf({ImWchar('.'), ImWchar(0xFF0E)});
  // The glyph vector may have moved; the fallback character stays.
  if (const ImFontGlyph* g = f->FindGlyphNoFallback(f->FallbackChar)) f->FallbackGlyph = g;
  f->DirtyLookupTables = false;
}

// One glyph as ImGui's FreeType builder draws it into a full atlas (its
// size rule, light hinting, its emboldening, its metrics), so a glyph
// added later is the glyph a full build would have made.
struct Raster {
  int w = 0, h = 0, left = 0, top = 0;
  float advance = 0;
  std::vector<unsigned char> alpha;  // w * h
};

bool sizeFace(FT_Face face, float sizePx) {
  FT_Size_RequestRec req{};
  req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
  req.height = FT_Long(uint32_t(sizePx)) * 64;
  return FT_Request_Size(face, &req) == 0;
}

bool rasterise(FT_Face face, FT_UInt index, bool bold, Raster& out) {
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (bold) FT_GlyphSlot_Embolden(slot);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  out.w = int(bm.width);
  out.h = int(bm.rows);
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.advance = float(((slot->advance.x + 63) & -64) / 64);
  out.alpha.resize(size_t(out.w) * size_t(out.h));
  if (out.w > 0 && out.h > 0) {
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    const unsigned char* row = bm.buffer;
    for (int r = 0; r < out.h; ++r, row += bm.pitch) std::copy_n(row, out.w, out.alpha.data() + size_t(r) * out.w);
  }
  return true;
}

// New glyphs for the fonts built so far: what the UI thread resolved (each
// font's sources, their faces and sizes, the code points it lacks) and the
// bitmaps that rasterising them made. Off the UI thread only the faces
// (under ftMutex) and this are touched: `out` and `ok` are written before
// `done`, and read after it.
struct GlyphJob {
  struct Src {
    FT_Face face = nullptr;
    float sizePx = 0;
    bool bold = false;
  };
  struct Dst {
    ImFont* font = nullptr;  // the UI thread's
    float offY = 0;
    std::vector<uint32_t> lacks;  // of the batch, in code point order
    std::vector<Src> srcs;        // the sources the full build merges, in order
  };
  struct Out {
    size_t dst;
    ImWchar cp;
    Raster r;
  };
  std::vector<uint32_t> batch;
  std::vector<Dst> dsts;  // every font built, in key order
  int pad = 0;
  std::vector<Out> out;   // in the order the full build adds them
  bool ok = true;         // false: a face would not take its charmap or size
  std::atomic<bool> done{false};
  std::atomic<bool> cancelled{false};
};

// Each font's new glyphs, each from the first of its sources that has it.
// FreeType is held one glyph at a time: a frame that needs it meanwhile
// (a new character to look up) waits for one glyph, not for the batch.
void rasteriseJob(GlyphJob& j) {
  std::vector<uint32_t> left, mine, rest;
  for (size_t di = 0; di < j.dsts.size(); ++di) {
    const GlyphJob::Dst& d = j.dsts[di];
    left = d.lacks;
    for (const GlyphJob::Src& s : d.srcs) {
      if (left.empty()) break;
      if (j.cancelled.load(std::memory_order_relaxed)) return;
      mine.clear();
      rest.clear();
      {
        std::lock_guard<std::mutex> lk(ftMutex());
        if (!s.face || FT_Select_Charmap(s.face, FT_ENCODING_UNICODE) != 0) {
          j.ok = false;
          return;
        }
        for (uint32_t cp : left) (FT_Get_Char_Index(s.face, cp) != 0 ? mine : rest).push_back(cp);
      }
      left.swap(rest);
      for (uint32_t cp : mine) {
        if (j.cancelled.load(std::memory_order_relaxed)) return;
        Raster r;
        bool drawn;
        {
          // Sized under the same lock: the face is shared, and sizing is a
          // small part of a glyph's cost.
          std::lock_guard<std::mutex> lk(ftMutex());
          if (!sizeFace(s.face, s.sizePx)) {
            j.ok = false;
            return;
          }
          drawn = rasterise(s.face, FT_Get_Char_Index(s.face, cp), s.bold, r);
        }
        // A glyph that does not load is left out, as the full build does.
        if (!drawn || (r.w == 0 && r.h == 0 && j.pad == 0)) continue;
        j.out.push_back({di, ImWchar(cp), std::move(r)});
      }
    }
  }
}

}  // namespace

struct FontMgr::Impl {
  FontCollection col;
  ImFontAtlas atlas;
  std::map<std::string, MappedFile> files;
  std::map<std::pair<std::string, int>, FT_Face> ftFaces;
  std::map<FontKey, ImFont*> built;
  std::set<FontKey> wanted;
  std::set<FontKey> used;          // asked for since the last build
  std::set<uint32_t> glyphs;   // code points every font carries
  std::set<uint32_t> pending;  // of those, not in the atlas yet
  std::set<uint32_t> absent;   // no face has them
  ImVector<ImWchar> ranges;
  bool dirtyFlag = false;
  bool full = true;            // the next change packs the whole atlas again
  int builds = 0;
  int packing = 0;
  // Fonts resolved since `used` was last cleared and `built` last changed:
  // a frame asks for the same few (family, weight, size) hundreds of times.
  struct RunSlot {
    FontKey key{-1, 0, 0};
    ImFont* font = nullptr;
    uint64_t epoch = 0;
  };
  std::array<RunSlot, 8> runSlots{};
  size_t runNext = 0;
  uint64_t epoch = 1;  // bumped before `used` is cleared or `built` changes
  // A band of the atlas that the last full build left empty, filled shelf
  // by shelf with the glyphs that come later.
  IRect room;
  int roomRows = 128;
  int shelfX = 0, shelfY = 0, shelfH = 0;
  // The texture's change since the renderer last took it.
  FontMgr::TexChange change;
  int maxTexture = 4096;
  std::vector<FontFace> cjkVariants;  // the CJK face and its weight siblings
  FontFace primary;
  std::vector<FontFace> fallbacks;  // system faces for what the collection lacks
  // New glyphs rasterised on a thread of their own (the window's choice).
  bool useWorker = false;
  std::map<FontKey, std::vector<GlyphJob::Src>> keySources;  // since the last packing
  std::shared_ptr<GlyphJob> job;  // handed to the worker, not added yet
  std::thread worker;
  std::mutex wm;
  std::condition_variable wcv;
  std::shared_ptr<GlyphJob> queued;  // for the worker to take
  bool stopping = false;
  std::function<void()> ready;

  ~Impl() {
    stopWorker();
    disownFontData();
    std::lock_guard<std::mutex> lk(ftMutex());
    for (auto& [k, f] : ftFaces)
      if (f) FT_Done_Face(f);
  }

  // Only what opened is kept: a face or file that failed once (a busy
  // machine, a file being replaced) is tried again when next asked for.
  FT_Face ft(const FontFace& f) {
    auto key = std::make_pair(f.path, f.index);
    auto it = ftFaces.find(key);
    if (it != ftFaces.end()) return it->second;
    FT_Face face = nullptr;
    if (!ftLib() || FT_New_Face(ftLib(), f.path.c_str(), f.index, &face) != 0) return nullptr;
    ftFaces[key] = face;
    return face;
  }

  const MappedFile* bytes(const std::string& path) {
    auto it = files.find(path);
    if (it == files.end()) {
      MappedFile m(path);
      if (!m.size()) return nullptr;
      it = files.emplace(path, std::move(m)).first;
    }
    return &it->second;
  }

  // The CJK face of the preferred typeface and its sibling files by weight
  // (Debian ships Regular and Bold collections side by side).
  void findCJKVariants() {
    const FontFace* base = preferredCJK(col.cjk);
    if (!base) return;
    cjkVariants.push_back(*base);
    for (const char* w : {"Medium", "Bold"}) {
      std::string p = base->path;
      auto pos = p.find("-Regular.");
      if (pos == std::string::npos) break;
      p.replace(pos, 8, std::string("-") + w);
      for (auto& f : parseFontFile(p))
        if (f.typeface == base->typeface) cjkVariants.push_back(f);
    }
  }

  // The face nearest in weight; between two equally near ones, semibold and
  // heavier take the heavier (semibold draws with the bold face).
  static const FontFace* closest(const std::vector<const FontFace*>& faces, Weight w) {
    const FontFace* best = nullptr;
    int bestD = 1 << 30;
    for (auto* f : faces) {
      if (f->style != Style::Regular) continue;
      int d = std::abs(int(f->weight) - int(w));
      if (d < bestD || (d == bestD && best && int(w) >= int(Weight::SemiBold) && int(f->weight) > int(best->weight))) {
        bestD = d;
        best = f;
      }
    }
    return best;
  }

  Source source(const FontFace* f, Weight w) {
    Source s{*f, false};
    s.synthBold = int(w) >= int(Weight::SemiBold) && int(f->weight) < int(Weight::SemiBold);
    return s;
  }

  std::vector<Source> chain(int family, Weight w) {
    std::vector<Source> out;
    auto pick = [&](const std::vector<const FontFace*>& faces) {
      if (auto* f = closest(faces, w)) out.push_back(source(f, w));
    };
    std::vector<const FontFace*> cjk, prop, mono, disp;
    for (auto& f : cjkVariants) cjk.push_back(&f);
    for (auto& f : col.defaults) (f.typeface == monoTypeface ? mono : prop).push_back(&f);
    for (auto& f : col.display) disp.push_back(&f);
    if (family == FamMono) pick(mono);
    if (family == FamDisplay) pick(disp);
    pick(cjk);
    pick(prop);
    for (auto& f : fallbacks) out.push_back({f, false});
    return out;
  }

  float calibrated(const FontFace& f, float em) {
    FT_Face face = ft(f);
    if (!face || face->units_per_EM == 0) return em;
    return em * float(face->ascender - face->descender) / float(face->units_per_EM);
  }

  // `unsure` is set when a face could not be opened to look.
  bool anyFaceHas(uint32_t cp, bool* unsure) {
    std::vector<const FontFace*> all;
    for (auto& f : cjkVariants) all.push_back(&f);
    for (auto& f : col.defaults) all.push_back(&f);
    for (auto& f : col.display) all.push_back(&f);
    for (auto& f : fallbacks) all.push_back(&f);
    for (auto* f : all) {
      FT_Face face = ft(*f);
      if (!face) *unsure = true;
      if (face && FT_Get_Char_Index(face, cp) != 0) return true;
    }
    return false;
  }

  // The atlas is handed the mapped bytes as its own, or it would copy every
  // file once per font and size at each build; they are taken back before
  // it frees its inputs.
  void disownFontData() { disownFontData(atlas); }
  void disownFontData(ImFontAtlas& a) {
    for (ImFontConfig& c : a.ConfigData)
      for (auto& [path, file] : files)
        if (c.FontData == file.data()) c.FontDataOwnedByAtlas = false;
  }

  static void setBuilder(ImFontAtlas& a, int maxTex) {
    a.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    a.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    a.TexDesiredWidth = std::min(4096, maxTex);
  }

  // The font of one key in `into`: its chain of sources merged, each over
  // `glyphRanges`. Null when no source file could be read.
  ImFont* addKey(ImFontAtlas& into, const FontKey& k, const ImWchar* glyphRanges) {
    auto srcs = chain(k.family, Weight(k.weight));
    ImFont* font = nullptr;
    bool first = true;
    for (auto& s : srcs) {
      const MappedFile* data = bytes(s.face.path);
      if (!data) continue;
      ImFontConfig cfg;
      cfg.FontData = const_cast<uint8_t*>(data->data());
      cfg.FontDataSize = int(data->size());
      cfg.FontDataOwnedByAtlas = true;  // or the atlas copies it; taken back in disownFontData
      cfg.FontNo = s.face.index;
      cfg.SizePixels = calibrated(s.face, float(k.px));
      cfg.MergeMode = !first;
      cfg.GlyphRanges = glyphRanges;
      cfg.OversampleH = 1;
      cfg.OversampleV = 1;
      cfg.FontBuilderFlags = s.synthBold ? ImGuiFreeTypeBuilderFlags_Bold : 0;
      std::snprintf(cfg.Name, sizeof(cfg.Name), "%s %d %dpx", s.face.typeface.c_str(), k.weight, k.px);
      ImFont* f = into.AddFont(&cfg);
      if (first) font = f;
      first = false;
    }
    return font;
  }

  // Sizes nobody asked for since the last change go (a scale change
  // would otherwise keep every old size).
  void dropUnused() {
    ++epoch;
    if (used.empty()) return;
    wanted = used;
    used.clear();
  }

  // The next batch of pending glyphs for the fonts built: each font's
  // sources as a full build merges them (those whose file maps), their
  // faces kept open and their sizes. False when only a full build will do.
  // Under ftMutex.
  bool prepareJob(GlyphJob& j) {
    dropUnused();
    for (auto it = built.begin(); it != built.end();)
      it = wanted.count(it->first) ? std::next(it) : built.erase(it);
    for (const FontKey& k : wanted)
      if (!built.count(k)) return false;
    if (built.empty() || !atlas.TexPixelsAlpha8 || !room.width()) return false;
    // A frame's worth at a time: a page full of new characters gets them
    // over a few frames rather than one long stall.
    for (uint32_t cp : pending) {
      if (j.batch.size() >= kGlyphsPerFrame) break;
      j.batch.push_back(cp);
    }
    j.pad = atlas.TexGlyphPadding;
    for (auto& [k, dst] : built) {
      GlyphJob::Dst d;
      d.font = dst;
      d.offY = float(int(dst->Ascent + 0.5f));
      for (uint32_t cp : j.batch)
        if (!dst->FindGlyphNoFallback(ImWchar(cp))) d.lacks.push_back(cp);
      if (!d.lacks.empty()) d.srcs = sourcesOf(k);
      j.dsts.push_back(std::move(d));
    }
    return true;
  }

  // The sources of a key's glyphs, resolved once per packing (the chains
  // change only with one). A face that does not open ends the list: the
  // job fails there, if it gets that far, and the atlas is packed again.
  const std::vector<GlyphJob::Src>& sourcesOf(const FontKey& k) {
    auto it = keySources.find(k);
    if (it != keySources.end()) return it->second;
    std::vector<GlyphJob::Src> out;
    for (const Source& s : chain(k.family, Weight(k.weight))) {
      if (!bytes(s.face.path)) continue;
      FT_Face face = ft(s.face);
      out.push_back({face, face ? calibrated(s.face, float(k.px)) : 0.0f, s.synthBold});
      if (!face) break;
    }
    return keySources.emplace(k, std::move(out)).first->second;
  }

  // A rasterised batch into the free space of the atlas; the glyphs
  // already there stay where they are. False, with nothing changed, when
  // they do not fit or a face could not be read.
  bool applyJob(GlyphJob& j) {
    if (!j.ok) return false;
    unsigned char* a8 = atlas.TexPixelsAlpha8;
    const int W = atlas.TexWidth, H = atlas.TexHeight, pad = j.pad;
    int x = shelfX, y = shelfY, rowH = shelfH;
    std::vector<std::pair<int, int>> at(j.out.size());
    for (size_t i = 0; i < j.out.size(); ++i) {
      const Raster& r = j.out[i].r;
      if (r.w <= 0 || r.h <= 0) continue;
      if (x + r.w > room.x1) {
        x = room.x0;
        y += rowH;
        rowH = 0;
      }
      if (x + r.w > room.x1 || y + r.h > room.y1) {
        roomRows = std::min(roomRows * 2, 2048);  // the next packing keeps more
        return false;
      }
      at[i] = {x, y};
      x += r.w + pad;
      rowH = std::max(rowH, r.h + pad);
    }
    std::vector<std::pair<ImFont*, int>> firstNew;  // (font, its first glyph added now)
    for (const GlyphJob::Dst& d : j.dsts) firstNew.emplace_back(d.font, d.font->Glyphs.Size);
    unsigned int* rgba = atlas.TexPixelsRGBA32;
    int from = H, to = 0;
    for (size_t i = 0; i < j.out.size(); ++i) {
      const GlyphJob::Out& o = j.out[i];
      const GlyphJob::Dst& d = j.dsts[o.dst];
      const Raster& r = o.r;
      const auto [dx, dy] = at[i];
      float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
      if (r.w > 0 && r.h > 0) {
        for (int row = 0; row < r.h; ++row) {
          const unsigned char* in = r.alpha.data() + size_t(row) * r.w;
          std::copy_n(in, r.w, a8 + size_t(dy + row) * W + dx);
          if (rgba)
            for (int c = 0; c < r.w; ++c) rgba[size_t(dy + row) * W + dx + c] = IM_COL32(255, 255, 255, in[c]);
        }
        u0 = float(dx) * atlas.TexUvScale.x;
        v0 = float(dy) * atlas.TexUvScale.y;
        u1 = float(dx + r.w) * atlas.TexUvScale.x;
        v1 = float(dy + r.h) * atlas.TexUvScale.y;
        from = std::min(from, dy);
        to = std::max(to, dy + r.h);
      }
      const float x0 = float(r.left), y0 = float(-r.top) + d.offY;
      d.font->AddGlyph(nullptr, o.cp, x0, y0, x0 + float(r.w), y0 + float(r.h), u0, v0, u1, v1, r.advance);
    }
    for (auto& [dst, first] : firstNew) indexNewGlyphs(dst, first);
    shelfX = x;
    shelfY = y;
    shelfH = rowH;
    if (from < to && !change.whole) {
      change.from = change.to > change.from ? std::min(change.from, from) : from;
      change.to = std::max(change.to, to);
    }
    for (uint32_t cp : j.batch) pending.erase(cp);
    ++builds;
    dirtyFlag = !pending.empty() || full;
    return true;
  }

  // ---- the glyph worker: one job at a time, handed over under wm ----

  void handOver(std::shared_ptr<GlyphJob> j) {
    job = j;
    {
      std::lock_guard<std::mutex> lk(wm);
      queued = std::move(j);
      if (!worker.joinable()) worker = std::thread([this] { work(); });
    }
    wcv.notify_all();
  }

  void work() {
    std::unique_lock<std::mutex> lk(wm);
    for (;;) {
      wcv.wait(lk, [&] { return stopping || queued; });
      if (stopping) return;
      std::shared_ptr<GlyphJob> j = std::move(queued);
      lk.unlock();
      rasteriseJob(*j);
      lk.lock();
      j->done.store(true, std::memory_order_release);
      wcv.notify_all();
      // Under wm: once setGlyphsReady returns, the old callback is not called.
      if (!j->cancelled.load() && ready) ready();
    }
  }

  void waitForJob() {
    if (!job) return;
    std::unique_lock<std::mutex> lk(wm);
    wcv.wait(lk, [&] { return job->done.load(std::memory_order_acquire); });
  }

  // A full build makes whatever the job was for: its result goes unused.
  void dropJob() {
    if (!job) return;
    job->cancelled.store(true);
    job.reset();
  }

  void stopWorker() {
    {
      std::lock_guard<std::mutex> lk(wm);
      stopping = true;
      if (job) job->cancelled.store(true);
    }
    wcv.notify_all();
    if (worker.joinable()) worker.join();
  }

  // Where later glyphs go: a band the build keeps empty for them.
  void startShelves(int rect) {
    room = {};
    if (rect >= 0) {
      const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(rect);
      if (r->IsPacked()) room = {int(r->X), int(r->Y), int(r->X) + int(r->Width), int(r->Y) + int(r->Height)};
    }
    shelfX = room.x0;
    shelfY = room.y0;
    shelfH = 0;
  }

  void rebuild() {
    dropJob();
    keySources.clear();
    dropUnused();
    disownFontData();
    atlas.Clear();
    built.clear();
    rangesOf(glyphs, ranges);
    setBuilder(atlas, maxTexture);
    std::vector<std::pair<FontKey, ImFont*>> made;
    for (const FontKey& k : wanted)
      if (ImFont* font = addKey(atlas, k, ranges.Data)) made.emplace_back(k, font);
    const int roomRect = atlas.AddCustomRectRegular(atlas.TexDesiredWidth - 2 * atlas.TexGlyphPadding, roomRows);
    if (made.empty()) {
      // No font file at all: ImGui's built-in face keeps text visible.
      ImFontConfig cfg;
      cfg.SizePixels = 13;
      ImFont* f = atlas.AddFontDefault(&cfg);
      made.emplace_back(FontKey{FamDefault, 0, 13}, f);
    }
    atlas.Build();
    for (auto& [k, f] : made) built[k] = f;
    startShelves(roomRect);
    change = {true, 0, atlas.TexHeight};
    pending.clear();
    full = false;
    ++builds;
    static std::atomic<int> packings{0};
    packing = ++packings;
    dirtyFlag = false;
  }
};

FontMgr::FontMgr(FontCollection collection) : d(new Impl) {
  d->col = std::move(collection);
  d->findCJKVariants();
  auto addRange = [&](uint32_t a, uint32_t b) {
    for (uint32_t c = a; c <= b; ++c) d->glyphs.insert(c);
  };
  addRange(0x20, 0x7E);
  addRange(0xA0, 0xFF);
  addRange(0x2000, 0x206F);  // general punctuation: "…", "•", quotes
  addRange(0x3000, 0x303F);  // CJK symbols and punctuation
  addRange(0xFF00, 0xFFEF);  // full-width forms
  d->glyphs.insert(0xFFFD);
  d->wanted.insert(FontKey{FamDefault, 0, 16});
  d->dirtyFlag = true;
  d->full = true;
}

FontMgr::~FontMgr() = default;

ImFontAtlas* FontMgr::atlas() { return &d->atlas; }

void FontMgr::build() {
  std::lock_guard<std::mutex> lk(ftMutex());
  d->rebuild();
}

static int familyOf(const FontMgr::Impl& d, const Font& f) {
  if (f.typeface.empty()) return FamDefault;  // most text: no name to compare
  if (f.typeface == displayTypeface && !d.col.display.empty()) return FamDisplay;
  if (f.typeface == monoTypeface || f.typeface == "monospace") return FamMono;
  return FamDefault;
}

FontRun FontMgr::run(const Font& f, float emPx) {
  FontRun r;
  int px = std::max(1, roundPx(emPx));  // as std::lround, without the library call
  FontKey k{familyOf(*d, f), int(f.weight), px};
  r.emPx = emPx;
  ImFont* font = nullptr;
  float builtPx = 0;
  const uint64_t epoch = d->epoch;
  for (const auto& slot : d->runSlots)  // the size first: it tells most slots apart
    if (slot.key.px == px && slot.key.weight == k.weight && slot.key.family == k.family && slot.epoch == epoch) {
      font = slot.font;
      builtPx = float(px);
      break;
    }
  if (!font) {
    d->used.insert(k);
    auto it = d->built.find(k);
    if (it != d->built.end()) {
      font = it->second;
      builtPx = float(px);
      d->runSlots[d->runNext++ % d->runSlots.size()] = {k, font, d->epoch};
    } else {
      if (d->wanted.insert(k).second) d->dirtyFlag = d->full = true;
      // Until the next rebuild: the nearest size of the same family and weight.
      int bestD = 1 << 30;
      for (auto& [bk, bf] : d->built) {
        int dist = std::abs(bk.px - px) + (bk.family != k.family ? 10000 : 0) + (bk.weight != k.weight ? 1000 : 0);
        if (dist < bestD) {
          bestD = dist;
          font = bf;
          builtPx = float(bk.px);
        }
      }
    }
  }
  if (!font) return r;
  r.font = font;
  r.scale = builtPx > 0 ? float(px) / builtPx : 1.0f;
  r.drawSize = font->FontSize * r.scale;
  r.ascent = font->Ascent * r.scale;
  r.descent = -font->Descent * r.scale;
  return r;
}

bool FontMgr::need(const FontRun& r, std::string_view s) {
  if (!r.font) return false;
  bool whole = true;
  size_t i = 0;
  std::unique_lock<std::mutex> lk(ftMutex(), std::defer_lock);
  while (i < s.size()) {
    char32_t cp = decodeUtf8(s, i);
    if (cp < 0x20 || cp > 0xFFFF) continue;  // 16-bit ImWchar: beyond the BMP draws the fallback
    if (r.font->FindGlyphNoFallback(ImWchar(cp))) continue;
    whole = false;
    if (d->glyphs.count(cp) || d->absent.count(cp)) continue;
    if (!lk.owns_lock()) lk.lock();
    bool unsure = false;
    if (d->anyFaceHas(cp, &unsure)) {
      d->glyphs.insert(cp);
      d->pending.insert(cp);
      d->dirtyFlag = true;
    } else if (auto f = systemFaceFor(cp, &unsure); f && d->ft(*f) && FT_Get_Char_Index(d->ft(*f), cp) != 0) {
      // The collection lacks it; an installed system face draws it. The
      // chains change: every font is packed again with it.
      d->fallbacks.push_back(*f);
      d->glyphs.insert(cp);
      d->dirtyFlag = d->full = true;
    } else if (!unsure) {
      // Only a definite answer is kept; a face that could not be opened
      // is looked at again the next time the character is drawn.
      d->absent.insert(cp);
    }
  }
  return whole;
}

void FontMgr::preload(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = decodeUtf8(s, i);
    if (cp < 0x20 || cp > 0xFFFF) continue;
    if (d->glyphs.insert(cp).second) {
      d->pending.insert(cp);
      d->dirtyFlag = true;
    }
  }
}

bool FontMgr::dirty() const { return d->dirtyFlag; }

bool FontMgr::wantsFrame() const {
  if (!d->dirtyFlag) return false;
  return d->full || !d->job || d->job->done.load(std::memory_order_acquire);
}

bool FontMgr::rebuildIfNeeded() {
  if (!d->dirtyFlag) return false;
  // New glyphs go into free space; new sizes, new sources or a full atlas
  // pack everything again.
  bool repack = d->full;
  if (d->job && !repack) {
    if (!d->job->done.load(std::memory_order_acquire)) {
      if (d->useWorker) return false;  // its landing asks for the frame
      d->waitForJob();
    }
    std::shared_ptr<GlyphJob> j = std::move(d->job);
    if (d->applyJob(*j)) return true;
    repack = true;
  }
  std::unique_lock<std::mutex> lk(ftMutex());
  if (!repack) {
    auto j = std::make_shared<GlyphJob>();
    if (d->prepareJob(*j)) {
      if (d->useWorker) {
        d->handOver(std::move(j));
        return false;
      }
      lk.unlock();
      rasteriseJob(*j);
      if (d->applyJob(*j)) return true;
      lk.lock();
    }
  }
  d->rebuild();
  return true;
}

void FontMgr::setGlyphWorker(bool on) { d->useWorker = on; }

void FontMgr::setGlyphsReady(std::function<void()> ready) {
  std::lock_guard<std::mutex> lk(d->wm);
  d->ready = std::move(ready);
}

void FontMgr::startGlyphs() {
  if (!d->useWorker || !d->dirtyFlag || d->full || d->job || d->pending.empty()) return;
  std::lock_guard<std::mutex> lk(ftMutex());
  auto j = std::make_shared<GlyphJob>();
  if (d->prepareJob(*j)) d->handOver(std::move(j));
  else d->full = true;  // the next frame packs everything again
}

void FontMgr::finishGlyphs() { d->waitForJob(); }

FontMgr::TexChange FontMgr::takeTexChange() { return std::exchange(d->change, TexChange{}); }

void FontMgr::setMaxTextureSize(int px) {
  if (px > 0 && px != d->maxTexture) {
    d->maxTexture = px;
    d->dirtyFlag = d->full = true;
  }
}

int FontMgr::buildCount() const { return d->builds; }

int FontMgr::packing() const { return d->packing; }

FontMgr::Stamp FontMgr::stamp() const { return {d->epoch, d->builds, d->packing}; }

const FontFace* FontMgr::primaryFace() const {
  auto srcs = d->chain(FamDefault, Weight::Regular);
  if (srcs.empty()) return nullptr;
  d->primary = srcs.front().face;
  return &d->primary;
}

const FontCollection& FontMgr::collection() const { return d->col; }

bool FontMgr::hasDisplay() const { return !d->col.display.empty(); }

}  // namespace kelvaro::ui
