#pragma once
// Push delivery of subscription callbacks: a thread of its own ("orvane-push", a
// single-threaded runtime) takes `CallbackDispatch` items from a queue and writes each as one
// JSON-RPC notification line on a new connection to the subscriber's callback socket. Push is a
// best effort beside polling: a failed push is logged and the events stay in the poll queue.
//
// Bounds: the queue holds at most `queue_capacity` items and drops its oldest when full, so a
// producer never waits; each subscriber socket has a lane of its own (items for one socket keep
// their order, a stalled subscriber holds up only its own lane), also bounded; connect and write
// have `delivery_deadline`. A callback endpoint is used only when it is a socket inside the runtime
// socket directory or a loopback TCP address.

#include <utility>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/net/transport_endpoint.hpp"
#include "orvane/ipc/interaction_event.hpp"

namespace orvane::ipc {

inline constexpr std::size_t push_queue_capacity = 1024;
inline constexpr std::size_t push_lane_capacity = 64;
inline constexpr std::chrono::seconds push_delivery_deadline{2};

/// The sending end; copies share the queue. `send` never waits: the oldest queued item makes room
/// when the queue is full (`dropped()` counts them); it fails with Closed, handing the item back,
/// once the delivery loop has ended. The loop ends once every copy is gone and the queue is drained.
using PushSender = core::DropOldestSender<CallbackDispatch>;
/// The receiving end, owned by the delivery loop: `recv` gives Closed once every sender is gone
/// and the queue is empty.
using PushReceiver = core::Receiver<CallbackDispatch>;

std::pair<PushSender, PushReceiver> make_push_channel(std::size_t capacity = push_queue_capacity);

/// The delivery thread. Dropping the handle detaches the thread; `join` waits for its end.
class PushDeliveryThread {
 public:
  PushDeliveryThread() = default;
  explicit PushDeliveryThread(std::thread t) : t_(std::move(t)) {}
  PushDeliveryThread(PushDeliveryThread&&) noexcept = default;
  PushDeliveryThread& operator=(PushDeliveryThread&& o) noexcept;
  ~PushDeliveryThread();
  void join();
  bool joinable() const noexcept { return t_.joinable(); }

 private:
  std::thread t_;
};

/// Starts the delivery thread; its failure to start is logged and leaves a closed channel.
std::pair<PushSender, PushDeliveryThread> spawn_push_delivery();

/// The consumer; completes when the channel is closed and every lane is drained.
boost::asio::awaitable<void> run_push_delivery_loop(PushReceiver receiver);

/// One push: one connection, the notification line, no reply read. Throws
/// core::TransportIoError (a std::system_error whose what() is the message alone): the
/// transport's failure, a deadline, a refused endpoint, or invalid data.
boost::asio::awaitable<void> deliver_notification(std::string callback_socket, const CallbackDispatch& item);

/// The notification line, without its line feed.
std::string notification_line(const CallbackDispatch& item);

/// A callback address that does not begin with "/": host and port split at the last ':'; a
/// port part that is not a number up to 65535 leaves the whole text as the host and port 0.
core::TransportEndpoint parse_tcp_endpoint(std::string_view text);

/// The endpoint to open for a callback address, or none when it is neither a socket path inside
/// the runtime socket directory nor a loopback TCP address.
std::optional<core::TransportEndpoint> allowed_callback_endpoint(std::string_view callback_socket);

}  // namespace orvane::ipc
