#pragma once
// Turning a `TransportEndpoint` into a connected byte stream or a listener.
//
// "uds" endpoints are real Unix domain sockets; "tcp" endpoints connect by host and port (IP
// literals directly, names through the resolver, each address tried in turn); "mesh_relay"
// endpoints go through the gateway of the installed `MeshRelayConfig`. The layer adds no
// protocol, keeps no pool, retries nothing and sets no time-out: callers wrap their own.
//
// Listeners on a socket path create missing parent directories with mode 0700, refuse a parent
// that another user could tamper with, remove an existing socket file only after a connect to
// it is refused, create the socket with mode 0600, and on close remove only the file they bound
// (same inode). A path longer than `sun_path` allows is an error. Outbound Unix-socket
// connections are kept only when the peer runs as this user or as root, and are closed on exec.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "orvane/core/net/mesh_relay.hpp"
#include "orvane/core/net/transport_endpoint.hpp"

namespace orvane::core {

/// A connected, owned byte stream: a Unix-socket or a TCP connection. It is an Asio
/// AsyncReadStream and AsyncWriteStream, so the Asio and Beast algorithms run over it.
class TransportStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using unix_socket = boost::asio::local::stream_protocol::socket;
  using tcp_socket = boost::asio::ip::tcp::socket;

  explicit TransportStream(unix_socket socket) : socket_(std::move(socket)) {}
  explicit TransportStream(tcp_socket socket) : socket_(std::move(socket)) {}
  TransportStream(TransportStream&&) noexcept = default;
  TransportStream& operator=(TransportStream&&) noexcept = default;

  executor_type get_executor() {
    return std::visit([](auto& s) -> executor_type { return s.get_executor(); }, socket_);
  }

  /// The socket's descriptor (-1 once closed).
  int native_handle() {
    return std::visit([](auto& s) { return static_cast<int>(s.native_handle()); }, socket_);
  }
  bool is_unix() const noexcept { return std::holds_alternative<unix_socket>(socket_); }
  unix_socket* as_unix() noexcept { return std::get_if<unix_socket>(&socket_); }
  tcp_socket* as_tcp() noexcept { return std::get_if<tcp_socket>(&socket_); }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBufferSequence& b) {
          std::visit([&](auto& s) { s.async_read_some(b, std::move(handler)); }, socket_);
        },
        token, buffers);
  }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& b) {
          std::visit([&](auto& s) { s.async_write_some(b, std::move(handler)); }, socket_);
        },
        token, buffers);
  }

  /// Reads some bytes; 0 at the end of the stream. Throws boost::system::system_error.
  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer);
  /// Writes every byte. Throws boost::system::system_error.
  boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer);
  /// Closes the writing side; the peer reads the end of the stream.
  void shutdown(boost::system::error_code& ec);
  void shutdown();
  void close();

 private:
  std::variant<unix_socket, tcp_socket> socket_;
};

/// A listening socket; dropping it closes the socket (and removes its own socket file).
class TransportListener {
 public:
  using unix_acceptor = boost::asio::local::stream_protocol::acceptor;
  using tcp_acceptor = boost::asio::ip::tcp::acceptor;

  explicit TransportListener(tcp_acceptor acceptor);
  /// Takes over a bound Unix-socket acceptor and the identity of the file it created.
  TransportListener(unix_acceptor acceptor, std::filesystem::path path, std::uint64_t dev, std::uint64_t ino);
  TransportListener(TransportListener&& other) noexcept;
  TransportListener& operator=(TransportListener&& other) noexcept;
  TransportListener(const TransportListener&) = delete;
  TransportListener& operator=(const TransportListener&) = delete;
  ~TransportListener();

  /// The next inbound connection. Failures are the operating system's error
  /// (boost::system::system_error); the listener stays usable.
  boost::asio::awaitable<TransportStream> accept();

  /// "tcp:{address}:{port}" (IPv6 in brackets), "uds:{path}", or "tcp:<unknown>".
  std::string local_addr_display() const;

  /// The socket file this listener bound, for Unix-socket listeners.
  const std::optional<std::filesystem::path>& socket_path() const noexcept { return path_; }

  /// Stops listening and removes the socket file if it is still the one bound here.
  void close();

 private:
  void remove_own_file() noexcept;
  std::variant<tcp_acceptor, unix_acceptor> acceptor_;
  std::optional<std::filesystem::path> path_;
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
};

// The operations take their arguments by value: a coroutine may outlive the caller's
// temporaries, so it keeps its own copies.

/// Opens a connection to `endpoint`: mesh-relay endpoints through the relay gateway, the others
/// directly. Throws TransportError.
boost::asio::awaitable<TransportStream> connect_transport(TransportEndpoint endpoint);
/// A Unix-socket or TCP endpoint; a mesh-relay endpoint is TransportUnavailable.
boost::asio::awaitable<TransportStream> connect_direct(TransportEndpoint endpoint);
/// Connects to the gateway of the installed relay configuration (CapabilityNotDiscovered naming
/// "mesh.relay" when none is installed). Nothing is sent to the gateway.
boost::asio::awaitable<TransportStream> connect_mesh_relay(std::string peer_id, std::string capability);
/// A Unix-socket connection made without waiting: a local listener takes or refuses a
/// non-blocking connect at once. None when its queue is full (`connect_direct` then waits for
/// room). Throws TransportError.
std::optional<TransportStream> connect_unix_now(const boost::asio::any_io_executor& executor,
                                                const std::filesystem::path& path);
/// A Unix-socket connection once the listener's queue has room, tried again after pauses that
/// grow from 1 ms to 50 ms; none when `until` passes first. Throws TransportError.
boost::asio::awaitable<std::optional<TransportStream>> connect_unix_when_room(
    std::filesystem::path path, std::optional<std::chrono::steady_clock::time_point> until);
/// As `connect_unix_now`, the socket (non-blocking, close-on-exec) not yet registered with an
/// event loop, which an exchange that never waits does without. The caller owns the descriptor.
std::optional<int> connect_unix_fd_now(const std::filesystem::path& path);
/// A stream over a descriptor from `connect_unix_fd_now`, which it takes over (also when it
/// throws TransportError).
TransportStream adopt_unix_socket(const boost::asio::any_io_executor& executor, int fd);
/// A listener for `endpoint` (backlog 128). Mesh-relay endpoints cannot be bound. Throws
/// TransportError.
boost::asio::awaitable<TransportListener> bind_transport(TransportEndpoint endpoint);

}  // namespace orvane::core
