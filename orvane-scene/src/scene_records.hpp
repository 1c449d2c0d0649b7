/*
 * Maps scene types to JSON by specializing Record<T> for each with a name and a constexpr tuple of
 * field descriptors, which pair a key with a pointer to member. Serialization code takes its keys
 * and their order from these tuples, so a member without an entry is not in its type's table. Two
 * members, the 4x4 matrix and the node map, go through reader and writer functions declared at the
 * top. An explicit specialization must be visible before anything instantiates Record for that
 * type, so code that serializes scene types has to include this header first.
 */
#pragma once
// Field tables of the scene records: JSON keys in declaration order.

#include <array>
#include <tuple>

#include "json_rules.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/scene/camera.hpp"
#include "orvane/scene/color.hpp"
#include "orvane/scene/primitive.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/scene/scene_node.hpp"
#include "orvane/scene/style.hpp"
#include "orvane/scene/transform.hpp"

namespace orvane::scene::detail {
// Declared ahead of the tables because with_codec takes its address. The signature, a sink and
// then a const reference to the member's type, has to stay in step with read_matrix, its partner
// in the Transform3D table.
void write_matrix(serial::Sink& s, const std::array<double, 16>& m);
// A plain function gives the codec one address to take, while the unqualified get inside still
// picks its overload by ordinary and argument-dependent lookup. The array type fixes the element
// count at 16.
inline void read_matrix(serial::Source& s, std::array<double, 16>& m) { get(s, m); }
// Fills a map that the caller owns instead of returning one, the same shape as read_matrix, so
// both fit the reader slot of with_codec.
void read_nodes(serial::Source& s, NodeMap& nodes);
void write_nodes(serial::Sink& s, const NodeMap& nodes);
}  // namespace orvane::scene::detail

namespace orvane::core::serial {

// The field list is variadic because its commas would otherwise split it into separate macro
// arguments; for the same reason Type must not contain a bare comma. The expansion ends without a
// semicolon, which each use supplies, and it has to be used inside this namespace, where the
// primary Record template lives. The macro is undefined again after the last table.
#define ORVANE_SCENE_RECORD(Type, Name, ...)                          \
  template <> struct Record<Type> {                                   \
    static constexpr std::string_view name = Name;                    \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);      \
  }

namespace sc = orvane::scene;

ORVANE_SCENE_RECORD(sc::Color, "Color", field("r", &sc::Color::r), field("g", &sc::Color::g),
                    field("b", &sc::Color::b), field("a", &sc::Color::a));
ORVANE_SCENE_RECORD(sc::StrokeStyle, "StrokeStyle", field("color", &sc::StrokeStyle::color),
                    field("width", &sc::StrokeStyle::width), field("cap", &sc::StrokeStyle::cap),
                    field("join", &sc::StrokeStyle::join));
ORVANE_SCENE_RECORD(sc::BezierSegment, "BezierSegment", field("cp1", &sc::BezierSegment::cp1),
                    field("cp2", &sc::BezierSegment::cp2), field("end", &sc::BezierSegment::end));
ORVANE_SCENE_RECORD(sc::MeshVertex, "MeshVertex", field("position", &sc::MeshVertex::position),
                    field("normal", &sc::MeshVertex::normal), field("color", &sc::MeshVertex::color));
ORVANE_SCENE_RECORD(sc::UvRect, "UvRect", field("u", &sc::UvRect::u), field("v", &sc::UvRect::v),
                    field("w", &sc::UvRect::w), field("h", &sc::UvRect::h));

using P = sc::Primitive;
// The nine primitive tables from here to Texture all end with data_id. Keep a new key ahead of it
// to preserve that layout.
ORVANE_SCENE_RECORD(P::Point, "Point", field("x", &P::Point::x), field("y", &P::Point::y),
                    field("radius", &P::Point::radius), field("fill", &P::Point::fill),
                    field("stroke", &P::Point::stroke), field("data_id", &P::Point::data_id));
ORVANE_SCENE_RECORD(P::Line, "Line", field("points", &P::Line::points), field("stroke", &P::Line::stroke),
                    field("closed", &P::Line::closed), field("data_id", &P::Line::data_id));
ORVANE_SCENE_RECORD(P::Rect, "Rect", field("x", &P::Rect::x), field("y", &P::Rect::y),
                    field("width", &P::Rect::width), field("height", &P::Rect::height),
                    field("fill", &P::Rect::fill), field("stroke", &P::Rect::stroke),
                    field("corner_radius", &P::Rect::corner_radius), field("data_id", &P::Rect::data_id));
ORVANE_SCENE_RECORD(P::Text, "Text", field("x", &P::Text::x), field("y", &P::Text::y),
                    field("content", &P::Text::content), field("font_size", &P::Text::font_size),
                    field("color", &P::Text::color), field("anchor", &P::Text::anchor),
                    field("bold", &P::Text::bold), field("italic", &P::Text::italic),
                    field("data_id", &P::Text::data_id));
ORVANE_SCENE_RECORD(P::Polygon, "Polygon", field("points", &P::Polygon::points), field("fill", &P::Polygon::fill),
                    field("stroke", &P::Polygon::stroke), field("fill_rule", &P::Polygon::fill_rule),
                    field("data_id", &P::Polygon::data_id));
