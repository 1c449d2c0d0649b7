#include "orvane/compiler/grammar_compiler.hpp"

#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/extent.hpp"
#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/math.hpp"
#include "orvane/compiler/palette.hpp"
#include "orvane/compiler/rows.hpp"
#include "orvane/compiler/temporal.hpp"
#include "orvane/core/base/huge_pages.hpp"
#include "orvane/core/base/number_text.hpp"
#include "numeric.hpp"
#include "row_view.hpp"

namespace orvane::compiler {

using scene::Primitive;
using scene::SceneGraph;
using scene::SceneNode;

namespace {

ScaleType scale_of(const GrammarExpr& e, std::string_view variable);

/// Room around a chart's content, so that no output cuts its outermost strokes and labels.
constexpr double kContentMargin = 10.0;
/// Top of a gauge's ranges over its centre, as a share of the plot's smaller side.
constexpr double kGaugeTop = 0.4 * 1.06 + 0.4 * 0.03;

/// Each row's point: its fields' numbers, where a field that holds null or a non-finite number
/// is a missing value (NaN, left out of marks and extents); without a number, the row's index
/// for x and 0 for y. Read column by column.
Points data_points(const GrammarExpr& e, const RowView& rows) {
  const std::optional<std::string> xf = x_field(e), yf = y_field(e);
  Points points;
  points.reserve(rows.size());
  core::advise_huge_pages(points.data(), points.capacity() * sizeof(Point2D));
  for (std::size_t i = 0; i < rows.size(); ++i) points.push_back({static_cast<double>(i), 0.0});
  if (xf) rows.coordinates(rows.field(*xf), points, true);
  if (yf) rows.coordinates(rows.field(*yf), points, false);
  return points;
}

/// A time axis reads each row's field as its time: a number as seconds since 1970, an ISO-8601
/// date or date-time as the time it names; anything else is a missing value.
void read_times(const RowView& rows, Points& points, bool x, const std::optional<std::string>& field) {
  const std::optional<RowField> column = field ? std::optional(rows.field(*field)) : std::nullopt;
  for (std::size_t i = 0; i < rows.size() && i < points.size(); ++i) {
    double& p = x ? points[i].x : points[i].y;
    if (!column) continue;  // rows in order, as without a time scale
    if (const std::optional<double> v = rows.number(i, *column)) {
      p = std::isfinite(*v) ? *v : kMissing;
    } else if (const std::optional<std::string> text = rows.text(i, *column)) {
      p = parse_iso_time(*text).value_or(kMissing);
    } else {
      p = kMissing;
    }
  }
}

/// A time axis spans its times with a margin of a twentieth on each side (half a day around a
/// single time), not rounded to a step of seconds: its ticks fall on the calendar instead.
void frame_times(Range& range, const Points& points, bool x) {
  MinMax m;
  for (const Point2D& p : points) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) m.add(x ? p.x : p.y);
  }
  if (!(m.min <= m.max)) return;
  const double margin = m.max > m.min ? (m.max - m.min) * 0.05 : 43200.0;
  range = {m.min - margin, m.max + margin};
}

/// Ticks of a time axis over its range, as the axes draw them.
std::vector<std::pair<double, std::string>> time_axis(Range range, std::size_t target) {
  std::vector<std::pair<double, std::string>> out;
  for (TimeTick& t : time_ticks(range.first, range.second, target, kMaxTicks)) out.emplace_back(t.at, std::move(t.text));
  return out;
}

/// Heat-map cells in place whose value is null or not finite: they draw no tile. Cells coloured
/// by their own colour or status are drawn whatever their value.
std::size_t valueless_cells(const GrammarExpr& e, const RowView& rows, const Points& points) {
  std::string key = "value";
  for (const Aesthetic& a : e.aesthetics) {
    if (a.kind == Aesthetic::Kind::Fill) {
      key = a.field;
      break;
    }
  }
  const RowField value = rows.field(key), red = rows.field("r"), status = rows.field("status");
  std::size_t n = 0;
  for (std::size_t i = 0; i < rows.size() && i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || rows.number(i, red) || rows.text(i, status)) continue;
    const std::optional<double> v = rows.number(i, value);
    n += (v && !std::isfinite(*v)) || (!v && rows.is_null(i, value)) ? 1 : 0;
  }
  return n;
}

/// A count with its thousands set apart: 1,048,576.
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

