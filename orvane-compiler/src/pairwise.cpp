#include "pairwise.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

namespace orvane::compiler {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double linear(float channel) {
  const double c = static_cast<double>(channel);
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct PairKey {
  double x;
  double y;
  bool operator==(const PairKey&) const = default;
};
struct PairKeyHash {
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t operator()(const PairKey& k) const noexcept {
    // -0 and +0 compare equal: hash them alike.
    const double x = k.x + 0.0, y = k.y + 0.0;
    std::uint64_t bx, by;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&by, &y, sizeof by);
    return static_cast<std::size_t>(mix(bx ^ mix(by)));
  }
};

// Distinct finite positions with how often each occurs; a NaN or infinite coordinate gives only
// NaN or infinite distances, which never lower the minimum nor overlap.
struct Group {
  Position at;
  std::uint64_t count;
};

std::vector<Group> distinct_finite(const std::vector<Position>& positions) {
  std::unordered_map<PairKey, std::size_t, PairKeyHash> index;
  index.reserve(positions.size());
  std::vector<Group> groups;
  for (const Position& p : positions) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    const PairKey key{p.x + 0.0, p.y + 0.0};  // -0 and +0 are one position
    const auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) groups.push_back({{key.x, key.y}, 1});
    else ++groups[it->second].count;
  }
  return groups;
}

// Least distance between distinct positions by a sweep in x with an active set ordered by y.
// Bounds are widened a little so that rounding never prunes the closest pair.
double closest_pair(const std::vector<Group>& groups) {
  std::vector<std::size_t> order(groups.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return groups[a].at.x < groups[b].at.x; });
  std::set<std::pair<double, std::size_t>> active;
  double best = kInf;
  std::size_t left = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    const Position& p = groups[i].at;
    const double reach = best * (1.0 + 1e-9);
    while (left < k && p.x - groups[order[left]].at.x > reach) {
      active.erase({groups[order[left]].at.y, order[left]});
      ++left;
    }
    const double slack = std::abs(p.y) * 1e-15 + std::numeric_limits<double>::denorm_min();
    for (auto it = active.lower_bound({p.y - reach - slack, 0}); it != active.end() && it->first <= p.y + reach + slack;
         ++it) {
      best = std::min(best, distance(p, groups[it->second].at));
    }
    active.emplace(p.y, i);
  }
  return best;
}

}  // namespace

double relative_luminance(const scene::Color& c) {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast_ratio(double a, double b) {
  const double lighter = std::max(a, b);
  const double darker = std::min(a, b);
  return (lighter + 0.05) / (darker + 0.05);
}

double min_pair_contrast_all_pairs(const std::vector<double>& luminances) {
  double best = kInf;
  for (std::size_t i = 0; i < luminances.size(); ++i) {
    for (std::size_t j = i + 1; j < luminances.size(); ++j) best = std::min(best, contrast_ratio(luminances[i], luminances[j]));
  }
  return best;
}

double min_pair_contrast(const std::vector<double>& luminances) {
  // The ratio grows with the lighter and falls with the darker luminance, in rounded arithmetic
  // too, so the least pair is one of neighbours in luminance order.
  std::vector<double> sorted;
  sorted.reserve(luminances.size());
  for (const double l : luminances) {
    if (!std::isnan(l)) sorted.push_back(l);
  }
  std::sort(sorted.begin(), sorted.end());
  double best = kInf;
  for (std::size_t i = 1; i < sorted.size(); ++i) best = std::min(best, contrast_ratio(sorted[i - 1], sorted[i]));
  return best;
}

PairStats pair_stats_all_pairs(const std::vector<Position>& positions, double threshold) {
  PairStats stats{kInf, 0, 0};
  const std::uint64_t n = positions.size();
  stats.pairs = n < 2 ? 0 : n * (n - 1) / 2;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    for (std::size_t j = i + 1; j < positions.size(); ++j) {
      const double d = distance(positions[i], positions[j]);
      stats.min_distance = std::min(stats.min_distance, d);
      if (d < threshold) ++stats.overlapping;
    }
  }
  return stats;
}

namespace {

// The overlapping pairs and the least distance among pairs of distinct positions in the same or
// neighbouring cells of side `threshold`: every pair closer than the threshold is among them.
struct NearPairs {
  std::uint64_t overlapping = 0;
  double min_distance = kInf;
  void add(const Group& a, const Group& b, double threshold) {
    const double d = distance(a.at, b.at);
    min_distance = std::min(min_distance, d);
    if (d < threshold) overlapping += a.count * b.count;
  }
};

// Cells are found by hashing their indices; a neighbouring index may round back to the cell's
// own far from zero, so each is visited once.
NearPairs near_pairs_hashed(const std::vector<Group>& groups, double threshold) {
  std::unordered_map<PairKey, std::vector<std::size_t>, PairKeyHash> cells;
  cells.reserve(groups.size());
  std::vector<PairKey> cell_of(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    cell_of[i] = {std::floor(groups[i].at.x / threshold), std::floor(groups[i].at.y / threshold)};
    cells[cell_of[i]].push_back(i);
  }
  NearPairs near;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    PairKey seen[9];
    std::size_t seen_count = 0;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        const PairKey key{cell_of[i].x + dx, cell_of[i].y + dy};
        if (std::find(seen, seen + seen_count, key) != seen + seen_count) continue;
        seen[seen_count++] = key;
        const auto it = cells.find(key);
        if (it == cells.end()) continue;
        for (const std::size_t j : it->second) {
          if (j > i) near.add(groups[i], groups[j], threshold);
        }
      }
    }
  }
  return near;
}

