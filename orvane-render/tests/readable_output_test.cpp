// Charts through every modality as a person and a peer meet them: text that cannot break the
// markup or the terminal, labels that do not collide, colours that can be read.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/dashboard.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/palette.hpp"
#include "orvane/compiler/tufte.hpp"
#include "orvane/render/audio_haptic_compiler.hpp"
#include "orvane/render/description_compiler.hpp"
#include "orvane/render/braille_compiler.hpp"
#include "orvane/render/export_page.hpp"
#include "orvane/render/gpu_compiler.hpp"
#include "orvane/render/provenance.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/render/terminal_compiler.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "external_tools.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::render {
namespace {

using scene::Primitive;

using testing::have;
using testing::passes;

std::string svg_of(const scene::SceneGraph& g) {
  return std::string(SvgCompiler{}.compile(g).get_if<ModalityOutput::Svg>()->bytes.view());
}

/// Characters XML cannot hold: C0 controls other than tab and line ends, U+FFFE, U+FFFF.
bool holds_xml_invalid(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return text.find("\uFFFE") != std::string_view::npos || text.find("\xEF\xBF\xBF") != std::string_view::npos;
}

/// Controls and bidirectional overrides, which act on a terminal printing the text.
bool holds_raw_control(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return text.find("\u202E") != std::string_view::npos || text.find("\u2066") != std::string_view::npos;
}

TEST(HostileText, EveryModalityStaysValidAndInert) {
  const std::vector<std::string> texts = {
      "\x1b[31mred\x1b[0m", "left\u202Eright", "a\xEF\xBF\xBF" "b", "x]]>y", "<script>alert(1)</script>",
      std::string("nul\0one\x01\x1f", 11), "cut \xE2\x82", "bell\x07 del\x7F", "isolate\u2066x\u2069",
  };
  const bool xmllint = have("xmllint");
  for (const std::string& t : texts) {
    scene::SceneGraph g;
    scene::SceneNode n("n");
    n.label = t;
    n.primitives.push_back(Primitive::Text{10.0, 10.0, t, 12.0, scene::Color{0, 0, 0, 1}, scene::AnchorPoint::TopLeft,
                                           false, false, t});
    n.primitives.push_back(scene::prim::Point{20.0, 20.0, 3.0, scene::Color{0, 0, 0, 1}, std::nullopt, t});
    g.add_to_root(std::move(n));

    const std::string svg = svg_of(g);
    EXPECT_FALSE(holds_xml_invalid(svg)) << t;
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    if (xmllint) {
      EXPECT_TRUE(passes("xmllint --noout", svg, "hostile.svg")) << t;
      EXPECT_TRUE(passes("xmllint --noout", wrap_svg_in_html(svg), "hostile.html")) << t;
    }

    const auto grid = TerminalCompiler{}.compile(g).get_if<ModalityOutput::Terminal>()->rows;
    for (const auto& row : grid) {
      for (const char32_t c : row) {
        EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\u202E' || c == U'\u2066') << t;
      }
    }
    const auto description = DescriptionCompiler{}.compile(g).get_if<ModalityOutput::Description>()->bytes;
    EXPECT_FALSE(holds_raw_control(description.view())) << t;
  }
  // Well-formed text outside ASCII is kept as it is.
  scene::SceneGraph g;
  g.get_mut("root")->primitives.push_back(Primitive::Text{0, 0, "Größe \u00b5s \u6e29\u5ea6 \U0001F600 \uFFFD", 12.0,
                                                          scene::Color{0, 0, 0, 1}, scene::AnchorPoint::TopLeft, false,
                                                          false, std::nullopt});
  EXPECT_NE(svg_of(g).find(">Größe \u00b5s \u6e29\u5ea6 \U0001F600 \uFFFD</text>"), std::string::npos);
}


using types::DataBinding;

struct Fixture {
  std::string name;
  scene::SceneGraph scene;
};

DataBinding line_of(const std::string& id, std::vector<double> values) {
  std::vector<double> t;
  for (std::size_t i = 0; i < values.size(); ++i) t.push_back(static_cast<double>(i));
  return DataBinding::TimeSeries{id, "Load " + id, "time", "load", "%", t, std::move(values)};
}

std::vector<DataBinding> chart_bindings() {
  const double nan = std::nan("");
  return {
      DataBinding::Scatter{"scatter", "Scatter", {1, 2, 3, 4, 5}, {3, 1, 4, 1, 5}, {}, "width", "height", "cm"},
      DataBinding::Bar{"bars", "Fruit", {"apples", "bananas", "cherries", "a very long category name indeed"},
                       {3, 5, 2, 7}, "kg"},
      line_of("line", {10, 12, 9, 14, 18, 17, 20, 22}),
      DataBinding::Heatmap{"heat", "Heat", {"monday", "tuesday", "wednesday"}, {"morning", "evening"},
                           {1, 2, 3, 4, 5, 6}, "C"},
      DataBinding::Gauge{"g0", "CPU", 0, 0, 100, "%", {}, {}},
      DataBinding::Gauge{"g42", "CPU", 42, 0, 100, "%", {}, {}},
      DataBinding::Gauge{"g100", "CPU", 100, 0, 100, "%", {}, {}},
      line_of("tiny", {1e-9, -2e-9, 3e-9, 0}),
      line_of("billions", {-1e9, 2.5e9, 1e9}),
      line_of("huge", {-1e300, 1e300, 5e299}),
      line_of("extreme", {-1e308, 1e308, 0}),
      line_of("nan", {1, nan, 3}),
  };
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  for (const DataBinding& b : chart_bindings()) {
    out.push_back({b.id(), compiler::DataBindingCompiler::compile_scene(b, std::nullopt).scene});
  }
  std::vector<DataBinding> seven = chart_bindings();
  seven.resize(7);
  compiler::DashboardConfig config;
  config.layout.value = compiler::DashboardGrid{3};
  config.title = "Seven";
  out.push_back({"dashboard", compiler::build_dashboard(seven, config).scene});
  config.domain = "ml";  // a dark background
  out.push_back({"dark dashboard", compiler::build_dashboard(seven, config).scene});
  return out;
}

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

double chars_of(const std::string& s) {
  return static_cast<double>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// The box a text takes, from its font size: 0.6 of the size per character, one size high.
Box text_box(const scene::prim::Text& t, const scene::Transform2D& w) {
  const scene::Point2D p = w.apply(t.x, t.y);
  const double k = std::sqrt(std::abs(w.a * w.d - w.b * w.c));
  const double h = t.font_size * k, width = 0.6 * h * chars_of(t.content);
  const int column = static_cast<int>(t.anchor) % 3, row = static_cast<int>(t.anchor) / 3;
  const double x0 = p.x - width * 0.5 * column, y0 = p.y - h * 0.5 * row;
  return {x0, y0, x0 + width, y0 + h};
}

/// Whether the segment a-b passes through the inside of the box (Liang-Barsky clipping).
bool crosses(scene::Point2D a, scene::Point2D b, const Box& box) {
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x - box.x0, box.x1 - a.x, a.y - box.y0, box.y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] <= 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
  }
  return t1 - t0 > 1e-9;
}

