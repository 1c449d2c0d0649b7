// Scales a reader meets as positions and colours: time on a Temporal axis, the shades a number
// takes, and the note a heat map writes for the cells it cannot draw.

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
#include "orvane/compiler/temporal.hpp"

namespace orvane::compiler {
namespace {

using nlohmann::json;
using scene::Color;
using scene::Primitive;

// Builds the grammar's JSON text by plain splicing, with no escaping. The variables are always
// named x and y, while the arguments name the row fields behind them, so a scale for the field
// `day` must refer to the variable "x". `scales` and `aesthetics` are the contents of JSON arrays:
// pass finished elements, or nothing for an empty array.
std::string grammar(const char* x, const char* y, const char* geometry, const std::string& scales = "",
                    const std::string& aesthetics = "") {
  return std::string(R"({"data_source":"r","variables":[{"name":"x","field":")") + x +
         R"(","role":"X"},{"name":"y","field":")" + y + R"(","role":"Y"}],"geometry":")" + geometry +
         R"(","scales":[)" + scales + R"(],"coordinate":"Cartesian","aesthetics":[)" + aesthetics + "]}";
}

// The pointers outlive the list that `flatten` returns but not the graph, so the caller must keep
// the scene alive while it reads them.
std::vector<const Primitive::Text*> texts_of(const scene::SceneGraph& g) {
  std::vector<const Primitive::Text*> out;
  for (const scene::FlatPrimitive& e : g.flatten())
    if (const auto* t = e.primitive->get_if<Primitive::Text>()) out.push_back(t);
  return out;
}

// Matches the whole content, not a part of it: "Jan 2026" is not found in a longer label.
bool has_text(const scene::SceneGraph& g, const std::string& content) {
  const auto texts = texts_of(g);
  return std::any_of(texts.begin(), texts.end(), [&](const auto* t) { return t->content == content; });
}

TEST(Temporal, IsoTextsReadAsTheirTime) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Seconds since 1970 in UTC; a text without a zone counts as UTC. 06:30 adds 23,400 s to
  // 1772323200, giving 1772346600, and 08:30 at +02:00 is that same instant. The rejected texts
  // show that fields need two digits, an hour needs its minutes, a zone needs a time before it,
  // and nothing may trail.
  const std::vector<Case> cases = {
      {"1970-01-01", 0.0},
      {"2026-03-01", 1772323200.0},
      {"2024-02-29", 1709164800.0},
      {"2026-03-01T06:30", 1772346600.0},
      {"2026-03-01T06:30:15Z", 1772346615.0},
      {"2026-03-01 06:30:15.5", 1772346615.5},
      {"2026-03-01T08:30:00+02:00", 1772346600.0},
      {"1969-12-31T23:59:59Z", -1.0},
      // Dates that do not exist and texts that are not dates.
      {"2026-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-03-01T24:00", std::nullopt},
      {"2026-3-1", std::nullopt},
      {"2026-03-01T06", std::nullopt},
      {"2026-03-01Z", std::nullopt},
      {"2026-03-01T06:30Zx", std::nullopt},
      {"2026-03-01T06:30:15.", std::nullopt},
      {"March 1st", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_iso_time(c.text), c.seconds) << c.text;
}

