// The checks the JSON reader cannot make: blank texts, version form, panel sizes, capability and
// complexity names, unique service ids, finite positions, edges between known services.

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/error.hpp"
#include "orvane/scenario/config.hpp"
#include "orvane/scenario/scenario.hpp"
#include "orvane/scenario/sensory.hpp"

namespace orvane::ui::scenario {
namespace {

using desktop::ScenarioError;
using desktop::UiError;

// Rejects a scenario that was read but holds unusable values by throwing a UiError around a
// ScenarioError, and logs a warning for values that are merely odd. The document checks run first,
// then the services in order against a set of ids seen so far, then the warnings on an empty
// service list and on edges. The first failure ends the run, so later problems go unreported.
constexpr std::string_view kTypesTarget = "orvane_ui::scenario::types";
constexpr std::string_view kConfigTarget = "orvane_ui::scenario::config";

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

[[noreturn]] void fail(ScenarioError e) { throw UiError(std::move(e)); }

// Throws std::bad_variant_access if the error holds another alternative, so the code under a catch
// that uses it must fail with a ScenarioError.
const ScenarioError& scenario_error(const UiError& e) { return std::get<ScenarioError>(e.value()); }

// Matching is exact and case-sensitive. The first unknown entry throws and carries the whole valid
// list for the help text; an empty list passes.
void check_list(const std::vector<std::string>& entries, const std::vector<std::string>& valid,
                std::string_view kind, std::string_view context) {
  for (const auto& entry : entries) {
    bool ok = false;
    for (const auto& v : valid) ok = ok || v == entry;
    if (!ok) {
      fail(ScenarioError::CapabilityError{std::string(kind), entry, valid,
                                          fmt::format("Invalid {} {} capability", context, kind)});
    }
  }
}

}  // namespace

void CapabilityRequirements::validate(std::string_view context) const {
  check_list(outputs, {"visual", "audio", "haptic"}, "output", context);
  check_list(inputs, {"pointer", "keyboard", "touch", "gesture", "audio"}, "input", context);
}

void SensoryConfig::validate() const {
  static const std::vector<std::string> hints{"auto", "minimal", "simple", "standard", "rich", "immersive"};
  bool known = false;
  for (const auto& h : hints) known = known || h == complexity_hint;
  if (!known) fail(ScenarioError::InvalidValue{"complexity_hint", complexity_hint, fmt::format("{}", fmt::join(hints, ", "))});
  required_capabilities.validate("required");
  optional_capabilities.validate("optional");
}

// The order matters for the messages: the title error quotes the type and the size errors quote
// the title, so each is checked before it is quoted. The index stays empty because a panel doesn't
// know its place in the list.
void CustomPanelConfig::validate() const {
  if (blank(panel_type)) {
    fail(ScenarioError::PanelConfig{std::nullopt, std::nullopt,
                                    "Panel type cannot be empty (e.g., 'doom_game', 'web_view')"});
  }
  if (blank(title)) fail(ScenarioError::PanelConfig{std::nullopt, panel_type, fmt::format("Panel '{}' has empty title", panel_type)});
  // An absent width passes and 0 fails; 7680 is accepted quietly and 7681 only warns.
  if (width) {
    if (*width == 0) fail(ScenarioError::PanelConfig{std::nullopt, panel_type, fmt::format("Panel '{}' has zero width", title)});
    if (*width > 7680) core::log::warn(kConfigTarget, "⚠️  Panel '{}' has unusually large width: {}", title, *width);
  }
  if (height) {
    if (*height == 0) fail(ScenarioError::PanelConfig{std::nullopt, panel_type, fmt::format("Panel '{}' has zero height", title)});
    if (*height > 4320) core::log::warn(kConfigTarget, "⚠️  Panel '{}' has unusually large height: {}", title, *height);
  }
}

void UiConfig::validate() const {
  for (std::size_t i = 0; i < custom_panels.size(); ++i) {
    try {
      custom_panels[i].validate();
    } catch (const UiError& e) {
      // Throws the panel's error again with its zero-based index, using the inner error's display
      // text as the message.
      fail(ScenarioError::PanelConfig{i, custom_panels[i].panel_type, scenario_error(e).display()});
    }
  }
  const auto fps = performance.target_fps;
  // Rates from 10 to 240 are quiet, and so is 0; no rate is refused.
  if (fps >= 1 && fps <= 9) core::log::warn(kConfigTarget, "⚠️  Target FPS ({}) is very low, may cause sluggish UI", fps);
  if (fps > 240) core::log::warn(kConfigTarget, "⚠️  Target FPS ({}) is very high, may waste resources", fps);
}

void Scenario::validate() const {
  validate_document();
  // The views point into the ids held by ecosystem.veltans, so that list must not change while the
  // set is in use. For ids a, b, a the third insert reports false and the service counts as seen.
  std::unordered_set<std::string_view> ids;
  ids.reserve(ecosystem.veltans.size());
  for (const auto& v : ecosystem.veltans) validate_service(v, !ids.insert(v.id).second);
  warn_on_services(ecosystem.veltans.size(), [&](std::string_view id) { return ids.contains(id); });
}

void Scenario::validate_document() const {
  if (blank(name)) fail(ScenarioError::MissingField{"name", "Add a non-empty 'name' field"});
  if (blank(mode)) fail(ScenarioError::MissingField{"mode", "e.g., 'doom-showcase', 'live-ecosystem'"});
  if (blank(version)) fail(ScenarioError::MissingField{"version", "e.g., '2.0.0'"});
  // Looks for a dot and nothing more: '2' warns, while 'v2.0' and '1.x' pass.
  if (version.find('.') == std::string::npos) {
    core::log::warn(kTypesTarget, "⚠️  Scenario version '{}' doesn't follow semver (e.g., '2.0.0')", version);
  }
  ui_config.validate();
  sensory_config.validate();
}

// Edges and graph nodes are keyed by id: a second service of the same id would silently replace
// the first, and a coordinate that overflowed to infinity breaks every layout.
void Scenario::validate_service(const VeltanDefinition& v, bool id_seen) {
  if (id_seen) fail(ScenarioError::Generic{fmt::format("duplicate service id `{}`", v.id)});
  // Also catches NaN.
  if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y)) {
    fail(ScenarioError::Generic{
        fmt::format("position must be finite: service `{}` at ({}, {})", v.id, v.position.x, v.position.y)});
  }
}

void Scenario::warn_on_services(std::size_t services, const std::function<bool(std::string_view id)>& known) const {
  if (services == 0 && mode != "tutorial") {
    core::log::warn(kTypesTarget, "⚠️  Scenario has no veltans (mode: {})", mode);
  }
  std::size_t dangling = 0;
  for (const auto& e : edges) {
    // An edge counts once even if both its ends are unknown.
    if (!known(e.from.str()) || !known(e.to.str())) ++dangling;
  }
  if (dangling > 0) {
    core::log::warn(kTypesTarget, "⚠️  Scenario has {} edges naming unknown veltans; they are left out of the graph",
                    dangling);
  }
}

}  // namespace orvane::ui::scenario
