// Modal overlay, scrim and the dialog title row; form modals, pop cards and
// the back link.
#include <algorithm>

#include "desktop/widgets/form_dialog.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {
// A card takes presses on its blank parts so that they never reach the
// scrim beneath: a slip of the mouse inside a dialog does not close it.
const char cardTag = 0;

// Callers record their content first, then add this area, then place the recording. The content's
// own areas so end up above this one and still get their presses.
void swallow(Ctx& ctx, ISize size) { addArea(ctx, &cardTag, size, Cursor::Default, {}, false, false); }
}  // namespace

Dims layoutScrim(Ctx& ctx, const int* pressTag, Color col, ActionRef dismiss) {
  const ISize size = ctx.cs.max;
  // The scrim starts a modal layer: Tab stays in what is drawn above it and
  // the page's keys below it are inert.
  addModalArea(ctx, pressTag, size);
  if (col.a != 0) ctx.ops->fillRect(FRect{0, 0, float(size.x), float(size.y)}, col);
  if (ctx.in) {
    // The events are counted first, so dismiss never runs while they are being walked.
    int releases = 0;
    for (const Event& e : ctx.in->events(pressTag))
      if (e.kind == Event::Kind::Release && e.inside) ++releases;
    // Two releases in one frame run dismiss twice, so it must stand being repeated; an action that
    // toggles a flag would undo itself.
    if (dismiss)
      for (int i = 0; i < releases; ++i) dismiss();
  }
  return {size, 0};
}

Dims layoutClickCatcher(Ctx& ctx, const int* pressTag, ActionRef dismiss) {
  const ISize size = ctx.cs.max;
  AreaSpec a;
  a.tag = pressTag;
  a.rect = {0, 0, size.x, size.y};
  a.wheelThrough = true;
  ctx.ops->area(std::move(a));
  if (ctx.in) {
    // As with the scrim, the callbacks wait until the event loop is done.
    int presses = 0;
    for (const Event& e : ctx.in->events(pressTag))
      if (e.kind == Event::Kind::Press) ++presses;
    if (dismiss)
      for (int i = 0; i < presses; ++i) dismiss();
  }
  return {size, 0};
}

Dims layoutOverlay(Ctx& ctx, const int* pressTag, ActionRef dismiss, WidgetRef content, bool focusFirstField) {
  Ctx full = ctx.with(Constraints::tight(ctx.cs.max));
  // Not drawn in the last frame: the dialog opens now.
  const bool opening = focusFirstField && ctx.in && !ctx.in->hadArea(pressTag);
  // The scrim goes down before the content, so that the content's areas lie above it and inside
  // its modal layer.
  layoutScrim(full, pressTag, palette::scrim, dismiss);
  // The offer is open only while the content is laid out. Withdrawing it right after keeps a field
  // laid out later, outside this dialog, from taking the focus when the content has none.
  if (opening) ctx.in->offerFieldFocus();
  center(full, content);
  if (opening) ctx.in->withdrawFieldFocus();
  return {ctx.cs.max, 0};
}

Dims layoutModalTitle(Ctx& ctx, const Theme& th, std::string_view title, WidgetRef trailing) {
  const int w = ctx.cs.max.x;
  const int rowH = ctx.dp(48);
  std::string t(title);
  // With the default text size of 16 this gives 20 sp, and it grows with the theme.
  const float sp = 20.f / 16.f * th.textSize;
  Ctx rowCtx = ctx.with(Constraints::tight({w, rowH}));
  auto titleText = [&](Ctx& c) {
    return layoutVCenter(c, [&](Ctx& c2) { return layoutInkText(c2, th, Weight::Medium, th.fg, t, sp); });
  };
  auto side = [](Ctx& c) { return spacer(c, 22, 0); };
  if (trailing)
    row(rowCtx, Alignment::Middle, {rigid(side), flexed(1, titleText), rigid(trailing), rigid(side)});
  else
    row(rowCtx, Alignment::Middle, {rigid(side), flexed(1, titleText), rigid(side)});
  // The minimum height is dropped to 0 so that the rule keeps its own thickness and is not
  // stretched.
  Ctx ruleCtx = ctx.with(Constraints{{0, 0}, {w, ctx.cs.max.y}});
  Dims rule;
  {
    OffsetScope off(ctx, 0, float(rowH));
    rule = layoutRule(ruleCtx, palette::titleRule);
  }
  return {{w, rowH + rule.size.y}, 0};
}


Dims layoutFormModal(Ctx& ctx, const Theme& th, std::string_view title, WidgetRef body) {
  const int w = formModalWidth(ctx, ctx.cs.max.x);
  std::string t(title);
  Ctx card = ctx.with(Constraints{{w, 0}, {w, ctx.cs.max.y}});
  // The card's height is known only once its content is laid out, so the drawing is recorded, the
  // press area is added at that size, and the recording is placed on top.
  Recorded rec = record(card, [&](Ctx& c) {
    return layoutSurface(
        c,
        [&](Ctx& c2) {
          return column(c2, Alignment::Start,
                        {rigid([&](Ctx& c3) { return layoutModalTitle(c3, th, t); }),
                         rigid([&](Ctx& c3) {
                           return Inset{16, 22, 20, 22}.layout(c3, [&](Ctx& c4) {
                             // The minimum width is raised to the maximum so that the body fills
                             // the card between the insets; its height stays free.
                             Ctx fill = c4.with(Constraints{{c4.cs.max.x, 0}, c4.cs.max});
                             return body(fill);
                           });
                         })});
        },
        12);
  });
  swallow(ctx, rec.dims.size);
  place(ctx, rec.rec, 0, 0);
  return {rec.dims.size, 0};
}

Dims layoutModalActions(Ctx& ctx, const Theme& th, Clickable& cancel, Clickable& ok, std::string_view okLabel) {
  return layoutFormButtons(ctx, th, cancel, ok, okLabel);
}

Dims layoutPopCard(Ctx& ctx, WidgetRef content) {
  Recorded rec = record(ctx, [&](Ctx& c) { return layoutSurface(c, content, 6); });
  const ISize s = rec.dims.size;
  const float down = float(ctx.dp(2));
  // The shadow is the card's own shape moved 2 dp down and painted before it. At scale 1 a card
  // 100 px high covers 0 to 100 and its shadow 2 to 102, so the strip below the card shows. The
  // returned size leaves that strip out.
  fillRoundedRect(ctx, FRect{0, down, float(s.x), float(s.y) + down}, float(ctx.dp(6)), palette::shadow);
  swallow(ctx, s);
  place(ctx, rec.rec, 0, 0);
  return {s, 0};
}

Dims layoutPermBack(Ctx& ctx, const Theme& th, Clickable& click) {
  // Keyboard focus lights the link just as hovering does.
  const bool active = click.hovered(ctx) || click.focused(ctx);
  Label lab;
  lab.font = th.font(Weight::Regular);
  lab.sizeSp = 14;
  lab.color = active ? palette::accentHover : palette::accent;
  lab.maxLines = 1;
  return click.layout(
      ctx, [&](Ctx& c) { return Inset{6, 12, 6, 12}.layout(c, [&](Ctx& c2) { return lab.layout(c2, "返回"); }); },
      Semantics{Role::Button, "返回"}, Cursor::Hand);
}

}  // namespace kelvaro::desktop
