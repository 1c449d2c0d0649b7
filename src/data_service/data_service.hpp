#pragma once
// The one source of topology data that every mode shares: the graph of the discovered services
// behind a lock that can be marked poisoned, rebuilt from the coordination service on request,
// with snapshots that later changes leave as they were, a live view joined with the mesh peers, and a
// change broadcast.

#include "orvane/core/runtime/asio.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "data_service/types.hpp"
#include "orvane/core/runtime/broadcast.hpp"
#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/mesh/mesh_peers.hpp"

namespace orvane::discovery {
class NerithApiProvider;
}

namespace orvane::data_service {

/// The graph as its holders share it; a refresh replaces its contents in place.
using SharedGraph = std::shared_ptr<core::Guarded<core::GraphEngine>>;

/// Notices kept for a slow receiver before the oldest are dropped.
inline constexpr std::size_t update_capacity = 100;

class DataService {
 public:
  /// An empty graph, the broadcast channel and no coordination-service provider.
  DataService();
  /// With a provider already found (what `init` stores when discovery succeeds).
  explicit DataService(discovery::NerithApiProvider provider);
  ~DataService();
  DataService(const DataService&) = delete;
  DataService& operator=(const DataService&) = delete;

  /// Looks for the coordination service and, when found, loads a first picture. Never fails:
  /// every problem is logged. Call once; the window modes run it as a task while the service is
  /// already shared, so the provider is published atomically.
  boost::asio::awaitable<void> init();

  /// Rebuilds the graph from the coordination service; nothing without a provider. Throws
  /// AppError (NerithApi, GraphLockPoisoned); a failure leaves the previous graph.
  boost::asio::awaitable<void> refresh() const;

  /// The graph's records as they are now; later changes of the graph leave it as it was (it shares
  /// the graph's storage instead of copying it). Throws AppError (GraphLockPoisoned).
  DataSnapshot snapshot() const;

  /// Receives the notices sent from now on.
  core::BroadcastReceiver<DataUpdate> subscribe() const;

  /// The graph joined with the mesh peers; the read lock is held while it is built. Never fails.
  LiveTopology live_topology() const;
  std::vector<::orvane::mesh::MeshPeer> mesh_peers() const;

  /// A second handle to the graph (desktop window, JSON-RPC server).
  SharedGraph graph() const { return graph_; }
  bool has_provider() const noexcept { return nerith_provider_.load() != nullptr; }

 private:
  SharedGraph graph_;
  mutable core::BroadcastSender<DataUpdate> update_sender_;
  std::atomic<std::shared_ptr<const discovery::NerithApiProvider>> nerith_provider_;
};

using DataHandle = std::shared_ptr<DataService>;

}  // namespace orvane::data_service

namespace orvane {
using data_service::DataHandle;
using data_service::DataService;
}  // namespace orvane
