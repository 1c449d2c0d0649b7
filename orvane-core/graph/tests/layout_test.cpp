/*
 * Checks the node layouts by the coordinates they write. The circular, random and hierarchical
 * ones are compared with worked positions, the first two also through GraphEngine. The
 * force-directed layout is held to a stronger rule: a plain double loop of its steps is kept here,
 * and the kernels the processor can run must give the same float bits, both for whole layouts and
 * for single rows of forces. A change to the order or grouping of the float operations on one side
 * can therefore break these tests.
 */
#include "orvane/core/graph/layout.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>

namespace orvane::core {
namespace {

std::vector<Node> make_nodes(std::initializer_list<std::tuple<const char*, float, float>> points) {
  std::vector<Node> out;
  for (const auto& [id, x, y] : points) {
    Node n;
    n.info.id = id;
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
  // One node stands at angle 0 on a radius of 300, where cosine and sine are exact; its old
  // position plays no part. The four below sit at quarter turns, whose sines and cosines are not
  // all exact in floating point, hence the tolerance.
  EXPECT_EQ(points(one), (Points{{300.0f, 0.0f}}));
  auto four = make_nodes({{"a", 0, 0}, {"b", 0, 0}, {"c", 0, 0}, {"d", 0, 0}});
  layout::circular_layout(four);
  const Points want{{300, 0}, {0, 300}, {-300, 0}, {0, -300}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(four[i].position.x, want[i].first, 0.001);
    EXPECT_NEAR(four[i].position.y, want[i].second, 0.001);
  }
}

TEST(Layout, RandomIsAFixedHashOfTheId) {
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
  auto scatter = seeded;
  // Zero iterations leave only the seeding step, which takes -0.0 for the origin too, as node b
  // shows.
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
  // The nodes are 10 apart, so each is pushed with 10000 / 10 = 1000, but the first step is capped
  // at 100: 0 goes to -100 and 10 to 110.
  cases.push_back({make_nodes({{"a", 0, 0}, {"b", 10, 0}}), {}, 1, {{-100, 0}, {110, 0}}});
  // At 100 apart the push, 10000 / 100, equals the pull along the edge, 100 * 100 / 100, so
  // nothing moves in any iteration. The next case turns the edge round, as its direction must not
  // matter.
  cases.push_back({make_nodes({{"a", 0, 0}, {"b", 100, 0}}), {edge("a", "b")}, 50, {{0, 0}, {100, 0}}});
  cases.push_back({make_nodes({{"a", 0, 0}, {"b", 100, 0}}), {edge("b", "a")}, 3, {{0, 0}, {100, 0}}});
  for (Case& c : cases) {
    layout::force_directed_layout(c.nodes, c.edges, c.iterations);
    EXPECT_EQ(points(c.nodes), c.want);
  }
}

TEST(Layout, ForceDirectedPullsDistantEndsTogether) {
  auto nodes = make_nodes({{"a", 0, 0}, {"b", 400, 0}});
  // The pull is 400 * 400 / 100 = 1600 against a push of 10000 / 400 = 25, so the ends move
  // inwards, each by the cap of 100.
  layout::force_directed_layout(nodes, {edge("a", "b")}, 1);
  EXPECT_GT(nodes[0].position.x, 0.0f);
  EXPECT_LT(nodes[1].position.x, 400.0f);
}

// The force-directed steps exactly as written: every pair in a double loop, each edge's ends
// found by a scan, the float hypotenuse of glibc. The layout must give the same bits.
void plain_force_directed(std::vector<Node>& nodes, const std::vector<TopologyEdge>& edges, int iterations) {
  // The floor keeps the divisions below defined for coincident nodes: dx and dy are 0 there, so
  // the force is 0 instead of NaN.
  const auto dist_of = [](float dx, float dy) {
    const float d = std::hypot(dx, dy);
    return (d < 0.01f || std::isnan(d)) ? 0.01f : d;
  };
  // The first node with the id wins, so where ids are repeated the later nodes feel no pull from
  // edges.
  const auto find = [&](const VeltanId& id) -> Node* {
    for (Node& n : nodes) if (n.info.id == id.str()) return &n;
    return nullptr;
  };
  struct Velocity {
    float x = 0.0f;
    float y = 0.0f;
  };
  std::vector<Velocity> velocity(nodes.size());
  const auto velocity_of = [&](const Node* n) -> Velocity& { return velocity[static_cast<std::size_t>(n - nodes.data())]; };
  float t = 100.0f;
  for (int it = 0; it < iterations; ++it) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      for (std::size_t j = i + 1; j < nodes.size(); ++j) {
        const float dx = nodes[i].position.x - nodes[j].position.x;
        const float dy = nodes[i].position.y - nodes[j].position.y;
        const float dist = dist_of(dx, dy);
        // Two quotients and then a product, each rounded by itself; regrouping to dx * 10000 /
        // (dist * dist) could give other last bits.
        const float fx = (dx / dist) * (10000.0f / dist);
        const float fy = (dy / dist) * (10000.0f / dist);
        velocity[i].x += fx;
        velocity[i].y += fy;
        velocity[j].x -= fx;
        velocity[j].y -= fy;
      }
    }
    for (const TopologyEdge& e : edges) {
      Node* a = find(e.from);
      Node* b = find(e.to);
      if (!a || !b) continue;
      const float dx = a->position.x - b->position.x;
      const float dy = a->position.y - b->position.y;
      const float dist = dist_of(dx, dy);
      const float fx = (dx / dist) * (dist * dist / 100.0f);
      const float fy = (dy / dist) * (dist * dist / 100.0f);
      velocity_of(a).x -= fx;
      velocity_of(a).y -= fy;
      velocity_of(b).x += fx;
      velocity_of(b).y += fy;
    }
    // Nodes move only after all forces are summed, so the forces of one iteration are worked out
    // from the same positions.
    for (Node& n : nodes) {
      Velocity& v = velocity_of(&n);
      const float m = std::hypot(v.x, v.y);
      // A node without net force stays in place; dividing by its m would be 0 / 0.
      if (m > 0.0f) {
        n.position.x += (v.x / m) * std::min(m, t);
        n.position.y += (v.y / m) * std::min(m, t);
      }
      v = {};
    }
    // The cap on a step shrinks from 100 to 95, then 90.25 and so on, so later iterations make
    // finer moves.
    t *= 0.95f;
  }
}

using layout::detail::RepulsionKernel;
constexpr RepulsionKernel kEveryKernel[] = {RepulsionKernel::Plain, RepulsionKernel::Sse, RepulsionKernel::Avx,
                                            RepulsionKernel::Avx512};

TEST(Layout, ForceDirectedMatchesThePlainLoopBitForBit) {
  // Sizes around the block and lane widths (four and eight), duplicate ids and two nodes on one
  // point, on every kernel this processor runs as the widest one. (A NaN position would turn
  // every position NaN and hide any difference.)
  for (RepulsionKernel widest : kEveryKernel) {
    if (!layout::detail::repulsion_kernel_available(widest)) continue;
    for (int n : {1, 2, 3, 4, 5, 8, 9, 11, 12, 13, 16, 20, 23, 24, 25, 37, 64, 101}) {
      std::vector<Node> nodes;
      for (int i = 0; i < n; ++i) {
        Node node;
        node.info.id = "n" + std::to_string(i % 7);
        // The + 1.0f keeps a lone node off the origin. There the layout would scatter it first,
        // which the plain loop does not do, and the two could not match.
        node.position = {static_cast<float>((i * 37) % 23) * 9.5f + 1.0f, static_cast<float>((i * 11) % 17) * -7.25f, std::nullopt};
        nodes.push_back(node);
      }
      if (n > 4) nodes[3].position = nodes[2].position;
      std::vector<TopologyEdge> edges;
      // The ends run up to n8 but node ids only to n6, so k = 3 gives an edge from n3 to the
      // unknown n7, which must be skipped. k = 2 joins n2 to itself.
      for (int k = 0; k < 2 * n; ++k) edges.push_back(edge(("n" + std::to_string(k % 7)).c_str(), ("n" + std::to_string((k * 5 + 1) % 9)).c_str()));
      std::vector<Node> expected = nodes;
      plain_force_directed(expected, edges, 40);
      layout::detail::force_directed_layout(widest, nodes, edges, 40);
      for (int i = 0; i < n; ++i) {
        // Compares bytes rather than values, so 0.0 and -0.0 count as different.
        EXPECT_EQ(std::memcmp(&nodes[i].position.x, &expected[i].position.x, sizeof(float)), 0)
            << "kernel " << static_cast<int>(widest) << " n=" << n << " node " << i;
        EXPECT_EQ(std::memcmp(&nodes[i].position.y, &expected[i].position.y, sizeof(float)), 0)
            << "kernel " << static_cast<int>(widest) << " n=" << n << " node " << i;
      }
    }
  }
}

TEST(Layout, ForceDirectedMatchesThePlainLoopBitForBitAtEveryScale) {
  // Pairs from 1e-4 apart to near the largest float, so that the quotients by the distance meet
  // every exponent, subnormal forces included.
  std::vector<Node> nodes;
  for (int i = 0; i < 200; ++i) {
    Node node;
    node.info.id = "n" + std::to_string(i);
    // The exponent runs from -125 to 124 and the factor stays below 2, so after the * 4.0f below a
    // coordinate is still under 2^127 and finite.
    const float scale = std::ldexp(1.0f + static_cast<float>((i * 7919) % 1000) / 1000.0f, (i * 37) % 250 - 125);
    // The term i * 1e-4 in y keeps apart the nodes whose scale is too small to do so.
    node.position = {(i % 3 ? scale : -scale) * 4.0f, (i % 5 ? -scale : scale) * 4.0f + static_cast<float>(i) * 1e-4f, std::nullopt};
    nodes.push_back(node);
  }
  std::vector<Node> expected = nodes;
  plain_force_directed(expected, {}, 3);
  for (RepulsionKernel widest : kEveryKernel) {
    if (!layout::detail::repulsion_kernel_available(widest)) continue;
    std::vector<Node> got = nodes;
    layout::detail::force_directed_layout(widest, got, {}, 3);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::memcmp(&got[i].position.x, &expected[i].position.x, sizeof(float)), 0)
          << "kernel " << static_cast<int>(widest) << " node " << i;
      EXPECT_EQ(std::memcmp(&got[i].position.y, &expected[i].position.y, sizeof(float)), 0)
          << "kernel " << static_cast<int>(widest) << " node " << i;
    }
  }
}

