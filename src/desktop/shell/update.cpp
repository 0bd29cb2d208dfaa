// The update check and the version shown.
#include "base/text.h"
#include "config/config.h"
#include "desktop/shell/app.h"

namespace kelvaro::desktop {

// Asks the service for the published version and raises updateAvailable only when AppVersion sorts
// below it; without a client or an answer the flag keeps its value.
void App::fetchPublishedVersion() {
  if (!client) return;
  auto v = client->Version(service::deadlineIn(kNoticeDeadline));
  if (!v || !config::VersionLess(config::AppVersion, *v)) return;
  {
    std::lock_guard lock(mu);
    updateAvailable = true;
  }
  invalidate();
}

Status App::openURL(const std::string& addr) {
  std::string a(trimSpace(addr));
  if (a.empty()) return {};
  if (!opener) return Error("无法打开浏览器");
  return opener(a);
}

Status App::openOfficialSite() { return openURL(std::string(config::OfficialSite())); }

std::string shownVersionOf(std::string_view version) {
  std::string_view v = trimSpace(version);
  // One prefix letter of each case is dropped, lowercase first, so " V1.4 " and "1.4" both show as
  // "v1.4", and empty text shows as "v".
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  if (!v.empty() && v.front() == 'V') v.remove_prefix(1);
  return "v" + std::string(v);
}

std::string shownVersion() { return shownVersionOf(config::AppVersion); }

}  // namespace kelvaro::desktop
