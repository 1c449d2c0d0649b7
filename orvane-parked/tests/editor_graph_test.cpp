// The editor's operation graph: every failing change with its variant and text (nothing changes
// on failure), the successful changes, the algorithms and validation, and the JSON form read
// back through the strict reader, a 100,000-node chain included.

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/testing/isolated.hpp"
#include "orvane/parked/editor/graph.hpp"
#include "editor_failure.hpp"

namespace orvane::ui::editor {
namespace {

// The defaults give a node that add_node() accepts; a test overrides just the part it wants to
// break.
GraphNode node(const std::string& id, const std::string& type = "task", Position at = {}) {
  GraphNode n(id, type);
  n.position = at;
  return n;
}

// Nodes a, b, c, d; edges given as "from>to" with ids e1, e2, ...
Graph graph_of(std::vector<std::string> node_ids, std::vector<std::pair<std::string, std::string>> edges) {
  // Goes through add_node() and add_edge(), so their checks apply and each call raises the
  // revision: three nodes and two edges leave it at 5. An edge list with a cycle throws here,
  // which is why cyclic graphs are made by pushing onto `edges` afterwards.
  Graph g("g", "G");
  for (auto& id : node_ids) g.add_node(node(id));
  int i = 0;
  for (auto& [f, t] : edges) g.add_edge(GraphEdge("e" + std::to_string(++i), f, t));
  return g;
}

TEST(EditorGraph, NewGraphIsEmpty) {
  // Taken before the graph is made, so it is a lower bound for the creation time without relying
  // on a fixed clock.
  const auto before = core::UtcDateTime::now();
  Graph g("id-1", "Name");
  EXPECT_EQ(g.id, "id-1");
  EXPECT_EQ(g.name, "Name");
  EXPECT_TRUE(g.nodes.empty() && g.edges.empty() && g.description.empty());
  EXPECT_EQ(g.revision, 0u);
  EXPECT_GE(g.metadata.created_at, before);
  EXPECT_GE(g.metadata.modified_at, g.metadata.created_at);
  // The four values are nodes, edges, greatest depth and whether there is a cycle; depth counts
  // nodes, so an empty graph has 0.
  EXPECT_EQ(g.stats(), (GraphStatistics{0, 0, 0, false}));
  EXPECT_TRUE(g.topological_sort().empty());
}

TEST(EditorGraph, FailedChangesNameTheirErrorAndChangeNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(Graph&)> op;
    std::string error;
  };
  // Several cases break two rules at once to fix which one is reported. A taken id comes before an
  // empty type when adding, an empty type comes before a changed id when modifying, and a missing
  // source comes before a missing target.
  const std::vector<Case> cases = {
      {"existing id, even with an empty type", [](Graph& g) { g.add_node(node("a", "")); },
       "NodeAlreadyExists: Node with id 'a' already exists"},
      {"empty id", [](Graph& g) { g.add_node(node("")); }, "EmptyNodeId: Node ID cannot be empty"},
      {"empty type", [](Graph& g) { g.add_node(node("x", "")); }, "EmptyNodeType: Node type cannot be empty"},
      {"x is NaN", [&](Graph& g) { g.add_node(node("x", "t", {nan, 0})); },
       "NonFiniteNodePosition: Node position must be finite"},
      {"y is infinite", [&](Graph& g) { g.add_node(node("x", "t", {0, inf})); },
       "NonFiniteNodePosition: Node position must be finite"},
      {"remove a missing node", [](Graph& g) { g.remove_node("zz"); }, "NodeNotFound: Node with id 'zz' not found"},
      {"modify a missing node", [](Graph& g) { g.modify_node("zz", node("zz")); },
       "NodeNotFound: Node with id 'zz' not found"},
      {"modify changing the id", [](Graph& g) { g.modify_node("a", node("b")); },
       "NodeIdChange: Cannot change node ID (from 'a' to 'b')"},
      {"modify changing the id with an empty type", [](Graph& g) { g.modify_node("a", node("b", "")); },
       "EmptyNodeType: Node type cannot be empty"},
      {"modify to an empty id", [](Graph& g) { g.modify_node("a", node("")); }, "EmptyNodeId: Node ID cannot be empty"},
      {"modify to a non-finite position", [&](Graph& g) { g.modify_node("a", node("a", "t", {inf, 0})); },
       "NonFiniteNodePosition: Node position must be finite"},
      {"missing source", [](Graph& g) { g.add_edge(GraphEdge("e", "zz", "zz2")); },
       "SourceNodeNotFound: Source node 'zz' not found"},
      {"missing target", [](Graph& g) { g.add_edge(GraphEdge("e", "a", "zz")); },
       "TargetNodeNotFound: Target node 'zz' not found"},
      {"back edge", [](Graph& g) { g.add_edge(GraphEdge("e", "b", "a")); },
       "EdgeWouldCreateCycle: Edge from 'b' to 'a' would create a cycle"},
      {"longer back edge", [](Graph& g) { g.add_edge(GraphEdge("e", "c", "a")); },
       "EdgeWouldCreateCycle: Edge from 'c' to 'a' would create a cycle"},
      {"self loop", [](Graph& g) { g.add_edge(GraphEdge("e", "a", "a")); },
       "EdgeWouldCreateCycle: Edge from 'a' to 'a' would create a cycle"},
      {"second a to b under another id", [](Graph& g) { g.add_edge(GraphEdge("other", "a", "b")); },
       "EdgeAlreadyExists: Edge from 'a' to 'b' already exists"},
      {"ids are exact", [](Graph& g) { g.add_edge(GraphEdge("e", "A", "b")); },
       "SourceNodeNotFound: Source node 'A' not found"},
      {"remove a missing edge", [](Graph& g) { g.remove_edge("nope"); }, "EdgeNotFound: Edge with id 'nope' not found"},
  };
  for (const auto& c : cases) {
    // A fresh chain a to b to c for each case, so an edge from c to a closes a cycle over two
    // edges, and no case sees the changes of another.
    Graph g = graph_of({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}});
    const Graph before = g;
    EXPECT_EQ(failure([&] { c.op(g); }), c.error) << c.what;
    // The whole graph is compared with its copy, so a change made before the check that throws
    // would show up here.
    EXPECT_EQ(g, before) << c.what;
  }
  Graph empty("g", "G");
  EXPECT_EQ(failure([&] { empty.add_edge(GraphEdge("e", "a", "b")); }), "SourceNodeNotFound: Source node 'a' not found");
  // Sorting an empty graph succeeds with an empty order; it is not an error.
  EXPECT_EQ(failure([&] { empty.topological_sort(); }), "");
}

