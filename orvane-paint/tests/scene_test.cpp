#include <gtest/gtest.h>

// Primitives are built from braces with their trailing optional fields left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>
#include <functional>
#include <map>
#include <cmath>
#include <thread>
#include <numbers>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/source.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/paint/plendra_compiler.hpp"
#include "orvane/paint/scene_interaction.hpp"
#include "orvane/paint/scene_painter.hpp"

namespace orvane::paint {
namespace {

using nlohmann::json;
using scene::Color;
using scene::Primitive;
using scene::SceneGraph;
using scene::SceneNode;
using scene::Transform2D;
namespace prim = scene::prim;

SceneGraph scene_of(std::vector<Primitive> prims, Transform2D t = {}, float opacity = 1.0f) {
  SceneGraph g;
  SceneNode n("n");
  n.transform = t;
  n.opacity = opacity;
  g.add_to_root(std::move(n).with_primitives(std::move(prims)));
  return g;
}

struct Painted {
  FrameHitMap map;
  std::vector<json> shapes;
};

// One headless frame painting the scene at `origin`; the journal's shapes and the hit map.
Painted paint(const SceneGraph& g, desktop::Vec2 origin = {10, 20}, SceneCamera camera = {}) {
  static desktop::HeadlessFrames h({400, 300});  // building the fonts takes most of a frame's time
  Painted out;
  h.run([&](desktop::Ui& ui) {
    auto p = ui.painter();
    out.map = paint_scene_tracked(p, g, origin, camera);
  });
  for (const auto& e : h.journal().entries()) out.shapes.push_back(json::parse(e));
  return out;
}

scene::StrokeStyle stroke(float w = 2) { return {Color::rgba(0, 0, 1, 1), w}; }

TEST(ScenePainterTest, Colours) {
  struct Case {
    Color in;
    desktop::Color32 out;
  };
  const Case cases[] = {{{0.5f, 0.5f, 0.5f, 1}, {127, 127, 127, 255}},
                        {{1.2f, -0.1f, 1, 1}, {255, 0, 255, 255}},
                        {{1, 1, 1, 0}, {0, 0, 0, 0}},
                        {{1, 0, 0, 0.5f}, {255, 0, 0, 127}},
                        {{NAN, 0, 0, 1}, {0, 0, 0, 255}},
                        {{0, 0, 1, NAN}, {0, 0, 0, 0}},
                        {{INFINITY, -INFINITY, -0.0f, 1}, {255, 0, 0, 255}}};
  for (const auto& c : cases) EXPECT_EQ(to_color32(c.in), c.out) << c.in.r << " " << c.in.a;
  // The four channels converted at once agree with the one-channel rule everywhere.
  for (int i = -2000; i <= 6000; ++i) {
    const float v = static_cast<float>(i) / 4000.0f;
    const Color in{v, 1.0f - v, v * 0.37f, v};
    const std::uint8_t a = channel_byte(v);
    const desktop::Color32 want = a == 0 ? desktop::Color32{0, 0, 0, 0}
                                         : desktop::Color32{channel_byte(in.r), channel_byte(in.g), channel_byte(in.b), a};
    ASSERT_EQ(to_color32(in), want) << v;
  }

  struct Fade {
    std::uint8_t alpha;
    float opacity;
    std::uint8_t out;
  };
  const Fade fades[] = {{255, 0.5f, 128}, {255, 0.25f, 64}, {255, 1.0f, 255}, {200, 1.5f, 200}, {255, 0.0f, 0},
                        {255, -1.0f, 0}};
  for (const auto& f : fades)
    EXPECT_EQ(with_opacity({9, 8, 7, f.alpha}, f.opacity), desktop::Color32(9, 8, 7, f.out)) << f.opacity;
}

TEST(ScenePainterTest, NodeOpacityFadesFillsNotStrokes) {
  SceneGraph g;
  SceneNode outer("outer");
  outer.opacity = 0.5f;
  outer.primitives.push_back(prim::Rect{0, 0, 10, 10, Color::rgba(1, 0, 0, 1), stroke()});
  outer.children.push_back(scene::NodeId::from("inner"));
  SceneNode inner("inner");
  inner.opacity = 0.5f;
  inner.primitives.push_back(prim::Rect{20, 0, 10, 10, Color::rgba(1, 0, 0, 1)});
  g.add_to_root(std::move(outer));
  g.nodes.emplace(inner.id, std::move(inner));
  auto p = paint(g);
  std::vector<json> fills, strokes;
  for (const auto& s : p.shapes) (s.contains("fill") ? fills : strokes).push_back(s);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0]["fill"], json::array({255, 0, 0, 128}));
  EXPECT_EQ(fills[1]["fill"], json::array({255, 0, 0, 64}));
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0]["stroke"], json::array({0, 0, 255, 255}));
  EXPECT_EQ(p.map.entries().size(), 2u);
}

// The scene is painted as its walk reaches each primitive: the same shapes, opacities and hit
// map as painting the flattened list entry by entry, on a nested tree with a shared node.
TEST(ScenePainterTest, WalkedPaintEqualsTheFlattenedListPainted) {
  SceneGraph g;
  SceneNode outer("outer");
  outer.opacity = 0.5f;
  outer.transform = Transform2D::translation(30, 5);
  outer.primitives = {prim::Rect{0, 0, 10, 10, Color::rgba(1, 0, 0, 1), stroke(), 0, "r"},
                      prim::Line{{{1, 1}}, stroke()},  // paints nothing, still counted
                      prim::Polygon{{{0, 0}, {8, 0}, {4, 6}}, Color::rgba(0, 1, 0, 0.8f), stroke(), {}, "tri"}};
  outer.children = {scene::NodeId::from("inner"), scene::NodeId::from("shared")};
  SceneNode inner("inner");
  inner.opacity = 0.5f;
  inner.transform = Transform2D{-1, 0, 50, 0, 2, 0};
  inner.primitives = {prim::Point{2, 3, 4, Color::rgba(0, 0, 1, 1), stroke(1), "p"}};
  inner.children = {scene::NodeId::from("shared")};
  SceneNode shared("shared");
  shared.opacity = 0.4f;
  prim::Text label;
  label.x = 3, label.y = 4, label.content = "shared", label.font_size = 12, label.color = Color::rgba(1, 1, 1, 1);
  label.data_id = "t";
  shared.primitives = {label};
  g.add_to_root(std::move(outer));
  for (SceneNode* n : {&inner, &shared}) g.nodes.emplace(n->id, std::move(*n));

  const Painted walked = paint(g);
  static desktop::HeadlessFrames h({400, 300});
  const desktop::Vec2 origin{10, 20};
  std::vector<FrameHitMap::Entry> listed_entries;
  h.run([&](desktop::Ui& ui) {
    auto p = ui.painter();
    const auto flat = g.flatten_with_opacity();
    for (std::size_t i = 0; i < flat.size(); ++i) {
      const scene::FlatPrimitiveWithOpacity& e = flat[i];
      if (auto r = paint_primitive(p, *e.primitive, e.world, origin, e.opacity)) {
        const std::string* data = e.primitive->data_id();
        listed_entries.push_back({*r, PixelProvenance{e.node_id->str(), data ? std::optional(*data) : std::nullopt, i,
                                                      e.world.apply(primitive_origin(*e.primitive))}});
      }
    }
  });
  std::vector<json> listed_shapes;
  for (const auto& e : h.journal().entries()) listed_shapes.push_back(json::parse(e));

  EXPECT_EQ(walked.shapes, listed_shapes);
  EXPECT_EQ(walked.map.entries(), listed_entries);
  ASSERT_EQ(listed_entries.size(), 5u);
  EXPECT_EQ(listed_entries[3].second.primitive_index, 4u);  // the shared text under the inner node
  EXPECT_EQ(walked.shapes.back()["color"], json::array({255, 255, 255, 51}));  // 0.5 × 0.4 of 255
}

