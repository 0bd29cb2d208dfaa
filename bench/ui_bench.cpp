// Frame build time of the UI layer against the same scenes drawn directly
// with Dear ImGui, in one process, alternated: a scrolling list of 2,000
// rows (24 in view) and 200 cards of rounded shapes, text and a button.
// Each frame is the whole CPU side (input, layout, operation list, flush
// into ImGui's draw list, Render); headless, no GPU. Prints the minimum and
// median frame time of both, their ratio, and the heap allocations a frame
// makes.
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "desktop/ui/ui.h"
#include "headless.h"

using namespace kelvaro::ui;

// ---- heap allocations, counted process-wide ------------------------------

static std::atomic<long> gAllocs{0};

void* operator new(size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, std::align_val_t a) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::aligned_alloc(size_t(a), (n + size_t(a) - 1) / size_t(a) * size_t(a))) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using Ms = std::chrono::duration<double, std::milli>;

const Color kText{34, 34, 34, 255}, kGrey{108, 117, 125, 255}, kRule{238, 242, 247, 255};
const Color kCardFill{246, 247, 248, 255}, kCardBorder{224, 225, 228, 255}, kCardRule{232, 233, 235, 255};
const Color kAddress{168, 168, 168, 255}, kOutline{213, 219, 227, 255}, kButtonText{85, 85, 85, 255};

struct Scene {
  virtual ~Scene() = default;
  virtual void layerFrame() = 0;
  virtual void imguiFrame() = 0;
  virtual const char* name() const = 0;
};

// ImGui frame around a body, on the runtime's context and fonts. With
// `scrollBar`, ImGui's own vertical bar in a 10-px strip, as the layer's
// list has one (its thumb 6 px wide with 3-px corners in that strip).
template <class F>
void directFrame(test::HeadlessUi& ui, ISize size, F&& body, bool scrollBar = false) {
  ImGui::SetCurrentContext(ui.runtime().imgui());
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(size.x), float(size.y));
  io.DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // No padding or spacing between items: the rows sit edge to edge as the
  // layer's do, so both sides draw the same rows.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 3);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  if (scrollBar) flags &= ~ImGuiWindowFlags_NoScrollbar;
  ImGui::Begin("scene", nullptr, flags);
  body(ImGui::GetWindowDrawList());
  ImGui::End();
  ImGui::PopStyleVar(4);
  ImGui::Render();
}

struct ListScene : Scene {
  static constexpr int kRows = 2000;
  test::HeadlessUi ui{{1200, 750}, 1.0f};
  ListState st;
  ListStyle style;
  std::vector<Clickable> rows = std::vector<Clickable>(kRows);
  std::vector<std::string> names;
  int step = 0, imStep = 0;  // one each: both sides scroll through the same rows
  float imScroll = 0;
  FontRun f14, f13;
  float rowH = 0, inkTop = 0;
  std::string extra;  // a line over the list (the glyph run)

  ListScene() {
    ui.runtime().setRecordDrawn(std::getenv("UI_BENCH_RECORD") != nullptr);
    for (int i = 0; i < kRows; ++i)
      names.push_back("\xE4\xB8\xBB\xE6\x9C\xBA " + std::to_string(i) + " 10.0.0." + std::to_string(i % 255));
    for (int i = 0; i < 6; ++i) layerFrame();
    f14 = ui.fonts().run(Font{}, 14);
    f13 = ui.fonts().run(Font{}, 13);
    // The layer sizes a row by the ink of its text: the direct rows take the
    // same height and put the ink where the layer does.
    const InkBox ink = inkOfLine(f14, names[0]);
    inkTop = float(ink.minY);
    rowH = float(ink.maxY - ink.minY) + 16 + 1;
  }
  const char* name() const override { return "list of 2000 rows"; }

  void layerFrame() override {
    st.scrollBy((step++ % 40) < 20 ? 37 : -37);
    ui.frame([&](Ctx& ctx) {
      list(ctx, st, style, kRows, [&](Ctx& c, int i) {
        return rows[i].layout(c, [&](Ctx& c2) {
          return column(c2, Alignment::Start,
                        {rigid([&](Ctx& c3) {
                           return Inset{8, 16, 8, 16}.layout(c3, [&](Ctx& c4) {
                             return row(c4, Alignment::Middle,
                                        {flexed(1, [&](Ctx& c5) { return layoutInkText(c5, Weight::Regular, kText, names[i], 14); }),
                                         rigid([&](Ctx& c5) { return layoutInkText(c5, Weight::Regular, kGrey, "root", 13); })});
                           });
                         }),
                         rigid([&](Ctx& c3) { return layoutRule(c3, kRule); })});
        });
      });
      if (!extra.empty()) layoutInkText(ctx, Weight::Regular, kText, extra, 14);
    });
  }

