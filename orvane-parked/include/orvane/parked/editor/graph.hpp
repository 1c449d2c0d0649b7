#pragma once
// The graph editor's own operation graph: nodes that stand for steps, edges that say which step
// depends on which. Every change keeps node ids unique and non-empty and the edges acyclic; a
// failed change throws desktop::UiError holding a GraphEditorError and leaves the graph as it was.
// (Distinct from the core library's visual graph, whose node and edge types share short names.)
//
// JSON: a graph is an object with its fields; `nodes` an object keyed by node id (written in id
// order), node states and dependency kinds externally tagged ("Pending", {"Running":
// {"progress": 42}}). Graphs from outside come in through `read_graph`, which uses the strict
// reader and validates the result before handing it out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/state/device_state.hpp"
#include "orvane/desktop/error.hpp"

namespace orvane::ui::editor {

/// A node's run state; the same shape serves the execution stream's node status.
struct NodeState {
  enum class Kind : std::uint8_t { Pending, Running, Completed, Failed, Paused };
  Kind kind = Kind::Pending;
  std::uint8_t progress = 0;  // Running: percent, 0 to 100
  std::string error;          // Failed: what went wrong

  static NodeState pending() { return {}; }
  static NodeState running(std::uint8_t percent) { return {Kind::Running, percent, {}}; }
  static NodeState completed() { return {Kind::Completed, 0, {}}; }
  static NodeState failed(std::string error) { return {Kind::Failed, 0, std::move(error)}; }
  static NodeState paused() { return {Kind::Paused, 0, {}}; }
  bool operator==(const NodeState&) const = default;
};

/// How an edge's target depends on its source; the kinds carry no behaviour of their own.
struct DependencyType {
  enum class Kind : std::uint8_t { First, Second, Third, Conditional };
  Kind kind = Kind::First;
  std::string condition;  // Conditional only

  static DependencyType conditional(std::string c) { return {Kind::Conditional, std::move(c)}; }
  bool operator==(const DependencyType&) const = default;
};

struct Position {
  float x = 0, y = 0;
  bool operator==(const Position&) const = default;
};

struct GraphNode {
  std::string id;
  std::string node_type;
  std::string name;  // a copy of the id at first
  std::string description;
  std::vector<std::string> tags;
  NodeState state;
  core::serial::JsonValue properties;  // an empty object at first
  Position position;

  GraphNode();  // for readers; `id` and `node_type` empty
  GraphNode(std::string id, std::string node_type);
  GraphNode with_properties(core::serial::JsonValue p) &&;
  GraphNode with_description(std::string d) &&;
  GraphNode with_tags(std::vector<std::string> t) &&;
  void set_state(NodeState s) { state = std::move(s); }
  bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
  std::string id;
  std::string from;
  std::string to;
  std::optional<std::string> label;
  DependencyType dependency_type;

  GraphEdge() = default;
  GraphEdge(std::string id, std::string from, std::string to, DependencyType kind = {});
  GraphEdge with_label(std::string l) &&;
  bool operator==(const GraphEdge&) const = default;
};

struct GraphMetadata {
  std::vector<std::string> tags;
  std::optional<std::string> author;
  std::optional<std::string> version;
  std::map<std::string, core::serial::JsonValue> custom;
  core::UtcDateTime created_at = core::UtcDateTime::now();
  core::UtcDateTime modified_at = core::UtcDateTime::now();
  bool operator==(const GraphMetadata&) const = default;
};

struct GraphStatistics {
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t max_depth = 0;
  bool has_cycles = false;
  bool operator==(const GraphStatistics&) const = default;
};

/// From a source id to the targets of its edges, in edge order; ids borrowed from the edges.
using AdjacencyList = std::unordered_map<std::string_view, std::vector<std::string_view>>;
using IdSet = std::unordered_set<std::string_view>;

class Graph {
 public:
  std::string id;
  std::string name;
  std::string description;
  std::vector<GraphEdge> edges;  // insertion order, the edge order used throughout
  GraphMetadata metadata;
  std::unordered_map<std::string, GraphNode> nodes;
  std::uint64_t revision = 0;

  Graph() = default;
  Graph(std::string id, std::string name);

  void add_node(GraphNode node);
  void add_edge(GraphEdge edge);
  /// The ids of the edges that went with the node, in edge order.
  std::vector<std::string> remove_node(std::string_view id);
  /// Removes every edge with this id.
  void remove_edge(std::string_view id);
  void modify_node(std::string_view id, GraphNode node);

  const GraphNode* get_node(std::string_view id) const;
  std::vector<const GraphNode*> get_nodes() const;
  std::vector<const GraphEdge*> get_incoming_edges(std::string_view id) const;
  std::vector<const GraphEdge*> get_outgoing_edges(std::string_view id) const;
  GraphStatistics stats() const;
  void validate() const;

  // The algorithms; none recurses, so long chains read from outside are safe.
  static AdjacencyList adjacency_list(const std::vector<GraphEdge>& edges);
  /// Whether a cycle is reachable from `start`. The recursion stack is left as it was when the
  /// cycle was found.
  static bool has_cycle_dfs(std::string_view start, const AdjacencyList& adj, IdSet& visited, IdSet& stack);
  /// Nodes on the longest forward path from `start`; a node met again on the current path counts
  /// nothing. Depths are remembered for the length of the call.
  static std::uint64_t calculate_depth(std::string_view start, const AdjacencyList& adj, IdSet& path);
  /// Kahn's order; the nodes ready at the start come in id order, so every run agrees.
  std::vector<std::string> topological_sort() const;

  bool operator==(const Graph&) const = default;

 private:
  const GraphNode* find(std::string_view id) const;
};

struct GraphValidator {
  /// Throws the first broken rule: node fields (map order), edge ends (edge order), cycles.
  static void validate_graph(const Graph& graph);
};

// Records.
void read_value(core::serial::Source& s, NodeState& v);
void write_value(core::serial::Sink& s, const NodeState& v);
void read_value(core::serial::Source& s, DependencyType& v);
void write_value(core::serial::Sink& s, const DependencyType& v);
void read_value(core::serial::Source& s, Position& v);
void write_value(core::serial::Sink& s, const Position& v);
void read_value(core::serial::Source& s, GraphNode& v);
void write_value(core::serial::Sink& s, const GraphNode& v);
void read_value(core::serial::Source& s, GraphEdge& v);
void write_value(core::serial::Sink& s, const GraphEdge& v);
void read_value(core::serial::Source& s, GraphMetadata& v);
void write_value(core::serial::Sink& s, const GraphMetadata& v);
void read_value(core::serial::Source& s, GraphStatistics& v);
void write_value(core::serial::Sink& s, const GraphStatistics& v);
/// Unchecked: callers holding outside input use `read_graph`.
void read_value(core::serial::Source& s, Graph& v);
void write_value(core::serial::Sink& s, const Graph& v);

/// A graph from JSON text from outside: the strict reader (a read failure is UiError's JSON
/// variant with the reader's message), then `GraphValidator::validate_graph`.
Graph read_graph(std::string_view json);
std::string write_graph(const Graph& graph);

using EditorErrorKind = desktop::GraphEditorError::Kind;
/// Throws desktop::UiError holding the editor error with its texts.
[[noreturn]] void fail_editor(EditorErrorKind kind, std::vector<desktop::ErrorArg> args = {});

}  // namespace orvane::ui::editor
