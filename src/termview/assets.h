// The terminal page and the xterm.js files it loads, embedded at build time.
#pragma once

#include <string_view>

namespace kelvaro::termview::assets {

std::string_view PageHtml();
std::string_view XtermJs();
std::string_view XtermCss();
std::string_view AddonFitJs();

}  // namespace kelvaro::termview::assets
