#pragma once
// Data-ink design checks: seven fixed rules scoring a compiled chart, and the report of a run.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/compiler/grammar.hpp"
#include "orvane/scene/primitive.hpp"

namespace orvane::scene {
struct SceneGraph;
}  // namespace orvane::scene

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::compiler {

struct RenderPlan;

struct ConstraintResult {
  bool passed = false;
  double score = 0.0;  // 0 to 1
  std::string message;
  bool operator==(const ConstraintResult&) const = default;
};

/// The rules, dispatched through this closed enumeration.
enum class TufteConstraintImpl {
  DataInkRatio,
  LieFactor,
  ChartjunkDetection,
  ColorAccessibility,
  DataDensity,
  SmallestEffectiveDifference,
  SmallMultiplesPreference,
};

inline constexpr TufteConstraintImpl kAllConstraints[] = {
    TufteConstraintImpl::DataInkRatio,       TufteConstraintImpl::LieFactor,
    TufteConstraintImpl::ChartjunkDetection, TufteConstraintImpl::ColorAccessibility,
    TufteConstraintImpl::DataDensity,        TufteConstraintImpl::SmallestEffectiveDifference,
    TufteConstraintImpl::SmallMultiplesPreference,
};

/// The rule's fixed name, its enumerator's name.
std::string_view constraint_name(TufteConstraintImpl rule);
/// The rule named exactly `name`, or false.
bool constraint_from_name(std::string_view name, TufteConstraintImpl& out);

/// Whether any of the rules reads the data rows; the others judge the primitives alone.
bool reads_rows(const std::vector<TufteConstraintImpl>& rules);

/// Judges primitives with the expression and, when given, the rows (null: no rows).
ConstraintResult evaluate(TufteConstraintImpl rule, const std::vector<scene::Primitive>& primitives,
                          const GrammarExpr& grammar, const Rows* rows);
/// Judges a plan; every rule but LieFactor judges the plan's flattened primitives without rows.
ConstraintResult evaluate_plan(TufteConstraintImpl rule, const RenderPlan& plan);

struct TufteReport {
  /// Mean of the rule scores; 1.0 without rules.
  double overall_score = 1.0;
  std::vector<std::pair<std::string, ConstraintResult>> results;
  /// Always empty.
  std::vector<std::string> corrections_applied;

  static TufteReport evaluate_all(const std::vector<TufteConstraintImpl>& rules,
                                  const std::vector<scene::Primitive>& primitives, const GrammarExpr& grammar,
                                  const Rows* rows);
  /// The same over the scene's flattened primitives, judged where they are stored.
  static TufteReport evaluate_scene(const std::vector<TufteConstraintImpl>& rules, const scene::SceneGraph& scene,
                                  const GrammarExpr& grammar, const Rows* rows);
  bool operator==(const TufteReport&) const = default;
};

/// JSON: {"overall_score", "results": [[name, {"passed", "score", "message"}], ...],
/// "corrections_applied"}; a non-finite score is written as null and a null score reads as NaN.
void read_value(core::serial::Source& s, ConstraintResult& v);
void write_value(core::serial::Sink& s, const ConstraintResult& v);
void read_value(core::serial::Source& s, TufteReport& v);
void write_value(core::serial::Sink& s, const TufteReport& v);
std::string write_report_json(const TufteReport& report);
/// Throws core::serial::ReadError.
TufteReport read_report_json(std::string_view text);

}  // namespace orvane::compiler
