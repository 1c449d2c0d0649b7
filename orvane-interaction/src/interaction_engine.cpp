/*
 * Turns batches of sensor events into interaction results and keeps the state of the registered
 * perspectives up to date. For each event the adapters propose an intent, the inverse pipelines
 * resolve its target to a data object, and apply changes the perspective named in the context.
 * Events injected from peers alter the synchronised perspectives at once, but their results wait
 * in a bounded queue that the next process_events call empties. Adapters and pipelines have to be
 * registered beforehand, since without an adapter a sensor event yields no result.
 */
#include "orvane/interaction/interaction_engine.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/core/log/log.hpp"

namespace orvane::interaction {

namespace sn = sensor;
using Dir = NavigationDirection::Kind;

InteractionEngine::InteractionEngine(MonoClock clock) : clock_(std::move(clock)) {}

// Registration order is priority: process_events asks the adapters in turn and stops at the first
// that returns an intent. The log line comes first because the adapter is moved from afterwards.
void InteractionEngine::register_adapter(InputAdapterImpl adapter) {
  core::log::debug("orvane::interaction", "Registered input adapter: {} ({})", adapter.name(), display_text(adapter.modality()));
  adapters_.push_back(std::move(adapter));
}

// Holds one pipeline per modality, so registering a second one for the same modality replaces the
// first. The key is read before the pipeline is moved into the map.
void InteractionEngine::register_inverse(InversePipelineImpl pipeline) {
  const OutputModality m = pipeline.modality();
  core::log::debug("orvane::interaction", "Registered inverse pipeline for {}", to_string(m));
  inverse_pipelines_.insert_or_assign(m, std::move(pipeline));
}

// Overwrites whatever id the caller had set with the engine's own counter; the returned value is
// the one to use for lookups and in InteractionContext.
std::uint64_t InteractionEngine::add_perspective(Perspective perspective) {
  const std::uint64_t id = next_perspective_id_++;
  perspective.id = id;
  perspectives_.insert_or_assign(id, std::move(perspective));
  return id;
}

// Returns a pointer to the engine's own entry, not a copy, or nullptr for an unknown id.
const Perspective* InteractionEngine::perspective(std::uint64_t id) const {
  const auto it = perspectives_.find(id);
  return it == perspectives_.end() ? nullptr : &it->second;
}

std::vector<const Perspective*> InteractionEngine::perspectives() const {
  std::vector<const Perspective*> out;
  out.reserve(perspectives_.size());
  for (const auto& [id, p] : perspectives_) out.push_back(&p);
  return out;
}

InversePipelineImpl* InteractionEngine::inverse_pipeline(OutputModality m) {
  const auto it = inverse_pipelines_.find(m);
  return it == inverse_pipelines_.end() ? nullptr : &it->second;
}

namespace {
// PointerMove, Click, Scroll, KeyPress, SwitchPress and the kinds 11 to 16.
bool passes_filter(const sn::SensorEvent& e) {
  // Works on variant indices, so reordering the alternatives of SensorEvent changes what gets
  // through. Index 4, indices 6 to 10 and everything above 16 are dropped before an adapter sees
  // them.
  const std::size_t k = e.index();
  return k <= 3 || k == 5 || (k >= 11 && k <= 16);
}
}  // namespace

// Yields at most one id. A DataRow target already names its object and needs no pipeline.
// Otherwise each non-null pipeline first tries the target itself, then resolves the raw event and
// tries that outcome; the first id found wins. Intents without a target, and targets nobody can
// place, give an empty list.
std::vector<DataObjectId> InteractionEngine::resolve_targets(const InteractionIntent& intent, const sn::SensorEvent& e,
                                                             const InteractionContext& ctx) const {
  const InteractionTarget* t = target_of(intent);
  if (!t) return {};
  if (const auto* row = std::get_if<target::DataRow>(t)) return {row->id};
  for (const auto& [modality, pipeline] : inverse_pipelines_) {
    if (pipeline.is_null()) continue;
    if (auto id = pipeline.resolve_to_data_id(*t)) return {std::move(*id)};
    if (const auto resolved = pipeline.resolve(e, ctx))
      if (auto id = pipeline.resolve_to_data_id(*resolved)) return {std::move(*id)};
  }
  return {};
}

// Copies the selection to the other perspectives that share selections, provided the source shares
// its own. The at() lookup throws for an unknown id, so the caller must have checked it, as apply
// does.
void InteractionEngine::share_selection(std::uint64_t from) {
  const Perspective& source = perspectives_.at(from);
  if (!shares_selection(source.sync)) return;
  for (auto& [id, p] : perspectives_)
    if (id != from && shares_selection(p.sync)) p.selection = source.selection;
}

// Select, Navigate, Focus and Dismiss change state here; the other intents pass through with no
// change recorded. An unknown perspective id is ignored.
void InteractionEngine::apply(const InteractionIntent& intent, const std::vector<DataObjectId>& resolved,
                              std::uint64_t perspective_id, std::vector<StateChange>& changes) {
  const auto it = perspectives_.find(perspective_id);
  if (it == perspectives_.end()) return;
  Perspective& p = it->second;
  if (const auto* sel = std::get_if<intent::Select>(&intent)) {
    switch (sel->mode) {
      case SelectionMode::Replace: p.selection = resolved; break;
      case SelectionMode::Add:
        for (const auto& id : resolved) p.add_to_selection(id);
        break;
      case SelectionMode::Remove: p.selection.erase(resolved); break;
      case SelectionMode::Toggle:
        for (const auto& id : resolved) p.toggle_selection(id);
        break;
    }
    // Recorded after the update, so the entry carries the resulting selection rather than the
    // difference.
    changes.push_back(change::SelectionChanged{p.selection});
    share_selection(perspective_id);
  } else if (const auto* nav = std::get_if<intent::Navigate>(&intent)) {
    auto& v = p.viewport;
    // Dividing by zoom keeps the movement on screen even: magnitude 1 moves 10 units at zoom 1 but
    // 5 at zoom 2.
    const double step = nav->magnitude * 10.0 / v.zoom;
    // A value that would stop being finite stays as it was.
    const auto set = [](double& value, double next) {
      if (std::isfinite(next)) value = next;
    };
    // Computes 1 + 0.1 * magnitude, so magnitude 1 zooms in by a factor of 1.1. Out divides by the
    // same factor, which makes it undo In.
    const double factor = std::fma(0.1, nav->magnitude, 1.0);
    switch (nav->direction.kind) {
      case Dir::Up: set(v.y, v.y + step); break;
      case Dir::Down: set(v.y, v.y - step); break;
      case Dir::Right: set(v.x, v.x + step); break;
      case Dir::Left: set(v.x, v.x - step); break;
      case Dir::In: set(v.zoom, v.zoom * factor); break;
      case Dir::Out: set(v.zoom, v.zoom / factor); break;
      default: break;
    }
    // Going in from zoom 95 with magnitude 1 would give 104.5 and is held at 100. The lower bound
    // keeps zoom above zero, which the step division relies on.
    if (nav->direction.kind == Dir::In || nav->direction.kind == Dir::Out) v.zoom = std::clamp(v.zoom, 0.1, 100.0);
    changes.push_back(change::ViewChanged{v.x, v.y, v.zoom});
  } else if (std::holds_alternative<intent::Focus>(intent)) {
    // An empty resolution clears the focus.
    p.focus = resolved.empty() ? std::nullopt : std::optional<DataObjectId>(resolved.front());
    changes.push_back(change::FocusChanged{p.focus});
  } else if (std::holds_alternative<intent::Dismiss>(intent)) {
    p.selection.clear();
    p.focus.reset();
    changes.push_back(change::SelectionChanged{});
    changes.push_back(change::FocusChanged{});
  }
}

std::vector<InteractionResult> InteractionEngine::process_events(const std::vector<sn::SensorEvent>& events,
                                                                 const InteractionContext& ctx) {
  std::vector<InteractionResult> results;
  for (const sn::SensorEvent& e : events) {
    if (!passes_filter(e)) continue;
    std::optional<InteractionIntent> intent;
    for (const auto& adapter : adapters_)
      if ((intent = adapter.translate(e, ctx))) break;
    if (!intent) continue;
    // From here on the intent lives in r, since the local one has been moved from; targets and
    // changes are filled in by the next two calls.
    InteractionResult r{std::move(*intent), {}, {}, ctx.perspective_id, 0};
    r.targets = resolve_targets(r.intent, e, ctx);
    apply(r.intent, r.targets, ctx.perspective_id, r.state_changes);
    r.timestamp_ms = clock_.elapsed_ms();
    results.push_back(std::move(r));
  }
  // Queued peer results follow the local ones and also take part in the adapter feedback below.
  for (auto& queued : pending_ipc_results_) results.push_back(std::move(queued));
  pending_ipc_results_.clear();

  // Feeds results back into the adapters once the whole batch is translated, so the new adapter
  // state affects the next batch, not this one. Where several results set the same field, the last
  // one stands.
  for (const InteractionResult& r : results) {
    for (auto& adapter : adapters_) {
      if (auto* ptr = std::get_if<PointerAdapter>(&adapter.get())) {
        if (const auto* focus = std::get_if<intent::Focus>(&r.intent))
          if (const auto* region = std::get_if<target::Region>(&focus->target))
            ptr->last_position = {static_cast<float>(region->bounds.min_x), static_cast<float>(region->bounds.min_y)};
      } else if (auto* sw = std::get_if<SwitchInputAdapter>(&adapter.get())) {
        if (!sw->two_switch) sw->awaiting_select = std::holds_alternative<intent::Navigate>(r.intent);
      }
    }
  }
  return results;
}

// Updates the perspectives that share selections, then queues a result for the next process_events
// call. Focus takes the first target and is cleared by an empty list; select takes the list as it
// is. These updates copy the targets and must run before the move into the result.
void InteractionEngine::inject_ipc_event(InteractionEvent event) {
  // A peer may send any number of targets; only the first ones are kept.
  if (event.targets.size() > kMaxInjectedTargets) event.targets.resize(kMaxInjectedTargets);
  if (!perspectives_.empty()) {
    if (event.event_type == "focus") {
      for (auto& [id, p] : perspectives_)
        if (shares_selection(p.sync))
          p.focus = event.targets.empty() ? std::nullopt : std::optional<DataObjectId>(event.targets.front());
    } else if (event.event_type == "select") {
      for (auto& [id, p] : perspectives_)
        if (shares_selection(p.sync)) p.selection = event.targets;
    }
  }
  InteractionResult r{intent::Select{target::Current{}, SelectionMode::Replace}, std::move(event.targets), {},
                      event.perspective_id, clock_.elapsed_ms()};
  pending_ipc_results_.push_back(std::move(r));
  while (pending_ipc_results_.size() > kMaxPendingIpcResults) pending_ipc_results_.pop_front();
}

}  // namespace orvane::interaction
