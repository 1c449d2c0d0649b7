#pragma once
// The two pairwise measures of the design checks, in near-linear time with the results of the
// all-pairs loops (kept beside them as the reference).

#include <cmath>
#include <cstdint>
#include <vector>

#include "orvane/scene/color.hpp"

namespace orvane::compiler {

/// WCAG 2 relative luminance of the colour's channels (alpha ignored), in double precision.
double relative_luminance(const scene::Color& c);
/// (lighter + 0.05) / (darker + 0.05).
double contrast_ratio(double a, double b);
/// Luminance of the fixed chart background (0.12, 0.12, 0.14).
inline constexpr double kBackgroundLuminance = 0.013698913369736653;

/// The least contrast of any two luminances (at least two given).
double min_pair_contrast(const std::vector<double>& luminances);
double min_pair_contrast_all_pairs(const std::vector<double>& luminances);

struct Position {
  double x;
  double y;
};
struct PairStats {
  double min_distance;        // +inf when no pair has a comparable distance
  std::uint64_t overlapping;  // pairs closer than the threshold
  std::uint64_t pairs;        // n (n - 1) / 2
};
inline constexpr double kOverlapDistance = 2.0;

/// Euclidean distances of every unordered pair: the least, and how many fall below `threshold`.
/// A NaN distance neither lowers the minimum nor overlaps.
PairStats pair_stats(const std::vector<Position>& positions, double threshold);
PairStats pair_stats_all_pairs(const std::vector<Position>& positions, double threshold);

inline double distance(const Position& a, const Position& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace orvane::compiler
