#pragma once
// The records of a 2D game scene (tile map, sprites, entities, camera), read from the JSON that
// services send in their data channels, and a sprite as a scene node.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/scene/scene_node.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::render {

using Rgba8 = std::array<std::uint8_t, 4>;
using Vec2d = std::array<double, 2>;

struct Tile {
  std::uint16_t tile_type = 0;
  Rgba8 color{0, 0, 0, 0};
  bool solid = false;
  bool operator==(const Tile&) const = default;
};

struct Sprite {
  std::string id;
  Vec2d position{};
  Vec2d size{};
  double rotation = 0.0;
  Rgba8 tint{255, 255, 255, 255};
  std::optional<std::array<double, 4>> uv_rect;
  std::optional<std::string> texture_id;
  std::int32_t z_order = 0;
  bool visible = true;
  std::optional<std::string> label;
  bool operator==(const Sprite&) const = default;
};

struct Tilemap {
  std::array<std::uint32_t, 2> dimensions{};
  Vec2d tile_size{};
  Vec2d origin{};
  std::vector<Tile> tiles;
  std::vector<Rgba8> palette;
  bool operator==(const Tilemap&) const = default;
};

struct GameEntity {
  std::string id;
  std::string entity_type;
  Vec2d position{};
  Vec2d velocity{};
  std::optional<double> health;
  Rgba8 color{255, 255, 255, 255};
  Vec2d size{1.0, 1.0};
  std::optional<std::string> label;
  bool operator==(const GameEntity&) const = default;
};

struct GameScene {
  std::optional<Tilemap> tilemap;
  std::vector<Sprite> sprites;
  std::vector<GameEntity> entities;
  Vec2d camera_center{};
  double camera_zoom = 1.0;
  bool operator==(const GameScene&) const = default;
};

void read_value(core::serial::Source& s, Tile& v);
void read_value(core::serial::Source& s, Sprite& v);
void read_value(core::serial::Source& s, Tilemap& v);
void read_value(core::serial::Source& s, GameEntity& v);
void read_value(core::serial::Source& s, GameScene& v);
/// Throws core::serial::ReadError.
GameScene read_game_scene_json(std::string_view text);
Sprite read_sprite_json(std::string_view text);

/// A node carrying the sprite as one texture primitive; rotation, z-order and visibility are
/// not carried over.
scene::SceneNode sprite_to_node(Sprite sprite);

}  // namespace orvane::render