/// The colour under a point: the last opaque or translucent rectangle drawn below it, blended
/// over the white page.
scene::Color ground_at(const std::vector<scene::FlatPrimitive>& flat, std::size_t before, scene::Point2D p) {
  scene::Color ground{1, 1, 1, 1};
  for (std::size_t i = 0; i < before; ++i) {
    const auto* r = flat[i].primitive->get_if<scene::prim::Rect>();
    if (r == nullptr || !r->fill || flat[i].primitive->data_id() != nullptr) continue;
    const scene::Point2D a = flat[i].world.apply(r->x, r->y), b = flat[i].world.apply(r->x + r->width, r->y + r->height);
    if (p.x >= a.x && p.x <= b.x && p.y >= a.y && p.y <= b.y) ground = compiler::blend(*r->fill, ground);
  }
  return ground;
}

// Every chart of the fixture set: no two texts overlap, no tick or arrow head runs through a
// text, every text and axis reads at 4.5:1 on what it is drawn on, and the design checks find
// nothing the chart could have avoided in its labels.
TEST(ReadableCharts, TextsClearAndContrasted) {
  for (const Fixture& f : fixtures()) {
    const std::vector<scene::FlatPrimitive> flat = f.scene.flatten();
    std::vector<std::pair<Box, std::string>> boxes;
    for (std::size_t i = 0; i < flat.size(); ++i) {
      const scene::Primitive& p = *flat[i].primitive;
      if (const auto* t = p.get_if<scene::prim::Text>()) {
        const Box b = text_box(*t, flat[i].world);
        for (const auto& [other, text] : boxes) EXPECT_FALSE(b.overlaps(other)) << f.name << ": '" << t->content << "' on '" << text << "'";
        boxes.emplace_back(b, t->content);
        const scene::Color ground = ground_at(flat, i, flat[i].world.apply(t->x, t->y));
        EXPECT_GE(compiler::contrast(compiler::blend(t->color, ground), ground), 4.5) << f.name << ": " << t->content;
        EXPECT_LE(chars_of(t->content), 40) << f.name;
      }
    }
    for (std::size_t i = 0; i < flat.size(); ++i) {
      const auto* l = flat[i].primitive->get_if<scene::prim::Line>();
      if (l == nullptr || flat[i].primitive->data_id() != nullptr || l->points.size() != 2) continue;
      const scene::Point2D a = flat[i].world.apply(l->points[0]), b = flat[i].world.apply(l->points[1]);
      const scene::Color ground = ground_at(flat, i, a);
      EXPECT_GE(compiler::contrast(compiler::blend(l->stroke.color, ground), ground), 4.5) << f.name << " axis";
      if (std::hypot(l->points[1].x - l->points[0].x, l->points[1].y - l->points[0].y) > 10) continue;
      for (const auto& [box, text] : boxes) EXPECT_FALSE(crosses(a, b, box)) << f.name << ": tick through '" << text << "'";
    }
  }
}

