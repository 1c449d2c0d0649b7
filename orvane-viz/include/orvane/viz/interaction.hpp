#pragma once
// Peers that want to hear about interactions with the visualizations. Each subscriber has a
// queue it empties by polling; one with a callback method also yields a push work item per
// event, which the caller hands to push delivery (the registry does no I/O). One broadcast event
// is stored once and shared by every queue and work item it reaches.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/ipc/interaction_event.hpp"
#include "orvane/viz/records.hpp"

namespace orvane::viz {

using SharedInteractionEvent = std::shared_ptr<const ipc::InteractionEventNotification>;

struct InteractionSubscriber {
  std::deque<SharedInteractionEvent> pending;  // oldest first, at most kMaxQueuedInteractionEvents
  std::vector<std::string> event_filter;       // empty: every event type
  std::optional<std::string> callback_method;
  std::optional<std::string> callback_socket;
  std::uint64_t order = 0;  // subscription order, for eviction at the cap
};

struct PendingCallback {
  std::string subscriber_id;
  std::string callback_method;
  std::vector<SharedInteractionEvent> events;
};

/// SipHash-1-3 with a zero key of the id's bytes followed by 0xFF.
std::uint64_t perspective_id(std::string_view grammar_id);
/// "2023-11-14T22:13:20Z": whole seconds, UTC.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

class InteractionSubscriberRegistry {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  InteractionSubscriberRegistry();
  explicit InteractionSubscriberRegistry(WallClock clock);

  bool subscribe(std::string subscriber_id);
  /// True when the id was new; a repeated id changes nothing (the first registration wins). At
  /// kMaxInteractionSubscribers the oldest subscriber goes, but never one of `kept` (the
  /// process's own readers, which peers cannot subscribe again).
  bool subscribe_with_filter(std::string subscriber_id, std::vector<std::string> event_filter,
                             std::optional<std::string> callback_method, std::optional<std::string> callback_socket,
                             std::span<const std::string> kept = {});
  bool unsubscribe(std::string_view subscriber_id);
  /// The queued events, oldest first, leaving the queue empty; nothing for an unknown id.
  std::vector<ipc::InteractionEventNotification> poll(std::string_view subscriber_id);
  /// Queues the event for every subscriber whose filter passes it (dropping a full queue's
  /// oldest) and returns one work item per such subscriber with a callback method.
  std::vector<ipc::CallbackDispatch> broadcast(const ipc::InteractionEventNotification& event);
  /// One event from the request, stamped now, broadcast.
  std::pair<InteractionApplyResponse, std::vector<ipc::CallbackDispatch>> apply_interaction(
      const InteractionApplyRequest& request);
  std::vector<Perspective> perspectives() const;
  std::optional<std::string> callback_method(std::string_view subscriber_id) const;
  /// Subscribers with a callback method and queued events; nothing is drained.
  std::vector<PendingCallback> pending_callbacks() const;
  const std::unordered_map<std::string, InteractionSubscriber>& subscribers() const { return subscribers_; }

 private:
  WallClock clock_;
  std::unordered_map<std::string, InteractionSubscriber> subscribers_;
  std::uint64_t next_order_ = 0;
};

}  // namespace orvane::viz
