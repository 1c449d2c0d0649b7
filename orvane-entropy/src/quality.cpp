/*
 * Turns lists of numbers into scores. Measurements are first put into buckets relative to their
 * own range, and the entropy of the bucket indices is then divided by its maximum, so the result
 * tells how evenly the occupied buckets are filled, not how large the values are. Spread is scored
 * separately, through the standard deviation.
 */
#include "orvane/entropy/quality.hpp"

#include "text_units.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::entropy {

double shannon_entropy(std::span<const std::uint64_t> symbols) {
  if (symbols.empty()) return 0.0;
  // Counted by sorting a copy: distinct symbols are summed in ascending order.
  WipingVector<std::uint64_t> sorted(symbols.begin(), symbols.end());
  std::sort(sorted.begin(), sorted.end());
  const auto [h, distinct] = detail::sorted_entropy(sorted);
  wipe(sorted);
  // With one distinct symbol log2 is 0, and the division would be 0 ÷ 0.
  if (distinct < 2) return 0.0;
  return h / std::log2(static_cast<double>(distinct));
}

WipingVector<std::uint64_t> create_histogram_buckets(std::span<const double> values, std::uint64_t buckets) {
  WipingVector<std::uint64_t> out;
  if (values.empty() || buckets == 0) return out;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double range = hi - lo;
  out.reserve(values.size());
  // Written as a negation so that a NaN range, from values that are all the same infinity, also
  // ends here along with equal values.
  if (!(std::fabs(range) >= std::numeric_limits<double>::epsilon())) {
    out.assign(values.size(), 0);
    return out;
  }
  const double count = static_cast<double>(buckets);
  for (double v : values) {
    // The largest value yields `buckets` itself and is pulled back into the last one below: 0, 50
    // and 100 in 10 buckets give 0, 5 and 9.
    const double f = std::floor((v - lo) / range * count);
    std::uint64_t index;
    // NaN and values too large are sorted out first, since converting them to an integer is
    // undefined.
    if (!(f > 0)) index = 0;  // negative or NaN
    else if (f >= 18446744073709551616.0) index = std::numeric_limits<std::uint64_t>::max();
    else index = static_cast<std::uint64_t>(f);
    out.push_back(std::min(index, buckets - 1));
  }
  return out;
}

double timing_entropy(std::span<const Duration> durations) {
  if (durations.size() < 2) return 0.0;
  WipingVector<double> millis;
  millis.reserve(durations.size());
  for (const auto& d : durations) millis.push_back(static_cast<double>(d.whole_millis()));
  auto buckets = create_histogram_buckets(millis, 10);
  wipe(millis);
  const double h = shannon_entropy(buckets);
  wipe(buckets);
  return h;
}

double spread_score(std::span<const double> values) {
  double sd = 0.0;
  if (!values.empty()) {
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += v;
    const double mean = sum / n;
    double sq = 0.0;
    for (double v : values) sq += (v - mean) * (v - mean);
    sd = std::sqrt(sq / n);
  }
  // Lies between 0.5 and 1: a deviation of 0 gives 0.5, one of 4 gives 1 ÷ (1 + e^-1) = 0.73.
  return 1.0 / (1.0 + std::exp(-0.25 * sd));
}

double variance(std::span<const double> values) {
  if (values.size() < 2) return 0.0;
  return spread_score(values);
}

double weighted_quality(std::span<const std::pair<double, double>> pairs) {
  if (pairs.empty()) return 0.0;
  double w = 0.0, s = 0.0;
  for (const auto& [score, weight] : pairs) w += weight;
  // The weights are summed first so that a zero total never divides. Pairs (0.8, 3) and (0.4, 1)
  // give 2.8 ÷ 4 = 0.7.
  if (w == 0.0) return 0.0;
  for (const auto& [score, weight] : pairs) s += score * weight;
  return s / w;
}

}  // namespace orvane::entropy
