#pragma once
// Two small resilience helpers for callers of peers: how long to wait before a retry
// (exponential back-off up to a cap, no jitter), and a circuit breaker that refuses calls for a
// while after repeated failures, then lets a trial through. Plain values: callers that share a
// breaker guard it themselves.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace orvane::server {

struct RetryPolicy {
  std::chrono::nanoseconds initial_delay = std::chrono::milliseconds(100);
  std::chrono::nanoseconds max_delay = std::chrono::seconds(30);
  double multiplier = 2.0;

  /// initial_delay × multiplier^attempt (attempt counts from 0), at most max_delay. A product
  /// that is not a finite, non-negative duration gives max_delay.
  std::chrono::nanoseconds delay_for_attempt(std::uint32_t attempt) const;
};

enum class CircuitState { Closed, Open, HalfOpen };

class CircuitBreaker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit CircuitBreaker(std::uint32_t failure_threshold = 5,
                          std::chrono::nanoseconds reset_timeout = std::chrono::seconds(30),
                          Clock clock = [] { return std::chrono::steady_clock::now(); })
      : failure_threshold_(failure_threshold), reset_timeout_(reset_timeout), clock_(std::move(clock)) {}

  /// True when a call may be made now; an open circuit whose reset time has passed turns
  /// half-open and lets the trial through.
  bool can_attempt();
  /// Counts a failure while closed (opening at the threshold); reopens a half-open circuit and
  /// restarts the wait of an open one.
  void record_failure();
  /// A call succeeded: the circuit closes and its counts start again.
  void record_success();

  CircuitState state() const noexcept { return state_; }
  std::uint32_t failure_count() const noexcept { return failure_count_; }
  std::uint32_t half_open_attempts() const noexcept { return half_open_attempts_; }

 private:
  CircuitState state_ = CircuitState::Closed;
  std::uint32_t failure_count_ = 0;
  std::uint32_t failure_threshold_;
  std::chrono::nanoseconds reset_timeout_;
  std::optional<std::chrono::steady_clock::time_point> last_failure_;
  std::uint32_t half_open_attempts_ = 0;
  Clock clock_;
};

}  // namespace orvane::server
