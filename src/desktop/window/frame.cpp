/*
 * Draws one frame from a single state snapshot; the background goes down first, so the chosen
 * screen's layout paints over it.
 */
#include "desktop/window/frame.h"

#include <utility>

#include "desktop/shell/app.h"
#include "desktop/home/home.h"
#include "desktop/home/login.h"
#include "desktop/widgets/palette.h"
#include "desktop/ui/ops.h"

namespace kelvaro::desktop {

using namespace ui;

Dims Layout(App& a, const Theme& th, Ctx& ctx) { return layoutContent(a, th, ctx); }

Dims layoutContent(App& a, const Theme& th, Ctx& ctx) {
  snap s = a.snapshot();
  a.applyOneShots(s);
  const ISize size = ctx.cs.max;
  const bool home = s.screen == Screen::Home;
  ctx.ops->fillRect(FRect{0, 0, float(size.x), float(size.y)}, home ? palette::white : palette::loginBg);
  // The snapshot is not used after this, so home may take it by move.
  if (home) return layoutHome(a, th, ctx, std::move(s));
  return layoutLogin(a, th, ctx, s);
}

}  // namespace kelvaro::desktop
