#pragma once
// Caps on what one compile may produce: inputs from peers expand (grids multiply, meshes carry
// hundreds of vertices per row), so every producer draws from one budget.

#include <cstdint>

namespace orvane::compiler {

/// Most rows one data channel expands into (grids row-major; later rows dropped).
inline constexpr std::uint64_t kMaxChannelRows = 1'048'576;
/// Most primitives in one produced scene.
inline constexpr std::uint64_t kMaxScenePrimitives = 1'048'576;
/// Most outline points plus mesh vertices in one produced scene.
inline constexpr std::uint64_t kMaxScenePoints = 4'194'304;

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

  bool take(std::uint64_t prims, std::uint64_t pts) {
    if (exhausted || prims > primitives || pts > points) {
      exhausted = true;
      return false;
    }
    primitives -= prims;
    points -= pts;
    return true;
  }
};

}  // namespace orvane::compiler
