// Renders past the scene budget: the picture covers all of the data, reduced, and says so.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/dashboard.hpp"
#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/limits.hpp"
#include "orvane/compiler/math.hpp"
#include "orvane/compiler/palette.hpp"

namespace orvane::compiler {
namespace {

using nlohmann::json;
using scene::Primitive;
using types::DataBinding;

const std::vector<Primitive>& main_of(const scene::SceneGraph& s) { return s.get("main")->primitives; }

/// The texts of a scene's main node that start with `prefix`.
std::vector<std::string> texts_of(const scene::SceneGraph& s, std::string_view prefix) {
  std::vector<std::string> out;
  for (const Primitive& p : main_of(s)) {
    if (const auto* t = p.get_if<Primitive::Text>(); t && t->content.starts_with(prefix)) out.push_back(t->content);
  }
  return out;
}

/// A count as the note writes it: 1,048,576.
std::string grouped(std::size_t n) {
  std::string d = std::to_string(n), out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

/// Where the chart of `points` puts data points on the screen.
ScreenMapping mapping_of(const Points& points) { return ScreenMapping(Axes::from_data(points)); }

/// The main node's text that starts with `prefix`, if any.
const Primitive::Text* text_of(const scene::SceneGraph& s, std::string_view prefix) {
  for (const Primitive& p : main_of(s)) {
    if (const auto* t = p.get_if<Primitive::Text>(); t && t->content.starts_with(prefix)) return t;
  }
  return nullptr;
}

struct Box {
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY, area = 0;
};

/// The extent and summed area of the data tiles (those with a data id).
Box tiles_of(const scene::SceneGraph& s, std::size_t* count = nullptr) {
  Box b;
  std::size_t n = 0;
  for (const Primitive& p : main_of(s)) {
    const auto* r = p.get_if<Primitive::Rect>();
    if (r == nullptr || !r->data_id) continue;
    ++n;
    b.left = std::min(b.left, r->x), b.right = std::max(b.right, r->x + r->width);
    b.top = std::min(b.top, r->y), b.bottom = std::max(b.bottom, r->y + r->height);
    b.area += r->width * r->height;
  }
  if (count != nullptr) *count = n;
  return b;
}

DataBinding::Heatmap square_heatmap(int side) {
  DataBinding::Heatmap heat{"h", "H", {}, {}, {}, ""};
  for (int i = 0; i < side; ++i) {
    heat.x_labels.push_back(std::to_string(i));
    heat.y_labels.push_back(std::to_string(i));
  }
  heat.values.resize(static_cast<std::size_t>(side) * side);
  for (std::size_t i = 0; i < heat.values.size(); ++i) heat.values[i] = static_cast<double>(i / side);  // the row
  return heat;
}

// A 1,024 x 1,024 heat map is past the scene's bytes and past the output it is drawn for: it is
// drawn as blocks over all 1,024 rows and columns, the plot filled edge to edge, and the picture
// and the warning say how it was reduced, within both allowances.
TEST(Reduction, AHeatMapPastTheBudgetCoversAllItsRows) {
  const DataBinding::Heatmap heat = square_heatmap(1024);
  struct Case {
    OutputCost cost;
    MarkBudget::Cap cap;
  };
  for (const Case& c : {Case{OutputCost{}, MarkBudget::Cap::SceneBytes}, Case{OutputCost{640, 160, 2}, MarkBudget::Cap::Output}}) {
    MarkBudget budget = MarkBudget::for_output(c.cost);
    const CompiledScene drawn = DataBindingCompiler::compile_scene(heat, std::nullopt, budget);
    EXPECT_TRUE(budget.exhausted);
    EXPECT_EQ(budget.reached, c.cap) << c.cost.mark;
    std::size_t tiles = 0;
    const Box b = tiles_of(drawn.scene, &tiles);
    // The plot of a band axis is its bands, edge to edge: 60 ... 400 by 60 ... 360.
    EXPECT_NEAR(b.left, 60.0, 1e-6);
    EXPECT_NEAR(b.right, 400.0, 1e-6);
    EXPECT_NEAR(b.top, 60.0, 1e-6);
    EXPECT_NEAR(b.bottom, 360.0, 1e-6);
    EXPECT_NEAR(b.area, 340.0 * 300.0, 1.0);
    EXPECT_EQ(texts_of(drawn.scene, "reduced: "),
              std::vector<std::string>{"reduced: 1,048,576 cells shown as " + grouped(tiles)});
    // Under the plot, centred on it: a card that draws it larger keeps it within the plot's width.
    const Primitive::Text* note = text_of(drawn.scene, "reduced: ");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->anchor, scene::AnchorPoint::TopCenter);
    EXPECT_EQ(note->x, 230.0);
    EXPECT_GT(note->y, 360.0);
    EXPECT_EQ(budget.rows, 1048576u);
    EXPECT_EQ(budget.rows_drawn, tiles);
    EXPECT_NE(capped_warning(budget).find(std::to_string(tiles) + " of 1048576 rows drawn (cap: "), std::string::npos)
        << capped_warning(budget);
    std::uint64_t taken = 0;
    for (const auto& [id, node] : drawn.scene.nodes)
      for (const Primitive& p : node.primitives) taken += kPrimitiveBytes + mark_points(p) * kPointBytes;
    EXPECT_LE(taken, kMaxSceneBytes);
    EXPECT_LE(estimated_output(drawn.scene, c.cost), kMaxOutputEstimate + 64 * 1024) << c.cost.mark;
  }
  // Every row's value is its row number: the blocks keep the shading from the lowest row to the top.
  MarkBudget budget;
  const CompiledScene drawn = DataBindingCompiler::compile_scene(heat, std::nullopt, budget);
  const auto low = std::find_if(main_of(drawn.scene).begin(), main_of(drawn.scene).end(),
                                [](const Primitive& p) { return p.data_id() != nullptr && *p.data_id() == "0:0"; });
  ASSERT_NE(low, main_of(drawn.scene).end());
  const DomainPalette& palette = palette_for_domain("measurement");
  EXPECT_NEAR(low->get_if<Primitive::Rect>()->fill->r, ramp_low(palette).r, 0.02f);
}

// Blocks take their cells' mean colour, or the most severe status among them.
TEST(Reduction, BlocksOfCellsTakeTheirMeanOrTheirWorstStatus) {
  GrammarExpr e = GrammarExpr{}.with_x("x").with_y("y");
  e.geometry = GeometryType::Tile;
  Rows rows;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      json row{{"x", x}, {"y", y}};
      if (x == 3 && y == 3) row["status"] = "critical";
      else row.update(json{{"r", x / 3.0}, {"g", y / 3.0}, {"b", 0.5}, {"a", 1.0}});
      rows.push_back(row);
    }
  }
  const std::size_t others = main_of(GrammarCompiler::compile(e, rows)).size() - rows.size();
  MarkBudget budget{others + 12, kMaxScenePoints, false};
  const scene::SceneGraph s = GrammarCompiler::compile(e, rows, budget);
  std::size_t tiles = 0;
  tiles_of(s, &tiles);
  EXPECT_EQ(tiles, 4u);
  EXPECT_EQ(texts_of(s, "reduced: "), std::vector<std::string>{"reduced: 16 cells shown as 4"});
  struct Expect {
    const char* id;
    float r, g;
  };
  const scene::Color critical = palette_for_domain("measurement").critical;
  for (const Expect& x : {Expect{"tile-0", 1.0f / 6, 1.0f / 6}, Expect{"tile-2", 5.0f / 6, 1.0f / 6},
                          Expect{"tile-8", 1.0f / 6, 5.0f / 6}, Expect{"tile-10", critical.r, critical.g}}) {
    const auto it = std::find_if(main_of(s).begin(), main_of(s).end(),
                                 [&](const Primitive& p) { return p.data_id() != nullptr && *p.data_id() == x.id; });
    ASSERT_NE(it, main_of(s).end()) << x.id;
    const scene::Color fill = *it->get_if<Primitive::Rect>()->fill;
    EXPECT_NEAR(fill.r, x.r, 1e-6) << x.id;
    EXPECT_NEAR(fill.g, x.g, 1e-6) << x.id;
  }
}

