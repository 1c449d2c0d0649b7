#pragma once
// One compact SVG document of a scene, on the camera's canvas or the 800 x 600 reference one.

#include <cstddef>
#include <optional>
#include <string>

#include "orvane/render/modality_output.hpp"

namespace orvane::render {

struct SvgCompiler {
  /// The writer stops once the document passes this many bytes.
  std::size_t max_bytes = static_cast<std::size_t>(-1);

  ModalityOutput compile(const scene::SceneGraph& graph) const;
  /// Appends the document text to `out` (the buffer of `compile`); false, with nothing appended,
  /// when it would pass `max_bytes`.
  bool write(const scene::SceneGraph& graph, std::string& out) const;
  /// The same document appended as the text of a JSON string, escaped as the compact JSON writer
  /// escapes it, without the quotes (an answer line's member); the document's own size, or
  /// nothing, with nothing appended, when it would pass `max_bytes`.
  std::optional<std::size_t> write_json_text(const scene::SceneGraph& graph, std::string& out) const;
};

}  // namespace orvane::render
