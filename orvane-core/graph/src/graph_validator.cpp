/*
 * Checks a graph of nodes and directed edges for problems and, separately, works out an order in
 * which its nodes can run. Validation passes one result through the node, edge, cycle and
 * reachability rules, each adding its findings; the last two share one adjacency map. The ordering
 * builds its own map and does not run the rules, so a caller learns of a bad graph there only
 * through an empty optional. Maps, sets and queues hold views of the graph's id strings, so the
 * graph must stay alive and unchanged during a call.
 */
#include "orvane/core/graph/graph_validator.hpp"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "cycle_search.hpp"

namespace orvane::core {

namespace {

using Adjacency = std::unordered_map<std::string_view, std::vector<std::string_view>>;

// Parallel edges stay as repeated entries, which get_execution_order needs because it counts them
// in the in-degrees too. An id found only as an edge target gets no key, so lookups must allow for
// a miss.
Adjacency adjacency(const VisualGraph& g) {
  Adjacency adj;
  for (const GraphNode& n : g.nodes) adj.try_emplace(n.id);
  for (const GraphEdge& e : g.edges) adj[e.from].push_back(e.to);
  return adj;
}

ValidationIssue issue(ValidationSeverity sev, std::string message, std::optional<std::string> node = std::nullopt,
                      std::optional<std::string> suggestion = std::nullopt) {
  return ValidationIssue{sev, std::move(message), std::move(node), std::move(suggestion)};
}

std::string_view key_parameter(NodeType t) {
  return (t == NodeType::VeltanStart || t == NodeType::Verification) ? "veltan_name" : "condition";
}

std::string_view type_name(NodeType t) {
  switch (t) {
    case NodeType::VeltanStart: return "VeltanStart";
    case NodeType::Verification: return "Verification";
    case NodeType::WaitFor: return "WaitFor";
    case NodeType::Conditional: return "Conditional";
  }
  return "";
}

void node_rules(const VisualGraph& g, ValidationResult& r) {
  for (const GraphNode& n : g.nodes) {
    if (!n.has_all_required_parameters()) {
      r.add_issue(issue(ValidationSeverity::Error,
                        fmt::format("Node '{}' missing required parameters: {}", n.id,
                                    fmt::join(n.missing_parameters(), ", ")),
                        n.id, "Fill in all required parameters in the Property Panel"));
    }
    const std::string_view key = key_parameter(n.node_type);
    // Only the presence of the key counts, not its value. This check is independent of the one
    // above, so one node can get both errors.
    if (!n.parameters.contains(std::string(key))) {
      r.add_issue(issue(ValidationSeverity::Error,
                        fmt::format("{} node requires '{}' parameter", type_name(n.node_type), key), n.id));
    }
  }
}

void edge_rules(const VisualGraph& g, ValidationResult& r) {
  std::unordered_set<std::string_view> ids;
  for (const GraphNode& n : g.nodes) ids.insert(n.id);
  for (std::size_t i = 0; i < g.edges.size(); ++i) {
    const GraphEdge& e = g.edges[i];
    if (!ids.contains(e.from)) {
      r.add_issue(issue(ValidationSeverity::Error, fmt::format("Edge {} references non-existent source node: {}", i, e.from)));
    }
    if (!ids.contains(e.to)) {
      r.add_issue(issue(ValidationSeverity::Error, fmt::format("Edge {} references non-existent target node: {}", i, e.to)));
    }
    // In get_execution_order a self-loop holds its node's in-degree above zero, so no order comes
    // back.
    if (e.from == e.to) {
      r.add_issue(issue(ValidationSeverity::Warning, fmt::format("Node '{}' has a self-loop edge", e.from), std::nullopt,
                        "Remove self-loop edges - they may cause infinite loops"));
    }
  }
}

bool finds_cycle(std::string_view start, const Adjacency& adj, std::unordered_set<std::string_view>& visited) {
  // Static, so the pointer handed out for an id without a list stays valid after the lambda
  // returns.
  static const std::vector<std::string_view> kNone;
  const auto list_of = [&](std::string_view id) {
    const auto it = adj.find(id);
    return it == adj.end() ? &kNone : &it->second;
  };
  return detail::cycle_from(start, list_of, visited);
}

void cycle_rule(const VisualGraph& g, const Adjacency& adj, ValidationResult& r) {
  // Kept across starts, so a node already marked is not searched from again.
  std::unordered_set<std::string_view> visited;
  for (const GraphNode& n : g.nodes) {
    if (visited.contains(n.id)) continue;
    if (finds_cycle(n.id, adj, visited)) {
      r.add_issue(issue(ValidationSeverity::Error, fmt::format("Graph contains a cycle involving node '{}'", n.id),
                        std::nullopt, "Remove edges to break the cycle - graphs must be acyclic (DAG)"));
      // Stops at the first hit, so a graph gets at most one cycle error, naming the node the
      // search began at.
      return;
    }
  }
}

// Breadth-first walk from every node without incoming edges, whatever its type. With A alone and B
// and C pointing at each other, A is the only start, and B and C are each warned about.
void reachability_rule(const VisualGraph& g, const Adjacency& adj, ValidationResult& r) {
  std::unordered_set<std::string_view> targets;
  for (const GraphEdge& e : g.edges) targets.insert(e.to);
  std::deque<std::string_view> queue;
  std::unordered_set<std::string_view> marked;
  for (const GraphNode& n : g.nodes) {
    // Marking on entry to the queue keeps repeated ids out and lets the walk end on cyclic graphs.
    if (!targets.contains(n.id) && marked.insert(n.id).second) queue.push_back(n.id);
  }
  if (queue.empty()) {
    r.add_issue(issue(ValidationSeverity::Warning, "No start nodes found - all nodes have incoming edges", std::nullopt,
                      "Add a VeltanStart node or ensure at least one node has no dependencies"));
    // Without this return every node would also be reported as unreachable.
    return;
  }
  while (!queue.empty()) {
    const std::string_view id = queue.front();
    queue.pop_front();
    const auto it = adj.find(id);
    if (it == adj.end()) continue;
    for (std::string_view to : it->second) {
      if (marked.insert(to).second) queue.push_back(to);
    }
  }
  for (const GraphNode& n : g.nodes) {
    if (!marked.contains(n.id)) {
      r.add_issue(ValidationIssue::node_warning(n.id, fmt::format("Node '{}' is unreachable", n.id))
                      .with_suggestion("Connect this node to the graph or remove it"));
    }
  }
}

}  // namespace

std::string_view to_string(ValidationSeverity s) noexcept {
  switch (s) {
    case ValidationSeverity::Error: return "Error";
    case ValidationSeverity::Warning: return "Warning";
    case ValidationSeverity::Info: return "Info";
  }
  return "";
}

ValidationIssue ValidationIssue::node_warning(std::string_view node_id, std::string message) {
  return ValidationIssue{ValidationSeverity::Warning, std::move(message), std::string(node_id), std::nullopt};
}

// Callable only on an rvalue, whose contents are moved into the returned issue.
ValidationIssue ValidationIssue::with_suggestion(std::string_view text) && {
  suggestion = std::string(text);
  return std::move(*this);
}

bool ValidationResult::has_errors() const {
  for (const auto& i : issues) if (i.severity == ValidationSeverity::Error) return true;
  return false;
}
bool ValidationResult::has_warnings() const {
  for (const auto& i : issues) if (i.severity == ValidationSeverity::Warning) return true;
  return false;
}
// The pointers refer to this result's own issues, so do not keep them past its lifetime or across
// a change to the list.
std::vector<const ValidationIssue*> ValidationResult::errors() const {
  std::vector<const ValidationIssue*> out;
  for (const auto& i : issues) if (i.severity == ValidationSeverity::Error) out.push_back(&i);
  return out;
}
std::vector<const ValidationIssue*> ValidationResult::warnings() const {
  std::vector<const ValidationIssue*> out;
  for (const auto& i : issues) if (i.severity == ValidationSeverity::Warning) out.push_back(&i);
  return out;
}

ValidationResult GraphValidator::validate(const VisualGraph& graph) {
  ValidationResult r;
  // Returning early also avoids the reachability rule's warning about missing start nodes.
  if (graph.nodes.empty()) {
    r.add_issue(issue(ValidationSeverity::Warning, "Graph is empty - add nodes to execute"));
    return r;
  }
  const Adjacency adj = adjacency(graph);
  node_rules(graph, r);
  edge_rules(graph, r);
  cycle_rule(graph, adj, r);
  reachability_rule(graph, adj, r);
  return r;
}

// Repeatedly takes a node whose incoming edges are all used up. For nodes A, B, C, D and edges
// A-B, A-C, B-D, C-D the in-degrees are 0, 1, 1, 2; A frees B and C, D waits for both, and the
// order is A, B, C, D. A graph without nodes or edges gives an empty order, not nullopt.
std::optional<std::vector<std::string>> GraphValidator::get_execution_order(const VisualGraph& graph) {
  const Adjacency adj = adjacency(graph);
  std::unordered_map<std::string_view, std::size_t> in_degree;
  for (const GraphNode& n : graph.nodes) in_degree.try_emplace(n.id, 0);
  // Also creates entries for targets that are not nodes; with A as the only node and an edge to X,
  // the order grows to two and fails the size check.
  for (const GraphEdge& e : graph.edges) ++in_degree[e.to];
  std::deque<std::string_view> queue;
  std::unordered_set<std::string_view> queued;
  for (const GraphNode& n : graph.nodes) {
    if (in_degree[n.id] == 0 && queued.insert(n.id).second) queue.push_back(n.id);
  }
  std::vector<std::string> order;
  while (!queue.empty()) {
    const std::string_view id = queue.front();
    queue.pop_front();
    order.emplace_back(id);
    const auto it = adj.find(id);
    if (it == adj.end()) continue;
    for (std::string_view to : it->second) {
      const auto d = in_degree.find(to);
      if (d == in_degree.end()) continue;
      if (d->second > 0 && --d->second == 0) queue.push_back(to);
    }
  }
  // Nodes on a cycle, or behind one, never reach zero and leave the order short. Two nodes sharing
  // an id are queued once, with the same effect when there are no edges.
  if (order.size() != graph.nodes.size()) return std::nullopt;
  return order;
}

}  // namespace orvane::core
