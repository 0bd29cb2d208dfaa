// The recorder on the corpus of recorded shell sessions: every session
// replayed as the relay drives it (input messages and output chunks in the
// order and the chunk sizes the shells sent them). Throughput counts the
// shells' output bytes; one benchmark thread is one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "shellcorpus/session.h"
#include "termview/recorder.h"

using namespace kelvaro;

namespace {

std::vector<testing::Session> load(bool bulk) {
  std::vector<testing::Session> out;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(KELVARO_CORPUS_DIR, ec))
    if (e.path().extension() == ".session") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    bool isBulk = f.stem().string().find("-bulk") != std::string::npos;
    if (isBulk != bulk) continue;
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    testing::Session s;
    std::string error;
    if (testing::readSession(ss.str(), s, error)) out.push_back(std::move(s));
  }
  return out;
}

// One pass over every session; kept out of line so that an instruction
// counter (callgrind --toggle-collect='*corpusPass*') can count one pass.
__attribute__((noinline)) void corpusPass(const std::vector<testing::Session>& sessions) {
  for (const auto& s : sessions) {
    auto rec = termview::newRecorder();
    for (const auto& e : s.events) {
      switch (e.kind) {
        case 's': rec->SetSize(e.rows, e.cols); break;
        case 'i': benchmark::DoNotOptimize(rec->Input(e.data)); break;
        case 'o': benchmark::DoNotOptimize(rec->Output(e.data)); break;
      }
      benchmark::DoNotOptimize(rec->TakeEchoes());
    }
    benchmark::DoNotOptimize(rec->Close());
  }
}

void replay(benchmark::State& state, const std::vector<testing::Session>& sessions) {
  if (sessions.empty()) {
    state.SkipWithError("no sessions in " KELVARO_CORPUS_DIR);
    return;
  }
  int64_t bytes = 0;
  for (const auto& s : sessions)
    for (const auto& e : s.events)
      if (e.kind == 'o') bytes += static_cast<int64_t>(e.data.size());
  for (auto _ : state) corpusPass(sessions);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["sessions"] = static_cast<double>(sessions.size());
}

// Interactive sessions: typing, prompts, redraws, short outputs.
void BM_CorpusInteractive(benchmark::State& state) {
  static const auto sessions = load(false);
  replay(state, sessions);
}
// Sessions whose commands print a lot (the capture's limit is reached at
// once; the screen model and the dispatcher see every byte).
void BM_CorpusBulkOutput(benchmark::State& state) {
  static const auto sessions = load(true);
  replay(state, sessions);
}

}  // namespace

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_CorpusInteractive)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CorpusBulkOutput)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// "--passes=N interactive|bulk" runs N passes and no benchmark: for an
// instruction counter, which gives repeatable figures on a loaded machine.
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]).substr(0, 9) == "--passes=") {
    int n = std::atoi(argv[1] + 9);
    bool bulk = std::string_view(argv[2]) == "bulk";
    auto sessions = load(bulk);
    int64_t bytes = 0;
    for (const auto& s : sessions)
      for (const auto& e : s.events)
        if (e.kind == 'o') bytes += static_cast<int64_t>(e.data.size());
    for (int i = 0; i < n; ++i) corpusPass(sessions);
    std::printf("%d passes over %zu sessions, %lld output bytes a pass\n", n, sessions.size(),
                static_cast<long long>(bytes));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
