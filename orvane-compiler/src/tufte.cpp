// The seven data-ink rules, the report of a run and its JSON form.

#include "orvane/compiler/tufte.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orvane/compiler/render_plan.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/core/base/number_text.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "pairwise.hpp"

namespace orvane::compiler {
namespace serial = core::serial;
namespace {
// Codec for the score fields of both records. It stands here because the Record specialisations
// below name it, and these in turn must be declared before the first use of read_record,
// write_record or the JSON functions.
void read_score(serial::Source& s, double& v) { v = s.number("f64", true); }
void write_score(serial::Sink& s, const double& v) { s.f64(v); }
}  // namespace
}  // namespace orvane::compiler

namespace orvane::core::serial {
namespace cp = orvane::compiler;
template <> struct Record<cp::ConstraintResult> {
  static constexpr std::string_view name = "ConstraintResult";
  static constexpr auto fields = std::make_tuple(
      field("passed", &cp::ConstraintResult::passed),
      field("score", &cp::ConstraintResult::score).with_codec(&cp::read_score, &cp::write_score),
      field("message", &cp::ConstraintResult::message));
};
template <> struct Record<cp::TufteReport> {
  static constexpr std::string_view name = "TufteReport";
  static constexpr auto fields = std::make_tuple(
      field("overall_score", &cp::TufteReport::overall_score).with_codec(&cp::read_score, &cp::write_score),
      field("results", &cp::TufteReport::results),
      field("corrections_applied", &cp::TufteReport::corrections_applied));
};
}  // namespace orvane::core::serial

