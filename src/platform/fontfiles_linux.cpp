// The system font lookup through fontconfig.
#include <fontconfig/fontconfig.h>

#include <mutex>

#include "platform/fontfiles.h"

namespace kelvaro::platform {

std::optional<SystemFontFile> SystemFontFor(char32_t cp, bool* failed) {
  static std::mutex m;
  // Held for the whole lookup, so the first load of cfg and the fontconfig calls here run one
  // thread at a time.
  std::lock_guard<std::mutex> lk(m);
  // Loaded again at a later call when loading failed: one failure must not
  // leave the process without its system fonts.
  static FcConfig* cfg = nullptr;
  if (!cfg) cfg = FcInitLoadConfigAndFonts();
  // Reports only the configuration load; a lookup that finds no face leaves it false.
  if (failed) *failed = !cfg;
  if (!cfg) return std::nullopt;
  std::optional<SystemFontFile> out;
  FcPattern* pat = FcPatternCreate();
  FcCharSet* want = FcCharSetCreate();
  FcCharSetAddChar(want, FcChar32(cp));
  FcPatternAddCharSet(pat, FC_CHARSET, want);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // Both substitutions must come before FcFontMatch, which expects a pattern with the
  // configuration's rules and the defaults filled in.
  FcConfigSubstitute(cfg, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  if (FcPattern* match = FcFontMatch(cfg, pat, &res)) {
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    // The matcher returns the closest font even when it lacks the character, so the match's own
    // character set decides.
    if (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetHasChar(has, FcChar32(cp)) &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      SystemFontFile f;
      // The string belongs to match, so it is copied before match is destroyed.
      f.path = reinterpret_cast<const char*>(file);
      f.index = index;
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
        f.family = reinterpret_cast<const char*>(family);
      out = f;
    }
    FcPatternDestroy(match);
  }
  FcCharSetDestroy(want);
  FcPatternDestroy(pat);
  return out;
}

}  // namespace kelvaro::platform
