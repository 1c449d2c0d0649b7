/*
 * Checks how GraphEngine stores nodes and edges, finds nodes by id, and reports changes to
 * readers. Most cases build a small engine from the two helpers, change it, and compare lookups
 * with positions worked out by hand. The later cases cover the two promises made to readers that
 * cache: contents already handed out do not change, and a stamp seen once does not come back for
 * other contents. The last case fixes the exact spelling of the layout names in JSON and RON.
 */
#include "orvane/core/graph/graph_engine.hpp"

#include <gtest/gtest.h>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/ron.hpp"
#include "orvane/testing/expect_error.hpp"

namespace orvane::core {
namespace {

// The id also fills the second argument, and the properties are the part the cases vary, since
// `add_node` takes the start position from them.
VeltanInfo svc(const std::string& id, std::initializer_list<std::pair<const char*, PropertyValue>> props = {}) {
  VeltanInfo v(id, id, "compute", "", {}, VeltanHealthStatus::Healthy, 0);
  for (const auto& [k, val] : props) v.properties.insert_or_assign(k, val);
  return v;
}

TopologyEdge edge(const char* from, const char* to) {
  TopologyEdge e;
  e.from = from;
  e.to = to;
  return e;
}

TEST(GraphEngine, StartPositionFromProperties) {
  struct Case {
    std::initializer_list<std::pair<const char*, PropertyValue>> props;
    float x, y;
  };
  // A pair counts only when both of its halves are numbers, and `x`/`y` goes before
  // `position_x`/`position_y`. In the second row the string "20" is not parsed and the 10 is not
  // mixed with the other pair, so the result is (1, 2). In the third a lone `x` gives (0, 0), not
  // (10, 0).
  const Case cases[] = {
      {{{"x", 10.0}, {"y", 20.0}, {"position_x", 1.0}, {"position_y", 2.0}}, 10, 20},
      {{{"x", 10.0}, {"y", std::string("20")}, {"position_x", 1.0}, {"position_y", 2.0}}, 1, 2},
      {{{"x", 10.0}}, 0, 0},
      {{{"position_x", 3.5}, {"position_y", -4.0}}, 3.5f, -4.0f},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    GraphEngine g;
    g.add_node(svc("a", c.props));
    const Node* n = g.get_node("a");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->position.x, c.x);
    EXPECT_EQ(n->position.y, c.y);
    EXPECT_FALSE(n->position.z.has_value());
  }
}

// `get_node` leads to the last node of a repeated id, `first_node` to the first in node order,
// through removals that re-index the rest.
TEST(GraphEngine, DuplicateIdsAndRemoval) {
  // The x value tells the copies apart: the order becomes a(1), a(2), b, a(3).
  GraphEngine g;
  g.add_node(svc("a", {{"x", 1.0}, {"y", 1.0}}));
  g.add_node(svc("a", {{"x", 2.0}, {"y", 2.0}}));
  EXPECT_EQ(g.nodes().size(), 2u);
  EXPECT_EQ(g.get_node("a")->position.x, 2.0f);
  EXPECT_EQ(g.first_node("a")->position.x, 1.0f);
  g.add_node(svc("b"));
  g.add_node(svc("a", {{"x", 3.0}, {"y", 3.0}}));
  EXPECT_EQ(g.get_node("a")->position.x, 3.0f);
  EXPECT_EQ(g.first_node("a")->position.x, 1.0f);
  EXPECT_EQ(g.first_node("b"), g.get_node("b"));
  // One call removes one node, the last copy (x = 3), so `get_node` falls back to x = 2 while the
  // first copy stays.
  EXPECT_TRUE(g.remove_node("a"));
  EXPECT_EQ(g.get_node("a")->position.x, 2.0f);
  EXPECT_EQ(g.first_node("a")->position.x, 1.0f);
  // This takes the copy at index 1, in front of b. The copy left is now both the first and the
  // last, so both lookups must give the same pointer.
  EXPECT_TRUE(g.remove_node("a"));
  ASSERT_NE(g.get_node("a"), nullptr);
  EXPECT_EQ(g.get_node("a")->position.x, 1.0f);
  EXPECT_EQ(g.first_node("a"), g.get_node("a"));
  EXPECT_FALSE(g.remove_node("zzz"));
  EXPECT_EQ(g.first_node("zzz"), nullptr);
  g.clear();
  EXPECT_EQ(g.first_node("a"), nullptr);
}

TEST(GraphEngine, EdgesNeedBothEndsAndRemoveEdgeTakesAllCopies) {
  GraphEngine g;
  g.add_node(svc("A"));
  // B does not exist yet, so the edge is dropped without an error, and adding B afterwards does
  // not bring it back.
  g.add_edge(edge("A", "B"));
  g.add_node(svc("B"));
  EXPECT_TRUE(g.edges().empty());
  g.add_edge(edge("A", "B"));
  g.add_edge(edge("A", "B"));
  g.add_edge(edge("B", "A"));
  // Parallel edges are kept as separate entries, yet one call removes both, which is why the
  // second call finds nothing. The edge from B to A survives because direction counts.
  EXPECT_TRUE(g.remove_edge("A", "B"));
  EXPECT_FALSE(g.remove_edge("A", "B"));
  ASSERT_EQ(g.edges().size(), 1u);
  EXPECT_EQ(g.edges()[0].from, "B");
}

TEST(GraphEngine, RemoveMiddleNodeReindexesAndDropsItsEdges) {
  GraphEngine g;
  for (const char* id : {"A", "B", "C"}) g.add_node(svc(id));
  g.add_edge(edge("A", "B"));
  g.add_edge(edge("C", "A"));
  // C moves from index 2 to 1, and the index must follow. Of the edges, only the one from A to B
  // touched the removed node.
  EXPECT_TRUE(g.remove_node("B"));
  EXPECT_EQ(g.index_of("C"), 1u);
  EXPECT_EQ(g.index_of("B"), std::nullopt);
  EXPECT_EQ(g.get_node("C")->info.id, "C");
  ASSERT_EQ(g.edges().size(), 1u);
  EXPECT_EQ(g.edges()[0].from, "C");
}

// The index grows from its first slots through many rehashes; ids that differ in one byte, an
// empty id and repeated ids all find their node, and a later node of a repeated id wins (the
// earlier one stays its first), also at once, while the newest ids still wait to be placed.
TEST(GraphEngine, IndexFindsEveryNodeThroughGrowth) {
  for (const bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "reserved" : "grown");
    GraphEngine g;
    constexpr int n = 5000;
    // Room for the 5000 numbered ids and the empty one; the repeats added later go beyond it.
    if (reserved) g.reserve(n + 1, 0);
    g.add_node(svc(""));
    for (int i = 0; i < n; ++i) {
      const std::string id = "n" + std::to_string(i);
      g.add_node(svc(id));
      // The empty id holds index 0, so "n0" is at 1 and "n" + i at 1 + i. ASSERT ends the test at
      // the first miss instead of reporting thousands.
      ASSERT_EQ(g.index_of(id), static_cast<std::size_t>(1 + i)) << i;
      if (i > 0) {
        // Looks up the previous id as well, after one more node has been added behind it.
        ASSERT_EQ(g.index_of("n" + std::to_string(i - 1)), static_cast<std::size_t>(i)) << i;
      }
    }
    // Turns the pointer into an index by its distance from the start of the node vector, so it can
    // be compared with `index_of`.
    const auto first_at = [&g](const std::string& id) -> std::optional<std::size_t> {
      const Node* f = g.first_node(id);
      if (!f) return std::nullopt;
      return static_cast<std::size_t>(f - g.nodes().data());
    };
    // Repeats every seventh id at the end. The newest copy must win in `index_of` at once, while
    // `first_node` keeps giving the original place.
    for (int i = 0; i < n; i += 7) {
      g.add_node(svc("n" + std::to_string(i)));
      ASSERT_EQ(g.index_of("n" + std::to_string(i)), g.nodes().size() - 1) << i;
      ASSERT_EQ(first_at("n" + std::to_string(i)), static_cast<std::size_t>(1 + i)) << i;
    }
    EXPECT_EQ(g.index_of(""), 0u);
    for (int i = 0; i < n; ++i) {
      // Repeats start at 5001, one for each multiple of 7: i = 14 is the third, at 5001 + 2 =
      // 5003, while i = 15 has no repeat and stays at 16.
      const std::size_t at = i % 7 == 0 ? static_cast<std::size_t>(n + 1 + i / 7) : static_cast<std::size_t>(1 + i);
      ASSERT_EQ(g.index_of("n" + std::to_string(i)), at) << i;
      ASSERT_EQ(first_at("n" + std::to_string(i)), static_cast<std::size_t>(1 + i)) << i;
    }
    // Near misses: one number past the last id, and below it the bare prefix that the numbered ids
    // share.
    EXPECT_EQ(first_at("n5000"), std::nullopt);
    EXPECT_EQ(g.index_of("n5000"), std::nullopt);
    EXPECT_EQ(g.index_of("n"), std::nullopt);
  }
}

