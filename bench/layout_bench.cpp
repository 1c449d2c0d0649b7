// Force-directed layout (100 iterations) on N nodes with 2N edges, and how long a refresh of
// 10,000 services holds the graph's write lock. The graph is the one layout_networkx.py builds:
// node i is "n<i>", edge k joins (k mod N) and ((k * 7919 + 1) mod N).

#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/graph/layout.hpp"

namespace {

using orvane::core::GraphEngine;
using orvane::core::TopologyEdge;
using orvane::core::VeltanHealthStatus;
using orvane::core::VeltanInfo;

// "n<i>", appended rather than concatenated: g++ 12 at -O3 warns falsely (-Wrestrict) on
// "n" + std::to_string(i) once the loops around it are inlined.
std::string node_id(long i) {
  std::string id = "n";
  id += std::to_string(i);
  return id;
}

std::vector<VeltanInfo> services(int n) {
  std::vector<VeltanInfo> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    out.emplace_back(node_id(i), "svc", "compute", "", std::vector<std::string>{},
                     VeltanHealthStatus::Healthy, 0);
  }
  return out;
}

std::vector<TopologyEdge> edges_for(int n) {
  std::vector<TopologyEdge> out;
  for (long k = 0; k < 2L * n; ++k) {
    TopologyEdge e;
    e.from = node_id(k % n);
    e.to = node_id((k * 7919 + 1) % n);
    out.push_back(std::move(e));
  }
  return out;
}

void BM_ForceDirected100(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  GraphEngine base;
  for (auto& s : services(n)) base.add_node(std::move(s));
  for (auto& e : edges_for(n)) base.add_edge(std::move(e));
  for (auto _ : state) {
    state.PauseTiming();
    GraphEngine g = base;
    state.ResumeTiming();
    g.layout(100);
    benchmark::DoNotOptimize(g.nodes().data());
  }
}
BENCHMARK(BM_ForceDirected100)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

// A refresh as the data service does it: build the new graph outside, then swap it in under the
// write lock. Only the time the lock is held is counted (manual timing: the rebuild and the drop
// of the old graph happen outside the lock and outside the figure).
void BM_Refresh10000WriteLock(benchmark::State& state) {
  const auto svcs = services(10000);
  const auto edges = edges_for(10000);
  std::shared_mutex lock;
  GraphEngine shared;
  for (auto _ : state) {
    GraphEngine fresh;
    for (const auto& s : svcs) fresh.add_node(s);
    for (const auto& e : edges) fresh.add_edge(e);
    const auto start = std::chrono::steady_clock::now();
    {
      std::unique_lock guard(lock);
      std::swap(shared, fresh);
    }
    const auto held = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(held).count());
    fresh = GraphEngine();  // the old graph is dropped outside the lock
  }
}
// A fixed count: the rebuild outside the figure is far longer than the time counted.
BENCHMARK(BM_Refresh10000WriteLock)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The same refresh with the whole rebuild (new engine, add_node, add_edge) done under the lock.
void BM_Refresh10000RebuildUnderLock(benchmark::State& state) {
  const auto svcs = services(10000);
  const auto edges = edges_for(10000);
  std::shared_mutex lock;
  GraphEngine shared;
  for (auto _ : state) {
    std::unique_lock guard(lock);
    shared = GraphEngine();
    for (const auto& s : svcs) shared.add_node(s);
    for (const auto& e : edges) shared.add_edge(e);
  }
}
BENCHMARK(BM_Refresh10000RebuildUnderLock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
