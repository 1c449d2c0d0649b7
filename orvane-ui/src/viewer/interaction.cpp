/*
 * Turns pointer input over a painted scene into hover state, selections and queued events, and
 * draws the marks that show them. A view paints its scene, passes the resulting hit map to
 * hover_step and click_step, and only then to draw_selection_overlays, so that the marks follow
 * this frame's input. Clicks travel in two stages: fire_interaction_event queues them in the
 * window's outbox, and flush applies them to the registry and forwards the dispatches that come
 * back.
 */
#include "orvane/ui/viewer/interaction.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/render/animation.hpp"

namespace orvane::ui::viewer {

using desktop::Color32;

// Each mixing step can be undone on 32 bits, so for one key, purposes with different bytes never
// share an id.
std::uint32_t memory_id(MemoryPurpose purpose, std::string_view key) {
  // FNV-1a over the purpose byte and the key: the same in every window and layout.
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 16777619u;
  };
  mix(0x76);  // a base of the viewer's own, apart from the kit's ids
  mix(static_cast<unsigned char>(purpose));
  for (char c : key) mix(static_cast<unsigned char>(c));
  return h;
}

// Dropping the oldest event keeps the queue bounded while flush cannot get the registry, and the
// newest clicks survive.
void InteractionOutbox::push(OutboxEvent e) {
  if (events_.size() == kOutboxCapacity) {
    events_.pop_front();
    ++dropped_;
  }
  events_.push_back(std::move(e));
}

// Returns how many events were applied. A null `push` still applies and counts them, but their
// dispatches are discarded.
std::size_t InteractionOutbox::flush(const viz::SharedInteractionSubscribers& registry, const PushSender* push) {
  if (events_.empty() || !registry) return 0;
  std::vector<ipc::CallbackDispatch> dispatches;
  std::size_t delivered = 0;
  {
    // Only tried, so a busy registry delays the events instead of stalling the caller: they stay
    // queued for the next flush.
    auto attempt = registry->try_write();
    if (!attempt) return 0;
    auto guard = std::move(*attempt).into_inner();
    for (auto& e : events_) {
      viz::InteractionApplyRequest request{e.intent, {e.target}, e.grammar_id};
      auto [answer, items] = guard->apply_interaction(request);
      for (auto& d : items) dispatches.push_back(std::move(d));
      ++delivered;
    }
    events_.clear();
  }
  // Sent after the registry's lock is released; the channel never waits.
  if (push)
    for (auto& d : dispatches)
      if (!push->send(std::move(d))) break;
  // Counts events, not dispatches: after a failed send the remaining dispatches are dropped and
  // nothing is queued again.
  return delivered;
}

InteractionOutbox& window_outbox(desktop::Ui& ui) {
  return ui.memory().get<InteractionOutbox>(memory_id(MemoryPurpose::Outbox, ""));
}

void fire_interaction_event(const EventSink& sink, std::string_view event, std::string_view target,
                            std::string_view key) {
  if (!sink.registry || !*sink.registry || !sink.outbox) return;
  sink.outbox->push({std::string(event), std::string(target), std::string(key)});
}

void hover_step(desktop::Ui& ui, const desktop::Response& response, const paint::FrameHitMap& hits,
                paint::SceneInteractionState& state, bool mark_selected) {
  if (!response.hovered) {
    state.hovered_data_id.reset();
    state.hovered.reset();
    return;
  }
  // Hovered without a position: the previous hover is kept.
  if (!response.hover_pos) return;
  const paint::PixelProvenance* hit = hits.query(response.hover_pos->x, response.hover_pos->y);
  if (!hit) {
    state.hovered_data_id.reset();
    state.hovered.reset();
    return;
  }
  // May be empty for a mark without data; the tooltip then shows the node id.
  state.hovered_data_id = hit->data_id;
  state.hovered = *hit;
  // One tooltip window for every view, beside the pointer.
  namespace w = desktop::widgets;
  ImGui::BeginTooltip();
  w::text(ui, desktop::peer_text(hit->data_id.value_or(hit->node_id)), 11.0f, std::nullopt, true);
  w::text(ui, fmt::format("({:.2f}, {:.2f})", hit->world_position.x, hit->world_position.y),
          10.0f, desktop::Color32::rgb(140, 140, 140));
  if (mark_selected && state.is_selected(hit->data_id.value_or(""))) w::text(ui, "selected", 9.0f, kSelectBlue);
  ImGui::EndTooltip();
}

// A hit with a data id toggles it, a hit without one leaves the selection alone, and a miss clears
// everything.
void click_step(const desktop::Response& response, const paint::FrameHitMap& hits,
                paint::SceneInteractionState& state, std::string_view key, const EventSink& sink) {
  if (!response.clicked_primary() || !response.interact_pos) return;
  const paint::PixelProvenance* hit = hits.query(response.interact_pos->x, response.interact_pos->y);
  if (hit) {
    if (!hit->data_id) return;
    const bool now_selected = state.toggle_selection(*hit->data_id);
    fire_interaction_event(sink, now_selected ? "select" : "deselect", *hit->data_id, key);
    return;
  }
  // Tested before the clearing below, so that a click on empty space sends a single "*" event, and
  // only if something was selected.
  if (!state.selected.empty()) fire_interaction_event(sink, "deselect", "*", key);
  state.clear_selection();
}

void draw_selection_overlays(desktop::Painter& painter, const paint::FrameHitMap& hits,
                             const paint::SceneInteractionState& state) {
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const paint::FrameHitMap::EntryView h = hits.at(i);
    if (!h.data_id || h.data_id->empty()) continue;
    // Selection wins over hover: a mark that is both gets the outline without the tint.
    if (!state.selected.empty() && state.is_selected(*h.data_id)) {
      painter.rect_stroke(h.rect.expand(1.0f), 2.0f, 2.0f, kSelectBlue);
    } else if (state.hovered_data_id == h.data_id) {
      // Premultiplied: the colour bytes stay above alpha, so the tint brightens what lies below.
      painter.begin_premultiplied();
      painter.rect_filled(h.rect.expand(0.5f), 1.0f, {100, 180, 255, 80});
      painter.end_premultiplied();
    }
  }
}

// Fades from 80 to nothing over 0.35 s: at 0 s progress is 0 and alpha 80, at 0.175 s progress is
// 0.5, and from 0.35 s on there is no veil.
std::optional<std::uint8_t> veil_alpha(double elapsed) {
  const double progress = std::min(elapsed / 0.35, 1.0);
  // Negated so that a NaN progress also ends the veil.
  if (!(progress < 1.0)) return std::nullopt;
  const double eased = render::apply_easing(render::Easing::EaseOut, progress);
  return static_cast<std::uint8_t>(std::clamp((1.0 - eased) * 80.0, 0.0, 255.0));
}

// True while the veil is still running, which tells the caller to ask for another frame.
bool handle_transition_animation(desktop::Ui& ui, desktop::Painter& painter, desktop::Rect area,
                                 bool has_previous_scene, std::string_view key) {
  if (!has_previous_scene) return false;
  const double now = ui.time();
  const double start = ui.memory().get<double>(memory_id(MemoryPurpose::TransitionStart, key), now);
  const auto alpha = veil_alpha(now - start);
  if (!alpha) return false;
  // Truncation can reach 0 shortly before the end; there is nothing to paint, but the transition
  // still counts as running.
  if (*alpha == 0) return true;
  painter.begin_premultiplied();
  painter.rect_filled(area, 0.0f, {0, 0, 0, *alpha});
  painter.end_premultiplied();
  return true;
}

}  // namespace orvane::ui::viewer
