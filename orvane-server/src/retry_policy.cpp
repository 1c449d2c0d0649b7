/*
 * Computes a retry delay that grows by a multiplier up to a cap, and tracks reported outcomes to
 * decide whether a call may go ahead. Failures open the breaker, a success closes it from whatever
 * state it is in, and can_attempt itself moves it from Open to HalfOpen once the timeout is over.
 */
#include "orvane/server/retry_policy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::server {

std::chrono::nanoseconds RetryPolicy::delay_for_attempt(std::uint32_t attempt) const {
  const auto n = std::min<std::uint32_t>(attempt, std::numeric_limits<std::int32_t>::max());
  const std::int64_t ns = initial_delay.count();
  const double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  // An initial delay of 100 ms, multiplier 2 and attempt 3 give 0.1 * 8 * 1e9, which is 800 ms.
  const double product_ns = seconds * std::pow(multiplier, static_cast<double>(n)) * 1e9;
  // Beyond what a duration holds (infinity included), negative or not a number: the cap.
  if (!(product_ns >= 0.0) || product_ns >= 9.2e18) return max_delay;
  return std::min(std::chrono::nanoseconds(std::llround(product_ns)), max_delay);
}

bool CircuitBreaker::can_attempt() {
  if (state_ != CircuitState::Open) return true;
  if (!last_failure_ || clock_() - *last_failure_ < reset_timeout_) return false;
  state_ = CircuitState::HalfOpen;
  half_open_attempts_ = 0;
  return true;
}

void CircuitBreaker::record_failure() {
  switch (state_) {
    case CircuitState::Closed:
      // With a threshold of 3, the first two failures return here and the third opens the breaker.
      if (++failure_count_ < failure_threshold_) return;
      state_ = CircuitState::Open;
      last_failure_ = clock_();
      return;
    case CircuitState::Open: last_failure_ = clock_(); return;
    case CircuitState::HalfOpen:
      state_ = CircuitState::Open;
      last_failure_ = clock_();
      return;
  }
}

void CircuitBreaker::record_success() {
  state_ = CircuitState::Closed;
  failure_count_ = 0;
  half_open_attempts_ = 0;
}

}  // namespace orvane::server
