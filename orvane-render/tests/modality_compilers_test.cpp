// Terminal, braille, description, audio, haptic, WebGL and GPU outputs of scenes read from text.
#include <cmath>

#include <gtest/gtest.h>

#include "orvane/core/serial/json.hpp"
#include "orvane/render/audio_haptic_compiler.hpp"
#include "orvane/render/braille_compiler.hpp"
#include "orvane/render/description_compiler.hpp"
#include "orvane/render/gpu_compiler.hpp"
#include "orvane/render/terminal_compiler.hpp"
#include "orvane/render/webgl_compiler.hpp"
#include "scene_text.hpp"

namespace orvane::render {
namespace {

using testing::kStroke;
using testing::node;
using testing::root_with;
using testing::scene_of;

// A null data_id leaves the field out, which lets tests build marks that the data-driven outputs
// should pass over. to_string writes six decimals, so finer coordinates are lost.
std::string point(double x, double y, double r, const char* data_id = "p") {
  std::string s = "{\"Point\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                  ",\"radius\":" + std::to_string(r);
  if (data_id) s += std::string(",\"data_id\":\"") + data_id + "\"";
  return s + "}}";
}
std::string line(const std::string& pts, bool closed = false, const char* data_id = "l") {
  return "{\"Line\":{\"points\":" + pts + ",\"stroke\":" + kStroke + ",\"closed\":" + (closed ? "true" : "false") +
         (data_id ? std::string(",\"data_id\":\"") + data_id + "\"" : "") + "}}";
}
std::string rect(double x, double y, double w, double h, const char* data_id = "r") {
  return "{\"Rect\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(w) +
         ",\"height\":" + std::to_string(h) + ",\"corner_radius\":0" +
         (data_id ? std::string(",\"data_id\":\"") + data_id + "\"" : "") + "}}";
}
// The content is pasted in without JSON escaping, so it must not contain quotes or backslashes.
std::string text(double x, double y, const std::string& content) {
  return "{\"Text\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"content\":\"" + content +
         "\",\"font_size\":10,\"color\":[0,0,0,1],\"anchor\":\"TopLeft\",\"bold\":false,\"italic\":false}}";
}

// Returns the grid as strings indexed [row][column]. The reference canvas is 800 x 600, so at the
// default size a cell covers 10 x 25 units. The output is kept in a local because get_if returns a
// pointer into it.
std::vector<std::u32string> terminal(const scene::SceneGraph& g, std::size_t cols = 80, std::size_t rows = 24) {
  const auto out = TerminalCompiler{cols, rows}.compile(g);
  std::vector<std::u32string> lines;
  for (const auto& r : out.get_if<ModalityOutput::Terminal>()->rows) lines.emplace_back(r.begin(), r.end());
  return lines;
}

TEST(TerminalCompiler, GlyphPlacement) {
  // A size of 0 falls back to the default, and a 0 in the rows alone is enough to bring back the
  // 24.
  EXPECT_EQ(terminal(root_with(""), 0, 0), std::vector<std::u32string>(24, std::u32string(80, U' ')));
  EXPECT_EQ(terminal(root_with(""), 100, 0).size(), 24u);

  // (400, 300) falls in column 400 / 10 = 40 and row 300 / 25 = 12. The point outside the canvas
  // is moved to the nearest cell, the bottom left corner, instead of being dropped.
  auto g = terminal(root_with(point(400, 300, 1) + "," + point(-50, 900, 1)));
  EXPECT_EQ(g[12][40], U'●');
  EXPECT_EQ(g[23][0], U'●');

  g = terminal(root_with(line("[[0,0],[800,0]]")));
  EXPECT_EQ(g[0], std::u32string(80, U'─'));

  // This is a 45 degree line in scene units, but it covers 10 columns and only 4 rows, and both
  // its ends get the horizontal glyph.
  g = terminal(root_with(line("[[0,0],[100,100]]")));
  EXPECT_EQ(g[0][0], U'─');
  EXPECT_EQ(g[4][10], U'─');

  // x 80 to 240 gives columns 8 to 24, and y 60 to 180 gives rows 2 to 7 (2.4 and 7.2 cut down).
  // The vertical sides win at the corners, so the top row is 15 horizontal glyphs between two
  // bars.
  g = terminal(root_with(rect(80, 60, 160, 120)));
  EXPECT_EQ(g[2].substr(8, 17), U"│" + std::u32string(15, U'─') + U"│");
  for (int row = 3; row < 7; ++row) {
    EXPECT_EQ(g[row][8], U'│');
    EXPECT_EQ(g[row][24], U'│');
  }
  EXPECT_EQ(g[7][9], U'─');

  // The text starts in column 77, so only three of its letters fit and the rest are cut without
  // wrapping. The texture appears as a text marker in row 23, from 590 / 25 = 23.6.
  g = terminal(root_with(text(770, 0, "abcdef") + R"~(,{"Texture":{"texture_id":"t","x":0,"y":590,"width":1,"height":1,"opacity":1}})~"));
  EXPECT_EQ(g[0].substr(77), U"abc");
  EXPECT_EQ(g[23].substr(0, 6), U"[IMG] ");
}

// Panels placed by node translation must not draw over each other.
TEST(TerminalCompiler, NodeTranslationPlacesPanels) {
  const auto g = terminal(scene_of(node("root", "", "\"a\",\"b\"") + "," + node("a", point(0, 0, 1)) + "," +
                                   node("b", point(0, 0, 1), "", "[1,0,400,0,1,300]")));
  EXPECT_EQ(g[0][0], U'●');
  EXPECT_EQ(g[12][40], U'●');
}

// Returns the dot bits of one cell. at() throws if the grid is smaller than expected, so a wrong
// grid size fails the test instead of reading out of range.
std::uint8_t cell(const scene::SceneGraph& g, std::size_t col, std::size_t row, BrailleCompiler c = {}) {
  return c.compile(g).get_if<ModalityOutput::Braille>()->rows.at(row).at(col).dots;
}

TEST(BrailleCompiler, DotsAndShapes) {
  // Zero columns and rows still give a grid of one blank cell.
  const auto one = BrailleCompiler{0, 0, 800, 600}.compile(root_with(""));
  EXPECT_EQ(one.get_if<ModalityOutput::Braille>()->rows, (BrailleGrid{{BrailleCell{}}}));

  // The default grid is 80 x 25 cells of 2 x 4 dots, so a dot covers 5 x 6 units. Bit 0 is the top
  // left dot, bit 3 the top right, where x = 5 falls, and bit 7 the bottom right. A point without
  // a data id sets no dot.
  EXPECT_EQ(cell(root_with(point(0, 0, 1)), 0, 0), 1u << 0);
  EXPECT_EQ(cell(root_with(point(799, 599, 1)), 79, 24), 1u << 7);
  EXPECT_EQ(cell(root_with(point(5, 0, 1)), 0, 0), 1u << 3);
  EXPECT_EQ(cell(root_with(point(5, 0, 1, nullptr)), 0, 0), 0u);
  // The character is the Unicode braille base U+2800 plus the dot bits.
  EXPECT_EQ(BrailleCell{0x3F}.character(), U'\u283F');

  // 0x09 is bits 0 and 3, the two top dots of a cell, so the line along the top edge fills the
  // whole row without a gap.
  const auto full = BrailleCompiler{}.compile(root_with(line("[[0,0],[799.9,0]]")));
  for (const BrailleCell& c : full.get_if<ModalityOutput::Braille>()->rows[0]) EXPECT_EQ(c.dots, 0x09);

  // A closed line of two points draws one segment; a polygon of two draws it twice, alike.
  const auto closed = BrailleCompiler{}.compile(root_with(line("[[0,0],[100,50]]", true)));
  const auto polygon = BrailleCompiler{}.compile(
      root_with(R"~({"Polygon":{"points":[[0,0],[100,50]],"fill":[0,0,0,1],"fill_rule":"NonZero","data_id":"g"}})~"));
  EXPECT_EQ(closed, polygon);

  // A mesh naming a vertex past its list is refused by the scene reader; built directly, the
  // bad triangle is skipped and the good one drawn.
  scene::SceneGraph g;
  scene::prim::Mesh mesh;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {0.0, 100.0}})
    mesh.vertices.push_back({{x, y, 0}, {}, {}});
  mesh.indices = {0, 1, 2, 0, 1, 9};
  mesh.data_id = "m";
  g.get_mut("root")->primitives.push_back(mesh);
  // Copied after the other fields are set, so the two scenes differ only in the extra triangle.
  scene::prim::Mesh good = mesh;
  good.indices = {0, 1, 2};
  scene::SceneGraph h;
  h.get_mut("root")->primitives.push_back(good);
  EXPECT_EQ(BrailleCompiler{}.compile(g), BrailleCompiler{}.compile(h));
}

