#pragma once
// A monotonic clock that moves only when the test moves it.

#include <chrono>
#include <memory>

#include "orvane/interaction/clock.hpp"

namespace orvane::interaction::testing {

struct ManualClock {
  std::shared_ptr<Instant> now = std::make_shared<Instant>(std::chrono::hours(1000));
  MonoClock fn() const {
    auto p = now;
    return [p] { return *p; };
  }
  void advance(std::chrono::nanoseconds d) const { *now += d; }
  Instant at() const { return *now; }
};

}  // namespace orvane::interaction::testing