// The AVX-512 kernel is the default only where it was measured faster than AVX2 by more than
// 5 %, and is not measured at all where it does not run or is turned off.
TEST(Layout, TheDefaultKernelIsAvx2UnlessAvx512WasMeasuredFaster) {
  if (!layout::detail::repulsion_kernel_available(RepulsionKernel::Avx)) GTEST_SKIP() << "no AVX2 here";
  struct Case {
    bool runs, off;
    double avx512_time;  // AVX2 takes 1.0
    RepulsionKernel want;
    // How often the callback must run. The 0 shows that a kernel that is off or does not run is
    // not timed, even at 0.50, where it would win.
    int timings;
  } cases[] = {
      {true, false, 0.80, RepulsionKernel::Avx512, 6}, {true, false, 1.22, RepulsionKernel::Avx, 6},
      {true, false, 0.97, RepulsionKernel::Avx, 6},    {true, true, 0.50, RepulsionKernel::Avx, 0},
      {false, false, 0.50, RepulsionKernel::Avx, 0},
  };
  for (const Case& c : cases) {
    int timings = 0;
    // The first of each is slow, as a cold first step would be: the least time counts.
    const auto time_step = [&](RepulsionKernel k) {
      ++timings;
      const double t = k == RepulsionKernel::Avx512 ? c.avx512_time : 1.0;
      // At 0.80 a slow call takes 2.4 and a later one 0.80, against 3.0 and 1.0 for AVX2. At 0.97
      // the gain is 3 %, under the margin, so AVX2 stays.
      return timings <= 2 ? 3 * t : t;
    };
    EXPECT_EQ(layout::detail::choose_repulsion_kernel(c.runs, c.off, time_step), c.want)
        << c.runs << c.off << " " << c.avx512_time;
    EXPECT_EQ(timings, c.timings);
  }
}

