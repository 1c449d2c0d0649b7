// The charts a new user draws first, through the compilers and every modality: each fixture
// holds the facts a reader relies on (names once each, ticks that differ, nothing drawn at a
// value that is not there, every panel drawn, a picture that fills its page).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/dashboard.hpp"
#include "orvane/compiler/extent.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/tufte.hpp"
#include "orvane/render/audio_haptic_compiler.hpp"
#include "orvane/render/braille_compiler.hpp"
#include "orvane/render/description_compiler.hpp"
#include "orvane/render/export_page.hpp"
#include "orvane/render/gpu_compiler.hpp"
#include "orvane/render/provenance.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/render/terminal_compiler.hpp"
#include "orvane/render/webgl_compiler.hpp"
#include "external_tools.hpp"
#include <sstream>
#include "orvane/testing/temp_dir.hpp"

namespace orvane::render {
namespace {

using compiler::GrammarExpr;
using compiler::Rows;
using nlohmann::json;
using scene::Primitive;
using types::DataBinding;

// Builds the expression most fixtures start from. No scale is set here, so the compiler chooses
// one from the rows unless a fixture adds its own, as the heat map does with its two categorical
// axes.
GrammarExpr grammar(compiler::GeometryType g, const std::string& x, const std::string& y) {
  GrammarExpr e;
  e.data_source = "fixture";
  e.geometry = g;
  return std::move(e).with_x(x).with_y(y);
}

// One row of the table that the first test walks. The entries are filled by position, so a field
// added or moved here changes the meaning of each initializer in fixtures().
struct Fixture {
  std::string name;
  // Called by the test loop, after fixtures() has returned. The lambdas therefore capture their
  // rows or bindings by value; a reference would point at locals that are gone. Compiling late
  // also puts a failure under the trace that names the fixture.
  std::function<scene::SceneGraph()> scene;
  // Texts that must appear exactly once among the scene's texts.
  std::vector<std::string> names_once;
  // A chart (not a dashboard): the design check and the x/y tick facts apply.
  bool chart = true;
  // Marks that carry data: at least this many.
  std::size_t least_marks = 1;
  // Checks that fit this fixture alone, run after the shared mark, tick and design checks. Null
  // means there are none, and the loop tests for that before it calls.
  std::function<void(const scene::SceneGraph&)> more = nullptr;
};

// Walks the whole scene, nested nodes included, and keeps repeats, because names_once is checked
// by counting equal entries in this list.
std::vector<std::string> texts_of(const scene::SceneGraph& g) {
  std::vector<std::string> out;
  g.for_each_flat([&](const scene::FlatPrimitive& e) {
    if (const auto* t = e.primitive->get_if<Primitive::Text>()) out.push_back(t->content);
  });
  return out;
}

// Counts marks in the whole scene. Frames, labels and other primitives that carry no data do not
// count towards least_marks.
std::size_t data_marks(const scene::SceneGraph& g) {
  std::size_t n = 0;
  g.for_each_flat([&](const scene::FlatPrimitive& e) { n += e.primitive->carries_data() ? 1 : 0; });
  return n;
}

/// Every position a data mark is drawn at is a number.
bool marks_finite(const scene::SceneGraph& g) {
  bool ok = true;
  g.for_each_flat([&](const scene::FlatPrimitive& e) {
    // Primitives without data are passed over, so a fault in a label's position does not show up
    // here.
    if (!e.primitive->carries_data()) return;
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          // Points and rectangles are checked by their x and y, lines and polygons by each vertex.
          // Any other kind leaves the result as it was, so a new kind of data mark needs its own
          // branch to be covered.
          if constexpr (std::is_same_v<T, Primitive::Point> || std::is_same_v<T, Primitive::Rect>) {
            ok = ok && std::isfinite(p.x) && std::isfinite(p.y);
          } else if constexpr (std::is_same_v<T, Primitive::Line> || std::is_same_v<T, Primitive::Polygon>) {
            for (const auto& q : p.points) ok = ok && std::isfinite(q.x) && std::isfinite(q.y);
          }
        },
        e.primitive->value);
  });
  return ok;
}

