#pragma once
// Several data channels as one grid of equal panels on a common background.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/compiler/limits.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::compiler {

struct DashboardGrid {
  std::uint64_t max_columns = 1;  // 0 counts as 1
};
struct DashboardSingleColumn {};
struct DashboardSingleRow {};

struct DashboardLayout {
  using Grid = DashboardGrid;
  using SingleColumn = DashboardSingleColumn;
  using SingleRow = DashboardSingleRow;
  std::variant<Grid, SingleColumn, SingleRow> value;
};

struct DashboardConfig {
  DashboardLayout layout;
  std::optional<std::string> title;   // reserves a 40-unit header when present
  std::optional<std::string> domain;  // palette and data-binding domain
  double panel_width = 400.0;
  double panel_height = 300.0;
  double gap = 20.0;
};

struct ComposedDashboard {
  scene::SceneGraph scene;
  std::uint64_t panel_count = 0;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  /// One line per panel that the scene budget capped, saying how much of it is drawn.
  std::vector<std::string> warnings;
};

ComposedDashboard build_dashboard(const std::vector<types::DataBinding>& bindings, const DashboardConfig& config);
/// The same, with the panels' marks estimated at `cost` in the output they are drawn for.
ComposedDashboard build_dashboard(const std::vector<types::DataBinding>& bindings, const DashboardConfig& config,
                                  const OutputCost& cost);
/// Panels are (title, scene) pairs; their primitives are copied as stored.
ComposedDashboard compose_dashboard(const std::vector<std::pair<std::string, scene::SceneGraph>>& panels,
                                    const DashboardConfig& config);

}  // namespace orvane::compiler
