/*
 * Turns a graph keyed by string ids into dense integer arrays and computes a topological order and
 * longest-path depths on them. index_graph runs first, numbering the nodes and packing each
 * source's targets into one slice of a shared array. kahn_order then yields an order or nothing;
 * with an order, depth_by_order needs a single backward pass, while depth_by_search works without
 * one at a higher cost.
 */
#include <unordered_map>

#include "longest_path.hpp"

namespace orvane::ui::editor {

IndexedGraph index_graph(const Graph& g, bool sorted_ids) {
  IndexedGraph out;
  out.node_count = g.nodes.size();
  out.ids.reserve(out.node_count);
  for (const auto& [k, n] : g.nodes) out.ids.push_back(k);
  if (sorted_ids) std::sort(out.ids.begin(), out.ids.end());
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(out.node_count * 2);
  for (std::uint32_t i = 0; i < out.ids.size(); ++i) index.emplace(out.ids[i], i);
  // Ids that only edges mention get numbers from node_count upwards, so i < node_count tells
  // listed nodes from the others.
  auto number = [&](std::string_view id) {
    auto [it, fresh] = index.emplace(id, static_cast<std::uint32_t>(out.ids.size()));
    if (fresh) {
      out.ids.push_back(id);
      out.dangling = true;
    }
    return it->second;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
  ends.reserve(g.edges.size());
  for (const GraphEdge& e : g.edges) {
    const std::uint32_t from = number(e.from);
    ends.emplace_back(from, number(e.to));
  }
  // Counts go one slot to the right so that the running sum leaves each source's start in
  // offsets[from]. Edges 0→1, 0→2 and 1→2 count as [0,2,1,0], sum to [0,2,3,3] and give targets
  // [1,2,2].
  out.offsets.assign(out.ids.size() + 1, 0);
  for (auto [from, to] : ends) ++out.offsets[from + 1];
  for (std::size_t i = 1; i < out.offsets.size(); ++i) out.offsets[i] += out.offsets[i - 1];
  out.targets.resize(ends.size());
  std::vector<std::uint32_t> fill(out.offsets.begin(), out.offsets.end() - 1);
  for (auto [from, to] : ends) out.targets[fill[from]++] = to;  // keeps edge order per source
  return out;
}

std::optional<std::vector<std::uint32_t>> kahn_order(const IndexedGraph& g) {
  // indegree has node_count slots, so a target numbered beyond them must not reach the loop below.
  if (g.dangling) return std::nullopt;
  std::vector<std::uint32_t> indegree(g.node_count, 0);
  for (std::uint32_t t : g.targets) ++indegree[t];
  std::vector<std::uint32_t> order;  // doubles as the queue: order[head..] are ready
  order.reserve(g.node_count);
  for (std::uint32_t i = 0; i < g.node_count; ++i)
    if (indegree[i] == 0) order.push_back(i);
  for (std::size_t head = 0; head < order.size(); ++head)
    for (std::uint32_t t : g.kids(order[head]))
      if (--indegree[t] == 0) order.push_back(t);
  // Nodes on a cycle, or behind one, keep a positive indegree and are not queued.
  if (order.size() != g.node_count) return std::nullopt;
  return order;
}

std::uint64_t depth_by_order(const IndexedGraph& g, const std::vector<std::uint32_t>& order) {
  std::vector<std::uint64_t> depth(g.ids.size(), 1);
  std::uint64_t best = 0;
  // Backwards, each target's depth is final before its sources read it; a chain of three gives 3,
  // an empty order 0.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::uint64_t d = 0;
    for (std::uint32_t t : g.kids(*it)) d = std::max(d, depth[t]);
    depth[*it] = d + 1;
    best = std::max(best, d + 1);
  }
  return best;
}

std::uint64_t depth_by_search(const IndexedGraph& g) {
  // A memo per start, as each node's depth is its own call: with a cycle, what a node counts
  // depends on the path it was reached by, and sharing depths between starts would make the
  // result hang on the order of the node map.
  std::vector<std::uint64_t> memo(g.ids.size(), 0);
  std::vector<char> path(g.ids.size(), 0);
  std::uint64_t best = 0;
  for (std::uint32_t i = 0; i < g.node_count; ++i) {
    std::fill(memo.begin(), memo.end(), 0);
    best = std::max(best, longest_path<std::uint32_t>(
                              i, [&](std::uint32_t n) { return g.kids(n); }, [&](std::uint32_t n) { return path[n] != 0; },
                              [&](std::uint32_t n, bool on) { path[n] = on; }, [&](std::uint32_t n) { return memo[n]; },
                              [&](std::uint32_t n, std::uint64_t d) { memo[n] = d; }));
  }
  return best;
}

}  // namespace orvane::ui::editor
