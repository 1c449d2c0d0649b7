#pragma once
// Retry settings for discovery code, and a random factor near one for spreading delays.

#include <chrono>
#include <cstddef>

namespace orvane::discovery {

struct RetryPolicy {
  std::chrono::nanoseconds initial_delay;
  std::chrono::nanoseconds max_delay;
  std::size_t max_attempts = 3;
  double backoff_multiplier = 2.0;
  bool jitter = true;

  /// The delays from ORVANE_RETRY_INITIAL_MS (100 ms) and ORVANE_RETRY_MAX_SECS (10 s), read now.
  static RetryPolicy create(std::size_t max_attempts);
  /// `create(3)`.
  static RetryPolicy default_policy() { return create(3); }
};

/// `delay` times a factor drawn uniformly from [0.8, 1.2), to the nearest nanosecond. A product
/// beyond the range of the duration gives the largest duration.
std::chrono::nanoseconds add_jitter(std::chrono::nanoseconds delay);

/// The same with a given draw `u` from [0, 1).
std::chrono::nanoseconds scale_by_jitter(std::chrono::nanoseconds delay, double u);

}  // namespace orvane::discovery
