/*
 * Holds the services of a scenario as plain records that are filled from a serial Source, one
 * read_value overload per record. An Ecosystem owns a list of service definitions, and each
 * definition owns its position, metrics, bindings and ranges by value, so copying one copies
 * everything below it. Numbers start at zero and flags at false, so a default-made record is
 * already fully defined. The records do no checking of their own.
 */
#pragma once
// The services of a scenario, as the file describes them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/serial/source.hpp"
#include "orvane/types/data_binding.hpp"
#include "orvane/types/threshold_range.hpp"

namespace orvane::ui::scenario {

/// Canvas coordinates.
struct Position {
  float x = 0.0f;
  float y = 0.0f;
  // Compares floats exactly, so a position holding NaN is not even equal to itself.
  bool operator==(const Position&) const = default;
};

struct VeltanMetrics {
  float cpu_percent = 0.0f;
  std::uint64_t memory_mb = 0;
  std::uint64_t uptime_seconds = 0;
  std::uint64_t requests_per_second = 0;
  std::uint64_t active_veltans = 0;
  std::uint64_t graphs_available = 0;
  std::uint64_t active_executions = 0;
  bool operator==(const VeltanMetrics&) const = default;
};

struct SelfAwareness {
  std::uint64_t knows_about = 0;
  bool can_coordinate = false;
  bool has_security = false;
  bool has_discovery = false;
  bool has_compute = false;
  bool operator==(const SelfAwareness&) const = default;
};

struct Motor {
  bool can_deploy = false;
  bool can_execute_graphs = false;
  bool can_coordinate_veltans = false;
  bool operator==(const Motor&) const = default;
};

struct Sensory {
  std::uint64_t active_sockets = 0;
  std::optional<std::string> last_scan;
  bool operator==(const Sensory&) const = default;
};

struct ScenarioProprioception {
  SelfAwareness self_awareness;
  Motor motor;
  Sensory sensory;
  bool operator==(const ScenarioProprioception&) const = default;
};

struct VeltanDefinition {
  std::string id;
  std::string name;
  std::string veltan_type;  // JSON key "type"
  std::string family;
  std::string status;
  // The type admits 0 to 255, so a narrower range has to be enforced by whoever fills or uses it.
  std::uint8_t health = 0;
  std::uint8_t confidence = 0;
  Position position;
  std::vector<std::string> capabilities;
  VeltanMetrics metrics;
  // Empty means no such block, which differs from a block whose fields all hold their defaults.
  std::optional<ScenarioProprioception> proprioception;
  std::vector<types::DataBinding> data_bindings;        // also "data_channels"
  std::vector<types::ThresholdRange> threshold_ranges;  // also "clinical_ranges"
};

// Neither this nor VeltanDefinition declares operator==, unlike the smaller records, so whole
// ecosystems cannot be compared directly.
struct Ecosystem {
  std::vector<VeltanDefinition> veltans;  // file order
};

void read_value(core::serial::Source& s, Position& v);
void read_value(core::serial::Source& s, VeltanMetrics& v);
void read_value(core::serial::Source& s, SelfAwareness& v);
void read_value(core::serial::Source& s, Motor& v);
void read_value(core::serial::Source& s, Sensory& v);
void read_value(core::serial::Source& s, ScenarioProprioception& v);
void read_value(core::serial::Source& s, VeltanDefinition& v);
void read_value(core::serial::Source& s, Ecosystem& v);

}  // namespace orvane::ui::scenario
