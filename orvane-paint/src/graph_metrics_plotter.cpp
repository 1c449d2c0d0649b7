/*
 * Keeps a bounded history of node and edge counts and draws it as a panel with the latest counts
 * and a line chart for each of the two series. add_snapshot feeds snapshots_, from which
 * status_message and render_panel read. For a chart, render_panel copies one series out of the
 * history, and render_scene_chart turns it into rows, compiles them to a plan and shows the plan's
 * scene.
 */
#include "orvane/paint/graph_metrics_plotter.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/paint/scene_painter.hpp"

namespace orvane::paint {

namespace {

using desktop::Color32;
using desktop::Vec2;

constexpr Color32 kGrey{160, 160, 160, 255};
// Used both to fill the panel's frame and to choose the chart inks, so the two stay matched.
constexpr Color32 kFrameFill{30, 30, 35, 255};

void space(desktop::Ui& ui, float height) { ui.allocate("space", {1, height}); }

void separator(desktop::Ui& ui) {
  const float width = ui.available_rect().width();
  const desktop::Rect r = ui.allocate("separator", {width, 6}).rect;
  ui.painter().line_segment({r.min.x, r.center().y}, {r.max.x, r.center().y}, 1, {70, 70, 80, 255});
}

// One row of texts side by side with their own colours, separated by a bar.
void row(desktop::Ui& ui, const std::vector<std::pair<std::string, Color32>>& parts) {
  const desktop::Rect r = ui.allocate("counts", {ui.available_rect().width(), 20}).rect;
  desktop::Painter p = ui.painter(r);
  float x = r.min.x;
  for (const auto& [text, colour] : parts) {
    // Each text starts 6 past the right edge of the one before, as returned by the painter, so the
    // widths need no measuring beforehand.
    x = p.text({x, r.center().y}, desktop::Anchor::LeftCenter, text, 14, colour).max.x + 6;
  }
}

}  // namespace

void GraphMetricsPlotter::add_snapshot(std::uint64_t nodes, std::uint64_t edges) {
  // Appended first and trimmed after, so the newest pair stays and the oldest go. With a limit of
  // 3, a fourth snapshot pushes out the first.
  snapshots_.emplace_back(nodes, edges);
  while (snapshots_.size() > max_snapshots_) snapshots_.pop_front();
}

std::optional<std::string> GraphMetricsPlotter::status_message() const {
  // back() on an empty deque is undefined, so this test has to come first.
  if (snapshots_.empty()) return "No data";
  return fmt::format("N:{} E:{}", snapshots_.back().first, snapshots_.back().second);
}

const desktop::ToolMetadata& GraphMetricsPlotter::metadata() const {
  using C = desktop::ToolCapability;
  // Built once on the first call and kept until the program ends, which keeps the returned
  // reference valid.
  static const desktop::ToolMetadata meta{"Graph Metrics",
                                          "Visualize graph topology metrics over time",
                                          "0.1.0",
                                          {C::of(C::Kind::Visual), C::make_custom("Plotting"), C::make_custom("Metrics")},
                                          "📈",
                                          std::nullopt};
  return meta;
}

void GraphMetricsPlotter::render_scene_chart(desktop::Ui& ui, std::string_view title, const std::vector<double>& values) {
  ui.label(title);
  // A line needs two points; after a single snapshot the panel shows the counts, but of each chart
  // only its title.
  if (values.size() < 2) return;
  compiler::Rows rows;
  rows.reserve(values.size());
  // x is the place in the history, not a time: once old snapshots are dropped, the oldest one left
  // becomes 0.
  for (std::size_t i = 0; i < values.size(); ++i) rows.push_back({{"x", i}, {"y", values[i]}});
  compiler::GrammarExpr e;
  e.data_source = "metrics";
  // The names here have to match the keys of the rows built above.
  e.variables = {{"x", "x", compiler::VariableRole::X}, {"y", "y", compiler::VariableRole::Y}};
  e.geometry = compiler::GeometryType::Line;
  e.coordinate = compiler::CoordinateSystem::Cartesian;
  e.title = std::string(title);
  const compiler::RenderPlan plan = compiler::GrammarCompiler::compile_plan(e, rows, {});
  // The chart whole, at the width given, in inks that read on the plotter's frame.
  const float width = ui.available_rect().width();
  // The widget gets the ink by address, so it must live until show returns.
  const SceneInk ink = window_ink(kFrameFill);
  const desktop::Vec2 size{width, fitted_height(plan.scene, width, 120, 320, 120)};
  // The camera is fitted to the same size the widget is given; with different sizes the chart
  // would no longer fit its area.
  SceneWidget{plan.scene, size, nullptr, title, fit_camera(plan.scene, size), &ink}.show(ui);
}

void GraphMetricsPlotter::render_panel(desktop::Ui& ui) {
  space(ui, 20);
  ui.label("📈 Graph Metrics Plotter", 24, std::nullopt, desktop::TextStyle::Bold);
  ui.label("Real-time visualization of graph topology changes", 14, kGrey);
  space(ui, 10);
  separator(ui);
  space(ui, 10);
  ui.frame(
      [&](desktop::Ui& in) {
        if (snapshots_.empty()) {
          in.label("No data yet. Graph metrics will appear as data flows.", 14, kGrey);
          // Leaves only the lambda, so the repaint below is still requested and the panel can pick
          // up the first snapshot.
          return;
        }
        in.label("Graph Topology Metrics", 18, std::nullopt, desktop::TextStyle::Bold);
        space(in, 10);
        const auto [nodes, edges] = snapshots_.back();
        row(in, {{"Nodes:", {220, 220, 220, 255}},
                 {std::to_string(nodes), {173, 216, 230, 255}},
                 {"|", kGrey},
                 {"Edges:", {220, 220, 220, 255}},
                 {std::to_string(edges), {144, 238, 144, 255}},
                 {"|", kGrey},
                 {"Samples:", {220, 220, 220, 255}},
                 {std::to_string(snapshots_.size()), kGrey}});
        space(in, 10);
        std::vector<double> node_counts, edge_counts;
        // One pass fills both series, so the same x in the two charts means the same snapshot.
        for (const auto& [n, e] : snapshots_) node_counts.push_back(double(n)), edge_counts.push_back(double(e));
        render_scene_chart(in, "Node Count Over Time", node_counts);
        space(in, 10);
        render_scene_chart(in, "Edge Count Over Time", edge_counts);
      },
      kFrameFill);
  ui.request_repaint();
}

}  // namespace orvane::paint
