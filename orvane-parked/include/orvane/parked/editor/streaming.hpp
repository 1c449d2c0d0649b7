#pragma once
// Fans a run's stream messages out to subscribers over a broadcast channel that keeps the last
// 1000 (a subscriber further behind is told how many it lost) and keeps each run's state.
//
// - `send`: broadcasts the message; with no subscriber it fails with StreamBroadcastFailed and
//   changes nothing; otherwise a node status also moves its run's state (DEBUG line).
// - `start_execution`: begins a fresh state for the run, replacing one of the same id (INFO).
// - `stop_execution`: removes the run's state and hands it back, none when it was not there
//   (INFO).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/core/runtime/broadcast.hpp"
#include "orvane/parked/editor/stream_protocol.hpp"

namespace orvane::ui::editor {

class StreamHandler {
 public:
  static constexpr std::size_t kCapacity = 1000;

  StreamHandler();

  core::BroadcastReceiver<StreamMessage> subscribe() const { return sender.subscribe(); }
  std::size_t subscriber_count() const { return sender.receiver_count(); }

  boost::asio::awaitable<void> send(StreamMessage message);
  boost::asio::awaitable<void> start_execution(std::string execution_id);
  boost::asio::awaitable<std::optional<ExecutionState>> stop_execution(std::string execution_id);

  core::BroadcastSender<StreamMessage> sender;
  std::shared_ptr<core::AsyncRwLock<ExecutionStates>> execution_states;
};

}  // namespace orvane::ui::editor
