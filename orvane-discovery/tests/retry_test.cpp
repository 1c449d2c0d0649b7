/*
 * Checks the jitter on retry delays: scale_by_jitter() takes the draw as an argument and is tested
 * exactly, while add_jitter() draws for itself and is tested against bounds.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "orvane/discovery/retry.hpp"

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using Ns = std::chrono::nanoseconds;

TEST(RetryJitter, ScalesByTheDrawnFactorToTheNearestNanosecond) {
  const struct {
    Ns delay;
    double u;
    Ns want;
  } cases[] = {
      {1s, 0.0, 800ms},
      {1s, 0.5, 1s},
      {10s, 0.25, 9s},
      {100ms, 0.0, 80ms},
      {0s, 0.7, 0s},
      {Ns(1), 0.0, Ns(1)},  // 0.8 ns rounds up
      {Ns(5), 0.5, Ns(5)},
  };
  // The factor runs as 0.8 + 0.4 * u, so a draw of 0.25 gives 0.9 and turns 10s into 9s.
  for (const auto& c : cases) EXPECT_EQ(scale_by_jitter(c.delay, c.u), c.want) << c.delay.count() << " " << c.u;
}

TEST(RetryJitter, HugeDelaysSaturateInsteadOfWrapping) {
  // A maximal delay from a huge ORVANE_RETRY_MAX_SECS, scaled above one.
  EXPECT_EQ(scale_by_jitter(Ns::max(), 0.99), Ns::max());
  // Nine tenths of the maximum times about 1.196 is still about 1.08 times the maximum, so it
  // saturates.
  EXPECT_EQ(scale_by_jitter(Ns::max() / 10 * 9, 0.99), Ns::max());
  const Ns below = scale_by_jitter(Ns::max(), 0.0);
  EXPECT_GT(below, Ns::max() / 10 * 7);
  EXPECT_LT(below, Ns::max());
}

TEST(RetryJitter, DrawsStayWithinTwentyPercent) {
  EXPECT_EQ(add_jitter(0s), 0s);
  for (const Ns d : {Ns(1s), Ns(10s), Ns(100ms)}) {
    for (int i = 0; i < 200; ++i) {
      const Ns j = add_jitter(d);
      EXPECT_GE(j, d * 8 / 10);
      EXPECT_LE(j, d * 12 / 10);
    }
  }
}

}  // namespace
}  // namespace orvane::discovery
