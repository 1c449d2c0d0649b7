/*
 * Pins down the JSON form of a scene graph: the exact bytes written, the inputs the readers accept
 * and the wording of their refusals. Small builders wrap a fragment, such as one primitive or one
 * projection, into a full scene text. Refused inputs mostly go through read_errors, which runs the
 * parsed-value reader and the text reader on the same text, so that the two can be held to one
 * message. The written form is checked twice, as direct text with members in a fixed order and as
 * a generic value whose members come out sorted. The tests share constants and builders but no
 * mutable state, so they can run in any order.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/scene/scene_json.hpp"
#include "orvane/testing/expect_error.hpp"

namespace orvane::scene {
namespace {

namespace serial = core::serial;
using nlohmann::json;

// Compact text in the writer's own member order, where `tx` stands between `b` and `c`. Unset
// `label` and `data_source` appear as null, while an unset camera leaves no key at all. Changing
// the order or the spacing breaks a byte-for-byte comparison.
constexpr const char* kNewGraph =
    R"({"nodes":{"root":{"id":"root","transform":{"a":1.0,"b":0.0,"tx":0.0,"c":0.0,"d":1.0,"ty":0.0},)"
    R"("primitives":[],"children":[],"visible":true,"opacity":1.0,"label":null,"data_source":null}},"root_id":"root"})";

// The read error of a value given as JSON text, through the parsed-value reader and through the
// text reader. The text reader's message carries a position; it is cut off here.
struct Errors {
  std::string tree;
  std::string text;
};
// Both fields start as "ok" and are overwritten when the matching reader throws a ReadError, so
// "ok" means that the reader took the input. T selects the type that is read, which lets a
// primitive be tested without a scene around it.
template <class T> Errors read_errors(const std::string& text) {
  Errors e{"ok", "ok"};
  if (const auto err = orvane::testing::catch_error<serial::ReadError>(
          [&] { serial::from_value<T>(json::parse(text)); }, true)) {
    e.tree = err->what();
  }
  if (const auto err = orvane::testing::catch_error<serial::ReadError>([&] { serial::read_json<T>(text); }, true)) {
    e.text = err->what();
    // The search runs from the end, so an " at line " quoted from the input earlier in the message
    // would not cut it short. A message "missing field `nodes` at line ..." becomes "missing field
    // `nodes`", which can then be compared with the parsed-value reader's.
    const auto at = e.text.rfind(" at line ");
    EXPECT_NE(at, std::string::npos) << e.text;
    // Without this guard a message lacking a position would call resize with npos, which throws
    // std::length_error and hides the failed expectation above.
    if (at != std::string::npos) e.text.resize(at);
  }
  return e;
}

// Holds borrowed pointers. Many cases pass c_str() of a temporary string, which lives until the
// end of the full expression, so the list has to be written directly in the call to
// expect_errors_of. Storing the cases in a variable first would leave those pointers dangling.
struct Case {
  const char* input;
  const char* message;
};

// Takes a plain function pointer, so the lambda handed in may not capture anything; its job is to
// fix the type being read. Both readers must give exactly the expected message, and the input is
// printed when one does not.
void expect_errors_of(const std::vector<Case>& cases, Errors (*read)(const std::string&)) {
  for (const Case& c : cases) {
    const Errors e = read(c.input);
    EXPECT_EQ(e.tree, c.message) << c.input;
    EXPECT_EQ(e.text, c.message) << c.input;
  }
}

// A scene whose root node is the default node overlaid with the given members.
std::string node_json(const std::string& members) {
  // The default node leaves out `visible` and `opacity`, so a caller must supply both to get a
  // readable scene, and can omit one to provoke the missing-field error.
  json node = json::parse(R"({"id":"root","transform":{"a":1,"b":0,"tx":0,"c":0,"d":1,"ty":0},)"
                          R"("primitives":[],"children":[]})");
  // A given member replaces the default one whole, without merging inside it:
  // `"transform":[1,0,5]` displaces the entire transform object, and `"id":"other"` changes the
  // node's id but not its key in `nodes`.
  node.update(json::parse("{" + members + "}"));
  return json{{"nodes", {{"root", node}}}, {"root_id", "root"}}.dump();
}

// Supplies the two required members that node_json leaves out, so whatever error comes back is due
// to the primitive.
std::string with_primitive(const std::string& primitive) {
  return node_json(R"("visible":true,"opacity":1,"primitives":[)" + primitive + "]");
}

// Color is given in its array form and the cap and join as plain names. Cases splice this in where
// a Line needs a valid stroke, so that another member is the one at fault.
constexpr const char* kStroke = R"({"color":[0,0,0,1],"width":1,"cap":"Butt","join":"Miter"})";

// A graph with one of every primitive kind and every optional value set.
SceneGraph full_graph() {
  const Color red{1, 0, 0, 1}, tenth{0.1f, 0.2f, 0.3f, 0.4f};
  const StrokeStyle stroke{tenth, 1.5f, LineCap::Round, LineJoin::Bevel};
  SceneNode node("all");
  // The very small and very large values make the number formatting prove itself: 1e-7 and 1e20
  // have to come back as the same doubles.
  node.transform = Transform2D{2, 0.5, -3, 0, 1e-7, 1e20};
  node.transform_3d = Transform3D::translation(1, 2, 3);
  node.opacity = 0.1f;
  // Quotes and a newline force escaping when the label is written and unescaping when it is read.
  node.label = "every \"kind\"\n";
  node.data_source = "src";
  node.primitives = {
      Primitive::Point{1, 2, 3, red, stroke, "pt"},
      Primitive::Line{{{0, 0}, {1.25, -2}}, stroke, true, std::nullopt},
      Primitive::Rect{0, 0, 10, 20, std::nullopt, stroke, 2, "r"},
      Primitive::Text{5, 6, "héllo", 14, red, AnchorPoint::BottomCenter, true, false, ""},
      Primitive::Polygon{{{0, 0}, {1, 0}, {0, 1}}, tenth, std::nullopt, FillRule::EvenOdd, "poly"},
      Primitive::Arc{0, 0, 5, 0, 3.141592653589793, red, std::nullopt, std::nullopt},
      Primitive::BezierPath{{0, 0}, {{{1, 1}, {2, 2}, {3, 0}}}, stroke, std::nullopt, FillRule::NonZero, "b"},
      Primitive::Mesh{{{{0, 0, 0}, {0, 0, 1}, red}, {{1, 0, 0}, {0, 0, 1}, red}, {{0, 1, 0}, {0, 0, 1}, tenth}},
                      {0, 1, 2},
                      "m"},
      Primitive::Texture{"tex", 1, 2, 3, 4, UvRect{0, 0, 0.5, 0.5}, 0.75f, tenth, std::nullopt},
  };
  SceneGraph g;
  g.camera = Camera{Transform3D::translation(0, 0, 5), Projection::Orthographic{800, 600, -1, 1}};
  g.add_to_root(std::move(node));
  // Goes in after "all", the node named as its second argument, so the graph holds a level below
  // the root's own children.
  g.add_node(SceneNode("child").with_label("c"), "all");
  return g;
}

// The two expected texts hold the same values and differ in member order: the direct writer gives
// a, b, tx, c, d, ty, the generic value a, b, c, d, tx, ty.
TEST(SceneJson, NewGraphTextAndGenericForm) {
  const SceneGraph g;
  EXPECT_EQ(write_scene_json(g), kNewGraph);
  EXPECT_EQ(to_generic_value(g).dump(),
            R"({"nodes":{"root":{"children":[],"data_source":null,"id":"root","label":null,"opacity":1.0,)"
            R"("primitives":[],"transform":{"a":1.0,"b":0.0,"c":0.0,"d":1.0,"tx":0.0,"ty":0.0},"visible":true}},)"
            R"("root_id":"root"})");
}

TEST(SceneJson, WritingIsByteStableAndRoundTrips) {
  // The same graph built in another order, with a different map history.
  SceneGraph a = full_graph();
  SceneGraph b;
  for (int i = 0; i < 100; ++i) b.add_to_root(SceneNode("tmp" + std::to_string(i)));
  for (int i = 0; i < 100; ++i) b.remove("tmp" + std::to_string(i));
  const SceneGraph full = full_graph();
  // Nodes are put straight into the map, "child" before "all", which is the reverse of the order
  // in full_graph. This touches no child list, so the root's children have to be copied separately
  // below or the graphs would differ.
  b.nodes.insert_or_assign(NodeId::from("child"), *full.get("child"));
  b.nodes.insert_or_assign(NodeId::from("all"), *full.get("all"));
  b.get_mut("root")->children = full.get("root")->children;
  b.camera = full.camera;
  // Stops the test if the graphs are unequal, since comparing their bytes would then say nothing
  // about stability.
  ASSERT_EQ(a, b);

  const std::string bytes = write_scene_json(a);
  EXPECT_EQ(write_scene_json(b), bytes);

  const SceneGraph from_text = read_scene_json(bytes);
  const SceneGraph from_tree = read_scene(json::parse(bytes));
  EXPECT_EQ(from_text, a);
  EXPECT_EQ(from_tree, a);
  // Reading and writing again must reproduce the bytes, which is stricter than equal graphs: it
  // also fixes number formatting and member order.
  EXPECT_EQ(write_scene_json(from_text), bytes);

  // The generic form carries the same values (singles widened) and reads back to the graph.
  EXPECT_EQ(read_scene(to_generic_value(a)), a);
}

TEST(SceneJson, NumbersAndOmittedKeys) {
  SceneGraph g;
  g.get_mut("root")->opacity = 0.1f;
  // The NaN sits in `x`, a double, while 0.1f sits in the color, a single, so one primitive shows
  // both the null form and the short form of a single.
  g.get_mut("root")->primitives.push_back(Primitive::Rect{std::nan(""), 0, 1, 1, Color{0.1f, 0, 0, 1}, {}, 0, {}});
  const std::string text = write_scene_json(g);
  EXPECT_NE(text.find(R"("opacity":0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"Rect":{"x":null,"y":0.0,"width":1.0,"height":1.0,"fill":{"r":0.1,"g":0.0,"b":0.0,)"
                      R"("a":1.0},"stroke":null,"corner_radius":0.0,"data_id":null}})"),
            std::string::npos)
      << text;
  // Absent camera and transform_3d are left out of the text, unlike fill, stroke, label and
  // data_id, which are written as null.
  EXPECT_EQ(text.find("camera"), std::string::npos);
  EXPECT_EQ(text.find("transform_3d"), std::string::npos);

  // The generic value stores doubles, so the single 0.1f shows its widened value
  // 0.10000000149011612, where the direct writer prints the short 0.1.
  const std::string generic = to_generic_value(g).dump();
  EXPECT_NE(generic.find(R"("opacity":0.10000000149011612,)"), std::string::npos) << generic;
  EXPECT_NE(generic.find(R"({"Rect":{"corner_radius":0.0,"data_id":null,"fill":{"a":1.0,"b":0.0,"g":0.0,)"
                         R"("r":0.10000000149011612},"height":1.0,"stroke":null,"width":1.0,"x":null,"y":0.0}})"),
            std::string::npos)
      << generic;

  // A non-finite number is written as null and does not read back.
  EXPECT_EQ(read_errors<SceneGraph>(text).tree, "invalid type: unit value, expected f64");
  // The rectangle with the NaN has to go first, otherwise its error could be reported in place of
  // the one for opacity. Opacity is a single, hence "f32" in the message where the coordinate gave
  // "f64".
  g.get_mut("root")->primitives.clear();
  g.get_mut("root")->opacity = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(read_errors<SceneGraph>(write_scene_json(g)).text, "invalid type: unit value, expected f32");
}

// Covers unknown members at three levels, a null camera, left-out optional members, integers where
// floating-point values are stored, and records given as arrays.
TEST(SceneJson, ReaderAcceptsTheLenientForms) {
  const SceneGraph g = read_scene(json::parse(
      R"({"root_id":"root","camera":null,"extra":[1,{"x":2}],"nodes":{"root":{"id":"root","children":[],
          "primitives":[{"Point":{"x":1,"y":2,"radius":3,"label":"skipped"}},
                        {"Rect":{"x":0,"y":0,"width":1,"height":1,"fill":[1,0,0,1],"corner_radius":0}}],
          "transform":[1,0,5,0,1,7],"visible":false,"opacity":1,"unknown":null}}})"));
  const SceneNode& root = *g.get("root");
  EXPECT_FALSE(g.camera);
  // Array elements follow the declaration order a, b, tx, c, d, ty, so [1,0,5,0,1,7] gives tx = 5
  // and ty = 7 with an identity linear part.
  EXPECT_EQ(root.transform, Transform2D::translation(5, 7));
  EXPECT_EQ(root.opacity, 1.0f);
  EXPECT_FALSE(root.label);
  ASSERT_EQ(root.primitives.size(), 2u);
  EXPECT_EQ(root.primitives[0], Primitive(Primitive::Point{1, 2, 3, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(root.primitives[1].get_if<Primitive::Rect>()->fill, (Color{1, 0, 0, 1}));
  // Writing fills in the left-out optional members as null and drops the unknown `label`, so a
  // lenient input does not come back as the same text.
  EXPECT_NE(write_scene_json(g).find(R"({"Point":{"x":1.0,"y":2.0,"radius":3.0,"fill":null,"stroke":null,)"
                                     R"("data_id":null}})"),
            std::string::npos);

  // Member names of "nodes" are the keys, whatever the node's own "id" says.
  const SceneGraph renamed = read_scene_json(node_json(R"("visible":true,"opacity":1,"id":"other")"));
  // Has to stop the test on failure, because the next line dereferences the pointer.
  ASSERT_NE(renamed.get("root"), nullptr);
  EXPECT_EQ(renamed.get("root")->id, "other");
}

TEST(SceneJson, SceneRecordMessages) {
  // An array form must hold all members, optional ones included: `[{}, "root"]` is refused as 2 of
  // 3. Too few elements name the record and its size; too many give the full length of the array,
  // so eight numbers for the six of a transform report 8, not 7. In object form, left-out
  // `visible` and `opacity` are errors.
  expect_errors_of(
      {
          {"5", "invalid type: integer `5`, expected struct SceneGraph"},
          {R"({"root_id":"root"})", "missing field `nodes`"},
          {R"({"nodes":[],"root_id":"root"})", "invalid type: sequence, expected a map"},
          {R"([{}, "root"])", "invalid length 2, expected struct SceneGraph with 3 elements"},
          {R"({"nodes":{"root":7},"root_id":"root"})", "invalid type: integer `7`, expected struct SceneNode"},
          {node_json(R"("opacity":1)").c_str(), "missing field `visible`"},
          {node_json(R"("visible":true)").c_str(), "missing field `opacity`"},
          {node_json(R"("visible":1,"opacity":1)").c_str(), "invalid type: integer `1`, expected a boolean"},
          {node_json(R"("visible":true,"opacity":null)").c_str(), "invalid type: unit value, expected f32"},
          {node_json(R"("visible":true,"opacity":1,"label":3)").c_str(),
           "invalid type: integer `3`, expected a string"},
          {node_json(R"("visible":true,"opacity":1,"children":"x")").c_str(),
           "invalid type: string \"x\", expected a sequence"},
          {node_json(R"("visible":true,"opacity":1,"children":[1])").c_str(),
           "invalid type: integer `1`, expected a string"},
          {node_json(R"("visible":true,"opacity":1,"transform":null)").c_str(),
           "invalid type: unit value, expected struct Transform2D"},
          {node_json(R"("visible":true,"opacity":1,"transform":[1,0,5])").c_str(),
           "invalid length 3, expected struct Transform2D with 6 elements"},
          {node_json(R"("visible":true,"opacity":1,"transform":[1,0,5,0,1,7,9,9])").c_str(),
           "invalid length 8, expected fewer elements in array"},
          {node_json(R"("visible":true,"opacity":1,"transform":{"a":1,"b":0,"tx":"5","c":0,"d":1,"ty":0})").c_str(),
           "invalid type: string \"5\", expected f64"},
          {node_json(R"("visible":true,"opacity":1,"transform_3d":[])").c_str(),
           "invalid length 0, expected struct Transform3D with 1 element"},
          {node_json(R"("visible":true,"opacity":1,"transform_3d":{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0]})")
               .c_str(),
           "invalid length 15, expected an array of length 16"},
          {node_json(R"("visible":true,"opacity":1,"transform_3d":{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1,0]})")
               .c_str(),
           "invalid length 17, expected fewer elements in array"},
          {node_json(R"("visible":true,"opacity":1,"transform_3d":{"matrix":{}})").c_str(),
           "invalid type: map, expected an array of length 16"},
      },
      [](const std::string& t) { return read_errors<SceneGraph>(t); });
}

// The projection text is pasted in unparsed, so the text reader sees its members in the order
// written. `nodes` is empty although `root_id` names "root"; the reader accepts that, which keeps
// the camera the one thing under test. The 5 is the fifteenth matrix element, the z translation.
std::string with_camera(const std::string& projection) {
  return R"({"nodes":{},"root_id":"root","camera":{"transform":{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,5,1]},)"
         R"("projection":)" +
         projection + "}}";
}

TEST(SceneJson, ProjectionMessages) {
  constexpr const char* ortho = R"({"width":1,"height":1,"near":0,"far":1})";
  // The body under the first key is complete, so reading it raises no other error before the
  // second key is met.
  const std::string both = std::string(R"({"Orthographic":)") + ortho + R"(,"Perspective":)" + ortho + "}";
  // With several members missing, the first in declaration order is named: a Perspective holding
  // just `aspect` and `near` reports `fov_y`, not `far`. A null inside a projection body is worded
  // "null", whereas a null projection, like null members elsewhere, is a "unit value". Variant and
  // member names are case-sensitive.
  expect_errors_of(
      {
          {with_camera(R"("Perspective")").c_str(), "invalid type: unit variant, expected struct variant"},
          {with_camera(R"("Fisheye")").c_str(), "unknown variant `Fisheye`, expected `Orthographic` or `Perspective`"},
          {with_camera(R"({"Fisheye":{}})").c_str(),
           "unknown variant `Fisheye`, expected `Orthographic` or `Perspective`"},
          {with_camera(both).c_str(), "invalid value: map, expected map with a single key"},
          {with_camera("{}").c_str(), "invalid value: map, expected map with a single key"},
          {with_camera("[1,2,3,4]").c_str(), "invalid type: sequence, expected string or map"},
          {with_camera("null").c_str(), "invalid type: unit value, expected string or map"},
          {with_camera("true").c_str(), "invalid type: boolean `true`, expected string or map"},
          {with_camera(R"({"Perspective":[1,2,3,4]})").c_str(), "invalid type: sequence, expected struct variant"},
          {with_camera(R"({"Perspective":{"fov_y":1,"aspect":1,"near":1}})").c_str(), "missing field `far`"},
          {with_camera(R"({"Perspective":{"aspect":1,"near":1}})").c_str(), "missing field `fov_y`"},
          {with_camera(R"({"Perspective":{"FOV_Y":1,"aspect":1,"near":1,"far":2}})").c_str(),
           "missing field `fov_y`"},
          {with_camera(R"({"Perspective":{"fov_y":1,"aspect":"16:9","near":1,"far":2}})").c_str(),
           "invalid type: string \"16:9\", expected f64"},
          {with_camera(R"({"Perspective":{"fov_y":null,"aspect":1,"near":1,"far":2}})").c_str(),
           "invalid type: null, expected f64"},
          {with_camera(R"({"Orthographic":{"width":1,"height":1,"near":0}})").c_str(), "missing field `far`"},
      },
      [](const std::string& t) { return read_errors<SceneGraph>(t); });

  // In a parsed value the members come sorted, so of two bad members the first key is reported.
  EXPECT_EQ(read_errors<SceneGraph>(with_camera(R"({"Perspective":{"near":"x","far":null,"fov_y":1,"aspect":1}})"))
                .tree,
            "invalid type: null, expected f64");
}

TEST(SceneJson, ProjectionBodies) {
  // The return type is deduced as Camera by value, so the result outlives the temporary scene it
  // is taken from. Dereferencing requires a camera, which with_camera always supplies.
  const auto read_proj = [](const std::string& text) {
    return *read_scene(json::parse(with_camera(text))).camera;
  };
  EXPECT_EQ(read_proj(R"({"Orthographic":{"far":1,"width":800,"near":-1,"height":600}})").projection,
            Projection(Projection::Orthographic{800, 600, -1, 1}));
  EXPECT_EQ(read_proj(R"({"Perspective":{"fov_y":0.8,"aspect":1.5,"near":0.1,"far":100,"zoom":"x"}})").projection,
            Projection(Projection::Perspective{0.8, 1.5, 0.1, 100}));
  // Ranges are not checked: a negative width, a zero height and near = 9 are kept as given. The
  // largest 64-bit integer has no exact double and rounds up to 2^64, about 1.8446744073709552e19.
  EXPECT_EQ(read_proj(R"({"Orthographic":{"width":-5,"height":0,"near":9,"far":18446744073709551615}})").projection,
            Projection(Projection::Orthographic{-5, 0, 9, 1.8446744073709552e19}));
  // Written back in declaration order.
  const Camera cam = read_proj(R"({"Perspective":{"far":100,"near":0.1,"aspect":1.5,"fov_y":0.8}})");
  // Generic members are sorted, so `aspect` comes first here, while the direct text below starts
  // with `fov_y`, although the input listed neither first.
  EXPECT_EQ(to_generic_value(cam.projection).dump(), R"({"Perspective":{"aspect":1.5,"far":100.0,"fov_y":0.8,"near":0.1}})");
  EXPECT_EQ(serial::write_json(cam.projection), R"({"Perspective":{"fov_y":0.8,"aspect":1.5,"near":0.1,"far":100.0}})");
  // Ties the matrix layout to the API: the translation occupies elements 12 to 14 of the flat
  // array, so 0, 0, 5 there equals translation(0, 0, 5).
  EXPECT_EQ(read_proj(R"({"Perspective":{"fov_y":1,"aspect":1,"near":1,"far":2}})").transform,
            Transform3D::translation(0, 0, 5));
}

TEST(SceneJson, PrimitiveMessages) {
  const std::string stroke = kStroke;
  // A primitive's body must be an object, though the records inside it, such as Color and the
  // stroke, may be arrays. Indices must fit u32, so 4294967295 would be the largest and 4294967296
  // is refused. They must also lie below the vertex count; one case puts `indices` before
  // `vertices`, so the check cannot be made until both are read. Messages list two variants with
  // "or" and longer sets with "one of".
  expect_errors_of(
      {
          {R"("Rect")", "invalid type: unit variant, expected struct variant"},
          {R"("Blob")", "unknown variant `Blob`, expected one of `Point`, `Line`, `Rect`, `Text`, `Polygon`, `Arc`, "
                        "`BezierPath`, `Mesh`, `Texture`"},
          {R"({"Rect":{"x":0,"y":0,"width":1,"height":1,"corner_radius":0},"Text":{}})",
           "invalid value: map, expected map with a single key"},
          {R"({"rect":{}})", "unknown variant `rect`, expected one of `Point`, `Line`, `Rect`, `Text`, `Polygon`, "
                             "`Arc`, `BezierPath`, `Mesh`, `Texture`"},
          {R"({"Rect":[0,0,1,1,null,null,0,null]})", "invalid type: sequence, expected struct variant"},
          {R"({"Rect":null})", "invalid type: unit value, expected struct variant"},
          {"5", "invalid type: integer `5`, expected string or map"},
          {"null", "invalid type: unit value, expected string or map"},
          {R"({"Rect":{"x":0,"y":0,"width":1,"height":1}})", "missing field `corner_radius`"},
          {R"({"Point":{"x":null,"y":0,"radius":1}})", "invalid type: unit value, expected f64"},
          {(R"({"Line":{"points":[],"stroke":)" + stroke + "}}").c_str(), "missing field `closed`"},
          {(R"({"Line":{"points":[],"closed":null,"stroke":)" + stroke + "}}").c_str(),
           "invalid type: unit value, expected a boolean"},
          {R"({"Line":{"points":[[1,2,3]],"closed":true}})", "invalid length 3, expected fewer elements in array"},
          {R"({"Line":{"points":[[1]],"closed":true}})", "invalid length 1, expected an array of length 2"},
          {R"({"Line":{"points":[5],"closed":true}})", "invalid type: integer `5`, expected an array of length 2"},
          {R"({"Point":{"x":0,"y":0,"radius":1,"fill":[1,0,0]}})",
           "invalid length 3, expected struct Color with 4 elements"},
          {R"({"Point":{"x":0,"y":0,"radius":1,"fill":[1,0,0,1,1]}})",
           "invalid length 5, expected fewer elements in array"},
          {R"({"Point":{"x":0,"y":0,"radius":1,"fill":"red"}})", "invalid type: string \"red\", expected struct Color"},
          {R"({"Point":{"x":0,"y":0,"radius":1,"stroke":{"color":[0,0,0,1],"width":1,"cap":"round","join":"Miter"}}})",
           "unknown variant `round`, expected one of `Butt`, `Round`, `Square`"},
          {R"({"Point":{"x":0,"y":0,"radius":1,"stroke":{"color":[0,0,0,1],"width":1,"cap":{"Round":1},"join":"Miter"}}})",
           "invalid type: integer `1`, expected unit"},
          {R"({"Point":{"x":0,"y":0,"radius":1,"stroke":[[0,0,0,1],1,"Butt",{"Miter":null,"Round":null}]}})",
           "invalid value: map, expected map with a single key"},
          {R"({"Point":{"x":0,"y":0,"radius":1,"stroke":[[0,0,0,1],1,"Butt",7]}})",
           "invalid type: integer `7`, expected string or map"},
          {R"({"Polygon":{"points":[],"fill":[0,0,0,1],"fill_rule":"evenodd"}})",
           "unknown variant `evenodd`, expected `EvenOdd` or `NonZero`"},
          {R"({"Polygon":{"points":[],"fill_rule":"EvenOdd"}})", "missing field `fill`"},
          {R"({"Text":{"x":0,"y":0,"content":"a","font_size":1,"color":[0,0,0,1],"anchor":"Middle","bold":true,"italic":false}})",
           "unknown variant `Middle`, expected one of `TopLeft`, `TopCenter`, `TopRight`, `CenterLeft`, `Center`, "
           "`CenterRight`, `BottomLeft`, `BottomCenter`, `BottomRight`"},
          {R"({"Texture":{"texture_id":"t","x":0,"y":0,"width":1,"height":1}})", "missing field `opacity`"},
          {R"({"Mesh":{"vertices":[],"indices":[-1]}})", "invalid value: integer `-1`, expected u32"},
          {R"({"Mesh":{"vertices":[],"indices":[4294967296]}})", "invalid value: integer `4294967296`, expected u32"},
          {R"({"Mesh":{"vertices":[],"indices":[1.5]}})", "invalid type: floating point `1.5`, expected u32"},
          {R"({"Mesh":{"indices":[0,1,3],"vertices":[[[0,0,0],[0,0,1],[1,1,1,1]],[[1,0,0],[0,0,1],[1,1,1,1]],
                                                    [[0,1,0],[0,0,1],[1,1,1,1]]]}})",
           "invalid value: integer `3`, expected a vertex index below 3"},
          {R"({"Mesh":{"vertices":[[[0,0,0],[0,0,1]]],"indices":[]}})",
           "invalid length 2, expected struct MeshVertex with 3 elements"},
          {R"({"BezierPath":{"start":[0,0],"segments":[{"cp1":[0,0],"cp2":[0,0]}],"fill_rule":"NonZero"}})",
           "missing field `end`"},
      },
      [](const std::string& t) { return read_errors<Primitive>(t); });

  // Enumerations also come as one-member objects with a null value.
  const Primitive p = serial::from_value<Primitive>(json::parse(
      R"({"Line":{"points":[[0,1]],"closed":false,"stroke":{"color":{"r":1,"g":0,"b":0,"a":1},"width":2,"cap":{"Square":null},"join":"Round"}}})"));
  // Shows that color as an object, cap as `{"Square":null}` and join as a plain string can be
  // mixed within one stroke.
  EXPECT_EQ(p.get_if<Primitive::Line>()->stroke, (StrokeStyle{{1, 0, 0, 1}, 2, LineCap::Square, LineJoin::Round}));
}

TEST(SceneJson, HostileScenesAreRefused) {
  // Builds root -> n1 -> ... -> n(length-1), so length counts levels with the root as the first.
  // With `doubled`, a node names its successor twice, which keeps the node count at length but
  // doubles the visits at each further level.
  const auto chain = [](int length, bool doubled) {
    json nodes = json::object();
    for (int i = 0; i < length; ++i) {
      const std::string id = i == 0 ? "root" : "n" + std::to_string(i);
      // Starts as an explicit empty array so that the last node writes `[]`; a default json value
      // would be null.
      json children = json::array();
      if (i + 1 < length) {
        children.push_back("n" + std::to_string(i + 1));
        if (doubled) children.push_back("n" + std::to_string(i + 1));
      }
      // The six numbers are the identity transform in array form, in the order a, b, tx, c, d, ty.
      nodes[id] = {{"id", id},           {"transform", {1, 0, 0, 0, 1, 0}}, {"primitives", json::array()},
                   {"children", children}, {"visible", true},                 {"opacity", 1}};
    }
    return json{{"nodes", nodes}, {"root_id", "root"}};
  };
  // Demands that both readers agree before returning one message, so the checks below need to name
  // the expected text just once.
  const auto error = [](const json& scene) {
    const Errors e = read_errors<SceneGraph>(scene.dump());
    EXPECT_EQ(e.tree, e.text);
    return e.tree;
  };

  // The limit is inclusive: 256 levels pass and the next length, 257, is refused.
  EXPECT_EQ(error(chain(256, false)), "ok");
  EXPECT_EQ(error(chain(257, false)), "scene graph is deeper than 256 levels");
  EXPECT_EQ(error(chain(3000, false)), "scene graph is deeper than 256 levels");
  // Sixty-four levels are within the depth limit, so the visit count decides. Visits grow as 1 + 2
  // + 4 + ..., which after 20 levels is 2^20 - 1 = 1048575 and already above 1000000; walking the
  // whole chain would take 2^64 - 1 visits from just 64 nodes.
  EXPECT_EQ(error(chain(64, true)), "scene graph expands to more than 1000000 node visits");

  json cyclic = chain(5, false);
  // Braces around one string make a one-element array. The path becomes root, n1, n2, n3, n4 and
  // then n2 again, and the message names the node that is entered a second time.
  cyclic["nodes"]["n4"]["children"] = {"n2"};
  EXPECT_EQ(error(cyclic), "scene graph has a cycle through node `n2`");
  json self = chain(1, false);
  self["nodes"]["root"]["children"] = {"root"};
  EXPECT_EQ(error(self), "scene graph has a cycle through node `root`");

  // A cycle among nodes the root does not reach is never flattened.
  json detached = chain(2, false);
  // Copying n1 gives a well-formed node whose `id` still says "n1"; the key "x" is what identifies
  // it. Nothing on the path from root to n1 refers to it, so its link to itself is accepted.
  detached["nodes"]["x"] = detached["nodes"]["n1"];
  detached["nodes"]["x"]["children"] = {"x"};
  EXPECT_EQ(error(detached), "ok");

  // With one vertex, 0 is the sole valid index, so the last entry, 1, is the first value out of
  // range. Reading it within a scene shows that the index check also applies to meshes held by
  // nodes.
  const std::string mesh = R"({"Mesh":{"vertices":[[[0,0,0],[0,0,1],[1,1,1,1]]],"indices":[0,0,1]}})";
  EXPECT_EQ(read_errors<SceneGraph>(with_primitive(mesh)).tree,
            "invalid value: integer `1`, expected a vertex index below 1");
}

}  // namespace
}  // namespace orvane::scene
