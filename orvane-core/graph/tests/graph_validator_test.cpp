/*
 * Builds small graphs by hand and checks what the graph model and its validator report. Graphs are
 * filled either through add_node and add_edge, where a bad edge is refused with an exception, or
 * by writing to the nodes and edges vectors, which lets in broken graphs for the validator to
 * find. The rule table runs validate and get_execution_order on the same graph. Issue lists are
 * compared in order, so moving a rule in the validator can change the expected lists.
 */
#include "orvane/core/graph/graph_validator.hpp"
#include "orvane/testing/expect_error.hpp"

#include <gtest/gtest.h>

namespace orvane::core {
namespace {

// Parameters are set to empty strings, because a required parameter counts as present once its key
// exists, whatever its value.
GraphNode node(const char* id, NodeType type, std::initializer_list<const char*> params) {
  GraphNode n(type, {0, 0});
  n.id = id;
  for (const char* p : params) n.set_parameter(p, "");
  return n;
}

// Has both keys a VeltanStart node requires, so it adds no issue of its own and a test sees only
// what the edges cause.
GraphNode complete(const char* id) { return node(id, NodeType::VeltanStart, {"veltan_name", "family_id"}); }

struct Expect {
  ValidationSeverity sev;
  std::string message;
};

std::vector<Expect> summary(const ValidationResult& r) {
  std::vector<Expect> out;
  for (const auto& i : r.issues) out.push_back({i.severity, i.message});
  return out;
}

// This and PrintTo must sit in the namespace of Expect: the vector comparison and gtest's printer
// find them by argument-dependent lookup.
bool operator==(const Expect& a, const Expect& b) { return a.sev == b.sev && a.message == b.message; }
void PrintTo(const Expect& e, std::ostream* os) { *os << to_string(e.sev) << ": " << e.message; }

using E = ValidationSeverity;

TEST(VisualGraph, EdgeErrorsInOrder) {
  VisualGraph g("New Graph");
  if (const auto e = orvane::testing::catch_error<GraphEdgeError>(
          [&] { g.add_edge(GraphEdge("x", "y", EdgeType::Flow)); })) {
    EXPECT_EQ(e->kind(), GraphEdgeError::Kind::SourceNotFound);
    EXPECT_STREQ(e->what(), "Source node 'x' not found");
  }
  g.add_node(complete("A"));
  g.add_node(complete("B"));
  g.add_edge(GraphEdge("A", "B", EdgeType::Flow));
  // An edge is identified by its two ends in their direction: a second A to B is refused even with
  // another type, while B to A below is accepted.
  if (const auto e = orvane::testing::catch_error<GraphEdgeError>(
          [&] { g.add_edge(GraphEdge("A", "B", EdgeType::Data)); })) {
    EXPECT_STREQ(e->what(), "Edge from 'A' to 'B' already exists");
  }
  EXPECT_THROW(g.add_edge(GraphEdge("A", "zz", EdgeType::Flow)), GraphEdgeError);
  g.add_edge(GraphEdge("B", "A", EdgeType::Flow));
  EXPECT_EQ(g.edges.size(), 2u);
  EXPECT_TRUE(g.has_cycle());
}

TEST(VisualGraph, CyclesEntriesAndParameters) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> edges;
    bool cycle;
  };
  // In the second case C is reached both from A and through B, which is no cycle; a search that
  // took every node seen before for a cycle would fail here.
  const Case cases[] = {{{{"A", "B"}, {"B", "A"}}, true},
                        {{{"A", "B"}, {"A", "C"}, {"B", "C"}}, false},
                        {{{"A", "A"}}, true},
                        {{}, false}};
  for (const Case& c : cases) {
    VisualGraph g("g");
    for (const char* id : {"A", "B", "C"}) g.add_node(complete(id));
    for (const auto& [f, t] : c.edges) g.add_edge(GraphEdge(f, t, EdgeType::Flow));
    EXPECT_EQ(g.has_cycle(), c.cycle);
  }
  VisualGraph chain("g");
  for (const char* id : {"A", "B", "C", "D"}) chain.add_node(complete(id));
  chain.add_edge(GraphEdge("A", "B", EdgeType::Flow));
  chain.add_edge(GraphEdge("B", "C", EdgeType::Flow));
  // A and the unconnected D have no incoming edge, and they come in insertion order. ASSERT stops
  // a wrong count before index 1 is read.
  ASSERT_EQ(chain.get_entry_nodes().size(), 2u);
  EXPECT_EQ(chain.get_entry_nodes()[1]->id, "D");
  EXPECT_EQ(chain.get_terminal_nodes()[0]->id, "C");
  chain.remove_node("B");
  EXPECT_TRUE(chain.edges.empty());

  GraphNode wait = node("w", NodeType::WaitFor, {"condition"});
  EXPECT_EQ(wait.missing_parameters(), (std::vector<std::string_view>{"timeout"}));
  wait.set_parameter("timeout", "");
  EXPECT_TRUE(wait.has_all_required_parameters());
  GraphNode fresh(NodeType::Conditional, {1, 2});
  EXPECT_FALSE(fresh.has_all_required_parameters());
  EXPECT_EQ(fresh.id.size(), 36u);
}

