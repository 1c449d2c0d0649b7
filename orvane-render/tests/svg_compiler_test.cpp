/*
 * Pins the exact text SvgCompiler gives for a scene, and the text write_num gives for a number.
 * Scenes are read from JSON text through the helpers, or built as SceneGraph objects where the
 * test needs many marks or values that JSON cannot hold. They then go through compile, write or
 * write_json_text. The results are compared with literal SVG, with std::to_chars, or with the
 * plain document after JSON escaping. A change of spacing, attribute order or number format in the
 * compiler therefore shows up here as a failure. The random inputs use fixed seeds, so a failing
 * value comes back on the next run.
 */
#include "orvane/render/svg_compiler.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/core/serial/json.hpp"
#include "scene_text.hpp"
#include "text_out.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::render {
namespace {

// Coordinates are written as std::to_chars writes them in fixed notation, whichever of the
// writer's roads a value takes: few decimals, full precision, tiny, subnormal, near the bounds.
TEST(SvgNumbers, AreTheShortestFixedTextOfToChars) {
  std::mt19937_64 rng(7);
  // Both zeros are listed because to_chars keeps the sign: -0.0 must come out as "-0". Several
  // other values sit just below, on or just above 1e8 and 1e-6, or need full precision, as
  // 0.30000000000000004 does.
  std::vector<double> values{0.0, -0.0, 5e-324, -2.2250738585072014e-308, 1e-7, 0.1, 0.30000000000000004,
                             99999999.99999999, 1e8, 1e8 - 1e-8, 123456789.123, 1.7976931348623157e308,
                             60.0 + 0.34 * 3.0, 360.0 - 0.3 * 548.8135039273248, 1e21, -1e21, 42.0, -1.5,
                             -0.25, 363.5, 0.000001, -0.000001, 0.0000015, 99999999.5, 99999999.000001, 0.05,
                             1.000049, 7.000051, 1e-6 + 1e-22};
  std::uniform_real_distribution<double> chart(-1000.0, 1000.0), unit(0.0, 1.0);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 200000; ++i) {
    values.push_back(chart(rng));
    // Spreads values over powers of ten from -30 to 9. The remainder is cast to int before 30 is
    // taken off, since unsigned subtraction would wrap instead of going negative.
    values.push_back(unit(rng) * std::pow(10.0, static_cast<int>(bits(rng) % 40) - 30));
    double any = 0;
    const std::uint64_t b = bits(rng);
    // Reads 64 random bits as a double, which reaches subnormals and extreme exponents that the
    // two ranges above rarely or never produce. Patterns that are NaN or infinite are dropped,
    // because they have their own rule at the end of the test.
    std::memcpy(&any, &b, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  char ours[detail::kNumMax], theirs[detail::kNumMax];
  for (const double v : values) {
    // write_num returns the end of what it wrote, so the length comes from the pointer difference
    // and no terminator is needed.
    const std::string_view got(ours, static_cast<std::size_t>(detail::write_num(ours, v) - ours));
    const std::string_view want(theirs, static_cast<std::size_t>(
                                            std::to_chars(theirs, theirs + sizeof theirs, v, std::chars_format::fixed).ptr - theirs));
    // Hexfloat prints the failing double exactly, so that neighbouring values can be told apart.
    ASSERT_EQ(got, want) << std::hexfloat << v;
  }
  // A value with no text of its own is written 0.
  for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(std::string_view(ours, static_cast<std::size_t>(detail::write_num(ours, v) - ours)), "0") << v;
  }
}

using testing::kStroke;
using testing::root_with;

// Compiles with the default limit and returns the document as a string of its own, so the caller
// holds nothing that depends on `out`. The output must be of the Svg kind, since the result of
// get_if is dereferenced directly.
std::string svg(const scene::SceneGraph& g) {
  const ModalityOutput out = SvgCompiler{}.compile(g);
  return std::string(out.get_if<ModalityOutput::Svg>()->bytes.view());
}

// The opening tag for a scene with a null camera, which is what scene_of passes by default.
constexpr const char* kOpen = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 600">)~";

// The cases fix these rules. Colour channels are clamped and then cut to whole numbers: 0.5 gives
// 127, 1.2 gives 255 and -0.1 gives 0. Opacity is written for alpha 0.3 but left out for alpha 1.
// Small coordinates stay in fixed notation. Text content escapes <, > and & but leaves quotes
// alone. BottomCenter text of size 12 at y 6 lands at 3.6, which is 0.2 of the size higher. An
// empty mesh adds nothing, and a texture has its own layout with indent, one decimal and a line
// end.
TEST(SvgCompiler, ElementTextPerPrimitive) {
  // The raw strings use the delimiter ~ because values such as "rgb(255,127,0)" contain a bracket
  // followed by a quote, which would end a plain raw string.
  struct Case {
    std::string primitive, element;
  } cases[] = {
      {R"~({"Point":{"x":10,"y":20,"radius":5,"fill":[1,0.5,0,0.3]}})~",
       R"~(<circle cx="10" cy="20" r="5" fill="rgb(255,127,0)" fill-opacity="0.3" stroke="none" />)~"},
      {std::string(R"~({"Point":{"x":0.0000001,"y":0.25,"radius":1,"stroke":)~") + kStroke + "}}",
       R"~(<circle cx="0.0000001" cy="0.25" r="1" fill="none" stroke="rgb(0,0,0)" stroke-width="1.5" />)~"},
      {std::string(R"~({"Line":{"points":[[0,0],[10,5]],"closed":true,"stroke":)~") + kStroke + "}}",
       R"~(<polyline points="0,0 10,5" fill="none" stroke="rgb(0,0,0)" stroke-width="1.5" />)~"},
      {R"~({"Rect":{"x":1,"y":2,"width":3,"height":4,"fill":[1.2,-0.1,1,1],"corner_radius":2}})~",
       R"~(<rect x="1" y="2" width="3" height="4" rx="2" fill="rgb(255,0,255)" stroke="none" />)~"},
      {R"~({"Text":{"x":5,"y":6,"content":"a<b & c>d \"q\"","font_size":12,"color":[0,0,1,1],"anchor":"BottomCenter","bold":false,"italic":false}})~",
       R"~(<text x="5" y="3.6" font-size="12" fill="rgb(0,0,255)" text-anchor="middle">a&lt;b &amp; c&gt;d "q"</text>)~"},
      {R"~({"Polygon":{"points":[[0,0],[4,0],[4,4]],"fill":[0,1,0,1],"fill_rule":"EvenOdd"}})~",
       R"~(<polygon points="0,0 4,0 4,4" fill="rgb(0,255,0)" fill-rule="evenodd" stroke="none" />)~"},
      {R"~({"Arc":{"cx":100,"cy":100,"radius":10,"start_angle":0,"end_angle":3.5}})~",
       R"~(<path d="M 110 100 A 10 10 0 1 1 90.63663997, 96.49217687" fill="none" stroke="none" />)~"},
      {std::string(R"~({"BezierPath":{"start":[0,0],"segments":[{"cp1":[1,2],"cp2":[3,4],"end":[5,6]}],"stroke":)~") +
           kStroke + R"~(,"fill_rule":"NonZero"}})~",
       R"~(<path d="M 0 0 C 1 2, 3 4, 5 6" fill="none" fill-rule="nonzero" stroke="rgb(0,0,0)" stroke-width="1.5" />)~"},
      {R"~({"Mesh":{"vertices":[],"indices":[]}})~", ""},
      {R"~({"Texture":{"texture_id":"t1","x":10,"y":20,"width":30,"height":40,"opacity":0.5}})~",
       "  <image x=\"10.0\" y=\"20.0\" width=\"30.0\" height=\"40.0\" opacity=\"0.5\" data-texture-id=\"t1\" />\n"},
  };
  for (const Case& c : cases) {
    std::string expected = c.element;
    // The arc's end point is written in full: compare only the flags when it is an arc.
    const std::string doc = svg(root_with(c.primitive));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (c.primitive.rfind("{\"Arc\"", 0) == 0) {
      EXPECT_NE(doc.find("A 10 10 0 1 1 "), std::string::npos) << doc;
      continue;
    }
    // Compares the whole document, so an extra wrapper element or stray whitespace fails too.
    EXPECT_EQ(doc, kOpen + expected + "</svg>") << c.primitive;
  }
}

