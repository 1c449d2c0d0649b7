/*
 * Keeps the shared topology graph and refills it from the Nerith API. init() looks for a provider
 * and stores it, then refresh() reads nodes and edges into a private graph, swaps that in under
 * the write lock and tells the subscribers. Readers go through snapshot() or live_topology(),
 * which take the read lock. Without a provider, refresh() does nothing and the graph stays as it
 * is.
 */
#include "data_service/data_service.hpp"

#include <fmt/format.h>

#include "data_service/mesh.hpp"
#include "error.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"

namespace orvane::data_service {

namespace log = core::log;
using boost::asio::awaitable;

namespace {
constexpr std::string_view kTarget = "orvane::data_service";
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
}  // namespace

DataService::DataService()
    : graph_(std::make_shared<core::Guarded<core::GraphEngine>>()), update_sender_(update_capacity) {}

DataService::DataService(discovery::NerithApiProvider provider) : DataService() {
  nerith_provider_.store(std::make_shared<const discovery::NerithApiProvider>(std::move(provider)));
}

DataService::~DataService() = default;

awaitable<void> DataService::init() {
  // Declared outside the try so that the provider outlives it; a failed discovery is logged and
  // ends init() normally.
  std::optional<discovery::NerithApiProvider> found;
  try {
    found.emplace(co_await discovery::NerithApiProvider::discover());
  } catch (const discovery::DiscoveryError& e) {
    log::warn(kTarget, "⚠️ Nerith API not available: {}", e.what());
    log::info(kTarget, "📊 Using fallback data (tutorial mode)");
    co_return;
  }
  log::info(kTarget, "✅ Nerith API discovered");
  // Stored before refresh(), which loads the provider from here and would return at once without
  // it. It stays stored if that first refresh fails, so a later call can try again.
  nerith_provider_.store(std::make_shared<const discovery::NerithApiProvider>(std::move(*found)));
  try {
    co_await refresh();
  } catch (const AppError& e) {
    log::warn(kTarget, "⚠️ Initial refresh failed (degraded mode): {}", e.to_string());
  }
}

awaitable<void> DataService::refresh() const {
  // Loaded once and held across the awaits, so both reads use the same provider even if another is
  // stored meanwhile.
  const auto provider = nerith_provider_.load();
  if (!provider) co_return;

  // The new graph is built before the write lock is taken, straight from the answer (no list of
  // the services in between), and the old one is freed after the lock is released: readers wait
  // only for the exchange of the two.
  core::GraphEngine fresh;
  std::size_t count = 0;
  try {
    // Both callbacks refer to the local graph, which must therefore stay in scope until the read
    // is done.
    discovery::NerithApiProvider::VeltanReceiver receiver{[&fresh](core::VeltanInfo&& v) { fresh.add_node(std::move(v)); },
                                                          [&fresh](std::size_t expected) {
                                                            // Drops nodes already added, so a repeated call
                                                            // starts the graph afresh. The edge count is not
                                                            // known yet, hence 0.
                                                            fresh.clear();
                                                            fresh.reserve(expected, 0);
                                                          }};
    auto read = provider->read_veltans(std::move(receiver));  // named: g++ 12 and co_await temporaries
    count = co_await std::move(read);
  } catch (const discovery::DiscoveryError& e) {
    throw AppError::nerith_api(fmt::format("Failed to get veltans from Nerith API: {}", e.what()));
  }
  std::vector<core::TopologyEdge> edges;
  try {
    // A failure here, as in the node read, leaves the published graph untouched.
    edges = co_await provider->get_topology();
  } catch (const discovery::DiscoveryError& e) {
    throw AppError::nerith_api(fmt::format("Failed to get topology from Nerith API: {}", e.what()));
  }
  fresh.reserve(fresh.nodes().size(), edges.size());
  for (auto& e : edges) fresh.add_edge(std::move(e));
  edges = {};
  {
    auto lock = graph_->write();
    if (lock.poisoned()) throw AppError::graph_lock_poisoned(kPoisoned);
    // After the swap, fresh holds the old graph, which is freed once the lock's scope has ended.
    std::swap(*lock.value(), fresh);
  }
  fresh = core::GraphEngine();

  (void)update_sender_.send(DataUpdate::TopologyRefreshed);  // no receiver is not an error
  log::debug(kTarget, "✅ Data refreshed: {} veltans", count);
}

DataSnapshot DataService::snapshot() const {
  DataSnapshot out;
  {
    // Nodes and edges are taken under one read lock, so they belong to the same graph; a refresh
    // cannot swap between them.
    auto lock = graph_->read();
    if (lock.poisoned()) throw AppError::graph_lock_poisoned(kPoisoned);
    const core::GraphEngine& graph = *lock.value();
    out.veltans = decltype(out.veltans)(graph.shared_nodes());
    out.edges = decltype(out.edges)(graph.shared_edges());
  }
  out.timestamp = unix_seconds_now();
  return out;
}

// refresh() sends after its swap, so a subscriber that then calls snapshot() does not get the
// graph from before it.
core::BroadcastReceiver<DataUpdate> DataService::subscribe() const { return update_sender_.subscribe(); }

LiveTopology DataService::live_topology() const {
  auto lock = graph_->read();
  // A poisoned lock gives a null graph here instead of the exception snapshot() throws. The
  // pointer leads into the guarded value, so the lock is held until the call returns.
  const core::GraphEngine* graph = lock.poisoned() ? nullptr : &*lock.value();
  return mesh::live_topology(has_provider(), graph);
}

std::vector<::orvane::mesh::MeshPeer> DataService::mesh_peers() const { return mesh::mesh_peers(); }

}  // namespace orvane::data_service