TEST(ScenePainterTest, ShapesAndTheirBounds) {
  const double q = std::numbers::pi / 4;
  prim::Mesh mesh;
  mesh.vertices = {{{0, 0, 0}, {}, Color::rgba(1, 0, 0, 1)},
                   {{10, 0, 0}, {}, Color::rgba(0, 1, 0, 1)},
                   {{0, 10, 0}, {}, Color::rgba(0, 0, 1, 1)}};
  mesh.indices = {0, 1, 2, 0, 1, 7};  // the second triangle names a missing vertex
  prim::Texture tex;
  tex.x = 1, tex.y = 2, tex.width = 3, tex.height = 4, tex.opacity = 0.5f;
  auto bezier = [](int segments) {
    prim::BezierPath b;
    b.start = {0, 0};
    for (int i = 0; i < segments; ++i) b.segments.push_back({{i + 0.3, 5}, {i + 0.6, 5}, {i + 1.0, 0}});
    b.stroke = stroke(1);
    return b;
  };
  struct Case {
    const char* name;
    Primitive prim;
    std::optional<desktop::Rect> bounds;  // before the origin (10, 20) is added
    std::vector<json> shapes;             // checked fields of each journal entry, in order
  };
  const Case cases[] = {
      {"one-point line", prim::Line{{{1, 1}}, stroke()}, std::nullopt, {}},
      {"closed two-point line is open", prim::Line{{{0, 0}, {4, 3}}, stroke(), true}, desktop::Rect{{0, 0}, {4, 3}},
       {{{"kind", "path"}, {"closed", false}}}},
      {"closed triangle line", prim::Line{{{0, 0}, {4, 3}, {0, 3}}, stroke(), true}, desktop::Rect{{0, 0}, {4, 3}},
       {{{"kind", "path"}, {"closed", true}}}},
      {"two-point polygon", prim::Polygon{{{0, 0}, {1, 1}}, Color::rgba(1, 0, 0, 1)}, std::nullopt, {}},
      {"bare point still registers", prim::Point{5, 5, 3}, desktop::Rect{{2, 2}, {8, 8}}, {}},
      {"arc bounds leave out the centre", prim::Arc{0, 0, 10, q, 2 * q, Color::rgba(0, 1, 0, 1), stroke(1)},
       desktop::Rect{{0, 7.0710678f}, {7.0710678f, 10}},
       {{{"kind", "polygon"}}, {{"kind", "path"}, {"closed", false}}}},
      {"arc with neither fill nor stroke", prim::Arc{0, 0, 10, 0, q}, desktop::Rect{{7.0710678f, 0}, {10, 7.0710678f}}, {}},
      {"texture placeholder", tex, desktop::Rect{{1, 2}, {4, 6}},
       {{{"kind", "rect"}, {"fill", {180, 180, 180, 128}}},
        {{"kind", "rect"}, {"stroke", {160, 160, 160, 255}}, {"width", 1}}}},
      {"mesh drops a bad triangle", mesh, desktop::Rect{{0, 0}, {10, 10}}, {{{"kind", "mesh"}, {"triangles", 1}}}},
      {"empty mesh", prim::Mesh{}, std::nullopt, {}},
      {"path without segments", bezier(0), std::nullopt, {}},
      {"one bezier segment", bezier(1), desktop::Rect{{0, 0}, {1, 3.75f}}, {{{"kind", "path"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = paint(scene_of({c.prim}));
    if (!c.bounds) {
      EXPECT_TRUE(p.map.empty());
    } else {
      ASSERT_EQ(p.map.entries().size(), 1u);
      const desktop::Rect r = p.map.entries()[0].first;
      EXPECT_NEAR(r.min.x, c.bounds->min.x + 10, 1e-3);
      EXPECT_NEAR(r.min.y, c.bounds->min.y + 20, 1e-3);
      EXPECT_NEAR(r.max.x, c.bounds->max.x + 10, 1e-3);
      EXPECT_NEAR(r.max.y, c.bounds->max.y + 20, 1e-3);
    }
    ASSERT_EQ(p.shapes.size(), c.shapes.size());
    for (std::size_t i = 0; i < c.shapes.size(); ++i)
      for (const auto& [k, v] : c.shapes[i].items()) EXPECT_EQ(p.shapes[i][k], v) << k;
  }

  for (auto [segments, points] : {std::pair{1, 17u}, {3, 49u}}) {
    auto b = bezier(segments);
    b.fill = Color::rgba(1, 1, 0, 1);
    auto p = paint(scene_of({b}));
    ASSERT_EQ(p.shapes.size(), 2u);
    EXPECT_EQ(p.shapes[0]["kind"], "polygon");
    EXPECT_EQ(p.shapes[1]["points"].size(), points);
    EXPECT_EQ(p.shapes[1]["points"].back(), json::array({10 + segments, 20}));
  }
}

// A line of many points per pixel column paints the band they cover, column by column, joined
// from one column to the next: no fold of a stroke through them, which the kit draws with gaps.
TEST(ScenePainterTest, CrowdedLinesPaintTheirColumnEnvelope) {
  prim::Line line{{}, stroke(2), false, "series"};
  for (int i = 0; i < 20000; ++i) line.points.push_back({i * 0.01, i % 2 == 0 ? 0.0 : 50.0});
  const Painted p = paint(scene_of({Primitive{line}}), {10, 20});
  std::map<int, std::pair<double, double>> columns;  // left edge → top, bottom
  for (const json& s : p.shapes) {
    EXPECT_NE(s["kind"], "path") << s.dump();
    if (s["kind"] != "rect") continue;
    EXPECT_EQ(s["rect"][2].get<double>() - s["rect"][0].get<double>(), 1.0) << s.dump();
    columns[s["rect"][0].get<int>()] = {s["rect"][1].get<double>(), s["rect"][3].get<double>()};
  }
  ASSERT_EQ(columns.size(), 200u);
  EXPECT_EQ(columns.begin()->first, 10);
  for (const auto& [x, span] : columns) {
    EXPECT_LE(span.first, 19.0) << x;  // the stroke's half width beyond the highest point
    EXPECT_GE(span.second, 71.0) << x;
  }
}

TEST(ScenePainterTest, HitMapQueries) {
  // A one-point line paints nothing but still takes index 0.
  auto p = paint(scene_of({prim::Line{{{1, 1}}, stroke()},
                           prim::Rect{0, 0, 10, 10, Color::rgba(1, 0, 0, 1), {}, 0, "first"},
                           prim::Rect{5, 5, 10, 10, Color::rgba(0, 1, 0, 1), {}, 0, "second"}},
                          Transform2D::translation(100, 50)));
  ASSERT_EQ(p.map.entries().size(), 2u);
  EXPECT_EQ(p.map.entries()[0].second,
            (PixelProvenance{"n", "first", 1, {100, 50}}));
  struct Case {
    float x, y;
    const char* data_id;  // nullptr: nothing
  };
  const Case cases[] = {{112, 72, "first"},  {117, 77, "second"}, {120, 80, "second"},
                        {110, 70, "first"},  {125, 80, "second"}, {126, 80, nullptr},
                        {NAN, 72, nullptr},  {112, NAN, nullptr}, {0, 0, nullptr}};
  for (const auto& c : cases) {
    const PixelProvenance* hit = p.map.query(c.x, c.y);
    if (!c.data_id) {
      EXPECT_EQ(hit, nullptr) << c.x << "," << c.y;
    } else {
      ASSERT_NE(hit, nullptr) << c.x << "," << c.y;
      EXPECT_EQ(hit->data_id, c.data_id);
    }
  }

  // A mirrored rectangle is recorded with ordered bounds, so it can be hovered.
  auto mirrored = paint(scene_of({prim::Rect{0, 0, 10, 10, Color::rgba(1, 0, 0, 1), {}, 0, "m"}},
                                 Transform2D{-1, 0, 100, 0, 1, 0}));
  ASSERT_EQ(mirrored.map.entries().size(), 1u);
  EXPECT_EQ(mirrored.map.entries()[0].first, (desktop::Rect{{100, 20}, {110, 30}}));
  ASSERT_NE(mirrored.map.query(105, 25), nullptr);
  EXPECT_EQ(mirrored.map.entries()[0].second.world_position, (scene::Point2D{100, 0}));

  // Empty and invisible scenes record nothing.
  EXPECT_TRUE(paint(SceneGraph{}).map.empty());
  SceneGraph hidden = scene_of({prim::Point{1, 1, 1}});
  hidden.get_mut("root")->visible = false;
  auto h = paint(hidden);
  EXPECT_TRUE(h.map.empty());
  EXPECT_TRUE(h.shapes.empty());
}

// The map keeps ids compactly and builds provenance when asked: answers before and after the
// full list is built agree, an empty data id stays apart from none, and a refill forgets all.
TEST(ScenePainterTest, HitMapAnswersAgreeHoweverTheyAreAsked) {
  const PixelProvenance table[] = {{"a", "one", 0, {1, 2}}, {"a", std::nullopt, 1, {3, 4}},
                                   {"b", "", 2, {5, 6}},    {"a", "four", 4, {7, 8}}};
  FrameHitMap map;
  for (int i = 0; i < 4; ++i) map.register_entry({{i * 10.0f, 0}, {i * 10.0f + 5, 5}}, table[i]);
  std::vector<const PixelProvenance*> asked;
  for (int i = 0; i < 4; ++i) {
    asked.push_back(map.query(i * 10.0f + 1, 1));
    ASSERT_NE(asked.back(), nullptr);
    EXPECT_EQ(*asked.back(), table[i]);
    EXPECT_EQ(map.at(i).node_id, table[i].node_id);
    EXPECT_EQ(map.at(i).data_id, table[i].data_id);
  }
  EXPECT_EQ(map.query(2, 1), asked[0]);  // asked twice, one answer
  ASSERT_EQ(map.entries().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(map.entries()[i].second, table[i]);
    EXPECT_EQ(*asked[i], table[i]);  // earlier answers still hold
    EXPECT_EQ(*map.query(i * 10.0f + 1, 1), table[i]);
  }

  map.clear();
  EXPECT_EQ(map.query(1, 1), nullptr);
  map.register_entry({{0, 0}, {5, 5}}, {"c", "z", 9, {}});
  ASSERT_EQ(map.entries().size(), 1u);
  EXPECT_EQ(map.entries()[0].second, (PixelProvenance{"c", "z", 9, {}}));
  EXPECT_EQ(*map.query(1, 1), (PixelProvenance{"c", "z", 9, {}}));
}

// Readers on several threads share one map that nobody changes: the answers they build on
// demand are made once, under the map's own lock, and agree.
TEST(ScenePainterTest, HitMapReadersOnSeveralThreadsAgree) {
  FrameHitMap map;
  for (int i = 0; i < 200; ++i)
    map.register_entry({{i * 10.0f, 0}, {i * 10.0f + 5, 5}}, {"n" + std::to_string(i), "d", static_cast<std::uint64_t>(i), {}});
  const FrameHitMap& shared = map;
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const int at = (i * 7 + t * 13) % 200;
        const PixelProvenance* p = shared.query(at * 10.0f + 1, 1);
        if (!p || p->primitive_index != static_cast<std::uint64_t>(at)) ++wrong;
        if (t == 0 && i == 100 && shared.entries().size() != 200) ++wrong;
      }
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Entries keep 32-bit indices: the largest one reads back whole, a larger one is refused
// rather than cut, and the refusal leaves the map as it was.
TEST(ScenePainterTest, HitMapKeepsIndicesWholeOrRefusesThem) {
  FrameHitMap map;
  const std::string data = "d";
  map.add({{0, 0}, {5, 5}}, "n", &data, UINT32_MAX, {1, 2});
  EXPECT_THROW(map.add({{0, 0}, {9, 9}}, "m", &data, std::uint64_t{UINT32_MAX} + 1, {}), std::length_error);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.entries()[0].second, (PixelProvenance{"n", "d", UINT32_MAX, {1, 2}}));
  EXPECT_EQ(map.query(7, 7), nullptr);
  map.add({{0, 0}, {9, 9}}, "m", nullptr, 3, {});
  EXPECT_EQ(*map.query(7, 7), (PixelProvenance{"m", std::nullopt, 3, {}}));
}

TEST(ScenePainterTest, TransformsMovePositionsNotSizes) {
  prim::Text text;
  text.x = 10, text.y = 10, text.content = "Hi", text.font_size = 14, text.color = Color::rgba(1, 1, 1, 1);
  auto p = paint(scene_of({prim::Point{0, 0, 3, Color::rgba(1, 0, 0, 1)}, prim::Point{10, 0, 3, Color::rgba(1, 0, 0, 1)}, text},
                          Transform2D::scaling(2, 2)),
                 {0, 0});
  ASSERT_EQ(p.shapes.size(), 3u);
  EXPECT_EQ(p.shapes[0]["center"], json::array({0, 0}));
  EXPECT_EQ(p.shapes[1]["center"], json::array({20, 0}));
  EXPECT_EQ(p.shapes[1]["radius"], 3);
  EXPECT_EQ(p.shapes[2]["size"], 14);
  EXPECT_EQ(p.map.entries()[1].first, (desktop::Rect{{17, -3}, {23, 3}}));
}

TEST(ScenePainterTest, CameraMagnifiesPositionsAndSizes) {
  prim::Text text;
  text.x = 10, text.y = 10, text.content = "Hi", text.font_size = 7, text.color = Color::rgba(1, 1, 1, 1);
  prim::Rect box{0, 0, 10, 5, Color::rgba(0, 1, 0, 1), stroke(1.5f), 2, "box"};
  SceneGraph g = scene_of({prim::Point{5, 5, 3, Color::rgba(1, 0, 0, 1), {}, "dot"}, box, text},
                          Transform2D::translation(1, 1));
  auto p = paint(g, {10, 20}, SceneCamera{{100, 50}, 2});
  // screen = origin + pan + zoom × world: the dot's world centre (6, 6) lands at (122, 82).
  ASSERT_EQ(p.shapes.size(), 4u);
  EXPECT_EQ(p.shapes[0]["center"], json::array({122, 82}));
  EXPECT_EQ(p.shapes[0]["radius"], 6);
  EXPECT_EQ(p.shapes[1]["rounding"], 4);
  EXPECT_EQ(p.shapes[2]["width"], 3);
  EXPECT_EQ(p.shapes[3]["size"], 14);
  ASSERT_EQ(p.map.entries().size(), 3u);
  EXPECT_EQ(p.map.entries()[0].first, (desktop::Rect{{116, 76}, {128, 88}}));
  EXPECT_EQ(p.map.entries()[1].first, (desktop::Rect{{112, 72}, {132, 82}}));
  // Provenance stays in scene units: the camera is the viewer's, not the scene's.
  EXPECT_EQ(p.map.entries()[0].second.world_position, (scene::Point2D{6, 6}));
  // At zoom 1 and no pan the camera changes nothing.
  auto plain = paint(g), unit = paint(g, {10, 20}, SceneCamera{});
  EXPECT_EQ(plain.shapes, unit.shapes);
}

TEST(ScenePainterTest, WidgetPaintsAtItsOriginAndRefillsTheMap) {
  SceneGraph g = scene_of({prim::Rect{0, 0, 10, 10, Color::rgba(1, 0, 0, 1), {}, 0, "r"}});
  FrameHitMap map;
  map.register_entry({{0, 0}, {1000, 1000}}, {"stale"});
  desktop::HeadlessFrames h({400, 300});
  desktop::Rect area;
  h.run([&](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& inner) { area = SceneWidget{g, {200, 100}, &map}.show(inner).rect; });
  });
  EXPECT_EQ(area.size(), desktop::Vec2(200, 100));
  ASSERT_EQ(map.entries().size(), 1u);
  EXPECT_EQ(map.entries()[0].first, (desktop::Rect{area.min, area.min + desktop::Vec2(10, 10)}));
}

// A map kept from frame to frame, as the widget keeps it, holds after each change of the scene
// what a fresh map of the same frame holds, and the frame draws what a fresh painter draws.
TEST(ScenePainterTest, KeptMapFollowsEveryChangeOfTheScene) {
  SceneGraph g = scene_of({prim::Rect{0, 0, 10, 10, Color::rgba(1, 0, 0, 1), {}, 0, "r"},
                           prim::Point{30, 30, 4, Color::rgba(0, 1, 0, 1), {}, "p"},
                           prim::Text{50, 5, "label", 12, Color::rgba(0, 0, 0, 1)}});
  g.add_to_root(SceneNode("m").with_primitives({prim::Rect{60, 60, 5, 5, Color::rgba(0, 0, 1, 1), {}, 0, "q"}}));
  const auto shapes_n = [](SceneGraph& s) -> std::vector<Primitive>& { return s.get_mut("n")->primitives; };
  const std::pair<const char*, std::function<void(SceneGraph&)>> changes[] = {
      {"unchanged", [](SceneGraph&) {}},
      {"moved", [&](SceneGraph& s) { std::get<prim::Rect>(shapes_n(s)[0].value).x = 5; }},
      {"recoloured", [&](SceneGraph& s) { std::get<prim::Point>(shapes_n(s)[1].value).fill = Color::rgba(1, 1, 0, 1); }},
      {"data id renamed", [&](SceneGraph& s) { std::get<prim::Point>(shapes_n(s)[1].value).data_id = "p2"; }},
      {"added", [&](SceneGraph& s) { shapes_n(s).push_back(prim::Point{80, 80, 3, Color::rgba(0, 0, 0, 1), {}, "a"}); }},
      {"removed", [&](SceneGraph& s) { shapes_n(s).erase(shapes_n(s).begin()); }},
      {"node moved", [](SceneGraph& s) { s.get_mut("m")->transform = Transform2D::translation(7, 9); }},
      {"node removed", [](SceneGraph& s) { s.remove("m"); }},
      {"emptied", [&](SceneGraph& s) { shapes_n(s).clear(); }},
  };
  static desktop::HeadlessFrames h({400, 300});
  FrameHitMap kept;
  const auto frame = [&](FrameHitMap& map) {
    std::vector<json> shapes;
    h.run([&](desktop::Ui& ui) {
      auto p = ui.painter();
      paint_scene_tracked(p, g, {10, 20}, {}, map);
    });
    for (const auto& e : h.journal().entries()) shapes.push_back(json::parse(e));
    return shapes;
  };
  frame(kept);
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change(g);
    const auto drawn = frame(kept);
    FrameHitMap fresh;
    EXPECT_EQ(drawn, frame(fresh));
    EXPECT_EQ(kept.entries(), fresh.entries());
    for (const auto& [rect, provenance] : fresh.entries()) {
      const PixelProvenance* hit = kept.query(rect.center().x, rect.center().y);
      ASSERT_NE(hit, nullptr);
      EXPECT_EQ(*hit, *fresh.query(rect.center().x, rect.center().y));
    }
  }
}