/// Rows the marks draw: a line's points (a dot where a value stands alone), an error bar's
/// dot, one mark each of the other geometries.
std::uint64_t rows_shown(GeometryType g, const Marks& marks) {
  if (g != GeometryType::Line && g != GeometryType::Area && g != GeometryType::ErrorBar) return marks.size();
  std::uint64_t n = 0;
  for (const Primitive& p : marks) {
    if (const auto* l = p.get_if<Primitive::Line>(); l && g != GeometryType::ErrorBar) n += l->points.size();
    else if (p.get_if<Primitive::Point>() != nullptr) ++n;
  }
  return n;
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

SceneGraph GrammarCompiler::compile(const GrammarExpr& e, const Rows& rows, const ChartNames& names) {
  MarkBudget budget;
  return compile_view(e, JsonRows(rows), budget, &names);
}

SceneGraph GrammarCompiler::compile(const GrammarExpr& e, const FlatRows& rows, MarkBudget& budget) {
  return compile_view(e, FlatRowView(rows), budget);
}

namespace {

bool is_band_scale(ScaleType t) { return t == ScaleType::Categorical || t == ScaleType::Ordinal; }

/// A band axis: one band per distinct value, its names and each row's band.
struct BandAxis {
  std::vector<std::string> names;
  std::size_t bands = 0;
};

/// Turns an axis into bands when its scale is categorical or its field holds words: rows go to
/// the band of their value in first-seen order. Counts 0 ... n that a channel writes as
/// positions keep them, named by `name_key` ("x_label", "y_label") or `fallback`.
std::optional<BandAxis> band_axis(const GrammarExpr& e, const RowView& rows, Points& points, bool x,
                                  const std::optional<std::string>& field, std::string_view name_key,
                                  std::string_view fallback) {
  if (!field) return std::nullopt;
  const RowField column = rows.field(*field);
  // Only words make bands of a numeric scale.
  if (!rows.may_hold_text(column) && !is_band_scale(scale_of(e, x ? "x" : "y"))) return std::nullopt;
  bool words = false, positions = true;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows.number(i, column)) {
      const double p = x ? points[i].x : points[i].y;
      positions = positions && p >= 0.0 && p < static_cast<double>(kMaxTicks) && p == std::floor(p);
    } else if (rows.text(i, column)) {
      words = true;
    }
  }
  if (!words && !is_band_scale(scale_of(e, x ? "x" : "y"))) return std::nullopt;
  BandAxis band;
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < rows.size() && i < points.size(); ++i) {
    double& p = x ? points[i].x : points[i].y;
    const std::optional<double> number = rows.number(i, column);
    std::optional<std::string> word = number ? std::nullopt : rows.text(i, column);
    if (!number && !word) {
      p = kMissing;
      continue;
    }
    if (!words && positions) {
      const auto k = static_cast<std::size_t>(p);
      if (k >= band.names.size()) band.names.resize(k + 1);
      if (band.names[k].empty()) {
        std::optional<std::string> name = rows.text(i, name_key);
        if (!name && !fallback.empty()) name = rows.text(i, fallback);
        if (name) band.names[k] = std::move(*name);
      }
      continue;
    }
    std::string key = word ? std::move(*word) : core::number_text(*number);
    const auto [it, added] = seen.try_emplace(key, band.names.size());
    if (added) band.names.push_back(std::move(key));
    p = static_cast<double>(it->second);
  }
  band.bands = band.names.size();
  return band;
}

/// A band axis spans its bands, each one step wide and centred on its position.
void frame_bands(Range& range, double& step, std::size_t bands) {
  range = {-0.5, static_cast<double>(std::max<std::size_t>(bands, 1)) - 0.5};
  step = 1.0;
}

/// Bars and tiles on numeric positions are as wide as their share of the plot: where the
/// outermost would stand past the frame, the range along `x` (else y) grows to hold them whole.
void hold_marks(Axes& axes, const Points& points, bool x, double mark) {
  MinMax at;
  bool whole = true;
  for (const Point2D& p : points) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) {
      const double v = x ? p.x : p.y;
      at.add(v);
      whole = whole && v == std::trunc(v);
    }
  }
  const double length = x ? axes.size.first : axes.size.second, half = mark * 0.5;
  if (!(at.min < at.max) || !(mark < length)) return;
  const ScreenMapping m(axes);
  const double low_room = x ? m.x(at.min) - axes.origin.x : axes.origin.y - m.y(at.min);
  const double high_room = x ? axes.origin.x + length - m.x(at.max) : m.y(at.max) - (axes.origin.y - length);
  if (low_room >= half && high_room >= half) return;
  // The span whose share of the length leaves half a mark beyond each end.
  const double span = (at.max - at.min) / (1.0 - mark / length);
  const double room = half / length * span;
  const double lo = at.min - room, hi = at.max + room;
  const Axes wider = Axes::from_data(x ? Points{{lo, 0.0}, {hi, 0.0}} : Points{{0.0, lo}, {0.0, hi}});
  (x ? axes.x_range : axes.y_range) = x ? wider.x_range : wider.y_range;
  double& step = x ? axes.x_step : axes.y_step;
  step = x ? wider.x_step : wider.y_step;
  // The step rule of the data, not of its widened ends: whole positions keep whole ticks.
  if (whole) step = std::max(step, 1.0);
}

}  // namespace