ORVANE_SCENE_RECORD(P::Arc, "Arc", field("cx", &P::Arc::cx), field("cy", &P::Arc::cy),
                    field("radius", &P::Arc::radius), field("start_angle", &P::Arc::start_angle),
                    field("end_angle", &P::Arc::end_angle), field("fill", &P::Arc::fill),
                    field("stroke", &P::Arc::stroke), field("data_id", &P::Arc::data_id));
// Stroke comes before fill here, whereas Point, Rect, Polygon and Arc list fill first. The tuple
// keeps argument order, so aligning this table with the others would change the key order.
ORVANE_SCENE_RECORD(P::BezierPath, "BezierPath", field("start", &P::BezierPath::start),
                    field("segments", &P::BezierPath::segments), field("stroke", &P::BezierPath::stroke),
                    field("fill", &P::BezierPath::fill), field("fill_rule", &P::BezierPath::fill_rule),
                    field("data_id", &P::BezierPath::data_id));
// There is no fill or stroke entry: colour is held per vertex, in the MeshVertex table above.
ORVANE_SCENE_RECORD(P::Mesh, "Mesh", field("vertices", &P::Mesh::vertices), field("indices", &P::Mesh::indices),
                    field("data_id", &P::Mesh::data_id));
ORVANE_SCENE_RECORD(P::Texture, "Texture", field("texture_id", &P::Texture::texture_id),
                    field("x", &P::Texture::x), field("y", &P::Texture::y), field("width", &P::Texture::width),
                    field("height", &P::Texture::height), field("uv", &P::Texture::uv),
                    field("opacity", &P::Texture::opacity), field("tint", &P::Texture::tint),
                    field("data_id", &P::Texture::data_id));

// Row order: x' = a*x + b*y + tx, then y' = c*x + d*y + ty. A translation by (10, 0) is therefore
// a=1, b=0, tx=10, c=0, d=1, ty=0.
ORVANE_SCENE_RECORD(sc::Transform2D, "Transform2D", field("a", &sc::Transform2D::a), field("b", &sc::Transform2D::b),
                    field("tx", &sc::Transform2D::tx), field("c", &sc::Transform2D::c),
                    field("d", &sc::Transform2D::d), field("ty", &sc::Transform2D::ty));
// The codec takes the reader first and the writer second. In memory the matrix is column by
// column, unlike the row order of Transform2D: lifting {1, 2, 3, 4, 5, 6} puts tx=3 at index 12
// and ty=6 at index 13.
ORVANE_SCENE_RECORD(sc::Transform3D, "Transform3D",
                    field("matrix", &sc::Transform3D::matrix).with_codec(&sc::detail::read_matrix,
                                                                         &sc::detail::write_matrix));
// The variant bodies are read by the toolkit's own record reader, so their expectation text
// reads "struct variant Projection::Orthographic".
ORVANE_SCENE_RECORD(sc::Projection::Orthographic, "variant Projection::Orthographic",
                    field("width", &sc::Projection::Orthographic::width),
                    field("height", &sc::Projection::Orthographic::height),
                    field("near", &sc::Projection::Orthographic::near),
                    field("far", &sc::Projection::Orthographic::far));
// near and far also appear in the orthographic table, so only fov_y and aspect set this body
// apart. fov_y is in radians; the default camera uses pi/3.
ORVANE_SCENE_RECORD(sc::Projection::Perspective, "variant Projection::Perspective",
                    field("fov_y", &sc::Projection::Perspective::fov_y),
                    field("aspect", &sc::Projection::Perspective::aspect),
                    field("near", &sc::Projection::Perspective::near),
                    field("far", &sc::Projection::Perspective::far));
ORVANE_SCENE_RECORD(sc::Camera, "Camera", field("transform", &sc::Camera::transform),
                    field("projection", &sc::Camera::projection));
// children holds identifiers, not nested nodes, so the tree exists only through lookups in the
// graph's node map. transform_3d may be unset, in which case the 2D transform is lifted when
// flattening in 3D; it carries kSkipNone, as does the optional camera of SceneGraph.
ORVANE_SCENE_RECORD(sc::SceneNode, "SceneNode", field("id", &sc::SceneNode::id),
                    field("transform", &sc::SceneNode::transform),
                    field("transform_3d", &sc::SceneNode::transform_3d, kSkipNone),
                    field("primitives", &sc::SceneNode::primitives), field("children", &sc::SceneNode::children),
                    field("visible", &sc::SceneNode::visible), field("opacity", &sc::SceneNode::opacity),
                    field("label", &sc::SceneNode::label), field("data_source", &sc::SceneNode::data_source));
// The table describes fields only and says nothing about how nodes refer to each other. Cycles,
// excessive depth and excessive fan-out are reported by SceneGraph::check_structure.
ORVANE_SCENE_RECORD(sc::SceneGraph, "SceneGraph",
                    field("nodes", &sc::SceneGraph::nodes).with_codec(&sc::detail::read_nodes,
                                                                      &sc::detail::write_nodes),
                    field("root_id", &sc::SceneGraph::root_id), field("camera", &sc::SceneGraph::camera, kSkipNone));

#undef ORVANE_SCENE_RECORD

}  // namespace orvane::core::serial
