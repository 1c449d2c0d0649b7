// The interaction bridge, the outbox of interaction events, the veil and the parameter strip, on
// headless frames and injected clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ipc/push_delivery.hpp"
#include "orvane/ui/viewer/interaction.hpp"
#include "orvane/ui/viewer/interaction_bridge.hpp"
#include "orvane/ui/viewer/parameter_strip.hpp"
#include "orvane/testing/journal_helpers.hpp"

namespace orvane::ui::viewer {
namespace {

using nlohmann::json;
using desktop::Vec2;
using testing_support::click_on;
using testing_support::of_kind;
namespace sensor = interaction::sensor;

// ---- bridge ----

TEST(InteractionBridgeTest, CollectsClicksHoverAndVerticalScroll) {
  PlendraInteractionBridge bridge;
  // A new bridge has nothing focused or selected until a frame has been processed.
  EXPECT_FALSE(bridge.focused_data_id());
  EXPECT_TRUE(bridge.selected_data_ids().empty());

  desktop::HeadlessFrames h({400, 300});
  std::vector<sensor::SensorEvent> events;
  // 99 is no expected count, so reading 0 later proves that the body ran and process_frame
  // returned nothing.
  std::size_t results = 99;
  auto body = [&](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& ui) {
      desktop::Response r = ui.allocate("area", {200, 200});
      // Both outer variables are overwritten on every frame, so after run_until_idle they describe
      // the last frame only.
      events = bridge.collect_events(ui, r);
      results = bridge.process_frame(ui, r, 200, 200, 0, 0, 1).size();
    });
  };
  // Reduces each event to its variant index: 0 is a pointer move, 1 a click, 2 a scroll.
  auto kinds = [&] {
    std::vector<std::size_t> k;
    for (const auto& e : events) k.push_back(e.index());
    return k;
  };
  h.move_to({300, 250});  // outside the area
  h.run_until_idle(body);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(results, 0u);

  h.move_to({50, 50});
  h.run_until_idle(body);
  ASSERT_EQ(kinds(), (std::vector<std::size_t>{0}));
  EXPECT_EQ(std::get<sensor::PointerMove>(events[0]).position, (sensor::Point2{50, 50}));

  // A click while hovering: the click first, then the pointer, both stamped alike.
  h.click({60, 70});
  // The frame that reports the click is not fixed, and the next frame overwrites the events, so
  // each frame is inspected in turn for up to six.
  bool seen = false;
  for (int i = 0; i < 6 && !seen; ++i) {
    h.run(body);
    if (kinds() == std::vector<std::size_t>{1, 0}) {
      seen = true;
      EXPECT_EQ(std::get<sensor::Click>(events[0]).button, sensor::MouseButton::Primary);
      EXPECT_EQ(sensor::timestamp_of(events[0]), sensor::timestamp_of(events[1]));
    }
  }
  EXPECT_TRUE(seen);

  struct Scroll {
    Vec2 notches;
    bool event;
  };
  // Notches are 50 points: 0.002 of a notch is exactly 0.1 point, which is not enough.
  for (const Scroll& s : {Scroll{{1, 0}, false}, Scroll{{0, 0.002f}, false}, Scroll{{0, 1}, true}}) {
    h.push(desktop::InputEvent::scroll(s.notches));
    h.run(body);
    // The emptiness test comes first because back() needs an element. The pointer still hovers
    // over the area, so a pointer move may precede the scroll, which is expected last.
    EXPECT_EQ(!events.empty() && events.back().index() == 2, s.event) << s.notches.x << " " << s.notches.y;
    // Settles the frames so that nothing left of this scroll reaches the next case.
    h.run_until_idle(body);
  }
}

