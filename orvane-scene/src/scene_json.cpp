// JSON form of transforms, cameras, scene nodes and scene graphs.

#include "orvane/scene/scene_json.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json_rules.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "scene_records.hpp"

namespace orvane::scene {

namespace serial = core::serial;
using detail::read_struct;

namespace detail {

// One flat sequence of 16 numbers in the array's storage order, not nested rows.
void write_matrix(serial::Sink& s, const std::array<double, 16>& m) {
  s.seq_begin();
  for (double v : m) s.f64(v);
  s.seq_end();
}

void read_nodes(serial::Source& s, NodeMap& nodes) {
  no_null(s, "a map");
  s.map_begin("a map");
  nodes.clear();
  // The name is copied into its own `NodeId` before the node's value is read and the source moves
  // on.
  while (s.map_next()) {
    // The member name is the map key; it need not equal the node's own "id".
    NodeId key = NodeId::from(s.string_view("a string"));
    SceneNode node;
    get(s, node);
    // When a name occurs twice, the later node replaces the earlier one.
    nodes.insert_or_assign(std::move(key), std::move(node));
  }
}

void write_nodes(serial::Sink& s, const NodeMap& nodes) {
  // Sorted by identifier, so equal graphs give equal bytes whatever their map's history.
  std::vector<const NodeMap::value_type*> entries;
  // Sorts pointers to the entries, so no node is copied. Keys are unique in the map, so the sorted
  // order is fully determined.
  entries.reserve(nodes.size());
  for (const auto& entry : nodes) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* x, const auto* y) { return x->first < y->first; });
  s.map_begin();
  for (const auto* entry : entries) {
    s.string(entry->first.view());
    write_value(s, entry->second);
  }
  s.map_end();
}

}  // namespace detail

// ---- geometry ----

void read_value(serial::Source& s, Point2D& v) { detail::get(s, v); }
// A point is written as an array, so x = 1 and y = 2 give the two numbers 1 and 2 with no member
// names.
void write_value(serial::Sink& s, const Point2D& v) {
  s.seq_begin();
  s.f64(v.x);
  s.f64(v.y);
  s.seq_end();
}

void read_value(serial::Source& s, Vec3& v) { detail::get(s, v); }
void write_value(serial::Sink& s, const Vec3& v) {
  s.seq_begin();
  s.f64(v.x);
  s.f64(v.y);
  s.f64(v.z);
  s.seq_end();
}

void read_value(serial::Source& s, Transform2D& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const Transform2D& v) { serial::write_record(s, v); }

void read_value(serial::Source& s, Transform3D& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const Transform3D& v) {
  // By hand: the toolkit has no writer of std::array.
  s.struct_begin("Transform3D");
  // Must stay equal to the field's name in the `Record` table, because reading goes through that
  // table and skips unknown keys.
  s.field("matrix");
  detail::write_matrix(s, v.matrix);
  s.struct_end();
}

// ---- camera ----

namespace {
// Reads with the toolkit's `read_record`, not `read_struct`, so the special error wordings of the
// scene rules do not apply inside a projection body.
template <class Body> Body read_projection_body(serial::Source& s) {
  // The toolkit's record reader would also take an array; a body is an object only.
  if (s.peek() == serial::Kind::Seq) s.fail_invalid_type("sequence", detail::struct_expected<Body>());
  Body body;
  serial::read_record(s, body);
  return body;
}
}  // namespace

Projection::Orthographic read_orthographic(serial::Source& s) {
  return read_projection_body<Projection::Orthographic>(s);
}
Projection::Perspective read_perspective(serial::Source& s) { return read_projection_body<Projection::Perspective>(s); }

void read_value(serial::Source& s, Projection& v) {
  bool text_form = false;
  // The position in this list selects the type below: 0 is orthographic, and the only other
  // result, 1, is perspective. Reordering the names would swap the two.
  const std::size_t index = detail::begin_tagged(s, {"Orthographic", "Perspective"}, text_form);
  if (index == 0) v = read_orthographic(s);
  else v = read_perspective(s);
  detail::end_tagged(s, text_form);
}

void write_value(serial::Sink& s, const Projection& v) {
  if (const auto* o = std::get_if<Projection::Orthographic>(&v.kind)) {
    s.variant_begin("Orthographic");
    serial::write_record(s, *o);
  } else {
    // Relies on the variant having just these two alternatives; with a third, `std::get` would
    // throw here.
    s.variant_begin("Perspective");
    serial::write_record(s, std::get<Projection::Perspective>(v.kind));
  }
  s.variant_end();
}

void read_value(serial::Source& s, Camera& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const Camera& v) { serial::write_record(s, v); }

// ---- nodes and graphs ----

void read_value(serial::Source& s, SceneNode& v) { read_struct(s, v); }
void write_value(serial::Sink& s, const SceneNode& v) { serial::write_record(s, v); }

void read_value(serial::Source& s, SceneGraph& v) {
  read_struct(s, v);
  // The check has to wait until the whole graph is read, since a node may list children that come
  // later in the map. A cycle or an exceeded limit then fails the read with the check's message.
  if (auto problem = v.check_structure()) s.fail(std::move(*problem));
}
void write_value(serial::Sink& s, const SceneGraph& v) { serial::write_record(s, v); }

// ---- entry points ----

std::string write_scene_json(const SceneGraph& graph) { return serial::write_json(graph); }
void append_scene_json(std::string& out, const SceneGraph& graph) { serial::append_json(out, graph); }

SceneGraph read_scene_json(std::string_view text) { return serial::read_json<SceneGraph>(text); }
SceneGraph read_scene(const nlohmann::json& value) { return serial::from_value<SceneGraph>(value); }

namespace {
// The tree sink builds the value while the wrapper in front of it widens singles, so 0.1f arrives
// as the double 0.10000000149011612 and not as 0.1. `take` comes last, when the value is complete.
template <class T> nlohmann::json generic(const T& v) {
  serial::JsonTreeSink tree;
  detail::WideningSink sink(tree);
  write_value(sink, v);
  return tree.take();
}
}  // namespace

// This and the overloads below share `generic`, so a type gets the same widening whether it is
// converted alone or as part of a larger one.
nlohmann::json to_generic_value(const SceneGraph& v) { return generic(v); }
nlohmann::json to_generic_value(const SceneNode& v) { return generic(v); }
nlohmann::json to_generic_value(const Primitive& v) { return generic(v); }
nlohmann::json to_generic_value(const Camera& v) { return generic(v); }
nlohmann::json to_generic_value(const Projection& v) { return generic(v); }
nlohmann::json to_generic_value(const Transform2D& v) { return generic(v); }
nlohmann::json to_generic_value(const Transform3D& v) { return generic(v); }
nlohmann::json to_generic_value(const Color& v) { return generic(v); }
nlohmann::json to_generic_value(const StrokeStyle& v) { return generic(v); }

}  // namespace orvane::scene
