#include "orvane/server/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/server/connection_book.hpp"
#include "orvane/server/loop_spin.hpp"

namespace orvane::server {

namespace log = core::log;

namespace {

struct Slot {
  std::shared_ptr<std::atomic<std::size_t>> count;
  explicit Slot(std::shared_ptr<std::atomic<std::size_t>> c) : count(std::move(c)) {}
  Slot(const Slot&) = delete;
  ~Slot() { count->fetch_sub(1); }
};

// The same connection as a socket of `ctx`.
core::TransportStream moved_to(core::TransportStream& stream, boost::asio::io_context& ctx) {
  if (auto* u = stream.as_unix()) {
    const auto fd = u->release();
    return core::TransportStream(core::TransportStream::unix_socket(ctx, boost::asio::local::stream_protocol(), fd));
  }
  auto* t = stream.as_tcp();
  const auto protocol = t->local_endpoint().protocol();
  const auto fd = t->release();
  return core::TransportStream(core::TransportStream::tcp_socket(ctx, protocol, fd));
}

// Serves `task(stream)` on the loop with the fewest connections, the stream moved onto it; `done`
// is dropped once the task has ended.
void serve_on(ConnectionThreads& threads, core::TransportStream stream, ConnectionTask task, std::shared_ptr<void> done) {
  auto place = threads.least_loaded();
  boost::asio::use_service<LoopSpin>(place.context);
  std::optional<core::TransportStream> moved;
  try {
    moved.emplace(moved_to(stream, place.context));
  } catch (const boost::system::system_error&) {
    return;  // the peer is gone already
  }
  boost::asio::co_spawn(
      place.context,
      [task = std::move(task), done = std::move(done), hold = std::move(place.hold),
       s = std::move(*moved)]() mutable -> boost::asio::awaitable<void> { co_await task(std::move(s)); },
      boost::asio::detached);
}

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
                                                OnAcceptError on_error, ConnectionThreads* threads,
                                                ConnectionBook* book) {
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
      // The evicted connection ends soon and frees its place; until then one more is served.
      if (book && book->evict_idlest()) {
        log::warn(log_target, "connection limit of {} reached, closing the connection idle longest",
                  max_connections_per_listener);
      } else {
        count->fetch_sub(1);
        log::warn(log_target, "connection limit of {} reached, closing new connection", max_connections_per_listener);
        continue;
      }
    }
    if (threads) {
      serve_on(*threads, std::move(*stream), task, std::make_shared<Slot>(count));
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
