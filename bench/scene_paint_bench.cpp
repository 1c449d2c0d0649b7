// Painting scenes and the graphs the desktop edits, each beside a floor from the same run.
//
// Graph statistics: the editor's `Graph::stats` (counts, largest depth, cycle flag) of a
// 1,000-node diamond lattice (a 25 × 40 grid, each node joined to its right and lower
// neighbours, so the number of paths explodes), beside a plain memoised longest-path loop over
// string-keyed maps computing the depth alone. The `ratio` counter is stats' time over the
// loop's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/ui/editor/graph.hpp"

namespace {

using orvane::ui::editor::Graph;
using orvane::ui::editor::GraphEdge;
using orvane::ui::editor::GraphNode;

std::string lattice_id(int i) {
  std::string id = "n";
  id += std::to_string(i);
  return id;
}

Graph diamond_lattice(int rows, int cols) {
  Graph g("lattice", "lattice");
  for (int i = 0; i < rows * cols; ++i) g.nodes.emplace(lattice_id(i), GraphNode(lattice_id(i), "step"));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int i = r * cols + c;
      if (c + 1 < cols) g.edges.emplace_back(lattice_id(i) + "r", lattice_id(i), lattice_id(i + 1));
      if (r + 1 < rows) g.edges.emplace_back(lattice_id(i) + "d", lattice_id(i), lattice_id(i + cols));
    }
  return g;
}

// The floor: the textbook memoised recursion over maps keyed by the ids.
std::uint64_t memoised_longest_path(const Graph& g) {
  std::unordered_map<std::string, std::vector<std::string>> adj;
  for (const GraphEdge& e : g.edges) adj[e.from].push_back(e.to);
  std::unordered_map<std::string, std::uint64_t> memo;
  std::function<std::uint64_t(const std::string&)> depth = [&](const std::string& id) -> std::uint64_t {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    std::uint64_t d = 1;
    if (auto it = adj.find(id); it != adj.end())
      for (const std::string& t : it->second) d = std::max(d, 1 + depth(t));
    memo.emplace(id, d);
    return d;
  };
  std::uint64_t best = 0;
  for (const auto& [id, n] : g.nodes) best = std::max(best, depth(id));
  return best;
}

void BM_EditorGraphStatsBesideMemoisedLoop(benchmark::State& state) {
  const Graph g = diamond_lattice(25, 40);
  using Clock = std::chrono::steady_clock;
  double stats_s = 0, loop_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto st = g.stats();
    benchmark::DoNotOptimize(st);
    const auto t1 = Clock::now();
    auto d = memoised_longest_path(g);
    benchmark::DoNotOptimize(d);
    const auto t2 = Clock::now();
    if (st.max_depth != d) state.SkipWithError("the two depths differ");
    stats_s += std::chrono::duration<double>(t1 - t0).count();
    loop_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["stats_us"] = 1e6 * stats_s / n;
  state.counters["loop_us"] = 1e6 * loop_s / n;
  state.counters["ratio"] = stats_s / loop_s;
}
BENCHMARK(BM_EditorGraphStatsBesideMemoisedLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
