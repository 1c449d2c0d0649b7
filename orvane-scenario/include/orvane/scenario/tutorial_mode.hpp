#pragma once
// Demonstration data for a window with no real service topology: three services and two
// connections written into the shared graph, and whether falling back to it is allowed.

#include <cstdint>
#include <memory>
#include <string>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/runtime/guarded.hpp"

namespace orvane::ui::scenario {

using SharedGraph = std::shared_ptr<core::Guarded<core::GraphEngine>>;

struct TutorialMode {
  /// The requested demonstration name; reported only.
  std::string scenario = "simple";
  bool enabled = false;

  /// From the environment: `SHOWCASE_MODE` exactly "true" enables (and logs the banner);
  /// `SANDBOX_SCENARIO` names the scenario, "simple" when unset.
  static TutorialMode from_env();
  /// Named "scenario", never enabled; reads and logs nothing.
  static TutorialMode disabled();

  /// Replaces the whole graph by the minimal example laid out with `layout` (100 iterations),
  /// under one write lock: readers see the old graph or the finished example. A poisoned lock
  /// is taken over.
  void load_into_graph(SharedGraph graph, core::LayoutAlgorithm layout) const;
  /// The same with the louder fallback log lines.
  static void create_fallback_scenario(SharedGraph graph, core::LayoutAlgorithm layout);
  static void populate_minimal_example(core::GraphEngine& engine);
};

/// Whether discovery that found `provider_count` providers may fall back to demonstration
/// data: never when some were found, nor when `ORVANE_NO_FALLBACK` is exactly "true".
bool should_fallback(std::uint64_t provider_count);

}  // namespace orvane::ui::scenario