  void imguiFrame() override {
    // The same rows: 8/16 px insets, two texts, a rule, one button each,
    // clipped to what is in view, scrolled the same way, as wide as the
    // layer's (the window less its 10-px scroll bar strip).
    constexpr float kRowW = 1190;
    imScroll = std::clamp(imScroll + ((imStep++ % 40) < 20 ? 37.f : -37.f), 0.f, 1e9f);
    directFrame(ui, {1200, 750}, [&](ImDrawList* dl) {
      ImGui::SetScrollY(imScroll);
      ImGuiListClipper clip;
      clip.Begin(kRows, rowH);
      while (clip.Step())
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
          ImGui::PushID(i);
          const ImVec2 p = ImGui::GetCursorScreenPos();
          ImGui::InvisibleButton("row", ImVec2(kRowW, rowH));
          const std::string& n = names[i];
          dl->AddText(f14.font, f14.drawSize, ImVec2(p.x + 16, p.y + 8 - inkTop), packColor(kText), n.data(), n.data() + n.size());
          const ImVec2 w = f13.font->CalcTextSizeA(f13.drawSize, 1e9f, 0, "root");
          dl->AddText(f13.font, f13.drawSize, ImVec2(p.x + kRowW - 16 - w.x, p.y + 8 - inkTop), packColor(kGrey), "root");
          dl->AddRectFilled(ImVec2(p.x, p.y + rowH - 1), ImVec2(p.x + kRowW, p.y + rowH), packColor(kRule));
          ImGui::PopID();
        }
    }, true);
  }
};

struct CardScene : Scene {
  static constexpr int kCards = 200;
  test::HeadlessUi ui{{2600, 2200}, 1.0f};
  std::vector<Clickable> cards = std::vector<Clickable>(kCards), buttons = std::vector<Clickable>(kCards);
  std::vector<std::string> titles, addresses;
  FontRun f14b, f12, f13;

  CardScene() {
    ui.runtime().setRecordDrawn(std::getenv("UI_BENCH_RECORD") != nullptr);
    for (int i = 0; i < kCards; ++i) {
      titles.push_back("\xE7\x94\x9F\xE4\xBA\xA7\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8 " + std::to_string(i));
      addresses.push_back("root@10.1.2." + std::to_string(i));
    }
    for (int i = 0; i < 6; ++i) layerFrame();
    f14b = ui.fonts().run(Font{"", Style::Regular, Weight::SemiBold}, 14);
    f12 = ui.fonts().run(Font{}, 12);
    f13 = ui.fonts().run(Font{}, 13);
  }
  const char* name() const override { return "200 cards"; }

  void layerFrame() override {
    ui.frame([&](Ctx& ctx) {
      for (int i = 0; i < kCards; ++i) {
        const int x = (i % 10) * 256, y = (i / 10) * 108;
        OffsetScope off(ctx, float(x), float(y));
        Ctx k = ctx.with(Constraints::tight({240, 96}));
        cards[i].layout(k, [&](Ctx& c) {
          paintRoundedRect(c, {0, 0, 240, 96}, 10, 1, kCardFill, kCardBorder);
          c.ops->fillRect({12, 52, 228, 53}, kCardRule);
          Inset{12, 12, 12, 12}.layout(c, [&](Ctx& c2) {
            return column(c2, Alignment::Start,
                          {rigid([&](Ctx& c3) { return layoutInkText(c3, Weight::SemiBold, kText, titles[i], 14); }),
                           rigid([](Ctx& c3) { return spacer(c3, 0, 6); }),
                           rigid([&](Ctx& c3) { return layoutInkText(c3, Weight::Regular, kAddress, addresses[i], 12); }),
                           rigid([](Ctx& c3) { return spacer(c3, 0, 14); }),
                           rigid([&](Ctx& c3) {
                             // An outlined button: a bordered rounded box, its label centred.
                             Ctx k3 = c3.with(Constraints::tight({216, 32}));
                             paintRoundedRect(k3, {0, 0, 216, 32}, 6, 1, {255, 255, 255, 255}, kOutline);
                             center(k3, [&](Ctx& c4) {
                               return layoutInkText(c4, Weight::Regular, kButtonText, "\xE6\x96\x87\xE4\xBB\xB6", 13);
                             });
                             buttons[i].layoutArea(k3, {216, 32});
                             return Dims{{216, 32}, 0};
                           })});
          });
          return Dims{{240, 96}, 0};
        });
      }
    });
  }

