#pragma once
// What the orchestration runtime reports about the services of the ecosystem, as read from one
// event payload of its event stream.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::livelink {

struct VeltanDiscovered {
  std::string veltan_id, name;
  std::vector<std::string> capabilities;
  bool operator==(const VeltanDiscovered&) const = default;
};
struct HealthChanged {
  std::string veltan_id, previous, current;
  bool operator==(const HealthChanged&) const = default;
};
struct TopologyChanged {
  std::string veltan_id, change;
  bool operator==(const TopologyChanged&) const = default;
};
struct FamilyJoined {
  std::string veltan_id, family;
  bool operator==(const FamilyJoined&) const = default;
};
struct TrustUpdated {
  std::string from, to;
  double trust_level = 0;
  bool operator==(const TrustUpdated&) const = default;
};

using EcosystemEvent = std::variant<VeltanDiscovered, HealthChanged, TopologyChanged, FamilyJoined, TrustUpdated>;

/// The "type" tag of the event's kind.
std::string_view event_type(const EcosystemEvent& event) noexcept;

/// One payload: an object tagged by "type" (members in any order, others ignored) or an array of
/// the tag and the fields in order. Every field is required and typed; anything else gives none.
std::optional<EcosystemEvent> parse_sse_data(std::string_view payload);

}  // namespace orvane::livelink