// Each frame clears the targets before painting registers what it shows: a target painted in an
// earlier frame but not in this one is not there to be clicked.
TEST(InteractionBridgeTest, OnlyTargetsPaintedInTheFrameCanBeClicked) {
  const auto card = interaction::DataObjectId::make("card", "a");
  // Each case gets its own bridge and frames, so a selection made in the first cannot satisfy the
  // second.
  for (bool painted_again : {true, false}) {
    PlendraInteractionBridge bridge;
    desktop::HeadlessFrames h({400, 300});
    bool first = true;
    auto body = [&](desktop::Ui& ui) {
      bridge.clear_targets();
      // The screen point (150, 150) is the world point (50, 50) of a 200 x 200 view at zoom 1.
      if (first || painted_again) bridge.register_target(50, 50, card, 1);
      first = false;
      ui.central_panel([&](desktop::Ui& ui) {
        desktop::Response r = ui.allocate("area", {200, 200});
        // Runs after registration, so the click is resolved against the targets of this same
        // frame.
        bridge.process_frame(ui, r, 200, 200, 0, 0, 1);
      });
    };
    // Registers the target in both cases. Without this frame the false case would have no earlier
    // target that a stale lookup could hit.
    h.run(body);
    h.click({150, 150});
    // Stops at the first selection. When the target is not painted again all six frames run, which
    // gives the click time to be handled before the selection is found empty.
    for (int i = 0; i < 6 && bridge.selected_data_ids().empty(); ++i) h.run(body);
    EXPECT_EQ(bridge.selected_data_ids(), painted_again ? std::vector{card} : std::vector<interaction::DataObjectId>{})
        << painted_again;
  }
}

// ---- events ----

struct Registry {
  viz::SharedInteractionSubscribers subs = viz::make_shared_interaction_subscribers();
  // The empty filter lets every event type through, and the callback method makes a broadcast
  // yield push work items as well as queue the event.
  Registry() { subs->write().into_inner()->subscribe_with_filter("t", {}, "on_event", "/run/x.sock"); }
  // Drains the subscriber's queue, so a second call returns only newer events. Each event becomes
  // its type and first target, as in "select a"; at(0) throws if an event has no target.
  std::vector<std::string> poll() {
    std::vector<std::string> out;
    for (const auto& e : subs->write().into_inner()->poll("t")) out.push_back(e.event_type + " " + e.targets.at(0));
    return out;
  }
};

