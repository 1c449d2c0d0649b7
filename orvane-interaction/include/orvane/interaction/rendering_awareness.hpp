#pragma once
// The interface's running model of its own output loop: commands issued, feedback sensed,
// acknowledgements, the last user interaction and the last frame's content.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/core/runtime/guarded.hpp"
#include "orvane/interaction/clock.hpp"
#include "orvane/interaction/frame_introspection.hpp"
#include "orvane/interaction/motor_command.hpp"
#include "orvane/interaction/sensor_event.hpp"

namespace orvane::interaction::awareness {

enum class VisibilityConfidence : std::uint8_t { Confirmed, Probable, Uncertain, Unknown };
enum class InteractivityState : std::uint8_t { Active, Recent, Idle, Unknown };

struct SelfAssessment {
  std::uint64_t motor_commands_total = 0;
  std::uint64_t confirmations_total = 0;
  float confirmation_rate = 0.0f;  // percent
  VisibilityConfidence visibility = VisibilityConfidence::Unknown;
  InteractivityState interactivity = InteractivityState::Unknown;
  bool motor_active = false;
  bool sensory_active = false;
  bool loop_closed = false;
  bool frame_rate_ok = false;
};

/// Whether a sensor event counts as the user interacting (by kind position).
bool is_user_interaction(const sensor::SensorEvent& event);

class RenderingAwareness {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit RenderingAwareness(MonoClock clock = system_mono_clock());

  /// Records one issued command and returns its id (the first is 1).
  std::uint64_t motor_command(const MotorCommand& command);
  void sensory_feedback(const sensor::SensorEvent& event);
  /// Keeps the frame's content; it also acknowledges the pending `RenderFrame` of that frame,
  /// so a drawing window closes its loop.
  void record_frame_content(frame::FrameIntrospection frame);
  /// The same with the last frame's bound data (`ContentAwareness::record_keeping_bound_data`).
  void record_frame_content_keeping_bound_data(frame::FrameIntrospection frame);

  SelfAssessment assess_self() const;
  std::vector<PanelId> visible_panels() const;
  bool is_showing_data(std::string_view data_object_id) const;
  bool is_panel_visible(const frame::PanelKind& kind) const;
  /// 9999 s when there was no interaction.
  Duration time_since_last_interaction() const;

  const frame::ContentAwareness& content() const { return content_; }
  std::size_t pending_count() const { return pending_.size(); }
  std::size_t confirmed_count() const { return confirmed_.size(); }
  std::uint64_t feedback_count() const { return feedback_count_; }
  std::uint64_t interactions_total() const { return interactions_total_; }
  std::optional<Instant> last_feedback_at() const { return last_feedback_at_; }
  std::optional<Instant> last_interaction_at() const { return last_interaction_at_; }
  std::optional<Duration> last_frame_interval() const { return last_frame_interval_; }

  static constexpr std::size_t kMaxConfirmed = 100;

 private:
  struct Pending {
    std::uint64_t id;
    Instant issued_at;
    std::optional<std::uint64_t> frame_id;  // a RenderFrame's frame
  };
  struct Confirmed {
    std::uint64_t id;
    Instant acknowledged_at;
  };
  void acknowledge(std::uint64_t id, Instant now);
  void acknowledge_frame(std::uint64_t frame_id);

  MonoClock clock_;
  std::deque<Pending> pending_;
  std::deque<Confirmed> confirmed_;
  Duration confirmation_timeout_ = std::chrono::seconds(5);
  std::size_t max_pending_ = 10;
  frame::ContentAwareness content_;
  std::uint64_t command_counter_ = 0;
  std::optional<Instant> last_command_at_;
  std::uint64_t feedback_count_ = 0;
  std::optional<Instant> last_frame_report_at_;
  std::optional<Duration> last_frame_interval_;
  bool frame_rate_ok_ = false;
  std::optional<Instant> last_feedback_at_;
  std::optional<Instant> last_interaction_at_;
  std::uint64_t motor_commands_total_ = 0;
  std::uint64_t confirmations_total_ = 0;
  std::uint64_t interactions_total_ = 0;
};

/// The one awareness of a window, shared by the frame loop, the sensor task and the IPC side.
using SharedAwareness = std::shared_ptr<core::Guarded<RenderingAwareness>>;
inline SharedAwareness make_shared_awareness(MonoClock clock = system_mono_clock()) {
  return std::make_shared<core::Guarded<RenderingAwareness>>(std::move(clock));
}

}  // namespace orvane::interaction::awareness