// Copies the text, because the view points into an output that is gone at the end of this
// statement.
std::string describe(const scene::SceneGraph& g) {
  return std::string(DescriptionCompiler{}.compile(g).get_if<ModalityOutput::Description>()->bytes.view());
}

// The box is rounded after the radius is applied: 10.4 - 5 = 5.4 gives 5 and 20.6 + 5 = 25.6 gives
// 26. A scene without primitives has no layout sentence.
TEST(DescriptionCompiler, Sentences) {
  EXPECT_EQ(describe(root_with(R"~({"Point":{"x":10.4,"y":20.6,"radius":5,"data_id":"p1"}})~")),
            "Scene with 1 nodes and 1 primitives. Primitive types: 1 Point. Layout spans from (5, 16) to (15, 26). "
            "Point at (10, 21) id:p1.");
  EXPECT_EQ(describe(root_with("")), "Scene with 1 nodes and 0 primitives. Primitive types: .");
  // Types are listed by name and marks by y, then x, so b at (1, 10) comes before a at (5, 10).
  // Text B at (2, 2) would sort between the Rect and the Points, so the unbroken run searched for
  // below also shows that marks without a data id are not listed.
  const std::string sorted = describe(root_with(point(5, 10, 0, "a") + "," + point(1, 10, 0, "b") + "," +
                                                point(0, 20, 0, "c") + "," + rect(0, 0, 1, 1) + "," +
                                                text(0, 0, "A") + "," + text(2, 2, "B")));
  EXPECT_NE(sorted.find("Primitive types: 3 Point, 1 Rect, 2 Text. Labels: A, B."), std::string::npos) << sorted;
  EXPECT_NE(sorted.find("Rect at (0, 0) id:r. Point at (1, 10) id:b. Point at (5, 10) id:a. Point at (0, 20) id:c."),
            std::string::npos)
      << sorted;
  // Ties round to even; a small negative value keeps its sign.
  EXPECT_NE(describe(root_with(point(2.5, -0.3, 0, "t"))).find("Point at (2, -0) id:t."), std::string::npos);

  // The totals in the first sentence include the hidden node and its point, while the count by
  // type covers only what is visible. The hidden node is still named, with 0 primitives.
  const std::string nodes = describe(scene_of(
      node("root", "", "\"z\",\"hidden\"") + "," + node("z", point(1, 1, 1), "", "[1,0,0,0,1,0]", R"~("label":"Zed")~") +
      "," + node("hidden", point(1, 1, 1), "", "[1,0,0,0,1,0]", R"~("label":"Gone","visible":false)~")));
  EXPECT_NE(nodes.find("Scene with 3 nodes and 2 primitives. Primitive types: 1 Point. Node 'Gone': 0 primitives. "
                       "Node 'Zed': 1 primitives."),
            std::string::npos)
      << nodes;
  // A line without points is placed at its node's origin, here the translation (7, 9).
  EXPECT_NE(describe(scene_of(node("root", line("[]"), "", "[1,0,7,0,1,9]"))).find("Line at (7, 9) id:l."),
            std::string::npos);
}