/// Tick labels of one axis: texts anchored as that axis anchors them.
std::vector<std::string> ticks_of(const scene::SceneGraph& g, scene::AnchorPoint anchor) {
  std::vector<std::string> out;
  // Only the node named "main" is read, unlike texts_of, which walks the whole scene. Without that
  // node the list is empty, and a check for distinct ticks then holds trivially, so a fixture that
  // depends on ticks must also ask for a least number of them.
  const scene::SceneNode* main = g.get("main");
  if (main == nullptr) return out;
  for (const Primitive& p : main->primitives) {
    // The callers pass TopCenter for the x axis and CenterRight for the y axis. Italic text with
    // the same anchor is left out, so it is not taken for a tick.
    if (const auto* t = p.get_if<Primitive::Text>(); t && t->anchor == anchor && !t->italic) out.push_back(t->content);
  }
  return out;
}

// Builds the table of fixtures. Nothing is compiled here: each entry only stores its input in a
// lambda. The loops add one entry per geometry or gauge value, so a failure names the exact case.
std::vector<Fixture> fixtures() {
  using G = compiler::GeometryType;
  std::vector<Fixture> out;

  {
    // The tidy heat map: one row per (day, slot) cell, days repeated.
    Rows rows;
    // Counts run from 1 (Mon, am) to 6 (Wed, pm), all different, so six tiles must come out in six
    // colours.
    int k = 0;
    for (const char* day : {"Mon", "Tue", "Wed"})
      for (const char* slot : {"am", "pm"}) rows.push_back(json{{"day", day}, {"slot", slot}, {"count", ++k}});
    out.push_back({"tidy heat map",
                   [rows] {
                     GrammarExpr e = grammar(G::Tile, "day", "slot")
                                         .with_scale("x", compiler::ScaleType::Categorical)
                                         .with_scale("y", compiler::ScaleType::Categorical);
                     // The count is mapped to the fill and not to a position; without this mapping
                     // the tiles would have no value to differ by.
                     e.aesthetics.push_back({compiler::Aesthetic::Kind::Fill, "count"});
                     return compiler::GrammarCompiler::compile(e, rows);
                   },
                   {"Mon", "Tue", "Wed", "am", "pm"},
                   true,
                   6,
                   [](const scene::SceneGraph& g) {
                     // Sets drop repeats, so a size of 6 proves that no two tiles share a colour.
                     // Channels are compared as exact floats: two close shades still count as
                     // different.
                     std::set<std::tuple<float, float, float>> fills;
                     // Six rows over 3 days and 2 slots should give 3 x 2 = 6 corners. If repeated
                     // days were stacked on one another or a slot were lost, fewer would remain.
                     std::set<std::pair<double, double>> cells;
                     for (const Primitive& p : g.get("main")->primitives) {
                       if (const auto* r = p.get_if<Primitive::Rect>(); r && p.carries_data()) {
                         fills.insert({r->fill->r, r->fill->g, r->fill->b});
                         cells.insert({r->x, r->y});
                       }
                     }
                     EXPECT_EQ(fills.size(), 6u) << "each tile coloured by its count";
                     EXPECT_EQ(cells.size(), 6u) << "each cell in its own place";
                   }});
  }
  // The same four string categories go through three geometries. One data mark is enough for all
  // of them, because a line can join its four rows in a single mark.
  for (const G g : {G::Bar, G::Point, G::Line}) {
    const Rows rows = {json{{"team", "alpha"}, {"score", 3}}, json{{"team", "beta"}, {"score", 5}},
                       json{{"team", "gamma"}, {"score", 2}}, json{{"team", "Elderberry"}, {"score", 4}}};
    out.push_back({std::string("string x, ") + std::string(compiler::geometry_name(g)),
                   [rows, g] { return compiler::GrammarCompiler::compile(grammar(g, "team", "score"), rows); },
                   {"alpha", "beta", "gamma", "Elderberry"},
                   true,
                   1,
                   [](const scene::SceneGraph& g) {
                     // A tick reading -0.5 would be a numeric axis position shown where a team
                     // name belongs.
                     for (const std::string& t : ticks_of(g, scene::AnchorPoint::TopCenter)) EXPECT_NE(t, "-0.5");
                   }});
  }
  {
    Rows rows;
    // y runs 0, 0.25e-11, 0.5e-11, 0.75e-11, 1e-11. Labels written with a few fixed decimals would
    // all read as zero, which is what the check for distinct ticks catches.
    for (int i = 0; i <= 4; ++i) rows.push_back(json{{"x", i}, {"y", 0.25e-11 * i}});
    out.push_back({"values spanning 1e-11",
                   [rows] { return compiler::GrammarCompiler::compile(grammar(G::Point, "x", "y"), rows); },
                   {},
                   true,
                   5,
                   [](const scene::SceneGraph& g) {
                     const auto ys = ticks_of(g, scene::AnchorPoint::CenterRight);
                     // The front label is read only when the check fails. Sizes can differ only if
                     // a label repeats, so the list then has at least two entries and front() is
                     // valid.
                     EXPECT_EQ(std::set<std::string>(ys.begin(), ys.end()).size(), ys.size()) << ys.front();
                     // Keeps the check above from passing on an empty or one-label axis.
                     EXPECT_GE(ys.size(), 3u);
                   }});
  }
  {
    // Both ends fit in a double, but their distance, 2e308, is above the largest double (about
    // 1.8e308). A plain max minus min gives infinity, and positions or ticks derived from it would
    // stop being finite.
    const Rows rows = {json{{"x", -1e308}, {"y", -1e308}}, json{{"x", 1e308}, {"y", 1e308}}};
    out.push_back({"values at 1e308",
                   [rows] { return compiler::GrammarCompiler::compile(grammar(G::Point, "x", "y"), rows); },
                   {},
                   true,
                   2,
                   [](const scene::SceneGraph& g) {
                     for (const auto anchor : {scene::AnchorPoint::TopCenter, scene::AnchorPoint::CenterRight}) {
                       const auto ticks = ticks_of(g, anchor);
                       // The range is symmetric, so its middle is exactly zero and must be written
                       // as a bare "0" on both axes, not as a signed or exponent form.
                       EXPECT_NE(std::find(ticks.begin(), ticks.end(), "0"), ticks.end()) << "the middle tick is 0";
                     }
                   }});
  }
  {
    // The third of five values is missing, so two points remain on each side: 1, 2 and 4, 5. Each
    // side is long enough to draw as a line of its own.
    const DataBinding line = DataBinding::TimeSeries{"ts", "Load", "time", "load", "%", {0, 1, 2, 3, 4},
                                                     {1, 2, std::nan(""), 4, 5}};
    out.push_back({"NaN in a line",
                   [line] { return compiler::DataBindingCompiler::compile_scene(line, std::nullopt).scene; },
                   {"1 value missing"},
                   true,
                   2,
                   [](const scene::SceneGraph& g) {
                     std::size_t lines = 0;
                     for (const Primitive& p : g.get("main")->primitives) lines += p.carries_data() ? 1 : 0;
                     // An exact count, where least_marks sets only a lower bound. One mark would
                     // mean that the gap was bridged, and more than two that a piece was split or
                     // something was drawn at the missing value.
                     EXPECT_EQ(lines, 2u) << "the line breaks at the missing value";
                   }});
  }
  {
    // JSON has no NaN number, so a missing value arrives as text or as null. Row two lacks a
    // usable x and row three a usable y; rows one and four are left, which gives the two marks and
    // the note of 2 missing values.
    const Rows rows = {json{{"x", 1}, {"y", 1}}, json{{"x", "NaN"}, {"y", 2}}, json{{"x", 3}, {"y", nullptr}},
                       json{{"x", 4}, {"y", 3}}};
    out.push_back({"NaN in points",
                   [rows] { return compiler::GrammarCompiler::compile(grammar(G::Point, "x", "y"), rows); },
                   {"2 values missing"},
                   true,
                   2,
                   nullptr});
  }
  // Both ends of the 0 to 100 range and a value between them. At the ends the filled or the
  // unfilled part of the track has no length, yet the same marks and labels are expected.
  for (const double v : {0.0, 42.0, 100.0}) {
    const DataBinding gauge = DataBinding::Gauge{"cpu", "CPU load", v, 0, 100, "%", {0, 70}, {70, 90}};
    out.push_back({"gauge at " + std::to_string(static_cast<int>(v)),
                   [gauge] { return compiler::DataBindingCompiler::compile_scene(gauge, std::nullopt).scene; },
                   {"CPU load", std::to_string(static_cast<int>(v)) + " %"},
                   true,
                   3,
                   [](const scene::SceneGraph& g) {
                     std::set<std::string> ids;
                     std::size_t lines = 0;
                     g.for_each_flat([&](const scene::FlatPrimitive& e) {
                       // data_id() returns null for a primitive without an id, so the pointer is
                       // tested before it is read.
                       if (const std::string* id = e.primitive->data_id()) ids.insert(*id);
                       // Counts each line in the scene whether or not it carries data, so an axis,
                       // a grid line or a tick stroke would all be found.
                       lines += e.primitive->get_if<Primitive::Line>() != nullptr ? 1 : 0;
                     });
                     EXPECT_TRUE(ids.count("gauge-normal") && ids.count("gauge-warning")) << "ranges on the track";
                     EXPECT_EQ(lines, 0u) << "no x/y axes";
                   }});
  }
  {
    Rows rows;
    // Sites repeat every 3 rows and y every 4, so each site gets four points with the y values 0
    // to 3 once each: north has rows 0, 3, 6, 9 with y 0, 3, 2, 1.
    for (int i = 0; i < 12; ++i) rows.push_back(json{{"x", i}, {"y", i % 4}, {"site", i % 3 == 0 ? "north" : i % 3 == 1 ? "south" : "west"}});
    out.push_back({"faceted points",
                   [rows] {
                     GrammarExpr e = grammar(G::Point, "x", "y");
                     // The wrap of 3 equals the number of sites, so the three panels fill the
                     // layout evenly.
                     e.facets = compiler::Facet{"site", compiler::FacetLayout{compiler::FacetWrap{3}}};
                     return compiler::GrammarCompiler::compile_faceted(e, rows);
                   },
                   {},
                   false,
                   12,
                   [](const scene::SceneGraph& g) {
                     const auto texts = texts_of(g);
                     // Asks only that each site name is present. The list of names that must
                     // appear once is empty for this fixture, so a repeated site name is allowed.
                     for (const char* site : {"north", "south", "west"}) EXPECT_NE(std::find(texts.begin(), texts.end(), site), texts.end());
                   }});
  }
  {
    std::vector<DataBinding> channels;
    // Seven is not a multiple of the grid's 3, so the layout has to cope with a part that is not
    // full.
    for (int i = 0; i < 7; ++i) {
      channels.push_back(DataBinding::TimeSeries{"ts" + std::to_string(i), "Panel " + std::to_string(i), "t", "v", "",
                                                 {0, 1, 2, 3}, {1, 3, 2, static_cast<double>(i)}});
    }
    // Doubles as the names_once list: each panel title has to appear in the composed scene, and
    // not a second time as, say, a label inside the panel.
    std::vector<std::string> titles;
    for (int i = 0; i < 7; ++i) titles.push_back("Panel " + std::to_string(i));
    out.push_back({"7-panel dashboard",
                   [channels] {
                     compiler::DashboardConfig config;
                     config.layout.value = compiler::DashboardGrid{3};
                     config.title = "Seven";
                     return compiler::build_dashboard(channels, config).scene;
                   },
                   titles,
                   false,
                   7,
                   [](const scene::SceneGraph& g) {
                     for (int i = 0; i < 7; ++i) {
                       const scene::SceneNode* content = g.get("panel_" + std::to_string(i) + "_content");
                       // A failed ASSERT inside this lambda returns from the lambda only: the
                       // remaining panels are skipped, but the caller goes on with its own checks
                       // for the fixture.
                       ASSERT_NE(content, nullptr);
                       EXPECT_TRUE(std::any_of(content->primitives.begin(), content->primitives.end(),
                                               [](const Primitive& p) { return p.carries_data(); }))
                           << i;
                     }
                   }});
  }
  {
    const DataBinding line = DataBinding::TimeSeries{"rise", "Rising", "t", "v", "", {0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}};
    out.push_back({"rising line",
                   [line] { return compiler::DataBindingCompiler::compile_scene(line, std::nullopt).scene; },
                   {"Rising"},
                   true,
                   1,
                   [](const scene::SceneGraph& g) {
                     // The line is one mark in the scene, yet it has to give one tone per point,
                     // in point order.
                     const auto params = AudioCompiler{}.params(g);
                     // Fatal to this lambda, since the pairwise comparison below means little if
                     // points were dropped or added.
                     ASSERT_EQ(params.size(), 6u) << "every point of the line is heard";
                     for (std::size_t i = 1; i < params.size(); ++i) EXPECT_GT(params[i].frequency, params[i - 1].frequency);
                   }});
  }
  return out;
}

