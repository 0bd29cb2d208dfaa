// Frame build time (layout, operation list, flush into ImGui's draw list,
// Render) for a 2,000-row scrolling list and for 200 cards of rounded
// shapes and text. Headless: no GPU, so only the CPU side is measured.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop/ui/ui.h"
#include "headless.h"

using namespace kelvaro::ui;

static void BM_ListOf2000Rows(benchmark::State& state) {
  test::HeadlessUi ui({1200, 750}, 1.0f);
  ListState st;
  ListStyle style;
  std::vector<Clickable> rows(2000);
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("\xE4\xB8\xBB\xE6\x9C\xBA " + std::to_string(i) + " 10.0.0." + std::to_string(i % 255));
  auto root = [&](Ctx& ctx) {
    list(ctx, st, style, 2000, [&](Ctx& c, int i) {
      return rows[i].layout(c, [&](Ctx& c2) {
        return column(c2, Alignment::Start,
                      {rigid([&](Ctx& c3) {
                         return Inset{8, 16, 8, 16}.layout(c3, [&](Ctx& c4) {
                           return row(c4, Alignment::Middle,
                                      {flexed(1, [&](Ctx& c5) { return layoutInkText(c5, c5.fonts, Weight::Regular, {34, 34, 34, 255}, names[i], 14); }),
                                       rigid([&](Ctx& c5) { return layoutInkText(c5, c5.fonts, Weight::Regular, {108, 117, 125, 255}, "root", 13); })});
                         });
                       }),
                       rigid([&](Ctx& c3) { return layoutRule(c3, {238, 242, 247, 255}); })});
      });
    });
  };
  ui.settle(root, 6);
  int step = 0;
  for (auto _ : state) {
    st.scrollBy((step++ % 40) < 20 ? 37 : -37);
    ui.frame(root);
  }
  state.counters["visible"] = st.position.visible;
  state.counters["texts"] = double(ui.last().texts.size());
}
BENCHMARK(BM_ListOf2000Rows)->Unit(benchmark::kMillisecond);

static void BM_200Cards(benchmark::State& state) {
  test::HeadlessUi ui({2600, 2200}, 1.0f);
  std::vector<Clickable> cards(200), buttons(200);
  auto root = [&](Ctx& ctx) {
    for (int i = 0; i < 200; ++i) {
      const int x = (i % 10) * 256, y = (i / 10) * 108;
      OffsetScope off(ctx, float(x), float(y));
      Ctx k = ctx.with(Constraints::tight({240, 96}));
      cards[i].layout(k, [&](Ctx& c) {
        paintRoundedRect(c, {0, 0, 240, 96}, 10, 1, {246, 247, 248, 255}, {224, 225, 228, 255});
        c.ops->fillRect({12, 52, 228, 53}, Color{232, 233, 235, 255});
        Inset{12, 12, 12, 12}.layout(c, [&](Ctx& c2) {
          return column(c2, Alignment::Start,
                        {rigid([&](Ctx& c3) { return layoutInkText(c3, c3.fonts, Weight::SemiBold, {34, 34, 34, 255}, "\xE7\x94\x9F\xE4\xBA\xA7\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8 " + std::to_string(i), 14); }),
                         rigid(gap(0, 6)),
                         rigid([&](Ctx& c3) { return layoutInkText(c3, c3.fonts, Weight::Regular, {168, 168, 168, 255}, "root@10.1.2." + std::to_string(i), 12); }),
                         rigid(gap(0, 14)),
                         rigid([&](Ctx& c3) {
                           Ctx k3 = c3.with({{0, 0}, {216, 32}});
                           return layoutOutlineButton(k3, k3.fonts, buttons[i], "\xE6\x96\x87\xE4\xBB\xB6");
                         })});
        });
        return Dims{{240, 96}, 0};
      });
    }
  };
  ui.settle(root, 6);
  for (auto _ : state) ui.frame(root);
  state.counters["texts"] = double(ui.last().texts.size());
  state.counters["shapes"] = double(ui.last().shapes.size());
}
BENCHMARK(BM_200Cards)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
