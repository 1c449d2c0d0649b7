#pragma once
// The operator's static list of services, "discovery.toml", where it is looked for, and the rule
// by which an offered capability satisfies a wanted one.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::livelink {

struct ConfigServiceEntry {
  std::string name;
  std::string capability;
  std::string endpoint;
  std::optional<std::string> protocol;
  bool operator==(const ConfigServiceEntry&) const = default;
};

struct DiscoveryConfigFile {
  std::vector<ConfigServiceEntry> services;
};

/// The file could not be read as a discovery configuration; what() names the fault and where.
class DiscoveryConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// "<config dir>/orvane/discovery.toml" when the configuration directory is known, then the
/// relative "config/discovery.toml". Nothing is checked for existence.
std::vector<std::filesystem::path> discovery_config_paths();

/// `services` as tables (or arrays of at least four strings: name, capability, endpoint,
/// protocol); the whole text fails on the first fault. Throws DiscoveryConfigError.
std::vector<ConfigServiceEntry> parse_config_services(std::string_view text);

/// Byte for byte: equal, either text inside the other, or the offered text equal to the wanted one
/// once its "." become "-" (or its "-" become "."). An empty text on either side matches nothing.
bool capability_matches(std::string_view offered, std::string_view wanted);
bool service_matches_capability(const std::vector<std::string>& offered, std::string_view wanted);

/// "_visualization-provider._tcp.local" for "visualization" and "visualization-provider", else
/// "_{capability}._tcp.local".
std::string mdns_service_type_for_capability(std::string_view capability);

/// The strings of `capabilities`, else of `methods`, else of the value itself when it is an array.
std::vector<std::string> extract_capabilities_from_rpc_result(const nlohmann::json& result);

}  // namespace orvane::livelink
