#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/flat_rows.hpp"
#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/math.hpp"
#include "orvane/compiler/palette.hpp"
#include "orvane/compiler/rows.hpp"
#include "orvane/core/base/number_text.hpp"
#include "orvane/scene/scene_json.hpp"

namespace orvane::compiler {
namespace {

using nlohmann::json;
using scene::Primitive;

GrammarExpr chart(GeometryType g) {
  GrammarExpr e = GrammarExpr{}.with_x("x").with_y("y");
  e.geometry = g;
  return e;
}

const std::vector<Primitive>& main_of(const scene::SceneGraph& s) { return s.get("main")->primitives; }

TEST(NumberText, Forms) {
  struct Case {
    double v;
    const char* plain;
    const char* one;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {{1.0, "1", "1.0"},       {0.5, "0.5", "0.5"},      {-3.0, "-3", "-3.0"},
                                   {1e21, "1000000000000000000000", "1000000000000000000000.0"},
                                   {0.75, "0.75", "0.8"},   {0.25, "0.25", "0.2"},     {1e-7, "0.0000001", "0.0"},
                                   {std::nan(""), "NaN", "NaN"}, {inf, "inf", "inf"}, {-inf, "-inf", "-inf"}};
  for (const Case& c : cases) {
    EXPECT_EQ(core::number_text(c.v), c.plain);
    EXPECT_EQ(core::fixed_text(c.v, 1), c.one) << c.plain;
  }
}

TEST(Rows, NumberReading) {
  struct Case {
    json value;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {json(12.5), 12.5},   {json("12.5"), 12.5},     {json("12,5"), std::nullopt}, {json(" 12.5"), std::nullopt},
      {json("1e3"), 1000.0}, {json("-INF"), -INFINITY}, {json("1."), 1.0},          {json(".5"), 0.5},
      {json("."), std::nullopt}, {json(""), std::nullopt}, {json("1e"), std::nullopt}, {json(true), std::nullopt},
      {json(nullptr), std::nullopt}, {json::array(), std::nullopt}, {json(7u), 7.0}, {json("+2"), 2.0},
  };
  for (const Case& c : cases) EXPECT_EQ(get_number(json{{"k", c.value}}, "k"), c.expected) << c.value.dump();
  EXPECT_TRUE(std::isnan(*get_number(json{{"k", "NaN"}}, "k")));
  EXPECT_FALSE(get_number(json(5), "k"));
}

TEST(Rows, DataIdsAndPartition) {
  const Rows rows = {json{{"data_id", ""}}, json{{"data_id", 5}}, json{{"data_id", "a"}}, json(3)};
  EXPECT_EQ(row_data_id(rows, 0, "bar"), "bar-0");
  EXPECT_EQ(row_data_id(rows, 1, "bar"), "bar-1");
  EXPECT_EQ(row_data_id(rows, 2, "bar"), "a");
  EXPECT_EQ(row_data_id(rows, 9, "pt"), "pt-9");

  const auto groups = partition_by_field({json{{"f", "b"}}, json{{"f", "a"}}, json{{"f", 3}}, json{{"g", 1}}}, "f");
  std::vector<std::string> keys;
  for (const auto& g : groups) keys.push_back(*g.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"(none)", "3", "a", "b"}));
  EXPECT_EQ(palette_for_domain("ml").name, "nerith");
  EXPECT_EQ(palette_for_domain("Health").name, "measurement");
  EXPECT_EQ(palette_for_domain("health ").name, "measurement");
}

TEST(Axes, FittingAndDrawing) {
  const Axes a = Axes::from_data({{0, 0}, {10, 100}});
  EXPECT_EQ(a.x_range, (Range{-1, 11}));
  EXPECT_EQ(a.x_step, 1.0);
  EXPECT_EQ(a.y_range, (Range{-20, 120}));
  EXPECT_EQ(a.y_step, 20.0);
  std::vector<std::string> x_labels, y_labels;
  for (const Primitive& p : a.to_primitives()) {
    if (const auto* t = p.get_if<Primitive::Text>()) {
      (t->anchor == scene::AnchorPoint::TopCenter ? x_labels : y_labels).push_back(t->content);
    }
  }
  EXPECT_EQ(x_labels.size(), 13u);
  EXPECT_EQ(x_labels.front(), "-1");
  EXPECT_EQ(y_labels, (std::vector<std::string>{"-20", "0", "20", "40", "60", "80", "100", "120"}));

  const Axes one = Axes::from_data({{3, 4}});
  EXPECT_DOUBLE_EQ(one.x_range.first, 1.8);
  EXPECT_DOUBLE_EQ(one.x_range.second, 4.2);
  EXPECT_EQ(one.y_range, (Range{-1, 6}));
  const Axes neg = Axes::from_data({{0, -5}, {4, -1}});
  EXPECT_EQ(neg.y_range, (Range{-5.5, -0.5}));

  Axes tiny;
  tiny.x_step = 1e-6;  // 2e7 ticks asked: none drawn
  tiny.show_labels = false;
  EXPECT_EQ(tiny.to_primitives().size(), 1u + 2u + 1u + 11u + 2u);

  struct Tick {
    double v, s;
    const char* text;
  };
  // Units drop their ".0" from M up; a step too fine for the unit form writes the number whole;
  // fixed forms past four decimals turn to exponents; a rounding error away from zero is 0.
  for (const Tick& t : std::vector<Tick>{{999, 1, "999"}, {999.5, 1, "999.5"}, {1000, 500, "1.0k"}, {1000, 1, "1000"},
                                         {0.25, 0.05, "0.25"}, {0.3, 0.1, "0.3"}, {1234567, 1000, "1234567"},
                                         {1250000, 250000, "1.25M"}, {4e8, 1e8, "400M"}, {1e12, 5e11, "1T"},
                                         {-0.0, 1, "0"}, {-1500, 500, "-1.5k"}, {2.5e-11, 5e-12, "2.5e-11"},
                                         {3e-11, 1e-11, "3e-11"}, {4.99e291, 5e307, "0"}, {1e-17, 0.2, "0"},
                                         // zero, the larger units, exponents and non-finite values
                                         {-0.04, 0.1, "0"}, {-1e-17, 0.2, "0"}, {0.04, 1, "0"}, {-0.00001, 0.0001, "0"},
                                         {2.5e9, 1e9, "2.5G"}, {-3e12, 1e12, "-3T"}, {999.96e6, 1e8, "1G"},
                                         {999.9e12, 1e12, "999.9T"}, {1e15, 1e15, "1e15"}, {1e300, 1e299, "1e300"},
                                         {-1.23456e20, 1e19, "-1.235e20"}, {1.7976931348623157e308, 1e307, "1.798e308"},
                                         {std::nan(""), 1, "NaN"}, {-INFINITY, 1, "-inf"}}) {
    EXPECT_EQ(format_tick(t.v, t.s), t.text) << t.v;
  }
}

// Data near the largest doubles still gets finite ranges, steps and screen positions, and
// the marks keep their order instead of collapsing onto one spot.
TEST(Axes, ExtremeDataKeepsAFiniteScale) {
  const double top = std::numeric_limits<double>::max();
  const std::vector<std::vector<Point2D>> sets = {
      {{-1e308, -1e308}, {1e308, 1e308}}, {{0, -top}, {1, top}}, {{-top, 0}, {top, 5}}, {{1e300, 1e300}, {2e300, 3e300}}};
  for (const auto& points : sets) {
    const Axes a = Axes::from_data(points);
    for (const double v : {a.x_range.first, a.x_range.second, a.x_step, a.y_range.first, a.y_range.second, a.y_step}) {
      EXPECT_TRUE(std::isfinite(v)) << points[1].x;
    }
    const ScreenMapping m(a);
    const Point2D lo = m.map(points[0]), hi = m.map(points[1]);
    EXPECT_TRUE(std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(hi.x) && std::isfinite(hi.y));
    EXPECT_LT(lo.x, hi.x);
    EXPECT_GT(lo.y, hi.y);
    EXPECT_TRUE(lo.x >= 60 && hi.x <= 400 && hi.y >= 60 && lo.y <= 360) << lo.x << " " << hi.x;
    std::size_t ticks = 0;
    for (const Primitive& p : a.to_primitives()) {
      if (const auto* t = p.get_if<Primitive::Text>()) {
        ++ticks;
        EXPECT_TRUE(std::isfinite(t->x) && std::isfinite(t->y));
        EXPECT_LE(t->content.size(), 10u) << t->content;
      }
    }
    EXPECT_GT(ticks, 4u);
  }
}

TEST(GrammarCompile, MainRoadPerGeometry) {
  const Rows rows = {json{{"x", 0}, {"y", 1}, {"data_id", "<a&b>"}}, json{{"x", 1}, {"y", 2}}, json{{"x", 2}, {"y", 3}}};
  struct Case {
    GeometryType g;
    std::size_t marks;
    const char* first_id;
  };
  const std::vector<Case> cases = {
      {GeometryType::Point, 3, "<a&b>"},   {GeometryType::Line, 1, "line-0"},   {GeometryType::Bar, 3, "<a&b>"},
      {GeometryType::Area, 2, "area-fill"}, {GeometryType::Ribbon, 1, "ribbon-0"}, {GeometryType::Tile, 3, "<a&b>"},
      {GeometryType::Arc, 3, "gauge-bg"},  {GeometryType::ErrorBar, 12, "<a&b>"}, {GeometryType::Mesh3D, 0, ""},
      {GeometryType::Sphere, 3, "<a&b>"},  {GeometryType::Cylinder, 3, "<a&b>"}, {GeometryType::Text, 3, "<a&b>"},
  };
  for (const Case& c : cases) {
    GrammarExpr e = chart(c.g).with_title("<T>");
    const scene::SceneGraph s = GrammarCompiler::compile(e, rows);
    // A gauge draws no x/y axes; bars and tiles widen the ranges to hold their outermost marks.
    const std::size_t axes =
        c.g == GeometryType::Arc ? 0 : Axes::from_data({{0, 1}, {1, 2}, {2, 3}}, {.whole_steps = true}).to_primitives().size();
    if (c.g == GeometryType::Bar || c.g == GeometryType::Tile) {
      EXPECT_EQ(std::count_if(main_of(s).begin(), main_of(s).end(), [](const Primitive& p) { return p.carries_data(); }),
                3);
    } else {
      ASSERT_EQ(main_of(s).size(), c.marks + axes) << geometry_name(c.g);
    }
    if (c.marks > 0) {
      EXPECT_EQ(*main_of(s).front().data_id(), c.first_id) << geometry_name(c.g);
    }
    EXPECT_EQ(s.get("title")->primitives[0].get_if<Primitive::Text>()->content, "<T>");
    EXPECT_FALSE(s.check_structure());
    EXPECT_EQ(scene::read_scene_json(scene::write_scene_json(s)), s);
  }
  const Axes a = Axes::from_data({{0, 1}, {2, 3}});
  const ScreenMapping m(a);
  EXPECT_EQ(m.map({a.x_range.first, a.y_range.first}), (Point2D{60, 360}));
  EXPECT_EQ(m.map({a.x_range.second, a.y_range.second}), (Point2D{400, 60}));
}

TEST(GrammarCompile, PointListAndCamera) {
  const Rows rows = {json(5), json(nullptr), json{{"y", 3}}};
  const scene::SceneGraph s = GrammarCompiler::compile(chart(GeometryType::Point), rows);
  // A 2D chart carries the extent of what it draws as an orthographic camera.
  ASSERT_TRUE(s.camera);
  EXPECT_TRUE(std::holds_alternative<scene::Projection::Orthographic>(s.camera->projection.kind));
  GrammarExpr e3 = chart(GeometryType::Sphere);
  e3.coordinate = CoordinateSystem::Perspective3D;
  const scene::SceneGraph s3 = GrammarCompiler::compile(e3, {});
  ASSERT_TRUE(s3.camera);
  EXPECT_EQ(s3.camera->transform.matrix[14], 5.0);
  const scene::SceneGraph empty = GrammarCompiler::compile(GrammarExpr{}.with_title(""), {});
  const auto* title = empty.get("title")->primitives[0].get_if<Primitive::Text>();
  EXPECT_EQ(title->x, 400.0);
  EXPECT_EQ(title->y, -220.0);
}

std::vector<const Primitive::Rect*> bars_of(const scene::SceneGraph& s) {
  std::vector<const Primitive::Rect*> out;
  for (const Primitive& p : main_of(s)) {
    if (const auto* r = p.get_if<Primitive::Rect>()) out.push_back(r);
  }
  return out;
}

// Rows at one band that differ in their Fill word stand side by side, in first-seen order.
TEST(GrammarCompile, GroupedBarsShareTheirBand) {
  const GrammarExpr e = read_grammar_json(
      R"({"data_source":"r","variables":[{"name":"x","field":"team","role":"X"},{"name":"y","field":"rev","role":"Y"}],)"
      R"("geometry":"Bar","scales":[],"coordinate":"Cartesian","aesthetics":[{"Fill":"q"}]})");
  const auto rows = [](const char* text) { return json::parse(text).get<Rows>(); };
  // Each group's share of a band 136 wide is 68, its bar nine tenths of that, centred in it.
  struct Case {
    const char* rows;
    std::vector<double> share;  // left edge of each row's share
    double width;
  };
  const std::vector<Case> cases = {
      {R"([{"team":"alpha","q":"Q1","rev":20},{"team":"alpha","q":"Q2","rev":30},)"
       R"({"team":"beta","q":"Q1","rev":25},{"team":"beta","q":"Q2","rev":35}])",
       {77, 145, 247, 315}, 68},
      // The order of the words is the order they first appear, at every band.
      {R"([{"team":"alpha","q":"Q2","rev":20},{"team":"alpha","q":"Q1","rev":30},)"
       R"({"team":"beta","q":"Q1","rev":25},{"team":"beta","q":"Q2","rev":35}])",
       {77, 145, 315, 247}, 68},
      // A band with fewer groups centres its bars; the widths stay those of the fullest band.
      {R"([{"team":"alpha","q":"Q1","rev":20},{"team":"alpha","q":"Q2","rev":30},{"team":"beta","q":"Q2","rev":35}])",
       {77, 145, 281}, 68},
      // One word per band: each bar fills its slot as before.
      {R"([{"team":"alpha","q":"alpha","rev":20},{"team":"beta","q":"beta","rev":35}])", {77, 247}, 136},
      // Years, as numbers or as texts, that tell apart the rows of one band are groups as words are.
      {R"([{"team":"alpha","q":2025,"rev":20},{"team":"alpha","q":2026,"rev":30},)"
       R"({"team":"beta","q":2025,"rev":25},{"team":"beta","q":2026,"rev":35}])",
       {77, 145, 247, 315}, 68},
      {R"([{"team":"alpha","q":"2025","rev":20},{"team":"alpha","q":"2026","rev":30},)"
       R"({"team":"beta","q":"2025","rev":25},{"team":"beta","q":"2026","rev":35}])",
       {77, 145, 247, 315}, 68},
      // A number per band is a shade, not a group.
      {R"([{"team":"alpha","q":1,"rev":20},{"team":"beta","q":2,"rev":35}])", {77, 247}, 136},
  };
  for (const Case& c : cases) {
    const scene::SceneGraph s = GrammarCompiler::compile(e, rows(c.rows));
    const auto bars = bars_of(s);
    ASSERT_EQ(bars.size(), c.share.size()) << c.rows;
    const double drawn = c.width < 136 ? c.width * 0.9 : c.width;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      EXPECT_NEAR(bars[i]->x, c.share[i] + (c.width - drawn) / 2, 1e-9) << c.rows << " bar " << i;
      EXPECT_NEAR(bars[i]->width, drawn, 1e-9) << c.rows << " bar " << i;
    }
  }
}