// NaN coordinates make the order partial: the sort keeps going and loses nothing.
TEST(DescriptionCompiler, NanPositionsKeepEveryEntry) {
  scene::SceneGraph g;
  const double nan = std::nan("");
  // x is NaN at multiples of 3 and y at multiples of 5, so NaN and ordinary keys are interleaved
  // and some marks have both. Comparing such keys with < is no strict weak ordering, which
  // std::sort requires.
  for (int i = 0; i < 40; ++i)
    g.get_mut("root")->primitives.push_back(scene::prim::Point{i % 3 ? 1.0 * i : nan, i % 5 ? 40.0 - i : nan, 0, {}, {}, "d"});
  const std::string d = describe(g);
  std::size_t count = 0;
  for (std::size_t at = d.find("id:d"); at != std::string::npos; at = d.find("id:d", at + 1)) ++count;
  EXPECT_EQ(count, 40u);
}

// Pitch falls from 2000 at the top to 200 at the bottom, so y = 300 gives 1100, and pan runs from
// -1 at the left to 1 at the right, so x = 600 gives 0.5. Radius 5 gives a level of 0.5 and radius
// 20 is held at 1. Radius 0 is silent as a tone, but its touch keeps an intensity of 0.1.
TEST(AudioHapticCompilers, TonesAndTouches) {
  struct Case {
    std::string primitive;
    scene::AudioParam tone;
    scene::HapticCommand touch;
  } cases[] = {
      {point(0, 0, 5), {2000, 0.5, -1, 0.1}, {0.5, 0.1, {0, 0}, scene::HapticPattern::Pulse}},
      {point(800, 600, 20), {200, 1, 1, 0.1}, {1, 0.1, {1, 1}, scene::HapticPattern::Pulse}},
      {point(600, 300, 0), {1100, 0, 0.5, 0.1}, {0.1, 0.1, {0.75, 0.5}, scene::HapticPattern::Pulse}},
      {rect(0, 0, 100, 100), {2000, 0.1, -1, 0.1}, {1, 0.1, {0, 0}, scene::HapticPattern::Texture}},
  };
  for (const Case& c : cases) {
    const auto g = root_with(c.primitive);
    EXPECT_EQ(AudioCompiler{}.params(g), std::vector{c.tone}) << c.primitive;
    EXPECT_EQ(HapticCompiler{}.commands(g), std::vector{c.touch}) << c.primitive;
  }
  // A line is heard point by point, touched once.
  const auto line_scene = root_with(line("[[400,0],[0,0]]"));
  EXPECT_EQ(AudioCompiler{}.params(line_scene),
            (std::vector<scene::AudioParam>{{2000, 0.1, 0, 0.1}, {2000, 0.1, -1, 0.1}}));
  // The one touch sits at the line's first point: (400, 0) on the 800 x 600 canvas is (0.5, 0).
  EXPECT_EQ(HapticCompiler{}.commands(line_scene),
            (std::vector<scene::HapticCommand>{{0.5, 0.1, {0.5, 0}, scene::HapticPattern::Sustained}}));
  EXPECT_EQ(HapticCompiler{}.commands(root_with(rect(0, 0, 4, 4)))[0].intensity, 0.1);
  // Neither the point without a data id nor the polygon that has one gives a tone or a touch.
  const auto none = root_with(
      point(1, 1, 1, nullptr) +
      R"~(,{"Polygon":{"points":[[0,0],[1,1]],"fill":[0,0,0,1],"fill_rule":"NonZero","data_id":"g"}})~");
  EXPECT_TRUE(AudioCompiler{}.params(none).empty());
  EXPECT_TRUE(HapticCompiler{}.commands(none).empty());
}