TEST(VisualGraph, LongChainDoesNotExhaustTheStack) {
  VisualGraph g("g");
  constexpr int kN = 50000;
  // Goes past the checks add_edge makes on ends and duplicates. A recursive search would need
  // 50000 nested calls on this chain.
  for (int i = 0; i < kN; ++i) g.nodes.push_back(complete(std::to_string(i).c_str()));
  for (int i = 0; i + 1 < kN; ++i) g.edges.emplace_back(std::to_string(i), std::to_string(i + 1), EdgeType::Flow);
  EXPECT_FALSE(g.has_cycle());
  EXPECT_TRUE(GraphValidator::validate(g).issues.empty());
  EXPECT_EQ(GraphValidator::get_execution_order(g)->size(), static_cast<std::size_t>(kN));
}

TEST(GraphValidator, RuleTable) {
  struct Case {
    const char* what;
    std::vector<GraphNode> nodes;
    std::vector<std::pair<const char*, const char*>> edges;
    std::vector<Expect> want;
    // Holds no value for a cyclic graph, which has no order, as against an empty list for an empty
    // graph.
    std::optional<std::vector<std::string>> order;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, {}, {{E::Warning, "Graph is empty - add nodes to execute"}}, std::vector<std::string>{}});
  // The missing veltan_name is reported twice, by the general rule and by the VeltanStart rule. An
  // order still comes back although the graph has errors.
  cases.push_back({"new start node",
                   {node("s", NodeType::VeltanStart, {})},
                   {},
                   {{E::Error, "Node 's' missing required parameters: veltan_name, family_id"},
                    {E::Error, "VeltanStart node requires 'veltan_name' parameter"}},
                   std::vector<std::string>{"s"}});
  cases.push_back({"wait without timeout",
                   {node("w", NodeType::WaitFor, {"condition"})},
                   {},
                   {{E::Error, "Node 'w' missing required parameters: timeout"}},
                   std::vector<std::string>{"w"}});
  cases.push_back({"clean pair", {complete("A"), complete("B")}, {{"A", "B"}}, {}, std::vector<std::string>{"A", "B"}});
  cases.push_back({"self loop",
                   {complete("A")},
                   {{"A", "A"}},
                   {{E::Warning, "Node 'A' has a self-loop edge"},
                    {E::Error, "Graph contains a cycle involving node 'A'"},
                    {E::Warning, "No start nodes found - all nodes have incoming edges"}},
                   std::nullopt});
  // The message names A, where the search began, although the loop is B and C. Both are reachable
  // from A, so no warning follows.
  cases.push_back({"cycle reached from A",
                   {complete("A"), complete("B"), complete("C")},
                   {{"A", "B"}, {"B", "C"}, {"C", "B"}},
                   {{E::Error, "Graph contains a cycle involving node 'A'"}},
                   std::nullopt});
  // A is a start node with no edges, so a walk from it misses B and C, and the cycle is reported
  // from B.
  cases.push_back({"unreachable cycle",
                   {complete("A"), complete("B"), complete("C")},
                   {{"B", "C"}, {"C", "B"}},
                   {{E::Error, "Graph contains a cycle involving node 'B'"},
                    {E::Warning, "Node 'B' is unreachable"},
                    {E::Warning, "Node 'C' is unreachable"}},
                   std::nullopt});
  // The edge touches no real node: it yields an error for each end and a self-loop warning, but no
  // cycle, and A keeps its place in the order.
  cases.push_back({"unknown ends",
                   {complete("A")},
                   {{"x", "x"}},
                   {{E::Error, "Edge 0 references non-existent source node: x"},
                    {E::Error, "Edge 0 references non-existent target node: x"},
                    {E::Warning, "Node 'x' has a self-loop edge"}},
                   std::vector<std::string>{"A"}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisualGraph g("g");
    g.nodes = std::move(c.nodes);
    for (const auto& [f, t] : c.edges) g.edges.emplace_back(f, t, EdgeType::Flow);
    const ValidationResult r = GraphValidator::validate(g);
    EXPECT_EQ(summary(r), c.want);
    EXPECT_EQ(r.is_valid(), !r.has_errors());
    EXPECT_EQ(GraphValidator::get_execution_order(g), c.order);
  }
}

TEST(GraphValidator, IssueFields) {
  VisualGraph g("g");
  g.nodes.push_back(node("s", NodeType::VeltanStart, {}));
  g.nodes.push_back(complete("A"));
  g.nodes.push_back(complete("B"));
  g.edges.emplace_back("B", "B", EdgeType::Flow);
  const ValidationResult r = GraphValidator::validate(g);
  ASSERT_GE(r.issues.size(), 2u);
  EXPECT_EQ(r.issues[0].node_id, "s");
  EXPECT_EQ(r.issues[0].suggestion, "Fill in all required parameters in the Property Panel");
  EXPECT_FALSE(r.issues[1].suggestion.has_value());
  // The issues run: two errors for s, B's self-loop, the cycle at B, and last the unreachable B.
  // The first two and the cycle make the three errors counted below.
  const ValidationIssue& unreachable = r.issues.back();
  EXPECT_EQ(unreachable.message, "Node 'B' is unreachable");
  EXPECT_EQ(unreachable.node_id, "B");
  EXPECT_EQ(unreachable.suggestion, "Connect this node to the graph or remove it");
  EXPECT_EQ(r.errors().size(), 3u);
  EXPECT_TRUE(r.has_warnings());
}

}  // namespace
}  // namespace orvane::core
