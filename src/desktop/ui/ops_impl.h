// Internal: the operation records and the flush into ImGui's draw list.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/ui/ops.h"

struct ImDrawList;

namespace kelvaro::ui {

enum class OpKind : uint8_t {
  PushTransform,
  PopTransform,
  Offset,  // the ops up to `end` drawn at the offset (x0,y0): an offset scope, or a recording placed where it was made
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

// A list of plain records (copied bytewise, nothing to destroy) for the
// frame's operations and what they refer to. Appending is the hottest step
// of a frame (every shape, text, transform and recording adds one): the
// common case, room left, is kept inline, and the storage stays from frame
// to frame.
template <class T>
class PodList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PodList() = default;
  PodList(const PodList&) = delete;
  PodList& operator=(const PodList&) = delete;
  ~PodList() { std::free(data_); }
  template <class... A>
  [[gnu::always_inline]] T& emplace_back(A&&... args) {
    if (size_ == cap_) [[unlikely]]
      grow();
    return *new (data_ + size_++) T(std::forward<A>(args)...);
  }
  [[gnu::always_inline]] void push_back(const T& v) {
    const T copy = v;  // v may live in the storage that grows
    emplace_back(copy);
  }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& back() { return data_[size_ - 1]; }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void grow() {
    const size_t cap = cap_ ? cap_ * 2 : 64;
    T* d = static_cast<T*>(std::malloc(cap * sizeof(T)));
    if (!d) throw std::bad_alloc();
    if (size_) std::memcpy(static_cast<void*>(d), data_, size_ * sizeof(T));
    std::free(data_);
    data_ = d;
    cap_ = cap;
  }
  T* data_ = nullptr;
  size_t size_ = 0, cap_ = 0;
};
using OpList = PodList<Op>;

struct TextRec {
  ImFont* font;
  float drawSize;
  float emPx;
  FPoint pos;
  Color color;
  uint32_t off, len;  // in the frame's text pool
};

struct Ops::Impl {
  OpList ops;
  PodList<Paint> paints;
  PodList<Affine> transforms;  // of PushTransform
  // The transforms pushed and not yet popped: the index of an Offset op
  // (its end is set by the pop), or kPushed for a PushTransform.
  static constexpr uint32_t kPushed = ~uint32_t(0);
  PodList<uint32_t> open;
  std::vector<Path> paths;
  PodList<TextRec> texts;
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
  std::vector<AreaSpec> areas;
  std::vector<DrawnText> texts;
  std::vector<DrawnShape> shapes;
  std::optional<IRect> caret;  // window pixels
};

// Replays the whole list into dl (window pixels), resolving input areas.
void flushOps(Ops& ops, ImDrawList* dl, ISize display, FlushOut& out);

}  // namespace kelvaro::ui
