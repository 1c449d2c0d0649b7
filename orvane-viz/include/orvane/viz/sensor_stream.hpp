#pragma once
// Subscriptions to the desktop window's raw input events: the window appends each frame's events
// to every open subscription and peers collect them by polling.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/interaction/sensor_ipc.hpp"

namespace orvane::viz {

using interaction::sensor::SensorEventBatch;
using interaction::sensor::SensorEventIpc;

struct SensorStreamSubscriber {
  std::deque<SensorEventIpc> buffer;  // oldest first, at most kMaxSensorEvents
  std::uint64_t number = 0;           // the counter value of its id
};

class SensorStreamRegistry {
 public:
  /// "sensor-sub-1", "sensor-sub-2", ...; ids are never reused. At kMaxSensorSubscriptions the
  /// oldest subscription goes.
  std::string subscribe();
  bool unsubscribe(std::string_view subscription_id);
  /// The given id with its buffered events, oldest first, leaving the buffer empty; an unknown
  /// id gets no events and no subscription.
  SensorEventBatch poll(std::string_view subscription_id);
  /// Appends copies of the events to every buffer, dropping a full buffer's oldest.
  void broadcast(const std::vector<SensorEventIpc>& events);
  std::size_t subscription_count() const { return subscriptions_.size(); }

 private:
  std::unordered_map<std::string, SensorStreamSubscriber> subscriptions_;
  std::uint64_t next_id_ = 0;
};

}  // namespace orvane::viz