  void imguiFrame() override {
    directFrame(ui, {2600, 2200}, [&](ImDrawList* dl) {
      for (int i = 0; i < kCards; ++i) {
        const float x = float((i % 10) * 256), y = float((i / 10) * 108);
        ImGui::PushID(i);
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        ImGui::InvisibleButton("card", ImVec2(240, 96));
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 240, y + 96), packColor(kCardBorder), 10);
        dl->AddRectFilled(ImVec2(x + 1, y + 1), ImVec2(x + 239, y + 95), packColor(kCardFill), 9);
        dl->AddRectFilled(ImVec2(x + 12, y + 52), ImVec2(x + 228, y + 53), packColor(kCardRule));
        const std::string& t = titles[i];
        dl->AddText(f14b.font, f14b.drawSize, ImVec2(x + 12, y + 12), packColor(kText), t.data(), t.data() + t.size());
        const std::string& a = addresses[i];
        dl->AddText(f12.font, f12.drawSize, ImVec2(x + 12, y + 38), packColor(kAddress), a.data(), a.data() + a.size());
        ImGui::SetCursorScreenPos(ImVec2(x + 12, y + 52));
        ImGui::InvisibleButton("button", ImVec2(216, 32));
        dl->AddRectFilled(ImVec2(x + 12, y + 52), ImVec2(x + 228, y + 84), packColor(kOutline), 6);
        dl->AddRectFilled(ImVec2(x + 13, y + 53), ImVec2(x + 227, y + 83), IM_COL32_WHITE, 5);
        const char* label = "\xE6\x96\x87\xE4\xBB\xB6";
        const ImVec2 w = f13.font->CalcTextSizeA(f13.drawSize, 1e9f, 0, label);
        dl->AddText(f13.font, f13.drawSize, ImVec2(x + 12 + (216 - w.x) / 2, y + 52 + (32 - w.y) / 2),
                    packColor(kButtonText), label);
        ImGui::PopID();
      }
    });
  }
};

