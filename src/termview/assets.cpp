/*
 * Builds the terminal page, the xterm.js script and stylesheet and the fit addon into the binary
 * and hands them out as string views. Each KELVARO_EMBED line places one file between a begin and
 * an end symbol, and the accessors turn that pair into pointer and length without copying.
 */
#include "termview/assets.h"

// Each file is pulled into .rodata by the assembler; the paths come from the
// build (KELVARO_ASSET_*), so a changed page or xterm file rebuilds this unit.
#define KELVARO_STR2(x) #x
#define KELVARO_STR(x) KELVARO_STR2(x)

// The end label sits before the extra zero byte, so that byte is not part of the length.
#define KELVARO_EMBED(sym, path)                                   \
  __asm__(".section .rodata\n"                                      \
          ".global " #sym "_begin\n"                                \
          ".balign 16\n" #sym "_begin:\n"                           \
          ".incbin \"" path "\"\n"                                  \
          ".global " #sym "_end\n" #sym "_end:\n"                   \
          ".byte 0\n"                                               \
          ".previous\n");                                           \
  extern "C" const char sym##_begin[];                              \
  extern "C" const char sym##_end[];

KELVARO_EMBED(kelvaro_asset_page, KELVARO_ASSET_PAGE)
KELVARO_EMBED(kelvaro_asset_xtermjs, KELVARO_ASSET_XTERMJS)
KELVARO_EMBED(kelvaro_asset_xtermcss, KELVARO_ASSET_XTERMCSS)
KELVARO_EMBED(kelvaro_asset_fitjs, KELVARO_ASSET_FITJS)

namespace kelvaro::termview::assets {
namespace {
// The length comes from the two addresses, so zero bytes inside a file do not cut it short.
std::string_view view(const char* b, const char* e) { return {b, static_cast<size_t>(e - b)}; }
}  // namespace

std::string_view PageHtml() { return view(kelvaro_asset_page_begin, kelvaro_asset_page_end); }
std::string_view XtermJs() { return view(kelvaro_asset_xtermjs_begin, kelvaro_asset_xtermjs_end); }
std::string_view XtermCss() { return view(kelvaro_asset_xtermcss_begin, kelvaro_asset_xtermcss_end); }
std::string_view AddonFitJs() { return view(kelvaro_asset_fitjs_begin, kelvaro_asset_fitjs_end); }

}  // namespace kelvaro::termview::assets
