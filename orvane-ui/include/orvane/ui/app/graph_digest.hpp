#pragma once
// A value worked out from every node of the shared graph (what the view draws, the trust tally),
// once per state of the graph: in the frame for a graph of up to `in_frame` nodes, else on the
// runtime's blocking pool while the frames go on without it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/paint/topology.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::ui::app {

template <class T>
class GraphDigest {
 public:
  using Make = T (*)(const core::GraphEngine&);
  explicit GraphDigest(std::size_t in_frame = paint::Visual2DRenderer::kIndexInFrame);
  ~GraphDigest();
  GraphDigest(const GraphDigest&) = delete;
  GraphDigest& operator=(const GraphDigest&) = delete;

  /// `make` of `g` as it is now (the caller holds the read lock of `graph`, which is `g`): made
  /// here for a small graph or without a runtime; for a large one, the value made on the pool
  /// once it is of `g`'s change stamp, and none meanwhile (its making asked for, one at a time).
  std::optional<T> of(const core::GraphEngine& g, const paint::SharedGraph& graph, core::Runtime* runtime, Make make);

 private:
  struct Making;
  std::size_t in_frame_;
  std::shared_ptr<Making> making_;
};

}  // namespace orvane::ui::app
