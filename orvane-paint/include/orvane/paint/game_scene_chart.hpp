#pragma once
// A game-scene channel in two forms told apart by the keys of its value: an interactive-fiction
// state (narration, characters, choices and a combat grid) or a 2D game frame (tile map, sprites
// and entities seen through a camera). Read anew and painted every frame, nothing kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/render/sprite.hpp"
#include "orvane/types/json_value.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::paint {

// ---- the narrative form ----

enum class NarrativeKind : std::uint8_t { Dialogue, Combat, Exploration, Narration };
std::string_view narrative_icon(NarrativeKind k);

/// Every field may be absent; a present one of another JSON type (null included) fails the read.
struct NarrativeScene {
  std::string node;
  std::string description;
  std::vector<types::JsonValue> npcs;  // read through "name", "status", "health"
  std::uint32_t turn = 0;
  bool is_ending = false;
  std::vector<std::string> choices;
  std::vector<types::JsonValue> terrain;   // only its presence counts
  std::vector<types::JsonValue> entities;  // read through "position", "entity_type", "label", "id"
  std::string scene_type;
};
void read_value(core::serial::Source& s, NarrativeScene& v);
/// Throws core::serial::ReadError.
NarrativeScene read_narrative_scene(const types::JsonValue& scene);

/// An object with the key "description", "node" or "npcs".
bool is_narrative_scene(const types::JsonValue& scene);
NarrativeKind narrative_kind(const NarrativeScene& s);

/// Health bar colour of a fraction: green above 0.6, amber above 0.3, red otherwise.
desktop::Color32 health_fraction_color(double fraction);

struct Glyph {
  std::string_view text;
  desktop::Color32 color;
};
/// The combat grid's glyph and colour of a combatant's type text.
Glyph combatant_glyph(std::string_view type);

/// The channel's chart: the narrative form, or the game frame for every other value.
void draw_game_scene(desktop::Ui& ui, std::string_view label, const types::JsonValue& scene);
void paint_combat_grid(desktop::Ui& ui, const NarrativeScene& scene);

// ---- the game frame ----

/// World to screen: a world point p is drawn at origin + scale × p.
struct GameView {
  desktop::Rect canvas;
  double origin_x = 0, origin_y = 0, scale = 1;
  desktop::Vec2 at(double x, double y) const {
    return {static_cast<float>(origin_x + scale * x), static_cast<float>(origin_y + scale * y)};
  }
};
/// The shorter side of the canvas shows 32 / zoom world units (zoom at least 0.01), centred on
/// the camera.
GameView game_view(desktop::Rect canvas, const render::GameScene& scene);

/// The glyph of a game entity's type.
std::string_view entity_glyph(std::string_view type);
/// A tile's colour: its own when any byte is non-zero, else its palette entry, else grey.
desktop::Color32 tile_color(const render::Tile& tile, const std::vector<render::Rgba8>& palette);

struct TileRange {
  std::uint64_t row_begin = 0, row_end = 0, col_begin = 0, col_end = 0;
};
/// The rows and columns of the tiles that exist and may overlap the canvas; callers still test
/// each tile's rectangle. Empty for a map without size or with a tile size that is not positive.
TileRange visible_tiles(const render::Tilemap& map, const GameView& view);

void paint_tilemap(desktop::Painter& p, const render::Tilemap& map, const GameView& view);
void paint_sprite(desktop::Painter& p, const render::Sprite& sprite, const GameView& view);
void paint_entity(desktop::Painter& p, const render::GameEntity& entity, const GameView& view);
/// The game form alone.
void draw_game_frame(desktop::Ui& ui, std::string_view label, const types::JsonValue& scene);

}  // namespace orvane::paint
