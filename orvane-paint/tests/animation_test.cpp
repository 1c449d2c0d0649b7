#include <gtest/gtest.h>

#include "orvane/paint/animation.hpp"

namespace orvane::paint {
namespace {

using namespace std::chrono_literals;

TEST(AnimationTest, ParticlesSpawnMoveAndStayBounded) {
  Clock::time_point t0{};
  AnimationEngine e(t0);
  e.set_edge_animation("a", "b", 0.1f);   // exactly 0.1: never busy
  e.set_edge_animation("a", "c", 0.11f);
  e.update(t0);
  EXPECT_TRUE(e.edge_animations()[1].particles.empty());
  e.update(t0 + 500ms);  // one tick
  EXPECT_TRUE(e.edge_animations()[0].particles.empty());
  ASSERT_EQ(e.edge_animations()[1].particles.size(), 1u);
  EXPECT_FLOAT_EQ(e.edge_animations()[1].width, 1.22f);
  e.update(t0 + 1500ms);  // half a crossing for the first, two more ticks
  EXPECT_FLOAT_EQ(e.edge_animations()[1].particles[0].progress, 0.5f);
  EXPECT_EQ(e.edge_animations()[1].particles.size(), 3u);
  e.update(t0 + 4500ms);  // a 3 s pause: six ticks at once
  EXPECT_EQ(e.edge_animations()[1].particles.size(), 9u);
  e.update(t0 + 3600s);   // a busy edge keeps at most 16
  EXPECT_EQ(e.edge_animations()[1].particles.size(), kMaxParticlesPerEdge);
}

TEST(AnimationTest, PulsesAndKeys) {
  Clock::time_point t0{};
  AnimationEngine e(t0);
  e.set_node_pulse("n", 1.0f, t0);
  e.set_node_pulse("n", 0.5f, t0);
  ASSERT_EQ(e.node_pulses().size(), 1u);
  e.update(t0 + 2s);  // 0.5 * 2 = 1.0 exactly: kept
  EXPECT_FLOAT_EQ(e.node_pulses()[0].phase, 1.0f);
  e.set_node_pulse("m", 1.0f, t0);
  e.update(t0 + 4500ms);  // m: 2.5 - 1 = 1.5 until the next wrap
  EXPECT_FLOAT_EQ(e.node_pulses()[1].phase, 1.5f);
  e.remove_node_pulse("n");
  EXPECT_EQ(e.node_pulses().size(), 1u);

  e.set_edge_animation("a->b", "c", 1.0f);
  e.set_edge_animation("a", "b->c", 2.0f);  // joins to the same text: one animation
  ASSERT_EQ(e.edge_animations().size(), 1u);
  EXPECT_EQ(e.edge_animations()[0].flow_rate, 2.0f);
  e.remove_edge_animation("a", "b->c");     // ends compared one by one
  EXPECT_EQ(e.edge_animations().size(), 1u);
  e.remove_edge_animation("a->b", "c");
  EXPECT_TRUE(e.edge_animations().empty());
  e.clear();
  EXPECT_TRUE(e.node_pulses().empty());
}

}  // namespace
}  // namespace orvane::paint
