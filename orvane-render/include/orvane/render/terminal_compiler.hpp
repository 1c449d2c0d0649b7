#pragma once
// A scene as a grid of characters for text terminals, on the 800 x 600 reference canvas.

#include <cstddef>

#include "orvane/render/modality_output.hpp"

namespace orvane::render {

struct TerminalCompiler {
  /// Grid size in characters; 0 means 80 columns, 24 rows (each on its own).
  std::size_t columns = 0;
  std::size_t rows = 0;
  ModalityOutput compile(const scene::SceneGraph& graph) const;
};

}  // namespace orvane::render
