/*
 * Reads, normalizes and writes the description of a service. Input goes into a VeltanInfoWire,
 * which also accepts older places for the same facts, and the VeltanInfo constructor folds those
 * into the properties map. Trust level and family id have no member of their own in VeltanInfo:
 * their setters and getters work on properties. The fold fills gaps and does not overwrite, so
 * reading back a written info keeps the values it had.
 */
#include "orvane/core/model/veltan_info.hpp"

#include <cmath>

#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {

template <> struct Record<ConnectionMetrics> {
  static constexpr std::string_view name = "ConnectionMetrics";
  static constexpr auto fields = std::make_tuple(
      field("request_count", &ConnectionMetrics::request_count, kDefault | kSkipNone),
      field("avg_latency_ms", &ConnectionMetrics::avg_latency_ms, kDefault | kSkipNone),
      field("error_count", &ConnectionMetrics::error_count, kDefault | kSkipNone));
};

// Positionally both (all three) members are required; by name each is optional.
template <> struct Record<VeltanEndpoints> {
  static constexpr std::string_view name = "VeltanEndpoints";
  static constexpr auto fields = std::make_tuple(field("unix_socket", &VeltanEndpoints::unix_socket, kSkipNone),
                                                 field("http", &VeltanEndpoints::http, kSkipNone));
};

template <> struct Record<VeltanMetadata> {
  static constexpr std::string_view name = "VeltanMetadata";
  static constexpr auto fields = std::make_tuple(field("version", &VeltanMetadata::version, kSkipNone),
                                                 field("family_id", &VeltanMetadata::family_id, kSkipNone),
                                                 field("node_id", &VeltanMetadata::node_id, kSkipNone));
};

template <> struct Record<VeltanInfoWire> {
  static constexpr std::string_view name = "VeltanInfoWire";
  // The read side: it accepts "type" for veltan_type, and trust_level and family_id as top-level
  // fields. VeltanInfo has no members for those two, so they must be folded into properties after
  // reading.
  static constexpr auto fields = std::make_tuple(
      field("id", &VeltanInfoWire::id), field("name", &VeltanInfoWire::name),
      field("veltan_type", &VeltanInfoWire::veltan_type).with_alias("type"),
      field("endpoint", &VeltanInfoWire::endpoint), field("capabilities", &VeltanInfoWire::capabilities),
      field("health", &VeltanInfoWire::health), field("last_seen", &VeltanInfoWire::last_seen),
      field("endpoints", &VeltanInfoWire::endpoints, kDefault),
      field("metadata", &VeltanInfoWire::metadata, kDefault),
      field("properties", &VeltanInfoWire::properties, kDefault),
      field("trust_level", &VeltanInfoWire::trust_level, kDefault),
      field("family_id", &VeltanInfoWire::family_id, kDefault));
};

template <> struct Record<VeltanInfo> {
  static constexpr std::string_view name = "VeltanInfo";
  // The write side: trust_level and family_id appear inside properties, not at the top level.
  // endpoints and metadata are left out when empty, while properties has no skip flag.
  static constexpr auto fields = std::make_tuple(
      field("id", &VeltanInfo::id), field("name", &VeltanInfo::name), field("veltan_type", &VeltanInfo::veltan_type),
      field("endpoint", &VeltanInfo::endpoint), field("capabilities", &VeltanInfo::capabilities),
      field("health", &VeltanInfo::health), field("last_seen", &VeltanInfo::last_seen),
      field("endpoints", &VeltanInfo::endpoints, kSkipNone), field("metadata", &VeltanInfo::metadata, kSkipNone),
      field("properties", &VeltanInfo::properties));
};

}  // namespace orvane::core::serial