// Without a journal the painter's common shapes go straight to the draw list: the frame holds
// the same vertices, indices and draw commands as one painted with the journal kept, on the
// whole window and inside a widget's smaller clip.
TEST(ScenePainterTest, DrawsTheSameWithoutAJournal) {
  const Color fill = Color::rgba(0.2f, 0.6f, 0.9f, 0.8f), clear = Color::rgba(1, 0, 0, 0);
  std::vector<scene::Point2D> wave;
  for (int i = 0; i < 3000; ++i) wave.push_back({i * 0.1, 100 + 20 * std::sin(i * 0.05)});
  prim::Line closed{{{5, 5}, {40, 10}, {20, 30}}, stroke(), true};
  const SceneGraph g = scene_of({
      prim::Point{30, 30, 4, fill, {}, "p"},
      prim::Point{50, 30, 6, fill, stroke()},
      prim::Point{70, 30, 6, clear, stroke(1)},
      prim::Rect{0, 0, 12, 8, fill, {}, 0, "r"},
      prim::Rect{20, 50, 30, 20, fill, stroke(), 4},
      prim::Rect{60, 50, 30, 20, clear, {}, 0},
      prim::Line{{{0, 90}, {10, 96}, {20, 90}}, stroke(1), false, "l"},
      prim::Line{{{0, 90}}, stroke(1)},
      closed,
      prim::Line{wave, stroke(1)},
      prim::Polygon{{{100, 10}, {110, 10}, {105, 19}}, fill, stroke(1), {}, "t"},
      prim::Polygon{{{120, 10}, {140, 10}, {130, 15}, {140, 30}, {120, 30}}, fill},
      prim::Polygon{{{150, 10}, {170, 10}, {170, 30}, {150, 30}}, clear, stroke(1)},
      prim::Arc{200, 50, 20, 0, 2, fill, stroke(1)},
      prim::Text{50, 5, "label", 12, Color::rgba(0, 0, 0, 1), {}, {}, {}, "x"},
  });
  const auto draw = [&](bool journal, bool widget) {
    desktop::HeadlessFrames h({400, 300});
    h.set_journal(journal);
    FrameHitMap map;
    h.run([&](desktop::Ui& ui) {
      if (widget) {
        ui.central_panel([&](desktop::Ui& inner) { SceneWidget{g, {150, 120}, &map}.show(inner); });
      } else {
        auto p = ui.painter();
        paint_scene_tracked(p, g, {10, 20}, {}, map);
      }
    });
    std::vector<std::string> lists;
    const ImDrawData* d = h.draw_data();
    for (int i = 0; i < d->CmdListsCount; ++i) {
      const ImDrawList* l = d->CmdLists[i];
      std::string bytes(reinterpret_cast<const char*>(l->VtxBuffer.Data), l->VtxBuffer.size_in_bytes());
      bytes.append(reinterpret_cast<const char*>(l->IdxBuffer.Data), l->IdxBuffer.size_in_bytes());
      for (const ImDrawCmd& c : l->CmdBuffer) {
        const float cmd[] = {c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w, static_cast<float>(c.ElemCount),
                             static_cast<float>(c.IdxOffset), static_cast<float>(c.VtxOffset)};
        bytes.append(reinterpret_cast<const char*>(cmd), sizeof(cmd));
      }
      lists.push_back(std::move(bytes));
    }
    return std::pair(lists, map.entries());
  };
  for (const bool widget : {false, true}) {
    SCOPED_TRACE(widget ? "widget" : "window");
    const auto with = draw(true, widget), without = draw(false, widget);
    EXPECT_FALSE(with.second.empty());
    EXPECT_EQ(with.second, without.second);
    ASSERT_EQ(with.first.size(), without.first.size());
    for (std::size_t i = 0; i < with.first.size(); ++i) EXPECT_TRUE(with.first[i] == without.first[i]) << "list " << i;
  }
}

