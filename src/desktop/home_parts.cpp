// The pages and dialogs of the home screen, as their parts provide them.
// A part that brings a page or a dialog sets its entry here; until then the
// home frame draws nothing in its place.
#include "desktop/home.h"
#include "desktop/hosts.h"

namespace kelvaro::desktop {

void fillHomeParts(HomeParts& parts) { fillHostParts(parts); }

}  // namespace kelvaro::desktop