TEST(EditorGraph, ChangesCountRevisionsAndRemoveEdgesWithTheirNode) {
  Graph g = graph_of({"a", "b", "c", "d"}, {{"a", "c"}, {"b", "c"}, {"c", "d"}, {"a", "b"}});
  // Four nodes and four edges, each counted as one change.
  EXPECT_EQ(g.revision, 8u);
  EXPECT_EQ(g.get_incoming_edges("c").size(), 2u);
  EXPECT_EQ(g.get_outgoing_edges("a").size(), 2u);
  EXPECT_TRUE(g.get_incoming_edges("zz").empty() && g.get_outgoing_edges("zz").empty());
  // Returns the ids of the edges that went with the node, incoming and outgoing, in edge order: a
  // to c, b to c and c to d. The edge a to b does not touch c and stays.
  EXPECT_EQ(g.remove_node("c"), (std::vector<std::string>{"e1", "e2", "e3"}));
  // One call is one revision, even though it took away a node and three edges.
  EXPECT_EQ(g.revision, 9u);
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(g.edges[0].id, "e4");
  EXPECT_FALSE(g.get_node("c"));

  // An edge id may repeat; removing it takes every edge with it, counting once.
  g.add_edge(GraphEdge("e4", "b", "d"));
  EXPECT_EQ(g.revision, 10u);
  // Both edges named e4, a to b and b to d, go at once. Edges are kept apart by their two ends,
  // not by their id, so a caller that needs to remove a single edge has to keep ids unique itself.
  g.remove_edge("e4");
  EXPECT_TRUE(g.edges.empty());
  EXPECT_EQ(g.revision, 11u);

  // The replacement keeps the id a; a different one would be refused with NodeIdChange.
  GraphNode changed = node("a", "other");
  changed.name = "renamed";
  g.modify_node("a", changed);
  EXPECT_EQ(g.get_node("a")->name, "renamed");
  EXPECT_EQ(g.revision, 12u);
}