// Rows that differ in their Stroke (else Fill) field are series of their own: a line or an area
// each, in the categorical colours in first-seen order, whatever order the rows come in.
TEST(GrammarCompile, EachSeriesIsALineOfItsOwn) {
  const std::vector<int> oslo = {-4, -4, 0, 5, 11, 15, 17, 16, 11, 6, 1, -3}, rome = {8, 9, 12, 15, 19, 24, 27, 27, 23, 18, 13, 9};
  Rows rows;
  for (int m = 0; m < 12; ++m) {
    rows.push_back(json{{"city", "Oslo"}, {"month", m + 1}, {"temp", oslo[m]}});
    rows.push_back(json{{"city", "Rome"}, {"month", m + 1}, {"temp", rome[m]}});
  }
  const DomainPalette& palette = palette_for_domain("measurement");
  for (const char* geometry : {"Line", "Area"}) {
    for (const char* aesthetic : {R"({"Stroke":"city"})", R"({"Fill":"city"})", R"({"Stroke":"city"},{"Fill":"temp"})"}) {
      const GrammarExpr e = read_grammar_json(fmt::format(
          R"({{"data_source":"r","variables":[{{"name":"x","field":"month","role":"X"}},{{"name":"y","field":"temp","role":"Y"}}],)"
          R"("geometry":"{}","scales":[],"coordinate":"Cartesian","aesthetics":[{}]}})",
          geometry, aesthetic));
      const scene::SceneGraph s = GrammarCompiler::compile(e, rows);
      const ScreenMapping m(Axes::from_data({{1, -4}, {12, 27}}, AxesFit{std::string_view(geometry) == "Area", true}));
      std::vector<const Primitive::Line*> lines;
      std::size_t fills = 0;
      for (const Primitive& p : main_of(s)) {
        const std::string id = p.data_id() ? *p.data_id() : "";
        if (const auto* l = p.get_if<Primitive::Line>(); l && (id.starts_with("line-") || id.starts_with("area-line"))) lines.push_back(l);
        if (const auto* g = p.get_if<Primitive::Polygon>()) {
          EXPECT_EQ(g->fill.r, palette.categorical_color(fills).r) << geometry << aesthetic;
          EXPECT_EQ(g->points.size(), 14u) << geometry << aesthetic;
          ++fills;
        }
      }
      ASSERT_EQ(lines.size(), 2u) << geometry << aesthetic;
      EXPECT_EQ(fills, std::string_view(geometry) == "Area" ? 2u : 0u) << aesthetic;
      for (std::size_t k = 0; k < 2; ++k) {
        const std::vector<int>& temps = k == 0 ? oslo : rome;
        EXPECT_EQ(lines[k]->stroke.color, palette.categorical_color(k)) << geometry << aesthetic;
        ASSERT_EQ(lines[k]->points.size(), 12u) << geometry << aesthetic;
        for (std::size_t i = 0; i < 12; ++i) {
          EXPECT_NEAR(lines[k]->points[i].x, m.x(static_cast<double>(i + 1)), 1e-9) << geometry << aesthetic;
          EXPECT_NEAR(lines[k]->points[i].y, m.y(temps[i]), 1e-9) << geometry << aesthetic;
        }
      }
    }
  }
}

