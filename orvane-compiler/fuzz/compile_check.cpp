/*
 * Turns raw bytes into a grammar expression and rows, runs the constrained, faceted and plan
 * compiles on them in turn, and returns the first fault as text. Input that does not read as an
 * expression yields an empty text, the same as a pass, so only readable expressions are judged.
 * Both scenes go through one structure and round-trip check.
 */
#include "compile_check.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/scene/scene_json.hpp"

namespace orvane::compiler::fuzz {

namespace {
// Once the structure holds, the graph is written, read and written again; equal texts stand in for
// comparing graphs.
std::string check_scene(const scene::SceneGraph& graph, const char* what) {
  if (const auto fault = graph.check_structure()) return std::string(what) + ": " + *fault;
  const std::string text = scene::write_scene_json(graph);
  try {
    if (scene::write_scene_json(scene::read_scene_json(text)) != text) return std::string(what) + ": changed on reading";
  } catch (const core::serial::ReadError& e) {
    // Non-finite numbers are carried into marks and written as null, which does not read back.
    if (text.find("null") == std::string::npos) return std::string(what) + ": does not read back: " + e.what();
  }
  return {};
}
}  // namespace

std::string check_compile(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  GrammarExpr e;
  Rows rows;
  try {
    const core::serial::JsonValue doc = core::serial::read_json<core::serial::JsonValue>(text);
    if (!doc.get().is_object() || !doc.get().contains("grammar")) return {};
    e = read_grammar(doc.get()["grammar"]);
    const auto it = doc.get().find("data");
    // Missing or non-array data leaves rows empty, and the compiles still run.
    if (it != doc.get().end() && it->is_array()) rows.assign(it->begin(), it->end());
  } catch (const core::serial::ReadError&) {
    return {};
  }
  const std::vector<TufteConstraintImpl> all(std::begin(kAllConstraints), std::end(kAllConstraints));
  auto [graph, report] = GrammarCompiler::compile_with_constraints(e, rows, all);
  if (report.results.size() != all.size()) return "report misses rules";
  for (const auto& [name, result] : report.results) {
    // Negating the range test makes a NaN score fail too, since both comparisons are false for it.
    if (!(result.score >= 0.0 && result.score <= 1.0)) return name + ": score out of range";
  }
  if (std::string fault = check_scene(graph, "compile"); !fault.empty()) return fault;
  if (std::string fault = check_scene(GrammarCompiler::compile_faceted(e, rows), "faceted"); !fault.empty()) return fault;
  const RenderPlan plan = GrammarCompiler::compile_plan(e, rows, all);
  // The plan is scored separately from the report above, so its range is tested again.
  for (const TufteConstraintImpl rule : all) {
    const ConstraintResult r = evaluate_plan(rule, plan);
    if (!(r.score >= 0.0 && r.score <= 1.0)) return std::string(constraint_name(rule)) + ": plan score out of range";
  }
  return {};
}

}  // namespace orvane::compiler::fuzz
