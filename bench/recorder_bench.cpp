// The recorder on the corpus of recorded shell sessions: every session
// replayed as the relay drives it (input messages and output chunks in the
// order and the chunk sizes the shells sent them). Throughput counts the
// shells' output bytes; one benchmark thread is one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// "--dump": every session's results, one line each, so that two builds can
// be compared for the same behaviour byte for byte.
void dump(const std::vector<testing::Session>& sessions) {
  for (const auto& s : sessions) {
    int64_t tick = 0;
    auto rec = termview::newRecorder([&tick] { return std::chrono::system_clock::time_point(std::chrono::seconds(++tick)); });
    std::printf("session %s\n", s.name.c_str());
    auto put = [](const char* what, const std::vector<termview::Command>& cs) {
      for (const auto& c : cs)
        std::printf("%s seq=%llu at=%lld set=%d echo=%d wait=%d text=%s out=%s\n", what,
                    static_cast<unsigned long long>(c.seq),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(c.at.time_since_epoch()).count()),
                    c.outputSet, c.echo, c.echoWait, testing::escapeBytes(c.text).c_str(),
                    testing::escapeBytes(c.output).c_str());
    };
    for (const auto& e : s.events) {
      switch (e.kind) {
        case 's': rec->SetSize(e.rows, e.cols); break;
        case 'i': put("in", rec->Input(e.data)); break;
        case 'o': {
          auto r = rec->Output(e.data);
          if (r.data != e.data) std::printf("forwarded bytes differ\n");
          put("out", r.commands);
          break;
        }
      }
      for (const auto& echo : rec->TakeEchoes())
        std::printf("echo seq=%llu text=%s\n", static_cast<unsigned long long>(echo.seq),
                    testing::escapeBytes(echo.text).c_str());
    }
    put("close", rec->Close());
    for (const auto& echo : rec->TakeEchoes())
      std::printf("echo seq=%llu text=%s\n", static_cast<unsigned long long>(echo.seq),
                  testing::escapeBytes(echo.text).c_str());
  }
}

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
  if (argc == 2 && std::string_view(argv[1]) == "--dump") {
    dump(load(false));
    dump(load(true));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
