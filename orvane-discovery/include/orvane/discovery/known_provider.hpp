#pragma once
// The closed set of data providers that the provider search hands out, and the one interface
// every caller reads them through: veltans, topology, health and description. Each operation
// is a switch on the kind that forwards to the wrapped provider.

#include <utility>

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/discovery/discovery_service.hpp"
#include "orvane/discovery/dynamic_scenario_provider.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/jsonrpc_provider.hpp"
#include "orvane/discovery/mdns_provider.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/discovery/provider.hpp"
#include "orvane/discovery/scenario_provider.hpp"

namespace orvane::discovery {

/// What a visualization data provider offers. The asynchronous operations throw DiscoveryError.
template <class P>
concept VisualizationDataProvider = requires(const P& p) {
  { p.get_veltans() } -> std::same_as<boost::asio::awaitable<std::vector<core::VeltanInfo>>>;
  { p.get_topology() } -> std::same_as<boost::asio::awaitable<std::vector<core::TopologyEdge>>>;
  { p.health_check() } -> std::same_as<boost::asio::awaitable<std::string>>;
  { p.get_metadata() } -> std::same_as<ProviderMetadata>;
};

class KnownVisualizationProvider {
 public:
  enum class Kind : std::uint8_t { NerithApi, DiscoveryService, JsonRpc, Mdns, DynamicScenario, Scenario };

  explicit KnownVisualizationProvider(NerithApiProvider provider) : p_(std::move(provider)) {}
  explicit KnownVisualizationProvider(DiscoveryServiceProvider provider) : p_(std::move(provider)) {}
  explicit KnownVisualizationProvider(JsonRpcProvider provider) : p_(std::move(provider)) {}
  explicit KnownVisualizationProvider(MdnsVisualizationProvider provider)
      : p_(std::make_unique<MdnsVisualizationProvider>(std::move(provider))) {}
  explicit KnownVisualizationProvider(DynamicScenarioProvider provider) : p_(std::move(provider)) {}
  explicit KnownVisualizationProvider(ScenarioVisualizationProvider provider) : p_(std::move(provider)) {}

  // Moved, never copied; the socket providers' request counters make it not assignable.
  KnownVisualizationProvider(KnownVisualizationProvider&&) noexcept = default;
  KnownVisualizationProvider(const KnownVisualizationProvider&) = delete;
  KnownVisualizationProvider& operator=(const KnownVisualizationProvider&) = delete;
  ~KnownVisualizationProvider();

  Kind kind() const noexcept;

  /// The wrapped provider's answer, unchanged.
  boost::asio::awaitable<std::vector<core::VeltanInfo>> get_veltans() const;
  /// The wrapped provider's topology (the discovery service's never fails; a JSON-RPC peer
  /// without a topology method gives none).
  boost::asio::awaitable<std::vector<core::TopologyEdge>> get_topology() const;
  boost::asio::awaitable<std::string> health_check() const;
  ProviderMetadata get_metadata() const;

  /// The wrapped provider when it is a `P`, else null.
  template <class P> const P* get_if() const noexcept {
    if constexpr (std::is_same_v<P, MdnsVisualizationProvider>) {
      auto* p = std::get_if<std::unique_ptr<MdnsVisualizationProvider>>(&p_);
      return p ? p->get() : nullptr;
    } else {
      return std::get_if<P>(&p_);
    }
  }

 private:
  std::variant<NerithApiProvider, DiscoveryServiceProvider, JsonRpcProvider, std::unique_ptr<MdnsVisualizationProvider>,
               DynamicScenarioProvider, ScenarioVisualizationProvider>
      p_;
};

static_assert(VisualizationDataProvider<KnownVisualizationProvider>);

}  // namespace orvane::discovery
