/*
 * Edits a directed graph under rules that keep it acyclic, and reads and writes it as JSON. The
 * edit methods check first and throw through fail_editor, so a refused edit leaves the graph and
 * its revision as they were; a successful one raises revision by one. Reading goes from the Record
 * tables through the read_value overloads to read_graph, which validates the result before
 * returning it. Sorting, statistics and validation work on the numbered form built by index_graph,
 * while add_edge searches string ids directly.
 */
#include "orvane/parked/editor/graph.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "longest_path.hpp"

namespace orvane::ui::editor {
namespace {
constexpr std::string_view kTarget = "orvane_ui::graph_editor::graph";

// Payloads of the variants that carry data. They exist only for reading and writing; the values
// end up in the flat fields of NodeState and DependencyType.
struct RunningBody { std::uint8_t progress = 0; };
struct FailedBody { std::string error; };
struct ConditionalBody { std::string condition; };
}  // namespace
}  // namespace orvane::ui::editor

namespace orvane::core::serial {
using namespace orvane::ui::editor;
template <> struct Record<RunningBody> {
  static constexpr std::string_view name = "Running";
  static constexpr auto fields = std::make_tuple(field("progress", &RunningBody::progress));
};
template <> struct Record<FailedBody> {
  static constexpr std::string_view name = "Failed";
  static constexpr auto fields = std::make_tuple(field("error", &FailedBody::error));
};
template <> struct Record<ConditionalBody> {
  static constexpr std::string_view name = "Conditional";
  static constexpr auto fields = std::make_tuple(field("condition", &ConditionalBody::condition));
};
template <> struct Record<Position> {
  static constexpr std::string_view name = "Position";
  static constexpr auto fields = std::make_tuple(field("x", &Position::x), field("y", &Position::y));
};
template <> struct Record<GraphNode> {
  static constexpr std::string_view name = "GraphNode";
  static constexpr auto fields = std::make_tuple(
      field("id", &GraphNode::id), field("node_type", &GraphNode::node_type), field("name", &GraphNode::name, kDefault),
      field("description", &GraphNode::description, kDefault), field("tags", &GraphNode::tags, kDefault),
      field("state", &GraphNode::state, kDefault), field("properties", &GraphNode::properties, kDefault),
      field("position", &GraphNode::position, kDefault));
};
template <> struct Record<GraphEdge> {
  static constexpr std::string_view name = "GraphEdge";
  static constexpr auto fields = std::make_tuple(
      field("id", &GraphEdge::id), field("from", &GraphEdge::from), field("to", &GraphEdge::to),
      field("label", &GraphEdge::label, kSkipNone), field("dependency_type", &GraphEdge::dependency_type, kDefault));
};
template <> struct Record<GraphMetadata> {
  static constexpr std::string_view name = "GraphMetadata";
  static constexpr auto fields = std::make_tuple(
      field("tags", &GraphMetadata::tags, kDefault), field("author", &GraphMetadata::author),
      field("version", &GraphMetadata::version), field("custom", &GraphMetadata::custom, kDefault),
      field("created_at", &GraphMetadata::created_at, kDefault),
      field("modified_at", &GraphMetadata::modified_at, kDefault));
};
template <> struct Record<GraphStatistics> {
  static constexpr std::string_view name = "GraphStatistics";
  static constexpr auto fields = std::make_tuple(
      field("node_count", &GraphStatistics::node_count), field("edge_count", &GraphStatistics::edge_count),
      field("max_depth", &GraphStatistics::max_depth), field("has_cycles", &GraphStatistics::has_cycles));
};

namespace {
using NodeMap = std::unordered_map<std::string, GraphNode>;

// Keyed by id; a key that is not its node's id, or a key given twice, is refused.
void read_nodes(Source& s, NodeMap& m) {
  s.map_begin("a map");
  m.clear();
  while (s.map_next()) {
    std::string key;
    read_value(s, key);
    GraphNode node;
    // Named in full to get the editor's overload, which also fills in an empty name and null
    // properties.
    orvane::ui::editor::read_value(s, node);
    if (node.id != key) s.fail(fmt::format("node key `{}` differs from its id `{}`", key, node.id));
    // emplace leaves an existing entry alone and reports false. key is passed as a copy, so it is
    // still there for the message.
    if (!m.emplace(key, std::move(node)).second) s.fail(fmt::format("duplicate node `{}`", key));
  }
}
void write_nodes(Sink& s, const NodeMap& m) {
  // Hash map order can differ between equal graphs, so sorting by id makes equal graphs write
  // their nodes in the same order. Pointers are sorted to spare copying the nodes.
  std::vector<const GraphNode*> sorted;
  sorted.reserve(m.size());
  for (const auto& [k, n] : m) sorted.push_back(&n);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->id < b->id; });
  s.map_begin();
  for (const GraphNode* n : sorted) {
    write_value(s, n->id);
    orvane::ui::editor::write_value(s, *n);
  }
  s.map_end();
}
}  // namespace

