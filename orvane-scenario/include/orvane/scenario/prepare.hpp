#pragma once
// A scenario made ready for the window away from the interface thread: the file read and checked
// once, and its services and edges built into a graph of their own, which the window then takes
// over in one step. The window reads how far the work has come while it runs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/scenario/scenario.hpp"

namespace orvane::ui::scenario {

/// Written by the preparing thread, read by the window.
struct PrepareProgress {
  enum class Stage : std::uint8_t { Reading, Edges, Done };
  std::atomic<Stage> stage{Stage::Reading};
  std::atomic<std::size_t> done{0};   // services (while reading) or edges taken so far in this stage
  std::atomic<std::size_t> total{0};  // of this stage
  std::atomic<std::uintmax_t> file_bytes{0};
  /// Set by the window to stop the work between services or edges, also while the file is read
  /// (the prepared result is then dropped).
  std::atomic<bool> cancel{false};
};

/// What the window shows while the work runs: the stage ("Building the graph") and how far it has
/// come ("1.2 MB, 1,200 services"), as two short lines that fit a narrow area.
struct ProgressText {
  std::string stage;
  std::string amount;
};
ProgressText describe(const PrepareProgress& progress);
/// The share done, 0 to 1, over the whole work: reading, which also makes the nodes, counts as
/// four fifths and shows none of them until it ends (the file gives no count beforehand).
float fraction(const PrepareProgress& progress);

struct PreparedScenario {
  /// The checked scenario; its services and edges have moved into `graph`.
  Scenario scenario;
  core::GraphEngine graph;
  std::size_t services = 0;  // in the file
  std::size_t edges = 0;     // in the file (edges naming unknown services are left out of `graph`)
};

/// Reads and checks the file as `Scenario::load` does, making each service's node as soon as its
/// record is read, then connects the edges. Throws what `Scenario::load` throws; when cancelled,
/// returns what was built so far.
PreparedScenario prepare_scenario(const std::filesystem::path& path, PrepareProgress& progress);

}  // namespace orvane::ui::scenario