TEST(InteractionOutboxTest, WaitsForABusyRegistryAndKeepsTheNewest256) {
  Registry r;
  auto [push, receiver] = ipc::make_push_channel(16);
  InteractionOutbox outbox;
  EventSink sink{&r.subs, &push, &outbox};
  // Firing only places the event in the outbox; the registry hears of it when flush gets the lock.
  fire_interaction_event(sink, "select", "a", "s:b");
  fire_interaction_event(sink, "deselect", "a", "s:b");

  // Another thread holds the lock: the frame's one attempt gives up at once.
  std::atomic<bool> held = false, release = false;
  std::thread holder([&] {
    // The guard lives until the lambda returns, and `held` is set only once the lock is taken, so
    // the flush below is sure to meet a locked registry.
    auto w = r.subs->write();
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // `release` is set only after this call, so a flush that waited for the lock would hang the
  // test. The failed attempt must leave both events in place.
  EXPECT_EQ(outbox.flush(r.subs, &push), 0u);
  EXPECT_EQ(outbox.waiting().size(), 2u);
  release = true;
  // Setting `release` does not yet free the lock; joining guarantees that the guard is gone before
  // the next flush.
  holder.join();

  EXPECT_EQ(outbox.flush(r.subs, &push), 2u);
  EXPECT_TRUE(outbox.waiting().empty());
  // The events arrive in the order they were fired, despite the failed first attempt.
  EXPECT_EQ(r.poll(), (std::vector<std::string>{"select a", "deselect a"}));
  // The push work items went to the application's channel, one per event for the one subscriber.
  for (const char* type : {"select", "deselect"}) {
    auto got = receiver.try_recv();
    ASSERT_TRUE(got) << type;
    EXPECT_EQ(got->subscriber_id, "t");
    EXPECT_EQ(got->events.back()->event_type, type);
  }

  // Nothing is flushed in between, so 300 events meet a capacity of 256: the oldest 44, targets
  // "0" to "43", are dropped and "44" is at the front.
  for (int i = 0; i < 300; ++i) fire_interaction_event(sink, "select", std::to_string(i), "k");
  EXPECT_EQ(outbox.waiting().size(), InteractionOutbox::kOutboxCapacity);
  EXPECT_EQ(outbox.waiting().front().target, "44");
  EXPECT_EQ(outbox.dropped(), 44u);

  // Without a registry nothing is kept: no one would ever hear it.
  InteractionOutbox none;
  fire_interaction_event(EventSink{nullptr, nullptr, &none}, "select", "a", "k");
  EXPECT_TRUE(none.waiting().empty());
}

TEST(TransitionVeilTest, FadesFrom80ToNothingIn350ms) {
  struct Case {
    double elapsed;
    std::optional<std::uint8_t> alpha;
  };
  // The fade is not linear: at 0.1 s the expected 29 fits 80 × (1 − 0.1/0.35)³ ≈ 29.2, where a
  // straight line would give about 57. At 0.349 s there is still a veil, of alpha 0; from 0.35 s
  // on there is none.
  for (const Case& c : {Case{0, 80}, Case{0.1, 29}, Case{0.349, 0}, Case{0.35, std::nullopt}, Case{5, std::nullopt}})
    EXPECT_EQ(veil_alpha(c.elapsed), c.alpha) << c.elapsed;
}

TEST(MemoryIdTest, PurposesAndKeysNeverShareAnId) {
  EXPECT_NE(memory_id(MemoryPurpose::Camera, "a"), memory_id(MemoryPurpose::Interaction, "a"));
  EXPECT_NE(memory_id(MemoryPurpose::Camera, "a"), memory_id(MemoryPurpose::Camera, "b"));
  // The id must be the same on every call, or state stored in one frame would not be found in the
  // next.
  EXPECT_EQ(memory_id(MemoryPurpose::Camera, "a"), memory_id(MemoryPurpose::Camera, "a"));
}

// ---- parameter strip ----

compiler::GrammarExpr line_grammar() {
  compiler::GrammarExpr g;
  g.geometry = compiler::GeometryType::Line;
  // "y" comes first and "x" appears twice, so a lookup must go by variable name, not position, and
  // has to settle which "x" counts.
  g.scales = {{"y", compiler::ScaleType::Log}, {"x", compiler::ScaleType::Sqrt}, {"x", compiler::ScaleType::Log}};
  return g;
}

TEST(ParameterStripTest, DefaultsAndNames) {
  ParamOverrides d = default_overrides(line_grammar());
  EXPECT_FALSE(d.active);
  EXPECT_EQ(d.geometry, compiler::GeometryType::Line);
  EXPECT_EQ(d.x_scale, compiler::ScaleType::Sqrt);  // the first "x"
  EXPECT_EQ(d.y_scale, compiler::ScaleType::Log);
  // A grammar without scales falls back to linear.
  EXPECT_EQ(default_overrides({}).x_scale, compiler::ScaleType::Linear);
  // "?" stands for a value that has no name among the strip's choices.
  EXPECT_EQ(choice_name(compiler::GeometryType::Ribbon), "?");
  EXPECT_EQ(choice_name(compiler::GeometryType::Bar), "Bar");
  EXPECT_EQ(choice_name(compiler::CoordinateSystem::Geographic), "?");
  EXPECT_EQ(choice_name(compiler::ScaleType::Temporal), "?");
  EXPECT_EQ(choice_name(compiler::ScaleType::Categorical), "Categorical");
}

types::DataBinding series() {
  return types::DataBinding::TimeSeries{"ts", "L", "t", "v", "u", {0, 1, 2, 3}, {1, 3, 2, 4}};
}

TEST(ParameterStripTest, RecompilesTheChannelOnlyWhileActive) {
  const types::DataBinding data = series();
  const compiler::GrammarExpr stored = line_grammar();
  ParamOverrides o = default_overrides(stored);
  // Inactive overrides yield no plan even though the channel is present.
  EXPECT_FALSE(recompile_with(o, {stored, &data}));
  o.active = true;
  o.geometry = compiler::GeometryType::Bar;
  o.x_scale = compiler::ScaleType::Categorical;
  EXPECT_FALSE(recompile_with(o, {stored, nullptr})) << "no channel, nothing to recompile";
  auto plan = recompile_with(o, {stored, &data});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->grammar.geometry, compiler::GeometryType::Bar);
  // Neither stored "x" scale, square root or logarithmic, may survive into the plan.
  for (const auto& s : plan->grammar.scales) {
    if (s.variable == "x") {
      EXPECT_EQ(s.scale_type, compiler::ScaleType::Categorical);
    }
  }
  // Shows that a scene was really compiled from the data, beyond the grammar being changed.
  EXPECT_GT(plan->scene.total_primitives(), 0u);
}

TEST(ParameterStripTest, ControlsChoicesResetAndHiding) {
  compiler::GrammarExpr stored = line_grammar();
  // A geometry with no name in the strip, so its combo shows "?" until another is chosen.
  stored.geometry = compiler::GeometryType::Ribbon;
  const types::DataBinding data = series();
  desktop::HeadlessFrames h({900, 500});
  std::optional<compiler::RenderPlan> plan;
  auto body = [&](desktop::Ui& ui) {
    // Reassigned every frame, so `plan` tells what the strip returned in the latest one.
    ui.central_panel([&](desktop::Ui& ui) { plan = render_parameter_strip(ui, {stored, &data}, "s:b"); });
  };
  // The shown values in journal order: geometry, coordinate, x scale, y scale.
  auto faces = [&] {
    std::vector<std::string> v;
    for (const auto& c : of_kind(h.journal(), "combo")) v.push_back(c["value"]);
    return v;
  };
  h.run(body);
  EXPECT_TRUE(faces().empty()) << "hidden at first";
  EXPECT_FALSE(plan);
  ASSERT_TRUE(click_on(h, body, "button", "Controls"));
  EXPECT_EQ(faces(), (std::vector<std::string>{"?", "Cartesian", "Sqrt", "Log"}));
  EXPECT_FALSE(plan) << "shown but not yet chosen";

  // Choosing the coordinate already shown still puts the overrides in force.
  ASSERT_TRUE(click_on(h, body, "combo", "##coord"));
  ASSERT_TRUE(click_on(h, body, "selectable", "Cartesian"));
  ASSERT_TRUE(plan);
  // Choosing one control leaves the others alone: the geometry is still the unnamed one.
  EXPECT_EQ(faces(), (std::vector<std::string>{"?", "Cartesian", "Sqrt", "Log"}));

  ASSERT_TRUE(click_on(h, body, "combo", "##geometry"));
  ASSERT_TRUE(click_on(h, body, "selectable", "Bar"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->grammar.geometry, compiler::GeometryType::Bar);
  ASSERT_TRUE(click_on(h, body, "combo", "##coord"));
  ASSERT_TRUE(click_on(h, body, "selectable", "Polar"));
  EXPECT_EQ(faces()[1], "Polar");

  // Reset: the binding's own values again, still in force.
  ASSERT_TRUE(click_on(h, body, "button", "Reset"));
  EXPECT_EQ(faces(), (std::vector<std::string>{"?", "Cartesian", "Sqrt", "Log"}));
  // Unlike hiding, a reset still returns a plan, now built from the stored values.
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->grammar.coordinate, compiler::CoordinateSystem::Cartesian);

  // Hiding suspends the overrides without forgetting them.
  ASSERT_TRUE(click_on(h, body, "combo", "##geometry"));
  // Picks a value that differs from the stored geometry, so that finding Bar after hiding and
  // showing proves it was remembered.
  ASSERT_TRUE(click_on(h, body, "selectable", "Bar"));
  ASSERT_TRUE(click_on(h, body, "button", "Hide controls"));
  EXPECT_FALSE(plan);
  ASSERT_TRUE(click_on(h, body, "button", "Controls"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->grammar.geometry, compiler::GeometryType::Bar);
}

}  // namespace
}  // namespace orvane::ui::viewer
