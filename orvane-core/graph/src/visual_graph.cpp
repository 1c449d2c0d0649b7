/*
 * Holds a directed graph of typed nodes with named parameters, refuses edges that do not fit, and
 * answers questions about its shape. Edges name their ends by node id, so they stay valid when
 * nodes move in memory. `add_edge` therefore needs both nodes to be added first, and `remove_node`
 * takes the edges of its node along. The adding and removing calls stamp `modified`, while the
 * queries scan the node and edge lists and return pointers into them, good only until those lists
 * change.
 */
#include "orvane/core/graph/visual_graph.hpp"

#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cycle_search.hpp"
#include "orvane/core/model/instance_id.hpp"

namespace orvane::core {

namespace {

// The views refer to string literals, which live for the whole run, so `missing_parameters` can
// hand them on without copying.
constexpr std::array<std::string_view, 2> kStartParams = {"veltan_name", "family_id"};
constexpr std::array<std::string_view, 2> kVerifyParams = {"veltan_name", "timeout"};
constexpr std::array<std::string_view, 2> kWaitParams = {"condition", "timeout"};
constexpr std::array<std::string_view, 1> kCondParams = {"condition"};

// `node_type_info` uses the numeric value of a NodeType as the index here, so the rows must stay
// in enumerator order and a new type needs its row at the matching place.
const std::array<NodeTypeInfo, 4> kTypeInfo = {{
    {"Start Veltan", "🚀", "Start a veltan service", kStartParams},
    {"Verify Health", "✅", "Verify veltan health status", kVerifyParams},
    {"Wait For", "⏳", "Wait for condition to be met", kWaitParams},
    {"Conditional", "❓", "Branch based on condition", kCondParams},
}};

}  // namespace

// `hypot` does not overflow on the squares of large differences; (0, 0) to (3, 4) gives 5.
float Vec2::distance(const Vec2& other) const noexcept { return std::hypot(x - other.x, y - other.y); }

const NodeTypeInfo& node_type_info(NodeType t) noexcept { return kTypeInfo[static_cast<std::size_t>(t)]; }

GraphNode::GraphNode(NodeType type, Vec2 pos) : id(random_uuid_v4()), node_type(type), position(pos) {}

// An absent parameter gives nullopt, one set to an empty string gives an empty view. The view
// points into the stored value, so it must not be used after that parameter is set again or the
// node is gone.
std::optional<std::string_view> GraphNode::get_parameter(std::string_view name) const {
  const auto it = parameters.find(std::string(name));
  if (it == parameters.end()) return std::nullopt;
  return std::string_view(it->second);
}

// A second call with the same name replaces the value. Names are not checked against those the
// type requires.
void GraphNode::set_parameter(std::string_view name, std::string_view value) {
  parameters.insert_or_assign(std::string(name), std::string(value));
}

// Lists names in the order of the type's row. Only presence counts: a value of "" is not missing.
// For the "Wait For" row with just "timeout" set, the result is {"condition"}.
std::vector<std::string_view> GraphNode::missing_parameters() const {
  std::vector<std::string_view> out;
  for (std::string_view p : node_type_info(node_type).required_parameters) {
    if (!parameters.contains(std::string(p))) out.push_back(p);
  }
  return out;
}

// A node with nothing set is never complete. The rows above each require something, so the first
// test only saves the lookup; it would decide the answer for a type that requires nothing.
bool GraphNode::has_all_required_parameters() const {
  return !parameters.empty() && missing_parameters().empty();
}

GraphEdgeError::GraphEdgeError(Kind kind, std::string message, std::string from, std::string to)
    : std::runtime_error(std::move(message)), kind_(kind), from_(std::move(from)), to_(std::move(to)) {}

GraphEdgeError GraphEdgeError::source_not_found(std::string from) {
  // The text must be built before `from` is moved into the error, or it could name an emptied
  // string.
  std::string m = fmt::format("Source node '{}' not found", from);
  return GraphEdgeError(Kind::SourceNotFound, std::move(m), std::move(from), {});
}
GraphEdgeError GraphEdgeError::target_not_found(std::string to) {
  std::string m = fmt::format("Target node '{}' not found", to);
  return GraphEdgeError(Kind::TargetNotFound, std::move(m), {}, std::move(to));
}
GraphEdgeError GraphEdgeError::duplicate_edge(std::string from, std::string to) {
  std::string m = fmt::format("Edge from '{}' to '{}' already exists", from, to);
  return GraphEdgeError(Kind::DuplicateEdge, std::move(m), std::move(from), std::move(to));
}

// `modified` copies `created`, which works only while `created` is declared before it, as members
// are initialised in declaration order.
VisualGraph::VisualGraph(std::string graph_name)
    : id(random_uuid_v4()), name(std::move(graph_name)), created(Clock::now()), modified(created) {}

void VisualGraph::add_node(GraphNode node) {
  nodes.push_back(std::move(node));
  modified = Clock::now();
}

// All checks come before the first change, so a throw leaves the edges and `modified` as they
// were. With both ends unknown, the source is reported. Direction counts: a to b and b to a can
// coexist, and a node may have an edge to itself.
void VisualGraph::add_edge(GraphEdge edge) {
  const auto has = [&](const std::string& id) {
    for (const GraphNode& n : nodes) if (n.id == id) return true;
    return false;
  };
  if (!has(edge.from)) throw GraphEdgeError::source_not_found(edge.from);
  if (!has(edge.to)) throw GraphEdgeError::target_not_found(edge.to);
  for (const GraphEdge& e : edges) {
    if (e.from == edge.from && e.to == edge.to) throw GraphEdgeError::duplicate_edge(edge.from, edge.to);
  }
  edges.push_back(std::move(edge));
  modified = Clock::now();
}

// `modified` moves even when no node has this id.
void VisualGraph::remove_node(std::string_view node_id) {
  std::erase_if(nodes, [&](const GraphNode& n) { return n.id == node_id; });
  std::erase_if(edges, [&](const GraphEdge& e) { return e.from == node_id || e.to == node_id; });
  modified = Clock::now();
}

void VisualGraph::remove_edge(std::string_view from, std::string_view to) {
  std::erase_if(edges, [&](const GraphEdge& e) { return e.from == from && e.to == to; });
  modified = Clock::now();
}

// Changes made through the pointer do not touch `modified`, and a changed id would leave the
// node's edges naming the old one.
GraphNode* VisualGraph::get_node_mut(std::string_view node_id) {
  for (GraphNode& n : nodes) if (n.id == node_id) return &n;
  return nullptr;
}

bool VisualGraph::has_cycle() const {
  // Iterative depth-first search (a long chain must not exhaust the stack) over the targets of
  // each id's edges, kept in edge order so the walk is the recursive one.
  std::unordered_map<std::string_view, std::vector<std::string_view>> out;
  for (const GraphEdge& e : edges) out[e.from].push_back(e.to);
  // Static because `targets` returns a pointer to it for ids without outgoing edges.
  static const std::vector<std::string_view> kNone;
  const auto targets = [&](std::string_view id) {
    const auto it = out.find(id);
    return it == out.end() ? &kNone : &it->second;
  };
  // Shared by all starts, so a start already in the set is not walked again. Every node is tried
  // because parts of the graph may be unconnected.
  std::unordered_set<std::string_view> visited;
  for (const GraphNode& start : nodes) {
    if (!visited.contains(start.id) && detail::cycle_from(start.id, targets, visited)) return true;
  }
  return false;
}

// With one edge A to B and a lone node C, this gives A and C, and `get_terminal_nodes` gives B and
// C. Nodes that form a closed ring appear in neither.
std::vector<const GraphNode*> VisualGraph::get_entry_nodes() const {
  std::unordered_set<std::string_view> targets;
  for (const GraphEdge& e : edges) targets.insert(e.to);
  std::vector<const GraphNode*> out;
  for (const GraphNode& n : nodes) if (!targets.contains(n.id)) out.push_back(&n);
  return out;
}

std::vector<const GraphNode*> VisualGraph::get_terminal_nodes() const {
  std::unordered_set<std::string_view> sources;
  for (const GraphEdge& e : edges) sources.insert(e.from);
  std::vector<const GraphNode*> out;
  for (const GraphNode& n : nodes) if (!sources.contains(n.id)) out.push_back(&n);
  return out;
}

// An unknown id gives an empty list, not an error. An edge from a node to itself is both incoming
// and outgoing.
std::vector<const GraphEdge*> VisualGraph::get_incoming_edges(std::string_view node_id) const {
  std::vector<const GraphEdge*> out;
  for (const GraphEdge& e : edges) if (e.to == node_id) out.push_back(&e);
  return out;
}

std::vector<const GraphEdge*> VisualGraph::get_outgoing_edges(std::string_view node_id) const {
  std::vector<const GraphEdge*> out;
  for (const GraphEdge& e : edges) if (e.from == node_id) out.push_back(&e);
  return out;
}

}  // namespace orvane::core