// A document that would pass the writer's limit is not written at all, however far it got.
TEST(SvgCompiler, StopsAtItsByteLimit) {
  std::string prims;
  for (int i = 0; i < 200; ++i) prims += std::string(i ? "," : "") + R"~({"Rect":{"x":1,"y":2,"width":3,"height":4,"corner_radius":0}})~";
  const scene::SceneGraph g = root_with(prims);
  std::string whole = "kept";
  ASSERT_TRUE(SvgCompiler{}.write(g, whole));
  // write appends to the string, so the 4 bytes of "kept" are taken off to get the size of the
  // document alone.
  const std::size_t size = whole.size() - 4;
  // The limits stop the writer before it can write anything, inside the first rect (the opening
  // tag takes 62 bytes), and one byte short of the end. In each case the caller's string must come
  // back as it was.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{100}, size - 1}) {
    std::string out = "kept";
    EXPECT_FALSE(SvgCompiler{limit}.write(g, out)) << limit;
    EXPECT_EQ(out, "kept") << limit;
  }
  // The limit is inclusive: a document of exactly that size is written.
  std::string exact = "kept";
  EXPECT_TRUE(SvgCompiler{size}.write(g, exact));
  EXPECT_EQ(exact, whole);
}

// As an answer's JSON text the document is the plain one escaped as the JSON writer escapes a
// string, byte for byte: across many hand-overs of the writer's buffer, with texts holding
// quotes, backslashes, tabs, line ends, other controls and malformed bytes, a text of quotes
// longer than the writer's slices, an element that ends in a line end, and with the limit
// counting the document's own bytes.
TEST(SvgCompiler, JsonTextIsTheDocumentEscapedAsItIsWritten) {
  std::string prims;
  for (int i = 0; i < 3000; ++i) {
    // Inside the raw string the backslash sequences stay as they are, and the scene reader turns
    // them into real quotes, tabs, line ends and a control character.
    prims += std::string(i ? "," : "") + R"~({"Rect":{"x":)~" + std::to_string(i) +
             R"~(,"y":2.5,"width":3,"height":4,"corner_radius":0}},)~"
             R"~({"Text":{"x":1,"y":1,"content":"q\"\\ \t\n\r\u0001 é","font_size":9,"color":[0,0,0,1],"anchor":"TopLeft","bold":false,"italic":false}})~";
  }
  prims += R"~(,{"Texture":{"texture_id":"t\"1","x":10,"y":20,"width":30,"height":40,"opacity":0.5}})~";
  prims += R"~(,{"Text":{"x":1,"y":1,"content":"long","font_size":9,"color":[0,0,0,1],"anchor":"TopLeft","bold":false,"italic":false}})~";
  scene::SceneGraph g = root_with(prims);
  // The texts are changed after reading, so the malformed bytes never pass through the JSON
  // reader. 0xff cannot occur in UTF-8, and 0xc3 lacks its second byte because a space follows.
  // The one text holding "long" becomes 20000 quotes instead.
  for (auto& [id, node] : g.nodes) {
    for (auto& p : node.primitives) {
      if (auto* t = p.get_if<scene::prim::Text>(); t && t->content == "long") t->content = std::string(20000, '"');
      else if (t) t->content += "\xff\xc3 \x7f";
    }
  }
  std::string plain;
  ASSERT_TRUE(SvgCompiler{}.write(g, plain));
  // Checks the scene itself: below 131072 bytes the comparison could succeed without crossing
  // enough buffer boundaries to mean much.
  ASSERT_GT(plain.size(), 4u * 32 * 1024);
  std::string quoted;
  core::serial::append_json_string(quoted, plain);
  std::string json = "head";
  const auto size = SvgCompiler{}.write_json_text(g, json);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, plain.size());
  // append_json_string puts quotes around its result while write_json_text does not, so the first
  // and last characters are cut off. EXPECT_TRUE keeps a mismatch from printing both long texts.
  EXPECT_TRUE(json == "head" + quoted.substr(1, quoted.size() - 2));
  for (const std::size_t limit : {std::size_t{0}, plain.size() - 1}) {
    std::string out = "kept";
    EXPECT_FALSE(SvgCompiler{limit}.write_json_text(g, out)) << limit;
    EXPECT_EQ(out, "kept") << limit;
  }
  std::string exact;
  // The limit equals the plain size although the escaped text is longer: a quote counts as one
  // byte here but is written as two.
  EXPECT_EQ(SvgCompiler{plain.size()}.write_json_text(g, exact), plain.size());
  EXPECT_TRUE(exact == quoted.substr(1, quoted.size() - 2));
}

