/*
 * Fans sensor events out to subscribers, who collect them by polling. Each subscription has its
 * own bounded buffer: broadcast copies events into it, and poll moves them out and leaves it
 * empty. When the subscription table or a buffer is full, the oldest entry makes way for the new
 * one.
 */
#include "orvane/viz/sensor_stream.hpp"

#include <algorithm>

#include "orvane/viz/limits.hpp"

namespace orvane::viz {

std::string SensorStreamRegistry::subscribe() {
  if (subscriptions_.size() >= kMaxSensorSubscriptions) {
    // Numbers only grow, so the smallest one marks the oldest subscription, however recently it
    // was polled.
    auto oldest = std::min_element(subscriptions_.begin(), subscriptions_.end(),
                                   [](const auto& a, const auto& b) { return a.second.number < b.second.number; });
    subscriptions_.erase(oldest);
  }
  ++next_id_;
  std::string id = "sensor-sub-" + std::to_string(next_id_);
  subscriptions_.emplace(id, SensorStreamSubscriber{{}, next_id_});
  return id;
}

bool SensorStreamRegistry::unsubscribe(std::string_view subscription_id) {
  return subscriptions_.erase(std::string(subscription_id)) > 0;
}

SensorEventBatch SensorStreamRegistry::poll(std::string_view subscription_id) {
  SensorEventBatch batch{std::string(subscription_id), {}};
  const auto it = subscriptions_.find(batch.subscription_id);
  // An unknown or displaced id gives an empty batch, just like a subscriber with nothing queued.
  if (it == subscriptions_.end()) return batch;
  auto& buffer = it->second.buffer;
  batch.events.assign(std::make_move_iterator(buffer.begin()), std::make_move_iterator(buffer.end()));
  buffer.clear();
  return batch;
}

void SensorStreamRegistry::broadcast(const std::vector<SensorEventIpc>& events) {
  if (events.empty()) return;
  // A batch longer than the buffer leaves only its newest events.
  const std::size_t skip = events.size() > kMaxSensorEvents ? events.size() - kMaxSensorEvents : 0;
  for (auto& [id, sub] : subscriptions_) {
    for (std::size_t i = skip; i < events.size(); ++i) {
      if (sub.buffer.size() >= kMaxSensorEvents) sub.buffer.pop_front();
      sub.buffer.push_back(events[i]);
    }
  }
}

}  // namespace orvane::viz
