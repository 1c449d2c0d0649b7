// Force-directed layout (100 iterations) on N nodes with 2N edges, beside igraph's
// Fruchterman-Reingold layout in C (100 iterations, no grid, so N squared pairs on both sides)
// from the same start positions, and how long a refresh of 10,000 services holds the graph's
// write lock. The graph is the one layout_networkx.py builds: node i is "n<i>", edge k joins
// (k mod N) and ((k * 7919 + 1) mod N). The layouts run interleaved and the closing lines give
// each ratio of median times beside its aim.
//
// ORVANE_NO_AVX512=1 in the environment keeps the layout off its AVX-512 kernel, so that the
// figures of a machine with AVX2 alone can be measured on one with AVX-512 too; the two kernels
// are also measured side by side, named, with the ratio of their times.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <igraph/igraph.h>

#include "interleaved.hpp"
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

// The same layout on one named kernel (AVX2 or AVX-512, which give the same positions bit for
// bit), so that the two are measured side by side whichever the default takes.
void BM_ForceDirected100OnKernel(benchmark::State& state) {
  using orvane::core::layout::detail::RepulsionKernel;
  const auto kernel = static_cast<RepulsionKernel>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  if (!orvane::core::layout::detail::repulsion_kernel_available(kernel)) {
    state.SkipWithError("the processor does not run this kernel");
    return;
  }
  std::vector<orvane::core::Node> start;
  for (auto& s : services(n)) start.push_back(orvane::core::Node{std::move(s), {}});
  const auto edges = edges_for(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto nodes = start;
    state.ResumeTiming();
    orvane::core::layout::detail::force_directed_layout(kernel, nodes, edges, 100);
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(BM_ForceDirected100OnKernel)
    ->ArgNames({"kernel", "n"})  // kernel 2: AVX2, 3: AVX-512
    ->ArgsProduct({{2, 3}, {1000, 3000}})
    ->Unit(benchmark::kMillisecond);

// The floor: igraph's layout of the same graph, started where ours starts (the seeded positions).
void BM_IgraphFruchtermanReingold100(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  igraph_vector_int_t ends;
  igraph_vector_int_init(&ends, 4L * n);
  for (long k = 0; k < 2L * n; ++k) {
    VECTOR(ends)[2 * k] = k % n;
    VECTOR(ends)[2 * k + 1] = (k * 7919 + 1) % n;
  }
  igraph_t graph;
  igraph_create(&graph, &ends, n, IGRAPH_UNDIRECTED);
  igraph_vector_int_destroy(&ends);
  std::vector<orvane::core::Node> start;
  for (auto& s : services(n)) start.push_back(orvane::core::Node{std::move(s), {}});
  orvane::core::layout::random_layout(start);
  igraph_rng_seed(igraph_rng_default(), 1);
  igraph_matrix_t pos;
  igraph_matrix_init(&pos, n, 2);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < n; ++i) {
      MATRIX(pos, i, 0) = start[static_cast<std::size_t>(i)].position.x;
      MATRIX(pos, i, 1) = start[static_cast<std::size_t>(i)].position.y;
    }
    state.ResumeTiming();
    igraph_layout_fruchterman_reingold(&graph, &pos, true, 100, std::sqrt(static_cast<double>(n)) / 10,
                                       IGRAPH_LAYOUT_NOGRID, nullptr, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(&MATRIX(pos, 0, 0));
  }
  igraph_matrix_destroy(&pos);
  igraph_destroy(&graph);
}
BENCHMARK(BM_IgraphFruchtermanReingold100)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
  std::vector<orvane_bench::Ratio> ratios;
  for (const char* n : {"200", "1000", "3000"}) {
    ratios.push_back({std::string("force-directed layout N=") + n + " / igraph", std::string("BM_ForceDirected100/") + n,
                      std::string("BM_IgraphFruchtermanReingold100/") + n, 0.33});
  }
  for (const char* n : {"1000", "3000"}) {
    ratios.push_back({std::string("force-directed layout N=") + n + " AVX-512 kernel / AVX2 kernel",
                      std::string("BM_ForceDirected100OnKernel/kernel:3/n:") + n,
                      std::string("BM_ForceDirected100OnKernel/kernel:2/n:") + n, 0});
  }
  return orvane_bench::run_interleaved(argc, argv, ratios);
}
