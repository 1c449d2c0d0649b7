#pragma once
// 2D affine and 3D transforms of scene nodes.
//
// Compositions and point mappings are written with explicit fused multiply-adds in a fixed
// order: renderings on different machines and scene signatures depend on bit-identical results.

#include <array>
#include <cmath>

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::scene {

/// A 2D point (x, y); its JSON form is [x, y].
struct Point2D {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point2D&) const = default;
};

/// A 3D vector (x, y, z); its JSON form is [x, y, z].
struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool operator==(const Vec3&) const = default;
};

/// The matrix ((a, b, tx), (c, d, ty), (0, 0, 1)) acting on column vectors. The members are
/// declared row by row, so `tx` sits between `b` and `c`.
struct Transform2D {
  double a = 1.0;
  double b = 0.0;
  double tx = 0.0;
  double c = 0.0;
  double d = 1.0;
  double ty = 0.0;

  static constexpr Transform2D identity() { return {}; }
  static constexpr Transform2D translation(double x, double y) { return {1.0, 0.0, x, 0.0, 1.0, y}; }
  static constexpr Transform2D scaling(double sx, double sy) { return {sx, 0.0, 0.0, 0.0, sy, 0.0}; }

  /// Maps a point of this transform's space into the parent space. Inline, as scenes map every
  /// point of every shape each frame; without rotation or shear (b and c zero) each coordinate
  /// is one product and a sum, whose bits equal the fused form's then (its addend is a signed
  /// zero or a NaN), except for a product underflowing to zero beside a tx of -0, which takes
  /// the fused form.
  Point2D apply(Point2D p) const { return apply_as(plain_form(), p); }
  /// Whether `apply` takes the plain form: a property of the transform alone, so that a caller
  /// mapping many points asks once and maps each with `apply_as`.
  bool plain_form() const { return b == 0.0 && c == 0.0 && (tx != 0.0 || !std::signbit(tx)); }
  /// `apply` with its form given; `plain` must be `plain_form()`.
  Point2D apply_as(bool plain, Point2D p) const {
    if (plain) return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty};
    return {std::fma(a, p.x, b * p.y) + tx, std::fma(c, p.x, d * p.y) + ty};
  }
  Point2D apply(double x, double y) const { return apply(Point2D{x, y}); }

  bool operator==(const Transform2D&) const = default;
};

/// self × rhs: applies `rhs` first, then `self`.
Transform2D operator*(const Transform2D& self, const Transform2D& rhs);

/// A 4×4 matrix in column-major order: element i is row i mod 4, column i div 4.
struct Transform3D {
  std::array<double, 16> matrix{1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};

  static constexpr Transform3D identity() { return {}; }
  static constexpr Transform3D translation(double x, double y, double z) {
    Transform3D t;
    t.matrix[12] = x;
    t.matrix[13] = y;
    t.matrix[14] = z;
    return t;
  }
  /// Lifts a 2D transform: rows (a, b, 0, tx), (c, d, 0, ty), (0, 0, 1, 0), (0, 0, 0, 1).
  static constexpr Transform3D from_2d(const Transform2D& t) {
    return Transform3D{{t.a, t.c, 0.0, 0.0, t.b, t.d, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, t.tx, t.ty, 0.0, 1.0}};
  }

  bool operator==(const Transform3D&) const = default;
};

/// self × rhs: applies `rhs` first, then `self`.
Transform3D operator*(const Transform3D& self, const Transform3D& rhs);

void read_value(core::serial::Source& s, Point2D& v);
void write_value(core::serial::Sink& s, const Point2D& v);
void read_value(core::serial::Source& s, Vec3& v);
void write_value(core::serial::Sink& s, const Vec3& v);
void read_value(core::serial::Source& s, Transform2D& v);
void write_value(core::serial::Sink& s, const Transform2D& v);
void read_value(core::serial::Source& s, Transform3D& v);
void write_value(core::serial::Sink& s, const Transform3D& v);

}  // namespace orvane::scene
