// Text fields and buttons.
#include <algorithm>
#include <cmath>

#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

// Round input fields, pill buttons, a text link and the login card, drawn each frame from state
// the caller owns: the editors, the clickables and the password's visible flag. Fields and pill
// buttons fill the offered width at a fixed dp height, and their content is laid over the painted
// shape. Hover is read before the click area is laid out, because it picks the colours. The
// function declared here has its body in basic.cpp, so both signatures must stay the same.
Dims roundEditorLayers(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint);

// The radius is half the height, which makes the ends full half circles: at 1.5 px per dp the
// field is 60 px high with a radius of 30. The insets run top, right, bottom, left, so the left
// one stays 16 dp and only the right one varies.
Dims layoutRoundFieldInset(Ctx& ctx, WidgetRef content, float rightInsetDp) {
  const int w = ctx.cs.max.x;
  const int h = ctx.dp(40);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  paintRoundedRect(ctx, FRect{0, 0, fw, fh}, static_cast<float>(h / 2), static_cast<float>(ctx.dp(1)),
                   palette::white, palette::border);
  Ctx inner = ctx.with(Constraints::tight({w, h}));
  Inset{1, rightInsetDp, 1, 16}.layout(inner, content);
  // Only the reported size is clamped: in a slot lower than 40 dp the field still paints its full
  // height.
  return {ctx.cs.constrain({w, h}), 0};
}

Dims layoutRoundField(Ctx& ctx, WidgetRef content) { return layoutRoundFieldInset(ctx, content, 16); }

Dims layoutRoundEditor(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint) {
  return roundEditorLayers(ctx, th, ed, pressTag, hint);
}

Dims layoutRoundInput(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, std::string_view hint) {
  std::string h(hint);
  return layoutRoundField(ctx, [&](Ctx& c) { return layoutRoundEditor(c, th, ed, pressTag, h); });
}

// Each pending click flips the flag, so two clicks in one frame leave it as it was.
Dims layoutRoundPasswordInput(Ctx& ctx, const Theme& th, Editor& ed, const int* pressTag, Clickable& reveal,
                              bool& visible, std::string_view hint) {
  // The mask follows the flag in the same frame as the click.
  while (reveal.clicked(ctx)) visible = !visible;
  ed.mask = visible ? 0 : U'\u2022';
  std::string h(hint);
  // The right inset is 6 dp, not 16, because the reveal button has room of its own: a 16 dp icon
  // centred in 28 dp leaves 6 dp a side, which puts the eye 12 dp from the edge.
  return layoutRoundFieldInset(
      ctx,
      [&](Ctx& c) {
        return row(c, Alignment::Middle,
                   {flexed(1, [&](Ctx& c2) { return layoutRoundEditor(c2, th, ed, pressTag, h); }),
                    rigid([&](Ctx& c2) { return layoutPasswordReveal(c2, reveal, visible); })});
      },
      6);
}

Dims layoutPasswordReveal(Ctx& ctx, Clickable& reveal, bool visible) {
  const int s = ctx.dp(28);
  const Color eye = reveal.hovered(ctx) ? palette::text : palette::secondary;
  // The label names what a click will do, not the present state.
  Semantics sem{Role::Button, visible ? "隐藏密码" : "显示密码"};
  Ctx box = ctx.with(Constraints::tight({s, s}));
  return reveal.layout(
      box,
      [&](Ctx& c) {
        return center(c, [&](Ctx& c2) { return layoutEyeIcon(c2, eye, visible); });
      },
      sem, Cursor::Hand);
}

Dims layoutEyeIcon(Ctx& ctx, Color col, bool open) {
  const int s = ctx.dp(16);
  paintEyeIcon(ctx, col, static_cast<float>(s), open);
  return {{s, s}, 0};
}

void paintEyeIcon(Ctx& ctx, Color col, float s, bool open) {
  const float g = std::max(s / 12.f, 1.2f);
  if (!open) {
    paintClosedEyeIcon(ctx, col, s, g);
    return;
  }
  Path almond;
  // The control points lie outside the drawn shape: a quadratic curve goes only halfway to its
  // control point, so the almond spans about 0.28 s to 0.72 s in height, not 0.06 s to 0.94 s.
  almond.moveTo({0.08f * s, 0.5f * s})
      .quadTo({0.5f * s, 0.06f * s}, {0.92f * s, 0.5f * s})
      .quadTo({0.5f * s, 0.94f * s}, {0.08f * s, 0.5f * s})
      .close();
  ctx.ops->strokePath(almond, g, col);
  const int c = static_cast<int>(0.5f * s);
  // Half the pupil's side and also its corner radius, so the square comes out as a circle. For s =
  // 16 this is int(2.74) = 2 around centre 8, a box from 6 to 10; the minimum of 2 keeps it
  // visible in smaller icons.
  const int w = std::max(static_cast<int>(0.5f + 0.14f * s), 2);
  paintRoundedRect(ctx, FRect{float(c - w), float(c - w), float(c + w), float(c + w)}, static_cast<float>(w), 1.f,
                   palette::white, col);
}

