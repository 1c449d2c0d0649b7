#include "orvane/viz/ui_core.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::viz {

// The first of these variables found set decides for headless; display mode is what remains when
// none is, and no display is actually looked for.
UiMode detect_best_ui_mode() {
  for (const char* name : {"HEADLESS", "CI", "ORVANE_HEADLESS"}) {
    if (core::env::is_set(name)) {
      core::log::info("orvane::viz::ui_core", "Detected headless environment");
      return UiMode::Headless;
    }
  }
  core::log::info("orvane::viz::ui_core", "Detected display environment");
  return UiMode::Display;
}

// Returns text in both cases, so a reader of the JSON gets "3" or "unknown", never a number.
std::string get_trust_level(const core::VeltanInfo& info) {
  const auto level = info.trust_level();
  return level ? std::to_string(*level) : std::string("unknown");
}

std::string get_family_lineage(const core::VeltanInfo& info) {
  const auto family = info.family_id();
  return family ? std::string(*family) : std::string("unknown");
}

namespace {

// Unknown leaves the switch and shares the middle score of 50 with any value outside the enum.
int health_score(core::VeltanHealthStatus h) {
  switch (h) {
    case core::VeltanHealthStatus::Healthy: return 100;
    case core::VeltanHealthStatus::Warning: return 75;
    case core::VeltanHealthStatus::Critical: return 25;
    case core::VeltanHealthStatus::Unknown: break;
  }
  return 50;
}

// JSON has no NaN or infinity, so such a coordinate becomes an explicit null.
nlohmann::json coordinate(float v) { return std::isfinite(v) ? nlohmann::json(static_cast<double>(v)) : nlohmann::json(); }

}  // namespace

// Keeps the order of the nodes. Health appears both as a score and by name, since the score alone
// cannot be relied on to name the status.
std::vector<nlohmann::json> nodes_to_json(const std::vector<core::Node>& nodes) {
  std::vector<nlohmann::json> out;
  out.reserve(nodes.size());
  for (const core::Node& n : nodes) {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = n.info.id.as_string();
    o["name"] = n.info.name;
    o["health"] = health_score(n.info.health);
    o["health_status"] = std::string(core::to_string(n.info.health));
    o["trust"] = get_trust_level(n.info);
    o["family"] = get_family_lineage(n.info);
    o["position"] = {{"x", coordinate(n.position.x)}, {"y", coordinate(n.position.y)}};
    out.push_back(std::move(o));
  }
  return out;
}

UiCoreError UiCoreError::graph_lock_poisoned(std::string detail) {
  return {Kind::GraphLockPoisoned, "graph lock poisoned: " + detail};
}
// For callers with no detail of their own; it goes through the overload above, so both messages
// start alike.
UiCoreError UiCoreError::graph_lock_poisoned() { return graph_lock_poisoned("poisoned lock: another task failed inside"); }
UiCoreError UiCoreError::interactive_not_supported(std::string what) {
  return {Kind::InteractiveNotSupported, "Interactive mode not supported for " + what};
}
UiCoreError UiCoreError::pixmap_creation(std::uint32_t width, std::uint32_t height) {
  return {Kind::PixmapCreation, "Failed to create pixmap " + std::to_string(width) + "x" + std::to_string(height)};
}
UiCoreError UiCoreError::png_encode(std::string detail) { return {Kind::PngEncode, "PNG encode failed: " + detail}; }
UiCoreError UiCoreError::canvas_export_unsupported() {
  return {Kind::CanvasExportUnsupported, "Canvas UI only supports binary export (PNG)"};
}
UiCoreError UiCoreError::json(std::string detail) { return {Kind::Json, "JSON error: " + detail}; }
UiCoreError UiCoreError::io(const std::error_code& error) { return {Kind::Io, "IO error: " + error.message()}; }

}  // namespace orvane::viz
