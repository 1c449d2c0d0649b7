#pragma once
// From a point of a compiled chart back to its data values: the inverse of the axes' scales.
// The point is in world units (the interaction library's `screen_to_world` turns a screen point
// into one); this library sits below the interaction library, so the caller that holds both does
// the conversion.

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "orvane/compiler/render_plan.hpp"

namespace orvane::compiler {

/// The data-space values under (wx, wy): the first panel whose bounds hold the point (edges
/// included, so the earlier of two adjacent panels wins), one member per axis named "x" or "y"
/// in axis order (a later axis of the same name replaces the value in place; a value that is not
/// finite is null). Nothing when no panel holds the point.
std::optional<nlohmann::ordered_json> resolve_to_data_coords(const RenderPlan& plan, double wx, double wy);

}  // namespace orvane::compiler
