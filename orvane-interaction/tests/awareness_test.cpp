/*
 * Checks how RenderingAwareness pairs outgoing motor commands with sensory feedback, and how
 * debug_text prints commands. The awareness tests that depend on time pass a ManualClock, so time
 * moves only when a test calls advance and limits can be hit exactly. Most of them list cases on
 * both sides of a limit and build a new clock and object for each case, so no state carries over.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/interaction/rendering_awareness.hpp"
#include "test_clock.hpp"

namespace orvane::interaction::awareness {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
namespace sn = sensor;

TEST(RenderingAwareness, FreshAwarenessIsOpenAndUnknown) {
  ManualClock clock;
  RenderingAwareness a(clock.fn());
  const SelfAssessment s = a.assess_self();
  // With nothing pending and nothing confirmed, the rate is 0 and the visibility Unknown.
  EXPECT_EQ(s.confirmation_rate, 0.0f);
  EXPECT_EQ(s.visibility, VisibilityConfidence::Unknown);
  EXPECT_EQ(s.interactivity, InteractivityState::Unknown);
  // One check covers four flags: the expression is false only if all of them are.
  EXPECT_FALSE(s.motor_active || s.sensory_active || s.loop_closed || s.frame_rate_ok);
  // Before the first interaction the elapsed time is a fixed 9999 seconds, not an empty value.
  EXPECT_EQ(a.time_since_last_interaction(), 9999s);
  EXPECT_TRUE(a.visible_panels().empty());
  EXPECT_FALSE(a.is_showing_data("x"));
  EXPECT_FALSE(a.is_panel_visible(frame::PanelKind::Kind::Controls));
}

// One counter numbers all kinds of command, so the second id is 2 although the kinds differ.
TEST(RenderingAwareness, IdsStartAtOneAndTotalsFollow) {
  ManualClock clock;
  RenderingAwareness a(clock.fn());
  EXPECT_EQ(a.motor_command(motor::FitToView{}), 1u);
  EXPECT_EQ(a.motor_command(motor::UpdateDisplay{}), 2u);
  EXPECT_EQ(a.assess_self().motor_commands_total, 2u);
}

TEST(RenderingAwareness, ConfirmationRateAndVisibility) {
  struct Case { int pending; int confirmed; float rate; VisibilityConfidence vis; };
  // The rate is confirmed / (pending + confirmed) in percent: 1 pending and 3 confirmed give 3 / 4
  // = 75. The row with 90 shows that it still counts as Probable, not Confirmed.
  const Case cases[] = {
      {1, 3, 75.0f, VisibilityConfidence::Probable},   {1, 9, 90.0f, VisibilityConfidence::Probable},
      {1, 1, 50.0f, VisibilityConfidence::Uncertain},  {0, 1, 100.0f, VisibilityConfidence::Confirmed},
      {1, 0, 0.0f, VisibilityConfidence::Unknown},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    RenderingAwareness a(clock.fn());
    // The clock does not move here, so none of these commands can expire before the assessment.
    for (int i = 0; i < c.pending; ++i) a.motor_command(motor::UpdateDisplay{});
    // Acknowledgements of ids never issued still count as confirmed.
    for (int i = 0; i < c.confirmed; ++i) a.sensory_feedback(sn::CommandAcknowledged{clock.at(), 1000u + i});
    const SelfAssessment s = a.assess_self();
    EXPECT_FLOAT_EQ(s.confirmation_rate, c.rate) << c.pending << "/" << c.confirmed;
    EXPECT_EQ(s.visibility, c.vis) << c.pending << "/" << c.confirmed;
  }
}

TEST(RenderingAwareness, PendingEntriesExpireAtExactlyTheTimeout) {
  struct Case { std::chrono::nanoseconds age; std::size_t pending_after; };
  // The second command is issued after the wait, so it is always pending. At 5 s the first has
  // expired and 1 is left; at 4999 ms both remain.
  const Case cases[] = {{5s, 1}, {4999ms, 2}};
  for (const Case& c : cases) {
    ManualClock clock;
    RenderingAwareness a(clock.fn());
    a.motor_command(motor::UpdateDisplay{});
    clock.advance(c.age);
    a.motor_command(motor::UpdateDisplay{});
    EXPECT_EQ(a.pending_count(), c.pending_after) << c.age.count();
  }
}

TEST(RenderingAwareness, AcknowledgementRingKeepsTheLastHundred) {
  ManualClock clock;
  RenderingAwareness a(clock.fn());
  const auto id = a.motor_command(motor::UpdateDisplay{});
  a.sensory_feedback(sn::CommandAcknowledged{clock.at(), id});
  EXPECT_EQ(a.pending_count(), 0u);
  // The same unknown id is confirmed each time. Together with the real one that makes 101
  // confirmations, of which the ring keeps 100, while the total goes on counting.
  for (int i = 0; i < 100; ++i) a.sensory_feedback(sn::CommandAcknowledged{clock.at(), 500u});
  EXPECT_EQ(a.confirmed_count(), 100u);
  EXPECT_EQ(a.assess_self().confirmations_total, 101u);
}

TEST(RenderingAwareness, FrameIntervalBoundary) {
  struct Case { std::chrono::nanoseconds interval; bool ok; };
  // The limit of 100 ms is exclusive: 99999 us, just under it, passes and 100 ms fails.
  const Case cases[] = {{100ms, false}, {99999us, true}, {1s, false}, {1500ms, false}, {16ms, true}};
  for (const Case& c : cases) {
    ManualClock clock;
    RenderingAwareness a(clock.fn());
    a.sensory_feedback(sn::FrameInterval{clock.at(), c.interval});
    EXPECT_EQ(a.assess_self().frame_rate_ok, c.ok) << c.interval.count();
    // Frame timing is feedback but not a user action, so it must leave the interaction count
    // alone.
    EXPECT_EQ(a.interactions_total(), 0u);
  }
}

TEST(RenderingAwareness, InteractivityByElapsedWholeSeconds) {
  struct Case { std::chrono::nanoseconds ago; InteractivityState state; };
  // Elapsed time is cut to whole seconds before it is compared: 4900 ms counts as 4 and is Active,
  // 29999 ms counts as 29 and is Recent. The changes come at exactly 5 and 30.
  const Case cases[] = {{4900ms, InteractivityState::Active}, {5s, InteractivityState::Recent},
                        {29999ms, InteractivityState::Recent}, {30s, InteractivityState::Idle}};
  for (const Case& c : cases) {
    ManualClock clock;
    RenderingAwareness a(clock.fn());
    a.sensory_feedback(sn::Click{clock.at(), {1, 2}, sn::MouseButton::Primary});
    clock.advance(c.ago);
    EXPECT_EQ(a.assess_self().interactivity, c.state) << c.ago.count();
    // The reported time itself is not cut to seconds; it equals the full advance.
    EXPECT_EQ(a.time_since_last_interaction(), c.ago);
  }
}

// The kind of event decides, not its content, so empty payloads are enough. Pressing a key counts
// but releasing it does not, and neither does moving the pointer. On failure, e.index() shows
// which variant alternative was wrong.
TEST(RenderingAwareness, WhichKindsCountAsInteraction) {
  const Instant t{};
  const sn::SensorEvent yes[] = {sn::Click{t, {}, {}}, sn::Scroll{t, {}}, sn::KeyPress{t, {}, {}},
                                 sn::SwitchPress{t, 0}, sn::TextInput{t, "a"}, sn::CustomEvent{t, "n", {}}};
  const sn::SensorEvent no[] = {sn::PointerMove{t, {}}, sn::KeyRelease{t, {}, {}}, sn::FocusGained{t},
                                sn::FrameInterval{t, {}}, sn::DisplayStatus{t, true}, sn::AgentCommand{t, "{}"}};
  for (const auto& e : yes) EXPECT_TRUE(is_user_interaction(e)) << e.index();
  for (const auto& e : no) EXPECT_FALSE(is_user_interaction(e)) << e.index();
}

// Feedback and interaction are tracked apart: an agent command makes the sensory side active while
// the last interaction stays unset.
TEST(RenderingAwareness, AgentCommandTouchesOnlyFeedback) {
  ManualClock clock;
  RenderingAwareness a(clock.fn());
  a.sensory_feedback(sn::AgentCommand{clock.at(), "{}"});
  EXPECT_EQ(a.feedback_count(), 1u);
  EXPECT_EQ(a.last_feedback_at(), clock.at());
  EXPECT_FALSE(a.last_interaction_at());
  EXPECT_TRUE(a.assess_self().sensory_active);
}

// A drawing window: each frame records RenderFrame n and then the introspection of frame n.
TEST(RenderingAwareness, RecordedFramesAcknowledgeTheirRenderFrame) {
  // The loop covers 600 x 16 ms = 9.6 s, longer than the 5 s timeout, and each command is
  // confirmed within its own frame. Nothing stays pending, the ring holds its 100 latest entries
  // and the total reaches 600.
  ManualClock clock;
  RenderingAwareness a(clock.fn());
  for (std::uint64_t n = 1; n <= 600; ++n) {
    a.motor_command(motor::RenderFrame{n});
    a.sensory_feedback(sn::PointerMove{clock.at(), {}});
    a.sensory_feedback(sn::FrameInterval{clock.at(), 16ms});
    a.record_frame_content(frame::FrameIntrospection::empty(n, clock.at()));
    clock.advance(16ms);
  }
  const SelfAssessment s = a.assess_self();
  EXPECT_EQ(a.pending_count(), 0u);
  EXPECT_EQ(a.confirmed_count(), 100u);
  EXPECT_EQ(s.confirmations_total, 600u);
  EXPECT_EQ(s.visibility, VisibilityConfidence::Confirmed);
  EXPECT_TRUE(s.loop_closed);
  // A frame whose RenderFrame was never issued acknowledges nothing.
  a.record_frame_content(frame::FrameIntrospection::empty(9999, clock.at()));
  EXPECT_EQ(a.assess_self().confirmations_total, 600u);
  // The unmatched frame is still recorded, so the frame count is 600 + 1 while the confirmations
  // stay at 600.
  EXPECT_EQ(a.content().frame_count(), 601u);
}

// Fixes the exact text: whole floats keep ".0", optional members print as Some(...) or None, and
// quotes inside strings are escaped.
TEST(MotorCommand, DebugText) {
  // The keys are given as b, then a, but nlohmann::json sorts object keys by default, so the
  // expected text has a first.
  nlohmann::json content = {{"b", 1}, {"a", "x"}};
  const std::pair<MotorCommand, std::string> cases[] = {
      {motor::UpdateDisplay{}, "UpdateDisplay"},
      {motor::SetZoom{1.5f}, "SetZoom { level: 1.5 }"},
      {motor::SetZoom{2.0f}, "SetZoom { level: 2.0 }"},
      {motor::SelectNode{"n1"}, "SelectNode { node_id: Some(\"n1\") }"},
      {motor::SelectNode{}, "SelectNode { node_id: None }"},
      {motor::SetPanelVisibility{PanelId::Kind::TopMenu, false}, "SetPanelVisibility { panel: TopMenu, visible: false }"},
      {motor::SetPanelVisibility{PanelId::custom("x\"y"), true},
       "SetPanelVisibility { panel: Custom(\"x\\\"y\"), visible: true }"},
      {motor::RenderFrame{7}, "RenderFrame { frame_id: 7 }"},
      {motor::PanelUpdate{PanelId::Kind::AudioPanel, "T", core::serial::JsonValue(content)},
       "PanelUpdate { panel: AudioPanel, title: Some(\"T\"), content: {\"a\":\"x\",\"b\":1} }"},
      {motor::Notification{"info", "hi", 3000}, "Notification { level: \"info\", message: \"hi\", duration_ms: Some(3000) }"},
      {motor::SetSceneAnimation{true}, "SetSceneAnimation { enabled: true }"},
  };
  for (const auto& [cmd, text] : cases) EXPECT_EQ(debug_text(cmd), text);
}

}  // namespace
}  // namespace orvane::interaction::awareness
