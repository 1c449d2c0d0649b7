/*
 * Flattens a scene graph into a list of shape descriptions in world coordinates and carries such
 * lists to and from JSON. compile_plan passes its scene to compile, which runs compile_primitives,
 * then write_shapes_json, and wraps the text as the output's bytes. read_shapes_json goes the
 * other way, choosing a body type from the variant name it meets. Both directions share the Record
 * tables for field names and kNames for variant names, so these must stay in step with the
 * alternatives of PlendraShapeDesc::Variant.
 */
#include "orvane/paint/plendra_compiler.hpp"

// g++ 12 takes the shape variants moved while the list grows for uninitialised (falsely).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <tuple>
#include <type_traits>

#include "orvane/compiler/render_plan.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/paint/scene_painter.hpp"

// Points and colours are fixed-length arrays: [x, y] and [r, g, b, a]. Declared where the
// record readers find them through their `Source` and `Sink` arguments.
namespace orvane::core::serial {
namespace {
// Fills v in order and counts the elements read, so the closing call is told N after a full read.
// Elements before a failure have already been written to v.
template <class T, std::size_t N, class F>
void read_fixed(Source& s, std::array<T, N>& v, std::string_view expected, F&& element) {
  s.seq_begin(expected);
  std::size_t n = 0;
  for (; n < N; ++n) {
    // With [7] given for a point, the input runs out at n = 1 and the error reports length 1. The
    // loop relies on the fail call not returning, since element() would otherwise read a value
    // that is not there.
    if (!s.seq_next()) s.fail_invalid_length(n, expected);
    v[n] = element();
  }
  s.seq_end_fixed(n, expected);
}
}  // namespace
void read_value(Source& s, std::array<float, 2>& p) {
  read_fixed(s, p, "a point [x, y]", [&] { return s.f32("f32"); });
}
void write_value(Sink& s, const std::array<float, 2>& p) {
  s.seq_begin();
  s.f32(p[0]);
  s.f32(p[1]);
  s.seq_end();
}
void read_value(Source& s, std::array<std::uint8_t, 4>& c) {
  read_fixed(s, c, "a colour [r, g, b, a]", [&] { return s.byte("u8"); });
}
void write_value(Sink& s, const std::array<std::uint8_t, 4>& c) {
  s.seq_begin();
  for (std::uint8_t b : c) s.unsigned_int(b);
  s.seq_end();
}
}  // namespace orvane::core::serial

namespace orvane::paint {
namespace {
// The order must match the alternatives of PlendraShapeDesc::Variant: writing indexes this table
// with value.index(), and reading uses the position of the name found here as the alternative to
// build.
constexpr std::string_view kNames[] = {"Circle", "Line", "Rect", "Text", "Polygon"};
}  // namespace
}  // namespace orvane::paint

namespace orvane::core::serial {
namespace sh = orvane::paint::shape;
// Each entry ties a JSON key to the member it fills. Changing a key string changes the format,
// while renaming a member does not.
template <> struct Record<sh::Circle> {
  static constexpr std::string_view name = "variant PlendraShapeDesc::Circle";
  static constexpr auto fields =
      std::make_tuple(field("cx", &sh::Circle::cx), field("cy", &sh::Circle::cy), field("radius", &sh::Circle::radius),
                      field("fill", &sh::Circle::fill), field("stroke_width", &sh::Circle::stroke_width),
                      field("stroke_color", &sh::Circle::stroke_color));
};
template <> struct Record<sh::Line> {
  static constexpr std::string_view name = "variant PlendraShapeDesc::Line";
  static constexpr auto fields =
      std::make_tuple(field("points", &sh::Line::points), field("stroke_width", &sh::Line::stroke_width),
                      field("stroke_color", &sh::Line::stroke_color), field("closed", &sh::Line::closed));
};
// A rectangle is held as two corners, not as a corner with a size, so compile_primitives adds
// width and height before it maps the second one.
template <> struct Record<sh::Rect> {
  static constexpr std::string_view name = "variant PlendraShapeDesc::Rect";
  static constexpr auto fields =
      std::make_tuple(field("min", &sh::Rect::min), field("max", &sh::Rect::max), field("fill", &sh::Rect::fill),
                      field("stroke_width", &sh::Rect::stroke_width), field("stroke_color", &sh::Rect::stroke_color),
                      field("corner_radius", &sh::Rect::corner_radius));
};
template <> struct Record<sh::Text> {
  static constexpr std::string_view name = "variant PlendraShapeDesc::Text";
  static constexpr auto fields =
      std::make_tuple(field("pos", &sh::Text::pos), field("content", &sh::Text::content),
                      field("font_size", &sh::Text::font_size), field("color", &sh::Text::color),
                      field("bold", &sh::Text::bold));
};
template <> struct Record<sh::Polygon> {
  static constexpr std::string_view name = "variant PlendraShapeDesc::Polygon";
  static constexpr auto fields =
      std::make_tuple(field("points", &sh::Polygon::points), field("fill", &sh::Polygon::fill),
                      field("stroke_width", &sh::Polygon::stroke_width),
                      field("stroke_color", &sh::Polygon::stroke_color));
};
}  // namespace orvane::core::serial