// A Stroke of many numbers is a measure along one line, not a series per row; a few numbers
// (years) are series as words are.
TEST(GrammarCompile, ManyNumbersAreNoSeries) {
  GrammarExpr e = chart(GeometryType::Line);
  e.aesthetics.push_back({Aesthetic::Kind::Stroke, "v"});
  Rows many, years;
  for (int i = 0; i < 40; ++i) {
    many.push_back(json{{"x", i}, {"y", i % 7}, {"v", i}});
    years.push_back(json{{"x", i % 20}, {"y", i % 7}, {"v", 2025 + i / 20}});
  }
  const auto lines = [&](const Rows& rows) {
    std::size_t n = 0;
    const scene::SceneGraph s = GrammarCompiler::compile(e, rows);
    for (const Primitive& p : main_of(s)) {
      if (p.get_if<Primitive::Line>() && p.data_id() && p.data_id()->starts_with("line-")) ++n;
    }
    return n;
  };
  EXPECT_EQ(lines(many), 1u);
  EXPECT_EQ(lines(years), 2u);
}

// Bars and tiles on numeric positions with gaps between them are no wider than the least step:
// none covers another, and the frame holds the outermost whole.
TEST(GrammarCompile, MarksOnUnevenPositionsCoverNoNeighbour) {
  struct Case {
    GeometryType geometry;
    Rows rows;
  };
  Rows years, grid;
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{2000, 4}, {2010, 7}, {2020, 5}, {2021, 9}, {2022, 6}})
    years.push_back(json{{"x", x}, {"y", y}});
  for (const int x : {1, 2, 3, 5})
    for (const int y : {1, 2, 4}) grid.push_back(json{{"x", x}, {"y", y}, {"value", x * 10 + y}});
  // A 2 x 2 grid and a grid of one row, whose tiles took the plot's width and height.
  const Rows square = {json{{"x", 0}, {"y", 0}}, json{{"x", 1}, {"y", 0}}, json{{"x", 0}, {"y", 1}}, json{{"x", 1}, {"y", 1}}};
  const Rows row = {json{{"x", 0.5}, {"y", 2}, {"value", 1}}, json{{"x", 1}, {"y", 2}, {"value", 2}}};
  for (const Case& c : {Case{GeometryType::Bar, years}, Case{GeometryType::Tile, grid}, Case{GeometryType::Tile, square},
                        Case{GeometryType::Tile, row}}) {
    const scene::SceneGraph s = GrammarCompiler::compile(chart(c.geometry), c.rows);
    const auto marks = bars_of(s);
    ASSERT_EQ(marks.size(), c.rows.size());
    for (const Primitive::Rect* a : marks) {
      EXPECT_GE(a->x, 60.0 - 1e-9);
      EXPECT_LE(a->x + a->width, 400.0 + 1e-9);
      EXPECT_GE(a->y, 60.0 - 1e-9);
      EXPECT_LE(a->y + a->height, 360.0 + 1e-9);
      for (const Primitive::Rect* b : marks) {
        if (a == b) continue;
        const double across = std::min(a->x + a->width, b->x + b->width) - std::max(a->x, b->x);
        const double down = std::min(a->y + a->height, b->y + b->height) - std::max(a->y, b->y);
        EXPECT_FALSE(across > 1e-9 && down > 1e-9) << *a->data_id << " covers " << *b->data_id;
      }
    }
  }
}

