#pragma once
// The JSON-RPC server: listens on its Unix socket and, when a port is set, on TCP at the bind
// host; one task per connection, on the server's own connection threads. In the production
// posture the first bytes of a connection choose the handshake, and plain JSON-RPC without one
// is refused with nothing sent.

#include "orvane/core/runtime/asio.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class thread_pool;
}

#include "orvane/core/config/config_types.hpp"
#include "orvane/ipc/push_delivery.hpp"
#include "orvane/server/connection_book.hpp"
#include "orvane/server/listener.hpp"
#include "orvane/server/rpc_handlers.hpp"

namespace orvane::server {

class IpcServerError : public std::runtime_error {
 public:
  enum class Kind { SocketPath, MirlGuard, Socket, Io, Parse, Serialize, Discovery, ChannelClosed };
  /// "Socket path: {}"
  static IpcServerError socket_path(std::string_view inner);
  /// The guard text of a production family id together with QUENMAR_INSECURE.
  static IpcServerError mirl_guard(std::string family_id);
  /// "Socket error: {}"
  static IpcServerError socket(std::string_view text);
  Kind kind() const noexcept { return kind_; }
  /// The payload text (the family id of MirlGuard).
  const std::string& detail() const noexcept { return detail_; }
  /// "Socket", "MirlGuard", ...
  std::string_view kind_name() const noexcept;

 private:
  IpcServerError(Kind kind, std::string what, std::string detail)
      : std::runtime_error(std::move(what)), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

class UnixSocketServer : public std::enable_shared_from_this<UnixSocketServer> {
 public:
  /// Without a path: the default socket path (directory created). With one: its parent is
  /// created. Starts push delivery. Throws IpcServerError.
  static std::shared_ptr<UnixSocketServer> new_with_socket(SharedGraph graph,
                                                           std::optional<std::filesystem::path> socket);
  ~UnixSocketServer();

  RpcHandlers& handlers() noexcept { return handlers_; }
  const RpcHandlers& handlers() const noexcept { return handlers_; }
  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }
  const std::string& family_id() const noexcept { return family_id_; }

  std::optional<std::uint16_t> tcp_port;
  core::IpAddress bind_host = core::IpAddress::v4(127, 0, 0, 1);
  /// Per listener: idle time-out, line time, held bytes, the large-request size.
  ConnectionLimits connection_limits;

  /// Binds the listeners and serves until `stop`; accepts on `executor`, serves connections on
  /// threads of the server's own, which end with the server. Returns
  /// normally only when stopped; throws IpcServerError when a listener cannot be set up.
  /// `on_bound` runs once every listener is bound.
  boost::asio::awaitable<void> start(boost::asio::any_io_executor executor, std::stop_token stop,
                                     std::function<void()> on_bound = {});

  /// Stops serving once `start` has returned: the connection loops and the large-request pool
  /// stop and their threads are joined, while the tasks on them are kept until the server is
  /// destroyed. Work elsewhere that hands its result back to a connection (a render on a pool of
  /// the caller's) is to end between this and the server's destruction: its result then lands in
  /// a loop that is stopped but still there. Called again, it does nothing.
  void stop();

 private:
  UnixSocketServer(SharedGraph graph, std::filesystem::path socket_path, std::string family_id);

  std::string family_id_;
  std::filesystem::path socket_path_;
  RpcHandlers handlers_;
  ipc::PushDeliveryThread push_task_;
  // Declared after the members above, so destroyed before them: the connection tasks use them.
  std::unique_ptr<ConnectionThreads> connection_threads_;
  // Large requests are parsed and answered here, and freed memory trimmed, off the loops.
  std::unique_ptr<boost::asio::thread_pool> large_work_;
};

}  // namespace orvane::server