namespace orvane::paint {

namespace serial = core::serial;

namespace {

template <std::size_t I> void read_body(serial::Source& s, PlendraShapeDesc& out) {
  std::variant_alternative_t<I, PlendraShapeDesc::Variant> body;
  serial::read_record(s, body);
  out.value = std::move(body);
}
template <std::size_t... I>
void read_body_at(serial::Source& s, PlendraShapeDesc& out, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? read_body<I>(s, out) : void()), ...);
}

void read_shape(serial::Source& s, PlendraShapeDesc& out) {
  // The kind is checked first so that input of the wrong type gets an error naming what was found.
  // The failing cases have no break and rely on the fail calls not returning.
  switch (s.peek()) {
    case serial::Kind::Map: break;
    // A bare string would be a variant name without a body, and the shapes here all have one.
    case serial::Kind::String: s.fail_invalid_type("unit variant", "enum PlendraShapeDesc");
    case serial::Kind::Seq: s.fail_invalid_type("sequence", "enum PlendraShapeDesc");
    case serial::Kind::Null: s.fail_invalid_type("null", "enum PlendraShapeDesc");
    case serial::Kind::Bool: s.fail_invalid_type("boolean", "enum PlendraShapeDesc");
    default: s.fail_invalid_type("number", "enum PlendraShapeDesc");
  }
  const std::string name = s.enum_variant("enum PlendraShapeDesc");
  const auto* it = std::find(std::begin(kNames), std::end(kNames), name);
  if (it == std::end(kNames)) s.fail_unknown_variant(name, serial::one_of(kNames));
  // The position in kNames is the variant index: "Rect" is found at 2 and so builds alternative 2.
  read_body_at(s, out, static_cast<std::size_t>(it - std::begin(kNames)),
               std::make_index_sequence<std::variant_size_v<PlendraShapeDesc::Variant>>{});
  // The enum is closed after the body has been consumed; the two steps cannot be swapped.
  s.enum_end();
}

// Unmultiplied, and alpha 0 keeps its colour bytes.
ShapeColor bytes(const scene::Color& c) {
  return {channel_byte(c.r), channel_byte(c.g), channel_byte(c.b), channel_byte(c.a)};
}
// The transform runs in double and the result is narrowed to float last.
ShapePoint map(const scene::Transform2D& w, double x, double y) {
  const scene::Point2D p = w.apply(x, y);
  return {static_cast<float>(p.x), static_cast<float>(p.y)};
}
std::vector<ShapePoint> map_all(const scene::Transform2D& w, const std::vector<scene::Point2D>& points) {
  std::vector<ShapePoint> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(map(w, p.x, p.y));
  return out;
}
// The descriptions have no optional stroke, so a missing one becomes width 0 with four zero colour
// bytes.
std::pair<float, ShapeColor> stroke_of(const std::optional<scene::StrokeStyle>& s) {
  return s ? std::pair{s->width, bytes(s->color)} : std::pair{0.0f, ShapeColor{}};
}

// Stops the build here if PlendraCompiler no longer meets the interface that modality compilers
// must have.
static_assert(render::ModalityCompiler<PlendraCompiler>);

}  // namespace

