/*
 * Draws a JSON scene in one of two ways. draw_game_scene looks for the keys that mark a narrative:
 * a scene with one of them is read into a NarrativeScene and laid out as framed rows of text, and
 * the rest go to draw_game_frame, which reads a render::GameScene and paints it on a canvas. There
 * the canvas is allocated first, game_view derives one world-to-screen mapping from it, and the
 * tile, sprite and entity painters share that mapping. A ReadError turns into a line of text in
 * place of the scene, and strings from the scene pass through desktop::peer_text before they are
 * drawn.
 */
#include "orvane/paint/game_scene_chart.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/desktop/text.hpp"
#include "chart_text.hpp"

namespace orvane::core::serial {
// Binds the JSON keys to the members for read_record. The specialisation has to stand before the
// code that instantiates it, here read_value and read_narrative_scene.
template <> struct Record<orvane::paint::NarrativeScene> {
  using N = orvane::paint::NarrativeScene;
  static constexpr std::string_view name = "NarrativeScene";
  static constexpr auto fields = std::make_tuple(
      field("node", &N::node, kDefault), field("description", &N::description, kDefault),
      field("npcs", &N::npcs, kDefault), field("turn", &N::turn, kDefault), field("is_ending", &N::is_ending, kDefault),
      field("choices", &N::choices, kDefault), field("terrain", &N::terrain, kDefault),
      field("entities", &N::entities, kDefault), field("scene_type", &N::scene_type, kDefault));
};
}  // namespace orvane::core::serial

