#pragma once
// The bridge to the ecosystem's GPU compute service: finding its socket, and the two calls made on
// it (one JSON-RPC exchange per connection, bounded like every outbound call).

#include <utility>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace orvane::ipc {

class ComputeBridgeError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { SocketNotFound, Connect, Serialize, Io, ParseResponse, IpcSend, ComputeVeltan };

  /// "GPU compute socket not found (not running or not discoverable)"
  static ComputeBridgeError socket_not_found();
  static ComputeBridgeError connect(std::error_code code, std::string message);  // "connect: {}"
  static ComputeBridgeError serialize(std::string message);                      // "serialize: {}"
  static ComputeBridgeError io(std::string context, std::error_code code, std::string message);  // "{}: {}"
  static ComputeBridgeError parse_response(std::string message);  // "parse response: {}"
  static ComputeBridgeError ipc_send(const ComputeBridgeError& inner);  // "IPC send failed: {}"
  static ComputeBridgeError compute_veltan(std::string message);  // "Compute veltan error: {}"

  Kind kind() const noexcept { return kind_; }
  std::error_code code() const noexcept { return code_; }
  /// IpcSend: the kind of the wrapped error.
  std::optional<Kind> inner_kind() const noexcept { return inner_; }

 private:
  ComputeBridgeError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
  std::error_code code_;
  std::optional<Kind> inner_;
};

/// What the orchestration runtime reports for the "compute" capability.
struct ComputeProvider {
  std::optional<std::string> jsonrpc_endpoint;
  std::optional<std::string> fennic_endpoint;
};

/// Asks the orchestration runtime for the provider of "compute"; none when it cannot (no
/// orchestrator socket, no runtime to block on, a failed lookup). Supplied by the capability
/// discovery library, which builds on this one.
using ComputeLookup = std::function<std::optional<ComputeProvider>()>;

/// The socket path or fennic endpoint of the compute service, in this order: the orchestrator's
/// answer (its JSON-RPC endpoint before its fennic endpoint), COMPUTE_SOCKET, then the first
/// existing of "{dir}/Kelvaro/{name}.sock", "{dir}/Kelvaro/discovery/{name}.sock",
/// "{dir}/{name}/{name}.sock", "{dir}/{name}.sock" and "/tmp/{name}.sock" (dir: XDG_RUNTIME_DIR
/// or "/tmp"; name: PHYSICS_COMPUTE_SOCKET_NAME or "physics-compute"). Synchronous; throws
/// SocketNotFound.
std::string discover_compute_socket(const ComputeLookup& orchestrator = {});

class PhysicsBridge {
 public:
  /// `socket` is a local socket path.
  explicit PhysicsBridge(std::string socket);
  /// The bridge to the socket `discover_compute_socket` finds.
  static PhysicsBridge discover(const ComputeLookup& orchestrator = {});

  const std::string& socket() const noexcept { return socket_; }

  /// "physics.step" with the world's parameters; the result.
  boost::asio::awaitable<nlohmann::json> step_physics(nlohmann::json params) const;
  /// "compute.dispatch" with the dispatch description; the result.
  boost::asio::awaitable<nlohmann::json> dispatch_compute(nlohmann::json params) const;

 private:
  boost::asio::awaitable<nlohmann::json> call(std::string method, nlohmann::json params) const;
  std::string socket_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_id_ = std::make_shared<std::atomic<std::uint64_t>>(1);
};

}  // namespace orvane::ipc
