#pragma once
// The bus that carries the engine's events: a broadcast channel that keeps the last 1000 events
// for every subscriber (a subscriber further behind is told how many it lost), beside a small
// shared state behind an asynchronous reader-writer lock.

#include "orvane/core/runtime/asio.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "orvane/core/model/event.hpp"
#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/core/runtime/broadcast.hpp"

namespace orvane::core {

class EventBus {
 public:
  static constexpr std::size_t kCapacity = 1000;
  using State = AsyncRwLock<std::uint64_t>;

  /// No subscriber yet: sending fails until someone subscribes.
  EventBus();

  /// Sees every event sent from now on.
  BroadcastReceiver<EngineEvent> subscribe() const { return sender_.subscribe(); }
  /// Copies the event to every subscriber; with none, fails with `NoReceivers` and drops it.
  SendResult<EngineEvent> send(EngineEvent event) { return sender_.send(std::move(event)); }
  std::size_t subscriber_count() const { return sender_.receiver_count(); }

  /// The shared state, zero at creation; holders may await while holding it.
  const std::shared_ptr<State>& state() const noexcept { return state_; }

 private:
  BroadcastSender<EngineEvent> sender_;
  std::shared_ptr<State> state_;
};

}  // namespace orvane::core