using testing::have;
using testing::passes;

/// Share of a grid's width and height that its non-blank cells span.
template <class Grid, class Blank> std::pair<double, double> grid_fill(const Grid& rows, Blank blank) {
  // SIZE_MAX in c0 doubles as the sign that no cell was found. The four bounds then close in on
  // the smallest box around the non-blank cells.
  std::size_t c0 = SIZE_MAX, c1 = 0, r0 = SIZE_MAX, r1 = 0, cols = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows may differ in length, so the widest one sets the width that the share is measured
    // against.
    cols = std::max(cols, rows[r].size());
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (blank(rows[r][c])) continue;
      c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
    }
  }
  // Must come before the division: an empty grid would otherwise divide by zero. Once a cell has
  // been found, both the width and the row count are at least 1.
  if (c0 == SIZE_MAX) return {0.0, 0.0};
  // Both bounds are inclusive, hence the + 1. Cells from column 5 to column 114 of 120 give 110 /
  // 120, about 0.92.
  return {static_cast<double>(c1 - c0 + 1) / static_cast<double>(cols), static_cast<double>(r1 - r0 + 1) / static_cast<double>(rows.size())};
}

TEST(ChartFixtures, EveryModalityShowsWhatTheReaderNeeds) {
  // Looked up once for all fixtures. Without the tool only the XML checks are left out; all others
  // still run.
  const bool xmllint = have("xmllint");
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const scene::SceneGraph g = f.scene();
    const auto texts = texts_of(g);
    for (const std::string& name : f.names_once) {
      // Exactly one, so both a lost name (0) and one drawn twice (2) fail.
      EXPECT_EQ(std::count(texts.begin(), texts.end(), name), 1) << name;
    }
    EXPECT_GE(data_marks(g), f.least_marks);
    EXPECT_TRUE(marks_finite(g));
    if (f.chart) {
      for (const auto anchor : {scene::AnchorPoint::TopCenter, scene::AnchorPoint::CenterRight}) {
        const auto ticks = ticks_of(g, anchor);
        // A repeated label shrinks the set but not the list: "0", "0", "1" gives 2 against 3.
        EXPECT_EQ(std::set<std::string>(ticks.begin(), ticks.end()).size(), ticks.size()) << "ticks that differ";
      }
      // The scene itself is judged, so an empty expression and a null pointer are passed in place
      // of the input it came from.
      const compiler::TufteReport report = compiler::TufteReport::evaluate_scene(
          {compiler::TufteConstraintImpl::DataInkRatio, compiler::TufteConstraintImpl::ChartjunkDetection}, g,
          GrammarExpr{}, nullptr);
      for (const auto& [name, result] : report.results) EXPECT_TRUE(result.passed) << name << ": " << result.message;
    }
    if (f.more) f.more(g);

    // The scene carries its extent, and the pictures fit it.
    ASSERT_TRUE(g.camera.has_value());
    const auto box = compiler::content_box(g);
    ASSERT_TRUE(box.has_value());
    // std::get throws if the projection is of another kind, so this line also requires an
    // orthographic camera.
    const auto& o = std::get<scene::Projection::Orthographic>(g.camera->projection.kind);
    // A share of area, not of length: content that spans 90% each way gives 0.81 and passes, while
    // 85% by 90% gives 0.765 and fails. y grows downwards, so the height is bottom minus top.
    EXPECT_GE((box->right - box->left) * (box->bottom - box->top) / (o.width * o.height), 0.8);

    // The bytes belong to a temporary that ends with this statement, so they are copied into a
    // string here and not kept as a view.
    const std::string svg(SvgCompiler{}.compile(g).get_if<ModalityOutput::Svg>()->bytes.view());
    if (xmllint) {
      EXPECT_TRUE(passes("xmllint --noout", svg, "fixture.svg"));
      // Without its HTML mode xmllint reads the page as XML, so the wrapper must also close each
      // tag and quote each attribute.
      EXPECT_TRUE(passes("xmllint --noout", wrap_svg_in_html(svg), "fixture.html"));
    }
    const auto terminal = TerminalCompiler{120, 40}.compile(g).get_if<ModalityOutput::Terminal>()->rows;
    const auto [tw, th] = grid_fill(terminal, [](char32_t c) { return c == U' '; });
    // The smaller share is tested, so the picture must fill the grid in both directions. Braille
    // below uses the larger share, and one direction is enough.
    EXPECT_GE(std::min(tw, th), 0.8) << "terminal";
    const auto braille = BrailleCompiler{}.compile(g).get_if<ModalityOutput::Braille>()->rows;
    const auto [bw, bh] = grid_fill(braille, [](const BrailleCell& c) { return c.dots == 0; });
    EXPECT_GE(std::max(bw, bh), 0.8) << "braille";

    // GPU and WebGL keep the text; the GPU list fills its viewport in one direction at least.
    const auto commands = GpuCompiler{}.commands(g);
    // Starting from opposite infinities lets the first coordinate set both bounds. If no rectangle
    // or polyline turns up, hi_x stays below lo_x, which the check further down uses as its sign
    // of nothing to measure.
    double lo_x = INFINITY, hi_x = -INFINITY, lo_y = INFINITY, hi_y = -INFINITY;
    std::size_t gpu_texts = 0;
    for (const GpuDrawCommand& c : commands) {
      // A text widens only the left bound, since its position is read but the width of its glyphs
      // is not. The comma keeps both steps under the one if.
      if (const auto* t = std::get_if<gpu::Text>(&c.value)) ++gpu_texts, lo_x = std::min<double>(lo_x, t->position.v[0]);
      if (const auto* r = std::get_if<gpu::FillRect>(&c.value)) {
        lo_x = std::min<double>(lo_x, r->min.v[0]), hi_x = std::max<double>(hi_x, r->max.v[0]);
        lo_y = std::min<double>(lo_y, r->min.v[1]), hi_y = std::max<double>(hi_y, r->max.v[1]);
      }
      if (const auto* l = std::get_if<gpu::Polyline>(&c.value)) {
        for (const auto& v : l->vertices) {
          lo_x = std::min<double>(lo_x, v.v[0]), hi_x = std::max<double>(hi_x, v.v[0]);
          lo_y = std::min<double>(lo_y, v.v[1]), hi_y = std::max<double>(hi_y, v.v[1]);
        }
      }
    }
    EXPECT_EQ(gpu_texts, texts.size());
    // A scene whose commands are all text leaves hi_x at minus infinity, and a share computed from
    // it would be meaningless.
    if (hi_x > lo_x) {
      const GpuCompiler gpu;
      EXPECT_GE(std::max((hi_x - lo_x) / gpu.viewport_width, (hi_y - lo_y) / gpu.viewport_height), 0.7) << "GPU";
    }
    const WebGlScene webgl = WebGlCompiler{}.build(g);
    EXPECT_EQ(webgl.texts.size(), texts.size());
  }
}