// Names along y and numbers along x: one bar per band, from x = 0, as long as its value.
TEST(GrammarCompile, BarsOfNamesAlongYGrowAlongX) {
  const GrammarExpr e = read_grammar_json(
      R"({"data_source":"r","variables":[{"name":"x","field":"n","role":"X"},{"name":"y","field":"site","role":"Y"}],)"
      R"("geometry":"Bar","scales":[],"coordinate":"Cartesian","aesthetics":[]})");
  const std::vector<std::pair<int, const char*>> data = {{12, "north"}, {30, "east"}, {21, "south"}, {17, "west"}};
  Rows rows;
  for (const auto& [n, site] : data) rows.push_back(json{{"n", n}, {"site", site}});
  const scene::SceneGraph s = GrammarCompiler::compile(e, rows);
  const auto bars = bars_of(s);
  ASSERT_EQ(bars.size(), 4u);
  const ScreenMapping m(Axes::from_data({{0, 0}, {30, 0}}, AxesFit{false, true}));
  for (std::size_t i = 0; i < 4; ++i) {
    // Band i of four over a plot 300 high, centred on it, four fifths of it thick.
    EXPECT_NEAR(bars[i]->height, 60.0, 1e-9) << i;
    EXPECT_NEAR(bars[i]->y + bars[i]->height / 2, 360.0 - 75.0 * (static_cast<double>(i) + 0.5), 1e-9) << i;
    EXPECT_NEAR(bars[i]->x, m.x(0.0), 1e-9) << i;
    EXPECT_NEAR(bars[i]->x + bars[i]->width, m.x(data[i].first), 1e-9) << i;
  }
}

