/*
 * Queues interaction events for each subscriber until they are polled, and lists the callbacks to
 * run for them. An applied interaction becomes a time-stamped event, passes through the broadcast
 * into the queue of each subscriber whose filter admits it, and comes back as dispatches for those
 * that named a callback method. Polling empties a queue; reading the pending callbacks does not.
 * Nothing here takes a lock, so threads sharing a registry must go through a guard such as the one
 * in shared_state.hpp.
 */
#include "orvane/viz/interaction.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "orvane/core/base/siphash.hpp"
#include "orvane/viz/limits.hpp"

namespace orvane::viz {

std::uint64_t perspective_id(std::string_view grammar_id) {
  core::SipHasher13 h(core::SipKey{});
  h.update(grammar_id);
  // 0xFF cannot occur in UTF-8 text, so it marks where the id ends. Changing it changes the ids
  // computed here.
  h.update(std::uint8_t{0xFF});
  return h.finish();
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  // Rounds towards the past, where a plain cast would round towards zero: half a second before the
  // epoch becomes -1 and prints as 1969-12-31T23:59:59Z.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

InteractionSubscriberRegistry::InteractionSubscriberRegistry()
    : InteractionSubscriberRegistry([] { return std::chrono::system_clock::now(); }) {}
InteractionSubscriberRegistry::InteractionSubscriberRegistry(WallClock clock) : clock_(std::move(clock)) {}

bool InteractionSubscriberRegistry::subscribe(std::string subscriber_id) {
  return subscribe_with_filter(std::move(subscriber_id), {}, std::nullopt, std::nullopt);
}

bool InteractionSubscriberRegistry::subscribe_with_filter(std::string subscriber_id,
                                                          std::vector<std::string> event_filter,
                                                          std::optional<std::string> callback_method,
                                                          std::optional<std::string> callback_socket,
                                                          std::span<const std::string> kept) {
  // An id already subscribed keeps its queue, filter and callback; the new arguments are dropped.
  if (subscribers_.contains(subscriber_id)) return false;
  if (subscribers_.size() >= kMaxInteractionSubscribers) {
    // end() stands for "no candidate yet". The lowest order number is the longest-standing
    // subscriber, and its queued events go with it.
    auto oldest = subscribers_.end();
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
      if (std::find(kept.begin(), kept.end(), it->first) != kept.end()) continue;
      if (oldest == subscribers_.end() || it->second.order < oldest->second.order) oldest = it;
    }
    // Only kept subscribers at the cap: they are few, so the new one joins them.
    if (oldest != subscribers_.end()) subscribers_.erase(oldest);
  }
  subscribers_.emplace(std::move(subscriber_id),
                       InteractionSubscriber{{}, std::move(event_filter), std::move(callback_method),
                                             std::move(callback_socket), next_order_++});
  return true;
}

bool InteractionSubscriberRegistry::unsubscribe(std::string_view subscriber_id) {
  return subscribers_.erase(std::string(subscriber_id)) > 0;
}

// An unknown id and an empty queue both give an empty list. Events are copied out because other
// queues and dispatches may share the same object.
std::vector<ipc::InteractionEventNotification> InteractionSubscriberRegistry::poll(std::string_view subscriber_id) {
  std::vector<ipc::InteractionEventNotification> out;
  const auto it = subscribers_.find(std::string(subscriber_id));
  if (it == subscribers_.end()) return out;
  out.reserve(it->second.pending.size());
  for (const auto& e : it->second.pending) out.push_back(*e);
  it->second.pending.clear();
  return out;
}

// An empty filter admits every event type. A subscriber with a callback method gets the event
// twice over, in its queue and in a dispatch, so running the callback does not spare it the poll.
// A full queue loses its oldest event to make room.
std::vector<ipc::CallbackDispatch> InteractionSubscriberRegistry::broadcast(
    const ipc::InteractionEventNotification& event) {
  std::vector<ipc::CallbackDispatch> dispatches;
  const auto shared = std::make_shared<const ipc::InteractionEventNotification>(event);
  for (auto& [id, sub] : subscribers_) {
    if (!sub.event_filter.empty() &&
        std::find(sub.event_filter.begin(), sub.event_filter.end(), event.event_type) == sub.event_filter.end())
      continue;
    if (sub.pending.size() >= kMaxQueuedInteractionEvents) sub.pending.pop_front();
    sub.pending.push_back(shared);
    if (sub.callback_method)
      dispatches.push_back(ipc::CallbackDispatch{id, *sub.callback_method, {shared}, sub.callback_socket});
  }
  return dispatches;
}

std::pair<InteractionApplyResponse, std::vector<ipc::CallbackDispatch>> InteractionSubscriberRegistry::apply_interaction(
    const InteractionApplyRequest& request) {
  ipc::InteractionEventNotification event;
  event.event_type = request.intent;
  event.targets = request.targets;
  // Before the epoch the clock reads as the epoch itself.
  event.timestamp = rfc3339_utc(std::max(clock_(), std::chrono::system_clock::time_point{}));
  if (request.grammar_id) event.perspective_id = perspective_id(*request.grammar_id);
  auto dispatches = broadcast(event);
  // Counted before the dispatches are moved out. The last number counts callbacks, not queues
  // reached: three matching subscribers, one of them with a callback method, give 1.
  InteractionApplyResponse response{true, request.targets.size(), dispatches.size()};
  return {response, std::move(dispatches)};
}

std::vector<Perspective> InteractionSubscriberRegistry::perspectives() const {
  return {Perspective{"default_plendra", {"gui"}, {}, "shared_selection"}};
}

// Nothing is returned both for an unknown id and for a subscriber without a callback method.
std::optional<std::string> InteractionSubscriberRegistry::callback_method(std::string_view subscriber_id) const {
  const auto it = subscribers_.find(std::string(subscriber_id));
  return it == subscribers_.end() ? std::nullopt : it->second.callback_method;
}

// Leaves the queues as they are, so a second call reports the same events again until the
// subscriber polls.
std::vector<PendingCallback> InteractionSubscriberRegistry::pending_callbacks() const {
  std::vector<PendingCallback> out;
  for (const auto& [id, sub] : subscribers_)
    if (sub.callback_method && !sub.pending.empty())
      out.push_back(PendingCallback{id, *sub.callback_method, {sub.pending.begin(), sub.pending.end()}});
  return out;
}

}  // namespace orvane::viz
