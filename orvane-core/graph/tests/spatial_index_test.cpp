#include "orvane/core/graph/spatial_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace orvane::core {
namespace {

bool inside(std::pair<float, float> p, const WorldBox& b) {
  return p.first >= b.min_x && p.first <= b.max_x && p.second >= b.min_y && p.second <= b.max_y;
}

// Graphs whose nodes lie evenly, in a clump with one far-off node, on a line, all on one point,
// and with ends of no finite position (in one coordinate or both); each asked for its bounds and
// for boxes across and beyond it. What the index
// gives must hold every node and edge in the box (a painter would lose them otherwise), each
// once, and its cells' first nodes must leave no node in the box without one nearby.
TEST(SpatialIndex, QueriesHoldEverythingInTheBox) {
  using Place = std::pair<float, float> (*)(int, std::mt19937&);
  const struct Case {
    const char* name;
    int nodes;
    Place place;
  } cases[] = {
      {"even", 3000, [](int, std::mt19937& r) { return std::pair{float(r() % 1000), float(r() % 600)}; }},
      {"clump and a far one", 2000,
       [](int i, std::mt19937& r) { return i == 7 ? std::pair{3.4e38f, -3.4e38f} : std::pair{float(r() % 50), float(r() % 50)}; }},
      {"a line", 1000, [](int i, std::mt19937&) { return std::pair{float(i), 5.0f}; }},
      {"one point", 500, [](int, std::mt19937&) { return std::pair{1.0f, 1.0f}; }},
      {"some not finite", 800,
       [](int i, std::mt19937& r) {
         constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
         return i % 9 == 0 ? std::pair{i % 2 ? inf : nan, 0.0f} : std::pair{float(r() % 300), float(r() % 300)};
       }},
      {"finite in one coordinate only, beyond the rest", 600,
       [](int i, std::mt19937& r) {
         constexpr float nan = std::numeric_limits<float>::quiet_NaN();
         if (i % 5 == 0) return i % 2 ? std::pair{-4000.0f - float(i), nan} : std::pair{nan, 9000.0f + float(i)};
         return std::pair{float(r() % 300), float(r() % 300)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    GraphEngine g;
    for (int i = 0; i < c.nodes; ++i) {
      const std::string id = "n" + std::to_string(i);
      g.add_node(VeltanInfo(id, id, "svc", "", {}, VeltanHealthStatus::Healthy, 0));
      const auto [x, y] = c.place(i, rng);
      g.get_node_mut(id)->position = {x, y, std::nullopt};
    }
    for (int i = 0; i < c.nodes; ++i) {
      TopologyEdge e;
      e.from = "n" + std::to_string(i);
      e.to = "n" + std::to_string((i * 7 + 3) % c.nodes);
      g.add_edge(std::move(e));
    }
    const SpatialIndex index(g);
    ASSERT_EQ(index.stamp(), g.change_stamp());
    const auto& at = index.positions();
    // The bounds a camera fits to: of the nodes placed in both coordinates only.
    std::optional<WorldBox> placed;
    for (const auto& [x, y] : at) {
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      if (!placed) placed = WorldBox{x, y, x, y};
      placed = WorldBox{std::min(placed->min_x, x), std::min(placed->min_y, y), std::max(placed->max_x, x), std::max(placed->max_y, y)};
    }
    ASSERT_EQ(index.bounds().has_value(), placed.has_value());
    if (placed) {
      EXPECT_EQ(index.bounds()->min_x, placed->min_x);
      EXPECT_EQ(index.bounds()->min_y, placed->min_y);
      EXPECT_EQ(index.bounds()->max_x, placed->max_x);
      EXPECT_EQ(index.bounds()->max_y, placed->max_y);
    }
    // Boxes across the area, and small ones about some nodes (beside a vast extent, the grid's
    // own far edges are not where the last nodes lie).
    std::vector<WorldBox> boxes;
    for (int q = 0; q < 40; ++q) {
      const float x = float(rng() % 1400) - 200, y = float(rng() % 1000) - 200;
      boxes.push_back({x, y, x + float(rng() % 400), y + float(rng() % 300)});
    }
    for (std::size_t k = 0; k < at.size(); k += at.size() / 16)
      boxes.push_back({at[k].first - 3, at[k].second - 3, at[k].first + 3, at[k].second + 3});
    for (const WorldBox& box : boxes) {
      const WorldBox inner{box.min_x + 10, box.min_y + 10, box.max_x - 10, box.max_y - 10};
      std::multiset<std::uint32_t> given;
      index.for_each_run_split(box, inner, [&](std::span<const std::uint32_t> run, bool wholly) {
        for (std::size_t k = 0; k < run.size(); ++k) {
          given.insert(run[k]);
          if (wholly) {
            EXPECT_TRUE(inside(at[run[k]], inner)) << run[k];
          }
        }
      });
      std::size_t edges_given = 0;
      std::set<std::uint32_t> near_edges;
      index.for_each_edge_near(box, [&](std::uint32_t e) { near_edges.insert(e), ++edges_given; });
      EXPECT_EQ(edges_given, near_edges.size()) << "an edge given twice";
      const auto level = index.level_within(20);
      std::vector<std::uint32_t> firsts;
      if (level) index.for_each_first(*level, box, [&](std::uint32_t n) { firsts.push_back(n); });
      if (level) {
        EXPECT_LE(firsts.size(), index.cells_meeting(box, *level));
      }
      for (std::uint32_t n = 0; n < at.size(); ++n) {
        if (!inside(at[n], box)) continue;
        EXPECT_EQ(given.count(n), 1u) << n;
        if (!level) continue;
        const bool covered = std::any_of(firsts.begin(), firsts.end(), [&](std::uint32_t f) {
          return std::abs(at[f].first - at[n].first) <= 20 && std::abs(at[f].second - at[n].second) <= 20;
        });
        EXPECT_TRUE(covered) << n;
      }
      for (std::size_t e = 0; e < index.edge_ends().size(); ++e) {
        const auto [a, b] = index.edge_ends()[e];
        const auto pa = at[a], pb = at[b];
        const bool meets = std::max(pa.first, pb.first) >= box.min_x && std::min(pa.first, pb.first) <= box.max_x &&
                           std::max(pa.second, pb.second) >= box.min_y && std::min(pa.second, pb.second) <= box.max_y;
        const bool loose = !std::isfinite(pa.first) || !std::isfinite(pb.first);
        if (meets || loose) {
          EXPECT_TRUE(near_edges.contains(std::uint32_t(e))) << e;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane::core
