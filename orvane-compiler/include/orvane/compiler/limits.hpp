#pragma once
// Caps on what one compile may produce: inputs from peers expand (grids multiply, meshes carry
// hundreds of vertices per row), so every producer draws from one budget.

#include <cstdint>

#include "orvane/scene/primitive.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::compiler {

/// Most rows one data channel expands into (grids row-major; later rows dropped).
inline constexpr std::uint64_t kMaxChannelRows = 1'048'576;
/// Most primitives in one produced scene.
inline constexpr std::uint64_t kMaxScenePrimitives = 1'048'576;
/// Most outline points plus mesh vertices in one produced scene.
inline constexpr std::uint64_t kMaxScenePoints = 4'194'304;

/// Bytes of primitives and points one produced scene may take: under half the render budget, as
/// its vectors grow by doubling and its answer holds the output twice (as a text and in the
/// answer's line); the render's own check counts what they hold.
inline constexpr std::uint64_t kMaxSceneBytes = std::uint64_t{96} * 1024 * 1024;
/// A primitive costs itself and the entry each output's flattened list makes of it.
inline constexpr std::uint64_t kPrimitiveBytes = sizeof(scene::Primitive) + sizeof(scene::FlatPrimitiveWithOpacity);
inline constexpr std::uint64_t kPointBytes = 3 * sizeof(double);

/// What is left of a scene's allowance. Marks are taken in order; the first that does not fit
/// exhausts the budget, so it and every later mark are left out.
struct MarkBudget {
  std::uint64_t primitives = kMaxScenePrimitives;
  std::uint64_t points = kMaxScenePoints;
  bool exhausted = false;
  // Rows the compiles were given and how many of them were drawn, for the one warning of a
  // capped render.
  std::uint64_t rows = 0;
  std::uint64_t rows_drawn = 0;

  std::uint64_t bytes = kMaxSceneBytes;

  bool take(std::uint64_t prims, std::uint64_t pts) {
    if (exhausted || prims > primitives || pts > points) {
      exhausted = true;
      return false;
    }
    const std::uint64_t b = prims * kPrimitiveBytes + pts * kPointBytes;  // bounded by the two counts
    if (b > bytes) {
      exhausted = true;
      return false;
    }
    primitives -= prims;
    points -= pts;
    bytes -= b;
    return true;
  }
};

}  // namespace orvane::compiler