// The design checks find no decoration and no chart without data among the charts of channels.
TEST(ReadableCharts, DesignChecksFindNothingAvoidable) {
  using compiler::TufteConstraintImpl;
  for (const DataBinding& b : chart_bindings()) {
    const auto c = compiler::DataBindingCompiler::compile_scene(b, std::nullopt);
    std::vector<scene::Primitive> prims;
    for (const auto& e : c.scene.flatten()) prims.push_back(*e.primitive);
    for (const TufteConstraintImpl rule : {TufteConstraintImpl::ChartjunkDetection, TufteConstraintImpl::DataDensity}) {
      const auto r = compiler::evaluate(rule, prims, c.grammar, nullptr);
      EXPECT_TRUE(r.passed) << b.id() << ": " << r.message;
    }
  }
}

// Every output fits the content: the SVG canvas holds every text, the grids place every panel
// of a dashboard in its own cells instead of piling them onto the last row and column.
TEST(ReadableCharts, OutputsFitTheContent) {
  for (const Fixture& f : fixtures()) {
    const std::string svg = svg_of(f.scene);
    // The view box is "x y width height": the part of the scene the picture shows.
    std::istringstream box(svg.substr(svg.find("viewBox=\"") + 9));
    double x = 0, y = 0, w = 0, h = 0;
    box >> x >> y >> w >> h;
    for (const scene::FlatPrimitive& e : f.scene.flatten()) {
      if (const auto* t = e.primitive->get_if<scene::prim::Text>()) {
        const Box b = text_box(*t, e.world);
        EXPECT_TRUE(b.x0 >= x - 1 && b.y0 >= y - 1 && b.x1 <= x + w + 1 && b.y1 <= y + h + 1) << f.name << ": " << t->content;
      }
    }
  }
  compiler::DashboardConfig config;
  config.layout.value = compiler::DashboardGrid{3};
  std::vector<DataBinding> seven = chart_bindings();
  seven.resize(7);
  const auto d = compiler::build_dashboard(seven, config);
  TerminalCompiler terminal;
  terminal.columns = 120;
  terminal.rows = 40;
  const auto grid = terminal.compile(d.scene).get_if<ModalityOutput::Terminal>()->rows;
  // The panels of the first row are drawn in the top third; the third row of panels reaches
  // the last row of the grid.
  std::size_t first = grid.size();
  for (std::size_t r = 0; r < grid.size() && first == grid.size(); ++r) {
    if (std::u32string(grid[r].begin(), grid[r].end()).find(U"Fruit") != std::u32string::npos) first = r;
  }
  EXPECT_LT(first, grid.size() / 3);
  EXPECT_NE(std::u32string(grid.back().begin(), grid.back().end()).find_first_not_of(U' '), std::u32string::npos);
  BrailleCompiler braille;
  braille.cell_columns = 80;
  braille.cell_rows = 25;
  braille.scene_width = 800;
  braille.scene_height = 600;
  const auto cells = braille.compile(d.scene).get_if<ModalityOutput::Braille>()->rows;
  std::size_t lit_rows = 0;
  for (const auto& row : cells) lit_rows += std::any_of(row.begin(), row.end(), [](const BrailleCell& c) { return c.dots != 0; });
  EXPECT_GT(lit_rows, 12u);
}

