#pragma once
// The client of the fennic binary-RPC service, over TCP, addressed by "fennic://host:port".
//
// One connection is kept in a slot shared by the copies of a client (behind an asynchronous
// reader-writer lock) and opened on first use; a call holds it alone from request to answer.
// Each call (connecting included) has the RPC time-out; a failed call drops the connection, so
// the next one opens a new one. Answers must carry the request's id and the request's case.

#include <utility>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/ipc/fennic_types.hpp"

namespace orvane::ipc {

class FennicClientError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Connection, Rpc, Serialization, Configuration, Timeout };

  static FennicClientError connection(std::string m);     // "Connection failed: {}"
  static FennicClientError rpc(std::string m);            // "RPC call failed: {}"
  static FennicClientError serialization(std::string m);  // "Serialization failed: {}"
  static FennicClientError configuration(std::string m);  // "Configuration error: {}"
  static FennicClientError timeout(std::string m);        // "Timeout: {}"

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

 private:
  FennicClientError(Kind kind, std::string what, std::string message)
      : std::runtime_error(std::move(what)), kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

/// An IP address with a port; IPv6 shown in brackets.
struct SocketAddress {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

namespace detail {
struct FennicConnection;
}

class FennicClient {
 public:
  using Duration = std::chrono::nanoseconds;

  /// Parses the endpoint (no connection is opened); Configuration errors as `parse_endpoint`.
  explicit FennicClient(std::string endpoint);

  /// "fennic://" followed by an IP socket address, or host:port where the host is "localhost",
  /// "localhost.localdomain" or a dotted IPv4 address (no name resolution).
  static SocketAddress parse_endpoint(std::string_view endpoint);

  const std::string& endpoint() const noexcept { return endpoint_; }
  const SocketAddress& addr() const noexcept { return addr_; }
  Duration timeout() const noexcept { return timeout_; }

  /// Opens the connection now (replacing one already open).
  boost::asio::awaitable<void> connect() const;

  boost::asio::awaitable<std::vector<std::string>> get_capabilities() const;
  boost::asio::awaitable<std::vector<fennic::VeltanEndpoint>> discover_capability(std::string capability) const;
  boost::asio::awaitable<fennic::HealthStatus> health() const;
  boost::asio::awaitable<fennic::VersionInfo> version() const;
  boost::asio::awaitable<std::vector<fennic::ProtocolInfo>> protocols() const;
  boost::asio::awaitable<fennic::RenderResponse> render_graph(fennic::RenderRequest request) const;
  boost::asio::awaitable<fennic::VeltanMetrics> get_metrics() const;
  /// Any operation; the answer's case matches the request's.
  boost::asio::awaitable<fennic::OrvaneRpcResponse> call_method(fennic::OrvaneRpcRequest request) const;

  /// FennicClient { endpoint: "...", addr: 127.0.0.1:9001, timeout: 5s, connection: <connection> }
  std::string debug_string() const;

 private:
  using Slot = core::AsyncRwLock<std::shared_ptr<detail::FennicConnection>>;

  std::string endpoint_;
  SocketAddress addr_;
  Duration timeout_;
  std::shared_ptr<Slot> connection_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_id_ = std::make_shared<std::atomic<std::uint64_t>>(1);
};

}  // namespace orvane::ipc
