// The 3D geometry compilers, their tessellators, and the dispatch over all kinds.

#include <cmath>

#include <nlohmann/json.hpp>

#include "member_read.hpp"
#include "numeric.hpp"
#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/rows.hpp"

namespace orvane::compiler {

using scene::Color;
using scene::MeshVertex;
using scene::Primitive;
using scene::Vec3;

// Turns data rows into triangle meshes, either copied from a row's own vertex and index arrays or
// tessellated as a sphere or cylinder at the row's point. The two tessellators only build
// geometry; solids feeds them points, depth and row fields, then charges the finished mesh to the
// budget. compile_mesh_3d charges the budget before it builds. Both paths stop at the first
// refusal and keep the marks made so far, and a mark's colour and id follow its row index.
MeshData generate_sphere_mesh(double cx, double cy, double cz, double radius, const Color& color,
                              std::uint32_t segments) {
  MeshData mesh;
  const std::uint32_t s = segments, rings = segments / 2;
  // With 16 segments there are 8 rings, so 9 * 17 = 153 vertices and 8 * 16 * 2 = 256 triangles.
  mesh.vertices.reserve(static_cast<std::size_t>(rings + 1) * (s + 1));
  for (std::uint32_t h = 0; h <= rings; ++h) {
    const double phi = (static_cast<double>(h) * kPi) / static_cast<double>(rings);
    // Runs to s inclusive: the last column repeats the first one's place, so the faces close the
    // seam without wrapping indices.
    for (std::uint32_t w = 0; w <= s; ++w) {
      const double theta = (static_cast<double>(w) * 2.0 * kPi) / static_cast<double>(s);
      // The unit direction from the centre serves as the normal and, scaled by the radius, as the
      // offset. The poles lie on the y axis, h = 0 being the one at +y.
      const Vec3 n{std::cos(theta) * std::sin(phi), std::cos(phi), std::sin(theta) * std::sin(phi)};
      mesh.vertices.push_back(MeshVertex{
          {std::fma(radius, n.x, cx), std::fma(radius, n.y, cy), std::fma(radius, n.z, cz)}, n, color});
    }
  }
  const std::uint32_t steps = s == 0 ? 1 : s;
  for (std::uint32_t j = 0; j < rings; ++j) {
    for (std::uint32_t k = 0; k < steps; ++k) {
      // Rows of vertices are s + 1 apart, so b is the vertex one ring after a. With s = 16, j = 1,
      // k = 2, a is 19 and b is 36, giving triangles 19, 36, 20 and 20, 36, 37.
      const std::uint32_t a = j * (s + 1) + k, b = a + s + 1;
      mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return mesh;
}

MeshData generate_cylinder_mesh(double cx, double cy, double cz, double radius, double height, const Color& color,
                                std::uint32_t segments) {
  MeshData mesh;
  const std::uint32_t s = segments;
  mesh.vertices.reserve(2 * static_cast<std::size_t>(s + 1));
  // The lower ring must come first: the indices below take 0 to s as the lower ring and s + 1
  // onward as the upper. Only the side wall is built, without end caps.
  for (const double y : {cy - height * 0.5, cy + height * 0.5}) {
    for (std::uint32_t k = 0; k <= s; ++k) {
      const double theta = (static_cast<double>(k) * 2.0 * kPi) / static_cast<double>(s);
      const double c = std::cos(theta), sn = std::sin(theta);
      mesh.vertices.push_back(MeshVertex{{std::fma(radius, c, cx), y, std::fma(radius, sn, cz)}, {c, 0.0, sn}, color});
    }
  }
  for (std::uint32_t k = 0; k < s; ++k) {
    // With s = 16 and k = 0 the two triangles are 0, 17, 1 and 1, 17, 18.
    mesh.indices.insert(mesh.indices.end(), {k, s + k + 1, k + 1, k + 1, s + k + 1, s + k + 2});
  }
  return mesh;
}

namespace {

// A short array or a non-number gives 0 for that coordinate, so [1, "a"] reads as (1, 0, 0).
double json_coordinate(const nlohmann::json& v, std::size_t i) {
  if (i >= v.size() || !v[i].is_number()) return 0.0;
  return v[i].get<double>();
}

// The first binding with role Z wins; without one, solids puts each mesh at z = 0.
std::optional<std::string> z_field(const GrammarExpr& e) {
  for (const VariableBinding& b : e.variables) {
    if (b.role == VariableRole::Z) return b.field;
  }
  return std::nullopt;
}

// One mesh per point-row pair, from a tessellation of the row's solid.
template <class Make>
Marks solids(const GrammarExpr& e, const Rows& rows, const Points& points, MarkBudget* budget, std::string_view prefix,
             Make make) {
  Marks out;
  const std::optional<std::string> z_key = z_field(e);
  const std::size_t n = std::min(points.size(), rows.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double z = z_key ? get_number(rows[i], *z_key).value_or(0.0) : 0.0;
    MeshData mesh = make(points[i], z, rows[i], i);
    // The vertex count is known only once the mesh exists, so a refused mesh is built and then
    // dropped.
    if (budget != nullptr && !budget->take(1, mesh.vertices.size())) break;
    out.push_back(Primitive::Mesh{std::move(mesh.vertices), std::move(mesh.indices), row_data_id(rows, i, prefix)});
  }
  return out;
}

}  // namespace

Marks compile_mesh_3d(const Rows& rows, const DomainPalette& palette, MarkBudget* budget) {
  Marks out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const nlohmann::json& row = rows[i];
    if (!row.is_object()) continue;
    const auto v = row.find("vertices");
    const auto ix = row.find("indices");
    if (v == row.end() || ix == row.end() || !v->is_array() || !ix->is_array()) continue;
    // Each array entry yields exactly one vertex, so the charge can be made before anything is
    // allocated.
    if (budget != nullptr && !budget->take(1, v->size())) break;
    Primitive::Mesh mesh;
    mesh.vertices.reserve(v->size());
    for (const nlohmann::json& vertex : *v) {
      Vec3 p;
      // An entry that is not an array keeps the default position but is still added; dropping it
      // would shift the vertices that later indices refer to.
      if (vertex.is_array()) p = {json_coordinate(vertex, 0), json_coordinate(vertex, 1), json_coordinate(vertex, 2)};
      mesh.vertices.push_back(MeshVertex{p, {0.0, 1.0, 0.0}, palette.categorical_color(i)});
    }
    for (const nlohmann::json& index : *ix) {
      const auto whole = unsigned_value(index);  // negative, fractional or exponent forms are skipped
      if (!whole) continue;
      const auto value = static_cast<std::uint32_t>(*whole);
      // An index past the vertices would fail the scene reader's check: skip it like other bad ones.
      if (value >= mesh.vertices.size()) continue;
      mesh.indices.push_back(value);
    }
    mesh.data_id = row_data_id(rows, i, "mesh");
    out.push_back(std::move(mesh));
  }
  return out;
}

Marks compile_sphere(const GrammarExpr& e, const Rows& rows, const Points& points, const DomainPalette& palette,
                     MarkBudget* budget) {
  return solids(e, rows, points, budget, "sphere", [&](const Point2D& p, double z, const nlohmann::json& row, std::size_t i) {
    return generate_sphere_mesh(p.x, p.y, z, get_number(row, "radius").value_or(1.0), palette.categorical_color(i), 16);
  });
}

Marks compile_cylinder(const GrammarExpr& e, const Rows& rows, const Points& points, const DomainPalette& palette,
                       MarkBudget* budget) {
  return solids(e, rows, points, budget, "cyl", [&](const Point2D& p, double z, const nlohmann::json& row, std::size_t i) {
    // Without its own fields a cylinder has radius 0.5 and height 2, reaching from p.y - 1 to p.y
    // + 1.
    return generate_cylinder_mesh(p.x, p.y, z, get_number(row, "radius").value_or(0.5),
                                  get_number(row, "height").value_or(2.0), palette.categorical_color(i), 16);
  });
}

}  // namespace orvane::compiler
