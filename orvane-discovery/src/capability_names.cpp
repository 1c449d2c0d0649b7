#include "orvane/discovery/capability_names.hpp"

#include <nlohmann/json.hpp>

#include "orvane/discovery/provider.hpp"

namespace orvane::discovery {

std::string_view wire_name(VisualizationCapability capability) noexcept {
  switch (capability) {
    case VisualizationCapability::VeltanProvider: return "visualization.veltan-provider";
    case VisualizationCapability::TopologyProvider: return "visualization.topology-provider";
    case VisualizationCapability::TelemetryProvider: return "visualization.telemetry-provider";
    case VisualizationCapability::HealthProvider: return "visualization.health-provider";
  }
  return {};
}

namespace {
// A member of an object; nothing for any other kind of value.
const nlohmann::json* member(const nlohmann::json* v, const char* name) {
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(name);
  return it == v->end() ? nullptr : &*it;
}
}  // namespace

std::vector<std::string> parse_capabilities_from_response(const nlohmann::json& response) {
  const nlohmann::json* caps = member(&response, "capabilities");
  const nlohmann::json* result = member(&response, "result");
  const nlohmann::json* result_caps = member(result, "capabilities");
  for (const nlohmann::json* candidate :
       {caps, member(caps, "list"), result_caps, member(result_caps, "list"), result}) {
    if (candidate != nullptr && candidate->is_array()) return parse_capabilities(*candidate);
  }
  return {};
}

}  // namespace orvane::discovery
