#pragma once
// The coordination service's self-report: health, confidence, what it senses and knows of
// itself, what it can do, and the signal channels it watches. Read only.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "orvane/core/model/signal_channel.hpp"
#include "orvane/core/state/device_state.hpp"
#include "orvane/interaction/clock.hpp"

namespace orvane::interaction::proprioception {

using core::UtcDateTime;

/// JSON "healthy", "degraded", "critical"; display "Healthy", ...
enum class HealthStatus : std::uint8_t { Healthy, Degraded, Critical };
std::string_view to_string(HealthStatus s) noexcept;

struct HealthData {
  float percentage = 0.0f;
  HealthStatus status = HealthStatus::Critical;
};

struct SensoryData {
  std::uint32_t active_sockets = 0;
  UtcDateTime last_scan;
};

struct SelfAwarenessData {
  std::uint32_t knows_about = 0;
  bool can_coordinate = false;
  bool has_security = false;
  bool has_discovery = false;
  bool has_compute = false;
};

struct MotorData {
  bool can_deploy = false;
  bool can_execute_graphs = false;
  bool can_coordinate_veltans = false;
};

struct ProprioceptionData {
  UtcDateTime timestamp;
  std::string family_id;
  HealthData health;
  float confidence = 0.0f;
  SensoryData sensory;
  SelfAwarenessData self_awareness;
  MotorData motor;
  std::vector<core::ChannelSnapshot> afferent_channels;  // absent: empty
  std::vector<core::ChannelSnapshot> efferent_channels;

  static ProprioceptionData empty(std::string family_id, const UtcClock& utc = system_utc_clock());
  /// Now minus `timestamp`; negative for a timestamp in the future.
  std::chrono::nanoseconds age(const UtcClock& utc = system_utc_clock()) const;
  /// The age in whole seconds, truncated toward zero, above 30.
  bool is_stale(const UtcClock& utc = system_utc_clock()) const;
  /// "💚 Healthy | 5 veltans | 88% confident".
  std::string summary() const;
};

void read_value(core::serial::Source& s, HealthStatus& v);
void write_value(core::serial::Sink& s, HealthStatus v);
void read_value(core::serial::Source& s, HealthData& v);
void write_value(core::serial::Sink& s, const HealthData& v);
void read_value(core::serial::Source& s, SensoryData& v);
void write_value(core::serial::Sink& s, const SensoryData& v);
void read_value(core::serial::Source& s, SelfAwarenessData& v);
void write_value(core::serial::Sink& s, const SelfAwarenessData& v);
void read_value(core::serial::Source& s, MotorData& v);
void write_value(core::serial::Sink& s, const MotorData& v);
void read_value(core::serial::Source& s, ProprioceptionData& v);
void write_value(core::serial::Sink& s, const ProprioceptionData& v);

}  // namespace orvane::interaction::proprioception