// Positions sorted by integer cell, then by coordinates: equal positions are neighbours in the
// order and every cell is one run, so the grid needs no hashing and one forward pass visits each
// pair of neighbouring cells once. Empty when some cell index is too large to be exact.
struct SortedCell {
  std::int64_t cx, cy;
  Position at;
  bool operator<(const SortedCell& o) const {
    if (cx != o.cx) return cx < o.cx;
    if (cy != o.cy) return cy < o.cy;
    if (at.x != o.at.x) return at.x < o.at.x;
    return at.y < o.at.y;
  }
};
constexpr double kMaxExactCell = 1125899906842624.0;  // 2^50

bool sorted_cells(const std::vector<Position>& positions, double threshold, std::vector<SortedCell>& out) {
  out.reserve(positions.size());
  for (const Position& p : positions) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    const Position at{p.x + 0.0, p.y + 0.0};  // -0 and +0 are one position
    const double cx = std::floor(at.x / threshold), cy = std::floor(at.y / threshold);
    if (!(std::abs(cx) < kMaxExactCell && std::abs(cy) < kMaxExactCell)) return false;
    out.push_back({static_cast<std::int64_t>(cx), static_cast<std::int64_t>(cy), at});
  }
  std::sort(out.begin(), out.end());
  return true;
}

NearPairs near_pairs_sorted(const std::vector<SortedCell>& sorted, std::vector<Group>& groups, double threshold) {
  // Distinct positions with their counts; each cell is the run [begin, end) of them.
  struct Cell {
    std::int64_t cx, cy;
    std::size_t begin, end;
  };
  std::vector<Cell> cells;
  groups.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const SortedCell& s = sorted[i];
    if (i > 0 && s.at.x == sorted[i - 1].at.x && s.at.y == sorted[i - 1].at.y) {
      ++groups.back().count;
      continue;
    }
    if (cells.empty() || s.cx != cells.back().cx || s.cy != cells.back().cy) {
      cells.push_back({s.cx, s.cy, groups.size(), groups.size()});
    }
    groups.push_back({s.at, 1});
    cells.back().end = groups.size();
  }
  NearPairs near;
  const auto across = [&](const Cell& a, const Cell& b) {
    for (std::size_t i = a.begin; i < a.end; ++i) {
      for (std::size_t j = b.begin; j < b.end; ++j) near.add(groups[i], groups[j], threshold);
    }
  };
  // Each cell meets its own run, the cell above it and the three of the next column; the first
  // cell at or after (cx + 1, cy - 1) only moves forward as the cells do.
  std::size_t next_column = 0;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const Cell& c = cells[k];
    for (std::size_t i = c.begin; i < c.end; ++i) {
      for (std::size_t j = i + 1; j < c.end; ++j) near.add(groups[i], groups[j], threshold);
    }
    if (k + 1 < cells.size() && cells[k + 1].cx == c.cx && cells[k + 1].cy == c.cy + 1) across(c, cells[k + 1]);
    while (next_column < cells.size() && (cells[next_column].cx < c.cx + 1 ||
                                          (cells[next_column].cx == c.cx + 1 && cells[next_column].cy < c.cy - 1))) {
      ++next_column;
    }
    for (std::size_t q = next_column; q < cells.size() && cells[q].cx == c.cx + 1 && cells[q].cy <= c.cy + 1; ++q) {
      across(c, cells[q]);
    }
  }
  return near;
}

}  // namespace

PairStats pair_stats(const std::vector<Position>& positions, double threshold) {
  PairStats stats{kInf, 0, 0};
  const std::uint64_t n = positions.size();
  stats.pairs = n < 2 ? 0 : n * (n - 1) / 2;
  std::vector<SortedCell> sorted;
  std::vector<Group> groups;
  NearPairs near;
  if (sorted_cells(positions, threshold, sorted)) {
    near = near_pairs_sorted(sorted, groups, threshold);
  } else {
    groups = distinct_finite(positions);
    near = near_pairs_hashed(groups, threshold);
  }
  for (const Group& g : groups) {
    if (g.count > 1) {
      stats.overlapping += g.count * (g.count - 1) / 2;
      stats.min_distance = 0.0;
    }
  }
  stats.overlapping += near.overlapping;
  if (stats.min_distance != 0.0) {
    stats.min_distance =
        near.min_distance < threshold ? near.min_distance : std::min(near.min_distance, closest_pair(groups));
  }
  return stats;
}

}  // namespace orvane::compiler
