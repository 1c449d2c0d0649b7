// JSON form of primitives and their styles.

#include <fmt/format.h>

#include "json_rules.hpp"
#include "scene_records.hpp"

namespace orvane::scene {

namespace serial = core::serial;
using detail::read_struct;

namespace {

// Each name table is indexed by enumerator value, so its order must match the enumeration's
// declaration and the values must start at 0 without gaps.
constexpr std::string_view kCapNames[] = {"Butt", "Round", "Square"};
constexpr std::string_view kJoinNames[] = {"Miter", "Round", "Bevel"};
constexpr std::string_view kFillRuleNames[] = {"EvenOdd", "NonZero"};
constexpr std::string_view kAnchorNames[] = {"TopLeft",    "TopCenter",  "TopRight",     "CenterLeft", "Center",
                                             "CenterRight", "BottomLeft", "BottomCenter", "BottomRight"};

// The value is used as an index with no range test, so `v` must be a declared enumerator with an
// entry in `names`.
template <class E, std::size_t N> void write_enum(serial::Sink& s, E v, const std::string_view (&names)[N]) {
  s.unit_variant(names[static_cast<std::size_t>(v)]);
}

// Alternative names in the order of Primitive::Variant.
constexpr std::string_view kPrimitiveNames[] = {"Point",   "Line", "Rect", "Text",   "Polygon",
                                                "Arc", "BezierPath", "Mesh", "Texture"};

// Reads into a local body and assigns `out` last, once the record is complete and, for a mesh, its
// indices are checked.
template <std::size_t I> void read_alternative(serial::Source& s, Primitive& out) {
  std::variant_alternative_t<I, Primitive::Variant> body;
  read_struct(s, body);
  if constexpr (std::is_same_v<decltype(body), Primitive::Mesh>) {
    // Indices from peers index vertex arrays in every consumer: refuse any that point past them.
    for (const std::uint32_t index : body.indices) {
      // With 3 vertices, indices 0 to 2 pass and 3 fails with "a vertex index below 3". A mesh
      // without vertices can have no indices at all.
      if (index >= body.vertices.size()) {
        s.fail_invalid_value(serial::unexpected_unsigned(index),
                             fmt::format("a vertex index below {}", body.vertices.size()));
      }
    }
  }
  out.value = std::move(body);
}

template <std::size_t... I>
void read_alternative_at(serial::Source& s, Primitive& out, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? read_alternative<I>(s, out) : void()), ...);
}

}  // namespace

void read_value(serial::Source& s, Color& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const Color& v) { serial::write_record(s, v); }

// The position of the matched name is the enumerator's value, so "Square" gives 2. The list is
// spelled out element by element, here and in the readers below, so a new name must go into both
// the table and the list.
void read_value(serial::Source& s, LineCap& v) {
  v = static_cast<LineCap>(detail::read_unit_enum(s, {kCapNames[0], kCapNames[1], kCapNames[2]}));
}
void write_value(serial::Sink& s, LineCap v) { write_enum(s, v, kCapNames); }

void read_value(serial::Source& s, LineJoin& v) {
  v = static_cast<LineJoin>(detail::read_unit_enum(s, {kJoinNames[0], kJoinNames[1], kJoinNames[2]}));
}
void write_value(serial::Sink& s, LineJoin v) { write_enum(s, v, kJoinNames); }

void read_value(serial::Source& s, FillRule& v) {
  v = static_cast<FillRule>(detail::read_unit_enum(s, {kFillRuleNames[0], kFillRuleNames[1]}));
}
void write_value(serial::Sink& s, FillRule v) { write_enum(s, v, kFillRuleNames); }

// The nine names run row by row, top to bottom and left to right within a row, which puts "Center"
// at 4.
void read_value(serial::Source& s, AnchorPoint& v) {
  v = static_cast<AnchorPoint>(detail::read_unit_enum(
      s, {kAnchorNames[0], kAnchorNames[1], kAnchorNames[2], kAnchorNames[3], kAnchorNames[4], kAnchorNames[5],
          kAnchorNames[6], kAnchorNames[7], kAnchorNames[8]}));
}
void write_value(serial::Sink& s, AnchorPoint v) { write_enum(s, v, kAnchorNames); }

void read_value(serial::Source& s, StrokeStyle& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const StrokeStyle& v) { serial::write_record(s, v); }

void read_value(serial::Source& s, BezierSegment& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const BezierSegment& v) { serial::write_record(s, v); }

void read_value(serial::Source& s, MeshVertex& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const MeshVertex& v) { serial::write_record(s, v); }

void read_value(serial::Source& s, UvRect& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const UvRect& v) { serial::write_record(s, v); }

void read_value(serial::Source& s, Primitive& v) {
  // Set by `begin_tagged` and handed unchanged to `end_tagged`, which needs it to close the same
  // form that was opened.
  bool text_form = false;
  const std::size_t index = detail::begin_tagged(
      s,
      {kPrimitiveNames[0], kPrimitiveNames[1], kPrimitiveNames[2], kPrimitiveNames[3], kPrimitiveNames[4],
       kPrimitiveNames[5], kPrimitiveNames[6], kPrimitiveNames[7], kPrimitiveNames[8]},
      text_form);
  // The sequence's length comes from the variant, while the names come from the list above. The
  // two must have equal length: a name with no alternative would match no branch, and its body
  // would be left unread.
  read_alternative_at(s, v, index, std::make_index_sequence<std::variant_size_v<Primitive::Variant>>{});
  detail::end_tagged(s, text_form);
}

// Mirrors the reader: the name of the active alternative, then its record as the body. `index()`
// picks the name, so the table's order alone ties a name to a type.
void write_value(serial::Sink& s, const Primitive& v) {
  s.variant_begin(kPrimitiveNames[v.value.index()]);
  std::visit([&](const auto& body) { serial::write_record(s, body); }, v.value);
  s.variant_end();
}

}  // namespace orvane::scene