ChartMarks chart_marks(const GrammarExpr& e, const RowView& rows, MarkBudget& budget, const ChartNames* chart) {
  const DomainPalette& palette = palette_for_domain(e.domain ? std::string_view(*e.domain) : "measurement");
  Points points = data_points(e, rows);
  const bool x_time = scale_of(e, "x") == ScaleType::Temporal, y_time = scale_of(e, "y") == ScaleType::Temporal;
  if (x_time) read_times(rows, points, true, x_field(e));
  if (y_time) read_times(rows, points, false, y_field(e));
  const std::optional<BandAxis> x_band =
      x_time ? std::nullopt : band_axis(e, rows, points, true, x_field(e), "x_label", "label");
  const std::optional<BandAxis> y_band = y_time ? std::nullopt : band_axis(e, rows, points, false, y_field(e), "y_label", "");
  // Bars and areas grow from 0, so their frame holds it also when every value is below it.
  AxesFit fit;
  fit.y_holds_zero = e.geometry == GeometryType::Bar || e.geometry == GeometryType::Area;
  // Bars of names along y grow along x, from 0.
  const bool across = e.geometry == GeometryType::Bar && y_band && !x_band;
  fit.x_holds_zero = across;
  fit.whole_steps = true;
  Axes axes = Axes::from_data(points, fit);
  if (x_time) frame_times(axes.x_range, points, true);
  if (x_band) {
    frame_bands(axes.x_range, axes.x_step, x_band->bands);
  } else if (e.geometry == GeometryType::Bar && !across) {
    hold_marks(axes, points, true, bar_width(bar_slot(e, rows, points, axes, 0)));
  } else if (e.geometry == GeometryType::Tile) {
    hold_marks(axes, points, true, tile_side(points, axes, 0, true, false));
  }
  if (y_band) {
    frame_bands(axes.y_range, axes.y_step, y_band->bands);
  } else if (e.geometry == GeometryType::Tile) {
    hold_marks(axes, points, false, tile_side(points, axes, 0, false, false));
  }
  if (y_time && e.geometry != GeometryType::Bar && e.geometry != GeometryType::Area) frame_times(axes.y_range, points, false);
  const scene::StrokeStyle stroke{palette.primary, 1.5f, scene::LineCap::Butt, scene::LineJoin::Miter};

  // The axes and title are placed first; the marks take what is left of the budget.
  AxisText names;
  if (chart != nullptr) {
    names.x_title = chart->x_title;
    names.y_title = chart->y_title;
  }
  if (x_band) names.x_names = x_band->names;
  if (y_band) names.y_names = y_band->names;
  if (x_time) names.x_ticks = time_axis(axes.x_range, 8);
  if (y_time) names.y_ticks = time_axis(axes.y_range, 6);
  const Bands bands{x_band ? x_band->bands : 0, y_band ? y_band->bands : 0};
  // A gauge is its own scale: x/y axes around it would only move with the value.
  const bool gauge = e.geometry == GeometryType::Arc && e.coordinate != CoordinateSystem::Polar;
  Marks axis_marks = gauge ? Marks{} : axes_primitives(axes, names);
  Marks marks;
  budget.reduced = {};
  if (budget.take(axis_marks.size() + (e.title ? 1 : 0), points_of(axis_marks))) {
    marks = compile_geometry_view(e, rows, points, axes, palette, stroke, &budget, bands);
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
  const MarkBudget::Reduction reduced = budget.reduced;
  budget.rows += rows.size();
  budget.rows_drawn += std::min<std::uint64_t>(reduced.from > 0 ? reduced.to : rows_shown(e.geometry, marks), rows.size());
  if (marks.empty()) {
    marks = std::move(axis_marks);
  } else {
    marks.insert(marks.end(), std::make_move_iterator(axis_marks.begin()), std::make_move_iterator(axis_marks.end()));
  }
  // Values left out are said under the plot, so that no reader (nor the description) takes the
  // chart for all of its data.
  const double note_y = axes.origin.y + 12.0 + 2.4 * axes.font_size;
  const scene::Color note_ink{0.3f, 0.3f, 0.3f, 1.0f};
  bool missing_note = false;
  if (!gauge && e.coordinate != CoordinateSystem::Perspective3D) {
    std::size_t missing = 0;
    for (const Point2D& p : points) missing += std::isfinite(p.x) && std::isfinite(p.y) ? 0 : 1;
    if (e.geometry == GeometryType::Tile) missing += valueless_cells(e, rows, points);
    if (missing > 0 && budget.take(1, 0)) {
      std::string text = fmt::format("{} value{} missing", missing, missing == 1 ? "" : "s");
      missing_note = true;
      marks.push_back(Primitive::Text{axes.origin.x + axes.size.first, note_y, std::move(text), axes.font_size, note_ink,
                                      scene::AnchorPoint::TopRight, false, true, std::nullopt});
    }
  }
  // A chart drawn from fewer marks than its data says so in itself: centred under the plot, so
  // that it stays within the plot's width where a card draws its texts larger; with the missing
  // values' note at the right, from the left edge on the line below.
  if (reduced.from > 0) {
    std::string text = fmt::format("reduced: {} {} shown as {}", grouped(reduced.from), reduced.unit, grouped(reduced.to));
    const bool beside = missing_note;
    const double x = beside ? axes.origin.x : axes.origin.x + axes.size.first * 0.5;
    const double y = beside ? note_y + 1.4 * axes.font_size : note_y;
    if (budget.take(1, 0, text.size())) {
      marks.push_back(Primitive::Text{x, y, std::move(text), axes.font_size, note_ink,
                                      beside ? scene::AnchorPoint::TopLeft : scene::AnchorPoint::TopCenter, false, true,
                                      std::nullopt});
    }
    budget.stop(reduced.cap);
  }
  ChartMarks out{std::move(marks), std::nullopt};
  if (e.title) {
    const double x = axes.origin.x + axes.size.first * 0.5;
    // Over the plot frame; a gauge has no frame to show, so its title sits over its arc.
    const double y = gauge ? axes.origin.y - kGaugeTop * std::min(axes.size.first, axes.size.second) - 12.0
                           : (axes.origin.y - axes.size.second) - 20.0;
    out.title = Primitive::Text{x, y, *e.title, 16.0, scene::Color{0.0f, 0.0f, 0.0f, 1.0f},
                                scene::AnchorPoint::BottomCenter, true, false, std::nullopt};
  }
  return out;
}

SceneGraph compile_view(const GrammarExpr& e, const RowView& rows, MarkBudget& budget, const ChartNames* chart) {
  SceneGraph graph;
  if (e.coordinate == CoordinateSystem::Perspective3D) {
    scene::Camera camera;
    camera.projection = scene::Projection::Perspective{1.0471975511965976, 1.3333333333333333, 0.1, 1000.0};
    camera.transform.matrix[14] = 5.0;
    graph.camera = camera;
  }
  ChartMarks marks = chart_marks(e, rows, budget, chart);
  graph.add_to_root(SceneNode("main").with_primitives(std::move(marks.main)));
  if (marks.title) graph.add_to_root(SceneNode("title").with_primitive(std::move(*marks.title)));
  if (const std::optional<ContentBox> box = content_box(graph)) carry_extent(graph, *box, kContentMargin);
  return graph;
}

std::string capped_warning(const MarkBudget& budget) {
  std::string cap;
  switch (budget.reached) {
    case MarkBudget::Cap::Primitives: cap = fmt::format("{} primitives", kMaxScenePrimitives); break;
    case MarkBudget::Cap::Points: cap = fmt::format("{} points", kMaxScenePoints); break;
    case MarkBudget::Cap::SceneBytes: cap = fmt::format("{} bytes of scene", kMaxSceneBytes); break;
    case MarkBudget::Cap::Output: cap = fmt::format("{} bytes of output", kMaxOutputEstimate); break;
    case MarkBudget::Cap::Panels: cap = fmt::format("{} panels", kMaxFacetPanels); break;
    case MarkBudget::Cap::None: cap = "none"; break;
  }
  return fmt::format("Render capped at the scene budget: {} of {} rows drawn (cap: {})", budget.rows_drawn,
                     budget.rows, cap);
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
