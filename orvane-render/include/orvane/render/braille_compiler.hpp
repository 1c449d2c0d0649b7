#pragma once
// The data marks of a scene rasterised onto braille cells of 2 x 4 dots.

#include <cstddef>
#include <vector>

#include "orvane/render/modality_output.hpp"

namespace orvane::render {

using BrailleGrid = std::vector<std::vector<BrailleCell>>;

struct BrailleCompiler {
  std::size_t cell_columns = 80;
  std::size_t cell_rows = 25;
  /// The extent of scene coordinates that the grid covers.
  double scene_width = 800.0;
  double scene_height = 600.0;
  ModalityOutput compile(const scene::SceneGraph& graph) const;
};

namespace braille {
/// Sets the dot of scene point (x, y) in a grid of `columns` x `rows` cells (both at least 1).
void set_dot(BrailleGrid& grid, std::size_t columns, std::size_t rows, double x, double y, double scene_width,
             double scene_height);
/// Sets the dots of the digital line between two scene points.
void bresenham(BrailleGrid& grid, std::size_t columns, std::size_t rows, double x0, double y0, double x1, double y1,
               double scene_width, double scene_height);
}  // namespace braille

}  // namespace orvane::render
