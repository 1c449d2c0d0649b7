#pragma once
// One compact SVG document of a scene, on the camera's canvas or the 800 x 600 reference one.

#include <string>

#include "orvane/render/modality_output.hpp"

namespace orvane::render {

struct SvgCompiler {
  ModalityOutput compile(const scene::SceneGraph& graph) const;
  /// Appends the document text to `out` (the buffer of `compile`).
  void write(const scene::SceneGraph& graph, std::string& out) const;
};

}  // namespace orvane::render
