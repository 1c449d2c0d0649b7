#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/paint/awakening_overlay.hpp"

namespace orvane::paint {
namespace {

TEST(OverlayEnvTest, ShowcaseModeHandsOverOnceAndRestartClearsIt) {
  using namespace std::chrono_literals;
  for (auto [value, expected] : {std::pair{"true", true}, {"TRUE", false}, {"1", false}}) {
    ::setenv("SHOWCASE_MODE", value, 1);
    Clock::time_point t0{};
    AwakeningOverlay o(t0);
    o.start(t0);
    o.update(0.1f, t0 + 12s);
    EXPECT_EQ(o.transition_to_tutorial, expected) << value;
    if (expected) {
      o.start(t0 + 13s);  // a restarted awakening does not hand over again
      EXPECT_FALSE(o.transition_to_tutorial);
      o.update(0.1f, t0 + 25s);
      EXPECT_TRUE(o.take_transition_to_tutorial());
      EXPECT_FALSE(o.take_transition_to_tutorial());  // the frame that acts on it clears it
    }
  }
  ::unsetenv("SHOWCASE_MODE");
}

}  // namespace
}  // namespace orvane::paint