// Text marks of the gauge and the bar chart reach WebGL and the terminal; the arc is drawn.
TEST(ChartFixtures, WebGlAndTerminalHoldTextAndArcs) {
  const DataBinding gauge = DataBinding::Gauge{"cpu", "CPU load", 42, 0, 100, "%", {0, 70}, {70, 90}};
  const scene::SceneGraph g = compiler::DataBindingCompiler::compile_scene(gauge, std::nullopt).scene;
  const WebGlScene webgl = WebGlCompiler{}.build(g);
  ASSERT_FALSE(webgl.texts.empty());
  EXPECT_TRUE(std::any_of(webgl.texts.begin(), webgl.texts.end(), [](const WebGlText& t) { return t.content == "42 %"; }));
  // The filled part of the track must arrive as triangles with at least one index; an empty draw
  // call with the right id is not enough.
  EXPECT_TRUE(std::any_of(webgl.draw_calls.begin(), webgl.draw_calls.end(), [](const DrawCall& c) {
    return c.data_id == "gauge-fill" && c.topology == Topology::Triangles && c.index_count > 0;
  }));
  const auto grid = TerminalCompiler{80, 24}.compile(g).get_if<ModalityOutput::Terminal>()->rows;
  std::u32string all;
  std::size_t arc_cells = 0;
  // Rows are joined without a separator, so a label that sits within one row is found whole.
  for (const auto& row : grid) {
    all.append(row.begin(), row.end());
    for (const char32_t c : row) arc_cells += c != U' ' ? 1 : 0;
  }
  EXPECT_NE(all.find(U"42 %"), std::u32string::npos);
  // Text cells are counted too. "CPU load" and "42 %" fill only 7 + 3 = 10 non-blank cells, so
  // passing 40 takes much more than the two labels.
  EXPECT_GT(arc_cells, 40u) << "the arc is drawn";

  // A heat map's tiles are shaded by their value, not left as outlines.
  const DataBinding heat = DataBinding::Heatmap{"h", "Heat", {"a", "b"}, {"c", "d"}, {0, 1, 2, 3}, ""};
  const auto cells = TerminalCompiler{80, 24}.compile(compiler::DataBindingCompiler::compile_scene(heat, std::nullopt).scene)
                         .get_if<ModalityOutput::Terminal>()
                         ->rows;
  // Collects the light, medium and dark shade characters and the full block. Four different values
  // must give at least two of them; outlines drawn with other characters add nothing to the set.
  std::set<char32_t> shades;
  for (const auto& row : cells)
    for (const char32_t c : row)
      if ((c >= U'\u2591' && c <= U'\u2593') || c == U'\u2588') shades.insert(c);
  EXPECT_GE(shades.size(), 2u);
}

