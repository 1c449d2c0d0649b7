/*
 * Checks that a duration is written in the largest unit giving a whole part, with its exact
 * fraction.
 */
#include <gtest/gtest.h>

#include <utility>

#include "orvane/core/base/duration_text.hpp"

namespace orvane::core {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, LargestWholeUnitWithTheExactFraction) {
  // A negative duration reads as zero, and the maximum keeps all nine fraction digits, which a
  // double would round.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {5s, "5s"},     {1500ms, "1.5s"},  {200ms, "200ms"},            {0ns, "0ns"},   {1ns, "1ns"},
      {2500ns, "2.5µs"}, {1'000'001ns, "1.000001ms"}, {90s, "90s"}, {-3s, "0ns"},
      {std::chrono::nanoseconds::max(), "9223372036.854775807s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text) << d.count();
}

}  // namespace
}  // namespace orvane::core
