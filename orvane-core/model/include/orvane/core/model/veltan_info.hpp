#pragma once
// One discovered service: who it is, what kind, where it is reached, what it offers, how it was
// doing when last seen, and an open map of further attributes. The trust level and the family
// id live only in `properties` ("trust_level", a number; "family_id", a string).
//
// Every reader reads the input record `VeltanInfoWire`, which also accepts the key "type" and the
// older top-level and block fields peers still send, and converts it (see `VeltanInfo(VeltanInfoWire)`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/core/model/health.hpp"
#include "orvane/core/model/heap_optional.hpp"
#include "orvane/core/model/property_map.hpp"
#include "orvane/core/model/property_value.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/model/veltan_id.hpp"
#include "orvane/core/model/veltan_types.hpp"

namespace orvane::core {

/// Request count, mean latency and error count of a connection; every member optional.
struct ConnectionMetrics {
  std::optional<std::uint64_t> request_count;
  std::optional<double> avg_latency_ms;
  std::optional<std::uint64_t> error_count;
  bool operator==(const ConnectionMetrics&) const = default;
};

/// Older per-transport endpoints, held as read.
struct VeltanEndpoints {
  std::optional<std::string> unix_socket;
  std::optional<std::string> http;
  bool operator==(const VeltanEndpoints&) const = default;
};

/// Older metadata block, held as read.
struct VeltanMetadata {
  std::optional<std::string> version;
  std::optional<std::string> family_id;
  std::optional<std::string> node_id;
  bool operator==(const VeltanMetadata&) const = default;
};

/// The input record of every `VeltanInfo` reader; only read, never written.
struct VeltanInfoWire {
  VeltanId id;
  std::string name;
  std::string veltan_type;  // also read from "type"
  std::string endpoint;
  std::vector<std::string> capabilities;
  VeltanHealthStatus health = VeltanHealthStatus::Unknown;
  std::uint64_t last_seen = 0;
  std::optional<VeltanEndpoints> endpoints;
  std::optional<VeltanMetadata> metadata;
  PropertyMap properties;
  std::optional<std::uint8_t> trust_level;
  std::optional<std::string> family_id;
};

struct VeltanInfo : VeltanCapabilities<VeltanInfo> {
  VeltanId id;
  std::string name;
  std::string veltan_type;
  /// Empty or exactly "unknown": no address given.
  std::string endpoint;
  std::vector<std::string> capabilities;
  VeltanHealthStatus health = VeltanHealthStatus::Unknown;
  /// Seconds since the Unix epoch, as set by whoever built the record.
  std::uint64_t last_seen = 0;
  /// The older blocks, on the heap: most records have neither.
  HeapOptional<VeltanEndpoints> endpoints;
  HeapOptional<VeltanMetadata> metadata;
  PropertyMap properties;

  VeltanInfo() = default;
  /// `properties` starts empty, `endpoints` and `metadata` absent.
  VeltanInfo(std::string id, std::string name, std::string veltan_type, std::string endpoint,
             std::vector<std::string> capabilities, VeltanHealthStatus health, std::uint64_t last_seen);
  /// The conversion every reader applies: the top-level trust level and family id, then the
  /// metadata block's version, family id and node id, go into `properties` where those keys are
  /// absent; the endpoints block fills an `endpoint` that is empty or "unknown".
  explicit VeltanInfo(VeltanInfoWire wire);

  /// Stores "family_id" as a string, replacing any earlier value of that key.
  void set_family_id(std::string family_id);
  VeltanInfo with_family_id(std::string_view family_id) &&;
  /// Stores "trust_level" as a number, replacing any earlier value.
  void set_trust_level(std::uint8_t level);
  VeltanInfo with_trust_level(std::uint8_t level) &&;

  /// "trust_level" clamped to 0..255 and truncated (NaN gives 0); none when absent or not a number.
  std::optional<std::uint8_t> trust_level() const noexcept;
  /// "family_id" when it is a string.
  std::optional<std::string_view> family_id() const noexcept;

  /// Applies the metadata and endpoints steps of the wire conversion in place.
  void migrate_metadata_to_properties();

  bool operator==(const VeltanInfo&) const = default;
};

void read_value(serial::Source& s, ConnectionMetrics& v);
void write_value(serial::Sink& s, const ConnectionMetrics& v);
void read_value(serial::Source& s, VeltanEndpoints& v);
void write_value(serial::Sink& s, const VeltanEndpoints& v);
void read_value(serial::Source& s, VeltanMetadata& v);
void write_value(serial::Sink& s, const VeltanMetadata& v);
void read_value(serial::Source& s, VeltanInfoWire& v);
/// Reads a `VeltanInfoWire` and converts it.
void read_value(serial::Source& s, VeltanInfo& v);
void write_value(serial::Sink& s, const VeltanInfo& v);

}  // namespace orvane::core