// A dashboard whose first channel alone would spend the whole budget still draws the others,
// and says which panel was capped.
TEST(ChartFixtures, LargeDashboardPanelShareTheBudget) {
  std::vector<std::string> names(1024, "n");
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::to_string(i);
  // 1024 x 1024 is 1,048,576 cells in the first panel, against three bars and one short line in
  // the others. It comes first so that a budget spent in channel order would leave nothing for the
  // rest.
  std::vector<double> values(1024 * 1024);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 97);
  const std::vector<DataBinding> channels = {DataBinding::Heatmap{"big", "Big", names, names, values, ""},
                                             DataBinding::Bar{"bar", "Teams", {"a", "b", "c"}, {1, 2, 3}, ""},
                                             DataBinding::TimeSeries{"ts", "Load", "t", "v", "", {0, 1, 2}, {1, 3, 2}}};
  compiler::DashboardConfig config;
  config.layout.value = compiler::DashboardGrid{3};
  const compiler::ComposedDashboard d = compiler::build_dashboard(channels, config);
  for (int i = 0; i < 3; ++i) {
    const scene::SceneNode* content = d.scene.get("panel_" + std::to_string(i) + "_content");
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(std::any_of(content->primitives.begin(), content->primitives.end(),
                            [](const Primitive& p) { return p.carries_data(); }))
        << i;
  }
  // Exactly one warning: the two small panels must not be reported as capped. The assert also
  // guards front() on the next line.
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_NE(d.warnings.front().find("Panel 0 (Big)"), std::string::npos) << d.warnings.front();
}