// Terminal labels take their own cells: tick labels are not cut by the axis or the ticks.
TEST(ReadableCharts, TerminalLabelsStayWhole) {
  const auto g = compiler::DataBindingCompiler::compile_scene(line_of("line", {0, 20, 40, 60}), std::nullopt).scene;
  const auto grid = TerminalCompiler{}.compile(g).get_if<ModalityOutput::Terminal>()->rows;
  std::u32string all;
  for (const auto& row : grid) all += std::u32string(row.begin(), row.end()) + U"\n";
  for (const char32_t* label : {U"20", U"40", U"60"}) EXPECT_NE(all.find(label), std::u32string::npos) << std::string(all.begin(), all.end());
  EXPECT_EQ(all.find(U"2\u2500"), std::u32string::npos);
}

std::u32string terminal_text(const scene::SceneGraph& g, std::size_t columns, std::size_t rows) {
  TerminalCompiler c;
  c.columns = columns;
  c.rows = rows;
  const ModalityOutput out = c.compile(g);
  std::u32string all;
  for (const auto& row : out.get_if<ModalityOutput::Terminal>()->rows) all += std::u32string(row.begin(), row.end()) + U"\n";
  return all;
}

bool is_glyph(char32_t c) {
  return c == U' ' || c == U'\n' || c == U'\u2500' || c == U'\u2502' || c == U'\u00B7' || c == U'\u25CF' ||
         (c >= U'\u2591' && c <= U'\u2593') || c == U'\u2588';
}

/// The runs of text characters in a grid, between spaces, lines and shades.
std::vector<std::string> words_of(const std::u32string& grid) {
  std::vector<std::string> out;
  std::u32string word;
  for (const char32_t c : grid + U" ") {
    if (!is_glyph(c)) {
      word += c;
    } else if (!word.empty()) {
      std::string utf8;
      for (const char32_t w : word) utf8 += w < 0x80 ? std::string(1, static_cast<char>(w)) : std::string("?");
      out.push_back(utf8);
      word.clear();
    }
  }
  return out;
}

// A dashboard in a terminal keeps its title and the cards' x labels, and a label without room
// in its card is left out whole: every word on the screen is a word of one of the scene's texts.
TEST(ReadableCharts, TerminalDashboardTextsStayWhole) {
  std::vector<DataBinding> bindings = chart_bindings();
  bindings.resize(7);
  bindings[3] = DataBinding::Heatmap{"heat", "Heat", {"mon", "tue", "wed"}, {"Morning", "Afternoon"}, {1, 2, 3, 4, 5, 6}, "C"};
  compiler::DashboardConfig config;
  config.layout.value = compiler::DashboardGrid{3};
  config.title = "Operations";
  const scene::SceneGraph g = compiler::build_dashboard(bindings, config).scene;
  std::vector<std::string> known;
  for (const scene::FlatPrimitive& e : g.flatten()) {
    if (const auto* t = e.primitive->get_if<scene::prim::Text>()) {
      std::istringstream in(t->content);
      for (std::string w; in >> w;) known.push_back(w);
    }
  }
  const std::u32string grid = terminal_text(g, 120, 40);
  const std::vector<std::string> words = words_of(grid);
  const std::string shown(grid.begin(), grid.end());
  for (const char* w : {"Operations", "mon", "tue", "wed"}) {
    EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w << "\n" << shown;
  }
  for (const std::string& w : words) {
    EXPECT_NE(std::find(known.begin(), known.end(), w), known.end()) << "a fragment: " << w << "\n" << shown;
  }
}

