// The form dialog and the Enter rule of forms.
#include "desktop/widgets/form_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kelvaro::desktop {

using namespace ui;

// Joins the input and drawing halves of a form. The caller asks formSubmitted whether the form was
// accepted, then layoutFormDialog stacks the fields, a gap and the button row in a modal card over
// the scrim. Both halves use the same OK clickable, and the open flag belongs to the caller.
bool formEntered(std::initializer_list<Editor*> fields) {
  bool entered = false;
  // The call stands left of the || on purpose: on the right it would be skipped once a field had
  // reported Enter, leaving later fields undrained.
  for (Editor* ed : fields) entered = editorSubmitted(*ed) || entered;
  return entered;
}

bool formSubmitted(Ctx& ctx, Clickable& ok, std::initializer_list<Editor*> fields) {
  const bool clicked = ok.clicked(ctx);
  const bool entered = formEntered(fields);
  return clicked || entered;
}

Dims layoutFormButtonRow(Ctx& ctx, WidgetRef cancel, WidgetRef ok) {
  const int w = ctx.cs.max.x;
  const int g = ctx.dp(8);
  // An odd pixel stays free at the right: w = 401 and g = 8 give two slots of 196, ending at 400.
  // A row narrower than the gap gets zero-width slots.
  const int each = std::max((w - g) / 2, 0);
  const int h = ctx.dp(40);
  Ctx b = ctx.with(Constraints::tight({each, h}));
  cancel(b);
  {
    OffsetScope off(ctx, float(each + g), 0);
    ok(b);
  }
  return {{w, h}, 0};
}

Dims layoutFormButtons(Ctx& ctx, const Theme& th, Clickable& cancel, Clickable& ok, std::string_view okLabel) {
  std::string label(okLabel);
  const Dims d = layoutFormButtonRow(
      ctx, [&](Ctx& b) { return layoutCancelButton(b, th, cancel, "取消"); },
      [&](Ctx& b) { return layoutPrimaryButton(b, th, ok, label); });
  return {ctx.cs.constrain(d.size), 0};
}

Dims layoutFormDialog(Ctx& ctx, const Theme& th, const FormDialog& d, std::span<const FlexChild> fields) {
  bool* open = d.open;
  return layoutOverlay(
      ctx, d.scrim,
      [&] {
        if (open) *open = false;
        ctx.invalidate();
      },
      [&](Ctx& c) {
        return layoutFormModal(c, th, d.title, [&](Ctx& b) {
          std::vector<FlexChild> kids(fields.begin(), fields.end());
          kids.push_back(rigid([](Ctx& k) { return spacer(k, 0, 16); }));
          // Unlike open, which may be null, the cancel and OK pointers are dereferenced unchecked
          // and must be set.
          kids.push_back(rigid([&](Ctx& k) { return layoutFormButtons(k, th, *d.cancel, *d.ok, d.okLabel); }));
          return column(b, Alignment::Start, std::span<const FlexChild>(kids));
        });
      },
      d.focusFirstField);
}

Dims layoutFormDialog(Ctx& ctx, const Theme& th, const FormDialog& d, std::initializer_list<FlexChild> fields) {
  return layoutFormDialog(ctx, th, d, std::span<const FlexChild>(fields.begin(), fields.size()));
}

}  // namespace kelvaro::desktop
