#pragma once
// The row of choices above a binding's single view: another geometry, coordinate system or x and
// y scale, with the binding's data channel recompiled locally with them every frame while they
// are in force. The overrides belong to this window; the shared state is never changed.

#include <optional>
#include <string_view>

#include "orvane/compiler/grammar.hpp"
#include "orvane/compiler/render_plan.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::ui::viewer {

struct ParamOverrides {
  bool active = false;
  compiler::CoordinateSystem coordinate = compiler::CoordinateSystem::Cartesian;
  compiler::ScaleType x_scale = compiler::ScaleType::Linear;
  compiler::ScaleType y_scale = compiler::ScaleType::Linear;
  compiler::GeometryType geometry = compiler::GeometryType::Point;
  bool operator==(const ParamOverrides&) const = default;
};

/// The binding's own values, inactive: its geometry and coordinates, and the type of the first
/// scale of "x" and of "y" (Linear without one).
ParamOverrides default_overrides(const compiler::GrammarExpr& grammar);

/// What the strip reads of a binding.
struct StripBinding {
  const compiler::GrammarExpr& grammar;
  const types::DataBinding* data = nullptr;  // the data channel, when the binding has one
};

/// The name a closed control shows ("?" for a value the menu does not offer).
std::string_view choice_name(compiler::GeometryType v);
std::string_view choice_name(compiler::CoordinateSystem v);
std::string_view choice_name(compiler::ScaleType v);

/// The channel compiled again with the overrides: present when they are active and the binding
/// has a data channel.
std::optional<compiler::RenderPlan> recompile_with(const ParamOverrides& overrides, const StripBinding& binding);

/// Whether the strip of this key shows its controls (the only time it may recompile), so the
/// caller copies the data channel only then.
bool strip_shown(desktop::Ui& ui, std::string_view key);

/// Draws the toggle and, when shown, the controls; the recompiled plan while the overrides are
/// in force.
std::optional<compiler::RenderPlan> render_parameter_strip(desktop::Ui& ui, const StripBinding& binding,
                                                          std::string_view key);

}  // namespace orvane::ui::viewer
