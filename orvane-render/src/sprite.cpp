/*
 * Reads tiles, tilemaps, sprites, entities and whole game scenes from JSON, and turns a sprite
 * into a scene node. Apart from tiles, which are read directly, each type is read in two steps:
 * its record fills a reading form, then a read_value overload moves that into the public type and
 * supplies the defaults. A scene's reading form holds the public types, so its parts are already
 * complete when the scene itself is put together. The node made from a sprite holds one texture
 * primitive.
 */
#include "orvane/render/sprite.hpp"

#include "codec.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::render {
namespace {
// A fixed array inside an optional or a list (the toolkit's codecs there need a type of ours).
template <class T, std::size_t N> struct Fixed {
  std::array<T, N> v{};
};
template <class T, std::size_t N> void read_value(core::serial::Source& s, Fixed<T, N>& f) { detail::read_array(s, f.v); }
template <class T, std::size_t N> void write_value(core::serial::Sink&, const Fixed<T, N>&) {}
// An absent value stays absent rather than becoming zeros, so the caller can choose the default
// with value_or.
template <class T, std::size_t N> std::optional<std::array<T, N>> unwrap(const std::optional<Fixed<T, N>>& f) {
  if (!f) return std::nullopt;
  return f->v;
}

// Reading forms: fields whose default is not zero are optional here and filled in afterwards.
struct SpriteWire {
  std::string id;
  Vec2d position{};
  Vec2d size{};
  double rotation = 0.0;
  std::optional<Fixed<std::uint8_t, 4>> tint;
  std::optional<Fixed<double, 4>> uv_rect;
  std::optional<std::string> texture_id;
  std::int32_t z_order = 0;
  std::optional<bool> visible;
  std::optional<std::string> label;
};
struct EntityWire {
  std::string id;
  std::string entity_type;
  Vec2d position{};
  Vec2d velocity{};
  // Stays optional in the public type as well: no default is made up for an absent health.
  std::optional<double> health;
  std::optional<Fixed<std::uint8_t, 4>> color;
  std::optional<Fixed<double, 2>> size;
  std::optional<std::string> label;
};
struct TilemapWire {
  std::array<std::uint32_t, 2> dimensions{};
  Vec2d tile_size{};
  Vec2d origin{};
  std::vector<Tile> tiles;
  std::vector<Fixed<std::uint8_t, 4>> palette;
};
struct SceneWire {
  std::optional<Tilemap> tilemap;
  std::vector<Sprite> sprites;
  std::vector<GameEntity> entities;
  Vec2d camera_center{};
  std::optional<double> camera_zoom;
};

// Fills the writing half of a field's codec, which is given as a pair; it puts nothing in the
// sink.
template <class T, std::size_t N> void write_none(core::serial::Sink&, const std::array<T, N>&) {}
}  // namespace
}  // namespace orvane::render

namespace orvane::core::serial {
namespace r = orvane::render;
// Used after a dot behind field(...): each macro pairs the array reader for its element type and
// length with the empty writer.
#define A2 with_codec(&r::detail::read_array<double, 2>, &r::write_none<double, 2>)
#define C4 with_codec(&r::detail::read_array<std::uint8_t, 4>, &r::write_none<std::uint8_t, 4>)
template <> struct Record<r::Tile> {
  static constexpr std::string_view name = "Tile";
  static constexpr auto fields = std::make_tuple(field("tile_type", &r::Tile::tile_type),
                                                 field("color", &r::Tile::color, kDefault).C4,
                                                 field("solid", &r::Tile::solid, kDefault));
};
template <> struct Record<r::SpriteWire> {
  static constexpr std::string_view name = "Sprite";
  static constexpr auto fields = std::make_tuple(
      field("id", &r::SpriteWire::id), field("position", &r::SpriteWire::position).A2,
      field("size", &r::SpriteWire::size).A2, field("rotation", &r::SpriteWire::rotation, kDefault),
      field("tint", &r::SpriteWire::tint, kDefault),
      field("uv_rect", &r::SpriteWire::uv_rect, kDefault),
      field("texture_id", &r::SpriteWire::texture_id, kDefault), field("z_order", &r::SpriteWire::z_order, kDefault),
      field("visible", &r::SpriteWire::visible, kDefault), field("label", &r::SpriteWire::label, kDefault));
};
template <> struct Record<r::TilemapWire> {
  static constexpr std::string_view name = "Tilemap";
  static constexpr auto fields = std::make_tuple(
      field("dimensions", &r::TilemapWire::dimensions)
          .with_codec(&r::detail::read_array<std::uint32_t, 2>, &r::write_none<std::uint32_t, 2>),
      field("tile_size", &r::TilemapWire::tile_size).A2, field("origin", &r::TilemapWire::origin, kDefault).A2,
      field("tiles", &r::TilemapWire::tiles), field("palette", &r::TilemapWire::palette, kDefault));
};
template <> struct Record<r::EntityWire> {
  static constexpr std::string_view name = "GameEntity";
  static constexpr auto fields = std::make_tuple(
      field("id", &r::EntityWire::id), field("entity_type", &r::EntityWire::entity_type),
      field("position", &r::EntityWire::position).A2, field("velocity", &r::EntityWire::velocity, kDefault).A2,
      field("health", &r::EntityWire::health, kDefault), field("color", &r::EntityWire::color, kDefault),
      field("size", &r::EntityWire::size, kDefault),
      field("label", &r::EntityWire::label, kDefault));
};
template <> struct Record<r::SceneWire> {
  static constexpr std::string_view name = "GameScene";
  static constexpr auto fields = std::make_tuple(
      field("tilemap", &r::SceneWire::tilemap, kDefault), field("sprites", &r::SceneWire::sprites, kDefault),
      field("entities", &r::SceneWire::entities, kDefault),
      field("camera_center", &r::SceneWire::camera_center, kDefault).A2,
      field("camera_zoom", &r::SceneWire::camera_zoom, kDefault));
};
#undef A2
#undef C4
#undef OC4
}  // namespace orvane::core::serial

