// Draws an Editor and routes the window's input to it. The editor's address
// is its input tag: focus requests (layoutFieldPress, Editor::requestFocus)
// and the focus query name it.
#pragma once

#include "desktop/ui/editor.h"
#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/text.h"

namespace kelvaro::ui {

struct EditorStyle {
  Font font;
  float sizeSp = 14;
  // Neutral defaults; the shell's widgets give the palette's.
  Color color{0, 0, 0, 255};
  Color selection{0, 0, 0, 64};
  float lineHeight = 1.0f;  // scale of the line box
  // A field draws its own hint; an editor may show one while empty.
  std::string hint;
  Color hintColor{0, 0, 0, 128};
};

// Lays the editor out: as wide as the maximum width (its text aligned in
// it) and as high as its lines (one at least), clipped to that box; keeps the
// caret in view. Handles this frame's pointer, key, text and input-method
// events for the editor; while it holds the focus it asks the window for
// text input with the candidate window at the caret.
Dims layoutEditor(Ctx& ctx, Editor& ed, const EditorStyle& style);

// Drains the editor's events of this frame and reports whether one of
// them was a submit (Enter in a single-line editor with submit on).
inline bool editorSubmitted(Editor& ed) { return ed.submitted(); }

}  // namespace kelvaro::ui