TEST(HapticSequence, BackToBackPulses) {
  const scene::HapticCommand c{0.5, 0.1, {0, 0}, scene::HapticPattern::Pulse};
  // Each pulse starts where the previous one ends. The id list may be shorter than the commands;
  // the third pulse then has none. The later times are sums of 0.1 and carry rounding, so they are
  // compared with a tolerance.
  const auto seq = HapticSequence::from_commands({c, c, c}, {"a", std::nullopt});
  ASSERT_EQ(seq.pulses.size(), 3u);
  EXPECT_EQ(seq.pulses[0].start_secs, 0.0);
  EXPECT_EQ(seq.pulses[1].start_secs, 0.1);
  EXPECT_DOUBLE_EQ(seq.pulses[2].start_secs, 0.2);
  EXPECT_DOUBLE_EQ(seq.total_duration_secs, 0.3);
  EXPECT_EQ(seq.pulses[0].data_id, "a");
  EXPECT_EQ(seq.pulses[2].data_id, std::nullopt);
  // At 0.1 the first pulse has ended and the second begins, so exactly one is found. The results
  // point into seq.pulses and hold only as long as it is unchanged.
  const auto at = seq.query_at(0.1);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0], &seq.pulses[1]);
}

// Builds the scene through its JSON text, so each test using this helper also checks that the
// floats survive writing and reading exactly.
WebGlScene webgl(const scene::SceneGraph& g) {
  const auto out = WebGlCompiler{}.compile(g);
  const WebGlScene s = read_webgl_scene(out.get_if<ModalityOutput::GpuCommands>()->bytes.view());
  EXPECT_EQ(s, WebGlCompiler{}.build(g));  // the JSON text reads back equal
  return s;
}

