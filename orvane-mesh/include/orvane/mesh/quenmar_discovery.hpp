#pragma once
// The orchestration runtime's coordination service as a capability-discovery backend: finding its
// socket, asking "discovery.query_capability" over one JSON-RPC exchange per connection, and the
// wire records of that exchange.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/net/transport_endpoint.hpp"
#include "orvane/mesh/capability_discovery.hpp"
#include "orvane/types/json_value.hpp"

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::mesh::quenmar {

// ---- wire records ----

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::string method;
  types::JsonValue params;
  std::uint64_t id = 1;
};

struct JsonRpcError {
  std::string message;
  bool operator==(const JsonRpcError&) const = default;
};

struct JsonRpcResponse {
  std::string jsonrpc;
  std::optional<types::JsonValue> result;  // null reads as absent
  std::optional<JsonRpcError> error;       // null reads as absent
  std::uint64_t id = 0;
};

struct QuenmarVeltan {
  std::string id;
  std::vector<std::string> capabilities;
  std::optional<std::string> fennic_endpoint;
  std::optional<std::string> jsonrpc_endpoint;
  std::string health;
  bool operator==(const QuenmarVeltan&) const = default;
};

/// The orchestrator's push events; nothing here produces or reads them.
struct QuenmarDiscoveryEvent {
  struct VeltanStatus {
    std::string veltan_id;
    std::string health;
  };
  struct TopologyUpdate {
    std::vector<QuenmarVeltan> veltans;
  };
  std::variant<VeltanStatus, TopologyUpdate> event;
};

void write_value(core::serial::Sink& s, const JsonRpcRequest& v);
void read_value(core::serial::Source& s, JsonRpcError& v);
void read_value(core::serial::Source& s, JsonRpcResponse& v);
void read_value(core::serial::Source& s, QuenmarVeltan& v);

/// Compact JSON, members in declaration order.
std::string to_json(const JsonRpcRequest& request);
/// One response, white space around it allowed; throws core::serial::ReadError.
JsonRpcResponse read_response(std::string_view text);

/// "a.b" gives domain a, operation b; any other text is the domain alone; version "1.0.0".
/// "healthy" and "degraded" map to their states, every other text to Unhealthy.
VeltanEndpoint to_veltan_endpoint(const QuenmarVeltan& v);

/// The WebSocket bridge's failures; what() is the display text.
class WebSocketBridgeError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { ConnectFailed, StreamError, ClosedByServer, StreamEnded };
  static WebSocketBridgeError connect_failed(const std::string& e) { return {Kind::ConnectFailed, "WebSocket connect failed: " + e}; }
  static WebSocketBridgeError stream_error(const std::string& e) { return {Kind::StreamError, "WebSocket error: " + e}; }
  static WebSocketBridgeError closed_by_server() { return {Kind::ClosedByServer, "WebSocket closed by server"}; }
  static WebSocketBridgeError stream_ended() { return {Kind::StreamEnded, "WebSocket stream ended"}; }
  Kind kind() const noexcept { return kind_; }

 private:
  WebSocketBridgeError(Kind k, const std::string& what) : std::runtime_error(what), kind_(k) {}
  Kind kind_;
};

// ---- client and backend ----

/// Bounds of one exchange: the reply is delimited by the end of the stream, so both the wait and
/// the size are capped. Connecting, writing and reading each get the time limit.
inline constexpr std::chrono::milliseconds kReplyTimeLimit{10000};
inline constexpr std::size_t kMaxReplyBytes = 8u * 1024 * 1024;

class QuenmarClient {
 public:
  explicit QuenmarClient(core::TransportEndpoint endpoint, std::chrono::milliseconds limit = kReplyTimeLimit)
      : endpoint_(std::move(endpoint)), limit_(limit) {}
  /// One request line out, the reply up to the end of the stream. Failures throw
  /// std::system_error (core::TransportIoError) carrying the error's display text; a reply that
  /// does not read is of the invalid-data kind.
  boost::asio::awaitable<JsonRpcResponse> call(std::string method, types::JsonValue params);
  /// The raw reply text of the same exchange.
  boost::asio::awaitable<std::string> call_raw(std::string method, types::JsonValue params);
  const core::TransportEndpoint& endpoint() const noexcept { return endpoint_; }

 private:
  core::TransportEndpoint endpoint_;
  std::chrono::milliseconds limit_;
};

class QuenmarBackend {
 public:
  explicit QuenmarBackend(core::TransportEndpoint endpoint) : endpoint(std::move(endpoint)) {}

  /// QUENMAR_NERITH_API_SOCKET, then {runtime dir}/{socket name}.sock, then the legacy socket;
  /// throws DiscoveryError (BackendUnavailable) when none exists.
  static QuenmarBackend from_env();
  /// QUENMAR_WS_ENDPOINT unchanged, else the configured WebSocket URL for "topology".
  static std::string derive_websocket_url();

  /// Providers in the orchestrator's order; throws DiscoveryError.
  boost::asio::awaitable<std::vector<VeltanEndpoint>> query(const CapabilityQuery& query);

  core::TransportEndpoint endpoint;
  std::chrono::milliseconds limit = kReplyTimeLimit;
};

}  // namespace orvane::mesh::quenmar