namespace orvane::paint {

using desktop::Anchor;
using desktop::Color32;
using desktop::Painter;
using desktop::Rect;
using desktop::TextStyle;
using desktop::Ui;
using desktop::Vec2;
using detail::chart_label;
using detail::TextPiece;
using nlohmann::json;

namespace {

constexpr Color32 kWhite{255, 255, 255, 255}, kCaption{160, 160, 160, 255};
// Side of a combat grid square; entity positions are counted in these squares. A grid 200 high
// holds 8 rows (192) and leaves a strip of 8 below them.
constexpr float kCell = 24;

void space(Ui& ui, std::string_view id, float h) { ui.allocate(id, {1, h}); }

Color32 rgba(const render::Rgba8& c) { return {c[0], c[1], c[2], c[3]}; }

// NaN is tested first because std::clamp compares with < and would hand it back unchanged.
// Infinities clamp to 0 or 1.
double unit_fraction(double f) { return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0); }

// A track with a level bar on it, in the health colour of the level.
void health_bar(Painter& p, Rect track, float rounding, double level) {
  p.rect_filled(track, rounding, {40, 40, 40, 255});
  // A level of 0.5 on a track 40 wide gives an amber bar 20 wide; zero, negative and NaN levels
  // leave the bare track.
  const double h = unit_fraction(level);
  if (h > 0)
    p.rect_filled({track.min, {track.min.x + track.width() * static_cast<float>(h), track.max.y}}, rounding,
                  health_fraction_color(h));
}

// Gives null both for a missing key and for a value that is no object, so callers need no check of
// their own. The pointer leads into `o` and is good only while `o` lives unchanged. A key holding
// JSON null still gives a non-null pointer.
const json* member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A value of another type counts as absent, which avoids the exception get would throw. A string
// that is present but empty is kept.
std::string string_or(const json& o, const char* key, std::string_view fallback) {
  const json* v = member(o, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

Color32 status_color(std::string_view status) {
  if (status == "dead") return {100, 100, 100, 255};
  if (status == "friendly") return {80, 200, 80, 255};
  if (status == "hostile") return {220, 80, 80, 255};
  return {220, 220, 220, 255};
}

void draw_narrative(Ui& ui, std::string_view label, const NarrativeScene& s) {
  const std::string name = desktop::peer_text(label);
  ui.frame([&](Ui& ui) {
    chart_label(ui, "narrative-title", fmt::format("{} {}", narrative_icon(narrative_kind(s)), name), 14, kWhite,
                TextStyle::Bold);
    // Turn and ending share the node's row, so they are shown only when there is a node. A turn of
    // 0 is left out.
    if (!s.node.empty()) {
      std::vector<TextPiece> row{{fmt::format("Node: {}", desktop::peer_text(s.node)), 10, kCaption, TextStyle::Mono}};
      if (s.turn != 0) row.push_back({fmt::format("Turn {}", s.turn), 10, {220, 220, 220, 255}});
      if (s.is_ending) row.push_back({"\U0001F3C1 ENDING", 10, {255, 200, 80, 255}});
      detail::text_row(ui, "narrative-node", row);
    }
    if (!s.description.empty()) {
      space(ui, "narrative-gap-description", 4);
      const std::string text = desktop::peer_text(s.description);
      Painter p = ui.painter();
      // The text is measured before the box is allocated: the 16 added to its size is the 8 of
      // padding on each side that the text offset below relies on.
      const Vec2 size = p.text_size(text, 12);
      const Rect box = ui.allocate("narrative-description", size + Vec2{16, 16}).rect;
      p.rect_filled(box, 4, {25, 25, 25, 255});
      p.text(box.min + Vec2{8, 8}, Anchor::LeftTop, text, 12, {220, 220, 200, 255});
    }
    if (!s.npcs.empty()) {
      space(ui, "narrative-gap-npcs", 4);
      chart_label(ui, "narrative-characters", "Characters", 11, kCaption);
      for (std::size_t i = 0; i < s.npcs.size(); ++i) {
        const json& npc = s.npcs[i].get();
        // The raw status picks the colour and only the displayed copy goes through peer_text. An
        // entry that is no object comes out as "Unknown" and "[present]".
        const std::string status = string_or(npc, "status", "present");
        const json* health = member(npc, "health");
        const bool has_health = health && health->is_number();
        const Rect row = detail::text_row(
            ui, fmt::format("narrative-npc{}", i),
            {{fmt::format("\u25CF {}", desktop::peer_text(string_or(npc, "name", "Unknown"))), 11, {180, 200, 255, 255}},
             {fmt::format("[{}]", desktop::peer_text(status)), 10, status_color(status)}},
            has_health ? Vec2{40, 6} : Vec2{0, 0});
        if (has_health) {
          // The bar takes the last 40 of the row and 6 of its height around the middle, the same
          // size that is passed to text_row above; change the two together.
          const Rect area{{row.max.x - 40, row.center().y - 3}, {row.max.x, row.center().y + 3}};
          ui.interact(fmt::format("narrative-npc-health{}", i), area);
          Painter p = ui.painter();
          health_bar(p, area, 2, health->get<double>());
        }
      }
    }
    if (!s.choices.empty()) {
      space(ui, "narrative-gap-choices", 4);
      chart_label(ui, "narrative-choices", "Choices", 11, kCaption);
      // Ids count from 0, the numbers shown from 1.
      for (std::size_t i = 0; i < s.choices.size(); ++i)
        detail::text_row(ui, fmt::format("narrative-choice{}", i),
                         {{fmt::format("  {}.", i + 1), 11, {120, 180, 255, 255}, TextStyle::Mono},
                          {desktop::peer_text(s.choices[i]), 11, {200, 200, 220, 255}}});
    }
    // Terrain alone makes a scene Combat but brings no grid, as the grid shows nothing but
    // entities.
    if (narrative_kind(s) == NarrativeKind::Combat && !s.entities.empty()) {
      space(ui, "narrative-gap-grid", 4);
      paint_combat_grid(ui, s);
    }
  });
}

}  // namespace

std::string_view narrative_icon(NarrativeKind k) {
  switch (k) {
    case NarrativeKind::Dialogue: return "\U0001F4AC";
    case NarrativeKind::Combat: return "\u2694\uFE0F";
    case NarrativeKind::Exploration: return "\U0001F5FA\uFE0F";
    case NarrativeKind::Narration: return "\U0001F4D6";
  }
  // Reached only by a value outside the enumerators, which gets the narration icon. Without a
  // default case, compilers can warn about an enumerator the switch leaves out.
  return "\U0001F4D6";
}

void read_value(core::serial::Source& s, NarrativeScene& v) { core::serial::read_record(s, v); }

// Goes through text, since read_json parses a string; a ReadError is left to the caller.
NarrativeScene read_narrative_scene(const types::JsonValue& scene) {
  return core::serial::read_json<NarrativeScene>(scene.get().dump());
}

// Only the presence of a key counts, not its type: {"node": 5} is taken as a narrative and then
// has to pass the reader, while an object with just "entities" goes to the game frame.
bool is_narrative_scene(const types::JsonValue& scene) {
  const json& j = scene.get();
  return j.is_object() && (j.contains("description") || j.contains("node") || j.contains("npcs"));
}

// A known scene_type decides; an empty or unknown one falls through to a choice by content.
// Exploration is therefore reached by name only.
NarrativeKind narrative_kind(const NarrativeScene& s) {
  const std::string_view t = s.scene_type;
  if (t == "dialogue" || t == "dialogue_tree") return NarrativeKind::Dialogue;
  if (t == "combat" || t == "combat_grid") return NarrativeKind::Combat;
  if (t == "exploration" || t == "exploration_map") return NarrativeKind::Exploration;
  if (t == "narration" || t == "narration_stream") return NarrativeKind::Narration;
  // The key is enough here, whatever it holds; paint_combat_grid checks the shape of the position
  // itself.
  const bool placed = std::any_of(s.entities.begin(), s.entities.end(), [](const types::JsonValue& e) {
    return e.get().is_object() && e.get().contains("position");
  });
  // Tested before choices and npcs, so a scene with both a placed entity and choices is Combat.
  if (!s.terrain.empty() || placed) return NarrativeKind::Combat;
  if (!s.choices.empty() || !s.npcs.empty()) return NarrativeKind::Dialogue;
  return NarrativeKind::Narration;
}

// The bounds are strict: exactly 0.6 is amber and exactly 0.3 is red.
Color32 health_fraction_color(double fraction) {
  if (fraction > 0.6) return {80, 200, 80, 255};
  if (fraction > 0.3) return {220, 180, 40, 255};
  return {220, 60, 60, 255};
}

Glyph combatant_glyph(std::string_view type) {
  if (type == "player") return {"\u25C6", {80, 180, 255, 255}};
  if (type == "enemy") return {"\u25B2", {220, 80, 80, 255}};
  if (type == "npc" || type == "ally") return {"\u25CF", {80, 200, 80, 255}};
  return {"\u25A0", {220, 220, 220, 255}};
}

void draw_game_scene(Ui& ui, std::string_view label, const types::JsonValue& scene) {
  if (!is_narrative_scene(scene)) {
    draw_game_frame(ui, label, scene);
    return;
  }
  NarrativeScene s;
  try {
    // The read is finished before anything is drawn, so a failure leaves no half-drawn frame
    // behind.
    s = read_narrative_scene(scene);
  } catch (const core::serial::ReadError& e) {
    chart_label(ui, "narrative-invalid",
                desktop::peer_text(fmt::format("\U0001F4D6 {} (invalid narrative: {})", label, e.what())), 14, kWhite);
    return;
  }
  draw_narrative(ui, label, s);
}

void paint_combat_grid(Ui& ui, const NarrativeScene& s) {
  chart_label(ui, "combat-grid-title", "\u2694\uFE0F Combat Grid", 11, kCaption);
  const float avail = ui.available_rect().width();
  // At least 200 wide and at most 200 high: with 500 available it is 500 by 200, or 20 columns and
  // 8 rows; with 120 it is 200 by 120, or 8 columns and 5 rows.
  const Rect area = ui.allocate("combat-grid", {std::max(avail, 200.0f), std::min(avail, 200.0f)}).rect;
  Painter p = ui.painter(area);
  p.rect_filled(area, 3, {20, 20, 20, 255});
  const int rows = static_cast<int>(std::floor(area.height() / kCell));
  const int cols = static_cast<int>(std::floor(area.width() / kCell));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      p.rect_stroke(Rect::from_min_size(area.min + Vec2{kCell * c, kCell * r}, {kCell, kCell}), 0, 0.3f,
                    {40, 40, 40, 255});
  for (const auto& value : s.entities) {
    const json& e = value.get();
    const json* pos = member(e, "position");
    // Entities without two leading numbers are passed over, because get<double> throws on other
    // types. Further elements are ignored.
    if (!pos || !pos->is_array() || pos->size() < 2 || !(*pos)[0].is_number() || !(*pos)[1].is_number()) continue;
    const double gx = (*pos)[0].get<double>(), gy = (*pos)[1].get<double>();
    // The position is column, then row, and the marker sits in the middle of its cell: [2, 1]
    // lands 60 right of and 36 below the corner of the area.
    const Vec2 at{static_cast<float>(area.min.x + kCell * gx + kCell / 2),
                  static_cast<float>(area.min.y + kCell * gy + kCell / 2)};
    if (!area.contains(at)) continue;
    const Glyph g = combatant_glyph(string_or(e, "entity_type", "unknown"));
    p.text(at, Anchor::Center, g.text, 14, g.color, TextStyle::Mono);
    std::optional<std::string> caption;
    // A "label" key of any type rules out the id, so a null label leaves the marker without a
    // caption.
    if (const json* l = member(e, "label")) {
      if (l->is_string()) caption = l->get<std::string>();
    } else if (const json* id = member(e, "id"); id && id->is_string()) {
      caption = id->get<std::string>();
    }
    if (caption)
      p.text({at.x, at.y + 14}, Anchor::CenterTop, desktop::peer_text(*caption), 8, g.color.scaled(0.8f).with_alpha(204));
  }
}

// ---- the game frame ----

GameView game_view(Rect canvas, const render::GameScene& scene) {
  // A zoom that is not a number counts as the default, as an absent one does.
  const double zoom = std::isfinite(scene.camera_zoom) ? std::max(scene.camera_zoom, 0.01) : 1.0;
  GameView v;
  v.canvas = canvas;
  // At zoom 1 the shorter side of the canvas spans 32 world units: 640 by 400 gives a scale of
  // 12.5, and zoom 2 gives 25. The floor of 0.01 keeps a zero or negative zoom from collapsing or
  // mirroring the view.
  v.scale = std::min(canvas.width(), canvas.height()) / 32.0 * zoom;
  const Vec2 c = canvas.center();
  // The origin is where world (0, 0) falls on screen, set so that the camera centre lands on the
  // canvas centre. With scale 12.5, canvas centre 320 and camera x 4 it is 270, and 270 + 12.5 * 4
  // is 320 again.
  v.origin_x = c.x - v.scale * scene.camera_center[0];
  v.origin_y = c.y - v.scale * scene.camera_center[1];
  return v;
}

std::string_view entity_glyph(std::string_view type) {
  if (type == "player") return "\u25C6";
  if (type == "enemy") return "\u25B2";
  if (type == "npc") return "\u25CF";
  if (type == "item") return "\u2605";
  if (type == "projectile") return "\u2022";
  return "\u25A0";
}

// A colour with all four channels zero means unset and falls back to the palette, then to grey
// when the type is past its end. Opaque black is not all zero, so it is kept.
Color32 tile_color(const render::Tile& tile, const std::vector<render::Rgba8>& palette) {
  if (tile.color != render::Rgba8{0, 0, 0, 0}) return rgba(tile.color);
  if (tile.tile_type < palette.size()) return rgba(palette[tile.tile_type]);
  return {128, 128, 128, 255};
}

namespace {

// The indices [begin, end) of the cells of width `step` from `base` that may touch [lo, hi],
// one cell wider on each side than the arithmetic says, within [0, count).
std::pair<std::uint64_t, std::uint64_t> cell_span(double base, double step, double lo, double hi, std::uint64_t count) {
  const double n = static_cast<double>(count);
  // A base that is NaN would pass through the clamps, and converting NaN to an integer is
  // undefined. The step must be positive and finite, which visible_tiles checks before calling.
  if (!std::isfinite(base)) return {0, 0};
  // With base 100, step 10, lo 125, hi 150 and count 50 this is floor(2.5) - 1 = 1 and the end is
  // 5 + 1 = 6. Clamping comes before the conversion, as a double out of range must not be cast.
  const double first = std::clamp(std::floor((lo - base) / step) - 1, 0.0, n);
  const double last = std::clamp(std::ceil((hi - base) / step) + 1, 0.0, n);
  return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

Rect tile_rect(const render::Tilemap& map, const GameView& view, std::uint64_t r, std::uint64_t c) {
  const double w = map.tile_size[0], h = map.tile_size[1];
  return Rect::from_min_size(view.at(map.origin[0] + static_cast<double>(c) * w, map.origin[1] + static_cast<double>(r) * h),
                             {static_cast<float>(view.scale * w), static_cast<float>(view.scale * h)});
}

}  // namespace

TileRange visible_tiles(const render::Tilemap& map, const GameView& view) {
  const std::uint64_t cols = map.dimensions[0], rows = map.dimensions[1];
  const double sw = view.scale * map.tile_size[0], sh = view.scale * map.tile_size[1];
  // Written as !(sw > 0) so that NaN is refused too. The test for zero columns has to come before
  // the division by `cols` below.
  if (cols == 0 || rows == 0 || map.tiles.empty() || !(sw > 0) || !(sh > 0) || !std::isfinite(sw) ||
      !std::isfinite(sh))
    return {};
  // Only rows that hold a tile of the list count.
  const std::uint64_t filled_rows = std::min<std::uint64_t>(rows, (map.tiles.size() + cols - 1) / cols);
  const Rect& a = view.canvas;
  auto [c0, c1] = cell_span(view.origin_x + view.scale * map.origin[0], sw, a.min.x, a.max.x, cols);
  // With 10 columns and 25 tiles filled_rows is (25 + 9) / 10 = 3, so a large declared row count
  // cannot lengthen the walk.
  auto [r0, r1] = cell_span(view.origin_y + view.scale * map.origin[1], sh, a.min.y, a.max.y, filled_rows);
  if (c0 >= c1 || r0 >= r1) return {};
  return {r0, r1, c0, c1};
}

void paint_tilemap(Painter& p, const render::Tilemap& map, const GameView& view) {
  const TileRange range = visible_tiles(map, view);
  const std::uint64_t cols = map.dimensions[0];
  for (std::uint64_t r = range.row_begin; r < range.row_end; ++r)
    for (std::uint64_t c = range.col_begin; c < range.col_end; ++c) {
      const std::uint64_t index = r * cols + c;
      // The last row may be partly filled: with 10 columns and 25 tiles, row 2 stops at column 5.
      if (index >= map.tiles.size()) break;
      const Rect rect = tile_rect(map, view, r, c);
      // cell_span is one cell generous on each side, so tiles just outside the canvas are dropped
      // here.
      if (!rect.intersects(view.canvas)) continue;
      const render::Tile& tile = map.tiles[index];
      p.rect_filled(rect, 0, tile_color(tile, map.palette));
      if (tile.solid) p.rect_stroke(rect, 0, 1.0f, {96, 96, 96, 255});
    }
}

void paint_sprite(Painter& p, const render::Sprite& s, const GameView& view) {
  // The position is the centre of the sprite, hence half the size taken off to get the corner.
  const Rect r = Rect::from_min_size(view.at(s.position[0] - s.size[0] / 2, s.position[1] - s.size[1] / 2),
                                     {static_cast<float>(view.scale * s.size[0]), static_cast<float>(view.scale * s.size[1])});
  p.rect_filled(r, 2, rgba(s.tint));
  p.rect_stroke(r, 2, 1.0f, {160, 160, 160, 255});
  if (s.label) p.text({r.center().x, r.max.y + 2}, Anchor::CenterTop, desktop::peer_text(*s.label), 10, kWhite);
}

void paint_entity(Painter& p, const render::GameEntity& e, const GameView& view) {
  const Vec2 centre = view.at(e.position[0], e.position[1]);
  const Rect r = Rect::from_center_size(
      centre, {static_cast<float>(view.scale * e.size[0]), static_cast<float>(view.scale * e.size[1])});
  const Color32 color = rgba(e.color);
  // The body is dimmed so that the glyph in full colour stands out on it.
  p.rect_filled(r, 3, color.scaled(0.4f));
  p.text(centre, Anchor::Center, entity_glyph(e.entity_type), 14, color, TextStyle::Mono);
  // The trail starts where the entity would have been 0.1 time units ago: at x 5 with velocity 10
  // it runs from x 4 to the centre.
  if (e.velocity[0] != 0 || e.velocity[1] != 0)
    p.line_segment(view.at(e.position[0] - 0.1 * e.velocity[0], e.position[1] - 0.1 * e.velocity[1]), centre, 1.5f,
                   color.scaled(0.5f));
  if (e.health) {
    // An entity narrower than 16 still gets a readable bar, which then reaches past its right
    // edge.
    const float bw = std::max(r.width(), 16.0f);
    health_bar(p, Rect::from_min_size({r.min.x, r.min.y - 5}, {bw, 3}), 1, *e.health);
  }
  if (e.label) p.text({centre.x, r.max.y + 2}, Anchor::CenterTop, desktop::peer_text(*e.label), 10, kWhite);
}

void draw_game_frame(Ui& ui, std::string_view label, const types::JsonValue& scene) {
  const std::string name = desktop::peer_text(label);
  render::GameScene g;
  try {
    g = render::read_game_scene_json(scene.get().dump());
  } catch (const core::serial::ReadError& e) {
    chart_label(ui, "game-scene-invalid", desktop::peer_text(fmt::format("\U0001F3AE {} (invalid scene: {})", name, e.what())),
                14, kWhite);
    return;
  }
  ui.frame([&](Ui& ui) {
    chart_label(ui, "game-scene-title", fmt::format("\U0001F3AE {}", name), 14, kWhite, TextStyle::Bold);
    const float side = std::max(ui.available_rect().width(), 200.0f);
    // Square up to 400, then only wider: 300 available gives 300 by 300, and 900 gives 900 by 400.
    const Rect area = ui.allocate("game-scene-canvas", {side, std::min(side, 400.0f)}).rect;
    Painter p = ui.painter(area);
    const GameView view = game_view(area, g);
    if (g.tilemap) paint_tilemap(p, *g.tilemap, view);
    // Sprites by depth, list order among equals; the entities above them all, in list order.
    struct Item {
      // `index` points into the sprites or the entities, as `sprite` says.
      std::int32_t key;
      bool sprite;
      std::size_t index;
    };
    std::vector<Item> items;
    items.reserve(g.sprites.size() + g.entities.size());
    for (std::size_t i = 0; i < g.sprites.size(); ++i)
      if (g.sprites[i].visible) items.push_back({g.sprites[i].z_order, true, i});
    for (std::size_t i = 0; i < g.entities.size(); ++i)
      items.push_back({std::numeric_limits<std::int32_t>::max(), false, i});
    // The sort must be stable and the sprites must be pushed first: a sprite with the largest
    // z_order ties with the entities, and only the push order keeps it below them.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    for (const Item& it : items) {
      if (it.sprite) paint_sprite(p, g.sprites[it.index], view);
      else paint_entity(p, g.entities[it.index], view);
    }
  });
}

}  // namespace orvane::paint
