#pragma once
// The background sensor poll: every 100 ms the sensors of the registry are polled on the blocking
// pool and what they report goes to the rendering awareness, so the self-model also hears of input
// that arrives outside the frames. Nothing in the application starts it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "orvane/core/runtime/guarded.hpp"
#include "orvane/interaction/rendering_awareness.hpp"
#include "orvane/interaction/sensor_registry.hpp"
#include "orvane/selfaware/sensors.hpp"

namespace orvane::core {
class Runtime;
template <class T>
class Task;
}  // namespace orvane::core

namespace orvane::ui::shell {

inline constexpr std::chrono::milliseconds kSensorPollPeriod{100};

/// One poll: under the registry's write lock (held throughout) every sensor is polled and the
/// events are fed to the awareness in order. Returns how many events were collected, also when a
/// poisoned awareness lock dropped them; a poisoned registry gives 0. A sensor that throws
/// poisons the registry and the exception goes to the caller.
template <class S>
std::size_t poll_sensors(core::Guarded<interaction::sensor::SensorRegistry<S>>& registry,
                         core::Guarded<interaction::awareness::RenderingAwareness>& awareness) {
  auto reg = registry.write();
  if (reg.poisoned()) return 0;
  std::vector<interaction::sensor::SensorEvent> events = reg->poll_all();
  if (events.empty()) return 0;
  {
    auto aware = awareness.write();
    if (!aware.poisoned())
      for (const auto& e : events) aware->sensory_feedback(e);
  }
  return events.size();
}

/// Runs `job` on the runtime's blocking pool once per `period` (after the wait, so the cadence is
/// the period plus the job's time) for as long as the runtime runs. A count above 0 logs TRACE
/// "Polled {} sensor events"; a job that throws logs DEBUG "Sensor poll task error: {}".
core::Task<void> start_poll_loop(core::Runtime& runtime, std::function<std::size_t()> job,
                                 std::chrono::milliseconds period = kSensorPollPeriod);

/// Logs INFO "Sensory event loop started" and starts the loop over the desktop's sensors.
core::Task<void> start_event_loop(core::Runtime& runtime, selfaware::SharedSensorRegistry registry,
                                  interaction::awareness::SharedAwareness awareness);

}  // namespace orvane::ui::shell