namespace orvane::core {

namespace {
// Shared by the setters, the getters and the fold from the wire form, which must agree on the key.
constexpr std::string_view kTrustLevel = "trust_level";
constexpr std::string_view kFamilyId = "family_id";

void insert_if_absent(PropertyMap& props, std::string_view key, PropertyValue value) {
  // try_emplace leaves an existing entry alone; the order of calls therefore decides which source
  // wins.
  props.try_emplace(std::string(key), std::move(value));
}

// The literal "unknown" counts as a missing address just as an empty string does.
bool no_address(std::string_view endpoint) { return endpoint.empty() || endpoint == "unknown"; }
}  // namespace

VeltanInfo::VeltanInfo(std::string id_text, std::string name_text, std::string type_text, std::string endpoint_text,
                       std::vector<std::string> caps, VeltanHealthStatus health_status, std::uint64_t seen)
    : id(std::move(id_text)),
      name(std::move(name_text)),
      veltan_type(std::move(type_text)),
      endpoint(std::move(endpoint_text)),
      capabilities(std::move(caps)),
      health(health_status),
      last_seen(seen) {}

VeltanInfo::VeltanInfo(VeltanInfoWire wire)
    : id(std::move(wire.id)),
      name(std::move(wire.name)),
      veltan_type(std::move(wire.veltan_type)),
      endpoint(std::move(wire.endpoint)),
      capabilities(std::move(wire.capabilities)),
      health(wire.health),
      last_seen(wire.last_seen),
      endpoints(std::move(wire.endpoints)),
      metadata(std::move(wire.metadata)),
      properties(std::move(wire.properties)) {
  // A value already in `properties` wins over the top-level field, which wins over the block.
  if (wire.trust_level) insert_if_absent(properties, kTrustLevel, PropertyValue(*wire.trust_level));
  // Must run before the metadata fold: with "a" here and "b" in the metadata block, "a" is
  // inserted first and "b" is then ignored.
  if (wire.family_id) insert_if_absent(properties, kFamilyId, PropertyValue(std::move(*wire.family_id)));
  migrate_metadata_to_properties();
}

// Fills gaps in properties from the metadata block and a missing endpoint from the endpoints
// block. Both blocks are copied from, not emptied, so they are still there when the info is
// written. A second call changes nothing in properties, since the keys are then present.
void VeltanInfo::migrate_metadata_to_properties() {
  if (metadata) {
    if (metadata->version) insert_if_absent(properties, "version", PropertyValue(*metadata->version));
    if (metadata->family_id) insert_if_absent(properties, kFamilyId, PropertyValue(*metadata->family_id));
    if (metadata->node_id) insert_if_absent(properties, "node_id", PropertyValue(*metadata->node_id));
  }
  if (endpoints && no_address(endpoint)) {
    if (endpoints->unix_socket) endpoint = "unix://" + *endpoints->unix_socket;
    else if (endpoints->http) endpoint = *endpoints->http;
  }
}

void VeltanInfo::set_family_id(std::string family) {
  // Replaces an existing value, unlike insert_if_absent.
  properties.insert_or_assign(std::string(kFamilyId), PropertyValue(std::move(family)));
}

// Callable on an rvalue only, so that the object can be moved along a chain of calls instead of
// copied.
VeltanInfo VeltanInfo::with_family_id(std::string_view family) && {
  set_family_id(std::string(family));
  return std::move(*this);
}

void VeltanInfo::set_trust_level(std::uint8_t level) {
  properties.insert_or_assign(std::string(kTrustLevel), PropertyValue(level));
}

VeltanInfo VeltanInfo::with_trust_level(std::uint8_t level) && {
  set_trust_level(level);
  return std::move(*this);
}

std::optional<std::uint8_t> VeltanInfo::trust_level() const noexcept {
  const auto it = properties.find(kTrustLevel);
  if (it == properties.end()) return std::nullopt;
  const double* n = it->second.if_number();
  // A property that is present but not a number reads as no trust level, not as 0.
  if (n == nullptr) return std::nullopt;
  // The range is settled before the cast, because converting a NaN or an out-of-range double to an
  // integer is undefined. So -5 gives 0, 300 gives 255, and 7.9 is cut to 7.
  if (std::isnan(*n) || *n <= 0.0) return std::uint8_t{0};
  if (*n >= 255.0) return std::uint8_t{255};
  return static_cast<std::uint8_t>(*n);
}

std::optional<std::string_view> VeltanInfo::family_id() const noexcept {
  const auto it = properties.find(kFamilyId);
  if (it == properties.end()) return std::nullopt;
  const std::string* s = it->second.if_string();
  if (s == nullptr) return std::nullopt;
  // The view points into the string held in properties; it must not outlive the info or a change
  // of that entry.
  return std::string_view(*s);
}

void read_value(serial::Source& s, ConnectionMetrics& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const ConnectionMetrics& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, VeltanEndpoints& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const VeltanEndpoints& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, VeltanMetadata& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const VeltanMetadata& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, VeltanInfoWire& v) { serial::read_record(s, v); }

void read_value(serial::Source& s, VeltanInfo& v) {
  VeltanInfoWire wire;
  serial::read_record(s, wire);
  // The constructor does the folding, so every info read here has its trust level and family id in
  // properties.
  v = VeltanInfo(std::move(wire));
}

void write_value(serial::Sink& s, const VeltanInfo& v) { serial::write_record(s, v); }

}  // namespace orvane::core
