#pragma once
// How a painted binding answers the pointer, in the single view and in every gallery card:
// hover shows a tooltip, a click toggles the element's selection and tells the subscribers,
// highlights go on top of the scene, and a binding a stream update recompiled is briefly veiled.
//
// Events for the subscribers wait in an outbox (at most kOutboxCapacity, the oldest dropped)
// that a frame tries to deliver once, without waiting for the registry's lock: a slow IPC client
// never stalls a frame, and an event lost to a busy registry is not lost, only late.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/runtime/channel_fwd.hpp"
#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/ipc/interaction_event.hpp"
#include "orvane/paint/scene_interaction.hpp"
#include "orvane/paint/scene_painter.hpp"
#include "orvane/viz/shared_state.hpp"

namespace orvane::ui::viewer {

/// The application's push-delivery channel (the same type the IPC side sends on).
using PushSender = core::DropOldestSender<ipc::CallbackDispatch>;

/// Purposes of the per-binding memory entries; the id of an entry is its purpose and the key.
enum class MemoryPurpose : std::uint8_t {
  Camera, Interaction, TransitionStart, CardFirstSeen, StripVisible, StripParams, ComboOpen, GalleryScroll, Outbox,
  CardScenes, GalleryFocus, CardPaints
};
std::uint32_t memory_id(MemoryPurpose purpose, std::string_view key);

constexpr desktop::Color32 kSelectBlue{100, 180, 255, 255};

struct OutboxEvent {
  std::string intent;
  std::string target;
  std::string grammar_id;
  bool operator==(const OutboxEvent&) const = default;
};

class InteractionOutbox {
 public:
  static constexpr std::size_t kOutboxCapacity = 256;
  void push(OutboxEvent e);
  /// One attempt without waiting: when the lock is free (a poisoned lock is used as it is),
  /// every waiting event goes to the registry in order and the push work items go to `push`
  /// when given; otherwise everything waits for the next frame. The number delivered.
  std::size_t flush(const viz::SharedInteractionSubscribers& registry, const PushSender* push);
  const std::deque<OutboxEvent>& waiting() const { return events_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::deque<OutboxEvent> events_;
  std::uint64_t dropped_ = 0;
};

/// Where a frame's events go: the registry and push channel (either may be absent) and the
/// outbox kept in the window's memory.
struct EventSink {
  const viz::SharedInteractionSubscribers* registry = nullptr;
  const PushSender* push = nullptr;
  InteractionOutbox* outbox = nullptr;
};

/// The outbox of the window (one for every view).
InteractionOutbox& window_outbox(desktop::Ui& ui);

/// Queues one event {intent, [target], key} when there is a registry to hear it.
void fire_interaction_event(const EventSink& sink, std::string_view event, std::string_view target,
                            std::string_view key);

/// Hover: records what lies under the pointer and shows its tooltip; in a gallery card a
/// selected element's tooltip says so.
void hover_step(desktop::Ui& ui, const desktop::Response& response, const paint::FrameHitMap& hits,
                paint::SceneInteractionState& state, bool mark_selected);
/// Click: toggles the element's selection ("select" / "deselect"), or clears the selection on
/// empty space ("deselect" of "*").
void click_step(const desktop::Response& response, const paint::FrameHitMap& hits,
                paint::SceneInteractionState& state, std::string_view key, const EventSink& sink);

/// Outlines the selected elements and tints the hovered one.
void draw_selection_overlays(desktop::Painter& painter, const paint::FrameHitMap& hits,
                             const paint::SceneInteractionState& state);

/// The veil's alpha byte `elapsed` seconds after it started, or nothing once it has ended.
std::optional<std::uint8_t> veil_alpha(double elapsed);
/// Paints the veil over `area` while it runs; true while it runs.
bool handle_transition_animation(desktop::Ui& ui, desktop::Painter& painter, desktop::Rect area,
                                 bool has_previous_scene, std::string_view key);

}  // namespace orvane::ui::viewer
