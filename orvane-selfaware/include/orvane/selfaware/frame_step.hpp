#pragma once
// The interface's per-frame look at itself: the frame and the frame's input go to the tracker
// (each input confirming the screen), the display check and the assessment run every 5 s, and
// the input becomes the sensor events that IPC subscribers receive.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/interaction/sensor_ipc.hpp"
#include "orvane/selfaware/display_verification.hpp"
#include "orvane/selfaware/sensors.hpp"
#include "orvane/selfaware/tracker.hpp"

namespace orvane::desktop {
class Ui;
}

namespace orvane::ui::selfaware {

using WallClockMs = std::function<std::uint64_t()>;
/// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_millis_now();

/// This frame's input as IPC sensor events. Key and text events are left out while a text
/// field of the toolkit or `keyboard_taken` (the entropy capture) has the keyboard.
std::vector<interaction::sensor::SensorEventIpc> collect_sensor_events(desktop::Ui& ui, bool keyboard_taken = false,
                                                                       const WallClockMs& wall = unix_millis_now);
/// The same into `out`, which is emptied first (its room is kept from frame to frame).
void collect_sensor_events(desktop::Ui& ui, std::vector<interaction::sensor::SensorEventIpc>& out, bool keyboard_taken,
                           const WallClockMs& wall);

class SelfAwarenessStep {
 public:
  struct Options {
    std::string title = "Orvane";
    MonoClock clock = interaction::system_mono_clock();
    WallClockMs wall = unix_millis_now;
    DisplayProbes probes = DisplayProbes::system();
    SharedSensorRegistry sensors;  // optional: its screen sensors learn of each frame
  };
  explicit SelfAwarenessStep(Options options);

  /// One painted frame; returns its sensor events, valid until the next frame.
  const std::vector<interaction::sensor::SensorEventIpc>& run(desktop::Ui& ui, bool keyboard_taken = false);

  ProprioceptionSystem& tracker() { return tracker_; }
  const DisplayCheck& display_check() const { return check_; }
  std::uint64_t assessments() const { return assessments_; }

 private:
  Options options_;
  ProprioceptionSystem tracker_;
  DisplayCheck check_;
  std::uint64_t assessments_ = 0;
  std::vector<interaction::sensor::SensorEventIpc> events_;
};

}  // namespace orvane::ui::selfaware
