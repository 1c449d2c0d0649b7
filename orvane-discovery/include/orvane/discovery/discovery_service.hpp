#pragma once
// The discovery service's client (one short-deadline JSON-RPC exchange per call: connect 200 ms,
// write 100 ms, read 500 ms) and the data provider built on it, whose topology is inferred from
// capabilities that registered veltans share.

#include <utility>

#include <chrono>
#include <filesystem>
#include <memory>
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

class DiscoveryServiceClient {
 public:
  static constexpr std::chrono::milliseconds connect_timeout{200};
  static constexpr std::chrono::milliseconds write_timeout{100};
  static constexpr std::chrono::milliseconds read_timeout{500};

  explicit DiscoveryServiceClient(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}

  /// DISCOVERY_SOCKET when it exists, else "{service}-{family}.sock" in the search directories.
  /// Synchronous; connects to nothing. Throws DiscoveryError.
  static DiscoveryServiceClient discover(std::optional<std::string> family_id = std::nullopt);

  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }

  boost::asio::awaitable<std::vector<core::VeltanInfo>> get_all_veltans() const;
  boost::asio::awaitable<std::vector<core::VeltanInfo>> discover_by_capability(std::string capability) const;
  /// The result's "status" text, else "unknown".
  boost::asio::awaitable<std::string> health_check() const;
  /// One exchange (request id 1); the answer's `result`. Throws DiscoveryError.
  boost::asio::awaitable<nlohmann::json> send_request(std::string method, nlohmann::json params) const;

  /// Records lacking "id", "name" or "endpoint" are skipped with a WARN.
  static std::vector<core::VeltanInfo> parse_veltan_array(const nlohmann::json& value);

 private:
  std::filesystem::path socket_path_;
};

/// One edge per pair of list entries (earlier to later) and distinct shared capability name.
std::vector<core::TopologyEdge> topology_edges_from_shared_capabilities(const std::vector<core::VeltanInfo>& veltans);
/// The same result computed through an index from capability to entries (for large registries).
std::vector<core::TopologyEdge> topology_edges_indexed(const std::vector<core::VeltanInfo>& veltans);

class DiscoveryServiceProvider {
 public:
  /// Locates the client and checks the service's health. Throws DiscoveryError.
  static boost::asio::awaitable<DiscoveryServiceProvider> discover(std::optional<std::string> family_id = std::nullopt);
  static DiscoveryServiceProvider from_client(DiscoveryServiceClient client);

  boost::asio::awaitable<std::vector<core::VeltanInfo>> get_veltans() const;
  /// Never fails: an unreachable registry gives an empty topology.
  boost::asio::awaitable<std::vector<core::TopologyEdge>> get_topology() const;
  boost::asio::awaitable<std::string> health_check() const;
  ProviderMetadata get_metadata() const { return metadata_; }

 private:
  DiscoveryServiceProvider(ProviderMetadata metadata, std::shared_ptr<const DiscoveryServiceClient> client)
      : metadata_(std::move(metadata)), client_(std::move(client)) {}
  ProviderMetadata metadata_;
  // Immutable, so shared without a lock.
  std::shared_ptr<const DiscoveryServiceClient> client_;
};

}  // namespace orvane::discovery