// A chart drawn for a white page, on a dark card: its black texts and grey axes take the
// interface's inks, its grey texts too; data marks, coloured lines and coloured texts that already
// read keep their colours.
TEST(ScenePainterTest, InkMakesPageTextsAndAxesReadOnTheSurface) {
  const desktop::Color32 card{25, 25, 25, 255};
  const SceneInk ink = ink_for(card, {240, 240, 245, 255});
  EXPECT_GE(contrast_ratio(ink.text, card), 4.5);
  EXPECT_GE(contrast_ratio(ink.axis, card), 4.5);
  const Color black = Color::rgba(0, 0, 0, 1), near_black = Color::rgba(0.01f, 0.01f, 0.01f, 1);
  const SceneGraph g = scene_of({
      prim::Text{0, 0, "title", 12, black},
      prim::Text{0, 20, "missing", 12, Color::rgba(0.3f, 0.3f, 0.3f, 1)},
      prim::Text{0, 40, "light", 12, Color::rgba(0.9f, 0.9f, 0.9f, 1)},
      prim::Text{0, 60, "orange", 12, Color::rgba(1.0f, 0.7f, 0.3f, 1)},
      prim::Line{{{0, 0}, {10, 0}}, {near_black, 1}},                 // an axis
      prim::Line{{{0, 0}, {10, 5}}, {near_black, 1}, false, "series"},  // a series, named
      prim::Line{{{0, 0}, {10, 9}}, {Color::rgba(0.1f, 0.1f, 0.6f, 1), 1}},
      prim::Rect{0, 0, 5, 5, black},
  });
  desktop::HeadlessFrames h({400, 300});
  h.run([&](desktop::Ui& ui) {
    auto p = ui.painter();
    paint_scene(p, g, {0, 0}, {}, &ink);
  });
  std::vector<json> shapes;
  for (const auto& e : h.journal().entries()) shapes.push_back(json::parse(e));
  const auto rgba = [](desktop::Color32 c) { return json::array({c.r, c.g, c.b, c.a}); };
  ASSERT_EQ(shapes.size(), 8u);
  EXPECT_EQ(shapes[0]["color"], rgba(ink.text));
  EXPECT_EQ(shapes[1]["color"], rgba(ink.text));
  EXPECT_EQ(shapes[2]["color"], rgba(ink.text));
  EXPECT_EQ(shapes[3]["color"], json::array({255, 178, 76, 255}));
  EXPECT_EQ(shapes[4]["stroke"], rgba(ink.axis));
  EXPECT_EQ(shapes[5]["stroke"], json::array({2, 2, 2, 255}));
  EXPECT_EQ(shapes[6]["stroke"], json::array({25, 25, 153, 255}));
  EXPECT_EQ(shapes[7]["fill"], json::array({0, 0, 0, 255}));

  // On a chart's own backgrounds: the white page a compiler lays is not painted, so its texts
  // are read on the surface; a dark page of its own (a dark domain's panel) is what its texts are
  // read on, while a text beside it is read on the surface.
  const desktop::Color32 light{235, 235, 240, 255};
  const SceneInk on_light = ink_for(light, {20, 20, 25, 255});
  const Color page_dark = Color::rgba(0.06f, 0.05f, 0.08f, 1), grey = Color::rgba(0.4f, 0.4f, 0.4f, 1);
  struct Case {
    const char* what;
    const SceneInk& ink;
    Color page;
    std::optional<desktop::Color32> page_drawn;  // none: the surface shows
    desktop::Color32 inside, beside;
  } cases[] = {
      {"white page, dark card", ink, Color::rgba(0.97f, 0.97f, 0.97f, 1), std::nullopt, ink.text, ink.text},
      {"white page, light card", on_light, Color::rgba(1, 1, 1, 1), std::nullopt, on_light.text, on_light.text},
      {"dark page, light card", on_light, page_dark, desktop::Color32{15, 12, 20, 255},
       ink_for({15, 12, 20, 255}, on_light.text).text, on_light.text},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const SceneGraph paged = scene_of({prim::Rect{0, 0, 100, 100, k.page}, prim::Text{10, 10, "on page", 12, black},
                                       prim::Text{10, 150, "beside", 12, black}, prim::Text{10, 170, "grey", 12, grey}});
    h.run([&](desktop::Ui& ui) {
      auto p = ui.painter();
      paint_scene(p, paged, {0, 0}, {}, &k.ink);
    });
    std::vector<json> drawn;
    for (const auto& e : h.journal().entries()) drawn.push_back(json::parse(e));
    if (k.page_drawn) {
      ASSERT_FALSE(drawn.empty());
      EXPECT_EQ(drawn.front()["fill"], rgba(*k.page_drawn));
      drawn.erase(drawn.begin());
    }
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0]["color"], rgba(k.inside));
    EXPECT_EQ(drawn[1]["color"], rgba(k.beside));
    for (const auto& d : drawn) {
      const desktop::Color32 under = d == drawn[0] ? k.page_drawn.value_or(k.ink.surface) : k.ink.surface;
      EXPECT_GE(contrast_ratio({d["color"][0], d["color"][1], d["color"][2], 255}, under), 4.5) << d.dump();
    }
  }

  // On a light surface the interface's light text would not read: the ink is black.
  EXPECT_EQ(ink_for({245, 245, 250, 255}, {240, 240, 245, 255}).text, (desktop::Color32{0, 0, 0, 255}));
}

