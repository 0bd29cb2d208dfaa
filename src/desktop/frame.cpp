#include "desktop/frame.h"

#include "desktop/app.h"
#include "desktop/login.h"
#include "desktop/palette.h"
#include "desktop/ui/ops.h"

namespace kelvaro::desktop {

using namespace ui;

Dims Layout(App& a, const Theme& th, Ctx& ctx) { return layoutContent(a, th, ctx); }

Dims layoutContent(App& a, const Theme& th, Ctx& ctx) {
  snap s = a.snapshot();
  a.applyOneShots(s);
  const ISize size = ctx.cs.max;
  const bool home = s.screen == 1;
  ctx.ops->fillRect(FRect{0, 0, float(size.x), float(size.y)}, home ? palette::white : palette::loginBg);
  // The home screen draws itself here once it is part of the build.
  if (home) return {size, 0};
  return layoutLogin(a, th, ctx, s);
}

}  // namespace kelvaro::desktop
