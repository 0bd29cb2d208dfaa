// The one form dialog of the shell: the scrim, a card with the title, the
// fields and a cancel/OK row, the first field focused on open; and the rule
// that Enter in a field acts as the form's OK button, which the in-page
// forms share.
//
// Like the other widgets it is immediate-mode: a frame first takes the
// buttons and Enter (formSubmitted, the cancel button's clicked), acts, and
// then draws. Esc is the owning page's key: the file page closes its
// dialogs with it in its own key handling.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

// Drains every field's events of this frame and tells whether one of them
// reported Enter (each field is read, so none keeps a stale submit).
bool formEntered(std::initializer_list<Editor*> fields);
// The form's OK: its button clicked or Enter in one of the fields that
// submit. Both are always read.
bool formSubmitted(Ctx& ctx, Clickable& ok, std::initializer_list<Editor*> fields);

// The cancel/OK row: two slots of exactly one width whatever their labels,
// 8 dp apart and 40 dp high, cancel on the left. Its size is the whole
// width by the 40 dp, unclamped.
Dims layoutFormButtonRow(Ctx& ctx, WidgetRef cancel, WidgetRef ok);
// The row with "取消" and a primary OK button, clamped to the constraints.
Dims layoutFormButtons(Ctx& ctx, const Theme& th, Clickable& cancel, Clickable& ok, std::string_view okLabel);

struct FormDialog {
  std::string_view title;
  bool* open = nullptr;            // cleared (and a frame asked) by a release on the scrim
  const int* scrim = nullptr;      // the scrim's press tag
  Clickable* cancel = nullptr;
  Clickable* ok = nullptr;
  std::string_view okLabel;
  bool focusFirstField = true;     // false: a press on a field focuses it
};

// The dialog over the whole area: the scrim, then the form modal card
// (formModalWidth, the title row) holding one column of the fields (with
// their own gaps and texts), 16 dp and the cancel/OK row.
Dims layoutFormDialog(Ctx& ctx, const Theme& th, const FormDialog& d, std::span<const ui::FlexChild> fields);
Dims layoutFormDialog(Ctx& ctx, const Theme& th, const FormDialog& d, std::initializer_list<ui::FlexChild> fields);

}  // namespace kelvaro::desktop