// A gauge's filled share is shaded in the terminal, darker than the rest of its track, and no
// stray dot of an arrow head or tick stands beside the axes of a chart of bars.
TEST(ReadableCharts, TerminalShadesGaugesAndDrawsNoStrayDots) {
  const auto gauge = compiler::DataBindingCompiler::compile_scene(
      DataBinding::Gauge{"g", "CPU", 42, 0, 100, "%", {}, {}}, std::nullopt).scene;
  const std::u32string dial = terminal_text(gauge, 120, 40);
  EXPECT_NE(dial.find_first_of(U"\u2593\u2588"), std::u32string::npos) << std::string(dial.begin(), dial.end());
  EXPECT_NE(dial.find(U'\u2591'), std::u32string::npos) << std::string(dial.begin(), dial.end());
  for (const std::size_t columns : {80, 120}) {
    const auto bars = compiler::DataBindingCompiler::compile_scene(
        DataBinding::Bar{"b", "Fruit", {"apples", "pears", "plums"}, {3, 5, 2}, "kg"}, std::nullopt).scene;
    const std::u32string grid = terminal_text(bars, columns, columns / 3);
    EXPECT_EQ(grid.find(U'\u00B7'), std::u32string::npos) << std::string(grid.begin(), grid.end());
  }
}

/// The most bars one row of a terminal grid shows: its runs of one shade.
std::size_t most_bars_in_a_row(const std::u32string& grid) {
  std::size_t most = 0, runs = 0;
  char32_t last = U' ';
  for (const char32_t c : grid) {
    const bool shade = (c >= U'\u2591' && c <= U'\u2593') || c == U'\u2588';
    if (shade && c != last) ++runs;
    if (c == U'\n') most = std::max(most, runs), runs = 0;
    last = c;
  }
  return most;
}

// Bars apart in the picture stay apart in the terminal, also where they share a shade: three
// products side by side in each of three regions, and Apples beside Pears in a dashboard card.
TEST(ReadableCharts, TerminalBarsOfOneShadeStayApart) {
  compiler::GrammarExpr dodged = compiler::GrammarExpr{}.with_x("region").with_y("sales");
  dodged.geometry = compiler::GeometryType::Bar;
  dodged.aesthetics.push_back({compiler::Aesthetic::Kind::Fill, "product"});
  compiler::Rows rows;
  for (const auto& [region, base] : {std::pair{"North", 10}, {"South", 14}, {"West", 8}}) {
    int k = 0;
    for (const char* product : {"Tea", "Coffee", "Juice"}) rows.push_back({{"region", region}, {"product", product}, {"sales", base + 3 * k++}});
  }
  const scene::SceneGraph chart = compiler::GrammarCompiler::compile(dodged, rows);
  std::vector<DataBinding> cards = {DataBinding::Bar{"f", "Fruit", {"Apples", "Pears"}, {12, 7}, "kg"},
                                    DataBinding::Bar{"v", "Veg", {"Leeks", "Beans", "Peas"}, {5, 9, 4}, "kg"},
                                    DataBinding::Bar{"n", "Nuts", {"Almonds", "Pecans", "Walnuts", "Hazel"}, {3, 8, 6, 2}, "kg"}};
  compiler::DashboardConfig config;
  config.layout.value = compiler::DashboardGrid{3};
  const scene::SceneGraph dashboard = compiler::build_dashboard(cards, config).scene;
  for (const auto& [columns, rows_of] : {std::pair<std::size_t, std::size_t>{120, 40}, {80, 24}}) {
    const std::u32string grid = terminal_text(chart, columns, rows_of);
    EXPECT_EQ(most_bars_in_a_row(grid), 9u) << std::string(grid.begin(), grid.end());
    const std::u32string board = terminal_text(dashboard, columns, rows_of);
    EXPECT_EQ(most_bars_in_a_row(board), 2u + 3u + 4u) << std::string(board.begin(), board.end());
  }
}