// Marks that grow from 0 keep it in the frame, whatever the sign of the values, and bars on
// numeric positions stand whole inside it.
TEST(GrammarCompile, BarsAndAreasStayInsideTheFrame) {
  const Rows negative = {json{{"x", 0}, {"y", -60}}, json{{"x", 10}, {"y", -40}}, json{{"x", 20}, {"y", -25}}};
  const Rows mixed = {json{{"x", 0}, {"y", -6}}, json{{"x", 1}, {"y", 4}}};
  for (const Rows* rows : {&negative, &mixed}) {
    for (const GeometryType g : {GeometryType::Bar, GeometryType::Area}) {
      const scene::SceneGraph s = GrammarCompiler::compile(chart(g), *rows);
      std::size_t checked = 0;
      for (const Primitive& p : main_of(s)) {
        if (!p.carries_data()) continue;
        std::vector<Point2D> corners;
        if (const auto* r = p.get_if<Primitive::Rect>()) corners = {{r->x, r->y}, {r->x + r->width, r->y + r->height}};
        if (const auto* pg = p.get_if<Primitive::Polygon>()) corners = pg->points;
        for (const Point2D& c : corners) {
          EXPECT_GE(c.x, 60.0) << geometry_name(g);
          EXPECT_LE(c.x, 400.0) << geometry_name(g);
          EXPECT_GE(c.y, 60.0) << geometry_name(g);
          EXPECT_LE(c.y, 360.0) << geometry_name(g);
          ++checked;
        }
      }
      EXPECT_GT(checked, 0u) << geometry_name(g);
    }
  }
  // Points and lines keep their own range: 0 is no part of what they show.
  const Axes points = Axes::from_data({{0, -60}, {10, -40}, {20, -25}});
  EXPECT_LT(points.y_range.second, 0.0);
  const Axes bars = Axes::from_data({{0, -60}, {10, -40}, {20, -25}}, {.y_holds_zero = true});
  EXPECT_GE(bars.y_range.second, 0.0);
  EXPECT_LE(bars.y_range.first, -60.0);
}

