#pragma once
// A tool window with a bounded history of (node count, edge count) snapshots of the topology
// graph, drawn as two line charts through the grammar compiler and the scene painter.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/desktop/tool.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::paint {

class GraphMetricsPlotter {
 public:
  explicit GraphMetricsPlotter(std::size_t max_snapshots = 100) : max_snapshots_(max_snapshots) {}

  /// Appends at the back, dropping the oldest beyond the capacity.
  void add_snapshot(std::uint64_t nodes, std::uint64_t edges);
  const std::deque<std::pair<std::uint64_t, std::uint64_t>>& snapshots() const { return snapshots_; }
  std::size_t max_snapshots() const { return max_snapshots_; }
  bool visible = false;

  void render_panel(desktop::Ui& ui);
  /// "N:12 E:30" for the newest snapshot, "No data" before any.
  std::optional<std::string> status_message() const;
  const desktop::ToolMetadata& metadata() const;
  /// A titled line chart of the values by position; just the title below two values.
  static void render_scene_chart(desktop::Ui& ui, std::string_view title, const std::vector<double>& values);

 private:
  std::deque<std::pair<std::uint64_t, std::uint64_t>> snapshots_;
  std::size_t max_snapshots_;
};

static_assert(desktop::ToolPanel<GraphMetricsPlotter>);

}  // namespace orvane::paint
