#include "orvane/core/graph/spatial_index.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::core {

namespace {
constexpr std::size_t kMostCellsASide = 4096;
constexpr double kNodesACell = 2;

bool finite(float x, float y) { return std::isfinite(x) && std::isfinite(y); }
std::size_t cells_at(std::size_t base, std::size_t level) { return ((base - 1) >> level) + 1; }

/// Sorts `items` (given by `cell_of`, kNone for none) into runs per cell: `starts` gets one entry
/// per cell and one past the end, `out` the items in their original order within a cell.
template <class CellOf>
void bucket(std::size_t count, std::size_t cells, CellOf cell_of, std::vector<std::uint32_t>& starts,
            std::vector<std::uint32_t>& out) {
  starts.assign(cells + 1, 0);
  for (std::size_t i = 0; i < count; ++i)
    if (const std::uint32_t c = cell_of(i); c != SpatialIndex::kNone) ++starts[c + 1];
  for (std::size_t c = 0; c < cells; ++c) starts[c + 1] += starts[c];
  out.resize(starts[cells]);
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  for (std::size_t i = 0; i < count; ++i)
    if (const std::uint32_t c = cell_of(i); c != SpatialIndex::kNone) out[next[c]++] = static_cast<std::uint32_t>(i);
}
}  // namespace

const SpatialIndex::Sorted& SpatialIndex::sorted_positions() const {
  if (sorted_) return *sorted_;
  Sorted s;
  s.xs.reserve(positions_.size());
  s.ys.reserve(positions_.size());
  for (const auto& [x, y] : positions_) {
    if (std::isfinite(x)) s.xs.push_back(x);
    if (std::isfinite(y)) s.ys.push_back(y);
  }
  std::sort(s.xs.begin(), s.xs.end());
  std::sort(s.ys.begin(), s.ys.end());
  return *(sorted_ = std::move(s));
}