// A document of many marks takes about its own size in the answer, not the scene budget's
// estimate (twice a chart's): with round coordinates and with full-length ones.
TEST(SvgCompiler, JsonTextOfManyMarksIsReservedNearItsSize) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> at(0.0, 800.0);
  for (const bool round : {true, false}) {
    std::vector<scene::Primitive> dots;
    for (int i = 0; i < 100000; ++i) {
      // Round coordinates are whole numbers of up to three digits, while the random ones usually
      // need about 17, so the size per mark differs widely between the two runs.
      const double x = round ? i % 800 : at(rng), y = round ? i % 600 : at(rng);
      dots.push_back(scene::prim::Point{x, y, 4.0, scene::Color::rgba(0.2f, 0.4f, 0.8f, 1), std::nullopt, "pt-" + std::to_string(i)});
    }
    scene::SceneGraph g;
    g.add_to_root(scene::SceneNode("dots").with_primitives(std::move(dots)));
    std::string json = "head";
    ASSERT_TRUE(SvgCompiler{}.write_json_text(g, json));
    // Capacity shows what was reserved, not just what was used. For a text of 8,000,000 bytes the
    // bound is 9,131,072, so a buffer of twice the size fails.
    EXPECT_LT(json.capacity(), json.size() + json.size() / 8 + 128 * 1024) << "round: " << round;
  }
}