namespace orvane::compiler {

using scene::Primitive;
using core::fixed_text;
using core::number_text;

namespace {

// Order must follow the enum values: constraint_name indexes this table by the enum and
// constraint_from_name casts a position back. ColorAccessibility sits at 3 and so must have the
// value 3.
constexpr std::string_view kNames[] = {"DataInkRatio",       "LieFactor",   "ChartjunkDetection",
                                       "ColorAccessibility", "DataDensity", "SmallestEffectiveDifference",
                                       "SmallMultiplesPreference"};

// The primitives judged, in place: those a scene's flattening visits (walked where they are
// stored, with no flattened list: a large scene's list is megabytes of fresh memory), or a
// caller's list.
class Primitives {
 public:
  // Keeps a pointer, not a copy, so the list must outlive this object.
  explicit Primitives(const std::vector<Primitive>& list) : list_(&list), size_(list.size()) {}
  // The size is found by one full walk here, so the rules can divide by it without walking again.
  explicit Primitives(const scene::SceneGraph& scene) : scene_(&scene) {
    scene.for_each_flat([this](const scene::FlatPrimitive&) { ++size_; });
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  template <class F> void each(F&& f) const {
    if (list_) {
      for (const Primitive& p : *list_) f(p);
    } else {
      scene_->for_each_flat([&f](const scene::FlatPrimitive& e) { f(*e.primitive); });
    }
  }

 private:
  const std::vector<Primitive>* list_ = nullptr;
  const scene::SceneGraph* scene_ = nullptr;
  std::size_t size_ = 0;
};

std::size_t count_data(const Primitives& primitives) {
  std::size_t n = 0;
  primitives.each([&](const Primitive& p) { n += p.carries_data() ? 1 : 0; });
  return n;
}

/// Ink a chart needs: its data marks, and the axis lines, ticks and labels that say what the
/// marks mean (unfilled lines and texts). Filled shapes without data are what can go.
std::size_t count_needed(const Primitives& primitives) {
  std::size_t n = 0;
  primitives.each([&](const Primitive& p) {
    n += p.carries_data() || p.get_if<Primitive::Line>() != nullptr || p.get_if<Primitive::Text>() != nullptr ? 1 : 0;
  });
  return n;
}

// Counts primitives, not their area: 12 data marks, 6 axis lines or labels and 6 bare filled
// shapes give 18 / 24 = 0.75, a pass. The "data" in the message includes the lines and texts. With
// no primitives it passes, which also avoids dividing by zero.
ConstraintResult data_ink_ratio(const Primitives& primitives) {
  if (primitives.empty()) return {true, 1.0, "No primitives to evaluate"};
  const std::size_t data = count_needed(primitives);
  const double ratio = static_cast<double>(data) / static_cast<double>(primitives.size());
  return {ratio >= 0.5, ratio,
          fmt::format("Data-ink ratio: {} ({} data / {} total)", fixed_text(ratio, 2), data, primitives.size())};
}

// Without a plan there is no axis domain to measure, so the rule passes with full score;
// evaluate_plan takes lie_factor_plan instead.
ConstraintResult lie_factor_basic() { return {true, 1.0, "Lie factor (basic): no plan context available"}; }

// Estimates how far the drawing exaggerates the data, where 1 is truthful. Two causes are looked
// at: a bar or area axis that starts above zero, and size mapped to a mark's area. The larger
// factor decides, and a message is kept for each cause found.
ConstraintResult lie_factor_plan(const RenderPlan& plan) {
  double lie = 1.0;
  std::vector<std::string> issues;
  const GeometryType g = plan.grammar.geometry;
  if ((g == GeometryType::Bar || g == GeometryType::Area) && !plan.panels.empty() && !plan.panels[0].axes.empty()) {
    for (const AxisMeta& axis : plan.panels[0].axes) {
      if (axis.name != "y") continue;
      const auto [min, max] = axis.domain;
      if (min > 0.0 && max > 0.0) {
        // Compares the full height with the height shown: 50 to 100 gives 2, 20 to 100 gives 1.25.
        // A domain that includes zero or lies below it leaves the factor at 1.
        lie = max / (max - min);
        issues.push_back(
            fmt::format("Y axis truncated at {} (lie factor {})", fixed_text(min, 1), fixed_text(lie, 2)));
      }
      break;
    }
  }
  for (const Aesthetic& a : plan.grammar.aesthetics) {
    if (a.kind == Aesthetic::Kind::Size) {
      // π is fixed, not measured; it gives a score of about 0.32 and fails the rule by itself,
      // whatever the axis did.
      lie = std::max(lie, 3.141592653589793);
      issues.emplace_back("Size aesthetic maps to area (πr²); consider radius scaling");
      break;
    }
  }
  const double score =
      std::abs(lie) < std::numeric_limits<double>::epsilon() ? 0.0 : std::clamp(1.0 / lie, 0.0, 1.0);
  // Passes for factors between 0.5 and 1.5, so an axis that starts above zero may still pass: 30
  // to 100 gives 1.43, while 40 to 100 gives 1.67 and fails.
  const bool passed = std::abs(lie - 1.0) < 0.5;
  std::string message;
  if (issues.empty()) {
    message = fmt::format("Lie factor: {} (truthful)", fixed_text(lie, 2));
  } else {
    message = fmt::format("Lie factor: {} — {}", fixed_text(lie, 2), fmt::join(issues, "; "));
  }
  return {passed, score, std::move(message)};
}

ConstraintResult chartjunk(const Primitives& primitives) {
  std::size_t junk = 0;
  primitives.each([&](const Primitive& p) {
    if (p.carries_data()) return;
    // A polygon's fill is not optional, so without data it counts as decoration; points, rects,
    // arcs and paths count when a fill is set, other kinds not at all.
    const bool filled = std::visit(
        [](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, Primitive::Polygon>) return true;
          else if constexpr (std::is_same_v<T, Primitive::Point> || std::is_same_v<T, Primitive::Rect> ||
                             std::is_same_v<T, Primitive::Arc> || std::is_same_v<T, Primitive::BezierPath>)
            return m.fill.has_value();
          else return false;
        },
        p.value);
    junk += filled ? 1 : 0;
  });
  const double score =
      primitives.empty() ? 1.0
                         : std::max(0.0, 1.0 - static_cast<double>(junk) / static_cast<double>(primitives.size()));
  // One such shape fails the rule, while the score falls by share: 1 in 20 still scores 0.95.
  return {junk == 0, score, fmt::format("Chartjunk: {} decorative primitives without data", junk)};
}

ConstraintResult color_accessibility(const Primitives& primitives) {
  std::vector<scene::Color> colors;
  primitives.each([&](const Primitive& p) {
    if (!p.carries_data()) return;
    // Only the fills of points, rects and polygons are collected; a colour is added once per mark,
    // not once per distinct colour.
    if (const auto* pt = p.get_if<Primitive::Point>(); pt && pt->fill) colors.push_back(*pt->fill);
    else if (const auto* r = p.get_if<Primitive::Rect>(); r && r->fill) colors.push_back(*r->fill);
    else if (const auto* poly = p.get_if<Primitive::Polygon>()) colors.push_back(poly->fill);
  });
  if (colors.empty()) return {true, 1.0, "No data colors to evaluate"};
  std::vector<double> lum;
  lum.reserve(colors.size());
  for (const scene::Color& c : colors) lum.push_back(relative_luminance(c));
  double min_bg = std::numeric_limits<double>::infinity();
  for (const double l : lum) min_bg = std::min(min_bg, contrast_ratio(l, kBackgroundLuminance));
  // A single colour has no pair, so its background contrast stands in.
  const double min_pair = lum.size() < 2 ? min_bg : min_pair_contrast(lum);
  const bool passed = min_bg >= 3.0 && min_pair >= 1.5;
  // Each half reaches full marks above its pass limit, at 4.5 and 3: contrasts of 3.6 and 1.5
  // pass, yet score (0.8 + 0.5) / 2 = 0.65.
  const double score = (std::min(min_bg / 4.5, 1.0) + std::min(min_pair / 3.0, 1.0)) / 2.0;
  return {passed, score,
          fmt::format("Min background contrast: {}:1 (need 3:1), min pair contrast: {}:1 (need 1.5:1)",
                      fixed_text(min_bg, 1), fixed_text(min_pair, 1))};
}

// All or nothing: one data mark is enough. Lines and texts without data do not count here, unlike
// in data_ink_ratio.
ConstraintResult data_density(const Primitives& primitives) {
  const std::size_t data = count_data(primitives);
  return {data > 0, data > 0 ? 1.0 : 0.0, fmt::format("Data density: {} data-carrying primitives", data)};
}

ConstraintResult smallest_difference(const Primitives& primitives) {
  std::vector<Position> positions;
  primitives.each([&](const Primitive& p) {
    if (!p.carries_data()) return;
    if (const auto* pt = p.get_if<Primitive::Point>()) positions.push_back({pt->x, pt->y});
    else if (const auto* r = p.get_if<Primitive::Rect>()) positions.push_back({r->x, r->y});
  });
  // Fewer than two positions form no pair, and the ratio below would divide by zero.
  if (positions.size() < 2) return {true, 1.0, "Fewer than 2 data points; no difference to measure"};
  const PairStats stats = pair_stats(positions, kOverlapDistance);
  const double ratio = static_cast<double>(stats.overlapping) / static_cast<double>(stats.pairs);
  // The limit is strict: 1 overlapping pair in 10 scores 0.9 but fails.
  return {ratio < 0.1, std::clamp(1.0 - ratio, 0.0, 1.0),
          fmt::format("Min distance: {}px, {}/{} pairs overlap (<{}px)", fixed_text(stats.min_distance, 1),
                      stats.overlapping, stats.pairs, fixed_text(kOverlapDistance, 0))};
}

ConstraintResult small_multiples(const GrammarExpr& grammar, const Rows* rows) {
  if (grammar.facets) return {true, 1.0, "Already using facets (small multiples)"};
  // Without rows the count is 0, so the rule passes; 8 categories would score 4 / 8 = 0.5 and
  // fail.
  const std::size_t k = rows ? grammar.color_category_count_with_data(*rows) : 0;
  if (k > 4) {
    return {false, std::min(1.0, 4.0 / static_cast<double>(k)),
            fmt::format("{} color categories: consider faceting for clarity", k)};
  }
  return {true, 1.0, fmt::format("Color categories ({}) within comfortable range", k)};
}

}  // namespace

std::string_view constraint_name(TufteConstraintImpl rule) { return kNames[static_cast<std::size_t>(rule)]; }

// Matches the exact spelling, case included; `out` is left untouched when nothing matches.
bool constraint_from_name(std::string_view name, TufteConstraintImpl& out) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == name) {
      out = static_cast<TufteConstraintImpl>(i);
      return true;
    }
  }
  return false;
}