// A chart shown smaller than it was laid out for: its texts keep a size that reads, and a label
// that would overprint an earlier one of its node is left out (every other tick), while labels
// of another node and data labels stay. Without an ink (the compilers' own size) nothing changes.
TEST(ScenePainterTest, InkedChartsKeepTheirLabelsLegibleAndApart) {
  const desktop::Color32 card{25, 25, 25, 255};
  const SceneInk ink = ink_for(card, {240, 240, 245, 255});
  std::vector<Primitive> ticks;
  for (int i = 0; i < 6; ++i)
    ticks.push_back(prim::Text{8.0 * i, 0, std::to_string(i * 10), 6, Color::rgba(0, 0, 0, 1), scene::AnchorPoint::TopCenter});
  ticks.push_back(prim::Text{8, 0, "named", 6, Color::rgba(0, 0, 0, 1), scene::AnchorPoint::TopCenter, false, false, "row-1"});
  SceneGraph g = scene_of(std::move(ticks));
  g.add_to_root(SceneNode("other").with_primitive(prim::Text{0, 0, "other", 6, Color::rgba(0, 0, 0, 1)}));
  for (const bool inked : {true, false}) {
    SCOPED_TRACE(inked ? "inked" : "plain");
    desktop::HeadlessFrames h({400, 300});
    h.run([&](desktop::Ui& ui) {
      auto p = ui.painter();
      paint_scene(p, g, {50, 50}, {}, inked ? &ink : nullptr);
    });
    std::vector<std::string> shown;
    std::vector<json> rects;
    for (const auto& e : h.journal().entries()) {
      const json j = json::parse(e);
      shown.push_back(j["text"]);
      if (inked) {
        EXPECT_GE(j["size"].get<float>(), 10.0f) << j.dump();
      }
      if (inked && j["text"] != "named" && j["text"] != "other") {
        for (const auto& r : rects)
          EXPECT_FALSE(j["rect"][0] < r[2] && r[0] < j["rect"][2] && j["rect"][1] < r[3] && r[1] < j["rect"][3]) << j.dump();
        rects.push_back(j["rect"]);
      }
    }
    if (inked) {
      EXPECT_EQ(shown, (std::vector<std::string>{"0", "20", "40", "named", "other"}));
    } else {
      EXPECT_EQ(shown, (std::vector<std::string>{"0", "10", "20", "30", "40", "50", "named", "other"}));
    }
  }
}

