#pragma once
// The HTTP server: layers around a router (host check, CORS, request logging, security headers,
// compression), the accept loop with its limits, and the drain on shutdown.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "orvane/web/router.hpp"

namespace orvane::core {
class ConnectionThreads;
class Runtime;
}

namespace orvane::web {

struct ServerLimits {
  std::size_t header_bytes = 16u << 10;
  std::size_t body_bytes = 64u << 10;
  std::chrono::milliseconds head_timeout{30'000};
  std::chrono::milliseconds idle_timeout{60'000};
  std::chrono::milliseconds write_timeout{30'000};
  std::size_t max_connections = 512;
  /// WebSockets and event streams; requests keep `request_slots` of the connections for
  /// themselves whatever the streams hold.
  std::size_t max_streams = 256;
  std::size_t request_slots = 64;
  /// At the cap a connection that has not sent a whole first head within this yields first.
  std::chrono::milliseconds slow_head{5'000};
  /// A WebSocket message must arrive whole within this of its first frame.
  std::chrono::milliseconds message_timeout{30'000};
  /// Bytes held in unfinished WebSocket messages of all connections; past it the connection
  /// holding most closes with 1009.
  std::size_t held_message_bytes = 256u << 20;
  /// Pings answered per second and connection; a peer over it for `ping_flood` is closed.
  unsigned pings_per_second = 10;
  std::chrono::milliseconds ping_flood{20'000};
  /// How long requests in progress may run on after the shutdown signal.
  std::chrono::milliseconds drain{10'000};
};

struct LayerOptions {
  /// CORS origins: empty means no CORS layer; exactly "*" allows any origin. Their hosts also
  /// pass the Host check, and they may open WebSockets.
  std::vector<std::string> allowed_origins;
  /// The target of the request log records.
  std::string log_target = "orvane::web_mode";
  /// Where large answers are compressed, off the connection loops; none compresses in place.
  core::Runtime* blocking = nullptr;
};

/// The whole answer to one request as the layers make it (no socket). Exposed for tests and
/// benchmarks.
class Pipeline {
 public:
  Pipeline(std::shared_ptr<const Router> router, LayerOptions options);
  ~Pipeline();
  boost::asio::awaitable<Response> handle(Request& request) const;
  /// Whether the layers answer every GET with this Host header that carries only the headers
  /// an unchanged answer may ignore alike, writing no log record: then an answer marked
  /// `unchanged` may be sent again as it is.
  bool repeats(std::string_view host) const;
  /// The same for a Host header that passed before: the Host check gives the same answer to the
  /// same value, the rest may change.
  bool repeats() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

/// "a.b.c.d:port" or "[v6]:port", no name resolution.
struct SocketAddress {
  std::string host;  // without brackets
  std::uint16_t port = 0;
  bool v6 = false;
  std::string to_string() const;  // brackets for IPv6
};
std::optional<SocketAddress> parse_socket_address(std::string_view text);

class HttpServer {
 public:
  /// Binds at once; throws std::system_error when the address cannot be bound. Accepts on
  /// `executor`; serves each connection on one of `connection_threads` loops of its own, the
  /// least loaded when it arrives.
  HttpServer(boost::asio::any_io_executor executor, const SocketAddress& address, Pipeline pipeline,
             ServerLimits limits = {}, std::size_t connection_threads = 1);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// The bound address (the real port when 0 was asked for).
  SocketAddress local_address() const;

  /// Accepts until `stop` triggers; then stops accepting, ends every stream, closes every
  /// WebSocket with 1001, gives the requests in progress `drain`, closes what is left and
  /// returns. Must have returned before the server is destroyed.
  boost::asio::awaitable<void> serve(std::stop_token stop);

 private:
  struct Impl;
  std::unique_ptr<core::ConnectionThreads> threads_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::web
