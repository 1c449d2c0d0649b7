#include "orvane/server/ipc_server.hpp"
#include "orvane/server/line_loop.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include "orvane/core/base/platform_metrics.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "orvane/server/connection.hpp"
#include "orvane/server/connection_book.hpp"
#include "orvane/server/listener.hpp"
#include "orvane/server/posture.hpp"

namespace orvane::server {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane_ipc::unix_socket_server";

// Loops serving connections: one per processor the process may run on (its affinity, not the
// machine: a server pinned to one core gains nothing from more), at most four. Half of them left
// a server on two cores serving every connection on one thread while the other core sat idle;
// the runtime and the render pool are idle while connections are busy, and the other way round.
std::size_t connection_thread_count() {
  return std::clamp<std::size_t>(core::platform_metrics::available_cpu_count(), 1, 4);
}

CallerOrigin tcp_origin(core::TransportStream& stream) {
  auto* tcp = stream.as_tcp();
  boost::system::error_code ec;
  const auto peer = tcp->remote_endpoint(ec);
  if (ec) return CallerOrigin::Remote;
  return peer.address().is_loopback() ? CallerOrigin::Loopback : CallerOrigin::Remote;
}

boost::asio::awaitable<void> accept_loop(std::shared_ptr<UnixSocketServer> server, core::TransportListener& listener,
                                         std::shared_ptr<const ConnectionSettings> settings,
                                         boost::asio::any_io_executor executor, std::stop_token stop,
                                         ConnectionThreads* threads, boost::asio::thread_pool* large_work) {
  const bool is_tcp = !listener.socket_path().has_value();
  // Named, not a temporary inside the co_await: GCC 12 would release its captured pointers twice.
  // The connection tasks live on the server's own threads, which the server outlives: a plain
  // pointer, else a task's hold on the server would keep those threads from ever being joined.
  const UnixSocketServer* raw = server.get();
  // The limits hold per listener: idle and unfinished connections, held bytes, the large turn.
  auto book = ConnectionBook::create(server->connection_limits);
  if (large_work) book->serve_large_on(large_work->get_executor());
  auto serve = [raw, settings, is_tcp, book](core::TransportStream s) -> boost::asio::awaitable<void> {
    const CallerOrigin origin = is_tcp ? tcp_origin(s) : CallerOrigin::Unix;
    co_await serve_connection(std::move(s), raw->handlers(), CallerContext{std::nullopt, origin}, *settings, book.get());
  };
  auto loop = accept_connections(listener, executor, std::move(stop), kTarget, std::move(serve),
                                 OnAcceptError::Retry, threads, book.get());
  co_await std::move(loop);
}

}  // namespace

IpcServerError IpcServerError::socket_path(std::string_view inner) {
  return {Kind::SocketPath, "Socket path: " + std::string(inner), std::string(inner)};
}
IpcServerError IpcServerError::mirl_guard(std::string family_id) {
  std::string text = ipc::SocketPathError::mirl_guard(family_id).what();
  return {Kind::MirlGuard, std::move(text), std::move(family_id)};
}
IpcServerError IpcServerError::socket(std::string_view text) {
  return {Kind::Socket, "Socket error: " + std::string(text), std::string(text)};
}

std::string_view IpcServerError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::SocketPath: return "SocketPath";
    case Kind::MirlGuard: return "MirlGuard";
    case Kind::Socket: return "Socket";
    case Kind::Io: return "Io";
    case Kind::Parse: return "Parse";
    case Kind::Serialize: return "Serialize";
    case Kind::Discovery: return "Discovery";
    case Kind::ChannelClosed: return "ChannelClosed";
  }
  return "Socket";
}

UnixSocketServer::UnixSocketServer(SharedGraph graph, std::filesystem::path socket_path, std::string family_id)
    : family_id_(std::move(family_id)),
      socket_path_(std::move(socket_path)),
      handlers_(std::move(graph), family_id_, std::make_shared<VisualizationState>()) {
  auto [sender, thread] = ipc::spawn_push_delivery();
  handlers_.callback_tx = std::move(sender);
  push_task_ = std::move(thread);
  log::info(kTarget, "📡 OV-06: push delivery activated (callback_tx wired on RPC handlers)");
}

void UnixSocketServer::stop() {
  // The loops stop first, so that no connection hands a large request to the pool any more; the
  // pool's requests in hand end then, and hand their answers back to loops that still stand.
  if (connection_threads_) connection_threads_->stop();
  if (large_work_) {
    large_work_->stop();
    large_work_->join();
  }
}

