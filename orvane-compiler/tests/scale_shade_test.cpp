// Scales a reader meets as colours, and the notes a chart writes: the shades a number takes, the
// note a heat map writes for the cells it cannot draw.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/grammar.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/palette.hpp"

namespace orvane::compiler {
namespace {

using nlohmann::json;
using scene::Color;
using scene::Primitive;

std::string grammar(const char* x, const char* y, const char* geometry, const std::string& scales = "",
                    const std::string& aesthetics = "") {
  return std::string(R"({"data_source":"r","variables":[{"name":"x","field":")") + x +
         R"(","role":"X"},{"name":"y","field":")" + y + R"(","role":"Y"}],"geometry":")" + geometry +
         R"(","scales":[)" + scales + R"(],"coordinate":"Cartesian","aesthetics":[)" + aesthetics + "]}";
}

std::vector<const Primitive::Text*> texts_of(const scene::SceneGraph& g) {
  std::vector<const Primitive::Text*> out;
  for (const scene::FlatPrimitive& e : g.flatten())
    if (const auto* t = e.primitive->get_if<Primitive::Text>()) out.push_back(t);
  return out;
}

bool has_text(const scene::SceneGraph& g, const std::string& content) {
  const auto texts = texts_of(g);
  return std::any_of(texts.begin(), texts.end(), [&](const auto* t) { return t->content == content; });
}

// The lowest value of a numeric shade stands 1.5:1 from every ground it is drawn on: a white
// page, a dashboard card of the palette, the window's dark, light and high-contrast grounds.
TEST(NumericShade, LowestShadeStandsFromEveryGround) {
  const auto rgb = [](int r, int g, int b) { return Color{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; };
  // The window's grounds and surfaces (dark, high contrast, light schemes).
  const std::vector<Color> window = {rgb(25, 25, 30), rgb(35, 35, 40), rgb(0, 0, 0),
                                     rgb(20, 20, 20), rgb(245, 245, 250), rgb(235, 235, 240)};
  const Rows week = json::parse(R"([{"d":"Mon","v":12},{"d":"Tue","v":30},{"d":"Wed","v":21},{"d":"Thu","v":17}])");
  const Rows cells = json::parse(R"([{"x":0,"y":0,"value":0},{"x":1,"y":0,"value":5},{"x":0,"y":1,"value":9}])");
  for (const char* domain : {"measurement", "game", "nerith", "agriculture", "ecology", "physics", "health"}) {
    const DomainPalette& palette = palette_for_domain(domain);
    std::vector<Color> grounds = window;
    grounds.push_back(rgb(255, 255, 255));
    grounds.push_back(palette.background);
    grounds.push_back(blend(Color{1.0f, 1.0f, 1.0f, 0.12f}, palette.background));  // a dashboard card
    const auto lowest = [](const scene::SceneGraph& g) {
      std::optional<Color> first;
      for (const scene::FlatPrimitive& e : g.flatten()) {
        if (const auto* r = e.primitive->get_if<Primitive::Rect>(); r && r->data_id && !first) first = r->fill;
        if (const auto* p = e.primitive->get_if<Primitive::Point>(); p && p->data_id && !first) first = p->fill;
      }
      return first;
    };
    GrammarExpr bars = read_grammar_json(grammar("d", "v", "Bar", "", R"({"Fill":"v"})"));
    GrammarExpr points = read_grammar_json(grammar("d", "v", "Point", "", R"({"Fill":"v"})"));
    GrammarExpr tiles = read_grammar_json(grammar("x", "y", "Tile"));
    bars.domain = points.domain = tiles.domain = domain;
    const std::pair<const char*, std::optional<Color>> lows[] = {
        {"bar", lowest(GrammarCompiler::compile(bars, week))},
        {"point", lowest(GrammarCompiler::compile(points, week))},
        {"tile", lowest(GrammarCompiler::compile(tiles, cells))},
    };
    for (const auto& [mark, low] : lows) {
      ASSERT_TRUE(low) << domain << " " << mark;
      for (const Color& ground : grounds) {
        EXPECT_GE(contrast(blend(*low, ground), ground), 1.5)
            << domain << " " << mark << " on " << ground.r << "," << ground.g << "," << ground.b;
      }
    }
    // The highest value keeps the primary colour.
    EXPECT_NE(ramp_shade(palette, 0.0f), ramp_shade(palette, 1.0f));
    EXPECT_EQ(ramp_shade(palette, 1.0f), (Color{palette.primary.r, palette.primary.g, palette.primary.b, kRampAlpha}));
  }
}

// A heat-map channel says how many of its cells hold no value, as bar and line channels do.
TEST(ChannelNotes, HeatMapCountsItsMissingCells) {
  const double nan = std::nan("");
  const auto scene = DataBindingCompiler::compile_scene(
                         types::DataBinding::Heatmap{"h", "Load", {"mon", "tue", "wed"}, {"am", "pm"},
                                                     {1, nan, 3, nan, 5, 6}, "C"},
                         std::nullopt)
                         .scene;
  EXPECT_TRUE(has_text(scene, "2 values missing"));
  const auto whole = DataBindingCompiler::compile_scene(
                         types::DataBinding::Heatmap{"h", "Load", {"mon", "tue"}, {"am"}, {1, 0}, "C"}, std::nullopt)
                         .scene;
  for (const auto* t : texts_of(whole)) EXPECT_EQ(t->content.find("missing"), std::string::npos) << t->content;
}

}  // namespace
}  // namespace orvane::compiler
