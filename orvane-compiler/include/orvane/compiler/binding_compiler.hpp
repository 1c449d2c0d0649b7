#pragma once
// Data channels to grammar expressions and data rows: a fixed drawing recipe per channel kind
// and a fixed flattening of its payload into rows.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/compiler/grammar.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/limits.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/types/data_binding.hpp"
#include "orvane/types/threshold_range.hpp"

namespace orvane::compiler {

using Compiled = std::pair<GrammarExpr, Rows>;

/// A channel's expression and its drawing.
struct CompiledScene {
  GrammarExpr grammar;
  scene::SceneGraph scene;
};

struct DataBindingCompiler {
  /// Never fails; a channel expands into at most kMaxChannelRows rows (later rows dropped).
  static Compiled compile(const types::DataBinding& binding, const std::optional<std::string>& domain);
  /// Heatmaps and field maps get a "status" on every row with a numeric "value".
  static Compiled compile_with_thresholds(const types::DataBinding& binding, const std::optional<std::string>& domain,
                                          const std::vector<types::ThresholdRange>& thresholds);
  /// The scene of `GrammarCompiler::compile` over `compile`'s pair, drawn from the channel's
  /// values in place: the large kinds never become JSON rows.
  static CompiledScene compile_scene(const types::DataBinding& binding, const std::optional<std::string>& domain);
  /// The same, drawing marks from a budget shared with other compiles.
  static CompiledScene compile_scene(const types::DataBinding& binding, const std::optional<std::string>& domain,
                                     MarkBudget& budget);
  /// The names the channel gives its chart: "x_label" and "y_label" with the unit for series and
  /// scatters, the unit on a bar chart's values and a distribution's bins, a gauge's value with
  /// its unit. `GrammarCompiler::compile` over `compile`'s pair and these names draws the
  /// scene of `compile_scene`.
  static ChartNames chart_names(const types::DataBinding& binding);
  static std::vector<Compiled> compile_batch(const std::vector<types::DataBinding>& bindings,
                                             const std::optional<std::string>& domain);
  static std::vector<Compiled> compile_batch_with_thresholds(const std::vector<types::DataBinding>& bindings,
                                                             const std::optional<std::string>& domain,
                                                             const std::vector<types::ThresholdRange>& thresholds);
};

struct HistogramBins {
  std::vector<double> centres;
  std::vector<double> counts;
};
HistogramBins histogram_bins(const std::vector<double>& values, std::uint64_t bins);

/// "normal", "warning", "critical" (the most severe matching band) or "unknown".
std::string_view resolve_threshold_status(double value, const std::vector<types::ThresholdRange>& thresholds);

}  // namespace orvane::compiler
