#pragma once
// The negotiation probe: a client sends "PROTOCOLS: fennic,jsonrpc" and a line feed, the service
// answers "PROTOCOL: <name>" and a line feed and closes. Without a header (within 100 ms) the
// connection counts as JSON-RPC and is closed.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace orvane::core {
class TransportStream;
}

namespace orvane::server {

enum class ProtocolId : std::uint8_t { JsonRpc, Fennic };
std::string_view wire_name(ProtocolId id) noexcept;
/// Trimmed, ASCII lower-cased: "fennic"; "jsonrpc", "json-rpc", "json_rpc".
std::optional<ProtocolId> protocol_from_wire_name(std::string_view name);
/// This service's order of preference: fennic, then jsonrpc.
std::vector<ProtocolId> supported_protocols();

class NegotiationError : public std::runtime_error {
 public:
  enum class Kind { InvalidPrefix, NoValidProtocols, UnknownProtocol, Io, Timeout };
  static NegotiationError invalid_prefix() { return {Kind::InvalidPrefix, "invalid negotiation prefix"}; }
  static NegotiationError no_valid_protocols() { return {Kind::NoValidProtocols, "no valid protocols in request"}; }
  static NegotiationError unknown_protocol() { return {Kind::UnknownProtocol, "unknown protocol in response"}; }
  static NegotiationError io(std::string_view text) { return {Kind::Io, "negotiation I/O: " + std::string(text)}; }
  Kind kind() const noexcept { return kind_; }

 private:
  NegotiationError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
};

struct ProtocolRequest {
  std::vector<ProtocolId> protocols;
  std::string to_wire() const;
  static ProtocolRequest from_wire(std::string_view line);  // throws NegotiationError
};

struct ProtocolResponse {
  ProtocolId protocol;
  std::string to_wire() const;
  static ProtocolResponse from_wire(std::string_view line);  // throws NegotiationError
};

/// The first of the client's protocols the server speaks, else JSON-RPC.
ProtocolId select_protocol(const std::vector<ProtocolId>& client, const std::vector<ProtocolId>& server);

/// The bytes read when no header came (they belong to a JSON-RPC stream).
struct Fallback {
  std::string buffered;
};
using NegotiationOutcome = std::variant<ProtocolId, Fallback>;

/// Reads at most one line (within `header_limit`, the header at most 64 KiB) and answers a
/// header. Throws NegotiationError (Io) on a bad header or a failed answer.
boost::asio::awaitable<NegotiationOutcome> negotiate_server(
    core::TransportStream& stream, const std::vector<ProtocolId>& supported,
    std::chrono::milliseconds header_limit = std::chrono::milliseconds(100));

class NegotiateServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Binds the socket, calls `on_bound`, and answers probes until `stop`. A bind failure throws
/// NegotiateServerError ("bind ...: ..."); a failed accept is logged and tried again.
boost::asio::awaitable<void> serve_negotiation(std::filesystem::path socket, boost::asio::any_io_executor executor,
                                               std::stop_token stop, std::function<void()> on_bound = {});
/// The default path; throws NegotiateServerError ("socket path: {error}").
std::filesystem::path default_negotiate_socket();

}  // namespace orvane::server