TEST(Temporal, TicksFallOnWholeUnitsAndReadAsDates) {
  const double day = 86400.0, jan1 = 1767225600.0;  // 2026-01-01
  struct Case {
    double lo, hi;
    std::vector<std::string> first;  // the first labels
  };
  // The first tick is the first whole unit inside the range, not its start: 40 days before January
  // 1 is November 22, so the labels begin at "Dec 2025", and a five-year step from 2026 begins at
  // 2030. The year is written on the first month and again at January; within days, the date is
  // written on the first tick and again at midnight.
  const std::vector<Case> cases = {
      {jan1, jan1 + 364 * day, {"Jan 2026", "Mar", "May", "Jul"}},
      {jan1 - 40 * day, jan1 + 200 * day, {"Dec 2025", "Jan 2026", "Feb", "Mar"}},
      {jan1, jan1 + 9 * day, {"2026-01-01", "2026-01-03", "2026-01-05"}},
      {jan1 + 3600, jan1 + 2 * day, {"2026-01-01 06:00", "12:00", "18:00", "2026-01-02"}},
      {jan1, jan1 + 12 * 365.25 * day, {"2026", "2028", "2030"}},
      {jan1, jan1 + 30 * 365.25 * day, {"2030", "2035", "2040"}},
  };
  for (const Case& c : cases) {
    const std::vector<TimeTick> ticks = time_ticks(c.lo, c.hi, 8, 1000);
    // Stops here when there are too few ticks, because the loop below indexes them by the expected
    // labels.
    ASSERT_GE(ticks.size(), c.first.size()) << c.first.front();
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(ticks[i].text, c.first[i]) << c.first.front();
    for (const TimeTick& t : ticks) {
      EXPECT_GE(t.at, c.lo);
      EXPECT_LE(t.at, c.hi);
    }
  }
  // A bound that is not a number gives no ticks, and the last argument caps how many come back: 3
  // here for a span of almost 32 years.
  EXPECT_TRUE(time_ticks(0.0, std::nan(""), 8, 1000).empty());
  EXPECT_EQ(time_ticks(0.0, 1e9, 8, 3).size(), 3u);
}

// Dates on a Temporal scale stand where their time is; the ticks name whole months. A text that
// is no date is a missing value and said so; a scale not declared Temporal keeps its bands.
TEST(Temporal, DatesArePlacedByTime) {
  const char* dates[] = {"2026-01-01", "2026-01-02", "2026-01-05", "2026-02-01", "2026-03-01", "2026-06-15",
                         "2026-12-31", "soon"};
  Rows rows;
  for (const char* d : dates) rows.push_back({{"day", d}, {"v", rows.size() + 1}});
  const GrammarExpr e = read_grammar_json(grammar("day", "v", "Line", R"({"variable":"x","scale_type":"Temporal"})"));
  const scene::SceneGraph g = GrammarCompiler::compile(e, rows);
  std::vector<Point2D> at;
  for (const scene::FlatPrimitive& p : g.flatten()) {
    // The data id tells the data's line from other lines in the scene, such as those of the axes.
    if (const auto* l = p.primitive->get_if<Primitive::Line>(); l && l->data_id) at = l->points;
  }
  // Eight rows go in and "soon" has no time, so seven points remain.
  ASSERT_EQ(at.size(), 7u);
  // The scale comes from the two end points, January 1 and December 31, which are 364 days apart,
  // so the five points between them do the testing. Evenly spaced bands would put January 2 about
  // 61 days along instead of 1.
  const double per_day = (at[6].x - at[0].x) / 364.0;
  const double days[] = {0, 1, 4, 31, 59, 165, 364};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(at[i].x, at[0].x + days[i] * per_day, 1e-6) << dates[i];
  for (const char* label : {"Jan 2026", "Mar", "May", "Jul", "Sep", "Nov"}) EXPECT_TRUE(has_text(g, label)) << label;
  EXPECT_TRUE(has_text(g, "1 value missing"));
  // Raw dates such as "2026-01-05" would show that the axis had labelled its rows instead of whole
  // months.
  for (const auto* t : texts_of(g)) EXPECT_EQ(t->content.find("2026-0"), std::string::npos) << t->content;

  // Numbers on a Temporal scale are seconds since 1970.
  Rows seconds;
  for (const double s : {1767225600.0, 1798761600.0}) seconds.push_back({{"day", s}, {"v", 1}});  // 2026, 2027
  EXPECT_TRUE(has_text(GrammarCompiler::compile(e, seconds), "Jul"));

  // Without the scale "soon" is a category like the other texts, so nothing counts as missing.
  const GrammarExpr plain = read_grammar_json(grammar("day", "v", "Line"));
  const scene::SceneGraph bands = GrammarCompiler::compile(plain, rows);
  EXPECT_FALSE(has_text(bands, "Jan 2026"));
  EXPECT_FALSE(has_text(bands, "1 value missing"));
}