// A grid whose rows repeat its cells is judged by its cells: while they fit, each is drawn once;
// past that, its blocks' note counts cells, not rows.
TEST(Reduction, AGridOfRepeatedCellsIsDrawnCellByCell) {
  GrammarExpr e = GrammarExpr{}.with_x("x").with_y("y");
  e.geometry = GeometryType::Tile;
  const auto grid = [](int side, int times) {
    Rows rows;
    for (int t = 0; t < times; ++t)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) rows.push_back(json{{"x", x}, {"y", y}, {"value", x + y}});
    return rows;
  };
  struct Case {
    int side, times;
  };
  for (const Case& c : {Case{100, 49}, Case{2, 122'500}}) {
    const Rows rows = grid(c.side, c.times);
    ASSERT_EQ(rows.size(), 490'000u);
    MarkBudget budget;
    const scene::SceneGraph s = GrammarCompiler::compile(e, rows, budget);
    std::size_t tiles = 0;
    const Box b = tiles_of(s, &tiles);
    EXPECT_EQ(tiles, static_cast<std::size_t>(c.side * c.side)) << c.side;
    EXPECT_TRUE(texts_of(s, "reduced: ").empty()) << c.side;
    // The cells touch edge to edge, covering none of each other.
    EXPECT_NEAR(b.area, (b.right - b.left) * (b.bottom - b.top), 1e-6 * b.area) << c.side;
    EXPECT_FALSE(budget.exhausted) << c.side;
  }
  // More cells than the room: blocks, whose note counts the cells.
  const Rows rows = grid(10, 3);
  const std::size_t others = main_of(GrammarCompiler::compile(e, grid(10, 1))).size() - 100;
  MarkBudget budget{others + 40, kMaxScenePoints, false};
  const scene::SceneGraph s = GrammarCompiler::compile(e, rows, budget);
  std::size_t tiles = 0;
  tiles_of(s, &tiles);
  EXPECT_EQ(texts_of(s, "reduced: "), std::vector<std::string>{"reduced: 100 cells shown as " + grouped(tiles)});
}

// A million points past the budget are an even sample of all of them: every tenth of the x
// extent holds a tenth of the points drawn.
TEST(Reduction, AScatterPastTheBudgetIsAnEvenSampleOfAllItsPoints) {
  DataBinding::Scatter scatter{"s", "S", {}, {}, {}, "", "", ""};
  constexpr std::size_t kPoints = 1'000'000;
  for (std::size_t i = 0; i < kPoints; ++i) {
    scatter.x.push_back(static_cast<double>(i));
    scatter.y.push_back(static_cast<double>(i % 1000));
  }
  MarkBudget budget;
  const CompiledScene drawn = DataBindingCompiler::compile_scene(scatter, std::nullopt, budget);
  std::vector<double> xs;
  for (const Primitive& p : main_of(drawn.scene)) {
    if (const auto* pt = p.get_if<Primitive::Point>()) xs.push_back(pt->x);
  }
  ASSERT_GT(xs.size(), kPoints / 10);
  ASSERT_LT(xs.size(), kPoints);
  const auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
  const ScreenMapping m = mapping_of({{0.0, 0.0}, {kPoints - 1.0, 999.0}});
  const double first = m.x(0.0), last = m.x(kPoints - 1.0);
  EXPECT_NEAR(*lo, first, 0.01);
  EXPECT_NEAR(*hi, last, 0.01);
  std::vector<std::size_t> tenths(10);
  for (const double x : xs) ++tenths[std::min<std::size_t>(9, static_cast<std::size_t>((x - first) / (last - first) * 10))];
  for (const std::size_t n : tenths) EXPECT_NEAR(static_cast<double>(n), xs.size() / 10.0, xs.size() / 100.0);
  EXPECT_EQ(texts_of(drawn.scene, "reduced: "),
            std::vector<std::string>{"reduced: 1,000,000 points shown as " + grouped(xs.size())});
  EXPECT_TRUE(budget.exhausted);
  EXPECT_EQ(budget.rows_drawn, xs.size());
}

// A line past the points the budget holds keeps its envelope over its whole extent: its first
// and last points, every spike and dip, each run between missing values; an area the same.
TEST(Reduction, ALinePastTheBudgetKeepsItsEnvelope) {
  constexpr std::size_t kPoints = 200'000;
  std::vector<double> x(kPoints), y(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) x[i] = static_cast<double>(i), y[i] = static_cast<double>(i % 2);
  y[123457] = 50.0;
  y[190001] = -50.0;
  struct Case {
    DataBinding binding;
    const char* line;
    bool gap;
  };
  std::vector<double> gapped = y;
  gapped[100000] = NAN;
  const std::vector<Case> cases = {
      {DataBinding::TimeSeries{"t", "T", "", "", "", x, y}, "line-0", false},
      {DataBinding::TimeSeries{"t", "T", "", "", "", x, gapped}, "line-1", true},
      {DataBinding::Spectrum{"sp", "Sp", x, y, ""}, "area-line", false},
  };
  const ScreenMapping m = mapping_of({{0.0, -50.0}, {kPoints - 1.0, 50.0}});
  for (const Case& c : cases) {
    MarkBudget budget{kMaxScenePrimitives, 6000, false};
    const CompiledScene drawn = DataBindingCompiler::compile_scene(c.binding, std::nullopt, budget);
    double first = INFINITY, last = -INFINITY, top = INFINITY, bottom = -INFINITY;
    std::size_t points = 0, lines = 0;
    for (const Primitive& p : main_of(drawn.scene)) {
      const auto* l = p.get_if<Primitive::Line>();
      if (l == nullptr || !l->data_id || !(l->data_id->starts_with("line-") || *l->data_id == "area-line")) continue;
      ++lines;
      points += l->points.size();
      for (const scene::Point2D& q : l->points) {
        first = std::min(first, q.x), last = std::max(last, q.x);
        top = std::min(top, q.y), bottom = std::max(bottom, q.y);
      }
    }
    EXPECT_EQ(lines, c.gap ? 2u : 1u) << c.line;
    EXPECT_LE(points, 6000u) << c.line;
    EXPECT_DOUBLE_EQ(first, m.x(0.0)) << c.line;
    EXPECT_DOUBLE_EQ(last, m.x(kPoints - 1.0)) << c.line;
    EXPECT_DOUBLE_EQ(top, m.y(50.0)) << c.line;
    EXPECT_DOUBLE_EQ(bottom, m.y(-50.0)) << c.line;
    const std::vector<std::string> note = texts_of(drawn.scene, "reduced: ");
    ASSERT_EQ(note.size(), 1u) << c.line;
    EXPECT_TRUE(note[0].starts_with(c.gap ? "reduced: 199,999 points shown as " : "reduced: 200,000 points shown as "))
        << note[0];
    // Beside the missing values' note, which stands at the plot's right: from its left edge, a line below.
    if (c.gap) {
      const Primitive::Text* missing = text_of(drawn.scene, "1 value missing");
      const Primitive::Text* reduced = text_of(drawn.scene, "reduced: ");
      ASSERT_NE(missing, nullptr);
      EXPECT_EQ(reduced->anchor, scene::AnchorPoint::TopLeft);
      EXPECT_EQ(reduced->x, 60.0);
      EXPECT_GT(reduced->y, missing->y);
    }
  }
}

// 400,000 bars, error bars or texts past the budget are drawn over their whole x extent: bars as
// the highest and lowest of each column, the others as an even sample; the picture says so and
// the warning counts rows.
TEST(Reduction, BarsErrorBarsAndTextsPastTheBudgetCoverAllTheirRows) {
  constexpr std::size_t kRows = 400'000;
  Rows rows;
  rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) rows.push_back(json{{"x", i}, {"y", 2 + i % 5}, {"label", "t"}});
  struct Case {
    GeometryType geometry;
    const char* unit;
  };
  for (const Case& c : {Case{GeometryType::Bar, "bars"}, Case{GeometryType::ErrorBar, "error bars"},
                        Case{GeometryType::Text, "texts"}}) {
    GrammarExpr e = GrammarExpr{}.with_x("x").with_y("y");
    e.geometry = c.geometry;
    MarkBudget budget;
    const scene::SceneGraph s = GrammarCompiler::compile(e, rows, budget);
    // The rows drawn, by the data id of each row's mark: a bar, an error bar's dot, a text.
    std::vector<std::size_t> drawn;
    for (const Primitive& p : main_of(s)) {
      const std::string* id = p.data_id();
      if (id == nullptr || id->starts_with("errbar-whisker")) continue;
      drawn.push_back(std::stoul(id->substr(id->rfind('-') + 1)));
    }
    ASSERT_GT(drawn.size(), 1000u) << c.unit;
    ASSERT_LT(drawn.size(), kRows) << c.unit;
    // Every tenth of the rows holds a share of the marks, up to the last rows; the highest and
    // the lowest values are among them.
    std::vector<std::size_t> tenths(10);
    std::set<std::size_t> values;
    for (const std::size_t i : drawn) ++tenths[i * 10 / kRows], values.insert(2 + i % 5);
    for (const std::size_t n : tenths) EXPECT_GT(n, drawn.size() / 20) << c.unit;
    EXPECT_GT(*std::max_element(drawn.begin(), drawn.end()), kRows - kRows / 100) << c.unit;
    EXPECT_TRUE(values.contains(2) && values.contains(6)) << c.unit;
    EXPECT_EQ(texts_of(s, "reduced: "),
              std::vector<std::string>{"reduced: 400,000 " + std::string(c.unit) + " shown as " + grouped(drawn.size())});
    EXPECT_TRUE(budget.exhausted) << c.unit;
    EXPECT_EQ(budget.rows, kRows);
    EXPECT_EQ(budget.rows_drawn, drawn.size()) << c.unit;
    EXPECT_NE(capped_warning(budget).find(std::to_string(drawn.size()) + " of 400000 rows drawn"), std::string::npos)
        << capped_warning(budget);
  }
}

// A dashboard panel past its share of the budget is its whole chart, reduced, not a strip of
// its first rows; the panel's warning stays.
TEST(Reduction, ACappedDashboardPanelShowsItsWholeChart) {
  const std::vector<DataBinding> bindings = {DataBinding(square_heatmap(1024)),
                                             DataBinding(DataBinding::Bar{"b", "B", {"a", "b"}, {1, 2}, ""})};
  DashboardConfig config;
  config.layout.value = DashboardLayout::Grid{2};
  const ComposedDashboard d = build_dashboard(bindings, config);
  Box b;
  std::size_t notes = 0;
  for (const Primitive& p : d.scene.get("panel_0_content")->primitives) {
    if (const auto* t = p.get_if<Primitive::Text>(); t && t->content.starts_with("reduced: 1,048,576 cells shown as ")) ++notes;
    const auto* r = p.get_if<Primitive::Rect>();
    if (r == nullptr || !r->data_id) continue;
    b.top = std::min(b.top, r->y), b.bottom = std::max(b.bottom, r->y + r->height);
    b.left = std::min(b.left, r->x), b.right = std::max(b.right, r->x + r->width);
  }
  EXPECT_NEAR(b.top, 60.0, 1e-6);
  EXPECT_NEAR(b.bottom, 360.0, 1e-6);
  EXPECT_NEAR(b.left, 60.0, 1e-6);
  EXPECT_NEAR(b.right, 400.0, 1e-6);
  EXPECT_EQ(notes, 1u);
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_TRUE(d.warnings[0].starts_with("Panel 0 (H) capped at its share of the scene budget: ")) << d.warnings[0];
}

}  // namespace
}  // namespace orvane::compiler
