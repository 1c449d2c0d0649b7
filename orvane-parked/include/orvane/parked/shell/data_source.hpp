#pragma once
// Replacing the shared topology graph with a freshly discovered set of services and edges, and
// the errors of getting that set.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/core/runtime/guarded.hpp"

namespace orvane::api {
class QuenmarClientError;
}

namespace orvane::ui::shell {

/// What a thread that failed while holding the graph's lock leaves for the next one.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

class DataSourceError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Discovery, Topology, GraphLock };
  /// "Failed to discover veltans: {}"
  static DataSourceError discovery(const api::QuenmarClientError& e);
  /// "Failed to get topology: {}"
  static DataSourceError topology(const api::QuenmarClientError& e);
  /// "Failed to acquire graph lock: {}"
  static DataSourceError graph_lock(std::string text);
  Kind kind() const noexcept { return kind_; }
  /// The payload's display text.
  const std::string& detail() const noexcept { return detail_; }

 private:
  DataSourceError(Kind kind, std::string what, std::string detail)
      : std::runtime_error(std::move(what)), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

struct DataSource {
  using SharedGraph = std::shared_ptr<core::Guarded<core::GraphEngine>>;

  /// Clears the graph and adds the services, then the edges, in order, all under one write lock,
  /// so readers see the old graph or the whole new one. A poisoned lock throws the GraphLock
  /// error and leaves the graph as it was.
  void update_graph(const SharedGraph& graph, std::vector<core::VeltanInfo> veltans,
                    std::vector<core::TopologyEdge> edges) const;
};

}  // namespace orvane::ui::shell
