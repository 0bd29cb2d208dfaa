// Replays the frame's operations into ImGui's draw list. Transforms other
// than offsets, gradients, opacity and rounded clips are applied to the
// vertices each primitive emitted, so every shape and text gets them alike.
#include <GL/glu.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "desktop/ui/ops_impl.h"

namespace kelvaro::ui {

namespace {

constexpr float kPi = 3.14159265358979f;

struct ClipState {
  FRect rect;      // window pixels, intersected with the parents
  bool round = false;
  FRect rr;        // the rounded clip's rectangle (window pixels)
  float radius = 0;
};

// `offset`: t only offsets (t.isOffset(), known to the caller).
FRect boundsOf(const Affine& t, bool offset, FRect r) {
  // An offset keeps the order of the coordinates: the same bounds as the
  // corners would give.
  if (offset)
    return {std::min(r.x0, r.x1) + t.c, std::min(r.y0, r.y1) + t.f, std::max(r.x0, r.x1) + t.c,
            std::max(r.y0, r.y1) + t.f};
  FPoint a = t.apply({r.x0, r.y0}), b = t.apply({r.x1, r.y0}), c = t.apply({r.x0, r.y1}),
         d = t.apply({r.x1, r.y1});
  return {std::min({a.x, b.x, c.x, d.x}), std::min({a.y, b.y, c.y, d.y}), std::max({a.x, b.x, c.x, d.x}),
          std::max({a.y, b.y, c.y, d.y})};
}

// std::lround for a float, without the library call in the common range:
// v − trunc(v) is exact, so the halves go away from zero just the same.
inline int roundAway(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return int(std::lround(v));
  const int i = int(v);
  const float f = v - float(i);
  return f >= 0.5f ? i + 1 : f <= -0.5f ? i - 1 : i;
}

FRect intersect(FRect a, FRect b) {
  FRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (r.x1 < r.x0) r.x1 = r.x0;
  if (r.y1 < r.y0) r.y1 = r.y0;
  return r;
}

// Flattens a path into closed or open polylines.
struct Contour {
  std::vector<ImVec2> pts;
  bool closed = false;
};

int segmentsFor(float len) { return std::clamp(int(len / 3.0f), 4, 64); }

std::vector<Contour> flatten(const Path& p, const Affine& t) {
  std::vector<Contour> out;
  size_t pi = 0;
  FPoint cur{}, start{};
  auto pt = [&](FPoint q) { FPoint w = t.apply(q); return ImVec2(w.x, w.y); };
  auto dist = [](FPoint a, FPoint b) { return std::hypot(a.x - b.x, a.y - b.y); };
  for (auto v : p.verbs) {
    switch (v) {
      case Path::Verb::Move:
        if (!out.empty() && out.back().pts.size() < 2) out.pop_back();
        out.push_back({});
        cur = start = p.points[pi++];
        out.back().pts.push_back(pt(cur));
        break;
      case Path::Verb::Line:
        cur = p.points[pi++];
        out.back().pts.push_back(pt(cur));
        break;
      case Path::Verb::Quad: {
        FPoint c = p.points[pi], e = p.points[pi + 1];
        pi += 2;
        int n = segmentsFor(dist(cur, c) + dist(c, e));
        for (int i = 1; i <= n; ++i) {
          float s = float(i) / n, u = 1 - s;
          out.back().pts.push_back(pt({u * u * cur.x + 2 * u * s * c.x + s * s * e.x,
                                       u * u * cur.y + 2 * u * s * c.y + s * s * e.y}));
        }
        cur = e;
        break;
      }
      case Path::Verb::Cubic: {
        FPoint c1 = p.points[pi], c2 = p.points[pi + 1], e = p.points[pi + 2];
        pi += 3;
        int n = segmentsFor(dist(cur, c1) + dist(c1, c2) + dist(c2, e));
        for (int i = 1; i <= n; ++i) {
          float s = float(i) / n, u = 1 - s;
          float a = u * u * u, b = 3 * u * u * s, c = 3 * u * s * s, d = s * s * s;
          out.back().pts.push_back(pt({a * cur.x + b * c1.x + c * c2.x + d * e.x,
                                       a * cur.y + b * c1.y + c * c2.y + d * e.y}));
        }
        cur = e;
        break;
      }
      case Path::Verb::Close:
        if (!out.empty()) {
          out.back().closed = true;
          auto& pts = out.back().pts;
          if (pts.size() > 1 && std::fabs(pts.front().x - pts.back().x) < 1e-4f &&
              std::fabs(pts.front().y - pts.back().y) < 1e-4f)
            pts.pop_back();
        }
        cur = start;
        break;
    }
  }
  if (!out.empty() && out.back().pts.size() < 2) out.pop_back();
  return out;
}

float signedArea(const std::vector<ImVec2>& p) {
  float a = 0;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) a += (p[j].x * p[i].y - p[i].x * p[j].y);
  return a / 2;
}

bool convex(const std::vector<ImVec2>& p) {
  if (p.size() < 3) return false;
  int sign = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const ImVec2& a = p[i];
    const ImVec2& b = p[(i + 1) % p.size()];
    const ImVec2& c = p[(i + 2) % p.size()];
    float z = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (std::fabs(z) < 1e-6f) continue;
    int s = z > 0 ? 1 : -1;
    if (sign == 0)
      sign = s;
    else if (s != sign)
      return false;
  }
  return true;
}

