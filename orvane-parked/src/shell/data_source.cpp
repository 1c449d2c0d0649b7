/*
 * Wraps client and lock failures in one error type that keeps the raw text beside a readable
 * message, and swaps a shared graph's contents under its write lock.
 */
#include "orvane/parked/shell/data_source.hpp"

#include "orvane/api/quenmar_error.hpp"

namespace orvane::ui::shell {

DataSourceError DataSourceError::discovery(const api::QuenmarClientError& e) {
  return {Kind::Discovery, std::string("Failed to discover veltans: ") + e.what(), e.what()};
}

DataSourceError DataSourceError::topology(const api::QuenmarClientError& e) {
  return {Kind::Topology, std::string("Failed to get topology: ") + e.what(), e.what()};
}

DataSourceError DataSourceError::graph_lock(std::string text) {
  return {Kind::GraphLock, "Failed to acquire graph lock: " + text, text};
}

void DataSource::update_graph(const SharedGraph& graph, std::vector<core::VeltanInfo> veltans,
                              std::vector<core::TopologyEdge> edges) const {
  auto locked = graph->write();
  // Checked before clear(), so a poisoned lock leaves the old graph as it was.
  if (locked.poisoned()) throw DataSourceError::graph_lock(std::string(kPoisonedLockText));
  core::GraphEngine& g = *locked;
  g.clear();
  // Nodes go in first, so both ends can exist when an edge is added.
  for (auto& v : veltans) g.add_node(std::move(v));
  for (auto& e : edges) g.add_edge(std::move(e));
}

}  // namespace orvane::ui::shell
