/*
 * Gives one interface to the provider types held in the variant p_. Calls go through std::visit to
 * the held provider, and the provider() helper hides that the mDNS one sits behind a unique_ptr.
 */
#include <utility>

#include "orvane/discovery/known_provider.hpp"


namespace asio = boost::asio;
using asio::awaitable;

namespace orvane::discovery {

// Checks the provider types themselves, including the mDNS one that is stored by pointer. The list
// is kept by hand, so a new alternative needs a line here and a kind_of overload below.
static_assert(VisualizationDataProvider<NerithApiProvider>);
static_assert(VisualizationDataProvider<DiscoveryServiceProvider>);
static_assert(VisualizationDataProvider<JsonRpcProvider>);
static_assert(VisualizationDataProvider<MdnsVisualizationProvider>);
static_assert(VisualizationDataProvider<DynamicScenarioProvider>);
static_assert(VisualizationDataProvider<ScenarioVisualizationProvider>);

namespace {
using Kind = KnownVisualizationProvider::Kind;
constexpr Kind kind_of(const NerithApiProvider&) { return Kind::NerithApi; }
constexpr Kind kind_of(const DiscoveryServiceProvider&) { return Kind::DiscoveryService; }
constexpr Kind kind_of(const JsonRpcProvider&) { return Kind::JsonRpc; }
constexpr Kind kind_of(const std::unique_ptr<MdnsVisualizationProvider>&) { return Kind::Mdns; }
constexpr Kind kind_of(const DynamicScenarioProvider&) { return Kind::DynamicScenario; }
constexpr Kind kind_of(const ScenarioVisualizationProvider&) { return Kind::Scenario; }

// The provider itself, whether held in place or behind its owning pointer.
template <class P> const P& provider(const P& p) { return p; }
// More specialised than the overload above, so it is chosen for pointers; the pointer must not be
// null.
template <class P> const P& provider(const std::unique_ptr<P>& p) { return *p; }
}  // namespace

// Defaulted here, where MdnsVisualizationProvider is a complete type, as unique_ptr needs in order
// to delete it.
KnownVisualizationProvider::~KnownVisualizationProvider() = default;

KnownVisualizationProvider::Kind KnownVisualizationProvider::kind() const noexcept {
  return std::visit([](const auto& p) { return kind_of(p); }, p_);
}

awaitable<std::vector<core::VeltanInfo>> KnownVisualizationProvider::get_veltans() const {
  // The visitor only creates the task, and the await follows outside it. The task refers to the
  // provider inside p_, so this object must stay alive and unchanged until it finishes.
  auto task = std::visit([](const auto& p) { return provider(p).get_veltans(); }, p_);
  co_return co_await std::move(task);
}

awaitable<std::vector<core::TopologyEdge>> KnownVisualizationProvider::get_topology() const {
  auto task = std::visit([](const auto& p) { return provider(p).get_topology(); }, p_);
  co_return co_await std::move(task);
}

awaitable<std::string> KnownVisualizationProvider::health_check() const {
  auto task = std::visit([](const auto& p) { return provider(p).health_check(); }, p_);
  co_return co_await std::move(task);
}

ProviderMetadata KnownVisualizationProvider::get_metadata() const {
  return std::visit([](const auto& p) { return provider(p).get_metadata(); }, p_);
}

}  // namespace orvane::discovery
