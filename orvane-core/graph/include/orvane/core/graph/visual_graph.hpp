#pragma once
// The document of the graph editor: a named, directed graph of typed steps (start a service,
// verify its health, wait for a condition, branch) carrying named text parameters. Independent
// of the topology graph.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  float distance(const Vec2& other) const noexcept;
  bool operator==(const Vec2&) const = default;
};

enum class NodeType : std::uint8_t { VeltanStart, Verification, WaitFor, Conditional };

/// The editor creates every edge with the first kind.
enum class EdgeType : std::uint8_t { Flow, Data };

/// Palette texts and required parameters of a node type.
struct NodeTypeInfo {
  std::string_view label;
  std::string_view icon;
  std::string_view description;
  std::span<const std::string_view> required_parameters;
};
const NodeTypeInfo& node_type_info(NodeType t) noexcept;

struct GraphLayout {
  Vec2 pan_offset{};
  float zoom = 1.0f;
  float grid_size = 50.0f;
  bool snap_to_grid = true;
  bool show_grid = true;
};

struct GraphNode {
  std::string id;
  NodeType node_type = NodeType::VeltanStart;
  Vec2 position{};
  std::map<std::string, std::string> parameters;
  std::optional<std::string> error;
  bool has_error = false;

  /// A fresh random id, no parameters, no error.
  GraphNode(NodeType type, Vec2 position);

  std::optional<std::string_view> get_parameter(std::string_view name) const;
  void set_parameter(std::string_view name, std::string_view value);
  /// Required parameters of the type that are not keys, in the type's order.
  std::vector<std::string_view> missing_parameters() const;
  /// False when there are no parameters at all.
  bool has_all_required_parameters() const;
};

struct GraphEdge {
  std::string from;
  std::string to;
  EdgeType edge_type = EdgeType::Flow;
  GraphEdge(std::string from, std::string to, EdgeType type) : from(std::move(from)), to(std::move(to)), edge_type(type) {}
};

class GraphEdgeError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { SourceNotFound, TargetNotFound, DuplicateEdge };
  static GraphEdgeError source_not_found(std::string from);
  static GraphEdgeError target_not_found(std::string to);
  static GraphEdgeError duplicate_edge(std::string from, std::string to);
  Kind kind() const noexcept { return kind_; }
  const std::string& from() const noexcept { return from_; }
  const std::string& to() const noexcept { return to_; }

 private:
  GraphEdgeError(Kind kind, std::string message, std::string from, std::string to);
  Kind kind_;
  std::string from_;
  std::string to_;
};

class VisualGraph {
 public:
  using Clock = std::chrono::system_clock;

  /// A fresh random id; `created` and `modified` the same instant.
  explicit VisualGraph(std::string name);

  void add_node(GraphNode node);
  /// Throws GraphEdgeError (source, then target, then duplicate pair); the graph is then unchanged.
  void add_edge(GraphEdge edge);
  void remove_node(std::string_view id);
  void remove_edge(std::string_view from, std::string_view to);
  GraphNode* get_node_mut(std::string_view id);
  bool has_cycle() const;
  std::vector<const GraphNode*> get_entry_nodes() const;
  std::vector<const GraphNode*> get_terminal_nodes() const;
  std::vector<const GraphEdge*> get_incoming_edges(std::string_view id) const;
  std::vector<const GraphEdge*> get_outgoing_edges(std::string_view id) const;

  std::string id;
  std::string name;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::optional<std::string> description;
  GraphLayout layout;
  Clock::time_point created;
  Clock::time_point modified;
};

}  // namespace orvane::core
