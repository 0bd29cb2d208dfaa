// The host screens in the home frame's table of pages and dialogs.
#include "base/text.h"
#include "desktop/hosts/hosts.h"
#include "desktop/shell/home_parts.h"

namespace kelvaro::desktop {

namespace {

// The router hands the snapshot's hosts unfiltered (no copy), the search
// is applied here so that a blank one costs nothing.
Dims servers(App& a, const Theme& th, ui::Ctx& ctx, const std::vector<Term>& all) {
  const std::string q = a.searchEd.text();
  if (trimSpace(lowerText(q)).empty()) return layoutServerGrid(a, th, ctx, all);
  const Shared<Term> shown = filterTerms(Shared<Term>(all), q);
  return layoutServerGrid(a, th, ctx, shown.vec());
}
Dims hosts(App& a, const Theme& th, ui::Ctx& ctx, snap& s) { return layoutHosts(a, th, ctx, s); }
Dims addModal(App& a, const Theme& th, ui::Ctx& ctx, snap& s) { return layoutAddModal(a, th, ctx, s); }
Dims splitModal(App& a, const Theme& th, ui::Ctx& ctx, snap& s) { return layoutSplitModal(a, th, ctx, s); }
Dims hostConfirm(App& a, const Theme& th, ui::Ctx& ctx) {
  const snap s = a.snapshot();
  return layoutHostConfirm(a, th, ctx, s);
}

}  // namespace

void fillHostParts(HomeParts& parts) {
  parts.finishSplitConnect = &finishSplitConnect;
  // The tab's opening: an empty selection, and the form closed with its password wiped.
  parts.clearSplitSel = &openSplit;
  parts.filterTerms = nullptr;
  parts.layoutServers = &servers;
  parts.layoutHosts = &hosts;
  parts.layoutAddModal = &addModal;
  parts.layoutSplitModal = &splitModal;
  parts.layoutHostConfirm = &hostConfirm;
}

}  // namespace kelvaro::desktop
