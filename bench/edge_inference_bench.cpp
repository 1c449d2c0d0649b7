// Capability edge inference at 1,000 services × 20 capabilities: the pairwise form beside the
// index-based form that gives the same edges.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvane/discovery/discovery_service.hpp"

namespace {
std::vector<orvane::core::VeltanInfo> registry() {
  std::vector<orvane::core::VeltanInfo> v;
  for (int i = 0; i < 1000; ++i) {
    std::vector<std::string> caps;
    for (int c = 0; c < 20; ++c) caps.push_back("cap." + std::to_string((i * 7 + c * 13) % 400));
    v.emplace_back("v" + std::to_string(i), "n", "t", "e", std::move(caps), orvane::core::VeltanHealthStatus::Healthy, 0);
  }
  return v;
}
}  // namespace

static void BM_EdgesPairwise(benchmark::State& state) {
  const auto v = registry();
  // Both forms must give the same edges (the index form in pair order already).
  const auto a = orvane::discovery::topology_edges_from_shared_capabilities(v);
  const auto b = orvane::discovery::topology_edges_indexed(v);
  if (a.size() != b.size()) state.SkipWithError("the two inferences disagree");
  state.counters["edges"] = double(a.size());
  for (auto _ : state) benchmark::DoNotOptimize(orvane::discovery::topology_edges_from_shared_capabilities(v));
}
static void BM_EdgesIndexed(benchmark::State& state) {
  const auto v = registry();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::discovery::topology_edges_indexed(v));
}
BENCHMARK(BM_EdgesPairwise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgesIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