// Band names on y are written whole where a third of the plot's width holds them.
TEST(GrammarCompile, BandNamesTakeTheRoomLeftOfThePlot) {
  GrammarExpr e = chart(GeometryType::Tile);
  const Rows rows = {json{{"x", 0}, {"y", "Afternoon"}, {"value", 1}},
                     json{{"x", 1}, {"y", "Late evening hours"}, {"value", 2}},
                     json{{"x", 2}, {"y", "An hour name longer than any room"}, {"value", 3}}};
  std::vector<std::string> names;
  const scene::SceneGraph s = GrammarCompiler::compile(e, rows);
  for (const Primitive& p : main_of(s)) {
    if (const auto* t = p.get_if<Primitive::Text>(); t && t->anchor == scene::AnchorPoint::CenterRight) names.push_back(t->content);
  }
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "Afternoon");
  EXPECT_EQ(names[1], "Late evening hours");
  EXPECT_EQ(names[2], "An hour name long\u2026");
}

// Hours, counts and other whole values are ticked on whole values, over a range still fitted
// close to the data; fractional data keep the finer steps.
TEST(GrammarCompile, WholeDataTakeWholeTicks) {
  struct Case {
    std::vector<double> x;
    bool whole;
  };
  for (const Case& c : {Case{{0, 1, 2, 3, 4}, true}, Case{{1, 2, 3, 4, 5}, true}, Case{{0, 1}, true},
                        Case{{0, 0.5, 1.5}, false}}) {
    Rows rows;
    for (const double x : c.x) rows.push_back(json{{"x", x}, {"y", x}});
    const scene::SceneGraph s = GrammarCompiler::compile(chart(GeometryType::Line), rows);
    std::vector<std::string> labels;
    for (const Primitive& p : main_of(s)) {
      if (const auto* t = p.get_if<Primitive::Text>(); t && t->anchor == scene::AnchorPoint::TopCenter) labels.push_back(t->content);
    }
    ASSERT_GE(labels.size(), 2u) << c.x.size();
    const bool all_whole = std::all_of(labels.begin(), labels.end(), [](const std::string& l) { return l.find('.') == std::string::npos; });
    EXPECT_EQ(all_whole, c.whole) << labels.front() << " " << labels.back();
    // The range stays as close as before: the first value within an eighth of the width.
    const auto* line = main_of(s).front().get_if<Primitive::Line>();
    ASSERT_NE(line, nullptr);
    EXPECT_LT(line->points.front().x - 60.0, 340.0 / 8.0) << labels.front();
  }
}

TEST(GrammarCompile, PlanDomains) {
  GrammarExpr e = chart(GeometryType::Bar).with_scale("x", ScaleType::Log).with_scale("Y", ScaleType::Log);
  const RenderPlan none = GrammarCompiler::compile_plan(e, {}, {});
  EXPECT_EQ(none.panels[0].axes[0].domain, (Range{0, 1}));
  EXPECT_EQ(none.panels[0].axes[0].scale_type, ScaleType::Log);
  EXPECT_EQ(none.panels[0].axes[1].scale_type, ScaleType::Linear);
  EXPECT_FALSE(none.constraints_report);
  const RenderPlan mixed =
      GrammarCompiler::compile_plan(e, {json{{"x", 10}}, json{{"x", "12.5"}}, json::object()}, {TufteConstraintImpl::DataDensity});
  EXPECT_EQ(mixed.panels[0].axes[0].domain, (Range{2, 12.5}));
  EXPECT_EQ(mixed.y_domain_min(), 0.0);
  EXPECT_EQ(mixed.y_domain_max(), 2.0);
  EXPECT_EQ(mixed.tufte_score(), 1.0);
  ASSERT_TRUE(mixed.constraints_report);
}

TEST(GrammarCompile, Facets) {
  GrammarExpr e = chart(GeometryType::Point);
  e.facets = Facet{"site", FacetLayout{FacetWrap{2}}};
  const scene::SceneGraph s =
      GrammarCompiler::compile_faceted(e, {json{{"site", "b"}}, json{{"site", "a"}}, json{{"site", "b"}}});
  const auto& root = s.get("root")->children;
  ASSERT_EQ(root.size(), 4u);
  EXPECT_EQ(root[0].str(), "facet-a");
  EXPECT_EQ(root[3].str(), "facet-label-b");
  const auto* label = s.get("facet-label-b")->primitives[0].get_if<Primitive::Text>();
  EXPECT_EQ(label->x, 660.0);
  EXPECT_EQ(label->y, -5.0);
  EXPECT_EQ(GrammarCompiler::compile_faceted(e, {}), GrammarCompiler::compile(e, {}));

  // Keys K and "label-K" would name two nodes alike: the later one is renamed.
  const scene::SceneGraph clash = GrammarCompiler::compile_faceted(e, {json{{"site", "K"}}, json{{"site", "label-K"}}});
  EXPECT_EQ(clash.get("root")->children.size(), 4u);
  EXPECT_FALSE(clash.check_structure());
  EXPECT_TRUE(clash.get("facet-label-K-2"));
}

