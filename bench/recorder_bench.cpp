// The recorder's output path over large realistic streams, in 32 KiB chunks
// as the relay reads them.
#include <benchmark/benchmark.h>

#include <string>

#include "termview/recorder.h"

using namespace kelvaro::termview;

namespace {

std::string lsListing(size_t bytes) {
  std::string s;
  int dir = 0, n = 0;
  while (s.size() < bytes) {
    if (n % 40 == 0) s += "\r\n./src/module" + std::to_string(dir++) + ":\r\ntotal 1234\r\n";
    s += "-rw-r--r-- 1 builder staff  " + std::to_string(1000 + n * 37 % 90000) + " Dec 15 12:" +
         std::to_string(10 + n % 50) + " source_file_" + std::to_string(n) + ".cpp\r\n";
    ++n;
  }
  return s;
}

std::string buildLog(size_t bytes) {
  std::string s;
  int n = 0;
  while (s.size() < bytes) {
    s += "\x1b[1m[ " + std::to_string(n % 100) + "%]\x1b[0m \x1b[32mBuilding CXX object src/CMakeFiles/app.dir/unit_" +
         std::to_string(n) + ".cpp.o\x1b[0m\r\n";
    if (n % 7 == 0)
      s += "\x1b[1msrc/unit_" + std::to_string(n) + ".cpp:42:17: \x1b[35mwarning: \x1b[0m\x1b[1munused variable "
           "\xe2\x80\x98x\xe2\x80\x99 [-Wunused-variable]\x1b[0m\r\n   42 |   int x = 0;\r\n      |       \x1b[35m^\x1b[0m\r\n";
    ++n;
  }
  return s;
}

std::string screenRedraws(size_t bytes) {
  std::string s = "\x1b[?1049h\x1b[H\x1b[2J";
  int frame = 0;
  while (s.size() < bytes) {
    s += "\x1b[H\x1b[7m  PID USER      PRI  NI  VIRT   RES   SHR S CPU% MEM%   TIME+  Command\x1b[m\x1b[K";
    for (int row = 2; row <= 40; ++row) {
      s += "\x1b[" + std::to_string(row) + ";1H\x1b[32m" + std::to_string(1000 + row) +
           "\x1b[m root       20   0  \x1b[1m" + std::to_string(frame * 13 % 999) +
           "M\x1b[m  12M  8M S  \x1b[31m" + std::to_string(row % 9) + ".0\x1b[m  0.1  0:0" + std::to_string(frame % 10) +
           ".12 /usr/bin/process --flag " + std::to_string(row) + "\x1b[K";
    }
    ++frame;
  }
  return s;
}

void feed(benchmark::State& state, const std::string& stream, bool markers) {
  constexpr size_t kChunk = 32768;
  for (auto _ : state) {
    auto rec = newRecorder();
    rec->SetSize(40, 120);
    if (markers) {
      (void)rec->Output("\x1b]133;E;bHMgLWxS\x07\x1b]133;C\x07");
    } else {
      (void)rec->Output("u@h:~$ ");
      (void)rec->Input("ls -lR\r");
    }
    for (size_t off = 0; off < stream.size(); off += kChunk) {
      RecorderOutput out = rec->Output(std::string_view(stream).substr(off, kChunk));
      benchmark::DoNotOptimize(out);
    }
    benchmark::DoNotOptimize(rec->Close());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

const size_t kSize = 16 << 20;

void BM_LsListing(benchmark::State& state) {
  static const std::string s = lsListing(kSize);
  feed(state, s, state.range(0) != 0);
}
void BM_ColouredBuildLog(benchmark::State& state) {
  static const std::string s = buildLog(kSize);
  feed(state, s, state.range(0) != 0);
}
void BM_FullScreenRedraws(benchmark::State& state) {
  static const std::string s = screenRedraws(kSize);
  feed(state, s, state.range(0) != 0);
}

}  // namespace

BENCHMARK(BM_LsListing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColouredBuildLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScreenRedraws)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
