/*
 * Pins the verdicts of the chart design rules: pass flag, score and message are all checked, so
 * changed wording fails as surely as a moved threshold. Small helpers build primitives or a render
 * plan by hand, tables pair them with expected results, and the rule evaluators run on each pair.
 * Where a fast or indirect path exists, as for the pairwise measures or the judging of a whole
 * scene, its result is compared with that of a plainer path. The tests share no mutable state, so
 * they can run in any order.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/render_plan.hpp"
#include "orvane/compiler/tufte.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "pairwise.hpp"

namespace orvane::compiler {
namespace {

using scene::Color;
using scene::Primitive;
using nlohmann::json;

// The last argument makes this count as data: the rules' messages count primitives with "p" there
// as data, and those with nullopt there, as in deco_rect, as decoration.
Primitive data_point(double x, double y, Color fill = {1, 1, 1, 1}) {
  return Primitive::Point{x, y, 3.0, fill, std::nullopt, std::string("p")};
}
// The fill matters too: in RuleCases the chartjunk rule counts the filled rectangle but not the
// unfilled one, while the data-ink total does include unfilled ones.
Primitive deco_rect(bool filled) {
  return Primitive::Rect{0, 0, 1, 1, filled ? std::optional<Color>(Color{0, 0, 0, 1}) : std::nullopt,
                         std::nullopt, 0.0, std::nullopt};
}
ConstraintResult run(TufteConstraintImpl rule, const std::vector<Primitive>& prims, const GrammarExpr& g = {},
                     const Rows* rows = nullptr) {
  return evaluate(rule, prims, g, rows);
}

TEST(Tufte, EmptyInputWithAllRules) {
  const std::vector<TufteConstraintImpl> all(std::begin(kAllConstraints), std::end(kAllConstraints));
  const TufteReport r = TufteReport::evaluate_all(all, {}, GrammarExpr{}, nullptr);
  ASSERT_EQ(r.results.size(), 7u);
  // Entries stand in the order of kAllConstraints because the vectors are compared element by
  // element; a rule added or moved there needs the same change here.
  const std::vector<std::pair<std::string, ConstraintResult>> expected = {
      {"DataInkRatio", {true, 1.0, "No primitives to evaluate"}},
      {"LieFactor", {true, 1.0, "Lie factor (basic): no plan context available"}},
      {"ChartjunkDetection", {true, 1.0, "Chartjunk: 0 decorative primitives without data"}},
      {"ColorAccessibility", {true, 1.0, "No data colors to evaluate"}},
      {"DataDensity", {false, 0.0, "Data density: 0 data-carrying primitives"}},
      {"SmallestEffectiveDifference", {true, 1.0, "Fewer than 2 data points; no difference to measure"}},
      {"SmallMultiplesPreference", {true, 1.0, "Color categories (0) within comfortable range"}},
  };
  EXPECT_EQ(r.results, expected);
  // Six rules score 1.0 on empty input and data density scores 0.0, so the mean over seven is 6/7.
  // With no rules there is nothing to average, and the score must be 1.0 rather than 0/0.
  EXPECT_EQ(r.overall_score, 6.0 / 7.0);
  EXPECT_EQ(TufteReport::evaluate_all({}, {}, GrammarExpr{}, nullptr).overall_score, 1.0);
}

TEST(Tufte, RuleCases) {
  struct Case {
    TufteConstraintImpl rule;
    std::vector<Primitive> prims;
    ConstraintResult expected;
  };
  const Color grey{0.5f, 0.5f, 0.5f, 1.0f};
  // Several cases bracket a limit: a data-ink ratio of 2/5 = 0.4 fails and 1/2 = 0.5 passes;
  // points 2.0 px apart do not overlap, 1.9 px do. For grey, (0.2140 + 0.05) / (0.0137 + 0.05) is
  // about 4.145 against the background. Two equal greys have pair contrast 1.0, so the score is
  // the mean of 4.145/4.5 and 1.0/3, about 0.63. A single point has no partner, and its pair
  // figure equals the background's.
  const std::vector<Case> cases = {
      {TufteConstraintImpl::DataInkRatio,
       {data_point(0, 0), data_point(9, 9), deco_rect(false), deco_rect(false), deco_rect(false)},
       {false, 0.4, "Data-ink ratio: 0.40 (2 data / 5 total)"}},
      {TufteConstraintImpl::DataInkRatio, {data_point(0, 0), deco_rect(false)}, {true, 0.5, "Data-ink ratio: 0.50 (1 data / 2 total)"}},
      {TufteConstraintImpl::ChartjunkDetection,
       {deco_rect(true), deco_rect(false), Primitive::Polygon{{}, Color{}, std::nullopt, {}, std::nullopt}, data_point(0, 0)},
       {false, 0.5, "Chartjunk: 2 decorative primitives without data"}},
      {TufteConstraintImpl::ColorAccessibility, {data_point(0, 0, grey), data_point(5, 5, grey)},
       {false, (std::min(((0.21404114048223255 + 0.05) / (0.013698913369736653 + 0.05)) / 4.5, 1.0) + 1.0 / 3.0) / 2.0,
        "Min background contrast: 4.1:1 (need 3:1), min pair contrast: 1.0:1 (need 1.5:1)"}},
      {TufteConstraintImpl::ColorAccessibility, {data_point(0, 0, grey)},
       {true, (((0.21404114048223255 + 0.05) / (0.013698913369736653 + 0.05)) / 4.5 + 1.0) / 2.0,
        "Min background contrast: 4.1:1 (need 3:1), min pair contrast: 4.1:1 (need 1.5:1)"}},
      {TufteConstraintImpl::SmallestEffectiveDifference, {data_point(0, 0), data_point(2, 0)},
       {true, 1.0, "Min distance: 2.0px, 0/1 pairs overlap (<2px)"}},
      {TufteConstraintImpl::SmallestEffectiveDifference, {data_point(0, 0), data_point(1.9, 0)},
       {false, 0.0, "Min distance: 1.9px, 1/1 pairs overlap (<2px)"}},
      {TufteConstraintImpl::DataDensity, {data_point(0, 0), deco_rect(true)}, {true, 1.0, "Data density: 1 data-carrying primitives"}},
  };
  for (const Case& c : cases) {
    const ConstraintResult r = run(c.rule, c.prims);
    EXPECT_EQ(r.message, c.expected.message);
    EXPECT_EQ(r.passed, c.expected.passed) << c.expected.message;
    // Scores may differ by a few units in the last place, since the expected values are computed
    // here in their own order of operations; messages and flags must match exactly.
    EXPECT_DOUBLE_EQ(r.score, c.expected.score) << c.expected.message;
  }
}

TEST(Tufte, SmallMultiples) {
  GrammarExpr g;
  g.aesthetics = {{Aesthetic::Kind::Fill, "k"}};
  // The values of "k" are all different, so the row count equals the category count: four pass,
  // while five fail with 4/5 = 0.8.
  Rows four, five;
  for (int i = 0; i < 5; ++i) {
    if (i < 4) four.push_back(json{{"k", i}});
    five.push_back(json{{"k", i}});
  }
  EXPECT_EQ(run(TufteConstraintImpl::SmallMultiplesPreference, {}, g, &four),
            (ConstraintResult{true, 1.0, "Color categories (4) within comfortable range"}));
  EXPECT_EQ(run(TufteConstraintImpl::SmallMultiplesPreference, {}, g, &five),
            (ConstraintResult{false, 0.8, "5 color categories: consider faceting for clarity"}));
  // The same five rows that just failed must now pass, so the facet check has to win over the
  // category count.
  g.facets = Facet{"k", FacetLayout{FacetWrap{2}}};
  EXPECT_EQ(run(TufteConstraintImpl::SmallMultiplesPreference, {}, g, &five),
            (ConstraintResult{true, 1.0, "Already using facets (small multiples)"}));
}

// Gives one panel whose y axis has the domain [min, max]; the x axis is left without one. With
// `size`, the grammar also maps a size aesthetic, which the lie factor rule judges separately from
// the axis.
RenderPlan plan_with_y(GeometryType geometry, double min, double max, bool size = false) {
  RenderPlan plan;
  plan.grammar.geometry = geometry;
  if (size) plan.grammar.aesthetics.push_back({Aesthetic::Kind::Size, "n"});
  AxisMeta y("y", ScaleType::Linear);
  y.domain = {min, max};
  return std::move(plan).with_panel(PanelMeta("main", {}).with_axis(AxisMeta("x", ScaleType::Linear)).with_axis(y));
}

TEST(Tufte, LieFactorOfPlans) {
  struct Case {
    RenderPlan plan;
    ConstraintResult expected;
  };
  // For bars the factor is max / (max - min): 100/50 = 2, 300/200 = 1.5, and an empty span such as
  // 5 to 5 gives infinity. The score is its reciprocal, so infinity scores 0. Lines may start
  // above zero. With a size aesthetic the larger of the two distortions counts, not their product:
  // max(2, π) = 3.14, though the message names both.
  const std::vector<Case> cases = {
      {plan_with_y(GeometryType::Bar, 50, 100), {false, 0.5, "Lie factor: 2.00 — Y axis truncated at 50.0 (lie factor 2.00)"}},
      {plan_with_y(GeometryType::Line, 50, 100), {true, 1.0, "Lie factor: 1.00 (truthful)"}},
      {plan_with_y(GeometryType::Bar, 0, 100), {true, 1.0, "Lie factor: 1.00 (truthful)"}},
      {plan_with_y(GeometryType::Bar, 100, 300), {false, 2.0 / 3.0, "Lie factor: 1.50 — Y axis truncated at 100.0 (lie factor 1.50)"}},
      {plan_with_y(GeometryType::Area, 5, 5), {false, 0.0, "Lie factor: inf — Y axis truncated at 5.0 (lie factor inf)"}},
      {plan_with_y(GeometryType::Bar, 50, 100, true),
       {false, 1.0 / 3.141592653589793,
        "Lie factor: 3.14 — Y axis truncated at 50.0 (lie factor 2.00); Size aesthetic maps to area (πr²); "
        "consider radius scaling"}},
  };
  for (const Case& c : cases) {
    const ConstraintResult r = evaluate_plan(TufteConstraintImpl::LieFactor, c.plan);
    EXPECT_EQ(r.message, c.expected.message);
    EXPECT_EQ(r.passed, c.expected.passed) << c.expected.message;
    EXPECT_DOUBLE_EQ(r.score, c.expected.score) << c.expected.message;
  }
}

TEST(Tufte, ReportJsonRoundTrip) {
  TufteReport r = TufteReport::evaluate_all({TufteConstraintImpl::DataDensity}, {}, GrammarExpr{}, nullptr);
  EXPECT_EQ(write_report_json(r),
            R"({"overall_score":0.0,"results":[["DataDensity",{"passed":false,"score":0.0,)"
            R"("message":"Data density: 0 data-carrying primitives"}]],"corrections_applied":[]})");
  EXPECT_EQ(read_report_json(write_report_json(r)), r);
  // NaN is unequal to itself, so the round trip cannot be checked with == as above. JSON has no
  // NaN number either, so writer and reader must agree on a substitute.
  r.results[0].second.score = std::numeric_limits<double>::quiet_NaN();
  const TufteReport back = read_report_json(write_report_json(r));
  EXPECT_TRUE(std::isnan(back.results[0].second.score));
}

// The fast pairwise measures give the all-pairs results exactly, duplicates and NaN included.
TEST(Tufte, PairwiseMatchesAllPairs) {
  // The fixed seed repeats the same generator sequence on each run, and the round number printed
  // on failure tells which input to replay.
  std::mt19937_64 rng(7);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int round = 0; round < 40; ++round) {
    // The four spreads take turns: 3 crowds the points so that many pairs are close, 50 and 1e6
    // thin them out, and at 1e300 squared differences overflow a double to infinity.
    const double spread = round % 4 == 0 ? 3.0 : round % 4 == 1 ? 50.0 : round % 4 == 2 ? 1e6 : 1e300;
    std::uniform_real_distribution<double> coord(-spread, spread);
    std::vector<Position> pos;
    const int n = 2 + static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) {
      // About one point in twenty repeats an earlier one, one has a NaN x and one an infinite x;
      // the difference of two infinities is itself NaN. A repeat drawn while the list is empty
      // falls through to an ordinary point.
      const unsigned pick = rng() % 20;
      if (pick == 0 && !pos.empty()) pos.push_back(pos[rng() % pos.size()]);
      else if (pick == 1) pos.push_back({nan, coord(rng)});
      else if (pick == 2) pos.push_back({std::numeric_limits<double>::infinity(), 0.0});
      else pos.push_back({coord(rng), coord(rng)});
    }
    const PairStats fast = pair_stats(pos, kOverlapDistance);
    const PairStats slow = pair_stats_all_pairs(pos, kOverlapDistance);
    EXPECT_EQ(fast.overlapping, slow.overlapping) << round;
    EXPECT_EQ(fast.pairs, slow.pairs);
    // Equality of doubles also fails when both sides are NaN, so this requires that bad
    // coordinates never leak into the minimum.
    EXPECT_EQ(fast.min_distance, slow.min_distance) << round;

    std::vector<double> lum;
    std::uniform_real_distribution<float> channel(0.0f, 1.0f);
    // Repeated luminances have contrast 1, the lowest possible ratio, and NaN entries test that
    // the fast path treats unordered values as the full comparison does.
    for (int i = 0; i < n; ++i) {
      if (rng() % 25 == 0) lum.push_back(nan);
      else if (rng() % 10 == 0 && !lum.empty()) lum.push_back(lum[rng() % lum.size()]);
      else lum.push_back(relative_luminance({channel(rng), channel(rng), channel(rng), 1.0f}));
    }
    EXPECT_EQ(min_pair_contrast(lum), min_pair_contrast_all_pairs(lum)) << round;
  }
}

TEST(RenderPlan, Queries) {
  RenderPlan empty;
  EXPECT_EQ(empty.tufte_score(), 1.0);
  EXPECT_FALSE(empty.y_domain_min());
  EXPECT_EQ(empty.grid_line_density(), 0u);

  PanelMeta eight("b", {});
  eight.grid_lines = 8;
  eight.dual_y_axis = true;
  // A y axis exists here but gets no domain, so y_domain_max must be empty. The grid lines and the
  // dual axis sit on the second panel, so the queries must look past the first.
  RenderPlan only_x = RenderPlan{}
                          .with_panel(PanelMeta("a", {}).with_axis(AxisMeta("x", ScaleType::Linear)))
                          .with_panel(std::move(eight).with_axis(AxisMeta("y", ScaleType::Log)));
  EXPECT_FALSE(only_x.y_domain_max());
  EXPECT_EQ(only_x.grid_line_density(), 8u);
  EXPECT_TRUE(only_x.has_dual_y_axes());

  TufteReport first, second;
  first.overall_score = 0.25;
  second.overall_score = 0.75;
  // The later report must win: 0.75, neither the first 0.25 nor their mean 0.5.
  RenderPlan p = plan_with_y(GeometryType::Bar, 3, 9).with_constraints_report(first).with_constraints_report(second);
  EXPECT_EQ(p.tufte_score(), 0.75);
  EXPECT_EQ(p.y_domain_min(), 3.0);
  EXPECT_EQ(p.y_domain_max(), 9.0);
  EXPECT_FALSE(p.has_size_aesthetic());
  EXPECT_TRUE(plan_with_y(GeometryType::Bar, 0, 1, true).has_size_aesthetic());
}

}  // namespace
}  // namespace orvane::compiler

namespace orvane::compiler {
namespace {

TEST(Tufte, SceneIsJudgedAsItsFlattenedCopies) {
  // Nested nodes, a node without primitives, data and decoration mixed.
  scene::SceneGraph graph;
  graph.add_to_root(scene::SceneNode("a").with_primitive(scene::Primitive::Point{
      1, 2, 3.0, scene::Color{0.9f, 0.1f, 0.1f, 1}, std::nullopt, std::string("p")}));
  graph.add_to_root(scene::SceneNode("empty"));
  graph.add_to_root(scene::SceneNode("b").with_primitive(scene::Primitive::Rect{
      0, 0, 5, 5, scene::Color{0, 0, 0, 1}, std::nullopt, 0.0, std::nullopt}));
  // "b" has to be in the graph before "c" can hang under it. The two points are 0.5 apart as
  // given, so the overlap rule has something to find.
  ASSERT_TRUE(graph.add_node(scene::SceneNode("c").with_primitive(scene::Primitive::Point{
                                 1.5, 2, 3.0, scene::Color{0.1f, 0.1f, 0.9f, 1}, std::nullopt, std::string("q")}),
                             "b"));
  std::vector<scene::Primitive> copies;
  for (const auto& e : graph.flatten()) copies.push_back(*e.primitive);
  // Four nodes but three copies: "empty" has no primitive and must not appear in the flattened
  // list, whose entries are dereferenced above.
  ASSERT_EQ(copies.size(), 3u);
  const std::vector<TufteConstraintImpl> all(std::begin(kAllConstraints), std::end(kAllConstraints));
  EXPECT_EQ(TufteReport::evaluate_scene(all, graph, GrammarExpr{}, nullptr),
            TufteReport::evaluate_all(all, copies, GrammarExpr{}, nullptr));
}

}  // namespace
}  // namespace orvane::compiler
