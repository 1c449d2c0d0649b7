/*
 * Fans UI events out to three bounded queues, each behind its own async read-write lock.
 * handle_event counts an event and picks its queues through route_of, while the notify methods put
 * an event straight into one queue without counting it. hand_over starts the same path from code
 * that is not a coroutine, as a detached task on the runtime.
 */
#include "orvane/parked/events/event_handler.hpp"

#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"

namespace orvane::ui::events {

namespace {
constexpr std::string_view kTarget = "orvane_ui::ui_events";

// Uncontended appends take the lock at once; only a queue a reader holds waits its turn.
boost::asio::awaitable<void> append(const SharedEventQueue& queue, UIEvent event) {
  if (auto guard = queue->try_write()) {
    (*guard)->push(std::move(event));
    co_return;
  }
  auto guard = co_await queue->write();
  guard->push(std::move(event));
}
}  // namespace

void EventQueue::push(UIEvent event) {
  // At capacity the oldest event makes room and is counted in dropped_, so a slow reader loses the
  // oldest events first.
  if (events_.size() >= kCapacity) {
    events_.pop_front();
    ++dropped_;
  }
  events_.push_back(std::move(event));
}

std::vector<UIEvent> EventQueue::take() {
  std::vector<UIEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  // The moves above leave emptied events behind in the container, so it still has to be cleared.
  events_.clear();
  return out;
}

EventRoute route_of(const UIEvent& event) noexcept {
  // The cases are positions in the UIEvent variant, so reordering its alternatives changes the
  // routing. The default takes 12 to 14, the suggestion events, to all three queues.
  switch (event.index()) {
    case 0: case 1: case 2: case 3: return {true, false, false};
    case 4: case 5: case 6: case 7: return {false, true, false};
    case 8: case 9: return {true, true, false};
    case 10: case 11: return {false, false, true};
    default: return {true, true, true};
  }
}

UIEventHandler::UIEventHandler()
    : device_panel_events_(std::make_shared<core::AsyncRwLock<EventQueue>>()),
      veltan_panel_events_(std::make_shared<core::AsyncRwLock<EventQueue>>()),
      niche_designer_events_(std::make_shared<core::AsyncRwLock<EventQueue>>()),
      event_count_(std::make_shared<core::AsyncRwLock<std::uint64_t>>(0)) {
  core::log::info(kTarget, "📡 Creating UI event handler");
}

boost::asio::awaitable<void> UIEventHandler::handle_event(UIEvent event) {
  if (core::log::enabled(core::log::Level::Debug, kTarget))
    core::log::debug(kTarget, "📥 Handling event: {}", debug_string(event));
  if (auto count = event_count_->try_write()) {
    ++**count;
  } else {
    auto guard = co_await event_count_->write();
    ++*guard;
  }
  const EventRoute route = route_of(event);
  if (route.device_panel) co_await append(device_panel_events_, event);
  if (route.veltan_panel) co_await append(veltan_panel_events_, event);
  // Only this last append may move the event; the earlier ones pass copies because a later queue
  // may still need it.
  if (route.niche_designer) co_await append(niche_designer_events_, std::move(event));
}

boost::asio::awaitable<void> UIEventHandler::notify_device_panel(UIEvent event) {
  co_await append(device_panel_events_, std::move(event));
}
boost::asio::awaitable<void> UIEventHandler::notify_veltan_panel(UIEvent event) {
  co_await append(veltan_panel_events_, std::move(event));
}
boost::asio::awaitable<void> UIEventHandler::notify_niche_designer(UIEvent event) {
  co_await append(niche_designer_events_, std::move(event));
}

namespace {
boost::asio::awaitable<void> handle_locked(SharedEventHandler handler, UIEvent event) {
  // The guard is held across the whole of handle_event, so events handed to one handler are
  // processed one at a time.
  auto guard = co_await handler->write();
  co_await guard->handle_event(std::move(event));
}
}  // namespace

bool hand_over(core::Runtime& runtime, SharedEventHandler handler, UIEvent event) {
  try {
    // Detached: the task's handle is dropped at once.
    (void)runtime.spawn(handle_locked(std::move(handler), std::move(event)));
    // True means the task was accepted, not that the event has reached a queue.
    return true;
  } catch (const core::TaskAborted&) {
    return false;
  }
}

}  // namespace orvane::ui::events
