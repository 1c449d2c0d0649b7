#pragma once
// The topology graph: one node per discovered service, the edges between services, a 2-D position
// per node and the layout to run. No lock of its own: holders share it behind a reader-writer
// lock and make every change (layouts included) under the write lock. Nodes and edges are held
// in shared storage: `shared_nodes`/`shared_edges` hand out the current contents without a copy,
// and the next change copies them first, so what was handed out never changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_id.hpp"
#include "orvane/core/model/veltan_info.hpp"

namespace orvane::core {

struct Position {
  float x = 0.0f;
  float y = 0.0f;
  std::optional<float> z;

  /// Distance in the plane; `z` plays no part.
  float distance_to(const Position& other) const noexcept;
  bool operator==(const Position&) const = default;
};

struct Node {
  VeltanInfo info;
  Position position;
};

enum class LayoutAlgorithm : std::uint8_t { ForceDirected, Hierarchical, Circular, Random };

std::string_view to_string(LayoutAlgorithm a) noexcept;
/// A bare variant name; JSON also takes {"Name": null}.
void read_value(serial::Source& s, LayoutAlgorithm& v);
void write_value(serial::Sink& s, LayoutAlgorithm v);

/// Where each id's node is: an open-addressing table of positions in the node list, keyed by the
/// node's own id text (the id is not stored twice, and no entry is an allocation of its own).
/// Each slot keeps 32 bits of the hash beside the position so that a probe rarely reads a node.
/// The last few ids assigned wait in a short queue, their slots prefetched, before they are
/// placed: a large table is filled without stalling on each slot; lookups see the queue too.
class NodeIndex {
 public:
  /// The position of the node indexed under `id`.
  std::optional<std::size_t> find(std::string_view id, const std::vector<Node>& nodes) const noexcept;
  /// The position of the first node in node order of those assigned under `id`.
  std::optional<std::size_t> find_first(std::string_view id, const std::vector<Node>& nodes) const;
  /// Indexes `nodes[at]` under its id, replacing the position held for that id.
  void assign(std::size_t at, const std::vector<Node>& nodes);
  /// Room for `count` ids without regrowing.
  void reserve(std::size_t count, const std::vector<Node>& nodes);
  void clear() noexcept;

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::size_t kAhead = 8;
  struct Slot {
    std::uint32_t node = kEmpty;
    std::uint32_t tag = 0;
  };
  struct Waiting {
    std::size_t hash = 0;
    std::uint32_t node = kEmpty;
  };
  /// Moves every entry, the waiting ones last, into a table of `slot_count` slots.
  void rehash(std::size_t slot_count, const std::vector<Node>& nodes);
  void place(std::size_t hash, std::uint32_t at, const std::vector<Node>& nodes);
  std::optional<std::size_t> find_placed(std::size_t hash, std::string_view id, const std::vector<Node>& nodes) const noexcept;
  static bool holds(std::uint32_t node, std::string_view id, const std::vector<Node>& nodes) noexcept;
  std::vector<Slot> slots_;
  // The first node of each id placed more than once (its slot leads to the last).
  std::map<std::string, std::uint32_t, std::less<>> firsts_;
  std::size_t used_ = 0;
  std::array<Waiting, kAhead> waiting_{};  // a ring, oldest at `first_`
  std::size_t first_ = 0;
  std::size_t waiting_count_ = 0;
};

class GraphEngine {
 public:
  GraphEngine() = default;
  // A copy holds the same nodes and edges, so it keeps their stamps; the engine moved from is
  // left empty under fresh stamps, so that no two different contents ever carry the same stamp.
  GraphEngine(const GraphEngine&) = default;
  GraphEngine& operator=(const GraphEngine&) = default;
  GraphEngine(GraphEngine&& other) noexcept;
  GraphEngine& operator=(GraphEngine&& other) noexcept;
  ~GraphEngine() = default;

  /// Room for `nodes` nodes and `edges` edges, so that a large graph is built without regrowing.
  void reserve(std::size_t nodes, std::size_t edges);

  /// Appends the node at its start position (from "x"/"y", else "position_x"/"position_y", else
  /// the origin) and indexes it; a second node with an id already present takes over the index.
  void add_node(VeltanInfo&& info);
  void add_node(const VeltanInfo& info) { add_node(VeltanInfo(info)); }
  /// Appends the edge when both ends are indexed; drops it otherwise.
  void add_edge(TopologyEdge edge);
  /// Removes the indexed node of that id and every edge touching the id, then re-indexes.
  bool remove_node(std::string_view id);
  /// Removes every edge from `from` to `to`.
  bool remove_edge(std::string_view from, std::string_view to);
  const Node* get_node(std::string_view id) const;
  /// The first node in node order under the id: `get_node`'s unless the id was added twice.
  const Node* first_node(std::string_view id) const;
  Node* get_node_mut(std::string_view id);
  /// The nodes at the other end of each edge touching the id, in edge order.
  std::vector<const Node*> neighbors(std::string_view id) const;
  /// Empties nodes, edges and the index; keeps the layout algorithm.
  void clear();
  /// Runs `layout_algorithm`; the count is used only by the force-directed layout.
  void layout(std::uint32_t iterations);

  const std::vector<Node>& nodes() const noexcept { return nodes_ ? *nodes_ : kNoNodes; }
  const std::vector<TopologyEdge>& edges() const noexcept { return edges_ ? *edges_ : kNoEdges; }
  /// The position in `nodes()` of the node indexed under `id`.
  std::optional<std::size_t> index_of(std::string_view id) const noexcept { return node_index_.find(id, nodes()); }

  /// The current nodes and edges, shared: they stay as they are now whatever the graph does next.
  std::shared_ptr<const std::vector<Node>> shared_nodes() const;
  std::shared_ptr<const std::vector<TopologyEdge>> shared_edges() const;

  /// Changes whenever a node or edge is added or removed (positions and records may change
  /// without it). Unique across engines, so a reader caching where each edge's nodes sit in
  /// `nodes()` can tell the same structure from another engine's assigned over this one.
  std::uint64_t structure_stamp() const noexcept { return structure_stamp_; }
  /// Changes with the structure and whenever nodes or edges are handed out to be changed
  /// (`get_node_mut`, a layout): a reader caching positions can tell they may have moved.
  /// Taken from one counter for the whole process: two engines with the same stamp hold the same
  /// nodes and edges, so a reader can tell a graph replaced whole from the one it last saw.
  std::uint64_t change_stamp() const noexcept { return change_stamp_; }

  LayoutAlgorithm layout_algorithm = LayoutAlgorithm::ForceDirected;

 private:
  static const std::vector<Node> kNoNodes;
  static const std::vector<TopologyEdge> kNoEdges;
  /// The storage to change: made when absent, copied first while shared.
  std::vector<Node>& own_nodes();
  std::vector<TopologyEdge>& own_edges();

  std::shared_ptr<std::vector<Node>> nodes_;
  std::shared_ptr<std::vector<TopologyEdge>> edges_;
  void structure_changed() noexcept;

  NodeIndex node_index_;
  std::uint64_t structure_stamp_ = 0;
  std::uint64_t change_stamp_ = 0;
};

}  // namespace orvane::core
