// The dashboards' hot paths, each beside its baseline from the same run.
//
// Process scan: the process viewer's pass over /proc (pid, name, processor time, resident memory
// of every process) beside `ps -eo pid,comm,pcpu,rss` listing the same processes; aim ≤ 0.5×.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "orvane/ui/tools/proc_stats.hpp"

namespace {

void BM_ProcessViewerScan(benchmark::State& state) {
  orvane::ui::tools::ProcessScanner scanner;
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = scanner.scan();
    n = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ProcessViewerScan)->Unit(benchmark::kMicrosecond);

void BM_PsListing(benchmark::State& state) {
  std::size_t lines = 0;
  for (auto _ : state) {
    FILE* p = popen("ps -eo pid,comm,pcpu,rss", "r");
    if (!p) {
      state.SkipWithError("ps did not start");
      return;
    }
    char buf[4096];
    lines = 0;
    while (std::fgets(buf, sizeof buf, p)) ++lines;
    pclose(p);
  }
  state.counters["processes"] = static_cast<double>(lines ? lines - 1 : 0);
}
BENCHMARK(BM_PsListing)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
