#include "desktop/ui/runtime.h"

#include <imgui.h>

#include <algorithm>

#include "desktop/ui/ops_impl.h"

namespace kelvaro::ui {

// Here rather than beside the rest of Ctx: only the runtime knows the scheduler.
void Ctx::invalidate() const {
  if (sched) sched->requestRedraw();
}

void Ctx::invalidateAt(TimePoint t) const {
  if (sched) sched->redrawAt(t);
}

void Scheduler::setWaker(std::function<void()> w) {
  std::lock_guard<std::mutex> lk(mu);
  waker = std::move(w);
}

void Scheduler::requestRedraw() {
  pending.store(true);
  std::function<void()> w;
  {
    std::lock_guard<std::mutex> lk(mu);
    w = waker;
  }
  if (w) w();
}

void Scheduler::redrawAt(TimePoint t) {
  std::lock_guard<std::mutex> lk(mu);
  times.push_back(t);
}

bool Scheduler::takeRedraw() { return pending.exchange(false); }

std::optional<TimePoint> Scheduler::nextWake() const {
  std::lock_guard<std::mutex> lk(mu);
  if (times.empty()) return std::nullopt;
  return *std::min_element(times.begin(), times.end());
}

bool Scheduler::takeDue(TimePoint now) {
  std::lock_guard<std::mutex> lk(mu);
  auto it = std::remove_if(times.begin(), times.end(), [&](TimePoint t) { return t <= now; });
  bool due = it != times.end();
  times.erase(it, times.end());
  return due;
}

void Scheduler::beginFrame(TimePoint now) {
  // Each frame asks again for what it still needs; due and superseded
  // requests go, so timers do not pile up.
  std::lock_guard<std::mutex> lk(mu);
  (void)now;
  times.clear();
}

struct Runtime::Impl {
  explicit Impl(FontCollection c, Platform* p) : fonts(std::move(c)), input(p) {}
  FontMgr fonts;
  Input input;
  Ops ops;
  Scheduler sched;
  ImGuiContext* ctx = nullptr;
  TimePoint last{};
  bool rebuilt = false;
  bool prepared = false;  // prepareFonts ran since the last frame
  FlushOut out;  // kept: its area list goes back and forth with the router's
};

Runtime::Runtime(FontCollection fonts, Platform* platform) : d(new Impl(std::move(fonts), platform)) {
  d->fonts.build();
  // Glyphs the worker rasterised are added by the next frame.
  d->fonts.setGlyphsReady([s = &d->sched] { s->requestRedraw(); });
  d->ctx = ImGui::CreateContext(d->fonts.atlas());
  ImGui::SetCurrentContext(d->ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;
}

Runtime::~Runtime() {
  d->fonts.setGlyphsReady(nullptr);  // the scheduler goes before the fonts
  ImGui::SetCurrentContext(d->ctx);
  ImGui::DestroyContext(d->ctx);
}

FrameResult Runtime::frame(ISize displayPx, Metric metric, TimePoint now, const FrameFn& root) {
  FrameResult res;
  ImGui::SetCurrentContext(d->ctx);
  // Glyphs and sizes asked for by the previous frame: rebuild outside the
  // frame (ImGui locks the atlas between NewFrame and Render). A host that
  // has just prepared them (and uploaded the change) draws that atlas:
  // glyphs landing in between wait for the next frame.
  if (!d->prepared) prepareFonts();
  d->prepared = false;
  res.fontsRebuilt = d->rebuilt;
  d->rebuilt = false;
  ImGuiIO& io = ImGui::GetIO();
  if (!io.Fonts->TexID) io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
  io.DisplaySize = ImVec2(float(std::max(1, displayPx.x)), float(std::max(1, displayPx.y)));
  float dt = d->last == TimePoint{} ? 1.0f / 60 : std::chrono::duration<float>(now - d->last).count();
  io.DeltaTime = std::max(dt, 1e-4f);
  d->last = now;

  d->sched.beginFrame(now);
  d->input.beginFrame(now, metric);
  d->ops.reset();
  ImGui::NewFrame();
  Ctx ctx;
  ctx.cs = Constraints::tight(displayPx);
  ctx.metric = metric;
  ctx.now = now;
  ctx.ops = &d->ops;
  ctx.in = &d->input;
  ctx.fonts = &d->fonts;
  ctx.sched = &d->sched;
  Dims dims{};
  if (root) {
    Recorded r = record(ctx, [&](Ctx& c) {
      root(c);
      return Dims{displayPx, 0};
    });
    place(ctx, r.rec, 0, 0);
    dims = r.dims;
  }
  FlushOut& out = d->out;
  out.clear();
  flushOps(d->ops, ImGui::GetBackgroundDrawList(), displayPx, out);
  ImGui::Render();
  if (out.caret) d->input.wantTextInput(*out.caret);
  d->input.endFrame(out.areas);
  // Glyphs handed to the worker ask for their frame when they are ready.
  d->fonts.startGlyphs();
  if (d->input.wantsFrame() || d->fonts.wantsFrame()) d->sched.requestRedraw();
  res.dims = dims;
  if (d->ops.impl().recordDrawn) {
    res.texts = std::move(out.texts);
    res.shapes = std::move(out.shapes);
  }
  res.drawData = ImGui::GetDrawData();
  return res;
}

bool Runtime::prepareFonts() {
  ImGui::SetCurrentContext(d->ctx);
  d->prepared = true;
  if (!d->fonts.rebuildIfNeeded()) return false;
  d->rebuilt = true;
  return true;
}

void Runtime::setRecordDrawn(bool on) { d->ops.impl().recordDrawn = on; }

FontMgr& Runtime::fonts() { return d->fonts; }
Input& Runtime::input() { return d->input; }
Scheduler& Runtime::scheduler() { return d->sched; }
Ops& Runtime::ops() { return d->ops; }
ImGuiContext* Runtime::imgui() { return d->ctx; }

}  // namespace kelvaro::ui