// A field of a distinct value per row would make a whole chart of every row: the panels past the
// cap are left out as the budget leaves marks out, their rows counted as not drawn.
TEST(GrammarCompile, FacetPanelsPastTheCapAreLeftOut) {
  GrammarExpr e = chart(GeometryType::Point);
  e.facets = Facet{"k", FacetLayout{FacetWrap{10}}};
  Rows rows;
  for (std::uint64_t i = 0; i < kMaxFacetPanels + 8; ++i) rows.push_back(json{{"k", 100000 + i}, {"x", 1}, {"y", 2}});
  rows.push_back(json{{"k", 100000}, {"x", 2}, {"y", 3}});  // a second row of the first panel
  MarkBudget budget;
  const scene::SceneGraph s = GrammarCompiler::compile_faceted(e, rows, budget);
  const auto& root = s.get("root")->children;
  ASSERT_EQ(root.size(), 2 * kMaxFacetPanels);
  EXPECT_EQ(root.back().str(), "facet-label-" + std::to_string(100000 + kMaxFacetPanels - 1));
  EXPECT_EQ(s.nodes.size(), root.size() + 1);
  EXPECT_EQ(budget.reached, MarkBudget::Cap::Panels);
  EXPECT_EQ(budget.rows, rows.size());
  EXPECT_EQ(budget.rows_drawn, kMaxFacetPanels + 1);
  EXPECT_EQ(capped_warning(budget), fmt::format("Render capped at the scene budget: {} of {} rows drawn (cap: {} panels)",
                                                kMaxFacetPanels + 1, rows.size(), kMaxFacetPanels));
  // As many panels as the cap: all drawn, nothing capped.
  rows.resize(kMaxFacetPanels);
  MarkBudget whole;
  EXPECT_EQ(GrammarCompiler::compile_faceted(e, rows, whole).get("root")->children.size(), 2 * kMaxFacetPanels);
  EXPECT_FALSE(whole.exhausted);
}

// The rows as a reader of request text keeps them, column by column.
FlatRows columns_of(const Rows& rows) {
  FlatRows columns;
  for (const json& row : rows) {
    columns.begin_row();
    for (const auto& [key, v] : row.items()) {
      const std::size_t c = *columns.column_for(key);
      if (v.is_null()) columns.set_null(c);
      else if (v.is_boolean()) columns.set_bool(c, v.get<bool>());
      else if (v.is_number_unsigned()) columns.set_unsigned(c, v.get<std::uint64_t>());
      else if (v.is_number_integer()) columns.set_signed(c, v.get<std::int64_t>());
      else if (v.is_number_float()) columns.set_float(c, v.get<double>());
      else columns.set_string(c, v.get_ref<const std::string&>());
    }
  }
  return columns;
}