TEST(GraphEngine, NeighborsInEdgeOrder) {
  GraphEngine g;
  for (const char* id : {"A", "B", "C", "D"}) g.add_node(svc(id));
  g.add_edge(edge("A", "B"));
  g.add_edge(edge("C", "A"));
  g.add_edge(edge("A", "A"));
  std::vector<std::string> ids;
  for (const Node* n : g.neighbors("A")) ids.emplace_back(n->info.id.str());
  // Edges count in both directions, so C is a neighbor through its edge to A. The edge from A to
  // itself adds A once, and last, which shows that edge order and not node order decides.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_TRUE(g.neighbors("D").empty());
}

TEST(GraphEngine, ClearKeepsLayoutAlgorithm) {
  GraphEngine g;
  EXPECT_EQ(g.layout_algorithm, LayoutAlgorithm::ForceDirected);
  g.layout_algorithm = LayoutAlgorithm::Circular;
  g.add_node(svc("A"));
  // Clearing drops the nodes and their index entries but leaves the chosen algorithm, which is a
  // setting and not content.
  g.clear();
  EXPECT_TRUE(g.nodes().empty());
  EXPECT_EQ(g.get_node("A"), nullptr);
  EXPECT_EQ(g.layout_algorithm, LayoutAlgorithm::Circular);
}