// GLU tessellation of contours with the non-zero rule into triangles.
struct Tess {
  std::vector<ImVec2> tris;
  std::vector<std::unique_ptr<GLdouble[]>> extra;
};

void GLAPIENTRY tessBegin(GLenum, void*) {}
void GLAPIENTRY tessEnd(void*) {}
void GLAPIENTRY tessEdge(GLboolean, void*) {}
void GLAPIENTRY tessVertex(void* v, void* data) {
  auto* d = static_cast<GLdouble*>(v);
  static_cast<Tess*>(data)->tris.push_back(ImVec2(float(d[0]), float(d[1])));
}
void GLAPIENTRY tessCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
  auto* t = static_cast<Tess*>(data);
  t->extra.emplace_back(new GLdouble[3]{coords[0], coords[1], coords[2]});
  *out = t->extra.back().get();
}
void GLAPIENTRY tessError(GLenum, void*) {}

std::vector<ImVec2> tessellate(const std::vector<Contour>& cs) {
  Tess t;
  GLUtesselator* tess = gluNewTess();
  if (!tess) return {};
  using CB = void(GLAPIENTRY*)();
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<CB>(tessBegin));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<CB>(tessEnd));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<CB>(tessEdge));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<CB>(tessVertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<CB>(tessCombine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<CB>(tessError));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  gluTessNormal(tess, 0, 0, 1);
  std::vector<std::unique_ptr<GLdouble[]>> store;
  gluTessBeginPolygon(tess, &t);
  for (const auto& c : cs) {
    if (c.pts.size() < 3) continue;
    gluTessBeginContour(tess);
    for (const auto& p : c.pts) {
      store.emplace_back(new GLdouble[3]{p.x, p.y, 0});
      gluTessVertex(tess, store.back().get(), store.back().get());
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  t.tris.resize(t.tris.size() / 3 * 3);
  return std::move(t.tris);
}

// Drops points that repeat their predecessor (where two corner arcs of a
// pill meet): a zero-length edge has no normal, and ImGui's anti-aliased
// fringe then folds over itself, a dark seam in a translucent fill.
void dedupe(std::vector<ImVec2>& pts) {
  if (pts.size() < 2) return;
  size_t k = 1;
  for (size_t i = 1; i < pts.size(); ++i) {
    const ImVec2& a = pts[k - 1];
    if (std::fabs(pts[i].x - a.x) < 1e-3f && std::fabs(pts[i].y - a.y) < 1e-3f) continue;
    pts[k++] = pts[i];
  }
  pts.resize(k);
  while (pts.size() > 2 && std::fabs(pts.back().x - pts.front().x) < 1e-3f &&
         std::fabs(pts.back().y - pts.front().y) < 1e-3f)
    pts.pop_back();
}

// Segments per corner as ImGui tessellates a circle of that radius (an
// error of at most 0.3 px), a quarter of them, at least 2.
int perQuarter(float r) {
  const float e = std::min(0.3f, r);
  int full = int(std::ceil(kPi / std::acos(1 - e / r)));
  full += full & 1;
  return std::clamp((full + 3) / 4, 2, 24);
}

// perQuarter by radius, remembered: a frame draws many shapes with the same
// few radii, and the count is a pure function of the radius.
int perQuarterCached(float r) {
  struct Slot {
    uint32_t bits = 0;
    int n = 0;  // 0 = empty
  };
  static thread_local Slot slots[64];
  uint32_t bits;
  std::memcpy(&bits, &r, sizeof bits);
  Slot& s = slots[(bits * 2654435761u) >> 26];
  if (s.n == 0 || s.bits != bits) {
    s.bits = bits;
    s.n = perQuarter(r);
  }
  return s.n;
}

// Rounded rectangle outline as a convex polygon (clockwise on screen).
void rrectPoints(FRect r, float radius, std::vector<ImVec2>& out, int perCorner = 0) {
  radius = std::max(0.0f, std::min(radius, std::min(r.width(), r.height()) / 2));
  if (radius < 0.5f) {
    out = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    return;
  }
  int n = perCorner > 0 ? perCorner : perQuarterCached(radius);
  n = std::min(n, 24);
  // Unit quarter circles by segment count, computed once.
  static const auto quarters = [] {
    std::vector<std::vector<ImVec2>> q(25);
    for (int k = 1; k <= 24; ++k)
      for (int i = 0; i <= k; ++i) {
        float a = 0.5f * kPi * float(i) / k;
        q[k].push_back({std::cos(a), std::sin(a)});
      }
    return q;
  }();
  const ImVec2* q = quarters[n].data();
  const int m = n + 1;
  // Every point is written below: the buffer only grows (and is
  // value-initialised) when a larger outline than before comes along.
  if (out.size() != size_t(4 * m)) out.resize(size_t(4 * m));
  ImVec2* w = out.data();
  // Corners clockwise on screen from the top-left; each quarter turns the
  // unit vector (c, s) by the corner's start angle.
  {
    const float cx = r.x0 + radius, cy = r.y0 + radius;  // + 180°
    for (int i = 0; i < m; ++i) *w++ = {cx + -q[i].x * radius, cy + -q[i].y * radius};
  }
  {
    const float cx = r.x1 - radius, cy = r.y0 + radius;  // + 270°
    for (int i = 0; i < m; ++i) *w++ = {cx + q[i].y * radius, cy + -q[i].x * radius};
  }
  {
    const float cx = r.x1 - radius, cy = r.y1 - radius;
    for (int i = 0; i < m; ++i) *w++ = {cx + q[i].x * radius, cy + q[i].y * radius};
  }
  {
    const float cx = r.x0 + radius, cy = r.y1 - radius;  // + 90°
    for (int i = 0; i < m; ++i) *w++ = {cx + -q[i].y * radius, cy + q[i].x * radius};
  }
  // Points along one corner lie well apart (radius ≥ 0.5, at most 45° a
  // step); only where two corners meet, with (nearly) no straight side
  // between them, can a point repeat its predecessor. Far from the origin
  // the float steps grow, and every point is checked.
  const float sx = r.width() - 2 * radius, sy = r.height() - 2 * radius;
  const float far = std::max(std::max(std::fabs(r.x0), std::fabs(r.x1)), std::max(std::fabs(r.y0), std::fabs(r.y1)));
  if (sx < 0.25f || sy < 0.25f || far > 65536.0f) dedupe(out);
}

void ellipsePoints(FRect r, std::vector<ImVec2>& out) {
  out.clear();
  float rx = r.width() / 2, ry = r.height() / 2;
  float cx = r.x0 + rx, cy = r.y0 + ry;
  int n = std::clamp(int(std::max(rx, ry) * 0.9f), 12, 128);
  for (int i = 0; i < n; ++i) {
    float a = 2 * kPi * float(i) / n;
    out.push_back({cx + std::cos(a) * rx, cy + std::sin(a) * ry});
  }
}

ImU32 col32(Color c) { return packColor(c); }

// An offset scope being flushed: where the one around it ends and the
// depth of the transform stack to return to.
struct OpenScope {
  size_t outerStop;
  size_t depth;
};

// A transform to return to: an offset (most) kept as its two numbers,
// another kept whole on a stack of its own, `fulls` being that stack's
// size before it. Narrow on purpose: saved and restored in the same
// widths, a push does not wait on the stores of the one before.
struct SavedTransform {
  float c = 0, f = 0;
  uint32_t fulls = 0;
  bool offset = true;
};

// The flusher's stacks and buffers, kept from frame to frame so that a
// frame does not allocate them again.
struct FlushScratch {
  std::vector<SavedTransform> tstack;
  std::vector<Affine> fulls;
  std::vector<ClipState> clips;
  std::vector<float> alpha;
  std::vector<OpenScope> scopes;
  std::vector<ImVec2> poly, rev;
  std::vector<ImDrawVert> tris, a, b;
};

// A stack over storage kept from frame to frame, its push inline: the
// flusher pushes a transform for every recording it replays.
template <class T>
class Stack {
 public:
  explicit Stack(std::vector<T>& store) : s(store) {
    if (s.size() < 64) s.resize(64);
    data = s.data();
    cap = s.size();
  }
  [[gnu::always_inline]] void push_back(const T& v) {
    if (n == cap) [[unlikely]]
      grow();
    data[n++] = v;
  }
  // A new top for the caller to fill in, field by field.
  [[gnu::always_inline]] T& push() {
    if (n == cap) [[unlikely]]
      grow();
    return data[n++];
  }
  void pop_back() { --n; }
  void truncate(size_t to) { n = std::min(n, to); }
  const T& operator[](size_t i) const { return data[i]; }
  const T& back() const { return data[n - 1]; }
  T& back() { return data[n - 1]; }
  size_t size() const { return n; }

 private:
  [[gnu::noinline]] void grow() {
    s.resize(s.size() * 2);
    data = s.data();
    cap = s.size();
  }
  std::vector<T>& s;
  T* data = nullptr;  // s's, read here without going through s
  size_t cap = 0;
  size_t n = 0;
};

class Flusher {
 public:
  Flusher(Ops::Impl& d, ImDrawList* dl, ISize display, FlushOut& out, FlushScratch& sc)
      : d(d), dl(dl), out(out), tstack(sc.tstack), fulls(sc.fulls), scopes(sc.scopes), clips(sc.clips), alpha(sc.alpha), poly(sc.poly), rev(sc.rev),
        trisBuf(sc.tris), aBuf(sc.a), bBuf(sc.b) {
    clips.clear();
    alpha.clear();
    ClipState root;
    root.rect = {0, 0, float(display.x), float(display.y)};
    clips.push_back(root);
    alpha.push_back(1.0f);
    if (dl) dl->PushClipRect(ImVec2(0, 0), ImVec2(float(display.x), float(display.y)), false);
  }
  ~Flusher() {
    if (dl) dl->PopClipRect();
  }

  void run(size_t begin, size_t end) {
    // Offset scopes are entered without a call of their own: `stop` is where
    // the innermost open one ends, and the scopes below it wait on `scopes`.
    const size_t base = scopes.size();
    size_t stop = end;
    for (size_t i = begin;; ++i) {
      while (i >= stop) {
        if (scopes.size() == base) return;
        restore(scopes.back().depth);
        stop = scopes.back().outerStop;
        scopes.pop_back();
      }
      const Op& o = d.ops[i];
      switch (o.kind) {
        case OpKind::Macro: i = o.end - 1; break;
        case OpKind::Call:
          if (o.r.x0 != 0 || o.r.y0 != 0) {
            const size_t depth = tstack.size();
            pushOffset(o.r.x0, o.r.y0);
            run(o.begin, o.end);
            restore(depth);
          } else {
            run(o.begin, o.end);
          }
          break;
        case OpKind::Offset:
          // Up to its end (where the enclosing range ends when it was not
          // popped within it).
          scopes.push_back({stop, tstack.size()});
          if (o.end > i && o.end < stop) stop = o.end;
          pushOffset(o.r.x0, o.r.y0);
          break;
        case OpKind::PushTransform: pushComposed(d.transforms[o.index]); break;
        case OpKind::PopTransform: if (tstack.size() > 0) restore(tstack.size() - 1); break;
        case OpKind::PushClip:
        case OpKind::PushRoundClip: pushClip(o); break;
        case OpKind::PopClip: popClip(); break;
        case OpKind::PushOpacity: alpha.push_back(alpha.back() * std::clamp(o.radius, 0.0f, 1.0f)); break;
        case OpKind::PopOpacity: if (alpha.size() > 1) alpha.pop_back(); break;
        case OpKind::Area: area(d.areas[o.index]); break;
        case OpKind::Text: text(d.texts[o.index]); break;
        case OpKind::Caret: {
          FRect w = boundsOf(T(), curOffset, o.r);
          out.caret = IRect{roundAway(w.x0), roundAway(w.y0), roundAway(w.x1), roundAway(w.y1)};
          break;
        }
        default: shape(o); break;
      }
    }
  }

 private:
  // The transform in force lives outside the stack, with whether it only
  // offsets (what most shapes and texts ask first); the stack keeps those
  // to return to.
  const Affine& T() const { return cur; }
  // A colour under the opacity in force (mostly none: no call then).
  Color faded(Color c) const {
    const float a = alpha.back();
    return a >= 1.0f ? c : withAlpha(c, a);
  }
  void restore(size_t depth) {
    if (tstack.size() <= depth) return;
    const SavedTransform& s = tstack[depth];
    if (s.offset) {
      if (!curOffset) cur = Affine{};
      cur.c = s.c;
      cur.f = s.f;
    } else {
      cur = fulls[s.fulls];
    }
    curOffset = s.offset;
    fulls.truncate(s.fulls);
    tstack.truncate(depth);
  }
  // The transform in force onto the stack (an offset only needs its place).
  [[gnu::always_inline]] void save() {
    SavedTransform& s = tstack.push();
    s.fulls = uint32_t(fulls.size());
    s.offset = curOffset;
    if (curOffset) {
      s.c = cur.c;
      s.f = cur.f;
    } else {
      fulls.push_back(cur);
    }
  }

  // The current transform followed by t (offsets, the common case, added
  // here as Affine::mul adds them).
  void pushComposed(const Affine& t) {
    save();
    if (curOffset && t.isOffset()) {
      cur.c += t.c;
      cur.f += t.f;
    } else {
      cur = cur.mul(t);
      curOffset = cur.isOffset();
    }
  }
  // A call's offset onto the current transform.
  [[gnu::always_inline]] void pushOffset(float x, float y) {
    save();
    if (curOffset) {
      cur.c += x;
      cur.f += y;
    } else {
      cur = cur.mul(Affine::offset(x, y));
      curOffset = cur.isOffset();
    }
  }

  void pushClip(const Op& o) {
    ClipState c = clips.back();
    FRect w = boundsOf(T(), curOffset, o.r);
    c.rect = intersect(c.rect, w);
    if (o.kind == OpKind::PushRoundClip && o.radius > 0) {
      c.round = true;
      c.rr = w;
      c.radius = o.radius * std::sqrt(std::fabs(T().a * T().e - T().b * T().d));
    }
    clips.push_back(c);
    if (dl) dl->PushClipRect(ImVec2(std::floor(c.rect.x0), std::floor(c.rect.y0)),
                             ImVec2(std::ceil(c.rect.x1), std::ceil(c.rect.y1)), false);
  }
  void popClip() {
    if (clips.size() <= 1) return;
    clips.pop_back();
    if (dl) dl->PopClipRect();
  }

  void area(const AreaSpec& a) {
    // A modal area starts a layer for itself and all that is drawn after it.
    if (a.modal) ++layer;
    FRect w = boundsOf(T(), curOffset, {float(a.rect.x0), float(a.rect.y0), float(a.rect.x1), float(a.rect.y1)});
    w = intersect(w, clips.back().rect);
    IRect r{roundAway(w.x0), roundAway(w.y0), roundAway(w.x1), roundAway(w.y1)};
    if (r.empty()) return;
    out.areas.push_back(a);
    out.areas.back().rect = r;
    out.areas.back().layer = layer;
  }

  void text(const TextRec& t) {
    Color c = faded(t.color);
    FPoint p = T().apply(t.pos);
    const std::string_view s = d.textOf(t);
    if (d.recordDrawn)
      out.texts.push_back({std::string(s), p, t.emPx, t.color,
                           {int(clips.back().rect.x0), int(clips.back().rect.y0), int(clips.back().rect.x1),
                            int(clips.back().rect.y1)}});
    if (!dl || c.a == 0) return;
    Mark m = mark();
    if (curOffset) {
      dl->AddText(t.font, t.drawSize, ImVec2(p.x, p.y), col32(c), s.data(), s.data() + s.size());
      if (clips.back().round) finish(m, nullptr, false);  // else there is nothing to do to the vertices
    } else {
      dl->AddText(t.font, t.drawSize, ImVec2(t.pos.x, t.pos.y), col32(c), s.data(), s.data() + s.size());
      finish(m, nullptr, true);
    }
  }

  struct Mark {
    int v0, i0, cmds;
  };
  Mark mark() const { return {dl->VtxBuffer.Size, dl->IdxBuffer.Size, dl->CmdBuffer.Size}; }

  // Post-processing of the vertices one primitive emitted.
  void finish(const Mark& m, const Paint* paint, bool applyAffine) {
    ImDrawVert* v = dl->VtxBuffer.Data;
    const int v1 = dl->VtxBuffer.Size;
    if (applyAffine)
      for (int i = m.v0; i < v1; ++i) {
        FPoint p = T().apply({v[i].pos.x, v[i].pos.y});
        v[i].pos = ImVec2(p.x, p.y);
      }
    if (paint && paint->gradient) {
      FPoint a = T().apply(paint->p0), b = T().apply(paint->p1);
      float dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
      for (int i = m.v0; i < v1; ++i) {
        float t = len2 > 0 ? ((v[i].pos.x - a.x) * dx + (v[i].pos.y - a.y) * dy) / len2 : 0;
        t = std::clamp(t, 0.0f, 1.0f);
        auto lerp = [t](uint8_t x, uint8_t y) { return float(x) + (float(y) - float(x)) * t; };
        float fa = float((v[i].col >> 24) & 0xff) / 255.0f;
        Color c{uint8_t(lerp(paint->c0.r, paint->c1.r) + 0.5f), uint8_t(lerp(paint->c0.g, paint->c1.g) + 0.5f),
                uint8_t(lerp(paint->c0.b, paint->c1.b) + 0.5f),
                uint8_t(lerp(paint->c0.a, paint->c1.a) * fa * alpha.back() + 0.5f)};
        v[i].col = col32(c);
      }
    }
    // A primitive that began a new vertex range (16-bit indices) lies wholly
    // in the new command when that command starts at its first index.
    const bool oneCmd = dl->CmdBuffer.Size == m.cmds ||
                        (dl->CmdBuffer.Size == m.cmds + 1 && dl->CmdBuffer.back().IdxOffset == unsigned(m.i0));
    if (clips.back().round && oneCmd) roundClip(m);
  }

  // Clips the primitive's triangles to the rounded rectangle: triangles
  // that touch a corner square are cut against the rounded outline.
  void roundClip(const Mark& m) {
    const ClipState& c = clips.back();
    const float r = std::min(c.radius, std::min(c.rr.width(), c.rr.height()) / 2);
    if (r <= 0) return;
    ImDrawCmd& cmd = dl->CmdBuffer.back();
    const int i1 = dl->IdxBuffer.Size, v1 = dl->VtxBuffer.Size;
    if (i1 == m.i0) return;
    // Fast path: every vertex away from the corner squares.
    bool touches = false;
    for (int i = m.v0; i < v1 && !touches; ++i) {
      const ImVec2 p = dl->VtxBuffer[i].pos;
      bool inX = p.x < c.rr.x0 + r || p.x > c.rr.x1 - r;
      bool inY = p.y < c.rr.y0 + r || p.y > c.rr.y1 - r;
      touches = inX && inY;
    }
    if (!touches) return;
    rrectPoints(c.rr, r, poly, 8);
    std::vector<ImDrawVert>& tris = trisBuf;
    std::vector<ImDrawVert>& a = aBuf;
    std::vector<ImDrawVert>& b = bBuf;
    tris.clear();
    for (int i = m.i0; i + 2 < i1; i += 3) {
      a.assign({dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[i]], dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[i + 1]],
                dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[i + 2]]});
      bool safe = true;
      for (auto& q : a) {
        bool inX = q.pos.x < c.rr.x0 + r || q.pos.x > c.rr.x1 - r;
        bool inY = q.pos.y < c.rr.y0 + r || q.pos.y > c.rr.y1 - r;
        if (inX && inY) safe = false;
      }
      if (!safe) {
        for (size_t e = 0; e < poly.size() && !a.empty(); ++e) {
          ImVec2 p0 = poly[e], p1 = poly[(e + 1) % poly.size()];
          // Inside = right of the edge for a clockwise (screen) polygon.
          auto side = [&](const ImVec2& q) { return (p1.x - p0.x) * (q.y - p0.y) - (p1.y - p0.y) * (q.x - p0.x); };
          b.clear();
          for (size_t k = 0; k < a.size(); ++k) {
            const ImDrawVert& s = a[k];
            const ImDrawVert& t = a[(k + 1) % a.size()];
            float ds = side(s.pos), dt = side(t.pos);
            if (ds >= 0) b.push_back(s);
            if ((ds >= 0) != (dt >= 0)) {
              float u = ds / (ds - dt);
              ImDrawVert n;
              n.pos = ImVec2(s.pos.x + (t.pos.x - s.pos.x) * u, s.pos.y + (t.pos.y - s.pos.y) * u);
              n.uv = ImVec2(s.uv.x + (t.uv.x - s.uv.x) * u, s.uv.y + (t.uv.y - s.uv.y) * u);
              uint32_t col = 0;
              for (int ch = 0; ch < 32; ch += 8) {
                float x = float((s.col >> ch) & 0xff), y = float((t.col >> ch) & 0xff);
                col |= uint32_t(x + (y - x) * u + 0.5f) << ch;
              }
              n.col = col;
              b.push_back(n);
            }
          }
          std::swap(a, b);
        }
      }
      for (size_t k = 1; k + 1 < a.size(); ++k) {
        tris.push_back(a[0]);
        tris.push_back(a[k]);
        tris.push_back(a[k + 1]);
      }
    }
    // Replace the primitive's triangles with the clipped ones.
    dl->VtxBuffer.resize(m.v0);
    dl->IdxBuffer.resize(m.i0);
    cmd.ElemCount -= unsigned(i1 - m.i0);
    dl->_VtxCurrentIdx -= unsigned(v1 - m.v0);
    dl->_VtxWritePtr = dl->VtxBuffer.Data + dl->VtxBuffer.Size;
    dl->_IdxWritePtr = dl->IdxBuffer.Data + dl->IdxBuffer.Size;
    if (tris.empty()) return;
    dl->PrimReserve(int(tris.size()), int(tris.size()));
    for (auto& t : tris) {
      dl->PrimWriteIdx(ImDrawIdx(dl->_VtxCurrentIdx));
      dl->PrimWriteVtx(t.pos, t.uv, t.col);
    }
  }

  void fillPoly(const std::vector<ImVec2>& pts, ImU32 col) {
    if (pts.size() < 3) return;
    if (signedArea(pts) < 0) {
      rev.assign(pts.rbegin(), pts.rend());
      dl->AddConvexPolyFilled(rev.data(), int(rev.size()), col);
    } else {
      dl->AddConvexPolyFilled(pts.data(), int(pts.size()), col);
    }
  }

  void shape(const Op& o) {
    const Paint& paint = d.paints[o.paint];
    const bool grad = paint.gradient;
    Color base = grad ? Color{255, 255, 255, 255} : faded(paint.color);
    const bool isPath = o.kind == OpKind::FillPath || o.kind == OpKind::StrokePath;
    std::vector<Contour> contours;
    if (isPath) contours = flatten(d.paths[o.index], T());
    // The record of drawn shapes is built only when someone reads it.
    if (d.recordDrawn) {
      const bool stroke = o.kind == OpKind::StrokeRoundRect || o.kind == OpKind::StrokeEllipse ||
                          o.kind == OpKind::StrokeLine || o.kind == OpKind::StrokePath;
      DrawnShape ds;
      ds.kind = stroke ? DrawnShape::Kind::Stroke : DrawnShape::Kind::Fill;
      ds.color = grad ? paint.c0 : paint.color;
      ds.gradient = grad;
      ds.strokeWidth = o.width;
      if (isPath) {
        FRect b{1e30f, 1e30f, -1e30f, -1e30f};
        for (auto& c : contours)
          for (auto& p : c.pts)
            b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
        ds.bounds = contours.empty() ? FRect{} : b;
      } else if (o.kind == OpKind::StrokeLine) {
        FPoint a = T().apply({o.r.x0, o.r.y0}), b = T().apply({o.r.x1, o.r.y1});
        ds.bounds = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
      } else {
        ds.bounds = boundsOf(T(), curOffset, o.r);
      }
      out.shapes.push_back(ds);
    }
    if (!dl || base.a == 0) return;
    const ImU32 col = col32(base);
    const bool off = curOffset;
    const float ox = T().c, oy = T().f;
    Mark m = mark();
    FRect r = off ? FRect{o.r.x0 + ox, o.r.y0 + oy, o.r.x1 + ox, o.r.y1 + oy} : o.r;
    switch (o.kind) {
      case OpKind::FillRect:
        dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col);
        break;
      case OpKind::FillRoundRect:
        rrectPoints(r, o.radius, poly);
        fillPoly(poly, col);
        break;
      case OpKind::StrokeRoundRect: {
        float h = o.width / 2;
        rrectPoints({r.x0 + h, r.y0 + h, r.x1 - h, r.y1 - h}, std::max(0.0f, o.radius - h), poly);
        dl->AddPolyline(poly.data(), int(poly.size()), col, ImDrawFlags_Closed, o.width);
        break;
      }
      case OpKind::FillEllipse:
        ellipsePoints(r, poly);
        fillPoly(poly, col);
        break;
      case OpKind::StrokeEllipse:
        ellipsePoints(r, poly);
        dl->AddPolyline(poly.data(), int(poly.size()), col, ImDrawFlags_Closed, o.width);
        break;
      case OpKind::StrokeLine:
        dl->AddLine(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), col, o.width);
        break;
      case OpKind::FillPath: {
        // Path points are already in window pixels.
        if (contours.size() == 1 && contours[0].pts.size() >= 3 && convex(contours[0].pts)) {
          fillPoly(contours[0].pts, col);
        } else {
          std::vector<ImVec2> tris = tessellate(contours);
          if (!tris.empty()) {
            const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
            dl->PrimReserve(int(tris.size()), int(tris.size()));
            for (auto& p : tris) {
              dl->PrimWriteIdx(ImDrawIdx(dl->_VtxCurrentIdx));
              dl->PrimWriteVtx(p, uv, col);
            }
            // The tessellated triangles have hard edges: a thin anti-aliased
            // outline softens them.
            for (auto& c : contours)
              if (c.pts.size() >= 3) dl->AddPolyline(c.pts.data(), int(c.pts.size()), col, ImDrawFlags_Closed, 0.75f);
          }
        }
        finish(m, &paint, false);
        return;
      }
      case OpKind::StrokePath:
        for (auto& c : contours)
          dl->AddPolyline(c.pts.data(), int(c.pts.size()), col, c.closed ? ImDrawFlags_Closed : 0, o.width);
        finish(m, &paint, false);
        return;
      default:
        return;
    }
    // Most shapes: offset only, one colour, a square clip; nothing to redo.
    if (!off || paint.gradient || clips.back().round) finish(m, &paint, !off);
  }

  Ops::Impl& d;
  ImDrawList* dl;
  FlushOut& out;
  Affine cur;
  bool curOffset = true;
  Stack<SavedTransform> tstack;
  Stack<Affine> fulls;
  Stack<OpenScope> scopes;
  std::vector<ClipState>& clips;
  std::vector<float>& alpha;
  std::vector<ImVec2>& poly;
  std::vector<ImVec2>& rev;
  std::vector<ImDrawVert>& trisBuf;
  std::vector<ImDrawVert>& aBuf;
  std::vector<ImDrawVert>& bBuf;
  int layer = 0;
};

}  // namespace

void flushOps(Ops& ops, ImDrawList* dl, ISize display, FlushOut& out) {
  static thread_local FlushScratch scratch;
  Flusher f(ops.impl(), dl, display, out, scratch);
  f.run(0, ops.impl().ops.size());
}

}  // namespace kelvaro::ui