// Each point of a rising line is heard, each tone higher than the one before, as numpy finds
// in the synthesized samples.
TEST(ChartFixtures, RisingLineRisesInNumpy) {
  // Runs first, so without numpy the whole test is skipped, including the checks that do not need
  // it.
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "python3-numpy not installed";
  const DataBinding line = DataBinding::TimeSeries{"rise", "Rising", "t", "v", "", {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}};
  const auto params = AudioCompiler{}.params(compiler::DataBindingCompiler::compile_scene(line, std::nullopt).scene);
  ASSERT_EQ(params.size(), 5u);
  const AudioSynthesizer synth;
  // synthesize_all returns the tones as one run of samples. The script cuts that run into equal
  // parts, one per parameter, which is right only while the tones have equal length and nothing
  // separates them.
  const std::vector<float> samples = synth.synthesize_all(params);
  const std::string path = orvane::testing::scratch_path("rising.txt");
  {
    std::ofstream out(path);
    for (const float s : samples) out << s << "\n";
  }
  // For each part the script takes the strongest bin of the spectrum and turns it into hertz as
  // bin x sample rate / length. With 44100 samples a second and a part of 4410, bins lie 10 Hz
  // apart and bin 44 means 440 Hz.
  const std::string command =
      "/usr/bin/python3 -c \"import numpy; s = numpy.loadtxt('" + path + "'); parts = numpy.array_split(s, " +
      std::to_string(params.size()) + "); print(' '.join(str(numpy.argmax(numpy.abs(numpy.fft.rfft(p))) * " +
      std::to_string(synth.sample_rate) + " / len(p)) for p in parts))\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[4096] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  // Waits for the script and checks that it exited with 0. The output has to be read before this,
  // and the sample file can be removed only after it, when the script no longer needs it.
  ASSERT_EQ(pclose(pipe), 0);
  std::remove(path.c_str());
  std::istringstream in(std::string(buf, n));
  std::vector<double> found;
  for (double f; in >> f;) found.push_back(f);
  ASSERT_EQ(found.size(), params.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    // A peak can only fall on a bin, so it misses the true frequency by a little. The strict order
    // is checked as well, since two tones less than 40 Hz apart could swap places within this
    // tolerance.
    EXPECT_NEAR(found[i], params[i].frequency, 20.0) << i;
    if (i > 0) {
      EXPECT_GT(found[i], found[i - 1]) << i;
    }
  }
}

