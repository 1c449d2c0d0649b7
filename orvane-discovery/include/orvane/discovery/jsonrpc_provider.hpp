#pragma once
// A JSON-RPC 2.0 peer on a local socket as a data provider: one connection per call, one request
// line out and one response line back, each connect, write and read bounded by `timeout`.

#include <utility>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/provider.hpp"

namespace orvane::discovery {

class JsonRpcProvider {
 public:
  static constexpr std::chrono::seconds default_timeout{10};
  /// Bound of the connect and of the `veltan.list` answer when `discover` probes a candidate.
  static constexpr std::chrono::seconds probe_timeout{2};

  explicit JsonRpcProvider(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}
  /// A provider whose calls use another bound (the discovery probe).
  JsonRpcProvider(std::filesystem::path socket_path, std::chrono::nanoseconds timeout)
      : socket_path_(std::move(socket_path)), timeout_(timeout) {}
  JsonRpcProvider(JsonRpcProvider&& other) noexcept
      : socket_path_(std::move(other.socket_path_)), timeout_(other.timeout_), request_id_(other.request_id_.load()) {}

  /// The socket named by QUENMAR_URL ("unix://..."), else the first standard socket, that answers
  /// a `veltan.list` probe. Throws DiscoveryError "No JSON-RPC providers found: ...".
  static boost::asio::awaitable<JsonRpcProvider> discover();
  /// Per search directory: the device-management, interface, discovery-service and legacy sockets.
  static std::vector<std::filesystem::path> get_standard_socket_paths();
  /// Opens and closes a connection within 2 seconds. Throws DiscoveryError.
  static boost::asio::awaitable<void> test_connection(std::filesystem::path path);

  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }
  std::chrono::nanoseconds timeout() const noexcept { return timeout_; }

  /// One exchange; the answer's `result` (null when absent). Throws DiscoveryError.
  boost::asio::awaitable<nlohmann::json> call(std::string method, std::optional<nlohmann::json> params) const;
  /// Up to `max_attempts` calls, 100 ms × 2^(n−1) apart; a JSON-RPC error answer is not retried.
  boost::asio::awaitable<nlohmann::json> call_with_retry(std::string method, std::optional<nlohmann::json> params,
                                                         std::uint32_t max_attempts) const;

  boost::asio::awaitable<std::vector<core::VeltanInfo>> get_veltans() const;
  boost::asio::awaitable<std::vector<core::TopologyEdge>> get_topology() const;
  boost::asio::awaitable<std::string> health_check() const;
  ProviderMetadata get_metadata() const;

  /// The request line without its line feed.
  static std::string request_line(const std::string& method, const std::optional<nlohmann::json>& params,
                                  std::uint64_t id);

 private:
  std::filesystem::path socket_path_;
  std::chrono::nanoseconds timeout_ = default_timeout;
  mutable std::atomic<std::uint64_t> request_id_{1};
};

}  // namespace orvane::discovery