struct Stats {
  std::vector<double> ms;
  long allocs = 0;
  long frames = 0;
  double min() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() const {
    std::vector<double> v = ms;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
};

template <class F>
void run(Stats& s, int frames, F&& frame) {
  for (int i = 0; i < frames; ++i) {
    const long a0 = gAllocs.load();
    const auto t0 = std::chrono::steady_clock::now();
    frame();
    const auto t1 = std::chrono::steady_clock::now();
    s.allocs += gAllocs.load() - a0;
    ++s.frames;
    s.ms.push_back(Ms(t1 - t0).count());
  }
}

void bench(Scene& scene, int rounds, int frames) {
  Stats layer, direct;
  // Warm both (glyphs, atlas, ImGui's windows), then alternate rounds.
  for (int i = 0; i < 10; ++i) {
    scene.layerFrame();
    scene.imguiFrame();
  }
  for (int r = 0; r < rounds; ++r) {
    run(layer, frames, [&] { scene.layerFrame(); });
    run(direct, frames, [&] { scene.imguiFrame(); });
  }
  std::printf("%-18s layer  min %8.4f ms  median %8.4f ms  allocations/frame %8.1f\n", scene.name(), layer.min(),
              layer.median(), double(layer.allocs) / double(layer.frames));
  std::printf("%-18s imgui  min %8.4f ms  median %8.4f ms  allocations/frame %8.1f\n", scene.name(), direct.min(),
              direct.median(), double(direct.allocs) / double(direct.frames));
  if (const ImDrawData* dd = ImGui::GetDrawData()) std::printf("%-18s imgui vertices %d\n", scene.name(), dd->TotalVtxCount);
  scene.layerFrame();
  if (const ImDrawData* dd = ImGui::GetDrawData()) std::printf("%-18s layer vertices %d\n", scene.name(), dd->TotalVtxCount);
  std::printf("%-18s ratio  min %7.2f     median %7.2f\n", scene.name(), layer.min() / direct.min(),
              layer.median() / direct.median());
}

// Frames of the list that first need glyphs not yet in the atlas, drawn as
// the window draws them: the frame that asks for them (drawn with the
// fallback glyph; it hands them to the font worker), then frames only when
// one is asked for, up to the one that shows them (the worker's landing
// asks for it), against plain frames of the same list; eight new CJK
// characters each time. Frames drawn between the two (none, unless
// something else asks) count as "between". Thread CPU time of the UI
// thread (wall time on a shared machine is noise): the worker's is not a
// frame's.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Out of line and kept apart, so that an instruction counter can count
// each kind (callgrind --toggle-collect='*GlyphFrame*', the inclusive
// cost of each divided by its calls).
#if defined(__GNUC__) && !defined(__clang__)
#define KELVARO_APART __attribute__((noinline, noipa))
#else
#define KELVARO_APART __attribute__((noinline))
#endif
KELVARO_APART void plainGlyphFrame(ListScene& s) { s.layerFrame(); }
KELVARO_APART void askingGlyphFrame(ListScene& s) { s.layerFrame(); }
KELVARO_APART void laterGlyphFrame(ListScene& s) { s.layerFrame(); }

void glyphBench(int rounds) {
  ListScene s;
  Runtime& rt = s.ui.runtime();
  rt.fonts().setGlyphWorker(true);
  std::mutex m;
  std::condition_variable cv;
  rt.scheduler().setWaker([&] {
    std::lock_guard<std::mutex> lk(m);
    cv.notify_all();
  });
  // As the window's loop: the next frame when one is asked for.
  auto waitForFrame = [&] {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return rt.scheduler().takeRedraw(); });
  };
  for (int i = 0; i < 10; ++i) s.layerFrame();
  Stats plain, asking, between, showing;
  long framesToShow = 0, mostFrames = 0;
  char32_t next = 0x6000;
  auto timed = [](Stats& st, auto&& f) {
    const double t0 = cpuMs();
    f();
    st.ms.push_back(cpuMs() - t0);
  };
  for (int r = 0; r < rounds * 10; ++r) {
    for (int i = 0; i < 3; ++i) timed(plain, [&] { plainGlyphFrame(s); });
    std::string e;
    for (int k = 0; k < 8; ++k) kelvaro::appendUtf8(e, next++);
    s.extra = e;
    const ImWchar last = ImWchar(next - 1);
    rt.scheduler().takeRedraw();  // what the plain frames asked for
    timed(asking, [&] { askingGlyphFrame(s); });
    for (long n = 1;; ++n) {
      if (!waitForFrame()) {
        std::fprintf(stderr, "new glyphs: no frame asked for after the asking one\n");
        std::exit(1);
      }
      const double t0 = cpuMs();
      laterGlyphFrame(s);
      const double t = cpuMs() - t0;
      if (!rt.fonts().run(Font{}, 14).font->FindGlyphNoFallback(last)) {
        between.ms.push_back(t);
        continue;
      }
      showing.ms.push_back(t);
      framesToShow += n;
      mostFrames = std::max(mostFrames, n);
      break;
    }
  }
  rt.scheduler().setWaker(nullptr);  // the scene outlives m and cv
  std::printf("%-18s plain    min %7.3f ms  median %7.3f ms (cpu)\n", "new glyphs", plain.min(), plain.median());
  std::printf("%-18s asking   min %7.3f ms  median %7.3f ms (cpu)\n", "new glyphs", asking.min(), asking.median());
  if (!between.ms.empty())
    std::printf("%-18s between  min %7.3f ms  median %7.3f ms (cpu, %zu frames)\n", "new glyphs", between.min(),
                between.median(), between.ms.size());
  std::printf("%-18s showing  min %7.3f ms  median %7.3f ms (cpu)\n", "new glyphs", showing.min(), showing.median());
  std::printf("%-18s frames after asking to show  mean %5.2f  most %ld\n", "new glyphs",
              double(framesToShow) / double(showing.ms.size()), mostFrames);
  std::printf("%-18s ratio showing/plain  min %7.2f     median %7.2f\n", "new glyphs", showing.min() / plain.min(),
              showing.median() / plain.median());
  std::printf("%-18s ratio asking/plain   min %7.2f     median %7.2f\n", "new glyphs", asking.min() / plain.min(),
              asking.median() / plain.median());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7, frames = 60;
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--scene") only = argv[i + 1];
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--frames") frames = std::atoi(argv[i + 1]);
  }
  if (only.empty() || only == "list") {
    ListScene s;
    bench(s, rounds, frames);
  }
  if (only.empty() || only == "cards") {
    CardScene s;
    bench(s, rounds, frames);
  }
  if (only.empty() || only == "glyphs") glyphBench(rounds);
  return 0;
}