// Text from a peer never reaches an output raw: no control, no noncharacter, no override.
TEST(ChartFixtures, HostileTextNeverRawInAnyModality) {
  // The literals are split before the final b because a hex escape takes every hex digit that
  // follows, and b is one. The escape sequence in the last entry needs no split, as "[" ends it.
  const std::vector<std::string> hostile = {"a\xEF\xBF\xBF" "b", "a\xEF\xBF\xBE" "b", "a\xE2\x80\xAE" "b", "a\x01" "b",
                                            "a\x1B[2Jb"};
  const auto raw = [](std::string_view text) {
    for (const char ch : text) {
      // Plain char may be signed. Without the cast, each byte of a multi-byte character would be
      // negative, fall below 0x20 and be reported as a control.
      const auto c = static_cast<unsigned char>(ch);
      // A newline is allowed because the text outputs use it between lines. Tab and carriage
      // return count as raw.
      if (c < 0x20 && c != '\n') return true;
    }
    return text.find("\xEF\xBF\xBF") != std::string_view::npos || text.find("\xEF\xBF\xBE") != std::string_view::npos ||
           text.find("\xE2\x80\xAE") != std::string_view::npos;
  };
  // A terminal grid holds one code point per cell and its rows are already separate, so here even
  // a newline is a failure.
  const auto raw32 = [](const std::vector<std::vector<char32_t>>& grid) {
    for (const auto& row : grid)
      for (const char32_t c : row)
        if (c < 0x20 || c == 0xFFFF || c == 0xFFFE || c == 0x202E) return true;
    return false;
  };
  for (const std::string& text : hostile) {
    // Drops the leading a and the trailing b, so the trace shows only the sequence under test.
    SCOPED_TRACE(text.substr(1, text.size() - 2));
    // The text enters by three routes, as a category name, as a data id and, below, as the title,
    // because each may reach an output through different code.
    const Rows rows = {json{{"name", text}, {"v", 1}, {"data_id", text}}, json{{"name", "b"}, {"v", 2}}};
    GrammarExpr e = grammar(compiler::GeometryType::Bar, "name", "v");
    e.title = text;
    const scene::SceneGraph g = compiler::GrammarCompiler::compile(e, rows);
    EXPECT_FALSE(raw(SvgCompiler{}.compile(g).get_if<ModalityOutput::Svg>()->bytes.view()));
    EXPECT_FALSE(raw(DescriptionCompiler{}.compile(g).get_if<ModalityOutput::Description>()->bytes.view()));
    EXPECT_FALSE(raw(GpuCompiler{}.compile(g).get_if<ModalityOutput::GpuCommands>()->bytes.view()));
    EXPECT_FALSE(raw(WebGlCompiler{}.compile(g).get_if<ModalityOutput::GpuCommands>()->bytes.view()));
    // The built scene is checked besides its serialized bytes: escaping done while writing the
    // bytes would hide a raw character still present in these fields.
    const WebGlScene webgl = WebGlCompiler{}.build(g);
    for (const DrawCall& c : webgl.draw_calls) EXPECT_FALSE(raw(c.data_id));
    for (const WebGlText& t : webgl.texts) EXPECT_FALSE(raw(t.content));
    EXPECT_FALSE(raw32(TerminalCompiler{}.compile(g).get_if<ModalityOutput::Terminal>()->rows));
  }
}

}  // namespace
}  // namespace orvane::render