TEST(Layout, EveryRepulsionKernelMatchesThePlainOneLaneByLane) {
  // Rows against columns drawn from families that meet every branch of the arithmetic: the
  // floor (coincident and close points, distances a few ulps either side of 0.01), NaN and
  // infinite coordinates (NaN and infinite distances), subnormal differences and quotients,
  // distances that overflow, and any bit pattern at all.
  std::mt19937 rng(7);
  const auto any_bits = [&] { return std::bit_cast<float>(static_cast<std::uint32_t>(rng())); };
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> specials{0.0f, -0.0f, nan, -nan, inf, -inf, std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::min(), 1e-40f, -3e-39f, 0.01f, 1e30f, -1e38f};
  const auto scatter = [&] { return uniform(-1000.0f, 1000.0f); };
  // The row of this family is (0, 0), so a column (0.01, 0) is exactly 0.01 away, and the
  // nextafter values are one float step above and below.
  const std::vector<float> near_floor{0.0f, 0.01f, std::nextafter(0.01f, 1.0f), std::nextafter(0.01f, 0.0f), -0.01f,
                                      std::nextafter(-0.01f, -1.0f), std::nextafter(-0.01f, 0.0f)};
  // A quotient exactly halfway between two subnormals, which rounds to the even one: from the
  // origin, (k * d/2 * 2^-149, d) for even d gives dx / dist = -k * 2^-150.
  const auto halfway = [&](float, float) {
    // With d = 4 and k = 5, x is 10 units of 2^-149 and the quotient by 4 is 2.5 units, which must
    // round to 2. An even d makes d / 2 whole, so x is exact.
    const float d = static_cast<float>(2 * (1 + rng() % 60));
    return std::pair{static_cast<float>(1 + 2 * (rng() % 3)) * d / 2 * std::numeric_limits<float>::denorm_min(), d};
  };
  // Applies one rule to each coordinate. f is captured by value, since the parameter is gone when
  // the returned function runs.
  const auto both = [](std::function<float(float)> f) {
    return [f](float xa, float ya) { return std::pair{f(xa), f(ya)}; };
  };
  struct Family {
    const char* name;
    std::function<float()> row;
    std::function<std::pair<float, float>(float, float)> column;  // a column, from the row
  };
  // In "floor" about one coordinate in four repeats the row's and the others differ by up to
  // 0.008, so distances reach about 0.0113 and fall on both sides of 0.01.
  const std::vector<Family> families{
      {"scatter", scatter, both([&](float) { return 2.0f * static_cast<float>(static_cast<int>(rng() % 1000) - 500); })},
      {"floor", scatter, both([&](float a) { return rng() % 4 == 0 ? a : a + uniform(-0.008f, 0.008f); })},
      {"at the floor", [] { return 0.0f; }, both([&](float) { return near_floor[rng() % near_floor.size()]; })},
      {"specials", [&] { return specials[rng() % specials.size()]; }, both([&](float) { return specials[rng() % specials.size()]; })},
      {"tiny", [&] { return std::ldexp(uniform(-1.0f, 1.0f), -120); },
       both([&](float a) { return a + std::ldexp(uniform(-1.0f, 1.0f), -static_cast<int>(rng() % 40) - 110); })},
      {"halfway", [] { return 0.0f; }, halfway},
      {"huge", scatter, both([&](float) { return std::ldexp(uniform(-2.0f, 2.0f), 90 + static_cast<int>(rng() % 38)); })},
      {"scales", scatter, both([&](float) { return std::ldexp(uniform(-2.0f, 2.0f), static_cast<int>(rng() % 250) - 125); })},
      {"bits", any_bits, both([&](float) { return any_bits(); })},
  };
  constexpr std::size_t kLanes = 203;  // whole blocks of eight and four, and a rest
  std::vector<float> xj(kLanes), yj(kLanes), want_x(kLanes), want_y(kLanes), got_x(kLanes), got_y(kLanes);
  int kernels_run = 0;
  for (RepulsionKernel kernel : kEveryKernel) {
    if (kernel == RepulsionKernel::Plain) continue;
    if (!layout::detail::repulsion_kernel_available(kernel)) continue;
    ++kernels_run;
    for (const Family& family : families) {
      for (int row = 0; row < 40; ++row) {
        const float xa = family.row();
        const float ya = family.row();
        for (std::size_t i = 0; i < kLanes; ++i) std::tie(xj[i], yj[i]) = family.column(xa, ya);
        layout::detail::repulsion_forces(RepulsionKernel::Plain, xa, ya, xj.data(), yj.data(), kLanes, want_x.data(), want_y.data());
        layout::detail::repulsion_forces(kernel, xa, ya, xj.data(), yj.data(), kLanes, got_x.data(), got_y.data());
        for (std::size_t i = 0; i < kLanes; ++i) {
          // Compared as integers, because a NaN is not equal to itself as a float; here its sign
          // and payload must agree too.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got_x[i]), std::bit_cast<std::uint32_t>(want_x[i]))
              << family.name << " kernel " << static_cast<int>(kernel) << " lane " << i << ": (" << xa << ", " << ya
              << ") on (" << xj[i] << ", " << yj[i] << ")";
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got_y[i]), std::bit_cast<std::uint32_t>(want_y[i]))
              << family.name << " kernel " << static_cast<int>(kernel) << " lane " << i << ": (" << xa << ", " << ya
              << ") on (" << xj[i] << ", " << yj[i] << ")";
        }
      }
    }
  }
  // Without this the test would pass with nothing compared where no vector kernel is available.
  EXPECT_GT(kernels_run, 0);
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
  // C is two edges from A through B but three through D and E; the longest path counts, so it goes
  // to 3 * 150 = 450. B and D share level 1 and take x = 0 and 150 in node order.
  cases.push_back({make_nodes({{"A", 0, 0}, {"B", 0, 0}, {"C", 0, 0}, {"D", 0, 0}, {"E", 0, 0}}),
                   {edge("A", "B"), edge("A", "D"), edge("D", "E"), edge("E", "C"), edge("B", "C")},
                   {{0, 0}, {0, 150}, {0, 450}, {150, 150}, {0, 300}}});
  // In a closed loop every node has an incoming edge, so there is no root to start from, and all
  // three stay in a row at level 0.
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
  // The id is the one from the hash test, so the same 978 and -600 are due. The circular run below
  // starts from that position and must not be affected by it.
  g.layout(1);
  EXPECT_EQ(g.get_node("abc")->position, (Position{978, -600, std::nullopt}));
  g.layout_algorithm = LayoutAlgorithm::Circular;
  g.layout(1);
  EXPECT_EQ(g.get_node("abc")->position, (Position{300, 0, std::nullopt}));
}

}  // namespace
}  // namespace orvane::core
