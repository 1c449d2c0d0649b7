#pragma once
// The drawable marks of the retained scene.
//
// Geometry is in the local space of the node holding the primitive (mesh positions in its 3D
// space), angles in radians. Nothing is clamped or validated here: consumers decide what to do
// with negative sizes, empty lists or non-finite numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/scene/color.hpp"
#include "orvane/scene/style.hpp"
#include "orvane/scene/transform.hpp"

namespace orvane::scene {

/// One cubic segment continuing from the current point of a path.
struct BezierSegment {
  Point2D cp1;
  Point2D cp2;
  Point2D end;
  bool operator==(const BezierSegment&) const = default;
};

struct MeshVertex {
  Vec3 position;
  Vec3 normal;  // not normalised by the model
  Color color;
  bool operator==(const MeshVertex&) const = default;
};

/// A sub-rectangle of a texture in texture coordinates.
struct UvRect {
  double u = 0.0;
  double v = 0.0;
  double w = 1.0;
  double h = 1.0;
  bool operator==(const UvRect&) const = default;
};

// The nine alternatives of Primitive, also reachable as Primitive::Point and so on.
namespace prim {

/// A circular marker.
struct Point {
  double x = 0.0;
  double y = 0.0;
  double radius = 0.0;
  std::optional<Color> fill;
  std::optional<StrokeStyle> stroke;
  std::optional<std::string> data_id;
  bool operator==(const Point&) const = default;
};
/// A polyline; `closed` joins the last point back to the first.
struct Line {
  std::vector<Point2D> points;
  StrokeStyle stroke;
  bool closed = false;
  std::optional<std::string> data_id;
  bool operator==(const Line&) const = default;
};
/// An axis-aligned rectangle; `corner_radius` 0 gives square corners.
struct Rect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::optional<Color> fill;
  std::optional<StrokeStyle> stroke;
  double corner_radius = 0.0;
  std::optional<std::string> data_id;
  bool operator==(const Rect&) const = default;
};
/// A single run of text placed by its anchor.
struct Text {
  double x = 0.0;
  double y = 0.0;
  std::string content;
  double font_size = 12.0;
  Color color;
  AnchorPoint anchor = AnchorPoint::TopLeft;
  bool bold = false;
  bool italic = false;
  std::optional<std::string> data_id;
  bool operator==(const Text&) const = default;
};
/// A closed, always filled outline.
struct Polygon {
  std::vector<Point2D> points;
  Color fill;
  std::optional<StrokeStyle> stroke;
  FillRule fill_rule = FillRule::NonZero;
  std::optional<std::string> data_id;
  bool operator==(const Polygon&) const = default;
};
/// A circular arc or pie slice from `start_angle` to `end_angle`.
struct Arc {
  double cx = 0.0;
  double cy = 0.0;
  double radius = 0.0;
  double start_angle = 0.0;
  double end_angle = 0.0;
  std::optional<Color> fill;
  std::optional<StrokeStyle> stroke;
  std::optional<std::string> data_id;
  bool operator==(const Arc&) const = default;
};
/// A path of cubic segments starting at `start`.
struct BezierPath {
  Point2D start;
  std::vector<BezierSegment> segments;
  StrokeStyle stroke;
  std::optional<Color> fill;
  FillRule fill_rule = FillRule::NonZero;
  std::optional<std::string> data_id;
  bool operator==(const BezierPath&) const = default;
};
/// A triangle mesh: three indices into `vertices` per triangle.
struct Mesh {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::optional<std::string> data_id;
  bool operator==(const Mesh&) const = default;
};
/// An image registered under `texture_id`, drawn into a rectangle.
struct Texture {
  std::string texture_id;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::optional<UvRect> uv;
  float opacity = 1.0f;
  std::optional<Color> tint;
  std::optional<std::string> data_id;
  bool operator==(const Texture&) const = default;
};

}  // namespace prim

class Primitive {
 public:
  using Point = prim::Point;
  using Line = prim::Line;
  using Rect = prim::Rect;
  using Text = prim::Text;
  using Polygon = prim::Polygon;
  using Arc = prim::Arc;
  using BezierPath = prim::BezierPath;
  using Mesh = prim::Mesh;
  using Texture = prim::Texture;

  using Variant = std::variant<Point, Line, Rect, Text, Polygon, Arc, BezierPath, Mesh, Texture>;

  Primitive() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Primitive>)
  Primitive(T&& alternative) : value(std::forward<T>(alternative)) {}

  /// Whether the mark encodes a data item: its `data_id` is present (an empty text counts).
  bool carries_data() const { return data_id() != nullptr; }
  /// The alternative's `data_id`, or null when absent.
  const std::string* data_id() const;

  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  template <class T> const T* get_if() const { return std::get_if<T>(&value); }
  template <class T> T* get_if() { return std::get_if<T>(&value); }

  bool operator==(const Primitive&) const = default;

  Variant value;
};

void read_value(core::serial::Source& s, BezierSegment& v);
void write_value(core::serial::Sink& s, const BezierSegment& v);
void read_value(core::serial::Source& s, MeshVertex& v);
void write_value(core::serial::Sink& s, const MeshVertex& v);
void read_value(core::serial::Source& s, UvRect& v);
void write_value(core::serial::Sink& s, const UvRect& v);
/// Reading a mesh also checks every index against the vertex count.
void read_value(core::serial::Source& s, Primitive& v);
void write_value(core::serial::Sink& s, const Primitive& v);

}  // namespace orvane::scene