// A dashboard's panel shown at a third of its size: its centred title, enlarged to a size that
// reads, stays inside the panel's frame rather than over its top line, and a chart text of the
// panel's content that would overprint the title is left out; one clear of it stays.
TEST(ScenePainterTest, InkedPanelTitlesStayInsideTheirFrames) {
  const desktop::Color32 card{25, 25, 25, 255};
  const SceneInk ink = ink_for(card, {240, 240, 245, 255});
  SceneGraph g;
  g.add_to_root(SceneNode("panel").with_primitives(
      {prim::Rect{0, 0, 400, 300, Color::rgba(0.2f, 0.2f, 0.25f, 1), stroke(1), 4},
       prim::Text{200, 16, "Fruit sold", 13, Color::rgba(0, 0, 0, 1), scene::AnchorPoint::Center}}));
  SceneNode content("content");
  content.transform = Transform2D::translation(0, 30);
  g.add_node(std::move(content).with_primitives(
                 {prim::Text{200, 4, "[kg]", 8, Color::rgba(0, 0, 0, 1), scene::AnchorPoint::BottomCenter},
                  prim::Text{200, 200, "apple", 8, Color::rgba(0, 0, 0, 1), scene::AnchorPoint::TopCenter}}),
             "panel");
  desktop::HeadlessFrames h({400, 300});
  h.run([&](desktop::Ui& ui) {
    auto p = ui.painter();
    paint_scene(p, g, {10, 10}, SceneCamera{{}, 0.3f}, &ink);
  });
  std::vector<json> texts;
  std::optional<json> frame;
  for (const auto& e : h.journal().entries()) {
    const json j = json::parse(e);
    if (j["kind"] == "text") texts.push_back(j);
    else if (j.contains("stroke")) frame = j["rect"];
  }
  ASSERT_TRUE(frame);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]["text"], "Fruit sold");
  EXPECT_EQ(texts[1]["text"], "apple");
  const json& t = texts[0]["rect"];
  EXPECT_GT(t[1].get<float>(), (*frame)[1].get<float>() + 1) << t.dump() << frame->dump();
  EXPECT_GT(t[0].get<float>(), (*frame)[0].get<float>());
  EXPECT_LT(t[2].get<float>(), (*frame)[2].get<float>());
  EXPECT_GE(texts[0]["size"].get<float>(), 10.0f);
}