namespace orvane::render {

namespace serial = core::serial;

void read_value(serial::Source& s, Tile& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Tilemap& v) {
  TilemapWire w;
  serial::read_record(s, w);
  // The palette starts empty because its colours have to be taken out of their wrappers; the loop
  // then adds them in the order of the text.
  v = {w.dimensions, w.tile_size, w.origin, std::move(w.tiles), {}};
  for (const auto& c : w.palette) v.palette.push_back(c.v);
}
void read_value(serial::Source& s, Sprite& v) {
  SpriteWire w;
  serial::read_record(s, w);
  // Given by position, so the list must follow the field order of Sprite. An absent tint becomes
  // opaque white and an absent visible true, while an absent uv_rect stays unset.
  v = {std::move(w.id), w.position, w.size, w.rotation, unwrap(w.tint).value_or(Rgba8{255, 255, 255, 255}),
       unwrap(w.uv_rect),
       std::move(w.texture_id), w.z_order, w.visible.value_or(true), std::move(w.label)};
}
void read_value(serial::Source& s, GameEntity& v) {
  EntityWire w;
  serial::read_record(s, w);
  // An absent colour becomes opaque white and an absent size 1 by 1; a size of zeros in the text
  // is kept.
  v = {std::move(w.id), std::move(w.entity_type), w.position, w.velocity, w.health,
       unwrap(w.color).value_or(Rgba8{255, 255, 255, 255}), unwrap(w.size).value_or(Vec2d{1.0, 1.0}), std::move(w.label)};
}
void read_value(serial::Source& s, GameScene& v) {
  SceneWire w;
  serial::read_record(s, w);
  // Only an absent zoom becomes 1: a zoom of 0 in the text passes through.
  v = {std::move(w.tilemap), std::move(w.sprites), std::move(w.entities), w.camera_center,
       w.camera_zoom.value_or(1.0)};
}
GameScene read_game_scene_json(std::string_view text) { return serial::read_json<GameScene>(text); }
Sprite read_sprite_json(std::string_view text) { return serial::read_json<Sprite>(text); }

scene::SceneNode sprite_to_node(Sprite sprite) {
  scene::SceneNode node(sprite.id);
  node.label = sprite.label ? *sprite.label : sprite.id;
  scene::prim::Texture t;
  t.texture_id = sprite.texture_id.value_or("");
  t.x = sprite.position[0];
  t.y = sprite.position[1];
  t.width = sprite.size[0];
  t.height = sprite.size[1];
  // Without a rectangle the primitive keeps its own default uv.
  if (sprite.uv_rect) t.uv = scene::UvRect{(*sprite.uv_rect)[0], (*sprite.uv_rect)[1], (*sprite.uv_rect)[2], (*sprite.uv_rect)[3]};
  // Maps a byte to the range 0 to 1: 255 gives 1 and 51 gives 0.2. The division is done in double
  // and rounded to float once.
  const auto f = [&](int i) { return static_cast<float>(sprite.tint[static_cast<std::size_t>(i)] / 255.0); };
  t.tint = scene::Color{f(0), f(1), f(2), f(3)};
  // The SVG writer puts out a texture's opacity but not its tint, so the alpha reaches that output
  // only from here.
  t.opacity = f(3);
  // The sprite's own id serves as the data id, the key by which provenance checks compare pixels.
  t.data_id = sprite.id;
  node.primitives.push_back(std::move(t));
  return node;
}

}  // namespace orvane::render