template <> struct Record<Graph> {
  static constexpr std::string_view name = "Graph";
  static constexpr auto fields = std::make_tuple(
      field("id", &Graph::id), field("name", &Graph::name), field("description", &Graph::description, kDefault),
      field("edges", &Graph::edges, kDefault), field("metadata", &Graph::metadata, kDefault),
      field("nodes", &Graph::nodes, kDefault).with_codec(read_nodes, write_nodes),
      field("revision", &Graph::revision, kDefault));
};
}  // namespace orvane::core::serial

namespace orvane::ui::editor {
namespace serial = core::serial;
namespace log = core::log;
using K = EditorErrorKind;

// Does not return. Callers count on that, such as remove_node, which goes on to use its iterator
// after the not-found check.
void fail_editor(EditorErrorKind kind, std::vector<desktop::ErrorArg> args) {
  throw desktop::UiError(desktop::GraphEditorError(kind, std::move(args)));
}

// ---- records ----

namespace {
// Both lists must stay in the declaration order of their enums: reading casts an index to a kind,
// and writing uses the kind as an index. With two names swapped, one state would load as the other
// without an error.
constexpr std::array<std::string_view, 5> kStateNames = {"Pending", "Running", "Completed", "Failed", "Paused"};
constexpr std::array<std::string_view, 4> kDependencyNames = {"First", "Second", "Third", "Conditional"};

// Turns the variant's name into its position in names. An unknown word ends in an error listing
// the accepted ones, and that call must not return, as nothing follows it.
template <std::size_t N>
std::size_t variant_index(serial::Source& s, const std::array<std::string_view, N>& names, std::string_view expected) {
  const std::string word = s.enum_variant(expected);
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == word) return i;
  s.fail_unknown_variant(word, serial::one_of(std::span<const std::string_view>(names)));
}

template <class Body> Body read_body(serial::Source& s) {
  if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", "struct variant");
  Body b;
  serial::read_record(s, b);
  s.enum_end();
  return b;
}

template <class Body> void write_body(serial::Sink& s, std::string_view name, const Body& b) {
  s.variant_begin(name);
  serial::write_record(s, b);
  s.variant_end();
}

bool finite(Position p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The checks of a node that enters the graph, after the id's uniqueness.
void check_node(const GraphNode& n) {
  if (n.id.empty()) fail_editor(K::EmptyNodeId);
  if (n.node_type.empty()) fail_editor(K::EmptyNodeType);
  if (!finite(n.position)) fail_editor(K::NonFiniteNodePosition);
}
}  // namespace

void read_value(serial::Source& s, NodeState& v) {
  using SK = NodeState::Kind;
  const auto kind = static_cast<SK>(variant_index(s, kStateNames, "enum NodeState"));
  // Built on the side and moved into v at the end, so an error midway leaves v untouched.
  NodeState out;
  out.kind = kind;
  if (kind == SK::Running) {
    out.progress = read_body<RunningBody>(s).progress;
    // progress is an 8-bit value, so 101 to 255 would fit and has to be refused here.
    if (out.progress > 100) s.fail_invalid_value(serial::unexpected_unsigned(out.progress), "a percentage from 0 to 100");
  } else if (kind == SK::Failed) {
    out.error = read_body<FailedBody>(s).error;
  } else {
    s.enum_unit();
  }
  v = std::move(out);
}
void write_value(serial::Sink& s, const NodeState& v) {
  const std::string_view name = kStateNames[static_cast<std::size_t>(v.kind)];
  if (v.kind == NodeState::Kind::Running) return write_body(s, name, RunningBody{v.progress});
  if (v.kind == NodeState::Kind::Failed) return write_body(s, name, FailedBody{v.error});
  s.unit_variant(name);
}

void read_value(serial::Source& s, DependencyType& v) {
  const auto kind = static_cast<DependencyType::Kind>(variant_index(s, kDependencyNames, "enum DependencyType"));
  DependencyType out{kind, {}};
  if (kind == DependencyType::Kind::Conditional) out.condition = read_body<ConditionalBody>(s).condition;
  else s.enum_unit();
  v = std::move(out);
}
void write_value(serial::Sink& s, const DependencyType& v) {
  const std::string_view name = kDependencyNames[static_cast<std::size_t>(v.kind)];
  if (v.kind == DependencyType::Kind::Conditional) return write_body(s, name, ConditionalBody{v.condition});
  s.unit_variant(name);
}

void read_value(serial::Source& s, Position& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Position& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, GraphNode& v) {
  serial::read_record(s, v);
  // Gives a loaded node the same defaults as the two-argument constructor gives a new one: the id
  // as its name and an empty object for properties.
  if (v.name.empty()) v.name = v.id;
  if (v.properties.is_null()) v.properties = serial::JsonValue(nlohmann::json::object());
}
void write_value(serial::Sink& s, const GraphNode& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, GraphEdge& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const GraphEdge& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, GraphMetadata& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const GraphMetadata& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, GraphStatistics& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const GraphStatistics& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, Graph& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Graph& v) { serial::write_record(s, v); }

// Only parsing sits inside the try, so read errors become a JsonError while validation errors pass
// through with their own kind. No graph is returned unless it passed both.
Graph read_graph(std::string_view json) {
  Graph g;
  try {
    g = serial::read_json<Graph>(json);
  } catch (const serial::ReadError& e) {
    throw desktop::UiError(desktop::JsonError{e.what()});
  }
  GraphValidator::validate_graph(g);
  return g;
}

std::string write_graph(const Graph& graph) { return serial::write_json(graph); }

// ---- nodes and edges ----

GraphNode::GraphNode() : properties(nlohmann::json::object()) {}
// name copies the member id, since id_ has been moved from by then. Members are initialised in
// declaration order, so id must stay declared before name.
GraphNode::GraphNode(std::string id_, std::string node_type_)
    : id(std::move(id_)), node_type(std::move(node_type_)), name(id), properties(nlohmann::json::object()) {}
GraphNode GraphNode::with_properties(serial::JsonValue p) && {
  properties = std::move(p);
  return std::move(*this);
}
GraphNode GraphNode::with_description(std::string d) && {
  description = std::move(d);
  return std::move(*this);
}
GraphNode GraphNode::with_tags(std::vector<std::string> t) && {
  tags = std::move(t);
  return std::move(*this);
}

GraphEdge::GraphEdge(std::string id_, std::string from_, std::string to_, DependencyType kind)
    : id(std::move(id_)), from(std::move(from_)), to(std::move(to_)), dependency_type(std::move(kind)) {}
GraphEdge GraphEdge::with_label(std::string l) && {
  label = std::move(l);
  return std::move(*this);
}

// ---- the graph ----

Graph::Graph(std::string id_, std::string name_) : id(std::move(id_)), name(std::move(name_)) {}

// The pointer leads into the map. It survives the adding of other nodes, as unordered_map keeps
// its elements in place, but not the removal of this one.
const GraphNode* Graph::find(std::string_view node_id) const {
  auto it = nodes.find(std::string(node_id));
  return it == nodes.end() ? nullptr : &it->second;
}

void Graph::add_node(GraphNode node) {
  if (!nodes.empty() && nodes.contains(node.id)) fail_editor(K::NodeAlreadyExists, {node.id});
  check_node(node);
  log::debug(kTarget, "Adding node '{}' (type: {})", node.id, node.node_type);
  std::string key = node.id;
  nodes.emplace(std::move(key), std::move(node));
  ++revision;
}

void Graph::add_edge(GraphEdge edge) {
  if (nodes.empty() || !find(edge.from)) fail_editor(K::SourceNodeNotFound, {edge.from});
  if (!find(edge.to)) fail_editor(K::TargetNodeNotFound, {edge.to});
  // The lists hold views into edges and into the new edge, so adj must not be used once the
  // push_back below has run.
  AdjacencyList adj = adjacency_list(edges);
  adj[edge.from].push_back(edge.to);
  IdSet visited, stack;
  // If the edges were acyclic before, a cycle must pass through the new edge, so searching from
  // its target is enough. With a→b and b→c present, adding c→a starts at a, walks to b and c and
  // meets a again. An edge from a node to itself is caught in the same way.
  if (has_cycle_dfs(edge.to, adj, visited, stack)) fail_editor(K::EdgeWouldCreateCycle, {edge.from, edge.to});
  // Compares the two ends, not the ids, so a second edge between the same nodes in the same
  // direction is refused under any id.
  for (const GraphEdge& e : edges)
    if (e.from == edge.from && e.to == edge.to) fail_editor(K::EdgeAlreadyExists, {edge.from, edge.to});
  log::debug(kTarget, "Adding edge from '{}' to '{}'", edge.from, edge.to);
  edges.push_back(std::move(edge));
  ++revision;
}

std::vector<std::string> Graph::remove_node(std::string_view node_id) {
  auto it = nodes.find(std::string(node_id));
  if (it == nodes.end()) fail_editor(K::NodeNotFound, {std::string(node_id)});
  std::vector<std::string> removed;
  std::vector<GraphEdge> kept;
  kept.reserve(edges.size());
  for (GraphEdge& e : edges) {
    if (e.from == node_id || e.to == node_id) removed.push_back(e.id);
    else kept.push_back(std::move(e));
  }
  edges = std::move(kept);
  log::debug(kTarget, "Removed node '{}' and {} affected edges", node_id, removed.size());
  nodes.erase(it);
  ++revision;
  return removed;
}

void Graph::remove_edge(std::string_view edge_id) {
  const auto before = edges.size();
  std::erase_if(edges, [&](const GraphEdge& e) { return e.id == edge_id; });
  if (edges.size() == before) fail_editor(K::EdgeNotFound, {std::string(edge_id)});
  log::debug(kTarget, "Removed edge '{}'", edge_id);
  ++revision;
}

void Graph::modify_node(std::string_view node_id, GraphNode node) {
  auto it = nodes.find(std::string(node_id));
  if (it == nodes.end()) fail_editor(K::NodeNotFound, {std::string(node_id)});
  check_node(node);
  // The map key and the edges refer to the old id, so a changed one would leave them pointing at
  // nothing. An empty new id is reported by check_node first.
  if (node.id != node_id) fail_editor(K::NodeIdChange, {std::string(node_id), node.id});
  log::debug(kTarget, "Modifying node '{}'", node_id);
  it->second = std::move(node);
  ++revision;
}

const GraphNode* Graph::get_node(std::string_view node_id) const { return find(node_id); }

std::vector<const GraphNode*> Graph::get_nodes() const {
  std::vector<const GraphNode*> out;
  out.reserve(nodes.size());
  for (const auto& [k, n] : nodes) out.push_back(&n);
  return out;
}

// Scans all edges. The pointers lead into the edge vector, so adding or removing an edge can
// invalidate them; the same holds for get_outgoing_edges.
std::vector<const GraphEdge*> Graph::get_incoming_edges(std::string_view node_id) const {
  std::vector<const GraphEdge*> out;
  for (const GraphEdge& e : edges)
    if (e.to == node_id) out.push_back(&e);
  return out;
}

std::vector<const GraphEdge*> Graph::get_outgoing_edges(std::string_view node_id) const {
  std::vector<const GraphEdge*> out;
  for (const GraphEdge& e : edges)
    if (e.from == node_id) out.push_back(&e);
  return out;
}

// ---- algorithms ----

AdjacencyList Graph::adjacency_list(const std::vector<GraphEdge>& list) {
  // A node without outgoing edges gets no entry, so the searches below treat a missing key as an
  // empty list.
  AdjacencyList adj;
  for (const GraphEdge& e : list) adj[e.from].push_back(e.to);
  return adj;
}

// Depth-first search with its frames on the heap, so a long chain can't exhaust the call stack.
// stack holds the nodes on the current path and visited those entered so far. Both belong to the
// caller; a start that is in visited but not on stack returns false without a search.
bool Graph::has_cycle_dfs(std::string_view start, const AdjacencyList& adj, IdSet& visited, IdSet& stack) {
  struct Frame {
    std::string_view node;
    std::span<const std::string_view> targets;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  // 1: a cycle; 0: entered; -1: seen before, nothing to do.
  auto enter = [&](std::string_view n) {
    // Tested before visited, because a node on the path is in both sets and would otherwise pass
    // as merely seen.
    if (stack.contains(n)) return 1;
    if (visited.contains(n)) return -1;
    visited.insert(n);
    stack.insert(n);
    auto it = adj.find(n);
    frames.push_back({n, it == adj.end() ? std::span<const std::string_view>{} : std::span(it->second), 0});
    return 0;
  };
  if (enter(start) == 1) return true;
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next < f.targets.size()) {
      // The index is advanced before enter runs, and f is not used after it: enter pushes to
      // frames, which can move the frame f refers to.
      if (enter(f.targets[f.next++]) == 1) return true;
    } else {
      // The node leaves the path but stays in visited. In a→b, a→c, b→d, c→d the second way to d
      // is therefore skipped and not taken for a cycle.
      stack.erase(f.node);
      frames.pop_back();
    }
  }
  return false;
}

