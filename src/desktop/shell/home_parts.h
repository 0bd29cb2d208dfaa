// The table through which the home frame calls the pages and dialogs of the
// feature folders: each folder fills in its entries, the frame (home/) draws
// them, so that no page includes the frame.
#pragma once

#include <string_view>
#include <vector>

#include "desktop/ui/layout.h"
#include "desktop/widgets/theme.h"
#include "service/records.h"

namespace kelvaro::desktop {

struct App;
struct snap;

// A page of the body, or a dialog layer that reads the frame's snapshot.
using HomePageFn = ui::Dims (*)(App&, const Theme&, ui::Ctx&, snap&);
// A dialog layer that does not read the snapshot.
using HomeLayerFn = ui::Dims (*)(App&, const Theme&, ui::Ctx&);

// What the home frame calls in the parts that own the pages and dialogs.
// Every page and layer is given the whole area it covers (a page the body
// under the header, a layer the window).
struct HomeParts {
  // First thing in every frame: collects a finished split-screen connect.
  void (*finishSplitConnect)(App&) = nullptr;
  // The split tab opens the split dialog with an empty selection.
  void (*clearSplitSel)(App&) = nullptr;

  // Page 0 (and any page number without a page): the host cards, given the
  // snapshot's hosts filtered by the search text.
  std::vector<service::Term> (*filterTerms)(const std::vector<service::Term>& terms, std::string_view query) = nullptr;
  ui::Dims (*layoutServers)(App&, const Theme&, ui::Ctx&, const std::vector<service::Term>& terms) = nullptr;
  // Pages 1 to 8.
  HomePageFn layoutMembers = nullptr;   // 1
  HomePageFn layoutTeamPage = nullptr;  // 2
  HomePageFn layoutFilePage = nullptr;  // 3
  HomePageFn layoutPerm = nullptr;      // 4 and 6
  HomePageFn layoutHosts = nullptr;     // 5
  HomePageFn layoutProfile = nullptr;   // 7
  HomePageFn layoutAudit = nullptr;     // 8

  // Dialog layers, bottom to top, each drawn while its flag of App is set.
  HomePageFn layoutAddModal = nullptr;          // addOn
  HomePageFn layoutSplitModal = nullptr;        // splitOn
  HomeLayerFn layoutFileNewTxt = nullptr;       // fileNewTxtOn
  HomeLayerFn layoutFileMkdir = nullptr;        // fileMkdirOn
  HomeLayerFn layoutFileRename = nullptr;       // fileRenameOn
  HomePageFn layoutFileDelete = nullptr;        // fileDeleteOn
  HomeLayerFn layoutFileProp = nullptr;         // filePropOn
  HomePageFn layoutFileMove = nullptr;          // fileMoveOn
  HomeLayerFn layoutFileEditAsk = nullptr;      // fileEditAsk
  HomeLayerFn layoutInviteModal = nullptr;      // inviteOn
  HomeLayerFn layoutTeamCreateModal = nullptr;  // teamCreateOn
  HomeLayerFn layoutTeamRenameModal = nullptr;  // teamRenameOn
  HomePageFn layoutTeamConfirmModal = nullptr;  // teamConfirmOn
  HomeLayerFn layoutMemberConfirm = nullptr;    // memberConfirmOn
  HomeLayerFn layoutHostConfirm = nullptr;      // hostConfirmOn, on page 5 only
  HomeLayerFn layoutAuditDetail = nullptr;      // auditDetailOn, on page 8 only
  // Above the error toast, every frame: acts only while a file drag leaves
  // the file page.
  HomeLayerFn layoutDragOutsideCursor = nullptr;
};

}  // namespace kelvaro::desktop