namespace {

ConstraintResult judge(TufteConstraintImpl rule, const Primitives& primitives, const GrammarExpr& grammar,
                       const Rows* rows) {
  switch (rule) {
    case TufteConstraintImpl::DataInkRatio: return data_ink_ratio(primitives);
    case TufteConstraintImpl::LieFactor: return lie_factor_basic();
    case TufteConstraintImpl::ChartjunkDetection: return chartjunk(primitives);
    case TufteConstraintImpl::ColorAccessibility: return color_accessibility(primitives);
    case TufteConstraintImpl::DataDensity: return data_density(primitives);
    case TufteConstraintImpl::SmallestEffectiveDifference: return smallest_difference(primitives);
    case TufteConstraintImpl::SmallMultiplesPreference: return small_multiples(grammar, rows);
  }
  // Reached when `rule` holds a value outside the cases above, so a cast integer still gets a
  // defined result.
  return lie_factor_basic();
}

// Results follow the order of `rules`, and a rule listed twice counts twice in the mean. The pass
// flags do not enter overall_score, and an empty list scores 1.
TufteReport judge_all(const std::vector<TufteConstraintImpl>& rules, const Primitives& primitives,
                      const GrammarExpr& grammar, const Rows* rows) {
  TufteReport report;
  report.results.reserve(rules.size());
  double sum = 0.0;
  for (const TufteConstraintImpl rule : rules) {
    ConstraintResult r = judge(rule, primitives, grammar, rows);
    sum += r.score;
    report.results.emplace_back(std::string(constraint_name(rule)), std::move(r));
  }
  report.overall_score = rules.empty() ? 1.0 : sum / static_cast<double>(rules.size());
  return report;
}

}  // namespace