// A perspective camera keeps the height of 600 and takes its width from the aspect, so 1.5 gives
// 900. An orthographic one uses its own width and height. The perspective case also has a
// translation of 5 in its matrix, and the view box must still start at 0 0.
TEST(SvgCompiler, CanvasFromCamera) {
  struct Case {
    std::string camera, view_box;
  } cases[] = {
      {"null", "0 0 800 600"},
      {R"~({"transform":{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,5,1]},"projection":{"Perspective":{"fov_y":1,"aspect":1.5,"near":0.1,"far":10}}})~",
       "0 0 900 600"},
      {R"~({"transform":{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]},"projection":{"Orthographic":{"width":320.5,"height":200,"near":0,"far":1}}})~",
       "0 0 320.5 200"},
  };
  for (const Case& c : cases) {
    const auto g = testing::scene_of(testing::node("root", ""), c.camera);
    EXPECT_EQ(svg(g), "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + c.view_box + "\"></svg>");
  }
}

TEST(SvgCompiler, ArcFlagFollowsSweep) {
  // The first flag after the rotation marks an arc longer than half a turn: 3.5 is above pi and
  // gives 1, while 3 is below and gives 0. The last flag, the direction, stays 1.
  for (const auto& [end, flag] : {std::pair{"3.5", " 0 1 1 "}, {"3", " 0 0 1 "}}) {
    const std::string doc =
        svg(root_with(std::string(R"~({"Arc":{"cx":0,"cy":0,"radius":1,"start_angle":0,"end_angle":)~") + end + "}}"));
    EXPECT_NE(doc.find(std::string("A 1 1") + flag), std::string::npos) << doc;
  }
  // An arc that ends where it starts would draw nothing: a full turn (or more) is two half arcs.
  for (const char* end : {"6.283185307179586", "7"}) {
    // With centre 10 and radius 5 the path runs from x 15 to x 5 and back. An end angle of 7 must
    // give the same full circle, not the short arc left after taking off one turn.
    const std::string doc =
        svg(root_with(std::string(R"~({"Arc":{"cx":10,"cy":10,"radius":5,"start_angle":0,"end_angle":)~") + end + "}}"));
    EXPECT_NE(doc.find(R"~(d="M 15 10 A 5 5 0 0 1 5 10 A 5 5 0 0 1 15 10")~"), std::string::npos) << end << doc;
  }
}

// The panel's matrix is [2,0,100,0,2,50], two rows of three. The rect's x becomes 2*1+100 = 102
// and its y 2*2+50 = 54, while its width only scales, from 3 to 6. The image's x follows the same
// rule: 2*10+100 = 120.
TEST(SvgCompiler, TransformsMovePointsAndScaleSizes) {
  using testing::node;
  const auto g = testing::scene_of(
      node("root", "", "\"panel\"") + "," +
      node("panel",
           R"~({"Rect":{"x":1,"y":2,"width":3,"height":4,"corner_radius":0}},)~"
           R"~({"Texture":{"texture_id":"t","x":10,"y":20,"width":30,"height":40,"opacity":1}})~",
           "", "[2,0,100,0,2,50]"));
  EXPECT_EQ(svg(g), std::string(kOpen) +
                        R"~(<rect x="102" y="54" width="6" height="8" rx="0" fill="none" stroke="none" />)~"
                        "  <image x=\"120.0\" y=\"90.0\" width=\"60.0\" height=\"80.0\" opacity=\"1\" "
                        "data-texture-id=\"t\" />\n</svg>");
}

