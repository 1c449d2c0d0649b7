#pragma once
// Where a graph's nodes and edges lie in the plane, for a painter that must touch only what is in
// view: a uniform grid of cells over the finite node positions, each cell's nodes one run of a
// single list (row by row), a pyramid of each cell's first node for a view too far out to show
// every node, and the edges in loose grids by the size of their bounding boxes. Built from one
// state of the graph; `stamp` tells whether the graph has changed since.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"

namespace orvane::core {

struct WorldBox {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

class SpatialIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  SpatialIndex() = default;
  explicit SpatialIndex(const GraphEngine& graph);

  /// The graph's `change_stamp` the index was built from.
  std::uint64_t stamp() const noexcept { return stamp_; }
  /// Each node's position, in node order (non-finite ones too, which no cell holds).
  const std::vector<std::pair<float, float>>& positions() const noexcept { return positions_; }
  /// Each edge's two nodes' places in the node list (`kNone` when an end is missing).
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edge_ends() const noexcept { return edge_ends_; }
  /// The finite x and the finite y of the nodes, each list ascending: what a camera fitted to
  /// the graph is worked out from. Made at the first call (the one thread that holds the index
  /// then, as the maker of a large graph's index does before handing it over).
  struct Sorted {
    std::vector<float> xs, ys;
  };
  const Sorted& sorted_positions() const;
  /// The least and greatest x and y of the nodes whose position is finite in both; none when
  /// no node's is.
  const std::optional<WorldBox>& bounds() const noexcept { return bounds_; }

  /// Calls `fn` with each run of nodes (ascending within a cell) whose cell meets the box: every
  /// node inside it is among them, and a few around it.
  template <class Fn> void for_each_run(const WorldBox& box, Fn&& fn) const {
    CellRange r;
    if (!cells_of(box, 0, r)) return;
    for (std::size_t y = r.y0; y <= r.y1; ++y)
      fn(std::span<const std::uint32_t>(nodes_.data() + starts_[y * cols_ + r.x0], nodes_.data() + starts_[y * cols_ + r.x1 + 1]));
  }
  /// `for_each_run` that tells apart the runs of cells wholly inside `inner` (`fn(run, true)`).
  template <class Fn> void for_each_run_split(const WorldBox& box, const WorldBox& inner, Fn&& fn) const {
    CellRange r;
    if (!cells_of(box, 0, r)) return;
    for (std::size_t y = r.y0; y <= r.y1; ++y) {
      const bool row_inside = cell_min_y(y) >= inner.min_y && cell_min_y(y + 1) <= inner.max_y;
      std::size_t x = r.x0;
      while (x <= r.x1) {
        const bool inside = row_inside && cell_min_x(x) >= inner.min_x && cell_min_x(x + 1) <= inner.max_x;
        std::size_t end = x + 1;  // the cells after it alike
        while (end <= r.x1 && inside == (row_inside && cell_min_x(end) >= inner.min_x && cell_min_x(end + 1) <= inner.max_x))
          ++end;
        fn(std::span<const std::uint32_t>(nodes_.data() + starts_[y * cols_ + x], nodes_.data() + starts_[y * cols_ + end]),
           inside);
        x = end;
      }
    }
  }

  /// Calls `fn` with each edge whose bounds may meet the box (each once, in no order), and with
  /// each edge that has an end of no finite position.
  template <class Fn> void for_each_edge_near(const WorldBox& box, Fn&& fn) const {
    for (std::uint32_t e : loose_edges_) fn(e);
    for (std::size_t l = 0; l < edge_levels_.size(); ++l) {
      const EdgeLevel& level = edge_levels_[l];
      CellRange r;
      // An edge sits in the cell of its bounds' lowest corner and reaches at most a cell further.
      const WorldBox wider{box.min_x - static_cast<float>(level.cell_w), box.min_y - static_cast<float>(level.cell_h),
                           box.max_x, box.max_y};
      if (!cells_of(wider, l, r)) continue;
      for (std::size_t y = r.y0; y <= r.y1; ++y)
        for (std::size_t i = level.starts[y * level.cols + r.x0]; i < level.starts[y * level.cols + r.x1 + 1]; ++i)
          fn(level.edges[i]);
    }
  }

  /// The level whose cells are the largest that are at most `world` units wide and high, or
  /// none when even the finest cells are larger.
  std::optional<std::size_t> level_within(double world) const;
  /// How many cells of pyramid level `level` meet the box.
  std::size_t cells_meeting(const WorldBox& box, std::size_t level) const {
    CellRange r;
    return level < pyramid_.size() && cells_of(box, level, r) ? (r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1) : 0;
  }
  /// Calls `fn(node)` with the first node of each cell of pyramid level `level` that meets the box.
  template <class Fn> void for_each_first(std::size_t level, const WorldBox& box, Fn&& fn) const {
    CellRange r;
    if (level >= pyramid_.size() || !cells_of(box, level, r)) return;
    const Level& l = pyramid_[level];
    for (std::size_t y = r.y0; y <= r.y1; ++y)
      for (std::size_t x = r.x0; x <= r.x1; ++x)
        if (const std::uint32_t n = l.first[y * l.cols + x]; n != kNone) fn(n);
  }

 private:
  struct CellRange {
    std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  struct Level {
    std::size_t cols = 0, rows = 0;
    std::vector<std::uint32_t> first;  // per cell, its lowest node (kNone when empty)
  };
  struct EdgeLevel {
    std::size_t cols = 0, rows = 0;
    double cell_w = 0, cell_h = 0;
    std::vector<std::uint32_t> starts;  // per cell, where its edges begin in `edges` (one past the end last)
    std::vector<std::uint32_t> edges;
  };
  /// The cells of level `level` (each 2^level base cells a side) that meet the box, clamped to
  /// the grid; false when there is no grid or the box is not a number.
  bool cells_of(const WorldBox& box, std::size_t level, CellRange& out) const;
  std::size_t cell_x(double x, std::size_t level) const;
  std::size_t cell_y(double y, std::size_t level) const;
  double cell_min_x(std::size_t x) const { return x0_ + static_cast<double>(x) * cell_w_; }
  double cell_min_y(std::size_t y) const { return y0_ + static_cast<double>(y) * cell_h_; }

  std::uint64_t stamp_ = 0;
  std::vector<std::pair<float, float>> positions_;
  mutable std::optional<Sorted> sorted_;
  std::optional<WorldBox> bounds_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_ends_;
  // The base grid: `cols_` x `rows_` cells of `cell_w_` x `cell_h_` from (`x0_`, `y0_`).
  double x0_ = 0, y0_ = 0, cell_w_ = 1, cell_h_ = 1;
  std::size_t cols_ = 0, rows_ = 0;
  std::vector<std::uint32_t> starts_;  // per cell, where its nodes begin in `nodes_` (one past the end last)
  std::vector<std::uint32_t> nodes_;
  std::vector<Level> pyramid_;
  std::vector<EdgeLevel> edge_levels_;
  std::vector<std::uint32_t> loose_edges_;
};

}  // namespace orvane::core
