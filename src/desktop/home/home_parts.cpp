// The pages and dialogs of the home screen, as their parts provide them.
// A part that brings a page or a dialog sets its entry here; until then the
// home frame draws nothing in its place.
#include "desktop/home/home.h"
#include "desktop/audit/audit.h"
#include "desktop/files/file_page.h"
#include "desktop/hosts/hosts.h"
#include "desktop/teams/teams.h"

namespace kelvaro::desktop {

void fillHomeParts(HomeParts& parts) {
  fillHostParts(parts);
  fillTeamParts(parts);
  parts.layoutAudit = layoutAudit;
  parts.layoutAuditDetail = layoutAuditDetail;
  parts.layoutFilePage = &layoutFilePage;
  parts.layoutFileEditAsk = &layoutFileEditAsk;
  parts.layoutFileNewTxt = &layoutFileNewTxt;
  parts.layoutFileMkdir = &layoutFileMkdir;
  parts.layoutFileRename = &layoutFileRename;
  parts.layoutFileDelete = &layoutFileDelete;
  parts.layoutFileProp = &layoutFileProp;
  parts.layoutFileMove = &layoutFileMove;
  parts.layoutDragOutsideCursor = &layoutDragOutsideCursor;
}

}  // namespace kelvaro::desktop