// A scene's declared extent, an orthographic camera, is shown whole and centred in any area.
TEST(ScenePainterTest, FitCameraShowsTheDeclaredExtent) {
  SceneGraph g = scene_of({prim::Rect{100, 50, 200, 100, Color::rgba(1, 0, 0, 1)}});
  EXPECT_EQ(fit_camera(g, {400, 400}).zoom, 1.0f) << "no extent declared: as it is";
  scene::Camera c;
  c.projection = scene::Projection::Orthographic{200, 100, -1, 1};
  c.transform.matrix[12] = 200;
  c.transform.matrix[13] = 100;
  g.camera = c;
  struct Case {
    desktop::Vec2 area;
    float zoom;
  };
  for (const Case& k : {Case{{400, 400}, 2.0f}, Case{{100, 400}, 0.5f}, Case{{800, 200}, 2.0f}}) {
    const SceneCamera f = fit_camera(g, k.area);
    EXPECT_FLOAT_EQ(f.zoom, k.zoom);
    // The extent's centre lands on the area's centre.
    EXPECT_FLOAT_EQ(f.pan.x + 200 * f.zoom, k.area.x / 2);
    EXPECT_FLOAT_EQ(f.pan.y + 100 * f.zoom, k.area.y / 2);
  }
  const SceneCamera view = compose(fit_camera(g, {400, 400}), SceneCamera{{10, 0}, 2.0f});
  EXPECT_FLOAT_EQ(view.zoom, 4.0f);
  EXPECT_FLOAT_EQ(view.pan.x, 10 + 2 * (200 - 400));
  // An empty or not finite extent leaves the scene as it is.
  for (double w : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    std::get<scene::Projection::Orthographic>(g.camera->projection.kind).width = w;
    EXPECT_EQ(fit_camera(g, {400, 400}).zoom, 1.0f) << w;
  }
}

// One view of a scene in a frame.
struct ViewFrame {
  const SceneGraph* scene;
  desktop::Rect view;
  SceneCamera camera{};
};
// The last frame's shapes, painted on a thread that never painted before.
std::vector<json> last_frame(const std::vector<ViewFrame>& frames) {
  std::vector<json> shapes;
  std::thread([&] {
    desktop::HeadlessFrames h({400, 300});
    for (const ViewFrame& f : frames)
      h.run([&](desktop::Ui& ui) {
        ui.central_panel([&](desktop::Ui& inner) {
          auto p = inner.painter(f.view);
          paint_scene(p, *f.scene, f.view.min, f.camera);
        });
      });
    for (const auto& e : h.journal().entries()) shapes.push_back(json::parse(e));
  }).join();
  return shapes;
}

