/*
 * Pins the exact or near-exact positions that the layout functions write into nodes. Most tests
 * build a node vector, run a layout on it in place and compare the coordinates with literal
 * expectations; the last goes through GraphEngine, which picks the algorithm from a field.
 * Changing a spacing, radius, hash or force constant in the layouts will break these numbers.
 */
#include "orvane/core/layout.hpp"

#include <gtest/gtest.h>

namespace orvane::core {
namespace {

std::vector<Node> make_nodes(std::initializer_list<std::tuple<const char*, float, float>> points) {
  std::vector<Node> out;
  for (const auto& [id, x, y] : points) {
    Node n;
    n.info.id = id;
    // The third coordinate stays empty, so the inputs are flat.
    n.position = {x, y, std::nullopt};
    out.push_back(n);
  }
  return out;
}

TopologyEdge edge(const char* from, const char* to) {
  TopologyEdge e;
  e.from = from;
  e.to = to;
  return e;
}

using Points = std::vector<std::pair<float, float>>;
// Drops ids and the third coordinate, so whole layouts compare in node order with one exact float
// equality.
Points points(const std::vector<Node>& nodes) {
  Points p;
  for (const Node& n : nodes) p.emplace_back(n.position.x, n.position.y);
  return p;
}

TEST(Layout, EmptyGraphStaysEmpty) {
  std::vector<Node> nodes;
  layout::force_directed_layout(nodes, {}, 10);
  layout::hierarchical_layout(nodes, {});
  layout::circular_layout(nodes);
  layout::random_layout(nodes);
  EXPECT_TRUE(nodes.empty());
}

TEST(Layout, Circular) {
  auto one = make_nodes({{"a", 5, 5}});
  layout::circular_layout(one);
  // A lone node sits at angle zero on the radius of 300, wherever it started, and the result is
  // exact.
  EXPECT_EQ(points(one), (Points{{300.0f, 0.0f}}));
  auto four = make_nodes({{"a", 0, 0}, {"b", 0, 0}, {"c", 0, 0}, {"d", 0, 0}});
  layout::circular_layout(four);
  const Points want{{300, 0}, {0, 300}, {-300, 0}, {0, -300}};
  for (std::size_t i = 0; i < 4; ++i) {
    // Quarter turns go through sine and cosine, which miss zero by a rounding error, hence the
    // tolerance.
    EXPECT_NEAR(four[i].position.x, want[i].first, 0.001);
    EXPECT_NEAR(four[i].position.y, want[i].second, 0.001);
  }
}

TEST(Layout, RandomIsAFixedHashOfTheId) {
  // The first two nodes share an id but start apart: equal results show that the starting position
  // plays no part.
  auto nodes = make_nodes({{"abc", 0, 0}, {"abc", 7, 7}, {"other", 0, 0}});
  layout::random_layout(nodes);
  EXPECT_EQ(nodes[0].position.x, 978.0f);
  EXPECT_EQ(nodes[0].position.y, -600.0f);
  EXPECT_EQ(points(nodes)[1], points(nodes)[0]);
  const float x = nodes[2].position.x;
  EXPECT_TRUE(x >= -1000 && x <= 998 && static_cast<int>(x) % 2 == 0);
}

TEST(Layout, ForceDirectedSeedingAndVectors) {
  // All at the origin, zero iterations: exactly the scatter.
  auto seeded = make_nodes({{"a", 0, 0}, {"b", -0.0f, 0}, {"c", 0, 0}});
  // Copied before either layout runs, so both start from the same nodes; b's -0.0f compares equal
  // to zero and still counts as the origin.
  auto scatter = seeded;
  layout::force_directed_layout(seeded, {}, 0);
  layout::random_layout(scatter);
  EXPECT_EQ(points(seeded), points(scatter));
  // One node off the origin: no seeding; the two coincident nodes exert no force on each other.
  auto unseeded = make_nodes({{"a", 0, 1}, {"b", 0, 0}});
  layout::force_directed_layout(unseeded, {}, 0);
  EXPECT_EQ(points(unseeded), (Points{{0, 1}, {0, 0}}));

  struct Case {
    std::vector<Node> nodes;
    std::vector<TopologyEdge> edges;
    std::uint32_t iterations;
    Points want;
  };
  std::vector<Case> cases;
  // Without edges the nodes only repel: in one iteration each moves 100 outward, 0 to -100 and 10
  // to 110.
  cases.push_back({make_nodes({{"a", 0, 0}, {"b", 10, 0}}), {}, 1, {{-100, 0}, {110, 0}}});
  // At distance 100 the edge's pull and the repulsion cancel, so even 50 iterations move nothing;
  // the next case reverses the edge with the same result.
  cases.push_back({make_nodes({{"a", 0, 0}, {"b", 100, 0}}), {edge("a", "b")}, 50, {{0, 0}, {100, 0}}});
  cases.push_back({make_nodes({{"a", 0, 0}, {"b", 100, 0}}), {edge("b", "a")}, 3, {{0, 0}, {100, 0}}});
  for (Case& c : cases) {
    layout::force_directed_layout(c.nodes, c.edges, c.iterations);
    EXPECT_EQ(points(c.nodes), c.want);
    for (const Node& n : c.nodes) EXPECT_EQ(n.velocity, Position{});
  }
}

TEST(Layout, ForceDirectedPullsDistantEndsTogether) {
  auto nodes = make_nodes({{"a", 0, 0}, {"b", 400, 0}});
  // At 400 apart the pull outweighs the repulsion; only the direction of movement is checked.
  layout::force_directed_layout(nodes, {edge("a", "b")}, 1);
  EXPECT_GT(nodes[0].position.x, 0.0f);
  EXPECT_LT(nodes[1].position.x, 400.0f);
}

TEST(Layout, Hierarchical) {
  struct Case {
    std::vector<Node> nodes;
    std::vector<TopologyEdge> edges;
    Points want;
  };
  std::vector<Case> cases;
  cases.push_back({make_nodes({{"A", 9, 9}, {"B", 9, 9}, {"C", 9, 9}}), {edge("A", "B"), edge("B", "C")},
                   {{0, 0}, {0, 150}, {0, 300}}});
  cases.push_back({make_nodes({{"A", 9, 9}, {"B", 9, 9}}), {}, {{0, 0}, {150, 0}}});
  // C is reached by A-B-C and A-D-E-C; the longer path decides, so it lies three layers down at y
  // = 3 * 150 = 450. D shares B's layer and takes the next column, x = 150.
  cases.push_back({make_nodes({{"A", 0, 0}, {"B", 0, 0}, {"C", 0, 0}, {"D", 0, 0}, {"E", 0, 0}}),
                   {edge("A", "B"), edge("A", "D"), edge("D", "E"), edge("E", "C"), edge("B", "C")},
                   {{0, 0}, {0, 150}, {0, 450}, {150, 150}, {0, 300}}});
  // In a cycle every node has an incoming edge, so no root exists; all three end up in the top
  // row, 150 apart.
  cases.push_back({make_nodes({{"A", 0, 0}, {"B", 0, 0}, {"C", 0, 0}}),
                   {edge("A", "B"), edge("B", "C"), edge("C", "A")}, {{0, 0}, {150, 0}, {300, 0}}});
  for (Case& c : cases) {
    layout::hierarchical_layout(c.nodes, c.edges);
    EXPECT_EQ(points(c.nodes), c.want);
  }
}

TEST(Layout, EngineRunsTheChosenAlgorithm) {
  GraphEngine g;
  VeltanInfo v;
  v.id = "abc";
  g.add_node(v);
  g.layout_algorithm = LayoutAlgorithm::Random;
  g.layout(1);
  EXPECT_EQ(g.get_node("abc")->position, (Position{978, -600, std::nullopt}));
  // The field is read at each layout call, so switching it and running again replaces the earlier
  // positions.
  g.layout_algorithm = LayoutAlgorithm::Circular;
  g.layout(1);
  EXPECT_EQ(g.get_node("abc")->position, (Position{300, 0, std::nullopt}));
}

}  // namespace
}  // namespace orvane::core