std::uint64_t Graph::calculate_depth(std::string_view start, const AdjacencyList& adj, IdSet& path) {
  std::unordered_map<std::string_view, std::uint64_t> memo;
  return longest_path<std::string_view>(
      start,
      [&](std::string_view n) {
        auto it = adj.find(n);
        return it == adj.end() ? std::span<const std::string_view>{} : std::span(it->second);
      },
      [&](std::string_view n) { return path.contains(n); },
      [&](std::string_view n, bool on) { on ? void(path.insert(n)) : void(path.erase(n)); },
      [&](std::string_view n) {
        auto it = memo.find(n);
        return it == memo.end() ? std::uint64_t{0} : it->second;
      },
      [&](std::string_view n, std::uint64_t d) { memo[n] = d; });
}

std::vector<std::string> Graph::topological_sort() const {
  // Sorted ids make the result repeatable: nodes that are ready at the start come in id order. For
  // a, b, c with the one edge c→a the result is b, c, a.
  const IndexedGraph ig = index_graph(*this, true);
  auto order = kahn_order(ig);
  if (!order) fail_editor(K::GraphContainsCycles);
  std::vector<std::string> out;
  out.reserve(order->size());
  for (std::uint32_t i : *order) out.emplace_back(ig.ids[i]);
  return out;
}

GraphStatistics Graph::stats() const {
  GraphStatistics st;
  st.node_count = nodes.size();
  st.edge_count = edges.size();
  const IndexedGraph ig = index_graph(*this, false);
  const auto order = kahn_order(ig);
  st.has_cycles = !order;
  // One backward pass when an order exists; otherwise a separate search from each node. A chain of
  // three nodes has a depth of 3.
  st.max_depth = order ? depth_by_order(ig, *order) : depth_by_search(ig);
  return st;
}

void Graph::validate() const { GraphValidator::validate_graph(*this); }

void GraphValidator::validate_graph(const Graph& g) {
  for (const auto& [k, n] : g.nodes) check_node(n);
  // Ends are checked before the order is tried, because kahn_order also gives nothing for an edge
  // to an unlisted id; past this loop, no order can only mean a cycle.
  for (const GraphEdge& e : g.edges) {
    if (!g.get_node(e.from)) fail_editor(K::EdgeReferencesMissingSource, {e.id, e.from});
    if (!g.get_node(e.to)) fail_editor(K::EdgeReferencesMissingTarget, {e.id, e.to});
  }
  if (!kahn_order(index_graph(g, false))) fail_editor(K::ValidationCycles);
}

}  // namespace orvane::ui::editor
