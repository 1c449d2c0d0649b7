#pragma once
// A prepared ecosystem from a scenario file: the services of `ecosystem.veltans`, read with a
// strict typed reader once when the provider is made, and a topology derived from that list.

#include <utility>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/provider.hpp"

namespace orvane::discovery {

/// The whole file as UTF-8 text. Throws DiscoveryError "Failed to read file: {}".
std::string read_scenario_text(const std::filesystem::path& path);

/// The topology of a scenario: edges "coordination" from the first veltan of type "sorvenne" to
/// every veltan with another id, else a ring of "peer" edges. `self_edge_for_one` decides whether
/// a single veltan without a hub gets an edge to itself.
std::vector<core::TopologyEdge> scenario_topology(const std::vector<core::VeltanInfo>& veltans,
                                                  bool self_edge_for_one);

class ScenarioVisualizationProvider {
 public:
  /// Blocking file input. Throws DiscoveryError: "Failed to read file: {}", or "Scenario parse
  /// error: Failed to parse scenario JSON: {path} - {reader message}".
  static ScenarioVisualizationProvider from_file(const std::filesystem::path& path);

  const std::vector<core::VeltanInfo>& veltans() const noexcept { return veltans_; }

  boost::asio::awaitable<std::vector<core::VeltanInfo>> get_veltans() const;
  boost::asio::awaitable<std::vector<core::TopologyEdge>> get_topology() const;
  /// "Scenario provider: {n} veltans loaded"; never fails.
  boost::asio::awaitable<std::string> health_check() const;
  ProviderMetadata get_metadata() const;

 private:
  explicit ScenarioVisualizationProvider(std::vector<core::VeltanInfo> veltans) : veltans_(std::move(veltans)) {}
  std::vector<core::VeltanInfo> veltans_;
};

}  // namespace orvane::discovery
