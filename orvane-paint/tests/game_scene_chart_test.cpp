/*
 * Checks how a free-form JSON scene becomes a picture. The first half sends scenes through the
 * chart dispatch, which picks a narrative or a game frame from the keys present, and reads the
 * result from the journal. The second half mostly calls the game frame's painting functions on a
 * canvas of known size and compares positions against the view mapping used in that same frame.
 * All cases share one window, so every helper copies the journal out before the next frame
 * replaces it. Shapes are usually identified by their exact fill colour, so the colours in the
 * test data are chosen to be distinct.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/paint/charts.hpp"
#include "orvane/paint/game_scene_chart.hpp"

namespace orvane::paint {
namespace {

using desktop::Color32;
using desktop::HeadlessFrames;
using desktop::Rect;
using desktop::Ui;
using nlohmann::json;

json col(Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }

// One window for all cases: building its font atlas is the slow part of a case.
HeadlessFrames& frames() {
  // Built on first use and kept for all tests, so anything the window remembers between frames
  // carries over from case to case.
  static HeadlessFrames h;
  return h;
}

Color32 panel_surface{0, 0, 0, 255};  // under the last frame's texts

// The journal of one frame drawing the channel through the chart dispatch.
std::vector<json> paint(const json& scene, const char* label = "g") {
  types::DataBinding::GameScene b{"", label, types::JsonValue(scene)};
  HeadlessFrames& h = frames();
  h.run([&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      // Kept for the contrast checks, which need the colour behind the texts. If the panel reports
      // no surface, the former value stays.
      panel_surface = ui.surface().value_or(panel_surface);
      draw_channel(ui, b, std::nullopt);
    });
  });
  std::vector<json> out;
  for (const auto& e : h.journal().entries()) out.push_back(json::parse(e));
  return out;
}
// Compares by JSON equality, so an integer matches the same number written as a float. Paint order
// is kept, which lets callers index the result.
std::vector<json> with(const std::vector<json>& j, const char* key, const json& value) {
  std::vector<json> out;
  for (const auto& e : j)
    if (e.contains(key) && e[key] == value) out.push_back(e);
  return out;
}
std::vector<std::string> texts(const std::vector<json>& j) {
  std::vector<std::string> out;
  for (const auto& e : j)
    if (e["kind"] == "text") out.push_back(e["text"]);
  return out;
}
bool has_text(const std::vector<json>& j, std::string_view t) {
  for (const auto& s : texts(j))
    if (s == t) return true;
  return false;
}
// The journal stores a rect as its two corners, left, top, right and bottom, not as a position and
// a size.
Rect rect_of(const json& e) { return {{e["rect"][0], e["rect"][1]}, {e["rect"][2], e["rect"][3]}}; }
desktop::Vec2 vec(const json& p) { return {p[0].get<float>(), p[1].get<float>()}; }

TEST(GameSceneChartTest, FormAndKindFollowTheKeys) {
  // A known scene_type decides the kind first, even against the other keys: "exploration_map" wins
  // over choices. An unknown one, such as "Combat" with a capital, is ignored, and then the keys
  // decide: placed entities or terrain mean combat, choices mean dialogue, anything else is
  // narration. The grid needs at least one entity with a position. In this notation a list of key
  // and value pairs becomes an object and other lists become arrays, so an empty array has to be
  // spelled out.
  const struct {
    json scene;
    const char* title;  // first text drawn
    bool grid;
  } cases[] = {
      {{{"node", "intro"}}, "\U0001F4D6 g", false},
      {{{"description", "d"}, {"choices", {"go"}}}, "\U0001F4AC g", false},
      {{{"description", "d"}, {"choices", {"go"}}, {"scene_type", "exploration_map"}}, "\U0001F5FA\uFE0F g", false},
      {{{"npcs", json::array()}, {"terrain", {1}}}, "\u2694\uFE0F g", false},
      {{{"npcs", json::array()}, {"terrain", {1}}, {"entities", {{{"position", {0, 0}}}}}}, "\u2694\uFE0F g", true},
      {{{"node", "n"}, {"entities", {{{"position", {0, 0}}}}}}, "\u2694\uFE0F g", true},
      {{{"node", "n"}, {"entities", {7}}}, "\U0001F4D6 g", false},  // a bare value places nobody
      {{{"node", "n"}, {"scene_type", "Combat"}, {"choices", {"a"}}}, "\U0001F4AC g", false},
      {{{"node", "n"}, {"scene_type", "narration_stream"}, {"terrain", {1}}}, "\U0001F4D6 g", false},
      // Without "description", "node" and "npcs" it is a game frame, whatever else it holds.
      {{{"choices", {"a"}}, {"scene_type", "dialogue"}}, "\U0001F3AE g", false},
      {{{"tilemap", {{"dimensions", {1, 1}}, {"tile_size", {1, 1}}, {"tiles", {{{"tile_type", 0}}}}}}}, "\U0001F3AE g", false},
  };
  for (const auto& c : cases) {
    auto j = paint(c.scene);
    auto t = texts(j);
    ASSERT_FALSE(t.empty()) << c.scene;
    EXPECT_EQ(t[0], c.title) << c.scene;
    EXPECT_EQ(has_text(j, "\u2694\uFE0F Combat Grid"), c.grid) << c.scene;
  }
  EXPECT_TRUE(has_text(paint({{"node", "intro"}}), "Node: intro"));

  // Each kind has a short and a long name. With only the type set, an empty or unknown name falls
  // back to narration.
  const std::pair<const char*, NarrativeKind> types[] = {
      {"dialogue", NarrativeKind::Dialogue},      {"dialogue_tree", NarrativeKind::Dialogue},
      {"combat", NarrativeKind::Combat},          {"combat_grid", NarrativeKind::Combat},
      {"exploration", NarrativeKind::Exploration}, {"exploration_map", NarrativeKind::Exploration},
      {"narration", NarrativeKind::Narration},    {"narration_stream", NarrativeKind::Narration},
      {"", NarrativeKind::Narration},             {"map", NarrativeKind::Narration}};
  for (auto [type, kind] : types) {
    NarrativeScene s;
    s.scene_type = type;
    EXPECT_EQ(narrative_kind(s), kind) << type;
  }
}

TEST(GameSceneChartTest, UnreadableScenesShowOnlyTheirLabel) {
  // A wrong type or a missing field spoils the whole scene: a number as node, a null or negative
  // turn, numbers among npcs and choices, a scene that is not an object, a sprite with nothing but
  // an id. The prefix shows which of the two readers refused it.
  const std::pair<json, const char*> cases[] = {
      {{{"node", 5}}, "\U0001F4D6 g (invalid narrative: "},
      {{{"node", "n"}, {"turn", nullptr}}, "\U0001F4D6 g (invalid narrative: "},
      {{{"npcs", {1}}, {"choices", {"a", 2}}}, "\U0001F4D6 g (invalid narrative: "},
      {{{"description", "d"}, {"turn", -1}}, "\U0001F4D6 g (invalid narrative: "},
      {json(3), "\U0001F3AE g (invalid scene: "},
      {{{"sprites", {{{"id", "s"}}}}}, "\U0001F3AE g (invalid scene: "},
  };
  for (const auto& [scene, prefix] : cases) {
    auto j = paint(scene);
    // The label is the only thing painted; the panel itself adds no entry to the journal.
    ASSERT_EQ(j.size(), 1u) << scene;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the reason after it open.
    EXPECT_EQ(j[0]["text"].get<std::string>().rfind(prefix, 0), 0u) << j[0]["text"];
  }
}

TEST(GameSceneChartTest, NarrativeRows) {
  // Characters are read leniently, unlike the scene's own fields: an empty object becomes
  // "Unknown" and "[present]", and a name or health of the wrong type does not spoil the scene.
  auto j = paint({{"node", "cave"},
                  {"turn", 3},
                  {"is_ending", true},
                  {"description", "Dark."},
                  {"npcs",
                   {{{"name", "Ann"}, {"status", "hostile"}, {"health", 0.45}},
                    json::object(),
                    {{"name", 3}, {"status", "dead"}, {"health", "full"}},
                    {{"name", "Bo"}, {"status", "friendly"}, {"health", 1.5}}}},
                  {"choices", {"Run", "Fight"}}});
  for (const char* t : {"Node: cave", "Turn 3", "\U0001F3C1 ENDING", "Dark.", "Characters", "\u25CF Ann", "[hostile]",
                        "\u25CF Unknown", "[present]", "[dead]", "Choices", "  1.", "Run", "  2.", "Fight"})
    EXPECT_TRUE(has_text(j, t)) << t;
  EXPECT_EQ(with(j, "text", "Node: cave")[0]["style"], "mono");
  // Each status in its colour, lightened where it would not read on the panel: red for the
  // hostile, greys for the present and (dimmer) the dead.
  const auto drawn = [&](const char* t) {
    const json c = with(j, "text", t)[0]["color"];
    return Color32{c[0], c[1], c[2], c[3]};
  };
  for (const char* t : {"[hostile]", "[dead]", "[present]"})
    EXPECT_GE(desktop::contrast_ratio(drawn(t), panel_surface), 4.5f) << t;
  EXPECT_GT(drawn("[hostile]").r, drawn("[hostile]").g + 60);
  EXPECT_EQ(drawn("[present]"), (Color32{220, 220, 220, 255}));
  EXPECT_LT(drawn("[dead]").r, drawn("[present]").r);
  EXPECT_EQ(drawn("[dead]").r, drawn("[dead]").b);
  EXPECT_EQ(with(j, "fill", col({25, 25, 25, 255})).size(), 1u);  // the description's box

  // Health bars: only for numbers; 0.45 fills 18 of 40 points in amber, 1.5 all of it in green.
  auto tracks = with(j, "fill", col({40, 40, 40, 255}));
  // Four characters but two tracks: the empty object has no health, and "full" is not a number.
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_NEAR(rect_of(tracks[0]).width(), 40, 1e-3);
  EXPECT_NEAR(rect_of(tracks[0]).height(), 6, 1e-3);
  EXPECT_EQ(tracks[0]["rounding"], 2);
  auto amber = with(j, "fill", col({220, 180, 40, 255}));
  ASSERT_EQ(amber.size(), 1u);
  EXPECT_NEAR(rect_of(amber[0]).width(), 18, 1e-3);
  // The level starts at the track's own corner, so it grows from the left.
  EXPECT_EQ(rect_of(amber[0]).min, rect_of(tracks[0]).min);
  auto green = with(j, "fill", col({80, 200, 80, 255}));
  ASSERT_EQ(green.size(), 1u);
  EXPECT_NEAR(rect_of(green[0]).width(), 40, 1e-3);

  // A limit belongs to the colour below it: green needs more than 0.6, amber more than 0.3, and
  // 0.3 itself is already red.
  const std::pair<double, Color32> levels[] = {{0.61, {80, 200, 80, 255}}, {0.6, {220, 180, 40, 255}},
                                               {0.31, {220, 180, 40, 255}}, {0.3, {220, 60, 60, 255}},
                                               {0.0, {220, 60, 60, 255}}};
  for (auto [f, c] : levels) EXPECT_EQ(health_fraction_color(f), c) << f;
}

TEST(GameSceneChartTest, CombatGridPlacesCombatantsOnCells) {
  // Cells are 24 points wide and a position names a cell by its centre, so the glyph goes to (p +
  // 0.5) × 24. An entity is dropped if its position is unreadable or that point lies outside the
  // area: 8 gives 204 in a height of 200, and -0.51 gives -0.24, while -0.5 gives exactly 0 and
  // stays.
  json entities = {
      {{"position", {0, 0}}, {"entity_type", "player"}, {"id", "hero"}},
      {{"position", {100, 0}}, {"entity_type", "enemy"}},        // beyond the right edge
      {{"position", {3}}, {"entity_type", "enemy"}},             // no second coordinate
      {{"position", {"1", 1}}, {"entity_type", "enemy"}},        // not a number
      {{"position", {1, 7.5}}, {"entity_type", "ally"}, {"label", 7}, {"id", "x"}},  // no caption
      {{"position", {2, 8}}, {"entity_type", "npc"}},            // below the bottom edge
      {{"position", {-0.5, 1}}, {"entity_type", "boulder"}, {"label", "rock"}},  // on the left edge
      {{"position", {-0.51, 1}}, {"entity_type", "enemy"}},
  };
  auto j = paint({{"node", "n"}, {"scene_type", "combat"}, {"entities", entities}});
  auto bg = with(j, "fill", col({20, 20, 20, 255}));
  ASSERT_EQ(bg.size(), 1u);
  const Rect area = rect_of(bg[0]);
  EXPECT_EQ(area.height(), 200);
  // The grid lines are the shapes of width 0.3, one for each whole cell. 200 / 24 is an integer
  // division giving 8 rows, so the lowest 8 points have no cell, though a glyph may still stand
  // there.
  EXPECT_EQ(with(j, "width", 0.3).size(),
            static_cast<std::size_t>(std::floor(area.width() / 24)) * static_cast<std::size_t>(200 / 24));

  // Size 14 in mono sets the combatants' glyphs apart from the other texts.
  std::vector<json> glyphs;
  for (const auto& e : j)
    if (e["kind"] == "text" && e["size"] == 14 && e["style"] == "mono") glyphs.push_back(e);
  // Three of the eight entities remain, in the order they were given.
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0]["text"], "\u25C6");
  EXPECT_EQ(glyphs[0]["color"], col({80, 180, 255, 255}));
  EXPECT_EQ(vec(glyphs[0]["pos"]), (area.min + desktop::Vec2{12, 12}));
  EXPECT_EQ(glyphs[1]["text"], "\u25CF");
  // Position (1, 7.5) gives 1.5 × 24 = 36 and 8 × 24 = 192.
  EXPECT_EQ(vec(glyphs[1]["pos"]), (area.min + desktop::Vec2{36, 192}));
  EXPECT_EQ(glyphs[2]["text"], "\u25A0");
  EXPECT_EQ(vec(glyphs[2]["pos"]), (area.min + desktop::Vec2{0, 36}));

  std::vector<json> captions;
  for (const auto& e : j)
    if (e["kind"] == "text" && e["size"] == 8) captions.push_back(e);
  // The label is preferred and the id stands in when there is none, as for "hero". A label that is
  // not a string gives no caption, even though that entity has an id.
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0]["text"], "hero");
  // Same column as the glyph and 14 points below its centre, 12 + 14 = 26.
  EXPECT_EQ(vec(captions[0]["pos"]), (area.min + desktop::Vec2{12, 26}));
  // The glyph's colour times 0.8 in every channel: 80, 180, 255 and 255 become 64, 144, 204 and
  // 204.
  EXPECT_EQ(captions[0]["color"], col({64, 144, 204, 204}));
  EXPECT_EQ(captions[1]["text"], "rock");
  EXPECT_EQ(captions[1]["color"], col({176, 176, 176, 204}));
}

// ---- the game frame ----

render::GameEntity entity(double x, double y) {
  render::GameEntity e;
  e.entity_type = "enemy";
  e.position = {x, y};
  // Three different channels, so that scaled copies can be found in the journal: 0.4 gives the
  // body (80, 40, 20, 102) and 0.5 the trail (100, 50, 25, 128).
  e.color = {200, 100, 50, 255};
  return e;
}

// The view is the one the shapes were painted with, so expected positions can be computed from it
// wherever the panel placed the canvas.
struct Frame {
  std::vector<json> journal;
  GameView view;
};
// Paints the game frame's shapes straight into a 400 × 400 canvas.
Frame paint_frame(const std::function<void(desktop::Painter&, const GameView&)>& f, render::GameScene scene = {}) {
  HeadlessFrames& h = frames();
  Frame out;
  h.run([&](Ui& ui) {
    ui.central_panel([&](Ui& ui) {
      // With the default scene the scale is 400 / 32 = 12.5 points per unit.
      Rect area = ui.allocate("canvas", {400, 400}).rect;
      desktop::Painter p = ui.painter(area);
      out.view = game_view(area, scene);
      f(p, out.view);
    });
  });
  for (const auto& e : h.journal().entries()) out.journal.push_back(json::parse(e));
  return out;
}

TEST(GameFrameTest, ViewTileColoursAndGlyphs) {
  render::GameScene s;
  s.camera_zoom = 0;
  s.camera_center = {2, -1};
  const Rect canvas{{10, 20}, {410, 220}};
  GameView v = game_view(canvas, s);
  EXPECT_DOUBLE_EQ(v.scale, 200.0 / 32 * 0.01);  // zoom 0 counts as 0.01, the shorter side as 32 units
  // The camera's centre always lands in the middle of the canvas, whatever the zoom.
  EXPECT_EQ(v.at(2, -1), canvas.center());
  s.camera_zoom = 2;
  // Zoom 2 halves the visible span: 200 points now cover 16 units.
  EXPECT_DOUBLE_EQ(game_view(canvas, s).scale, 200.0 / 16);

  const std::vector<render::Rgba8> three{{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}};
  const std::vector<render::Rgba8> two{{1, 1, 1, 255}, {2, 2, 2, 255}};
  // An own colour of four zeros means none was given, so the tile type indexes the palette: type 2
  // takes the third entry. With only two entries the index is out of range and a mid grey is used.
  EXPECT_EQ(tile_color({2, {0, 0, 0, 0}, false}, three), (Color32{3, 3, 3, 255}));
  EXPECT_EQ(tile_color({2, {0, 0, 0, 0}, false}, two), (Color32{128, 128, 128, 255}));
  EXPECT_EQ(tile_color({2, {0, 0, 0, 1}, false}, three), (Color32{0, 0, 0, 1}));  // an own colour, however faint

  // Types without a glyph of their own, the empty one included, get the square.
  const std::pair<const char*, const char*> glyphs[] = {{"player", "\u25C6"}, {"enemy", "\u25B2"}, {"npc", "\u25CF"},
                                                        {"item", "\u2605"},   {"projectile", "\u2022"},
                                                        {"ally", "\u25A0"},   {"", "\u25A0"}};
  for (auto [type, glyph] : glyphs) EXPECT_EQ(entity_glyph(type), glyph) << type;
}

TEST(GameFrameTest, SpritesByDepthThenEntities) {
  json scene = {{"sprites", json::array()}, {"entities", json::array()}};
  // Depth, red tint and visibility. The tint doubles as the sprite's name in the painted order.
  const std::tuple<int, int, bool> sprites[] = {{5, 1, true}, {-1, 2, true}, {-9, 3, false}, {5, 4, true}};
  for (auto [z, tint, visible] : sprites)
    scene["sprites"].push_back({{"id", "s"},
                                {"position", {0, 0}},
                                {"size", {2, 2}},
                                {"z_order", z},
                                {"tint", {tint, 0, 0, 255}},
                                {"visible", visible}});
  scene["entities"].push_back({{"id", "e"}, {"entity_type", "npc"}, {"position", {1, 1}}, {"color", {10, 10, 10, 255}}});
  std::vector<int> order;
  for (const auto& e : paint(scene))
    if (e["kind"] == "rect" && e.contains("fill") && e["rect"][2].get<float>() - e["rect"][0].get<float>() < 100) {
      // Sprites have no green, so a green of 4 marks the entity even though one sprite also has a
      // red of 4.
      if (e["fill"][0] == 4 && e["fill"][1] == 4) order.push_back(0);  // the entity's body, 10 × 0.4
      else order.push_back(e["fill"][0].get<int>());
    }
  // Lower depths come first, sprites of equal depth keep their given order (1 before 4), the
  // hidden one is missing, and the entity is painted after all sprites.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 4, 0}));
}

TEST(GameFrameTest, EntityTrailHealthAndLabel) {
  render::GameEntity moving = entity(0, 0);
  moving.velocity = {10, 0};
  moving.size = {0.5, 0.5};
  moving.health = 0.5;
  moving.label = "orc";
  auto f = paint_frame([&](desktop::Painter& p, const GameView& v) { paint_entity(p, moving, v); });
  const GameView& v = f.view;
  auto segs = with(f.journal, "kind", "segment");
  ASSERT_EQ(segs.size(), 1u);
  // The trail reaches back a tenth of the velocity, so 10 units per second to the right starts it
  // at x = -1.
  const desktop::Vec2 from = v.at(-1, 0), centre = v.at(0, 0);
  EXPECT_EQ(vec(segs[0]["points"][0]), from);
  EXPECT_EQ(vec(segs[0]["points"][1]), centre);
  EXPECT_EQ(segs[0]["width"], 1.5);
  EXPECT_EQ(segs[0]["stroke"], col({100, 50, 25, 128}));

  // The body is 0.5 × 12.5 = 6.25 points wide: the health track is still 16 and starts at its left.
  auto body = with(f.journal, "fill", col({80, 40, 20, 102}));
  ASSERT_EQ(body.size(), 1u);
  const Rect r = rect_of(body[0]);
  EXPECT_EQ(body[0]["rounding"], 3);
  auto track = with(f.journal, "fill", col({40, 40, 40, 255}));
  ASSERT_EQ(track.size(), 1u);
  // The health track sits 5 points above the body.
  EXPECT_EQ(rect_of(track[0]).min, (desktop::Vec2{r.min.x, r.min.y - 5}));
  EXPECT_NEAR(rect_of(track[0]).width(), 16, 1e-4);
  auto level = with(f.journal, "fill", col({220, 180, 40, 255}));
  ASSERT_EQ(level.size(), 1u);
  // Half of the 16-point track, not half of the narrower body.
  EXPECT_NEAR(rect_of(level[0]).width(), 8, 1e-4);
  auto label = with(f.journal, "text", "orc");
  ASSERT_EQ(label.size(), 1u);
  // The label hangs 2 points below the body, on the entity's centre line.
  EXPECT_EQ(vec(label[0]["pos"]), (desktop::Vec2{centre.x, r.max.y + 2}));

  // Neither velocity nor health is set here, so there must be no trail and no health track.
  render::GameEntity still = entity(0, 0);
  f = paint_frame([&](desktop::Painter& p, const GameView& v) { paint_entity(p, still, v); });
  EXPECT_TRUE(with(f.journal, "kind", "segment").empty());
  EXPECT_TRUE(with(f.journal, "fill", col({40, 40, 40, 255})).empty());
}

TEST(GameFrameTest, TilesVisitedAreThoseThatExistAndOverlap) {
  // A vast map holding three tiles: one row at most is visited, and only its visible columns.
  render::Tilemap vast;
  vast.dimensions = {100000, 100000};
  vast.tile_size = {1, 1};
  vast.tiles = {{0, {9, 9, 9, 255}, true}, {0, {8, 8, 8, 255}, false}, {0, {7, 7, 7, 255}, false}};
  render::GameScene at_origin;
  at_origin.camera_center = {1, 1};
  auto f = paint_frame([&](desktop::Painter& p, const GameView& v) {
    TileRange range = visible_tiles(vast, v);
    // Three tiles fill only the start of the first row of 100000 columns, so the range must be
    // bounded by the tiles present as well as by the map's dimensions.
    EXPECT_LE(range.row_end - range.row_begin, 1u);
    // At 12.5 points per unit the canvas shows 32 columns; the limit leaves some room for partly
    // visible ones.
    EXPECT_LE(range.col_end - range.col_begin, 40u);
    paint_tilemap(p, vast, v);
  }, at_origin);
  EXPECT_EQ(with(f.journal, "kind", "rect").size(), 4u);  // three fills and the solid tile's outline
  auto outline = with(f.journal, "stroke", col({96, 96, 96, 255}));
  ASSERT_EQ(outline.size(), 1u);
  EXPECT_EQ(outline[0]["width"], 1);
  EXPECT_EQ(outline[0]["rect"], with(f.journal, "fill", col({9, 9, 9, 255}))[0]["rect"]);

  // A map larger than the canvas, seen off-centre: exactly the tiles whose rectangles touch it.
  render::Tilemap map;
  map.dimensions = {50, 40};
  map.tile_size = {1.5, 0.75};
  map.origin = {-3.25, 2};
  // Each tile carries its own index in its colour, low byte in red and high byte in green: tile
  // 300 is (44, 1). The list is 7 tiles short of the full 2000, so the last row is incomplete.
  for (std::uint32_t i = 0; i < 50 * 40 - 7; ++i)
    map.tiles.push_back({0, {static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256), 1, 255}, false});
  const std::tuple<double, double, double> cameras[] = {{20, 10, 1}, {-10, 40, 0.5}, {70, 30, 3}, {0, 0, 0.01}};
  for (auto [cx, cy, zoom] : cameras) {
    render::GameScene s;
    s.camera_center = {cx, cy};
    s.camera_zoom = zoom;
    f = paint_frame([&](desktop::Painter& p, const GameView& v) { paint_tilemap(p, map, v); }, s);
    // Turns each painted rect back into its tile index, 44 + 256 × 1 = 300.
    std::set<std::size_t> drawn;
    for (const auto& e : with(f.journal, "kind", "rect")) drawn.insert(e["fill"][0].get<std::size_t>() + 256 * e["fill"][1].get<std::size_t>());
    std::set<std::size_t> expected;
    // Finds the expected set by testing every tile in turn, with no range computed. Tile 51 is
    // column 1, row 1, so its corner is at x = -3.25 + 1.5 = -1.75 and y = 2 + 0.75 = 2.75.
    for (std::size_t i = 0; i < map.tiles.size(); ++i) {
      const double x = map.origin[0] + static_cast<double>(i % 50) * 1.5, y = map.origin[1] + static_cast<double>(i / 50) * 0.75;
      const Rect r = Rect::from_min_size(f.view.at(x, y), {static_cast<float>(f.view.scale * 1.5), static_cast<float>(f.view.scale * 0.75)});
      if (r.intersects(f.view.canvas)) expected.insert(i);
    }
    // Equal sets rule out both a visible tile left unpainted and an invisible one painted.
    EXPECT_EQ(drawn, expected) << cx << " " << cy << " " << zoom;
  }

  // Without columns a tile index cannot be split into row and column, so nothing may be painted
  // although the tile list is still full.
  render::Tilemap empty = map;
  empty.dimensions = {0, 40};
  f = paint_frame([&](desktop::Painter& p, const GameView& v) { paint_tilemap(p, empty, v); });
  EXPECT_TRUE(f.journal.empty());
}

}  // namespace
}  // namespace orvane::paint
