#pragma once
// The editor graph's walks without recursion: a graph of 100,000 chained nodes read from a file
// must not exhaust the stack. Ids are numbered once so that the walks run over arrays.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/parked/editor/graph.hpp"

namespace orvane::ui::editor {

/// Nodes on the longest forward path from `start`, a node already on the path counting 0.
/// `kids(k)` gives the targets, `on_path`/`set_path` the path set, `memo`/`keep` the depths known
/// (0: not yet).
template <class Key, class Kids, class OnPath, class SetPath, class Memo, class Keep>
std::uint64_t longest_path(Key start, Kids kids, OnPath on_path, SetPath set_path, Memo memo, Keep keep) {
  struct Frame {
    Key node;
    std::span<const Key> targets;
    std::size_t next;
    std::uint64_t best;
  };
  std::vector<Frame> frames;
  // The depth when it is known now; nothing when the node was entered.
  auto visit = [&](Key k) -> std::optional<std::uint64_t> {
    if (on_path(k)) return 0;
    if (std::uint64_t d = memo(k)) return d;
    set_path(k, true);
    frames.push_back({k, kids(k), 0, 0});
    return std::nullopt;
  };
  if (auto d = visit(start)) return *d;
  for (;;) {
    Frame& f = frames.back();
    if (f.next < f.targets.size()) {
      if (auto d = visit(f.targets[f.next++])) f.best = std::max(f.best, *d);  // f is still valid: nothing was pushed
      continue;
    }
    const std::uint64_t d = f.best + 1;
    const Key node = f.node;
    set_path(node, false);
    keep(node, d);
    frames.pop_back();
    if (frames.empty()) return d;
    frames.back().best = std::max(frames.back().best, d);
  }
}

/// The graph numbered: nodes first (in id order when asked), then ids that only edges name.
struct IndexedGraph {
  std::vector<std::string_view> ids;
  std::size_t node_count = 0;
  std::vector<std::uint32_t> offsets;  // targets of i: targets[offsets[i] .. offsets[i + 1]), in edge order
  std::vector<std::uint32_t> targets;
  bool dangling = false;  // an edge names an id that is no node
  std::span<const std::uint32_t> kids(std::uint32_t i) const {
    return std::span(targets).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

IndexedGraph index_graph(const Graph& g, bool sorted_ids);
/// Kahn's order over the nodes, ready nodes taken in index order at the start; nothing when the
/// graph has a cycle or an edge to or from a missing node.
std::optional<std::vector<std::uint32_t>> kahn_order(const IndexedGraph& g);
/// The largest depth, given a topological order.
std::uint64_t depth_by_order(const IndexedGraph& g, const std::vector<std::uint32_t>& order);
/// The largest depth by search from every node, for graphs without an order (cycles, or edges
/// naming missing nodes: only graphs put together by hand); quadratic, so never on the way of a
/// graph that validates.
std::uint64_t depth_by_search(const IndexedGraph& g);

}  // namespace orvane::ui::editor
