// The AI interaction adapter: which "ai." events become which commands, and what each command
// does to the window's perspective.

#include <gtest/gtest.h>

#include "orvane/interaction/perspective.hpp"
#include "orvane/ipc/interaction_event.hpp"
#include "orvane/ui/app/ai_adapter.hpp"
#include "orvane/ui/viewer/interaction_bridge.hpp"
#include "orvane/viz/interaction.hpp"
#include "orvane/viz/limits.hpp"

namespace orvane::ui::app {
namespace {

// The timestamp is fixed and the remaining fields keep their defaults, so two events here differ
// only in type and targets.
ipc::InteractionEventNotification event(std::string type, std::vector<std::string> targets = {}) {
  ipc::InteractionEventNotification e;
  e.event_type = std::move(type);
  e.targets = std::move(targets);
  e.timestamp = "2026-01-01T00:00:00Z";
  return e;
}

// A registry holding the adapter's subscriber with every type let through, fed `events`.
std::vector<AiInteractionCommand> polled(const std::vector<ipc::InteractionEventNotification>& events) {
  viz::InteractionSubscriberRegistry registry;
  // The subscription comes before the broadcasts, so the events have a queue to wait in; the
  // adapter then polls under the same id.
  registry.subscribe(std::string(AiAdapter::kSubscriberId));
  for (const auto& e : events) registry.broadcast(e);
  AiAdapter ai = AiAdapter::new_deferred();
  ai.poll(registry);
  EXPECT_TRUE(registry.poll(AiAdapter::kSubscriberId).empty()) << "the poll drains the registry's queue";
  // Asking for kMaxPending lifts the per-frame share that a plain take() keeps to, so no command
  // is left behind.
  return ai.take(AiAdapter::kMaxPending);
}

// The id an applied command gives a target: the "ai" namespace with the target as a JSON string.
interaction::DataObjectId ai_object(const std::string& target) {
  return interaction::DataObjectId::make("ai", nlohmann::json(target));
}

TEST(AiAdapter, EventsBecomeCommandsByTheirExactType) {
  // Focus and navigate use the first target and give no command without one, while a select
  // without targets still gives a command, the one that clears the selection. Repeats pass through
  // here unchanged; they are folded when the command is applied. The type is compared with its
  // case.
  const struct {
    ipc::InteractionEventNotification in;
    std::vector<AiInteractionCommand> out;
  } cases[] = {
      {event("ai.focus", {"x", "y"}), {AiFocus{"x"}}},
      {event("ai.focus"), {}},
      {event("ai.select", {"a", "b", "a"}), {AiSelect{{"a", "b", "a"}}}},
      {event("ai.select"), {AiSelect{}}},
      {event("ai.deselect", {"ignored"}), {AiDeselect{}}},
      {event("ai.highlight", {"h"}), {AiHighlight{{"h"}, 0}}},
      {event("ai.navigate", {"home", "away"}), {AiNavigate{"home"}}},
      {event("ai.navigate"), {}},
      {event("ai.zoom", {"z"}), {}},
      {event("select", {"s"}), {}},
      {event("AI.SELECT", {"s"}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(polled({c.in}), c.out) << c.in.event_type;
  EXPECT_EQ(debug_string(AiFocus{"x"}), "Focus { target: \"x\" }");
  EXPECT_EQ(debug_string(AiDeselect{}), "Deselect");
  EXPECT_EQ(debug_string(AiHighlight{{"a"}, 0}), "Highlight { targets: [\"a\"], duration_ms: 0 }");
}

TEST(AiAdapter, CommandsChangeTheBridgesPerspective) {
  viewer::PlendraInteractionBridge bridge;
  interaction::Perspective& p = *bridge.perspective();
  // "old" is selected first to show that a select replaces the selection instead of adding to it.
  p.add_to_selection(ai_object("old"));

  AiAdapter::apply_command(bridge, AiSelect{{"a", "b", "a"}});
  EXPECT_EQ(p.selection, (std::vector<interaction::DataObjectId>{ai_object("a"), ai_object("b")}));
  EXPECT_FALSE(p.focus);

  AiAdapter::apply_command(bridge, AiFocus{"b"});
  AiAdapter::apply_command(bridge, AiHighlight{{"a"}, 0});
  AiAdapter::apply_command(bridge, AiNavigate{"a"});
  // The navigation went to "a" after the focus on "b", so this also shows that navigating does not
  // move the focus.
  EXPECT_EQ(p.focus, ai_object("b"));
  EXPECT_EQ(p.selection.size(), 2u) << "focus, highlight and navigation leave the selection";

  AiAdapter::apply_command(bridge, AiSelect{});
  EXPECT_TRUE(p.selection.empty());
  // A select without targets clears the selection and keeps the focus; the deselect below clears
  // both.
  EXPECT_EQ(p.focus, ai_object("b"));
  AiAdapter::apply_command(bridge, AiSelect{{"c"}});
  AiAdapter::apply_command(bridge, AiDeselect{});
  EXPECT_TRUE(p.selection.empty());
  EXPECT_FALSE(p.focus);
}

// A selection of a hundred thousand targets (refused where a request comes in) costs the window
// no more than the cap's worth: the first targets up to it, each repeat selected once.
TEST(AiAdapter, ASelectionAppliesAtMostTheCapOfTargets) {
  viewer::PlendraInteractionBridge bridge;
  const interaction::Perspective& p = *bridge.perspective();
  std::vector<std::string> targets;
  // The names run from 0 to 59999 and then start again, so a cap of up to 60,000 meets only
  // distinct names: the selection fills to the cap and ends with the name one below it.
  for (int i = 0; i < 100'000; ++i) targets.push_back(std::to_string(i % 60'000));
  AiAdapter::apply_command(bridge, AiSelect{targets});
  ASSERT_EQ(p.selection.size(), viz::kMaxInteractionTargets);
  EXPECT_EQ(p.selection.front(), ai_object("0"));
  EXPECT_EQ(p.selection.back(), ai_object(std::to_string(viz::kMaxInteractionTargets - 1)));

  targets.assign(viz::kMaxInteractionTargets, "same");
  // The cap counts targets read, not objects selected: "other" stands at the last place within it
  // and is still selected, though all the places before it fold into one object.
  targets.back() = "other";
  AiAdapter::apply_command(bridge, AiSelect{targets});
  EXPECT_EQ(p.selection, (std::vector<interaction::DataObjectId>{ai_object("same"), ai_object("other")}));
}

TEST(AiAdapter, PendingCommandsAreBoundedAndTakenInFrameShares) {
  viz::InteractionSubscriberRegistry registry;
  registry.subscribe(std::string(AiAdapter::kSubscriberId));
  AiAdapter ai = AiAdapter::new_deferred();
  // More than the registry keeps per subscriber reach the adapter over several polls.
  for (int round = 0; round < 3; ++round) {
    // Each name is unique across the rounds; the last one sent is 2 * 1000 + 599 = 2599.
    for (std::size_t i = 0; i < 600; ++i) registry.broadcast(event("ai.select", {std::to_string(round * 1000 + i)}));
    ai.poll(registry);
  }
  EXPECT_EQ(ai.pending().size(), AiAdapter::kMaxPending);
  // Of the 1,800 events sent, those beyond kMaxPending are counted as dropped by the adapter, so
  // the registry lost none of a round's 600.
  EXPECT_EQ(ai.dropped(), 3 * 600 - AiAdapter::kMaxPending);
  EXPECT_EQ(std::get<AiSelect>(ai.pending().back()).targets, std::vector<std::string>{"2599"}) << "the newest stay";
  EXPECT_EQ(ai.take().size(), AiAdapter::kPerFrame);
  EXPECT_EQ(ai.pending().size(), AiAdapter::kMaxPending - AiAdapter::kPerFrame);
}

}  // namespace
}  // namespace orvane::ui::app