// The lowest value of a numeric shade stands 1.5:1 from every ground it is drawn on: a white
// page, a dashboard card of the palette, the window's dark, light and high-contrast grounds.
TEST(NumericShade, LowestShadeStandsFromEveryGround) {
  const auto rgb = [](int r, int g, int b) { return Color{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; };
  // The window's grounds and surfaces (dark, high contrast, light schemes).
  const std::vector<Color> window = {rgb(25, 25, 30), rgb(35, 35, 40), rgb(0, 0, 0),
                                     rgb(20, 20, 20), rgb(245, 245, 250), rgb(235, 235, 240)};
  // The lowest value must stay in the first row, here 12 and below 0, because `lowest` takes the
  // first data mark it meets rather than comparing values.
  const Rows week = json::parse(R"([{"d":"Mon","v":12},{"d":"Tue","v":30},{"d":"Wed","v":21},{"d":"Thu","v":17}])");
  const Rows cells = json::parse(R"([{"x":0,"y":0,"value":0},{"x":1,"y":0,"value":5},{"x":0,"y":1,"value":9}])");
  for (const char* domain : {"measurement", "game", "nerith", "agriculture", "ecology", "physics", "health"}) {
    const DomainPalette& palette = palette_for_domain(domain);
    std::vector<Color> grounds = window;
    grounds.push_back(rgb(255, 255, 255));
    grounds.push_back(palette.background);
    grounds.push_back(blend(Color{1.0f, 1.0f, 1.0f, 0.12f}, palette.background));  // a dashboard card
    // Returns the fill of the first data mark that has one, or nothing if there is none. The
    // colour is copied out, so the scene passed in may be a temporary.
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
      // A scene without a filled data mark stops the test here, before `low` is dereferenced.
      ASSERT_TRUE(low) << domain << " " << mark;
      for (const Color& ground : grounds) {
        // The shade is laid over the ground before measuring, since a translucent fill is seen
        // mixed with what lies behind it.
        EXPECT_GE(contrast(blend(*low, ground), ground), 1.5)
            << domain << " " << mark << " on " << ground.r << "," << ground.g << "," << ground.b;
      }
    }
    // The highest value keeps the primary colour.
    EXPECT_NE(ramp_shade(palette, 0.0f), ramp_shade(palette, 1.0f));
    // Only red, green and blue come from the primary colour; the alpha is the ramp's own.
    EXPECT_EQ(ramp_shade(palette, 1.0f), (Color{palette.primary.r, palette.primary.g, palette.primary.b, kRampAlpha}));
  }
}

// A heat-map channel says how many of its cells hold no value, as bar and line channels do.
TEST(ChannelNotes, HeatMapCountsItsMissingCells) {
  const double nan = std::nan("");
  // Three columns by two rows, with the values listed row by row: "am" lacks its "tue" cell and
  // "pm" its "mon" cell, which makes two missing.
  const auto scene = DataBindingCompiler::compile_scene(
                         types::DataBinding::Heatmap{"h", "Load", {"mon", "tue", "wed"}, {"am", "pm"},
                                                     {1, nan, 3, nan, 5, 6}, "C"},
                         std::nullopt)
                         .scene;
  EXPECT_TRUE(has_text(scene, "2 values missing"));
  // A cell holding 0 has a value, so a full grid with a zero in it must carry no note.
  const auto whole = DataBindingCompiler::compile_scene(
                         types::DataBinding::Heatmap{"h", "Load", {"mon", "tue"}, {"am"}, {1, 0}, "C"}, std::nullopt)
                         .scene;
  for (const auto* t : texts_of(whole)) EXPECT_EQ(t->content.find("missing"), std::string::npos) << t->content;
}

}  // namespace
}  // namespace orvane::compiler