UnixSocketServer::~UnixSocketServer() {
  stop();
  // The pool goes first, and the connection tasks after it: what the pool still holds may be the
  // rest of a connection's task, whose socket belongs to its loop; the tasks use the handlers and
  // the push sender.
  large_work_.reset();
  connection_threads_.reset();
  // Closing the sender ends the delivery loop once it has drained.
  handlers_.callback_tx.reset();
}

std::shared_ptr<UnixSocketServer> UnixSocketServer::new_with_socket(SharedGraph graph,
                                                                    std::optional<std::filesystem::path> socket) {
  std::string family_id = ipc::get_family_id();
  std::filesystem::path path;
  if (socket) {
    path = std::move(*socket);
    if (path.has_parent_path()) {
      // A directory made here is private; an existing one is checked when the socket is bound.
      std::error_code ec;
      if (std::filesystem::create_directories(path.parent_path(), ec)) {
        std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
      }
      if (ec) throw IpcServerError::socket("Failed to create socket parent dir: " + ec.message());
    }
  } else {
    try {
      path = ipc::get_orvane_socket_path();
    } catch (const ipc::SocketPathError& e) {
      if (e.kind() == ipc::SocketPathError::Kind::MirlGuard) throw IpcServerError::mirl_guard(family_id);
      throw IpcServerError::socket_path(e.what());
    }
  }
  return std::shared_ptr<UnixSocketServer>(new UnixSocketServer(std::move(graph), std::move(path), std::move(family_id)));
}

boost::asio::awaitable<void> UnixSocketServer::start(boost::asio::any_io_executor executor, std::stop_token stop,
                                                     std::function<void()> on_bound) {
  const MirlPosture posture = current_mirl_posture();  // throws on the insecure-flag conflict
  keep_request_memory();
  log_handshake_policy(posture);
  auto settings = std::make_shared<ConnectionSettings>();
  if (posture.production) settings->handshake = load_handshake_config(posture);

  std::optional<core::TransportListener> unix_listener;
  try {
    unix_listener.emplace(co_await core::bind_transport(core::TransportEndpoint::uds(socket_path_)));
  } catch (const std::exception& e) {
    throw IpcServerError::socket(fmt::format("bind {}: {}", socket_path_.string(), e.what()));
  }
  log::info(kTarget, "JSON-RPC server listening: {}", socket_path_.string());

  std::optional<core::TransportListener> tcp_listener;
  if (tcp_port) {
    const std::string addr = core::socket_addr_string(bind_host, *tcp_port);
    try {
      tcp_listener.emplace(co_await core::bind_transport(core::TransportEndpoint::tcp(bind_host.to_string(), *tcp_port)));
    } catch (const std::exception& e) {
      throw IpcServerError::socket(fmt::format("TCP bind {}: {}", addr, e.what()));
    }
    log::info(kTarget, "TCP JSON-RPC server listening: {}", addr);
    if (handlers_.gate().tcp_mode() == EnforcementMode::Permissive) {
      log::warn(kTarget, "TCP port {} accepts protected methods without a token (ORVANE_AUTH_MODE=permissive)", addr);
    }
  }
  if (!connection_threads_) connection_threads_ = std::make_unique<ConnectionThreads>(connection_thread_count());
  ConnectionThreads* threads = connection_threads_.get();
  // Large requests take one at a time per listener.
  if (!large_work_) large_work_ = std::make_unique<boost::asio::thread_pool>(tcp_port ? 2 : 1);
  boost::asio::thread_pool* large_work = large_work_.get();
  if (on_bound) on_bound();

  // Each awaitable is built in a statement of its own: GCC 12 destroys the copied arguments of a
  // coroutine called inside a co_await expression twice.
  auto self = shared_from_this();
  if (tcp_listener) {
    auto unix_loop = [&](std::stop_token s) { return accept_loop(self, *unix_listener, settings, executor, std::move(s), threads, large_work); };
    auto tcp_loop = [&](std::stop_token s) { return accept_loop(self, *tcp_listener, settings, executor, std::move(s), threads, large_work); };
    auto both = core::first_of(stop, unix_loop, tcp_loop);
    co_await std::move(both);
  } else {
    auto loop = accept_loop(self, *unix_listener, settings, executor, stop, threads, large_work);
    co_await std::move(loop);
  }
}

}  // namespace orvane::server
