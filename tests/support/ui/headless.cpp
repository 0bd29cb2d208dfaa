/*
 * Drives the UI runtime frame by frame without a window and answers questions about the outcome.
 * The input helpers build raw events, and feed stamps them with the test's clock and hands them to
 * the runtime. A call to frame then lays out the root and replaces the stored result and probes,
 * which the lookups and rasterize read. A test therefore feeds input, runs a frame and only then
 * asks; events fed later do not show in the answers until another frame has run.
 */
#include "headless.h"

#include <imgui.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>

namespace kelvaro::ui::test {

// A point outside the image gives a default Color instead of an error. The offset is computed in
// size_t so that a large image does not overflow int.
Color Image::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= w || y >= h) return {};
  const uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

bool Image::writePng(const std::string& path) const {
  return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

HeadlessUi::HeadlessUi(ISize s, float scale) : HeadlessUi(s, scale, FontCollection::system()) {}

// The clock starts an hour past the epoch because feed takes TimePoint{} to mean that no time was
// set. The runtime gets the address of platform, which is declared before rt and so is built
// earlier and destroyed later.
HeadlessUi::HeadlessUi(ISize s, float scale, FontCollection fonts)
    : size(s), metric{scale, scale}, clock(TimePoint{} + std::chrono::hours(1)), rt(std::move(fonts), &platform) {
  rt.setRecordDrawn(true);
}

HeadlessUi::~HeadlessUi() = default;

void HeadlessUi::feed(RawEvent e) {
  // An event that brings its own time keeps it; the others get the current clock, so events fed
  // without an advance between them share one time.
  if (e.time == TimePoint{}) e.time = clock;
  rt.input().feed(std::move(e));
}

void HeadlessUi::move(float x, float y) {
  RawEvent e;
  e.kind = RawEvent::Kind::PointerMove;
  e.pos = {x, y};
  feed(e);
}

// The move comes first so that the pointer is already at the point when the button goes down.
void HeadlessUi::press(float x, float y, Button b) {
  move(x, y);
  RawEvent e;
  e.kind = RawEvent::Kind::PointerDown;
  e.pos = {x, y};
  e.button = b;
  feed(e);
}

void HeadlessUi::release(float x, float y, Button b) {
  move(x, y);
  RawEvent e;
  e.kind = RawEvent::Kind::PointerUp;
  e.pos = {x, y};
  e.button = b;
  feed(e);
}

// Queues four events with equal times: move, down, move, up.
void HeadlessUi::click(float x, float y, Button b) {
  press(x, y, b);
  release(x, y, b);
}

void HeadlessUi::keyDown(Key k, Mods m, bool repeat) {
  RawEvent e;
  e.kind = RawEvent::Kind::KeyDown;
  e.key = k;
  e.mods = m;
  e.repeat = repeat;
  feed(e);
}

void HeadlessUi::keyUp(Key k, Mods m) {
  RawEvent e;
  e.kind = RawEvent::Kind::KeyUp;
  e.key = k;
  e.mods = m;
  feed(e);
}

void HeadlessUi::key(Key k, Mods m) {
  keyDown(k, m);
  keyUp(k, m);
}

// Sends text alone, with no key events around it. The view is copied, because the event outlives
// this call.
void HeadlessUi::text(std::string_view utf8) {
  RawEvent e;
  e.kind = RawEvent::Kind::Text;
  e.text = std::string(utf8);
  feed(e);
}

void HeadlessUi::wheel(float x, float y, float dx, float dy, Mods m) {
  RawEvent e;
  e.kind = RawEvent::Kind::Wheel;
  e.pos = {x, y};
  e.scroll = {dx, dy};
  e.mods = m;
  feed(e);
}

// The size of a notch comes from the current metric, so set the scale before calling this.
void HeadlessUi::wheelNotches(float x, float y, float dx, float dy, Mods m) {
  const float notch = wheelNotchPx(metric);
  wheel(x, y, dx * notch, dy * notch, m);
}

void HeadlessUi::advance(int ms) { clock += std::chrono::milliseconds(ms); }

// Probes gather in one list while the frame runs and are handed over at its end, so dims called
// from inside root still sees the frame before. The returned reference is to the stored result,
// which the next frame overwrites; copy it to compare two frames.
const FrameResult& HeadlessUi::frame(const FrameFn& root) {
  probes.clear();
  result = rt.frame(size, metric, clock, root);
  lastProbes = std::move(probes);
  probes.clear();
  return result;
}

// The wrapper holds this object's address and must not outlive it. A widget laid out twice in a
// frame leaves two entries under its name.
Widget HeadlessUi::probe(std::string name, Widget w) {
  return [this, name = std::move(name), w = std::move(w)](Ctx& ctx) {
    Dims d = w(ctx);
    probes.emplace_back(name, d);
    return d;
  };
}

std::optional<Dims> HeadlessUi::dims(const std::string& name) const {
  // Searched from the end, so the latest entry wins when a name was recorded more than once.
  for (auto it = lastProbes.rbegin(); it != lastProbes.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

// One frame runs even when n is 0. With n = 4 up to three more follow while the fonts are dirty.
// Queued input goes to the first, and the clock stands still throughout.
const FrameResult& HeadlessUi::settle(const FrameFn& root, int n) {
  frame(root);
  for (int i = 1; i < n && rt.fonts().dirty(); ++i) frame(root);
  return result;
}

// Searched from the end, so the last area wins when a tag occurs twice. The pointer leads into the
// runtime's own list; use it before running another frame.
const AreaInfo* HeadlessUi::area(Tag tag) const {
  for (auto it = areas().rbegin(); it != areas().rend(); ++it)
    if (it->tag == tag) return &*it;
  return nullptr;
}

const AreaInfo* HeadlessUi::areaAt(float x, float y) const {
  for (auto it = areas().rbegin(); it != areas().rend(); ++it)
    if (it->rect.contains({x, y})) return &*it;
  return nullptr;
}

Tag HeadlessUi::focused() const { return const_cast<Runtime&>(rt).input().focusedTag(); }

std::vector<std::string> HeadlessUi::texts() const {
  std::vector<std::string> out;
  for (auto& t : result.texts) out.push_back(t.text);
  return out;
}

// Takes the first drawn text that equals s as a whole; a part of a longer text does not match.
const DrawnText* HeadlessUi::findText(std::string_view s) const {
  for (auto& t : result.texts)
    if (t.text == s) return &t;
  return nullptr;
}

// A small software rasteriser for ImGui draw data: triangles with
// interpolated colour and UV, the atlas' alpha, scissor, straight-alpha
// "over" blending onto an opaque white background.
Image HeadlessUi::rasterize() const {
  Image img;
  img.w = size.x;
  img.h = size.y;
  // White and opaque; a call before there is any draw data returns the picture like this.
  img.rgba.assign(size_t(img.w) * img.h * 4, 255);
  ImDrawData* dd = result.drawData;
  if (!dd) return img;
  unsigned char* tex = nullptr;
  int tw = 0, th = 0;
  // ImGui::GetIO works on the current context, which may belong to another instance in the same
  // test.
  ImGui::SetCurrentContext(const_cast<Runtime&>(rt).imgui());
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&tex, &tw, &th);
  // Blending is done in floats from 0 to 1 and rounded once at the end, so many thin layers do not
  // add up rounding errors.
  std::vector<float> acc(size_t(img.w) * img.h * 4);
  for (int i = 0; i < img.w * img.h; ++i) acc[i * 4] = acc[i * 4 + 1] = acc[i * 4 + 2] = acc[i * 4 + 3] = 1.0f;
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList* cl = dd->CmdLists[l];
    for (const ImDrawCmd& cmd : cl->CmdBuffer) {
      if (cmd.UserCallback) continue;
      // The clip rectangle is widened to whole pixels and kept inside the image, so no write can
      // leave acc. A clip from 10.4 to 20.2 covers pixels 10 to 20, since cx1 is exclusive.
      const int cx0 = std::max(0, int(cmd.ClipRect.x)), cy0 = std::max(0, int(cmd.ClipRect.y));
      const int cx1 = std::min(img.w, int(std::ceil(cmd.ClipRect.z))), cy1 = std::min(img.h, int(std::ceil(cmd.ClipRect.w)));
      for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
        const ImDrawVert* v[3];
        for (int k = 0; k < 3; ++k) v[k] = &cl->VtxBuffer[cmd.VtxOffset + cl->IdxBuffer[cmd.IdxOffset + e + k]];
        // Twice the triangle's signed area; its sign depends on the winding. Dividing by it below
        // makes the weights positive inside for both windings, and a near-zero area is skipped so
        // nothing divides by zero.
        float area = (v[1]->pos.x - v[0]->pos.x) * (v[2]->pos.y - v[0]->pos.y) -
                     (v[2]->pos.x - v[0]->pos.x) * (v[1]->pos.y - v[0]->pos.y);
        if (std::fabs(area) < 1e-8f) continue;
        int x0 = std::max(cx0, int(std::floor(std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}))));
        int x1 = std::min(cx1 - 1, int(std::ceil(std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}))));
        int y0 = std::max(cy0, int(std::floor(std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}))));
        int y1 = std::min(cy1 - 1, int(std::ceil(std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}))));
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) {
            // Off-centre by a hair so a pixel on an edge shared by two triangles
            // is drawn once.
            const float px = x + 0.5f + 1.3e-4f, py = y + 0.5f + 2.9e-4f;
            // Each weight is the share of the triangle opposite its vertex. For (0,0), (4,0),
            // (0,4) the area is 16, and pixel (0,0), sampled near (0.5,0.5), gets about 0.75,
            // 0.125 and 0.125. A negative weight means outside.
            float w0 = ((v[1]->pos.x - px) * (v[2]->pos.y - py) - (v[2]->pos.x - px) * (v[1]->pos.y - py)) / area;
            float w1 = ((v[2]->pos.x - px) * (v[0]->pos.y - py) - (v[0]->pos.x - px) * (v[2]->pos.y - py)) / area;
            float w2 = 1 - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            float c[4];
            for (int ch = 0; ch < 4; ++ch)
              c[ch] = (w0 * ((v[0]->col >> (ch * 8)) & 0xff) + w1 * ((v[1]->col >> (ch * 8)) & 0xff) +
                       w2 * ((v[2]->col >> (ch * 8)) & 0xff)) / 255.0f;
            float u = w0 * v[0]->uv.x + w1 * v[1]->uv.x + w2 * v[2]->uv.x;
            float t = w0 * v[0]->uv.y + w1 * v[1]->uv.y + w2 * v[2]->uv.y;
            if (tex) {
              // Takes the nearest texel. The clamp is needed at the far edge: u = 1 on a texture
              // 512 wide gives 512, one past the last.
              int tx = std::clamp(int(u * tw), 0, tw - 1), ty = std::clamp(int(t * th), 0, th - 1);
              const unsigned char* tp = tex + (size_t(ty) * tw + tx) * 4;
              for (int ch = 0; ch < 4; ++ch) c[ch] *= tp[ch] / 255.0f;
            }
            float* dst = &acc[(size_t(y) * img.w + x) * 4];
            // Only colour is blended; alpha stays opaque. Black at alpha 0.5 over white leaves
            // 0.5, which becomes 128 below.
            for (int ch = 0; ch < 3; ++ch) dst[ch] = c[ch] * c[3] + dst[ch] * (1 - c[3]);
          }
      }
    }
  }
  for (size_t i = 0; i < acc.size(); ++i)
    img.rgba[i] = (i % 4 == 3) ? 255 : uint8_t(std::clamp(acc[i], 0.0f, 1.0f) * 255 + 0.5f);
  return img;
}

}  // namespace kelvaro::ui::test