// Small multiples is the one rule to which judge hands the rows; a new rule that needs them must
// be added here too.
bool reads_rows(const std::vector<TufteConstraintImpl>& rules) {
  return std::find(rules.begin(), rules.end(), TufteConstraintImpl::SmallMultiplesPreference) != rules.end();
}

ConstraintResult evaluate(TufteConstraintImpl rule, const std::vector<Primitive>& primitives,
                          const GrammarExpr& grammar, const Rows* rows) {
  return judge(rule, Primitives(primitives), grammar, rows);
}

// The lie factor reads the grammar and axes; the other rules judge plan.scene. Rows are passed as
// null, so small multiples counts 0 categories and passes.
ConstraintResult evaluate_plan(TufteConstraintImpl rule, const RenderPlan& plan) {
  if (rule == TufteConstraintImpl::LieFactor) return lie_factor_plan(plan);
  return judge(rule, Primitives(plan.scene), plan.grammar, nullptr);
}

TufteReport TufteReport::evaluate_all(const std::vector<TufteConstraintImpl>& rules,
                                      const std::vector<Primitive>& primitives, const GrammarExpr& grammar,
                                      const Rows* rows) {
  return judge_all(rules, Primitives(primitives), grammar, rows);
}

TufteReport TufteReport::evaluate_scene(const std::vector<TufteConstraintImpl>& rules, const scene::SceneGraph& scene,
                                      const GrammarExpr& grammar, const Rows* rows) {
  return judge_all(rules, Primitives(scene), grammar, rows);
}

// These four hand over to the Record specialisations above, so a change of fields belongs there.
void read_value(serial::Source& s, ConstraintResult& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const ConstraintResult& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, TufteReport& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const TufteReport& v) { serial::write_record(s, v); }
std::string write_report_json(const TufteReport& report) { return serial::write_json(report); }
TufteReport read_report_json(std::string_view text) { return serial::read_json<TufteReport>(text); }

}  // namespace orvane::compiler
