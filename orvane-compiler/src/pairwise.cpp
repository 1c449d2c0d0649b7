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

PairStats pair_stats(const std::vector<Position>& positions, double threshold) {
  PairStats stats{kInf, 0, 0};
  const std::uint64_t n = positions.size();
  stats.pairs = n < 2 ? 0 : n * (n - 1) / 2;
  const std::vector<Group> groups = distinct_finite(positions);
  for (const Group& g : groups) {
    if (g.count > 1) {
      stats.overlapping += g.count * (g.count - 1) / 2;
      stats.min_distance = 0.0;
    }
  }
  // Pairs closer than the threshold lie in the same or neighbouring cells of side `threshold`.
  std::unordered_map<PairKey, std::vector<std::size_t>, PairKeyHash> cells;
  cells.reserve(groups.size());
  std::vector<PairKey> cell_of(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    cell_of[i] = {std::floor(groups[i].at.x / threshold), std::floor(groups[i].at.y / threshold)};
    cells[cell_of[i]].push_back(i);
  }
  double near_min = kInf;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    PairKey seen[9];
    std::size_t seen_count = 0;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        // Far from zero a neighbouring cell index rounds back to this one: visit each once.
        const PairKey key{cell_of[i].x + dx, cell_of[i].y + dy};
        if (std::find(seen, seen + seen_count, key) != seen + seen_count) continue;
        seen[seen_count++] = key;
        const auto it = cells.find(key);
        if (it == cells.end()) continue;
        for (const std::size_t j : it->second) {
          if (j <= i) continue;
          const double d = distance(groups[i].at, groups[j].at);
          near_min = std::min(near_min, d);
          if (d < threshold) stats.overlapping += groups[i].count * groups[j].count;
        }
      }
    }
  }
  if (stats.min_distance != 0.0) {
    stats.min_distance = near_min < threshold ? near_min : std::min(near_min, closest_pair(groups));
  }
  return stats;
}

}  // namespace orvane::compiler
