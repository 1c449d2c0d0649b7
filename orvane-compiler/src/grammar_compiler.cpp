#include "orvane/compiler/grammar_compiler.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/math.hpp"
#include "orvane/compiler/palette.hpp"
#include "orvane/compiler/rows.hpp"
#include "orvane/core/base/huge_pages.hpp"
#include "numeric.hpp"
#include "row_view.hpp"

namespace orvane::compiler {

using scene::Primitive;
using scene::SceneGraph;
using scene::SceneNode;

namespace {

Points data_points(const GrammarExpr& e, const RowView& rows) {
  const std::optional<std::string> xf = x_field(e), yf = y_field(e);
  Points points;
  points.reserve(rows.size());
  core::advise_huge_pages(points.data(), points.capacity() * sizeof(Point2D));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::optional<double> x, y;
    if (xf) x = rows.number(i, *xf);
    if (yf) y = rows.number(i, *yf);
    points.push_back({x.value_or(static_cast<double>(i)), y.value_or(0.0)});
  }
  return points;
}

std::uint64_t points_of(const Marks& marks) {
  std::uint64_t n = 0;
  for (const Primitive& p : marks) n += mark_points(p);
  return n;
}

}  // namespace

SceneGraph GrammarCompiler::compile(const GrammarExpr& e, const Rows& rows) {
  MarkBudget budget;
  return compile(e, rows, budget);
}

SceneGraph GrammarCompiler::compile(const GrammarExpr& e, const Rows& rows, MarkBudget& budget) {
  return compile_view(e, JsonRows(rows), budget);
}

SceneGraph GrammarCompiler::compile(const GrammarExpr& e, const FlatRows& rows, MarkBudget& budget) {
  return compile_view(e, FlatRowView(rows), budget);
}

namespace {

ScaleType scale_of(const GrammarExpr& e, std::string_view variable);

/// Names of the positions of a band axis: for each row at an integral position, the text of
/// the field bound to the axis, else of `name_key` ("x_label", "y_label"), else of `fallback`.
std::vector<std::string> band_names(const RowView& rows, const Points& points, bool x, const std::optional<std::string>& field,
                                    std::string_view name_key, std::string_view fallback) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < rows.size() && i < points.size(); ++i) {
    const double p = x ? points[i].x : points[i].y;
    if (!(p >= 0.0 && p < static_cast<double>(kMaxTicks)) || p != std::floor(p)) continue;
    const auto k = static_cast<std::size_t>(p);
    if (k < names.size() && !names[k].empty()) continue;
    std::optional<std::string> name;
    if (field) name = rows.text(i, *field);
    if (!name) name = rows.text(i, name_key);
    if (!name && !fallback.empty()) name = rows.text(i, fallback);
    if (!name) continue;
    if (k >= names.size()) names.resize(k + 1);
    names[k] = std::move(*name);
  }
  return names;
}

}  // namespace

