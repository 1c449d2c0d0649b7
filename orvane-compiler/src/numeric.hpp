#pragma once
// Small numeric helpers shared by the compilers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane::compiler {

inline constexpr double kEpsilon = 2.220446049250313e-16;
inline constexpr double kPi = 3.141592653589793;
/// A data value that is not there (null, NaN or infinite): left out of marks and extents.
inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

/// Toward zero, saturating at the type's limits; NaN gives 0 (a plain cast would be undefined).
template <class I> I saturating_cast(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());  // rounds up to 2^k
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

/// Least and greatest of values, NaN skipped: (+inf, -inf) when none.
struct MinMax {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  void add(double v) {
    if (std::isnan(v)) return;
    min = std::min(min, v);
    max = std::max(max, v);
  }
};

/// (a + b) / 2 without overflow to infinity for large finite values.
inline double midpoint(double a, double b) {
  constexpr double half_max = std::numeric_limits<double>::max() / 2;
  if (std::abs(a) > half_max || std::abs(b) > half_max) return a / 2 + b / 2;
  return (a + b) / 2;
}

}  // namespace orvane::compiler