SpatialIndex::SpatialIndex(const GraphEngine& graph) : stamp_(graph.change_stamp()) {
  const std::vector<Node>& nodes = graph.nodes();
  positions_.reserve(nodes.size());
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  std::size_t placed = 0;
  for (const Node& n : nodes) {
    positions_.emplace_back(n.position.x, n.position.y);
    if (!finite(n.position.x, n.position.y)) continue;
    ++placed;
    min_x = std::min<double>(min_x, n.position.x), max_x = std::max<double>(max_x, n.position.x);
    min_y = std::min<double>(min_y, n.position.y), max_y = std::max<double>(max_y, n.position.y);
  }
  const std::vector<TopologyEdge>& edges = graph.edges();
  edge_ends_.reserve(edges.size());
  for (const TopologyEdge& e : edges) {
    const auto a = graph.index_of(e.from.str()), b = graph.index_of(e.to.str());
    edge_ends_.emplace_back(a ? static_cast<std::uint32_t>(*a) : kNone, b ? static_cast<std::uint32_t>(*b) : kNone);
  }
  if (placed == 0) return;
  // Each is one of the floats compared, so exact.
  bounds_ = WorldBox{static_cast<float>(min_x), static_cast<float>(min_y), static_cast<float>(max_x), static_cast<float>(max_y)};

  // Cells about as wide as high, about two nodes a cell when the nodes are spread evenly.
  const double w = max_x - min_x, h = max_y - min_y;
  const double target = std::max(1.0, static_cast<double>(placed) / kNodesACell);
  const double side = w > 0 && h > 0 ? std::sqrt(w * h / target) : std::max(w, h) / target;
  const auto count = [&](double extent) {
    return extent > 0 && side > 0 ? static_cast<std::size_t>(std::clamp(std::ceil(extent / side), 1.0, double(kMostCellsASide))) : 1;
  };
  cols_ = count(w), rows_ = count(h);
  x0_ = min_x, y0_ = min_y;
  cell_w_ = w > 0 ? w / static_cast<double>(cols_) : 1.0;
  cell_h_ = h > 0 ? h / static_cast<double>(rows_) : 1.0;

  std::vector<std::uint32_t> cell(nodes.size(), kNone);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (finite(positions_[i].first, positions_[i].second))
      cell[i] = static_cast<std::uint32_t>(cell_y(positions_[i].second, 0) * cols_ + cell_x(positions_[i].first, 0));
  bucket(nodes.size(), cols_ * rows_, [&](std::size_t i) { return cell[i]; }, starts_, nodes_);

  // Each cell's first node, then each level's cell as the first of the four below it.
  Level base{cols_, rows_, std::vector<std::uint32_t>(cols_ * rows_, kNone)};
  for (std::size_t c = 0; c < cols_ * rows_; ++c)
    if (starts_[c] != starts_[c + 1]) base.first[c] = nodes_[starts_[c]];
  pyramid_.push_back(std::move(base));
  while (pyramid_.back().cols > 1 || pyramid_.back().rows > 1) {
    const Level& below = pyramid_.back();
    Level up{(below.cols + 1) / 2, (below.rows + 1) / 2, {}};
    up.first.assign(up.cols * up.rows, kNone);
    for (std::size_t y = 0; y < below.rows; ++y)
      for (std::size_t x = 0; x < below.cols; ++x) {
        std::uint32_t& f = up.first[(y / 2) * up.cols + x / 2];
        f = std::min(f, below.first[y * below.cols + x]);
      }
    pyramid_.push_back(std::move(up));
  }

  // Each edge in the level whose cells are as large as its bounds, in the cell of their lowest
  // corner; an edge with an end of no finite position is given to every query.
  edge_levels_.resize(pyramid_.size());
  std::vector<std::uint32_t> edge_cell(edges.size(), kNone);
  std::vector<std::uint8_t> edge_level(edges.size(), 0);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto [a, b] = edge_ends_[i];
    if (a == kNone || b == kNone) continue;
    const auto [ax, ay] = positions_[a];
    const auto [bx, by] = positions_[b];
    if (!finite(ax, ay) || !finite(bx, by)) {
      loose_edges_.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    const double ew = std::abs(double(ax) - bx), eh = std::abs(double(ay) - by);
    std::size_t l = 0;
    while (l + 1 < edge_levels_.size() && (ew > std::ldexp(cell_w_, int(l)) || eh > std::ldexp(cell_h_, int(l)))) ++l;
    edge_level[i] = static_cast<std::uint8_t>(l);
    edge_cell[i] = static_cast<std::uint32_t>(cell_y(std::min(ay, by), l) * cells_at(cols_, l) + cell_x(std::min(ax, bx), l));
  }
  for (std::size_t l = 0; l < edge_levels_.size(); ++l) {
    EdgeLevel& level = edge_levels_[l];
    level.cols = cells_at(cols_, l), level.rows = cells_at(rows_, l);
    level.cell_w = std::ldexp(cell_w_, int(l)), level.cell_h = std::ldexp(cell_h_, int(l));
    bucket(edges.size(), level.cols * level.rows,
           [&](std::size_t i) { return edge_level[i] == l ? edge_cell[i] : kNone; }, level.starts, level.edges);
  }
}

std::size_t SpatialIndex::cell_x(double x, std::size_t level) const {
  const double at = std::floor((x - x0_) / std::ldexp(cell_w_, int(level)));
  return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(cells_at(cols_, level) - 1)));
}
std::size_t SpatialIndex::cell_y(double y, std::size_t level) const {
  const double at = std::floor((y - y0_) / std::ldexp(cell_h_, int(level)));
  return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(cells_at(rows_, level) - 1)));
}

bool SpatialIndex::cells_of(const WorldBox& box, std::size_t level, CellRange& out) const {
  if (cols_ == 0) return false;
  if (!(box.min_x <= box.max_x && box.min_y <= box.max_y)) return false;  // empty, or not a number
  // Every node lies within the bounds (the grid's far edges, summed in double, may fall short of
  // them when the extent is vast).
  if (box.max_x < bounds_->min_x || box.max_y < bounds_->min_y || box.min_x > bounds_->max_x || box.min_y > bounds_->max_y)
    return false;
  out = {cell_x(box.min_x, level), cell_y(box.min_y, level), cell_x(box.max_x, level), cell_y(box.max_y, level)};
  return true;
}

std::optional<std::size_t> SpatialIndex::level_within(double world) const {
  std::optional<std::size_t> best;
  for (std::size_t l = 0; l < pyramid_.size(); ++l)
    if (std::ldexp(std::max(cell_w_, cell_h_), int(l)) <= world) best = l;
  return best;
}

}  // namespace orvane::core
