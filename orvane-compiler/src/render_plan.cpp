// Render-plan records, their builders and queries, and their readers.

#include "orvane/compiler/render_plan.hpp"

#include <algorithm>

#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
namespace cp = orvane::compiler;
// Each key is a literal paired with a member pointer, so renaming a member leaves its key as it
// was. These specialisations must stay ahead of the `read_value` functions below, whose
// `read_record` calls use these types.
template <> struct Record<cp::AxisMeta> {
  static constexpr std::string_view name = "AxisMeta";
  static constexpr auto fields =
      std::make_tuple(field("name", &cp::AxisMeta::name), field("domain", &cp::AxisMeta::domain),
                      field("range", &cp::AxisMeta::range), field("scale_type", &cp::AxisMeta::scale_type));
};
template <> struct Record<cp::PanelBounds> {
  static constexpr std::string_view name = "PanelBounds";
  static constexpr auto fields =
      std::make_tuple(field("x", &cp::PanelBounds::x), field("y", &cp::PanelBounds::y),
                      field("width", &cp::PanelBounds::width), field("height", &cp::PanelBounds::height));
};
template <> struct Record<cp::PanelMeta> {
  static constexpr std::string_view name = "PanelMeta";
  static constexpr auto fields = std::make_tuple(
      field("id", &cp::PanelMeta::id), field("axes", &cp::PanelMeta::axes), field("title", &cp::PanelMeta::title),
      field("bounds", &cp::PanelMeta::bounds), field("grid_lines", &cp::PanelMeta::grid_lines),
      field("dual_y_axis", &cp::PanelMeta::dual_y_axis));
};
template <> struct Record<cp::RenderPlan> {
  static constexpr std::string_view name = "RenderPlan";
  static constexpr auto fields =
      std::make_tuple(field("scene", &cp::RenderPlan::scene), field("panels", &cp::RenderPlan::panels),
                      field("grammar", &cp::RenderPlan::grammar),
                      field("constraints_report", &cp::RenderPlan::constraints_report));
};
}  // namespace orvane::core::serial

namespace orvane::compiler {

namespace serial = core::serial;

// Callable only on an rvalue: it changes the panel in place and moves it out, so calls chain
// without copying the axes already added. Order matters, since `primary_y` takes the first axis
// named "y".
PanelMeta PanelMeta::with_axis(AxisMeta axis) && {
  axes.push_back(std::move(axis));
  return std::move(*this);
}

// The first panel added is the one the y domain queries read.
RenderPlan RenderPlan::with_panel(PanelMeta panel) && {
  panels.push_back(std::move(panel));
  return std::move(*this);
}

RenderPlan RenderPlan::with_constraints_report(TufteReport report) && {
  constraints_report = std::move(report);
  return std::move(*this);
}

// A plan without a report scores a full 1.0, so the score alone does not tell an unchecked plan
// from a perfect one.
double RenderPlan::tufte_score() const { return constraints_report ? constraints_report->overall_score : 1.0; }

namespace {
// Looks in the first panel only: a "y" axis that only a later panel has is not found and gives
// null. The pointer is into the plan's own axes, so it lasts no longer than they stay unchanged.
const AxisMeta* primary_y(const RenderPlan& plan) {
  if (plan.panels.empty()) return nullptr;
  for (const AxisMeta& axis : plan.panels.front().axes) {
    if (axis.name == "y") return &axis;
  }
  return nullptr;
}
}  // namespace

// The first end of the domain as stored, without sorting: a domain of (10, 0) gives 10 here and 0
// from `y_domain_max`. Empty when there is no such axis.
std::optional<double> RenderPlan::y_domain_min() const {
  const AxisMeta* y = primary_y(*this);
  return y ? std::optional<double>(y->domain.first) : std::nullopt;
}
std::optional<double> RenderPlan::y_domain_max() const {
  const AxisMeta* y = primary_y(*this);
  return y ? std::optional<double>(y->domain.second) : std::nullopt;
}

bool RenderPlan::has_dual_y_axes() const {
  return std::any_of(panels.begin(), panels.end(), [](const PanelMeta& p) { return p.dual_y_axis; });
}

// The greatest count of a single panel, not the sum: panels with 4, 10 and 6 lines give 10, and a
// plan without panels gives 0.
std::uint64_t RenderPlan::grid_line_density() const {
  std::uint64_t most = 0;
  for (const PanelMeta& p : panels) most = std::max(most, p.grid_lines);
  return most;
}

bool RenderPlan::has_size_aesthetic() const {
  return std::any_of(grammar.aesthetics.begin(), grammar.aesthetics.end(),
                     [](const Aesthetic& a) { return a.kind == Aesthetic::Kind::Size; });
}

// These overloads sit in the namespace of their record types, where argument-dependent lookup
// finds them from generic code in other namespaces.
void read_value(serial::Source& s, AxisMeta& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, PanelBounds& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, PanelMeta& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, RenderPlan& v) { serial::read_record(s, v); }

}  // namespace orvane::compiler
