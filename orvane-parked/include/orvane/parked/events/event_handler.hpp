#pragma once
// The router of interface events: every event is counted, logged and copied into the event list of
// each consumer it concerns (device panel, veltan panel, niche designer).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/parked/events/ui_event.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::ui::events {

/// One consumer's waiting events. A consumer that falls behind loses its oldest events, not the
/// process's memory: the queue keeps the newest kCapacity and counts what it dropped.
class EventQueue {
 public:
  static constexpr std::size_t kCapacity = 1024;

  void push(UIEvent event);
  /// Every waiting event, oldest first; the queue is left empty (a consumer's once-per-frame take).
  std::vector<UIEvent> take();
  const std::deque<UIEvent>& events() const noexcept { return events_; }
  std::size_t size() const noexcept { return events_.size(); }
  std::uint64_t dropped() const noexcept { return dropped_; }

 private:
  std::deque<UIEvent> events_;
  std::uint64_t dropped_ = 0;
};

using SharedEventQueue = std::shared_ptr<core::AsyncRwLock<EventQueue>>;
using SharedEventCount = std::shared_ptr<core::AsyncRwLock<std::uint64_t>>;

class UIEventHandler {
 public:
  /// Three empty queues and a count of 0; logs INFO "📡 Creating UI event handler".
  UIEventHandler();

  /// Counts the event, logs it at DEBUG and appends a copy to each queue it concerns, in the
  /// order device panel, veltan panel, niche designer. Callers serialise on the handler's own
  /// lock, so every queue sees events in the order handled.
  boost::asio::awaitable<void> handle_event(UIEvent event);
  boost::asio::awaitable<void> notify_device_panel(UIEvent event);
  boost::asio::awaitable<void> notify_veltan_panel(UIEvent event);
  boost::asio::awaitable<void> notify_niche_designer(UIEvent event);

  const SharedEventQueue& device_panel_events() const noexcept { return device_panel_events_; }
  const SharedEventQueue& veltan_panel_events() const noexcept { return veltan_panel_events_; }
  const SharedEventQueue& niche_designer_events() const noexcept { return niche_designer_events_; }
  const SharedEventCount& event_count() const noexcept { return event_count_; }

 private:
  SharedEventQueue device_panel_events_, veltan_panel_events_, niche_designer_events_;
  SharedEventCount event_count_;
};

using SharedEventHandler = std::shared_ptr<core::AsyncRwLock<UIEventHandler>>;

/// Hands `event` to the shared handler in a task on `runtime` that nobody waits for: the task
/// takes the handler's write lock, handles the event and lets the lock go. False when the
/// runtime has stopped and the event was not handed over.
bool hand_over(core::Runtime& runtime, SharedEventHandler handler, UIEvent event);

/// Which queues an event goes to, in delivery order.
struct EventRoute {
  bool device_panel = false, veltan_panel = false, niche_designer = false;
};
EventRoute route_of(const UIEvent& event) noexcept;

}  // namespace orvane::ui::events