TEST(WebGlCompiler, BuffersAndCalls) {
  WebGlScene s = webgl(root_with(""));
  EXPECT_EQ(s.viewport, (std::array<float, 2>{800, 600}));
  // The reference canvas fills clip space, y up: x 0..800 to -1..1, y 0..600 to 1..-1.
  EXPECT_EQ(s.view_projection,
            (std::array<float, 16>{0.0025f, 0, 0, 0, 0, -2.0f / 600.0f, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1}));
  EXPECT_TRUE(s.vertices.empty() && s.indices.empty() && s.draw_calls.empty());

  s = webgl(root_with(rect(0, 0, 10, 10) + "," + point(1, 2, 1, nullptr) + "," + line("[[0,0],[1,1],[2,0]]")));
  // A vertex is 7 floats, three for position and four for colour: 4 for the rectangle, 1 for the
  // point and 3 for the line make 8.
  EXPECT_EQ(s.vertices.size(), 8u * 7);
  // The rectangle is two triangles sharing vertices 0 and 2, and the line is separate segments, so
  // its middle vertex 6 appears twice.
  EXPECT_EQ(s.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 6, 7}));
  // Each call holds its first index and its count, so the next one starts at 0 + 6 = 6 and then 6
  // + 1 = 7. A mark without a data id is labelled with its node's id.
  EXPECT_EQ(s.draw_calls, (std::vector<DrawCall>{{0, 6, Topology::Triangles, "r"},
                                                 {6, 1, Topology::Points, "root"},
                                                 {7, 4, Topology::Lines, "l"}}));
  // Float 28 is where vertex 4 begins, after the four rectangle corners of 7 floats each. The
  // point has no fill of its own and comes out opaque black.
  EXPECT_EQ(std::vector<float>(s.vertices.begin() + 28, s.vertices.begin() + 35),
            (std::vector<float>{1, 2, 0, 0, 0, 0, 1}));

  s = webgl(scene_of(node("root", "", "\"p\"") + "," + node("p", point(1, 2, 1), "", "[1,0,400,0,1,300]")));
  EXPECT_EQ(s.vertices[0], 401.0f);
  EXPECT_EQ(s.vertices[1], 302.0f);

  s = webgl(scene_of(node("root", ""),
                     R"~({"transform":{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,5,1]},"projection":{"Perspective":{"fov_y":1.5707963267948966,"aspect":2,"near":1,"far":3}}})~"));
  // The height stays 600 and the width follows the aspect, 600 x 2 = 1200.
  EXPECT_EQ(s.viewport, (std::array<float, 2>{1200, 600}));
  // A 90 degree field of view has a scale of 1 / tan(45°) = 1, divided by the aspect of 2 for x.
  // The camera's z of 5 becomes a view translation of -5.
  EXPECT_FLOAT_EQ(s.view_projection[0], 0.5f);
  EXPECT_FLOAT_EQ(s.view_projection[5], 1.0f);
  EXPECT_EQ(s.view_projection[11], -1.0f);
  EXPECT_FLOAT_EQ(s.view_projection[14], 7.0f);  // m22 x (-5) + m23 = 10 - 3
}

