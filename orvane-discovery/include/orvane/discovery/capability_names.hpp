#pragma once
// The capability names a visualization provider announces, and the reading of capability lists
// out of other services' answers.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::discovery {

enum class VisualizationCapability : std::uint8_t {
  VeltanProvider,
  TopologyProvider,
  TelemetryProvider,
  HealthProvider,
};

/// "visualization.veltan-provider", "visualization.topology-provider", ...
std::string_view wire_name(VisualizationCapability capability) noexcept;
inline std::string to_string(VisualizationCapability capability) { return std::string(wire_name(capability)); }
inline std::ostream& operator<<(std::ostream& os, VisualizationCapability capability) {
  return os << wire_name(capability);
}

/// The capability list of a whole answer: the first array among `capabilities`,
/// `capabilities.list`, `result.capabilities`, `result.capabilities.list` and `result`, read by
/// `parse_capabilities`; empty when none is an array. Never fails.
std::vector<std::string> parse_capabilities_from_response(const nlohmann::json& response);

}  // namespace orvane::discovery