// A card drawn from fewer marks than its data says so in the terminal as the single chart does:
// its note, too wide for the card, is set on lines of whole words.
TEST(ReadableCharts, TerminalCardsKeepTheirReducedNote) {
  DataBinding::Scatter scatter{"s", "S", {}, {}, {}, "", "", ""};
  for (std::size_t i = 0; i < 1'000'000; ++i) {
    scatter.x.push_back(static_cast<double>(i));
    scatter.y.push_back(static_cast<double>(i % 1000));
  }
  const std::vector<DataBinding> cards = {scatter, DataBinding::Bar{"b", "B", {"a", "b"}, {1, 2}, ""},
                                          DataBinding::Bar{"c", "C", {"x", "y"}, {2, 1}, ""}};
  compiler::DashboardConfig config;
  config.layout.value = compiler::DashboardGrid{2};
  const scene::SceneGraph g = compiler::build_dashboard(cards, config).scene;
  std::string note;
  for (const scene::FlatPrimitive& e : g.flatten()) {
    if (const auto* t = e.primitive->get_if<scene::prim::Text>(); t && t->content.starts_with("reduced: ")) note = t->content;
  }
  ASSERT_FALSE(note.empty());
  for (const auto& [columns, rows] : {std::pair<std::size_t, std::size_t>{120, 40}, {80, 24}}) {
    const std::u32string grid = terminal_text(g, columns, rows);
    const std::vector<std::string> words = words_of(grid);
    std::istringstream in(note);
    for (std::string w; in >> w;) {
      EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w << "\n" << std::string(grid.begin(), grid.end());
    }
  }
}

// The documents parse and paint: xmllint reads every SVG and page, rsvg-convert renders each.
TEST(ReadableCharts, DocumentsParseAndRender) {
  const bool xmllint = have("xmllint"), rsvg = have("rsvg-convert");
  if (!xmllint && !rsvg) GTEST_SKIP() << "xmllint and rsvg-convert missing";
  for (const Fixture& f : fixtures()) {
    const std::string svg = svg_of(f.scene);
    if (xmllint) {
      EXPECT_TRUE(passes("xmllint --noout", svg, "chart.svg")) << f.name;
      EXPECT_TRUE(passes("xmllint --noout", wrap_svg_in_html(svg), "chart.html")) << f.name;
    }
    if (rsvg) {
      EXPECT_TRUE(passes("rsvg-convert", svg, "chart.svg")) << f.name;
    }
  }
}

// Two cities in long form, their rows interleaved: two lines in two colours, and in sound each
// city's months in turn, rising and falling with its own temperatures.
TEST(Sonification, EachSeriesIsARunOfItsOwn) {
  const std::vector<double> oslo = {-4, -4, 0, 5, 11, 15, 17, 16, 11, 6, 1, -3}, rome = {8, 9, 12, 15, 19, 24, 27, 27, 23, 18, 13, 9};
  compiler::Rows rows;
  for (std::size_t m = 0; m < 12; ++m) {
    rows.push_back({{"city", "Oslo"}, {"month", m + 1}, {"temp", oslo[m]}});
    rows.push_back({{"city", "Rome"}, {"month", m + 1}, {"temp", rome[m]}});
  }
  compiler::GrammarExpr e = compiler::GrammarExpr{}.with_x("month").with_y("temp");
  e.geometry = compiler::GeometryType::Line;
  e.aesthetics.push_back({compiler::Aesthetic::Kind::Stroke, "city"});
  const scene::SceneGraph g = compiler::GrammarCompiler::compile(e, rows);
  const auto params = AudioCompiler{}.params(g);
  ASSERT_EQ(params.size(), 24u);
  for (std::size_t k = 0; k < 2; ++k) {
    const std::vector<double>& temps = k == 0 ? oslo : rome;
    for (std::size_t i = 0; i + 1 < 12; ++i) {
      const double a = params[12 * k + i].frequency, b = params[12 * k + i + 1].frequency;
      if (temps[i + 1] > temps[i]) EXPECT_GT(b, a) << k << " " << i;
      else if (temps[i + 1] < temps[i]) EXPECT_LT(b, a) << k << " " << i;
      else EXPECT_DOUBLE_EQ(b, a) << k << " " << i;
      EXPECT_LT(params[12 * k + i].pan, params[12 * k + i + 1].pan) << k << " " << i;
    }
  }
  // Rome's coldest month sounds higher than Oslo's warmest but one.
  EXPECT_GT(params[12].frequency, params[3].frequency);
  const std::string svg = svg_of(g);
  std::vector<std::string> strokes;
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) {
    const std::string element = svg.substr(at, svg.find("/>", at) - at);
    if (std::count(element.begin(), element.end(), ',') >= 12) strokes.push_back(element.substr(element.find("stroke=")));
  }
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_NE(strokes[0], strokes[1]);
}

