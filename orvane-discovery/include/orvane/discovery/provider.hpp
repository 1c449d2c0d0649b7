#pragma once
// What every data provider shares: its description and the reading of capability lists.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/core/model/health.hpp"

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

/// A status text compared exactly: "healthy", "warning", "critical"; anything else is Unknown.
core::VeltanHealthStatus health_from_status(std::string_view status) noexcept;

/// Whole seconds since the Unix epoch; 0 when the clock is before it.
std::uint64_t unix_now_secs() noexcept;

}  // namespace orvane::discovery