// Each successful change logs one DEBUG line; failures log nothing.
TEST(EditorGraph, ChangesLogTheirOneLine) {
  // The changes run inside the capture, so the result also holds whatever else is logged
  // meanwhile; the target is used below to pick out the graph's own lines.
  const std::string log = testing::capture_log([] {
    Graph g("g", "G");
    for (const char* id : {"a", "b", "c", "d"}) g.add_node(GraphNode(id, "t"));
    g.add_edge(GraphEdge("1", "a", "c"));
    g.add_edge(GraphEdge("2", "b", "c"));
    g.add_edge(GraphEdge("3", "c", "d"));
    // With a to c and c to d in place, d to a would close a cycle. It is caught here so that the
    // run goes on, and it must leave no line in the log.
    try {
      g.add_edge(GraphEdge("4", "d", "a"));
    } catch (const desktop::UiError&) {
    }
    g.add_edge(GraphEdge("5", "a", "b"));
    g.remove_edge("5");
    g.modify_node("a", GraphNode("a", "u"));
    // By now edge 5 is gone again and edges 1, 2 and 3 all touch c, hence "3 affected edges" in
    // the last line.
    g.remove_node("c");
  });
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // Each log line is a JSON object of its own, so the text is split at line ends before parsing.
    const auto j = nlohmann::json::parse(line);
    if (j["target"] == "orvane_ui::graph_editor::graph")
      lines.push_back(std::string(j["level"]) + " " + std::string(j["fields"]["message"]));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DEBUG Adding node 'a' (type: t)", "DEBUG Adding node 'b' (type: t)", "DEBUG Adding node 'c' (type: t)",
                       "DEBUG Adding node 'd' (type: t)", "DEBUG Adding edge from 'a' to 'c'",
                       "DEBUG Adding edge from 'b' to 'c'", "DEBUG Adding edge from 'c' to 'd'",
                       "DEBUG Adding edge from 'a' to 'b'", "DEBUG Removed edge '5'", "DEBUG Modifying node 'a'",
                       "DEBUG Removed node 'c' and 3 affected edges"}))
      << log;
}

TEST(EditorGraph, AlgorithmsFollowTheEdgeOrder) {
  const Graph abc = graph_of({"a", "b", "c"}, {{"a", "b"}, {"a", "c"}, {"b", "c"}});
  // The targets are string views into the edges' own strings, so the list must not be used after
  // those edges are changed or destroyed.
  const AdjacencyList adj = Graph::adjacency_list(abc.edges);
  EXPECT_EQ(adj.size(), 2u);
  EXPECT_EQ(adj.at("a"), (std::vector<std::string_view>{"b", "c"}));
  EXPECT_EQ(adj.at("b"), (std::vector<std::string_view>{"c"}));
  // Only nodes with an outgoing edge get an entry, so code that walks the list must allow for a
  // missing key.
  EXPECT_FALSE(adj.contains("c"));

  struct Case {
    std::vector<std::string> nodes;
    std::vector<std::pair<std::string, std::string>> edges;
    std::vector<std::string> order;
    GraphStatistics stats;
  };
  // Nodes that become ready together follow the order of the edges: in the second case a to b
  // comes first and gives a, b, c, d, in the third a to c comes first and gives a, c, b, d. The
  // nodes are added in reverse so that insertion order cannot pass by luck. Depth counts the nodes
  // on the longest path, 3 for a, b, d.
  const std::vector<Case> cases = {
      {{"c", "b", "a"}, {{"a", "b"}, {"b", "c"}}, {"a", "b", "c"}, {3, 2, 3, false}},
      {{"d", "c", "b", "a"}, {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}}, {"a", "b", "c", "d"}, {4, 4, 3, false}},
      {{"d", "c", "b", "a"}, {{"a", "c"}, {"a", "b"}, {"c", "d"}, {"b", "d"}}, {"a", "c", "b", "d"}, {4, 4, 3, false}},
      // Ready at the start: in id order, every run.
      {{"z", "m", "b", "k"}, {}, {"b", "k", "m", "z"}, {4, 0, 1, false}},
      {{"x"}, {}, {"x"}, {1, 0, 1, false}},
  };
  for (const auto& c : cases) {
    const Graph g = graph_of(c.nodes, c.edges);
    EXPECT_EQ(g.topological_sort(), c.order);
    EXPECT_EQ(g.stats(), c.stats);
  }
  const Graph diamond = graph_of({"a", "b", "c", "d"}, {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}});
  // The caller supplies the set of nodes on the current path. It must be empty at the start and is
  // handed back empty, so one set can serve several calls.
  IdSet path;
  const AdjacencyList dadj = Graph::adjacency_list(diamond.edges);
  EXPECT_EQ(Graph::calculate_depth("a", dadj, path), 3u);
  EXPECT_TRUE(path.empty());
  // An id with no entry in the list counts as a single node; it is not looked up in the graph.
  EXPECT_EQ(Graph::calculate_depth("lone", dadj, path), 1u);

  // Cycles exist only in graphs read from outside.
  Graph cyclic = diamond;
  // Pushed directly, as add_edge() would refuse it. Now a, b, d and a, c, d both lead back to a.
  cyclic.edges.push_back(GraphEdge("back", "d", "a"));
  const AdjacencyList cadj = Graph::adjacency_list(cyclic.edges);
  IdSet visited, stack;
  // From b the walk goes to d, to a and back to b, which is still on the stack: that is the cycle.
  EXPECT_TRUE(Graph::has_cycle_dfs("b", cadj, visited, stack));
  // Both sets still hold nodes from the other graph and have to be emptied before a new search.
  visited.clear(), stack.clear();
  EXPECT_FALSE(Graph::has_cycle_dfs("d", dadj, visited, stack));
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(Graph::calculate_depth("a", cadj, path), 3u);  // a, b, d: a again counts nothing
  EXPECT_EQ(failure([&] { cyclic.topological_sort(); }),
            "GraphContainsCycles: Graph contains cycles, cannot compute topological sort");
  // Each start counts its own paths, so the answer does not hang on the node map's order.
  for (std::vector<std::string> order : {std::vector<std::string>{"a", "b", "c", "d"}, {"d", "c", "b", "a"}, {"c", "a", "d", "b"}}) {
    Graph g = graph_of(order, {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}});
    // With this edge every node has an incoming one, so there is no natural starting node and the
    // depth has to be tried from each of them.
    g.edges.push_back(GraphEdge("back", "d", "a"));
    const auto st = g.stats();
    EXPECT_TRUE(st.has_cycles);
    // From a the longest path is a, b, d, which counts 3; from b it is b, d, a, c, which counts 4.
    // The result is the greatest over all starts and so is the same for each insertion order.
    EXPECT_EQ(st.max_depth, 4u);  // b, d, a, c
  }
}

