/*
 * Turns "ai." interaction events into typed commands and applies them to the perspective held by
 * the interaction bridge. Once a frame run_ai_step polls the subscriber registry into the
 * adapter's bounded queue, takes a batch from it and applies that batch in order. When the batch
 * held a select or deselect, the result is also shown on the graph view. Commands left in the
 * queue wait there for a later frame.
 */
#include "frame_steps.hpp"
#include "orvane/ui/app/ai_adapter.hpp"

#include <nlohmann/json.hpp>

#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/interaction/perspective.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/viewer/interaction_bridge.hpp"
#include "orvane/viz/interaction.hpp"
#include "orvane/viz/limits.hpp"

namespace orvane::ui::app {

namespace {

constexpr std::string_view kTarget = "orvane_ui::ai_adapter";
constexpr std::string_view kSource = "ai";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Moves the targets out of `event`, so the caller must not read them afterwards. Focus and
// navigate need a first target and give nothing without one; further targets are ignored. A select
// with no targets is still a command, and it empties the selection.
std::optional<AiInteractionCommand> command_of(ipc::InteractionEventNotification& event) {
  const std::string& type = event.event_type;
  auto& targets = event.targets;
  if (type == "ai.focus") {
    if (targets.empty()) return std::nullopt;
    return AiFocus{std::move(targets.front())};
  }
  if (type == "ai.select") return AiSelect{std::move(targets)};
  if (type == "ai.deselect") return AiDeselect{};
  if (type == "ai.highlight") return AiHighlight{std::move(targets), 0};
  if (type == "ai.navigate") {
    if (targets.empty()) return std::nullopt;
    return AiNavigate{std::move(targets.front())};
  }
  return std::nullopt;
}

// The source "ai" and a row key that is a JSON string are both relied on by run_ai_step when it
// looks for a node to show, so a change here must be matched there.
interaction::DataObjectId object_of(const std::string& target) {
  return interaction::DataObjectId::make(std::string(kSource), nlohmann::json(target));
}

}  // namespace

std::string debug_string(const AiInteractionCommand& command) {
  using debug_form::of;
  return std::visit(Overloaded{
                        [](const AiFocus& c) { return "Focus { target: " + of(c.target) + " }"; },
                        [](const AiSelect& c) { return "Select { targets: " + of(c.targets) + " }"; },
                        [](const AiDeselect&) { return std::string("Deselect"); },
                        [](const AiHighlight& c) {
                          return "Highlight { targets: " + of(c.targets) + ", duration_ms: " + of(c.duration_ms) + " }";
                        },
                        [](const AiNavigate& c) { return "Navigate { destination: " + of(c.destination) + " }"; },
                    },
                    command);
}

AiAdapter AiAdapter::new_deferred() {
  AiAdapter a;
  a.registry = std::make_shared<core::AsyncRwLock<viz::InteractionSubscriberRegistry>>();
  return a;
}

// The caller holds the registry's write lock for the whole call. Events that give no command are
// skipped without counting as dropped.
void AiAdapter::poll(viz::InteractionSubscriberRegistry& shared) {
  for (auto& event : shared.poll(subscriber_id)) {
    auto command = command_of(event);
    if (!command) continue;
    core::log::debug(kTarget, "AI interaction adapter: {}", debug_string(*command));
    // A full queue loses its oldest command, so the newest wishes survive. Testing for equality is
    // enough because each pass adds only one.
    if (pending_.size() == kMaxPending) {
      pending_.pop_front();
      ++dropped_;
    }
    pending_.push_back(std::move(*command));
  }
}

// Oldest first. With a limit of 8 and 3 waiting, n is 3 and the queue ends empty; with 10 waiting,
// 2 stay for the next call. The moved-from entries are still in the queue until the erase below.
std::vector<AiInteractionCommand> AiAdapter::take(std::size_t limit) {
  const std::size_t n = std::min(limit, pending_.size());
  std::vector<AiInteractionCommand> out(std::make_move_iterator(pending_.begin()),
                                        std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(n)));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

void AiAdapter::apply_command(viewer::PlendraInteractionBridge& bridge, const AiInteractionCommand& command) {
  interaction::Perspective* p = bridge.perspective();
  if (!p) return;
  std::visit(Overloaded{
                 [&](const AiFocus& c) { p->focus = object_of(c.target); },
                 [&](const AiSelect& c) {
                   // Clearing first makes a select replace the old selection instead of adding to
                   // it. The focus stays, whereas a deselect drops both.
                   p->clear_selection();
                   // Requests past the cap are refused where they come in; none is applied beyond it.
                   const std::size_t n = std::min(c.targets.size(), viz::kMaxInteractionTargets);
                   for (std::size_t i = 0; i < n; ++i) p->add_to_selection(object_of(c.targets[i]));
                 },
                 [&](const AiDeselect&) {
                   p->clear_selection();
                   p->focus.reset();
                 },
                 [](const AiHighlight&) {},
                 [](const AiNavigate&) {},
             },
             command);
}

void run_ai_step(Peers& peers, SessionsAndCards& sessions, GraphView& view, desktop::Ui& ui) {
  if (!peers.ai_adapter || !sessions.interaction_subscribers) return;
  AiAdapter& ai = *peers.ai_adapter;
  // A busy or poisoned registry skips this frame's poll; the events wait in it.
  if (auto lock = sessions.interaction_subscribers->try_write(); lock && !lock->poisoned()) ai.poll(*lock->value());
  // Runs even when the poll was skipped, since earlier frames may have left commands. The
  // registry's lock is already released here.
  const auto commands = ai.take();
  if (commands.empty()) return;
  bool selection = false;
  for (const auto& c : commands) {
    if (sessions.interaction_bridge) AiAdapter::apply_command(*sessions.interaction_bridge, c);
    selection = selection || std::holds_alternative<AiSelect>(c) || std::holds_alternative<AiDeselect>(c);
  }
  // The graph shows the agent's selection: its first object that names a node, or none.
  if (selection && sessions.interaction_bridge && view.visual_renderer) {
    // The name is copied so that the graph's read lock can end with the block below, before the
    // renderer is called. It stays empty when the graph is poisoned or no selected object names a
    // node, and the renderer's selection is then cleared.
    std::optional<std::string> node;
    {
      auto graph = view.graph->read();
      for (const auto& id : sessions.interaction_bridge->selected_data_ids()) {
        if (id.source != kSource || !id.row_key.get().is_string()) continue;
        const auto& name = id.row_key.get().get_ref<const std::string&>();
        if (!graph.poisoned() && graph.value()->get_node(name)) {
          node = name;
          break;
        }
      }
    }
    if (node) view.visual_renderer->select_node(std::string_view(*node));
    else view.visual_renderer->select_node(std::nullopt);
  }
  // Reached only when at least one command was taken, so an idle agent causes no repaints.
  ui.request_repaint();
}

}  // namespace orvane::ui::app
