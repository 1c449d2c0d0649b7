#pragma once
// The grammar compiler: an expression and its data rows to a scene graph, with optional design
// checks, a render plan, or small multiples.

#include <utility>
#include <vector>

#include "orvane/compiler/grammar.hpp"
#include "orvane/compiler/limits.hpp"
#include "orvane/compiler/render_plan.hpp"
#include "orvane/compiler/tufte.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::compiler {

class FlatRows;

/// Names a chart gets from beyond its rows: axis titles with their units, and the value text of a
/// gauge (a channel's own fields give them, `DataBindingCompiler::chart_names`).
struct ChartNames {
  std::string x_title, y_title, value_text;
};

struct GrammarCompiler {
  /// Node "main" with the marks then the axes; node "title" when the expression has a title;
  /// a perspective camera for Perspective3D.
  static scene::SceneGraph compile(const GrammarExpr& e, const Rows& rows);
  /// The same, drawing marks from a budget shared with other compiles.
  static scene::SceneGraph compile(const GrammarExpr& e, const Rows& rows, MarkBudget& budget);
  /// The same, with the axes titled and a gauge's value written by `names`.
  static scene::SceneGraph compile(const GrammarExpr& e, const Rows& rows, const ChartNames& names);
  /// The same over rows read column by column: the same scene as over those rows as JSON.
  static scene::SceneGraph compile(const GrammarExpr& e, const FlatRows& rows, MarkBudget& budget);
  static std::pair<scene::SceneGraph, TufteReport> compile_with_constraints(
      const GrammarExpr& e, const Rows& rows, const std::vector<TufteConstraintImpl>& checks);
  static RenderPlan compile_plan(const GrammarExpr& e, const Rows& rows,
                                 const std::vector<TufteConstraintImpl>& checks);
  /// Small multiples by the facet field; the plain compile without facets or rows.
  static scene::SceneGraph compile_faceted(const GrammarExpr& e, const Rows& rows);
  /// The same, drawing every facet from one budget.
  static scene::SceneGraph compile_faceted(const GrammarExpr& e, const Rows& rows, MarkBudget& budget);
  /// The same over rows read column by column.
  static scene::SceneGraph compile_faceted(const GrammarExpr& e, const FlatRows& rows, MarkBudget& budget);
};

}  // namespace orvane::compiler