TEST(EditorGraph, ValidationReportsTheFirstBrokenRule) {
  struct Case {
    const char* what;
    std::function<void(Graph&)> spoil;
    std::string error;
  };
  // The rules run in a fixed order: nodes first, then the ends of each edge with the source before
  // the target, then cycles. Each function writes to the public fields directly, since the
  // changing methods would refuse these states.
  const std::vector<Case> cases = {
      {"fine", [](Graph&) {}, ""},
      {"empty type before a bad edge",
       [](Graph& g) {
         g.nodes.at("b").node_type.clear();
         g.edges.push_back(GraphEdge("bad", "a", "zz"));
       },
       "EmptyNodeType: Node type cannot be empty"},
      {"empty id", [](Graph& g) { g.nodes.at("b").id.clear(); }, "EmptyNodeId: Node ID cannot be empty"},
      {"NaN", [](Graph& g) { g.nodes.at("b").position.y = NAN; }, "NonFiniteNodePosition: Node position must be finite"},
      {"missing source, target missing too", [](Graph& g) { g.edges.push_back(GraphEdge("bad", "x1", "x2")); },
       "EdgeReferencesMissingSource: Edge 'bad' references non-existent source node 'x1'"},
      {"missing target", [](Graph& g) { g.edges.push_back(GraphEdge("bad", "a", "x2")); },
       "EdgeReferencesMissingTarget: Edge 'bad' references non-existent target node 'x2'"},
      {"cycle", [](Graph& g) { g.edges.push_back(GraphEdge("back", "c", "a")); },
       "ValidationCycles: Graph validation failed: contains cycles"},
  };
  for (const auto& c : cases) {
    Graph g = graph_of({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}});
    c.spoil(g);
    // An empty result means that validate() returned without throwing, as the first case expects.
    EXPECT_EQ(failure([&] { g.validate(); }), c.error) << c.what;
  }
}

