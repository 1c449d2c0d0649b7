#include "orvane/discovery/retry.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "orvane/core/config/constants/timeouts.hpp"

namespace orvane::discovery {

RetryPolicy RetryPolicy::create(std::size_t max_attempts) {
  RetryPolicy p;
  p.initial_delay = core::constants::timeouts::default_retry_initial_delay();
  p.max_delay = core::constants::timeouts::default_retry_max_delay();
  p.max_attempts = max_attempts;
  return p;
}

std::chrono::nanoseconds scale_by_jitter(std::chrono::nanoseconds delay, double u) {
  using Ns = std::chrono::nanoseconds;
  const double factor = 0.8 + (1.2 - 0.8) * u;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(delay);
  const double seconds = static_cast<double>(secs.count()) + static_cast<double>((delay - secs).count()) / 1e9;
  // Rounded to the nearest nanosecond, ties to even (the default rounding mode).
  const double nanos = std::nearbyint(seconds * factor * 1e9);
  // A large ORVANE_RETRY_MAX_SECS saturates the delay; its product must not wrap.
  constexpr double limit = 9223372036854775807.0;  // 2^63 as a double
  if (!(nanos < limit)) return Ns::max();
  if (nanos <= 0) return Ns::zero();
  return Ns(static_cast<Ns::rep>(nanos));
}

std::chrono::nanoseconds add_jitter(std::chrono::nanoseconds delay) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // 52 random bits as the fraction of a number in [1, 2), minus one.
  const std::uint64_t bits = (rng() >> 12) | 0x3FF0000000000000ULL;
  const double u = std::bit_cast<double>(bits) - 1.0;
  return scale_by_jitter(delay, u);
}

}  // namespace orvane::discovery
