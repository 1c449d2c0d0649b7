#pragma once
// Modality words ("svg", "braille", ...) to compiled outputs that a JSON-RPC result carries.
// Nothing fails: an unknown word falls back to SVG, a compiler failure gives null with the
// word "error".

#include <cstddef>
#include <string>
#include <string_view>

#include "orvane/compiler/limits.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::viz {

struct ModalityResult {
  core::serial::JsonValue output;
  /// The modality produced, which need not be the one asked for.
  std::string_view modality;
};

/// Words are compared byte for byte: "SVG" and " svg" are unknown. An SVG or HTML document past
/// kMaxOutputBytes is not written whole: RenderBudgetExceeded ("Output too large: …").
ModalityResult compile_modality(const scene::SceneGraph& scene, std::string_view word);
ModalityResult compile_svg(const scene::SceneGraph& scene);
/// compile_svg's document appended to `out` as the text of a JSON string (escaped, without the
/// quotes), for an answer line written straight; its own size returned. Past kMaxOutputBytes:
/// RenderBudgetExceeded, as compile_svg.
std::size_t append_svg_json_text(const scene::SceneGraph& scene, std::string& out);
/// What a mark is estimated to take in the output of `word` (as its answer carries it), so that
/// a scene drawn for it stays within the answer.
compiler::OutputCost output_cost(std::string_view word);
/// Refuses, before any output is written, a scene whose output in `word` is estimated past
/// kMaxOutputBytes: RenderBudgetExceeded ("Output too large: about …").
void check_output_estimate(const scene::SceneGraph& scene, std::string_view word);
/// The SVG document inside the standalone export page.
ModalityResult compile_html(const scene::SceneGraph& scene);

}  // namespace orvane::viz
