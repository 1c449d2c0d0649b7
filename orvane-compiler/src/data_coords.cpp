/*
 * Maps a point in the plan's coordinates back to data values. The first panel whose bounds hold
 * the point is picked, then its x and y axes are inverted from range to domain by scale type. A
 * point outside the panels gives no result.
 */
#include "orvane/compiler/data_coords.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace orvane::compiler {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The fraction is not clamped. On a log axis with domain 1 to 100 and range 0 to 200, u = 100
// gives t = 0.5 and so 10.
double invert(const AxisMeta& axis, double u) {
  const auto [dmin, dmax] = axis.domain;
  const auto [rstart, rend] = axis.range;
  if (std::fabs(rend - rstart) < kEps) return dmin;
  const double t = (u - rstart) / (rend - rstart);
  switch (axis.scale_type) {
    case ScaleType::Log: {
      const double lo = std::log(std::max(dmin, kEps));
      const double hi = std::log(std::max(dmax, kEps));
      return std::exp(lo + t * (hi - lo));
    }
    case ScaleType::Sqrt: {
      const double lo = std::sqrt(std::max(dmin, 0.0));
      const double hi = std::sqrt(std::max(dmax, 0.0));
      const double root = lo + t * (hi - lo);
      return root * root;
    }
    default: return dmin + t * (dmax - dmin);
  }
}

bool holds(const PanelBounds& b, double wx, double wy) {
  return b.x <= wx && wx <= b.x + b.width && b.y <= wy && wy <= b.y + b.height;
}

}  // namespace

std::optional<nlohmann::ordered_json> resolve_to_data_coords(const RenderPlan& plan, double wx, double wy) {
  const auto panel = std::find_if(plan.panels.begin(), plan.panels.end(),
                                  [&](const PanelMeta& p) { return holds(p.bounds, wx, wy); });
  if (panel == plan.panels.end()) return std::nullopt;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const AxisMeta& axis : panel->axes) {
    if (axis.name != "x" && axis.name != "y") continue;
    const double v = invert(axis, axis.name == "x" ? wx : wy);
    // JSON has no infinity or NaN, so such a value becomes null.
    out[axis.name] = std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
  }
  return out;
}

}  // namespace orvane::compiler