SceneGraph compile_view(const GrammarExpr& e, const RowView& rows, MarkBudget& budget, const ChartNames* chart) {
  SceneGraph graph;
  if (e.coordinate == CoordinateSystem::Perspective3D) {
    scene::Camera camera;
    camera.projection = scene::Projection::Perspective{1.0471975511965976, 1.3333333333333333, 0.1, 1000.0};
    camera.transform.matrix[14] = 5.0;
    graph.camera = camera;
  }
  const DomainPalette& palette = palette_for_domain(e.domain ? std::string_view(*e.domain) : "measurement");
  const Points points = data_points(e, rows);
  const Axes axes = Axes::from_data(points);
  const scene::StrokeStyle stroke{palette.primary, 1.5f, scene::LineCap::Butt, scene::LineJoin::Miter};

  // The axes and title are placed first; the marks take what is left of the budget.
  AxisText names;
  if (chart != nullptr) {
    names.x_title = chart->x_title;
    names.y_title = chart->y_title;
  }
  if (scale_of(e, "x") == ScaleType::Categorical) names.x_names = band_names(rows, points, true, x_field(e), "x_label", "label");
  if (scale_of(e, "y") == ScaleType::Categorical) names.y_names = band_names(rows, points, false, y_field(e), "y_label", "");
  Marks axis_marks = axes_primitives(axes, names);
  Marks marks;
  if (budget.take(axis_marks.size() + (e.title ? 1 : 0), points_of(axis_marks))) {
    marks = compile_geometry_view(e, rows, points, axes, palette, stroke, &budget);
  } else {
    axis_marks.clear();
  }
  // A gauge reads the value as its channel gives it, unit included.
  if (chart != nullptr && !chart->value_text.empty() && e.geometry == GeometryType::Arc) {
    for (Primitive& p : marks) {
      if (auto* t = p.get_if<Primitive::Text>()) {
        t->content = chart->value_text;
        break;
      }
    }
  }
  // A line draws a point per row; other geometries a mark per row (a few for error bars).
  const bool one_line = marks.size() == 1 && std::holds_alternative<Primitive::Line>(marks.front().value);
  budget.rows += rows.size();
  budget.rows_drawn += std::min<std::uint64_t>(one_line ? mark_points(marks.front()) : marks.size(), rows.size());
  if (marks.empty()) {
    marks = std::move(axis_marks);
  } else {
    marks.insert(marks.end(), std::make_move_iterator(axis_marks.begin()), std::make_move_iterator(axis_marks.end()));
  }
  graph.add_to_root(SceneNode("main").with_primitives(std::move(marks)));
  if (e.title) {
    const double x = axes.origin.x + axes.size.first * 0.5;
    const double y = (axes.origin.y - axes.size.second) - 20.0;
    graph.add_to_root(SceneNode("title").with_primitive(Primitive::Text{
        x, y, *e.title, 16.0, scene::Color{0.0f, 0.0f, 0.0f, 1.0f}, scene::AnchorPoint::BottomCenter, true, false,
        std::nullopt}));
  }
  return graph;
}

std::pair<SceneGraph, TufteReport> GrammarCompiler::compile_with_constraints(
    const GrammarExpr& e, const Rows& rows, const std::vector<TufteConstraintImpl>& checks) {
  SceneGraph graph = compile(e, rows);
  TufteReport report = TufteReport::evaluate_scene(checks, graph, e, &rows);
  return {std::move(graph), std::move(report)};
}

namespace {

ScaleType scale_of(const GrammarExpr& e, std::string_view variable) {
  for (const ScaleBinding& s : e.scales) {
    if (s.variable == variable) return s.scale_type;
  }
  return ScaleType::Linear;
}

Range plan_domain(const GrammarExpr& e, const Rows& rows, VariableRole role) {
  const VariableBinding* binding = nullptr;
  for (const VariableBinding& b : e.variables) {
    if (b.role == role) {
      binding = &b;
      break;
    }
  }
  MinMax m;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::optional<double> v;
    if (binding != nullptr) v = get_number(rows[i], binding->field);
    m.add(v.value_or(static_cast<double>(i)));  // NaN values are skipped
  }
  if (std::isinf(m.min)) return {0.0, 1.0};
  return {m.min, m.max};
}

}  // namespace

RenderPlan GrammarCompiler::compile_plan(const GrammarExpr& e, const Rows& rows,
                                         const std::vector<TufteConstraintImpl>& checks) {
  RenderPlan plan;
  plan.scene = compile(e, rows);
  AxisMeta x("x", scale_of(e, "x"));
  x.domain = plan_domain(e, rows, VariableRole::X);
  x.range = {200.0, 600.0};
  AxisMeta y("y", scale_of(e, "y"));
  y.domain = plan_domain(e, rows, VariableRole::Y);
  y.range = {200.0, -200.0};
  plan.panels.push_back(PanelMeta("main", PanelBounds{200.0, -200.0, 400.0, 400.0}).with_axis(x).with_axis(y));
  plan.grammar = e;
  if (!checks.empty()) {
    plan.constraints_report = TufteReport::evaluate_scene(checks, plan.scene, e, &rows);
  }
  return plan;
}

}  // namespace orvane::compiler
