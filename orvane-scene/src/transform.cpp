#include "orvane/scene/transform.hpp"

#include <cmath>

namespace orvane::scene {

// Each coefficient is one fused multiply-add whose addend is the other product rounded on its
// own; the order is fixed so every platform yields the same bits.
Transform2D operator*(const Transform2D& s, const Transform2D& r) {
  Transform2D out;
  out.a = std::fma(s.a, r.a, s.b * r.c);
  out.b = std::fma(s.a, r.b, s.b * r.d);
  out.tx = std::fma(s.a, r.tx, s.b * r.ty) + s.tx;
  out.c = std::fma(s.c, r.a, s.d * r.c);
  out.d = std::fma(s.c, r.b, s.d * r.d);
  out.ty = std::fma(s.c, r.tx, s.d * r.ty) + s.ty;
  return out;
}

Transform3D operator*(const Transform3D& p, const Transform3D& l) {
  Transform3D out;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      double acc = std::fma(p.matrix[i], l.matrix[4 * j], 0.0);
      acc = std::fma(p.matrix[4 + i], l.matrix[4 * j + 1], acc);
      acc = std::fma(p.matrix[8 + i], l.matrix[4 * j + 2], acc);
      acc = std::fma(p.matrix[12 + i], l.matrix[4 * j + 3], acc);
      out.matrix[4 * j + i] = acc;
    }
  }
  return out;
}

}  // namespace orvane::scene