// Rows read column by column draw the same scene as the same rows as JSON: numbers of every kind,
// numbers in texts, words (a band axis), nulls and non-finite values (missing), absent fields
// (the row's index, 0), rows past a column's last value, and numbers on a categorical scale.
TEST(GrammarCompile, ChartsOverColumnsMatchJsonRows) {
  const json nan_text = "nan";
  const std::vector<Rows> cases = {
      {json{{"x", 1}, {"y", 2.5}}, json{{"x", -2}, {"y", 7u}}, json{{"x", 3.25}, {"y", -1}}},
      {json{{"x", "2.5"}, {"y", nullptr}}, json{{"x", 4}, {"y", nan_text}}, json{{"y", 3}}, json{{"x", 6}},
       json{{"x", true}, {"y", "7"}}, json{{"x", 8}, {"y", 1e308}}},
      {json{{"x", 1}, {"y", "abc"}}, json{{"x", 2}, {"y", nullptr}}, json{{"x", 3}, {"y", 5}}},
      {json{{"x", "a"}, {"y", 1}}, json{{"x", "b"}, {"y", 2}}, json{{"x", 3}, {"y", 3}}, json{{"x", "a"}, {"y", 4}}},
      {json{{"x", 1}, {"y", 1}}, json{{"x", 2}, {"y", 2}}, json{{"z", 0}}, json{{"z", 1}}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const FlatRows columns = columns_of(cases[k]);
    for (const GeometryType g : {GeometryType::Point, GeometryType::Bar, GeometryType::Line}) {
      for (const bool categorical : {false, true}) {
        GrammarExpr e = chart(g);
        if (categorical) e.scales.push_back(ScaleBinding{"x", ScaleType::Categorical});
        MarkBudget by_json, by_columns;
        EXPECT_EQ(scene::write_scene_json(GrammarCompiler::compile(e, columns, by_columns)),
                  scene::write_scene_json(GrammarCompiler::compile(e, cases[k], by_json)))
            << k << " " << int(g) << " " << categorical;
      }
    }
  }
}

// Rows read column by column facet into the same scene as the same rows as JSON, for the drawings
// that read the view and for those that read whole rows.
TEST(GrammarCompile, FacetsOverColumnsMatchJsonRows) {
  const Rows rows = {json{{"site", "b"}, {"x", 1}, {"y", 2.5}, {"text", "p"}, {"ymin", 1}, {"ymax", 3}},
                     json{{"site", 10}, {"x", 2}, {"y", -1}, {"text", "q"}},
                     json{{"site", 9}, {"x", "w"}, {"y", 4}},
                     json{{"site", true}, {"x", 3}, {"y", nullptr}},
                     json{{"site", nullptr}, {"x", 4}, {"y", 1}},
                     json{{"x", 5}, {"y", 2}},
                     json{{"site", "b"}, {"x", 6}, {"y", 7}, {"text", "r"}, {"ymin", 2}, {"ymax", 9}},
                     json{{"site", 2.5}, {"x", 7u}, {"y", -3}}};
  const FlatRows columns = columns_of(rows);
  for (const GeometryType g : {GeometryType::Point, GeometryType::Bar, GeometryType::Line, GeometryType::Text,
                               GeometryType::ErrorBar}) {
    GrammarExpr e = chart(g);
    e.facets = Facet{"site", FacetLayout{FacetWrap{3}}};
    MarkBudget by_json, by_columns;
    const scene::SceneGraph expected = GrammarCompiler::compile_faceted(e, rows, by_json);
    EXPECT_EQ(expected.get("root")->children.size(), 14u) << int(g);
    EXPECT_EQ(scene::write_scene_json(GrammarCompiler::compile_faceted(e, columns, by_columns)),
              scene::write_scene_json(expected))
        << int(g);
    EXPECT_EQ(by_columns.rows_drawn, by_json.rows_drawn) << int(g);
  }
}

TEST(GrammarCompile, CapsLeaveLaterMarksOut) {
  Rows rows(kMaxScenePoints / 153 + 10, json{{"x", 1}, {"y", 1}});
  const scene::SceneGraph s = GrammarCompiler::compile(chart(GeometryType::Sphere), rows);
  std::uint64_t vertices = 0, meshes = 0;
  for (const Primitive& p : main_of(s)) {
    if (const auto* m = p.get_if<Primitive::Mesh>()) vertices += m->vertices.size(), ++meshes;
  }
  EXPECT_LE(vertices, kMaxScenePoints);
  EXPECT_LT(meshes, rows.size());
  // Whichever allowance ends first, points, bytes or output, ends the meshes near it.
  const OutputCost cost;
  const std::uint64_t by_bytes = kMaxSceneBytes / (kPrimitiveBytes + 153 * kPointBytes);
  const std::uint64_t by_output = kMaxOutputEstimate / (cost.mark + 153 * cost.point);
  EXPECT_GT(meshes, std::min({rows.size(), by_bytes, by_output}) - 200);
}

// Axes and title take the budget first; the marks get what is left (a line as many of its points
// as remain), less room for the note that says the chart is reduced; the counts say how much of
// the data was drawn.
TEST(GrammarCompile, CappedChartsKeepAxesAndTitleThenMarks) {
  Rows rows;
  for (int i = 0; i < 400; ++i) rows.push_back(json{{"x", i}, {"y", i % 7}});
  // Data marks, line points and the other (axis) marks of a main node.
  struct Count {
    std::size_t data = 0, line_points = 0, axes = 0, notes = 0;
  };
  const auto count = [](const scene::SceneGraph& s) {
    Count c;
    for (const Primitive& p : main_of(s)) {
      if (const auto* l = p.get_if<Primitive::Line>(); l && l->data_id == std::optional<std::string>("line-0")) {
        c.line_points = l->points.size();
      } else if (p.get_if<Primitive::Point>()) {
        ++c.data;
      } else if (const auto* t = p.get_if<Primitive::Text>(); t && t->content.starts_with("reduced: ")) {
        ++c.notes;
      } else {
        ++c.axes;
      }
    }
    return c;
  };
  for (const GeometryType g : {GeometryType::Line, GeometryType::Point}) {
    GrammarExpr e = chart(g);
    e.title = "t";
    const Count full = count(GrammarCompiler::compile(e, rows));
    MarkBudget budget = g == GeometryType::Line ? MarkBudget{kMaxScenePrimitives, 300, false}
                                                : MarkBudget{full.axes + 1 + 50, kMaxScenePoints, false};
    const scene::SceneGraph s = GrammarCompiler::compile(e, rows, budget);
    const Count capped = count(s);
    EXPECT_TRUE(s.get("title")) << int(g);
    EXPECT_EQ(capped.axes, full.axes) << int(g);
    EXPECT_TRUE(budget.exhausted) << int(g);
    EXPECT_EQ(budget.rows, rows.size());
    EXPECT_GT(budget.rows_drawn, 0u) << int(g);
    EXPECT_LT(budget.rows_drawn, rows.size()) << int(g);
    EXPECT_EQ(budget.rows_drawn, g == GeometryType::Line ? capped.line_points : capped.data) << int(g);
    EXPECT_EQ(capped.notes, 1u) << int(g);
    if (g == GeometryType::Point) {
      EXPECT_EQ(capped.data, 46u);
    }
  }
}

TEST(GrammarCompile, FacetLabelsCountInTheBudget) {
  GrammarExpr e = chart(GeometryType::Point);
  e.facets = Facet{"site", FacetLayout{FacetWrap{4}}};
  Rows rows;
  for (int i = 0; i < 60000; ++i) rows.push_back(json{{"site", std::to_string(i)}, {"x", 1}, {"y", 2}});
  const scene::SceneGraph s = GrammarCompiler::compile_faceted(e, rows);
  std::uint64_t primitives = 0;
  const auto& facets = s.get("root")->children;
  for (const auto& id : facets) primitives += s.get(id.str())->primitives.size();
  EXPECT_LE(primitives, kMaxScenePrimitives);
  EXPECT_LT(facets.size(), 2 * rows.size());
  ASSERT_FALSE(facets.empty());
  EXPECT_EQ(facets.size() % 2, 0u);  // every facet drawn has its label
}

}  // namespace
}  // namespace orvane::compiler
