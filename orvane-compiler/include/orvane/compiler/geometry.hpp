#pragma once
// The geometry compilers: data rows and their data-space points to marks, one compiler per
// geometry kind. Each draws from the budget when one is given and stops once it is spent.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orvane/compiler/grammar.hpp"
#include "orvane/compiler/limits.hpp"
#include "orvane/compiler/math.hpp"
#include "orvane/compiler/palette.hpp"
#include "orvane/scene/primitive.hpp"

namespace orvane::compiler {

using Points = std::vector<Point2D>;
using Marks = std::vector<scene::Primitive>;

/// Outline points plus mesh vertices of a mark: what it costs against the point allowance.
std::size_t mark_points(const scene::Primitive& p);

Points points_to_screen(const Axes& axes, const Points& points);

/// Rows a bar chart past the budget draws: in each of `room / 2` equal columns across the x
/// extent, the rows of the highest and the lowest value, so that no spike and no dip is lost.
std::vector<bool> column_extremes(const Points& points, std::uint64_t room);

/// The marks of the expression's geometry kind, in the order its compiler emits them.
Marks compile_geometry(const GrammarExpr& e, const Rows& rows, const Points& points, const Axes& axes,
                       const DomainPalette& palette, const scene::StrokeStyle& stroke, MarkBudget* budget = nullptr);

Marks compile_point(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                    MarkBudget* budget = nullptr);
Marks compile_line(const Points& points, const Axes& axes, const scene::StrokeStyle& stroke,
                   MarkBudget* budget = nullptr);
Marks compile_bar(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                  MarkBudget* budget = nullptr);
Marks compile_area(const Points& points, const Axes& axes, const DomainPalette& palette,
                   const scene::StrokeStyle& stroke, MarkBudget* budget = nullptr);
Marks compile_ribbon(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                     MarkBudget* budget = nullptr);
Marks compile_error_bar(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                        const scene::StrokeStyle& stroke, MarkBudget* budget = nullptr);
Marks compile_text(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                   MarkBudget* budget = nullptr);
Marks compile_tile(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                   MarkBudget* budget = nullptr);
Marks compile_arc(const GrammarExpr& e, const Rows& rows, const Points& points, const Axes& axes,
                  const DomainPalette& palette, MarkBudget* budget = nullptr);
Marks compile_mesh_3d(const Rows& rows, const DomainPalette& palette, MarkBudget* budget = nullptr);
Marks compile_sphere(const GrammarExpr& e, const Rows& rows, const Points& points, const DomainPalette& palette,
                     MarkBudget* budget = nullptr);
Marks compile_cylinder(const GrammarExpr& e, const Rows& rows, const Points& points, const DomainPalette& palette,
                       MarkBudget* budget = nullptr);

struct MeshData {
  std::vector<scene::MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
};
MeshData generate_sphere_mesh(double cx, double cy, double cz, double radius, const scene::Color& color,
                              std::uint32_t segments);
MeshData generate_cylinder_mesh(double cx, double cy, double cz, double radius, double height,
                                const scene::Color& color, std::uint32_t segments);

/// Most segments of one circular-track outline (an infinite extent takes the most, NaN 8).
inline constexpr std::uint64_t kMaxTrackSegments = 1024;

}  // namespace orvane::compiler
