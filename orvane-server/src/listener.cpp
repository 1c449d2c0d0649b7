#include "orvane/server/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/core/runtime/first_of.hpp"

namespace orvane::server {

namespace log = core::log;

namespace {

struct Slot {
  std::shared_ptr<std::atomic<std::size_t>> count;
  explicit Slot(std::shared_ptr<std::atomic<std::size_t>> c) : count(std::move(c)) {}
  Slot(const Slot&) = delete;
  ~Slot() { count->fetch_sub(1); }
};

}  // namespace

bool peer_is_this_user(core::TransportStream& stream) {
  auto* unix_socket = stream.as_unix();
  if (!unix_socket) return true;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(unix_socket->native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

boost::asio::awaitable<void> accept_connections(core::TransportListener& listener, boost::asio::any_io_executor executor,
                                                std::stop_token stop, std::string_view log_target, ConnectionTask task,
                                                OnAcceptError on_error) {
  std::stop_callback close_on_stop(stop, [&listener] { listener.close(); });
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  const bool is_tcp = !listener.socket_path().has_value();
  while (!stop.stop_requested()) {
    std::optional<core::TransportStream> stream;
    try {
      stream.emplace(co_await listener.accept());
    } catch (const std::exception& e) {
      if (stop.stop_requested()) co_return;
      if (on_error == OnAcceptError::End) throw;
      log::error(log_target, "Failed to accept {} connection: {}", is_tcp ? "TCP" : "Unix socket", e.what());
    }
    if (!stream) {
      // An exhausted descriptor table fails every accept at once: give it a moment.
      co_await core::sleep_for(std::chrono::milliseconds(20), stop);
      continue;
    }
    // Same-user peers only: another account on this machine never reaches the dispatcher.
    if (!is_tcp && !peer_is_this_user(*stream)) {
      log::warn(log_target, "closing Unix socket connection from another user");
      continue;
    }
    if (count->fetch_add(1) >= max_connections_per_listener) {
      count->fetch_sub(1);
      log::warn(log_target, "connection limit of {} reached, closing new connection", max_connections_per_listener);
      continue;
    }
    // A strand: a handshake's clock closes the stream from the task's own executor.
    boost::asio::co_spawn(
        boost::asio::make_strand(executor),
        [task, slot = std::make_shared<Slot>(count), s = std::move(*stream)]() mutable -> boost::asio::awaitable<void> {
          co_await task(std::move(s));
        },
        boost::asio::detached);
  }
}

}  // namespace orvane::server