std::string write_shapes_json(const std::vector<PlendraShapeDesc>& shapes) {
  std::string out;
  // A starting size to spare the first regrowths; longer text still grows the string.
  out.reserve(128);
  serial::JsonTextSink sink(out);
  sink.seq_begin();
  for (const auto& shape : shapes) {
    // The variant name wraps the body, which is the map form that read_shape expects.
    sink.variant_begin(kNames[shape.value.index()]);
    std::visit([&](const auto& body) { serial::write_record(sink, body); }, shape.value);
    sink.variant_end();
  }
  sink.seq_end();
  return out;
}

std::vector<PlendraShapeDesc> read_shapes_json(std::string_view text) {
  std::vector<PlendraShapeDesc> shapes;
  serial::detail::with_json_source(text, [&](serial::Source& s) {
    // A default shape is appended before it is read, so read_shape has to fill it or fail.
    s.seq_begin("a list of shapes");
    while (s.seq_next()) read_shape(s, shapes.emplace_back());
  });
  return shapes;
}

// Positions go through the node's world transform, but radii, stroke widths, font sizes and corner
// radii are copied unscaled. A primitive type without a branch below adds nothing, so the result
// can be shorter than the flattened list.
std::vector<PlendraShapeDesc> PlendraCompiler::compile_primitives(const scene::SceneGraph& scene) const {
  std::vector<PlendraShapeDesc> out;
  for (const auto& e : scene.flatten()) {
    const auto& w = e.world;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, scene::prim::Point>) {
            const auto [sw, sc] = stroke_of(v.stroke);
            const ShapePoint c = map(w, v.x, v.y);
            // A missing fill becomes four zero bytes, so its alpha is 0.
            out.push_back({shape::Circle{c[0], c[1], static_cast<float>(v.radius),
                                         v.fill ? bytes(*v.fill) : ShapeColor{}, sw, sc}});
          } else if constexpr (std::is_same_v<T, scene::prim::Line>) {
            // The reference points into out and holds until the next shape is appended, so the
            // fields must be set before that.
            auto& l = out.emplace_back().value.emplace<shape::Line>();
            l.points = map_all(w, v.points);
            l.stroke_width = v.stroke.width;
            l.stroke_color = bytes(v.stroke.color);
            l.closed = v.closed;
          } else if constexpr (std::is_same_v<T, scene::prim::Rect>) {
            const auto [sw, sc] = stroke_of(v.stroke);
            // The two corners are mapped separately. Under a transform that negates y, y = 1 with
            // height 2 gives -1 for min and -3 for max, so min is the image of the origin corner
            // and not always the smaller one.
            out.push_back({shape::Rect{map(w, v.x, v.y), map(w, v.x + v.width, v.y + v.height),
                                       v.fill ? bytes(*v.fill) : ShapeColor{}, sw, sc,
                                       static_cast<float>(v.corner_radius)}});
          } else if constexpr (std::is_same_v<T, scene::prim::Text>) {
            auto& t = out.emplace_back().value.emplace<shape::Text>();
            t.pos = map(w, v.x, v.y);
            t.content = v.content;
            t.font_size = static_cast<float>(v.font_size);
            t.color = bytes(v.color);
            t.bold = v.bold;
          } else if constexpr (std::is_same_v<T, scene::prim::Polygon>) {
            auto& g = out.emplace_back().value.emplace<shape::Polygon>();
            g.points = map_all(w, v.points);
            g.fill = bytes(v.fill);
            // std::tie assigns both halves of the pair to the existing members.
            std::tie(g.stroke_width, g.stroke_color) = stroke_of(v.stroke);
          }
        },
        e.primitive->value);
  }
  return out;
}

render::ModalityOutput PlendraCompiler::compile(const scene::SceneGraph& scene) const {
  return {render::ModalityOutput::Description{render::SharedBytes(write_shapes_json(compile_primitives(scene)))}};
}

// Of the plan just the scene is used, so two plans with equal scenes give the same output.
render::ModalityOutput PlendraCompiler::compile_plan(const compiler::RenderPlan& plan) const {
  return compile(plan.scene);
}

}  // namespace orvane::paint
