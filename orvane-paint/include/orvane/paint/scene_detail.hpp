#pragma once
// Level of detail for a scene with more shapes than a view's pixels can show. The reduction
// paints as the scene does at zoom 1, where a scene unit is a pixel: of the small dots and tiles
// that fall on one cell of the view only the first is kept (a tile grows to fill its cell), and a
// long polyline keeps, for each pixel column its points pass through in a row, the first, the
// lowest, the highest and the last. Everything else is kept as it is.

#include <cstddef>

#include "orvane/scene/scene_graph.hpp"

namespace orvane::paint {

/// Shapes a view paints as they are; a scene with more is painted from its reduction.
inline constexpr std::size_t kViewPrimitiveBudget = 20'000;

/// Whether `scene` is past the budget and so should be painted from `reduce_to_view`.
bool needs_reduction(const scene::SceneGraph& scene, std::size_t budget = kViewPrimitiveBudget);

/// The reduced scene: its cells are a pixel, or larger where the small shapes spread over more
/// cells than `budget`. Node ids are kept (a run that splits gets "#n" after its id), and so are
/// the data ids of the shapes kept, so hover and click find what they painted.
scene::SceneGraph reduce_to_view(const scene::SceneGraph& scene, std::size_t budget = kViewPrimitiveBudget);

}  // namespace orvane::paint
