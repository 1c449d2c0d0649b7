#pragma once
// A compiled scene with what renderers and design checks need about its layout: panels with
// rectangles and axes, the expression that produced it and, optionally, a design report.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/compiler/grammar.hpp"
#include "orvane/compiler/tufte.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::compiler {

struct AxisMeta {
  std::string name;  // "x" horizontal, "y" vertical
  std::pair<double, double> domain{0.0, 1.0};
  /// Drawing coordinates of the domain's first and second value.
  std::pair<double, double> range{0.0, 1.0};
  ScaleType scale_type = ScaleType::Linear;

  AxisMeta() = default;
  AxisMeta(std::string axis_name, ScaleType type) : name(std::move(axis_name)), scale_type(type) {}
  bool operator==(const AxisMeta&) const = default;
};

struct PanelBounds {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const PanelBounds&) const = default;
};

struct PanelMeta {
  std::string id;
  std::vector<AxisMeta> axes;
  std::optional<std::string> title;
  PanelBounds bounds;
  std::uint64_t grid_lines = 5;
  bool dual_y_axis = false;

  PanelMeta() = default;
  PanelMeta(std::string panel_id, PanelBounds panel_bounds) : id(std::move(panel_id)), bounds(panel_bounds) {}
  PanelMeta with_axis(AxisMeta axis) &&;
  bool operator==(const PanelMeta&) const = default;
};

struct RenderPlan {
  scene::SceneGraph scene;
  /// The first panel is the primary one.
  std::vector<PanelMeta> panels;
  GrammarExpr grammar;
  std::optional<TufteReport> constraints_report;

  RenderPlan with_panel(PanelMeta panel) &&;
  RenderPlan with_constraints_report(TufteReport report) &&;

  /// The report's overall score; 1.0 without a report.
  double tufte_score() const;
  /// The domain of the first "y" axis of the first panel.
  std::optional<double> y_domain_min() const;
  std::optional<double> y_domain_max() const;
  bool has_dual_y_axes() const;
  /// The most grid lines of any panel; 0 without panels.
  std::uint64_t grid_line_density() const;
  /// Whether the grammar maps a field to the Size aesthetic.
  bool has_size_aesthetic() const;
};

void read_value(core::serial::Source& s, AxisMeta& v);
void read_value(core::serial::Source& s, PanelBounds& v);
void read_value(core::serial::Source& s, PanelMeta& v);
void read_value(core::serial::Source& s, RenderPlan& v);

}  // namespace orvane::compiler
