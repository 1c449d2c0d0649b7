#pragma once
// The interface's sense of its own body: every painted frame, what it emits (screen, sound,
// touch) and what it senses (keyboard, pointer, microphone), condensed by `assess` into health,
// confidence, frame rate, hangs and whether the sensory-motor loop is closed. Plain data owned
// by the interface thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orvane/selfaware/verification.hpp"

namespace orvane::ui::selfaware {

struct ProprioceptiveState {
  std::string status_message = "System initializing...";
  std::optional<std::string> hang_reason;
  std::chrono::nanoseconds time_since_last_frame{0};
  std::optional<Instant> last_interaction;
  std::uint64_t frame_count = 0;
  float health = 0.0f;
  float confidence = 0.0f;
  float frame_rate = 0.0f;
  bool motor_functional = false;
  bool sensory_functional = false;
  bool loop_complete = false;
  bool is_hanging = false;
};

struct DiagnosticEvent {
  std::string event_type;  // "hang_detected", "hang_recovery"
  std::string description;
  Instant timestamp;
};

class ProprioceptionSystem {
 public:
  static constexpr std::size_t max_frame_history = 60;
  static constexpr std::size_t max_diagnostic_events = 100;
  static constexpr std::chrono::seconds hang_threshold{5};

  explicit ProprioceptionSystem(MonoClock clock = interaction::system_mono_clock());

  /// One frame, timed from the frame before. The first frame after a hang logs the recovery once.
  void record_frame();
  /// Input on a channel, and the output it proves (keyboard and pointer prove the screen).
  void input_received(const InputModality& m);
  /// The same two at `now`, read from this tracker's clock by the caller (one reading per frame).
  void record_frame(Instant now);
  /// A frame at `now` that the window was busy `interval` for since the last one (the time it
  /// slept with nothing to draw left out): the frame rate judges these, not the idle pauses.
  void record_frame(Instant now, std::chrono::nanoseconds interval);
  void record_frame(std::chrono::nanoseconds interval) { record_frame(clock_(), interval); }
  void input_received(const InputModality& m, Instant now);
  void register_input(const InputModality& m) { input_verification.register_input(m); }
  void register_output(const OutputModality& m) { output_verification.register_output(m); }
  std::string get_input_status() const { return input_verification.get_status_summary(); }
  std::string get_output_status() const { return output_verification.get_status_summary(); }

  void log_diagnostic_event(std::string type, std::string description);
  /// The newest `count` events, newest first: (type, age, description).
  std::vector<std::tuple<std::string, std::chrono::nanoseconds, std::string>> get_diagnostic_events(
      std::size_t count) const;
  /// The report of the last assessment (does not assess).
  std::string get_diagnostic_report() const;
  ProprioceptiveState assess();

  const ProprioceptiveState& state() const { return state_; }
  /// The tracker's own clock.
  Instant now() const { return clock_(); }
  const std::deque<Instant>& frame_times() const { return frame_times_; }
  std::uint64_t frame_count() const { return frame_count_; }

  OutputVerificationSystem output_verification;
  InputVerificationSystem input_verification;

 private:
  MonoClock clock_;
  ProprioceptiveState state_;
  std::deque<Instant> frame_times_;
  std::deque<std::chrono::nanoseconds> frame_intervals_;
  std::deque<DiagnosticEvent> diagnostic_events_;
  Instant last_assessment_;
  Instant last_frame_;
  std::uint64_t frame_count_ = 0;
};

/// A tracker with the outputs Visual, Audio, Haptic and the inputs Keyboard, Pointer, Audio.
ProprioceptionSystem initialize_standard_proprioception(MonoClock clock = interaction::system_mono_clock());

}  // namespace orvane::ui::selfaware
