// Frame build time of the file page over a folder of 10,000 entries, in the
// list view and the tile view, scrolling every frame (headless, no GPU).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop/files/file_page.h"
#include "desktop/widgets/theme.h"
#include "headless.h"

namespace kelvaro::desktop {
namespace {

// Holds a headless UI and an app filled with 10,000 made-up entries, the first 500 of them
// folders, and builds one page frame per call. The constructor runs six frames before any timing,
// so first-use work stays out of the results. Each timed frame covers the scroll, the app snapshot
// and the layout.
struct PageScene {
  ui::test::HeadlessUi ui{{1200, 750}, 1.0f};
  App app;
  Theme th = NewTheme(&ui.fonts());
  int step = 0;

  explicit PageScene(bool listMode) {
    std::vector<fileItem> items;
    for (int i = 0; i < 10000; ++i)
      items.push_back({(i < 500 ? "folder-" : "file-") + std::to_string(i) + (i % 2 ? ".txt" : ".bin"), i < 500,
                       int64_t(i) * 977, std::chrono::system_clock::now()});
    {
      std::lock_guard l(app.mu);
      app.fileOn = true;
      app.filePath = "/srv/data";
      app.fileTitle = "web";
      app.fileDetail = "root@10.0.0.1";
      app.fileEntries = std::move(items);
    }
    app.fileListMode = listMode;
    for (int i = 0; i < 6; ++i) frame();
  }
  void frame() {
    // Twenty steps of +37 and then twenty of -37 sum to zero, so a long run keeps moving within
    // the same 740 units.
    app.fileList.scrollBy((step++ % 40) < 20 ? 37 : -37);
    ui.frame([this](ui::Ctx& c) {
      snap s = app.snapshot();
      layoutFilePage(app, th, c, s);
    });
  }
};

void BM_FilePageList(benchmark::State& state) {
  PageScene sc(true);
  for (auto _ : state) sc.frame();
}
void BM_FilePageTiles(benchmark::State& state) {
  PageScene sc(false);
  for (auto _ : state) sc.frame();
}
// With aggregates-only off, the five repetitions are printed one by one as well as their summary.
BENCHMARK(BM_FilePageList)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_FilePageTiles)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);

}  // namespace
}  // namespace kelvaro::desktop

BENCHMARK_MAIN();
