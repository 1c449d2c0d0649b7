#pragma once
// What every data provider shares: its description and the reading of capability lists.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::discovery {

struct ProviderMetadata {
  std::string name;
  std::string endpoint;
  std::string protocol;
  std::vector<std::string> capabilities;
  bool operator==(const ProviderMetadata&) const = default;
};

/// Capability names from the elements of a "capabilities" array: strings as they are; for an
/// object, the first present of "name", "capability", "id" when it is a string (a present
/// non-string ends the search); nothing for other elements.
std::vector<std::string> parse_capabilities(const nlohmann::json& elements);

}  // namespace orvane::discovery
