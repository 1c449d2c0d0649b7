/*
 * Turns a scene into the JSON value of one output modality, paired with the word that names what
 * was produced. The requested word picks a compiler from the render library, whose typed payload
 * is then converted to JSON. SVG and HTML instead go through a writer that stops at the output
 * cap, and oversize output is reported by throwing RenderBudgetExceeded. For the list, grid and
 * GPU outputs a cost estimate is available, so a caller can refuse a scene before compiling it.
 */
#include "orvane/viz/modality.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/render/audio_haptic_compiler.hpp"
#include "orvane/render/braille_compiler.hpp"
#include "orvane/render/description_compiler.hpp"
#include "orvane/render/export_page.hpp"
#include "orvane/render/gpu_compiler.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/render/terminal_compiler.hpp"
#include "orvane/viz/limits.hpp"
#include "orvane/viz/state.hpp"

namespace orvane::viz {

namespace {

constexpr std::string_view kTarget = "orvane::viz::modality";

using core::serial::JsonValue;
using render::ModalityOutput;

ModalityResult error_result() { return {JsonValue(), "error"}; }

// Invalid UTF-8 is mended here because nlohmann::json throws by default when it serialises a
// string holding any.
JsonValue text_value(const render::SharedBytes& bytes) { return JsonValue(nlohmann::json(core::env::utf8_lossy(bytes.view()))); }

template <class T> JsonValue list_value(const std::vector<T>& items) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& item : items) arr.push_back(scene::to_generic_value(item));
  return JsonValue(std::move(arr));
}

// Runs a compiler and converts the payload its row expects; another variant gives the error.
template <class Expected, class Compiler, class Convert>
ModalityResult run(const Compiler& compiler, const scene::SceneGraph& graph, std::string_view word, Convert convert) {
  // Outside the try on purpose of scope: an exception from the compiler reaches the caller, while
  // one from the conversion below becomes a null value.
  const ModalityOutput out = compiler.compile(graph);
  const Expected* payload = out.get_if<Expected>();
  if (!payload) return error_result();
  try {
    return {convert(*payload), word};
  } catch (const std::exception&) {
    return {JsonValue(), word};  // a payload that cannot become JSON: null, the row's word kept
  }
}

// Keeps the grid's shape: an array of rows, each an array of {"dots": n} objects.
JsonValue braille_value(const render::output::Braille& b) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : b.rows) {
    nlohmann::json cells = nlohmann::json::array();
    for (const auto& cell : row) cells.push_back({{"dots", cell.dots}});
    rows.push_back(std::move(cells));
  }
  return JsonValue(std::move(rows));
}

// Each row of code points becomes one UTF-8 string, so the answer holds an array of lines rather
// than of single characters.
JsonValue terminal_value(const render::output::Terminal& t) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : t.rows) {
    std::string line;
    for (char32_t c : row) core::serial::append_utf8(line, c);
    rows.push_back(core::env::utf8_lossy(line));
  }
  return JsonValue(std::move(rows));
}

}  // namespace

// The document, written no further than an answer can carry.
namespace {
// `s` itself when it is valid UTF-8 (the SVG writer's text always is), no copy made.
std::string valid_utf8(std::string s) {
  if (core::env::is_valid_utf8(s)) return s;
  return core::env::utf8_lossy(s);
}
}  // namespace

// The writer gives up at the cap, so the full size is unknown and the text can say only "more
// than".
[[noreturn]] void svg_too_large() {
  throw RenderBudgetExceeded(
      fmt::format("Output too large: more than {} bytes (at most {})", kMaxOutputBytes, kMaxOutputBytes));
}

// A document cut off at the cap is discarded by the throw, so callers get a whole document or
// none.
std::string capped_svg(const scene::SceneGraph& scene) {
  std::string out;
  if (!render::SvgCompiler{kMaxOutputBytes}.write(scene, out)) svg_too_large();
  return out;
}

ModalityResult compile_svg(const scene::SceneGraph& scene) {
  return {JsonValue(nlohmann::json(valid_utf8(capped_svg(scene)))), "svg"};
}

