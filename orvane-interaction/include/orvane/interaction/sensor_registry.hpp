#pragma once
// The desktop interface's sensors in registration order, polled together and counted. Generic
// over the sensor type S, which offers:
//   std::string_view name() const;  bool is_available() const;
//   SensorPoll poll();              SensorCapabilityFlags capabilities() const;

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "orvane/core/log/log.hpp"
#include "orvane/interaction/clock.hpp"
#include "orvane/interaction/sensor_event.hpp"

namespace orvane::interaction::sensor {

struct SensorError {
  enum class Kind : std::uint8_t { Unavailable, Io, Data, Timeout };
  Kind kind = Kind::Unavailable;
  std::string detail;
  std::error_code io;  // Io
  /// "sensor unavailable: {}", "sensor I/O error: {}", "sensor data error: {}", "sensor timeout: {}".
  std::string message() const;
};

using SensorPoll = std::variant<std::vector<SensorEvent>, SensorError>;

/// A sensor's capability flags; the registry reads the first (input), the second (output) and
/// the seventh (hardware backed).
using SensorCapabilityFlags = std::array<bool, 8>;

struct SensorStats {
  std::optional<Instant> last_poll;
  std::size_t total = 0;
  std::size_t active = 0;
  bool has_input = false;
  bool has_output = false;
  bool has_flag7 = false;
};

template <class S>
class SensorRegistry {
 public:
  explicit SensorRegistry(MonoClock clock = system_mono_clock()) : clock_(std::move(clock)) {}

  void register_sensor(S sensor) { sensors_.push_back(std::move(sensor)); }
  const std::vector<S>& sensors() const { return sensors_; }
  std::vector<S>& sensors() { return sensors_; }

  /// Every sensor in order; one that fails is logged and skipped.
  std::vector<SensorEvent> poll_all() {
    std::vector<SensorEvent> events;
    for (S& s : sensors_) {
      SensorPoll got = s.poll();
      if (auto* list = std::get_if<std::vector<SensorEvent>>(&got)) {
        for (auto& e : *list) events.push_back(std::move(e));
      } else {
        core::log::warn("orvane::sensor", "Error polling sensor {}: {}", s.name(), std::get<SensorError>(got).message());
      }
    }
    last_poll_ = clock_();
    return events;
  }

  SensorStats stats() const {
    const auto any = [&](std::size_t flag) {
      return std::any_of(sensors_.begin(), sensors_.end(), [&](const S& s) { return s.capabilities()[flag]; });
    };
    SensorStats st;
    st.last_poll = last_poll_;
    st.total = sensors_.size();
    st.active = static_cast<std::size_t>(
        std::count_if(sensors_.begin(), sensors_.end(), [](const S& s) { return s.is_available(); }));
    st.has_input = any(0);
    st.has_output = any(1);
    st.has_flag7 = any(6);
    return st;
  }

 private:
  MonoClock clock_;
  std::vector<S> sensors_;
  std::optional<Instant> last_poll_;
};

}  // namespace orvane::interaction::sensor
