// Internal: the operation records and the flush into ImGui's draw list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/input.h"
#include "desktop/ui/ops.h"

struct ImDrawList;

namespace kelvaro::ui {

enum class OpKind : uint8_t {
  PushTransform,
  PopTransform,
  PushClip,
  PushRoundClip,
  PopClip,
  PushOpacity,
  PopOpacity,
  FillRect,
  FillRoundRect,
  StrokeRoundRect,
  FillEllipse,
  StrokeEllipse,
  StrokeLine,
  FillPath,
  StrokePath,
  Text,
  Area,
  Macro,  // a recording: the ops up to `end` are skipped where they stand
  Call,   // replays [begin, end) at the offset in t
  Caret,  // the text-input caret (r)
};

// Kept small: a frame writes and then walks thousands of these.
struct Op {
  explicit Op(OpKind k) : kind(k) {}
  OpKind kind;
  FRect r;           // rects, clips, ellipse bounds, line endpoints (x0,y0)-(x1,y1); Call's offset (x0,y0)
  float radius = 0;  // corner radius / opacity
  float width = 0;   // stroke width
  uint32_t paint = 0;  // index into paints (or a solid colour below)
  uint32_t index = 0;  // path / text / area / transform index
  uint32_t begin = 0, end = 0;
};

struct TextRec {
  ImFont* font;
  float drawSize;
  float emPx;
  FPoint pos;
  Color color;
  uint32_t off, len;  // in the frame's text pool
};

struct Ops::Impl {
  std::vector<Op> ops;
  std::vector<Paint> paints;
  std::vector<Affine> transforms;  // of PushTransform
  std::vector<Path> paths;
  std::vector<TextRec> texts;
  std::string textPool;  // every text of the frame, one after another
  std::vector<AreaSpec> areas;
  // Whether the flush reports the drawn texts and shapes (tests ask).
  bool recordDrawn = false;
  std::string_view textOf(const TextRec& t) const { return std::string_view(textPool).substr(t.off, t.len); }
  uint32_t addPaint(const Paint& p) {
    paints.push_back(p);
    return uint32_t(paints.size() - 1);
  }
};

struct FlushOut {
  void clear() {
    areas.clear();
    texts.clear();
    shapes.clear();
    caret.reset();
  }
  std::vector<AreaInfo> areas;
  std::vector<DrawnText> texts;
  std::vector<DrawnShape> shapes;
  std::optional<IRect> caret;  // window pixels
};

// Replays the whole list into dl (window pixels), resolving input areas.
void flushOps(Ops& ops, ImDrawList* dl, ISize display, FlushOut& out);

}  // namespace kelvaro::ui