// No UTF-8 check is needed here: the writer mends every text it takes.
std::size_t append_svg_json_text(const scene::SceneGraph& scene, std::string& out) {
  // The writer appends JSON string text straight to the caller's line, which spares building the
  // document and then escaping it. An empty result means the cap was hit.
  const auto size = render::SvgCompiler{kMaxOutputBytes}.write_json_text(scene, out);
  if (!size) svg_too_large();
  return *size;
}

ModalityResult compile_html(const scene::SceneGraph& scene) {
  // Each text is checked in place, copied only when it needs mending.
  std::string page = valid_utf8(render::wrap_svg_in_html(valid_utf8(capped_svg(scene))));
  // A page that fails validation gives the "error" result, whereas an oversize SVG throws.
  if (!render::validate_standalone_html_export(page)) {
    core::log::warn(kTarget, "HTML modality output failed validation (OV-04)");
    return error_result();
  }
  return {JsonValue(nlohmann::json(std::move(page))), "html"};
}

// The weights must follow the shape of the JSON built above: a change to a payload's conversion
// calls for a new look at its row. Terminal and braille cost nothing per point or text byte
// because their grids are fixed, 120 x 40 = 4800 characters and 80 x 25 = 2000 cells. Other words
// get the default cost.
compiler::OutputCost output_cost(std::string_view word) {
  // Per mark, per point and per byte of text; the lists become a tree of objects in the answer.
  if (word == "audio" || word == "haptic") return {512, 512, 0};
  if (word == "gpu") return {256, 48, 2};
  if (word == "terminal" || word == "braille") return {16, 0, 0};  // a grid of its own size
  return {};
}

void check_output_estimate(const scene::SceneGraph& scene, std::string_view word) {
  const std::uint64_t about = compiler::estimated_output(scene, output_cost(word));
  // An estimate of exactly kMaxOutputBytes still passes.
  if (about > kMaxOutputBytes)
    throw RenderBudgetExceeded(fmt::format("Output too large: about {} bytes (at most {})", about, kMaxOutputBytes));
}

// The word in the result can differ from the one asked for: "accessibility" comes back as
// "description" and an unknown word as "svg". Read the result's word to learn what the value
// holds.
ModalityResult compile_modality(const scene::SceneGraph& scene, std::string_view word) {
  if (word == "svg") return compile_svg(scene);
  if (word == "html") return compile_html(scene);
  if (word == "audio")
    return run<ModalityOutput::Audio>(render::AudioCompiler{}, scene, "audio",
                                      [](const ModalityOutput::Audio& a) { return list_value(a.params); });
  if (word == "haptic")
    return run<ModalityOutput::Haptic>(render::HapticCompiler{}, scene, "haptic",
                                       [](const ModalityOutput::Haptic& h) { return list_value(h.commands); });
  if (word == "braille") {
    // 80 x 25 cells over an 800 x 600 scene make each cell 10 units wide and 24 high; change the
    // grid and the scene size together to keep that scale.
    render::BrailleCompiler c;
    c.cell_columns = 80;
    c.cell_rows = 25;
    c.scene_width = 800.0;
    c.scene_height = 600.0;
    return run<ModalityOutput::Braille>(c, scene, "braille", braille_value);
  }
  if (word == "terminal") {
    render::TerminalCompiler c;
    c.columns = 120;
    c.rows = 40;
    return run<ModalityOutput::Terminal>(c, scene, "terminal", terminal_value);
  }
  if (word == "description" || word == "accessibility")
    return run<ModalityOutput::Description>(render::DescriptionCompiler{}, scene, "description",
                                            [](const ModalityOutput::Description& d) { return text_value(d.bytes); });
  if (word == "gpu") {
    render::GpuCompiler c;
    c.viewport_width = 1920.0f;
    c.viewport_height = 1080.0f;
    return run<ModalityOutput::GpuCommands>(c, scene, "gpu",
                                            [](const ModalityOutput::GpuCommands& g) { return text_value(g.bytes); });
  }
  // An unknown word is no error: it is logged and answered with SVG, under the same cap.
  core::log::warn(kTarget, "Unknown modality '{}', falling back to SVG", word);
  return compile_svg(scene);
}

}  // namespace orvane::viz
