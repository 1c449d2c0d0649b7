#pragma once
// The small measures every capture's scores are built from; pure functions.

#include <cstdint>
#include <span>
#include <utility>

#include "orvane/entropy/types.hpp"

namespace orvane::entropy {

/// Normalised Shannon entropy of the symbols: H ÷ log2(distinct), 0 with fewer than 2 distinct.
double shannon_entropy(std::span<const std::uint64_t> symbols);
/// One bucket index per value over [min, max] of the non-NaN values; NaN lands in bucket 0.
WipingVector<std::uint64_t> create_histogram_buckets(std::span<const double> values, std::uint64_t buckets);
/// Shannon entropy of the whole-millisecond values in 10 buckets; 0 for fewer than 2.
double timing_entropy(std::span<const Duration> durations);
/// 1 ÷ (1 + e^(−0.25 sd)) of the population standard deviation; 0 for fewer than 2 values.
double variance(std::span<const double> values);
/// Σ score·weight ÷ Σ weight; 0 when empty or the weights sum to 0.
double weighted_quality(std::span<const std::pair<double, double>> pairs);

/// The logistic of the population standard deviation, without the special case for few values.
double spread_score(std::span<const double> values);

}  // namespace orvane::entropy