// What was handed out stays as it was, whichever change comes next; the graph itself changes.
// ... and every change moves the change stamp, which readers caching positions go by.
TEST(GraphEngine, SharedContentsStayAsTheyWereAfterEveryChange) {
  using Change = void (*)(GraphEngine&);
  const struct Case {
    const char* name;
    Change change;
  } cases[] = {
      {"add_node", [](GraphEngine& g) { g.add_node(svc("c")); }},
      {"add_edge", [](GraphEngine& g) { g.add_edge(edge("b", "a")); }},
      {"remove_node", [](GraphEngine& g) { g.remove_node("a"); }},
      {"remove_edge", [](GraphEngine& g) { g.remove_edge("a", "b"); }},
      {"get_node_mut", [](GraphEngine& g) { g.get_node_mut("a")->position = Position{9, 9, std::nullopt}; }},
      {"layout", [](GraphEngine& g) {
         // The layout has to move node a off its start at (1, 2), or the last check of the loop
         // fails.
         g.layout_algorithm = LayoutAlgorithm::Circular;
         g.layout(1);
       }},
      {"clear", [](GraphEngine& g) { g.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphEngine g;
    g.reserve(2, 1);
    g.add_node(svc("a", {{"x", 1.0}, {"y", 2.0}}));
    g.add_node(svc("b"));
    g.add_edge(edge("a", "b"));
    // Taken before the change, so these handles must keep the old contents while the engine goes
    // on with new ones.
    const auto nodes = g.shared_nodes();
    const auto edges = g.shared_edges();
    // Full copies, independent of the handles; comparing the handles with themselves would prove
    // nothing.
    const std::vector<Node> nodes_before = *nodes;
    const std::vector<TopologyEdge> edges_before = *edges;
    const std::uint64_t stamp = g.change_stamp();
    (void)g.get_node("a");
    ASSERT_EQ(g.change_stamp(), stamp) << "a read is no change";
    c.change(g);
    // For `get_node_mut` the write goes through the returned pointer, where the engine cannot
    // notice it, so the call itself has to move the stamp.
    EXPECT_NE(g.change_stamp(), stamp);
    ASSERT_EQ(nodes->size(), 2u);
    EXPECT_EQ(nodes->at(0).info, nodes_before[0].info);
    EXPECT_EQ(nodes->at(0).position, nodes_before[0].position);
    EXPECT_EQ(nodes->at(1).position, nodes_before[1].position);
    EXPECT_EQ(*edges, edges_before);
    // Adding, removing and clearing show in the two counts; `get_node_mut` and the layout show in
    // the position of node a. The sizes are tested first so that element 0 is read only when there
    // are two nodes, not after a clear.
    EXPECT_TRUE(g.nodes().size() != 2 || g.edges().size() != 1 || g.nodes()[0].position != nodes_before[0].position)
        << "the graph itself did not change";
  }
  // An empty graph hands out empty contents.
  EXPECT_TRUE(GraphEngine().shared_nodes()->empty());
  EXPECT_TRUE(GraphEngine().shared_edges()->empty());
}

// A reader that skips its work on an unchanged stamp must not be fooled by a graph replaced whole.
TEST(GraphEngine, StampsNeverRepeatAcrossDifferentContents) {
  // Both engines go through equally many changes, so a counter that started anew in each would
  // give them the same stamp.
  const auto built = [](const char* id) {
    GraphEngine g;
    g.add_node(svc(id));
    return g;
  };
  GraphEngine a = built("a"), b = built("b");
  EXPECT_NE(a.change_stamp(), b.change_stamp()) << "the same steps on two engines";

  const GraphEngine copy = a;  // same contents, same stamps
  EXPECT_EQ(copy.change_stamp(), a.change_stamp());
  EXPECT_EQ(copy.structure_stamp(), a.structure_stamp());

  // Noted before the move, because afterwards `a` must have new values for both.
  const std::uint64_t stamp = a.change_stamp(), structure = a.structure_stamp();
  // The stamp travels with the contents. The source has become empty, so it needs fresh stamps,
  // and its index must no longer find "a".
  GraphEngine taken = std::move(a);
  EXPECT_EQ(taken.change_stamp(), stamp);
  EXPECT_EQ(taken.nodes().size(), 1u);
  EXPECT_TRUE(a.nodes().empty());  // NOLINT(bugprone-use-after-move): left empty on purpose
  EXPECT_FALSE(a.index_of("a"));
  EXPECT_NE(a.change_stamp(), stamp);
  EXPECT_NE(a.structure_stamp(), structure);

  // Assignment replaces what `b` held: the stamp of the taken contents comes along and the old id
  // "b" is no longer found.
  b = std::move(taken);
  EXPECT_EQ(b.change_stamp(), stamp);
  EXPECT_TRUE(b.get_node("a"));
  EXPECT_FALSE(b.get_node("b"));
  EXPECT_NE(taken.change_stamp(), stamp);  // NOLINT(bugprone-use-after-move)
  taken.add_node(svc("t"));                // a moved-from engine is an empty one, still usable
  EXPECT_TRUE(taken.get_node("t"));
}

TEST(LayoutAlgorithmCodec, NamesAreExact) {
  EXPECT_EQ(serial::read_json<LayoutAlgorithm>("\"Hierarchical\""), LayoutAlgorithm::Hierarchical);
  // A name is also accepted as an object with that single key and a null value. Writing uses the
  // plain form: quoted in JSON, bare in RON.
  EXPECT_EQ(serial::read_json<LayoutAlgorithm>("{\"Random\":null}"), LayoutAlgorithm::Random);
  EXPECT_EQ(serial::read_ron<LayoutAlgorithm>("Circular"), LayoutAlgorithm::Circular);
  EXPECT_EQ(serial::write_json(LayoutAlgorithm::ForceDirected), "\"ForceDirected\"");
  EXPECT_EQ(serial::write_ron(LayoutAlgorithm::Circular), "Circular");
  // Case matters, so the lower-case name is refused. The message must show both the refused text
  // and an accepted name.
  if (const auto e = orvane::testing::catch_error<serial::ReadError>(
          [&] { (void)serial::read_json<LayoutAlgorithm>("\"hierarchical\""); })) {
    EXPECT_NE(std::string(e->what()).find("hierarchical"), std::string::npos);
    EXPECT_NE(std::string(e->what()).find("ForceDirected"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::core
