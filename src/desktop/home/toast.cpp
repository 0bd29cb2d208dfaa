// The banner on the home screen: an info message as a grey row under the
// header, an error as a red toast at the bottom right for its 4 seconds.
#include <algorithm>

#include "desktop/shell/app.h"
#include "desktop/home/home.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

BannerLabel bannerLabel(const Theme& th, const snap& s) {
  BannerLabel b;
  b.style.font = th.font(Weight::Regular);
  b.style.sizeSp = 14.f / 16.f * th.textSize;
  b.style.color = s.bannerBad ? palette::danger : palette::secondary;
  b.style.maxLines = 0;
  b.text = s.banner.empty() ? std::string(" ") : s.banner;
  return b;
}

Dims layoutInfoBanner(const Theme& th, Ctx& ctx, const snap& s) {
  const BannerLabel b = bannerLabel(th, s);
  return Inset{8, 24, 0, 24}.layout(ctx, [&](Ctx& c) {
    Ctx k = c;
    k.fonts = th.shaper;
    return b.style.layout(k, b.text);
  });
}

Dims layoutErrorCard(App& a, const Theme& th, std::string_view text, Ctx& ctx) {
  int upper = ctx.dp(320);
  const int avail = ctx.cs.max.x;
  if (avail > 0 && avail < upper) upper = avail;
  const int lower = std::min(ctx.dp(180), upper);
  const int padX = ctx.dp(14), padY = ctx.dp(12);
  snap errorOnly;
  errorOnly.bannerBad = true;
  BannerLabel b = bannerLabel(th, errorOnly);
  b.style.maxLines = 4;
  Ctx k = ctx.with(Constraints{{std::max(lower - 2 * padX, 0), 0},
                               {std::max(upper - 2 * padX, 0), std::max(ctx.cs.max.y - 2 * padY, 0)}});
  k.fonts = th.shaper;
  Recorded lab = record(k, [&](Ctx& c) { return b.style.layout(c, text); });
  const ISize size{std::clamp(lab.dims.size.x + 2 * padX, lower, upper), lab.dims.size.y + 2 * padY};
  paintRoundedRect(ctx, FRect{0, 0, float(size.x), float(size.y)}, float(ctx.dp(8)), float(ctx.dp(1)),
                   palette::toastFill, palette::toastBorder);
  place(ctx, lab.rec, padX, padY);
  a.toastBtn.layoutArea(ctx, size, Semantics{Role::Button, std::string(text)}, Cursor::Hand);
  return {size, 0};
}

Dims layoutErrorToast(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  bool clicked = false;
  while (a.toastBtn.clicked(ctx)) clicked = true;
  // The frame that handles the click still shows the toast of its
  // snapshot; the redraw that dismissError asks for shows none.
  if (clicked) a.dismissError();
  const bool due = s.bannerBad && !s.banner.empty() && ctx.now < s.toastUntil;
  if (!due) {
    if (s.bannerBad && s.toastUntil != TimePoint{} && ctx.now >= s.toastUntil) a.dismissError();
    return {};
  }
  // Gone on time without any input.
  ctx.invalidateAt(s.toastUntil);
  const ISize size = ctx.cs.max;
  const int margin = ctx.dp(20);
  Ctx room = ctx.with(Constraints::loose({std::max(size.x - margin, 0), std::max(size.y - margin, 0)}));
  Recorded card = record(room, [&](Ctx& c) { return layoutErrorCard(a, th, s.banner, c); });
  place(ctx, card.rec, size.x - margin - card.dims.size.x, size.y - margin - card.dims.size.y);
  return card.dims;
}

}  // namespace kelvaro::desktop