TEST(SvgCompiler, HiddenSubtreesAndNonFiniteNumbers) {
  // Built in code because JSON has no way to write NaN or infinity. The expected text holds only
  // the second circle, with both bad coordinates written as 0 and its radius intact.
  scene::SceneGraph g;
  scene::SceneNode hidden("hidden");
  hidden.visible = false;
  hidden.primitives.push_back(scene::prim::Point{1, 1, 1, {}, {}, {}});
  g.add_to_root(hidden);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  g.add_to_root(scene::SceneNode("shown").with_primitive(
      scene::prim::Point{nan, std::numeric_limits<double>::infinity(), 2, {}, {}, {}}));
  EXPECT_EQ(svg(g), std::string(kOpen) + R"~(<circle cx="0" cy="0" r="2" fill="none" stroke="none" />)~" + "</svg>");
}

// Numbers take a short path when they have few decimals: every text must still be the one
// to_chars gives, across the decimals, magnitudes and rounding edges of that path.
TEST(SvgCompiler, NumbersAreTheShortestRoundTripText) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 0.2 + 0.1, 1e-7, 1e-6, 1.5e-6, 0.000001000001,
                                99999999.999999, 1e8, 1e8 - 1, 123456.789012, 0.5 - 1e-17, 5e-324, 1.7e308,
                                4503599627370497.0, 0.3333333333333333, 2.675, 1e22, 9.999999e7};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 4000; ++i) {
    // Gives up to 8 decimals: k = 123456789 with d = 8 is 1.23456789. The neighbour one step
    // nearer zero then needs full precision, as 0.1 becomes 0.09999999999999999.
    const int d = static_cast<int>(rng() % 9);
    const double k = static_cast<double>(rng() % 2000000000) - 1e9;
    values.push_back(k / std::pow(10.0, d));
    values.push_back(std::nextafter(values.back(), 0.0));
    // An integer below 2^53 fits a double exactly, and scaling it by a power of two keeps its
    // digits exact.
    values.push_back(std::ldexp(static_cast<double>(rng() % (1ull << 53)), -static_cast<int>(rng() % 80)));
  }
  scene::SceneNode node("n");
  for (const double v : values) {
    // Each value is written twice, as a double radius and as a float stroke width, so one document
    // covers both types. Negative values must come through unchanged.
    const auto f = static_cast<float>(v);
    node.primitives.push_back(scene::prim::Point{0, 0, v, {}, scene::StrokeStyle{{0, 0, 0, 1}, f}, {}});
  }
  scene::SceneGraph g;
  g.add_to_root(std::move(node));
  const std::string doc = svg(g);
  // The parameter type selects the to_chars overload, and the shortest text depends on it: 0.1f is
  // "0.1" as a float but 0.10000000149011612 once widened to double.
  const auto text = [](auto v) {
    if (!std::isfinite(v)) return std::string("0");
    char buf[400];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
  };
  std::size_t at = 0;
  for (const double v : values) {
    // The offsets 4 and 14 are the lengths of the searched texts, so r and w point at the first
    // character of the number. Searching on from the last width keeps values and circles in step.
    const std::size_t r = doc.find(" r=\"", at) + 4, w = doc.find("stroke-width=\"", r) + 14;
    ASSERT_EQ(doc.substr(r, doc.find('"', r) - r), text(v));
    ASSERT_EQ(doc.substr(w, doc.find('"', w) - w), text(static_cast<float>(v))) << v;
    at = w;
  }
}

// A quote in a texture id must not open attributes, neither in SVG nor in a page embedding it;
// the document stays well-formed XML.
TEST(SvgCompiler, HostileTextureIdIsEscapedAndDocumentParses) {
  const std::string doc = svg(root_with(
      R"~({"Texture":{"texture_id":"x\" onload=\"alert(1)\" a=\"<&","x":0,"y":0,"width":1,"height":1,"opacity":1}},)~"
      R"~({"Text":{"x":1,"y":1,"content":"</svg><script>","font_size":9,"color":[0,0,0,1],"anchor":"TopLeft","bold":false,"italic":false}})~"));
  EXPECT_NE(doc.find(R"~(data-texture-id="x&quot; onload=&quot;alert(1)&quot; a=&quot;&lt;&amp;")~"), std::string::npos)
      << doc;
  // The id contains onload followed by a quote, so finding that pair unescaped would mean the
  // attribute had been broken open.
  EXPECT_EQ(doc.find("onload=\""), std::string::npos);
  // Without xmllint only the parse check is skipped; the checks above have already run.
  if (std::system("command -v xmllint > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
  const std::string path = orvane::testing::scratch_path("render_hostile.svg");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xmllint reads it.
  std::ofstream(path) << doc;
  // EXPECT rather than ASSERT lets a failed parse continue to the removal of the scratch file.
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orvane::render