TEST(EditorGraph, JsonReadsBackAndOutsideGraphsAreChecked) {
  // Node a keeps its default state, b gets a running state with a number and c a failed state with
  // a text, so the text form is tried for states with and without data.
  Graph g = graph_of({"a", "b"}, {});
  g.add_node(GraphNode("c", "t").with_description("d").with_tags({"x"}).with_properties(
      core::serial::JsonValue(nlohmann::json{{"k", 1}})));
  g.nodes.at("b").set_state(NodeState::running(42));
  g.nodes.at("c").set_state(NodeState::failed("boom"));
  g.add_edge(GraphEdge("e1", "a", "b").with_label("first"));
  g.add_edge(GraphEdge("e2", "b", "c", DependencyType::conditional("ok")));
  g.metadata.author = "me";
  const std::string text = write_graph(g);
  // A variant with data is written as an object with its name as the one key; a variant without
  // data, such as "First" below, is a bare string.
  EXPECT_NE(text.find(R"("state":{"Running":{"progress":42}})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("dependency_type":{"Conditional":{"condition":"ok"}})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("dependency_type":"First")"), std::string::npos) << text;
  // Equality of the whole graph covers the description, tags, properties, label and author set
  // above as well.
  EXPECT_EQ(read_graph(text), g);

  struct Case {
    const char* what;
    std::string json;
    std::string error;
  };
  // The minimal case shows what may be left out: edges, and a node's name, position and state.
  // Graphs that parse but break a rule give the same errors as validate(), while errors of the
  // reader itself start with "other:". The columns count characters in these exact texts, so
  // editing a text moves them; a wrong key, a repeated node and a missing type are reported at the
  // closing brace of the node.
  const std::vector<Case> cases = {
      {"minimal", R"({"id":"g","name":"n","nodes":{"a":{"id":"a","node_type":"t"}}})", ""},
      {"cycle", R"({"id":"g","name":"n","nodes":{"a":{"id":"a","node_type":"t"},"b":{"id":"b","node_type":"t"}},
                   "edges":[{"id":"1","from":"a","to":"b"},{"id":"2","from":"b","to":"a"}]})",
       "ValidationCycles: Graph validation failed: contains cycles"},
      {"dangling edge", R"({"id":"g","name":"n","edges":[{"id":"1","from":"a","to":"b"}]})",
       "EdgeReferencesMissingSource: Edge '1' references non-existent source node 'a'"},
      {"key differs from id", R"({"id":"g","name":"n","nodes":{"a":{"id":"b","node_type":"t"}}})",
       "other: node key `a` differs from its id `b` at line 1 column 60"},
      {"node twice", R"({"id":"g","name":"n","nodes":{"a":{"id":"a","node_type":"t"},"a":{"id":"a","node_type":"t"}}})",
       "other: duplicate node `a` at line 1 column 91"},
      {"percent above 100", R"({"id":"g","name":"n","nodes":{"a":{"id":"a","node_type":"t","state":{"Running":{"progress":101}}}}})",
       "other: invalid value: integer `101`, expected a percentage from 0 to 100 at line 1 column 96"},
      {"missing type", R"({"id":"g","name":"n","nodes":{"a":{"id":"a"}}})", "other: missing field `node_type` at line 1 column 44"},
      {"too deep", R"({"id":"g","name":"n","nodes":{"a":{"id":"a","node_type":"t","properties":)" + std::string(200, '[') +
           std::string(200, ']') + "}}}",
       "other: recursion limit exceeded at line 1 column 198"},
  };
  // In the deep case three objects are open before the brackets, which start at column 74; the
  // 125th bracket is therefore nesting level 128, and it stands at column 198, where the reader
  // stops.
  for (const auto& c : cases) EXPECT_EQ(failure([&] { read_graph(c.json); }), c.error) << c.what;
}

// Gives one entry of the "nodes" object. The key repeats the id because the reader rejects a node
// whose key differs from it.
std::string fmt_node(int i) {
  const std::string id = "n" + std::to_string(i);
  return "\"" + id + R"(":{"id":")" + id + R"(","node_type":"step"})";
}

TEST(EditorGraph, LongChainFromJsonNeedsNoDeepStack) {
  // Long enough that a walk calling itself once per node would nest 100,000 calls and could run
  // out of stack.
  constexpr int n = 100000;
  std::string json = R"({"id":"chain","name":"chain","nodes":{)";
  for (int i = 0; i < n; ++i) json += (i ? "," : "") + fmt_node(i);
  json += R"(},"edges":[)";
  // Starts at 1 because edge i joins node i - 1 to node i, which makes n - 1 edges; the comma is
  // left out before the first.
  for (int i = 1; i < n; ++i)
    json += (i > 1 ? "," : "") + std::string(R"({"id":"e)") + std::to_string(i) + R"(","from":"n)" + std::to_string(i - 1) +
            R"(","to":"n)" + std::to_string(i) + R"("})";
  json += "]}";
  // Reading also validates, so the search for cycles already runs over the full chain here.
  const Graph g = read_graph(json);
  // In a chain the longest path takes in all the nodes, so the depth equals n.
  EXPECT_EQ(g.stats(), (GraphStatistics{n, n - 1, n, false}));
  const auto adj = Graph::adjacency_list(g.edges);
  IdSet path, visited, stack;
  // Called directly as well as through stats(), since each of these walks has to manage without
  // deep recursion by itself.
  EXPECT_EQ(Graph::calculate_depth("n0", adj, path), std::uint64_t(n));
  EXPECT_FALSE(Graph::has_cycle_dfs("n0", adj, visited, stack));
  // A chain has just one valid order, so the last node, n99999, must come last.
  EXPECT_EQ(g.topological_sort().back(), "n" + std::to_string(n - 1));
}

}  // namespace
}  // namespace orvane::ui::editor