TEST(GpuCompiler, CommandsReadBack) {
  const GpuCompiler gpu{1920, 1080};
  // Compares the commands read back from the text with those built directly, then hands them on.
  const auto cmds = [&](const scene::SceneGraph& g) {
    const auto out = gpu.compile(g);
    const auto read = read_gpu_commands(out.get_if<ModalityOutput::GpuCommands>()->bytes.view());
    EXPECT_EQ(read, gpu.commands(g));
    return read;
  };
  // The viewport and the clear open the list even for an empty scene, so in the cases below the
  // first primitive is at index 2 and the sizes include these two.
  EXPECT_EQ(std::string(gpu.compile(root_with("")).get_if<ModalityOutput::GpuCommands>()->bytes.view()),
            R"~([{"SetViewport":{"x":0.0,"y":0.0,"width":1920.0,"height":1080.0}},{"Clear":{"color":[1.0,1.0,1.0,1.0]}}])~");

  auto c = cmds(scene_of(node("root", "", "\"s\"") + "," + node("s", rect(1, 2, 3, 4), "", "[2,0,0,0,2,0]")));
  ASSERT_EQ(c.size(), 3u);
  // The rectangle is stored as two corners, not as a size: scaled by 2, (1, 2) becomes (2, 4) and
  // (1 + 3, 2 + 4) becomes (8, 12). Without a fill it still gives a command, in transparent black.
  EXPECT_EQ(c[2], (GpuDrawCommand{gpu::FillRect{{{2, 4}}, {{8, 12}}, {{0, 0, 0, 0}}, 0}}));

  c = cmds(root_with(R"~({"Polygon":{"points":[[0,0],[1,0],[1,1]],"fill":[0,1,0,1],"fill_rule":"NonZero"}},)~" +
                     text(0, 0, "x") + R"~(,{"Arc":{"cx":0,"cy":0,"radius":1,"start_angle":0,"end_angle":1}},)~" +
                     line("[[3,4]]") + R"~(,{"Arc":{"cx":10,"cy":10,"radius":2,"start_angle":0,"end_angle":3,"fill":[1,0,0,1]}})~"));
  // Two opening commands plus four from five primitives, as the unpainted arc gives none. The line
  // with a single point still gives a polyline of one vertex.
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[2], (GpuDrawCommand{gpu::Polyline{{{{0, 0}}, {{1, 0}}, {{1, 1}}}, {{0, 1, 0, 1}}, 0, true}}));
  // Texts and painted arcs give commands of their own; an arc with neither fill nor stroke none.
  ASSERT_TRUE(std::holds_alternative<gpu::Text>(c[3].value));
  EXPECT_EQ(std::get<gpu::Text>(c[3].value).content, "x");
  EXPECT_EQ(std::get<gpu::Polyline>(c[4].value).vertices.size(), 1u);
  const auto& arc = std::get<gpu::Polyline>(c[5].value);
  // 32 steps need 33 vertices. The first is at angle 0, one radius to the right of the centre: 10
  // + 2 = 12.
  EXPECT_EQ(arc.vertices.size(), 33u);
  EXPECT_TRUE(arc.closed);
  EXPECT_EQ(arc.vertices.front(), (Vec2f{{12, 10}}));

  EXPECT_THROW(read_gpu_commands(R"~([{"Circle":{"center":[0,0],"radius":1}}])~"), core::serial::ReadError);
  // Caught by hand instead of with EXPECT_THROW, since the message has to name the unknown
  // variant.
  try {
    read_gpu_commands(R"~([{"Square":{}}])~");
    FAIL();
  } catch (const core::serial::ReadError& e) {
    EXPECT_NE(std::string(e.what()).find("unknown variant `Square`"), std::string::npos) << e.what();
  }
}

TEST(GpuCompiler, ProvenanceOfCommands) {
  const auto g = root_with(text(0, 0, "t") + "," + point(1, 1, 1, "d1"));
  const auto r = GpuCompiler{}.compile_with_provenance(g);
  // The viewport and clear commands come from no node, so they have no ids and the map has no
  // entry for them.
  ASSERT_EQ(r.commands.size(), 4u);
  EXPECT_EQ(r.commands[0].node_id, std::nullopt);
  EXPECT_EQ(r.commands[3].node_id, "root");
  EXPECT_EQ(r.commands[3].data_id, "d1");
  ASSERT_NE(r.map.query_command(3), nullptr);
  // The index counts primitives within the node, not commands: the point is command 3 but
  // primitive 1, after the text.
  EXPECT_EQ(r.map.query_command(3)->primitive_index, 1u);
  EXPECT_EQ(r.map.query_command(1), nullptr);
}

// Hidden subtrees are absent from every output.
TEST(ModalityCompilers, HiddenNodesContributeNothing) {
  // The description is not compared here, because its totals count hidden nodes as well.
  const auto hidden = scene_of(node("root", "", "\"h\"") + "," +
                               node("h", point(10, 10, 3) + "," + rect(1, 1, 5, 5), "", "[1,0,0,0,1,0]",
                                    "\"visible\":false"));
  const auto empty = root_with("");
  EXPECT_EQ(TerminalCompiler{}.compile(hidden), TerminalCompiler{}.compile(empty));
  EXPECT_EQ(BrailleCompiler{}.compile(hidden), BrailleCompiler{}.compile(empty));
  EXPECT_EQ(AudioCompiler{}.compile(hidden), AudioCompiler{}.compile(empty));
  EXPECT_EQ(HapticCompiler{}.compile(hidden), HapticCompiler{}.compile(empty));
  EXPECT_EQ(WebGlCompiler{}.compile(hidden), WebGlCompiler{}.compile(empty));
  EXPECT_EQ(GpuCompiler{}.compile(hidden), GpuCompiler{}.compile(empty));
}

}  // namespace
}  // namespace orvane::render