// Higher values sound higher: numpy finds the peak frequency of each tone rising with the data.
TEST(Sonification, RisingValuesGiveRisingFrequencies) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2> /dev/null") != 0) GTEST_SKIP() << "python3-numpy missing";
  compiler::Rows rows;
  for (const double y : {1.0, 3.0, 4.0, 8.0, 9.5}) rows.push_back({{"x", rows.size()}, {"y", y}});
  compiler::GrammarExpr e = compiler::GrammarExpr{}.with_x("x").with_y("y");
  e.geometry = compiler::GeometryType::Point;
  const auto params = AudioCompiler{}.params(compiler::GrammarCompiler::compile(e, rows));
  ASSERT_EQ(params.size(), rows.size());
  const auto samples = AudioSynthesizer{8000}.synthesize_all(params);
  const std::string path = orvane::testing::scratch_path("sonified.f32");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                              static_cast<std::streamsize>(samples.size() * sizeof(float)));
  const std::string script =
      "/usr/bin/python3 -c \"import numpy as n,sys; d=n.fromfile(sys.argv[1],dtype='<f4').reshape(5,-1); "
      "f=[n.fft.rfftfreq(d.shape[1],1/8000)[n.argmax(n.abs(n.fft.rfft(t)))] for t in d]; "
      "sys.exit(0 if all(a<b for a,b in zip(f,f[1:])) else print(f) or 1)\" ";
  EXPECT_EQ(std::system((script + path).c_str()), 0);
  std::remove(path.c_str());
}

// A bar is heard and felt where its value ends: bars of 3, -4.5 and -11 fall in pitch and
// move down the touch surface, whether drawn from a bar channel or a grammar; a lone bar and
// bars all below zero keep their order too.
TEST(Sonification, BarsBelowZeroSoundAtTheirValue) {
  using types::DataBinding;
  const std::vector<double> values{3.0, -4.5, -11.0};
  compiler::Rows rows;
  for (const double v : values) rows.push_back({{"x", rows.size()}, {"y", v}});
  compiler::GrammarExpr e = compiler::GrammarExpr{}.with_x("x").with_y("y");
  e.geometry = compiler::GeometryType::Bar;
  compiler::Rows below;
  for (const double v : {-1.0, -4.5, -11.0}) below.push_back({{"x", below.size()}, {"y", v}});
  const std::pair<const char*, scene::SceneGraph> scenes[] = {
      {"grammar", compiler::GrammarCompiler::compile(e, rows)},
      {"all below zero", compiler::GrammarCompiler::compile(e, below)},
      {"channel", compiler::DataBindingCompiler::compile_scene(
                      DataBinding::Bar{"pl", "P&L", {"Jan", "Feb", "Mar"}, values, ""}, std::nullopt)
                      .scene},
  };
  for (const auto& [name, g] : scenes) {
    const auto tones = AudioCompiler{}.params(g);
    const auto touches = HapticCompiler{}.commands(g);
    ASSERT_EQ(tones.size(), 3u) << name;
    ASSERT_EQ(touches.size(), 3u) << name;
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_LT(tones[i].frequency, tones[i - 1].frequency) << name << " bar " << i;
      EXPECT_GT(touches[i].position.second, touches[i - 1].position.second) << name << " bar " << i;
    }
  }
  // Tiles of a heat map of two rows meet along one edge, like bars around a baseline, but are
  // not bars: each is heard at its top, as a point there would be.
  compiler::GrammarExpr tiles = compiler::GrammarExpr{}.with_x("x").with_y("y");
  tiles.geometry = compiler::GeometryType::Tile;
  compiler::Rows cells;
  for (int k = 0; k < 4; ++k) cells.push_back({{"x", k % 2 ? "mon" : "tue"}, {"y", k / 2 ? "am" : "pm"}, {"value", k}});
  const scene::SceneGraph heat = compiler::GrammarCompiler::compile(tiles, cells);
  scene::SceneGraph tops = heat;
  for (auto& [id, node] : tops.nodes) {
    for (Primitive& p : node.primitives) {
      if (const auto* r = p.get_if<Primitive::Rect>(); r && r->data_id) p = Primitive::Point{r->x, r->y, 0.0, {}, {}, r->data_id};
    }
  }
  const auto heard = AudioCompiler{}.params(heat), expected = AudioCompiler{}.params(tops);
  ASSERT_EQ(heard.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(heard[i].frequency, expected[i].frequency) << "tile " << i;
}

}  // namespace
}  // namespace orvane::render