// Coordinates are on a 24-unit grid scaled by u: at s = 16, x = 21 lands on 14 px. The lid is an
// open curve sagging from y = 9 to 13, and the four lashes run from below up to it.
void paintClosedEyeIcon(Ctx& ctx, Color col, float s, float g) {
  const float u = s / 24.f;
  Path lid;
  lid.moveTo({21 * u, 9 * u})
      .cubicTo({18.6f * u, 11.67f * u}, {15.6f * u, 13 * u}, {12 * u, 13 * u})
      .cubicTo({8.4f * u, 13 * u}, {5.4f * u, 11.67f * u}, {3 * u, 9 * u});
  ctx.ops->strokePath(lid, g, col);
  strokeLine(ctx, col, g, 3 * u, 15 * u, 5.5f * u, 11.2f * u);
  strokeLine(ctx, col, g, 21 * u, 15 * u, 18.5f * u, 11.2f * u);
  strokeLine(ctx, col, g, 9 * u, 17 * u, 9.5f * u, 12.5f * u);
  strokeLine(ctx, col, g, 15 * u, 17 * u, 14.5f * u, 12.5f * u);
}


Dims layoutPillButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label, Color fill,
                      Color hoverFill, Color labelCol, bool bordered) {
  const int w = ctx.cs.max.x;
  const int h = ctx.dp(40);
  const bool active = click.hovered(ctx) || click.focused(ctx);
  const Color bg = active ? hoverFill : fill;
  const Color border = active ? palette::outlineActiveBorder : palette::outlineBorder;
  std::string text(label);
  Ctx box = ctx.with(Constraints::tight({w, h}));
  return click.layout(
      box,
      [&](Ctx& c) {
        const FRect r{0, 0, float(w), float(h)};
        if (bordered)
          paintRoundedRect(c, r, float(h / 2), float(c.dp(1)), bg, border);
        else
          fillRoundedRect(c, r, float(h / 2), bg);
        if (!text.empty()) {
          // Unbounded: a label wider than the button is clipped, not shortened.
          Ctx lc = c.with(Constraints::loose({1 << 24, h}));
          // Recorded before it is drawn, since the label's position depends on its measured size.
          Recorded lab = record(lc, [&](Ctx& c2) { return layoutInkText(c2, th, Weight::Regular, labelCol, text, 14); });
          auto [x, y] = pillLabelPos(w, h, lab.dims.size.x, lab.dims.size.y, c.dp(16));
          ClipScope clip(c, r);
          place(c, lab.rec, x, y);
        }
        return Dims{{w, h}, 0};
      },
      Semantics{Role::Button, text}, Cursor::Hand);
}

Dims layoutPrimaryButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  return layoutPillButton(ctx, th, click, label, palette::accent, palette::accentHover, palette::white, false);
}

Dims layoutCancelButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  return layoutPillButton(ctx, th, click, label, palette::white, palette::outlineActiveFill,
                          palette::buttonGreyText, true);
}

Dims layoutDangerButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label) {
  return layoutPillButton(ctx, th, click, label, palette::danger, palette::dangerHover, palette::white, false);
}

// The returned widget keeps references to the theme and the clickable, so both must outlive it;
// the label is moved in and owned. The padding lies inside the click area and responds to the
// pointer too.
Widget layoutTextLink(const Theme& th, Clickable& click, std::string label) {
  return [&th, &click, label = std::move(label)](Ctx& ctx) {
    const bool active = click.hovered(ctx) || click.focused(ctx);
    Label lab;
    lab.font = th.font(Weight::Regular);
    lab.sizeSp = 14;
    lab.color = active ? palette::accentHover : palette::accent;
    lab.lineHeight = 1.0f;
    return click.layout(
        ctx,
        [&](Ctx& c) { return Inset{6, 8, 6, 8}.layout(c, [&](Ctx& c2) { return lab.layout(c2, label); }); },
        Semantics{Role::Button, label}, Cursor::Hand);
  };
}


Dims layoutLoginCard(Ctx& ctx, WidgetRef content) {
  const int w = loginCardWidth(ctx, ctx.cs.max.x);
  Ctx inner = ctx.with(Constraints{{w, 0}, {w, ctx.cs.max.y}});
  // The card's height is known only once the content is laid out, yet the background must lie
  // beneath it: record first, paint the card, then place the recording.
  Recorded rec = record(inner, content);
  const int h = rec.dims.size.y;
  paintRoundedRect(ctx, FRect{0, 0, float(w), float(h)}, float(ctx.dp(16)), float(ctx.dp(1)), palette::white,
                   palette::border);
  place(ctx, rec.rec, 0, 0);
  return {{w, h}, 0};
}

}  // namespace kelvaro::desktop
