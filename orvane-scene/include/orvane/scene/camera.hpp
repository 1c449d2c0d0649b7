#pragma once
// How a 3D scene is viewed: the camera's placement and its projection.

#include <variant>

#include "orvane/scene/transform.hpp"

namespace orvane::scene {

namespace projection {
/// Extent of the visible region in world units, centred on the view axis; clipping distances.
struct Orthographic {
  double width = 0.0;
  double height = 0.0;
  double near = 0.0;
  double far = 0.0;
  bool operator==(const Orthographic&) const = default;
};
/// Vertical field of view in radians, viewport width / height; clipping distances.
struct Perspective {
  double fov_y = 0.0;
  double aspect = 0.0;
  double near = 0.0;
  double far = 0.0;
  bool operator==(const Perspective&) const = default;
};
}  // namespace projection

struct Projection {
  using Orthographic = projection::Orthographic;
  using Perspective = projection::Perspective;

  std::variant<Orthographic, Perspective> kind;

  Projection() = default;
  Projection(Orthographic o) : kind(o) {}
  Projection(Perspective p) : kind(p) {}

  bool operator==(const Projection&) const = default;
};

struct Camera {
  /// Camera to world; 3D compilers apply its inverse as the view transform.
  Transform3D transform;
  Projection projection;
  bool operator==(const Camera&) const = default;
};

/// The camera given to scenes in perspective 3D coordinates: translated to (0, 0, 5), 60 degree
/// vertical field of view, 4:3, clipping at 0.1 and 1000.
Camera default_perspective_camera();

void read_value(core::serial::Source& s, Projection& v);
void write_value(core::serial::Sink& s, const Projection& v);
void read_value(core::serial::Source& s, Camera& v);
void write_value(core::serial::Sink& s, const Camera& v);

/// The readers of a projection variant's body (the object under "Orthographic" or
/// "Perspective"), as the projection reader hands it over.
Projection::Orthographic read_orthographic(core::serial::Source& s);
Projection::Perspective read_perspective(core::serial::Source& s);

}  // namespace orvane::scene