// A dense scene's small dots are left out where they would change no pixel, judged by what the
// painter learnt of the pixels in this frame only: a frame after another scene, view or zoom
// paints what a painter that never painted before paints.
TEST(ScenePainterTest, DenseScenePaintsAlikeWhateverWasPaintedBefore) {
  // Small opaque dots of two colours, several on a pixel, some pixels shared by the two scenes;
  // in one of them a short line now and then, after which nothing is known of the pixels.
  const auto dots = [](int n, double step, double shift, int line_every) {
    std::vector<Primitive> prims;
    for (int i = 0; i < n; ++i) {
      const double x = shift + step * (i % 150), y = shift + step * (i / 150);
      if (line_every && i % line_every == 0) prims.push_back(prim::Line{{{x, y}, {x + 1, y}}, stroke(1)});
      else prims.push_back(prim::Point{x, y, 1.0, i % 3 ? Color::rgba(1, 0, 0, 1) : Color::rgba(0, 1, 0, 1)});
    }
    return scene_of(std::move(prims));
  };
  const SceneGraph a = dots(6000, 0.7, 0, 0), b = dots(5000, 0.9, 0.5, 13);
  const desktop::Rect whole{{0, 0}, {400, 300}}, part{{30, 20}, {250, 200}};
  struct Case {
    const char* name;
    ViewFrame before, after;
  };
  const Case cases[] = {
      {"the same scene again", {&a, whole}, {&a, whole}},
      {"another scene", {&a, whole}, {&b, whole}},
      {"a smaller view", {&a, whole}, {&a, part}},
      {"a larger view", {&b, part}, {&b, whole}},
      {"zoomed in", {&a, whole}, {&a, whole, {{-10, 5}, 2.0f}}},
      {"zoomed out", {&b, whole, {{0, 0}, 1.5f}}, {&b, whole, {{3, 0}, 0.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> fresh = last_frame({c.after});
    ASSERT_GT(fresh.size(), 1000u);
    EXPECT_EQ(last_frame({c.before, c.after}), fresh);
  }
}

// In a dense scene a larger circle is left out only where the same one, on the same pixel, was
// painted since anything else was; a circle one pixel beside it, after a dot, is painted.
TEST(ScenePainterTest, DenseSceneLeavesOutOnlyTheCirclesItRepeats) {
  const Color red = Color::rgba(1, 0, 0, 1);
  std::vector<Primitive> prims{prim::Point{100.3, 100.3, 6.0, red}, prim::Point{100.7, 100.6, 6.0, red},  // a repeat
                               prim::Point{300, 200, 1.0, red}, prim::Point{101.5, 100.5, 6.0, red}};
  // Dots outside the view make the scene a dense one.
  for (int i = 0; i < 5000; ++i) prims.push_back(prim::Point{-1000.0 - i, -1000, 1.0, red});
  const SceneGraph g = scene_of(std::move(prims));
  const std::vector<json> shapes = last_frame({{&g, {{0, 0}, {400, 300}}}});
  std::vector<std::pair<std::string, json>> painted;
  for (const json& e : shapes) painted.emplace_back(e["kind"], e.contains("center") ? e["center"] : e["rect"]);
  ASSERT_EQ(painted.size(), 3u) << json(shapes).dump();
  EXPECT_EQ(painted[0], (std::pair<std::string, json>{"circle", json::array({100.3, 100.3})}));
  EXPECT_EQ(painted[1].first, "rect");
  EXPECT_EQ(painted[2], (std::pair<std::string, json>{"circle", json::array({101.5, 100.5})}));
}

TEST(SceneInteractionTest, SelectionToggles) {
  SceneInteractionState s;
  s.hovered_data_id = "h";
  s.clear_selection();
  EXPECT_EQ(s.hovered_data_id, "h");
  EXPECT_TRUE(s.toggle_selection("a"));
  EXPECT_EQ(s.selected, std::vector<std::string>{"a"});
  EXPECT_FALSE(s.is_selected("A"));
  EXPECT_TRUE(s.toggle_selection("b"));
  EXPECT_FALSE(s.toggle_selection("a"));
  EXPECT_EQ(s.selected, std::vector<std::string>{"b"});
  EXPECT_TRUE(s.is_selected("b"));
}

TEST(SceneInteractionTest, ZoomAt) {
  struct Case {
    ViewCamera before;
    desktop::Vec2 anchor;
    float factor;
    ViewCamera after;
  };
  const Case cases[] = {
      {{{0, 0}, 1.0f}, {100, 100}, 2.0f, {{-100, -100}, 2.0f}},
      {{{20, 0}, 40.0f}, {100, 100}, 2.0f, {{0, -25}, 50.0f}},  // clamped: offset × 1.25, not 2
      {{{7, 9}, 0.1f}, {100, 100}, 0.5f, {{7, 9}, 0.1f}},
      {{{7, 9}, 50.0f}, {100, 100}, 3.0f, {{7, 9}, 50.0f}},
      {{{7, 9}, 2.0f}, {100, 100}, NAN, {{7, 9}, 2.0f}},
      {{{0, 0}, 1.0f}, {50, 50}, 0.5f, {{25, 25}, 0.5f}},
  };
  for (const auto& c : cases) {
    ViewCamera cam = c.before;
    cam.zoom_at(c.anchor.x, c.anchor.y, c.factor);
    EXPECT_FLOAT_EQ(cam.zoom, c.after.zoom) << c.before.zoom << " x" << c.factor;
    EXPECT_FLOAT_EQ(cam.pan.x, c.after.pan.x) << c.before.zoom << " x" << c.factor;
    EXPECT_FLOAT_EQ(cam.pan.y, c.after.pan.y) << c.before.zoom << " x" << c.factor;
  }
}

TEST(PlendraCompilerTest, CompilesShapes) {
  auto text_of = [](const SceneGraph& g) {
    auto out = PlendraCompiler{}.compile(g);
    const auto* d = out.get_if<render::ModalityOutput::Description>();
    return d ? std::string(d->bytes.view()) : std::string("<not a description>");
  };
  prim::Texture tex;
  EXPECT_EQ(text_of(SceneGraph{}), "[]");
  EXPECT_EQ(text_of(scene_of({prim::Arc{0, 0, 5, 0, 1}, tex})), "[]");

  // Full colours even at opacity 0; positions mapped, sizes kept.
  const SceneGraph g = scene_of(
      {prim::Point{1, 2, 3, Color::rgba(0.5f, 1.2f, -0.1f, 1)},
       prim::Rect{0, 0, -10, 5, {}, scene::StrokeStyle{Color::rgba(1, 0, 0, 1), 2}, 4},
       prim::Line{{}, stroke(1), true}},
      Transform2D::scaling(2, 2), 0.0f);
  const auto shapes = PlendraCompiler{}.compile_primitives(g);
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(std::get<shape::Circle>(shapes[0].value), (shape::Circle{2, 4, 3, {127, 255, 0, 255}, 0, {0, 0, 0, 0}}));
  const auto& r = std::get<shape::Rect>(shapes[1].value);
  EXPECT_GT(r.min[0], r.max[0]);
  EXPECT_EQ(r, (shape::Rect{{0, 0}, {-20, 10}, {0, 0, 0, 0}, 2, {255, 0, 0, 255}, 4}));
  EXPECT_EQ(text_of(g),
            R"([{"Circle":{"cx":2.0,"cy":4.0,"radius":3.0,"fill":[127,255,0,255],"stroke_width":0.0,)"
            R"("stroke_color":[0,0,0,0]}},{"Rect":{"min":[0.0,0.0],"max":[-20.0,10.0],"fill":[0,0,0,0],)"
            R"("stroke_width":2.0,"stroke_color":[255,0,0,255],"corner_radius":4.0}},)"
            R"({"Line":{"points":[],"stroke_width":1.0,"stroke_color":[0,0,255,255],"closed":true}}])");

  SceneGraph hidden = g;
  hidden.get_mut("n")->visible = false;
  EXPECT_EQ(text_of(hidden), "[]");
}

TEST(PlendraCompilerTest, ReadsItsJsonBack) {
  prim::Text t;
  t.x = 0.1, t.content = "é \"q\"", t.font_size = 12.5, t.color = Color::rgba(0, 0, 0, 1), t.bold = true;
  const SceneGraph g = scene_of({t, prim::Polygon{{{0, 0}, {1, 0}, {0, 1}}, Color::rgba(0, 1, 0, 1), stroke(0.25f)},
                                 prim::Line{{{0.1, 0.2}, {3, 4}}, stroke()}});
  const auto shapes = PlendraCompiler{}.compile_primitives(g);
  EXPECT_EQ(read_shapes_json(write_shapes_json(shapes)), shapes);
  EXPECT_TRUE(read_shapes_json(" [ ] ").empty());

  struct Bad {
    const char* text;
    const char* expected;
  };
  const Bad bad[] = {
      {"[3]", "enum PlendraShapeDesc"},
      {R"(["Circle"])", "enum PlendraShapeDesc"},
      {R"([{"Square":{}}])", "unknown variant `Square`"},
      {R"([{"Circle":5}])", "struct variant PlendraShapeDesc::Circle"},
      {R"([{"Polygon":[]}])", "struct variant PlendraShapeDesc::Polygon"},
      {R"([{"Rect":{"min":[0,0]}}])", "missing field `max`"},
      {R"([{"Circle":{"cx":0,"cy":0,"radius":1,"fill":[0,0,0,256],"stroke_width":0,"stroke_color":[0,0,0,0]}}])", "u8"},
      {R"([{"Line":{"points":[[1]],"stroke_width":0,"stroke_color":[0,0,0,0],"closed":false}}])", "point"},
      {"[", "EOF"},
  };
  for (const auto& b : bad) {
    try {
      read_shapes_json(b.text);
      ADD_FAILURE() << b.text << " was accepted";
    } catch (const core::serial::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(b.expected), std::string::npos) << b.text << ": " << e.what();
    }
  }
  std::string deep(200, '[');
  EXPECT_THROW(read_shapes_json(deep + std::string(200, ']')), core::serial::ReadError);
}

}  // namespace
}  // namespace orvane::paint
