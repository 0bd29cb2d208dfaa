// The vendor's site and the endpoints document's address: no network here,
// so the launcher's usage text needs nothing of the HTTP stack.
#include "base/text.h"
#include "config/config.h"

#ifndef KELVARO_OFFICIAL_SITE
#error "KELVARO_OFFICIAL_SITE must be set by the build"
#endif

namespace kelvaro::config {

std::string_view OfficialSite() { return KELVARO_OFFICIAL_SITE; }

std::string EndpointsURL() { return endpointsURLFor(OfficialSite()); }

std::string endpointsURLFor(std::string_view siteText) {
  std::string_view site = trimSpace(siteText);
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  return std::string(site) + "/endpoints.json";
}

}  // namespace kelvaro::config
