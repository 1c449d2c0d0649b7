/*
 * Turns stage lengths and on/off switches into a list of events, each with its time and stage,
 * from which a player can fetch one slice of time after another. AwakeningCoordinator keeps that
 * timeline with its config, an opaque handle and two cells for elapsed time and stage.
 * AwakeningExperience is the lighter holder, without timeline or elapsed time. The cells are
 * shared pointers to locked values, so whoever asks for one sees later changes.
 */
#pragma once
// The staged start-up experience laid out as timed events, and the holders a player would use.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/core/runtime/async_rw_lock.hpp"

namespace orvane::interaction::awakening {

struct AwakeningConfig {
  // The defaults add up to 12 seconds.
  std::array<std::uint64_t, 4> stage_durations{3, 3, 4, 2};  // whole seconds per stage
  bool flower_enabled = true;
  bool sounds_enabled = true;
  bool text_enabled = true;
  bool heartbeat_enabled = true;
  bool discovery_enabled = true;
};

namespace event {
struct StageStarted { std::uint8_t stage = 0; };
struct PlaySound { std::string sound; };
struct ShowText { std::string text; };
struct VeltanDiscovered { std::string name; std::uint32_t index = 0; };
}  // namespace event

struct TimelineEvent {
  float time = 0.0f;  // seconds from the start
  std::uint8_t stage = 0;
  // StageStarted is the first alternative, so a default-made event is a start of stage 0.
  std::variant<event::StageStarted, event::PlaySound, event::ShowText, event::VeltanDiscovered> kind;
};

struct AwakeningTimeline {
  // events_in_range hands out pointers into this vector, so adding an event or destroying the
  // timeline can leave them dangling. Its end is exclusive: the slices 0 to 1 and 1 to 2 return an
  // event at time 1 once, in the second.
  std::vector<TimelineEvent> events;  // time order
  float total_duration = 0.0f;

  static AwakeningTimeline standard(const AwakeningConfig& config);
  void add_stage_events(float time, std::uint8_t stage, const std::optional<std::string>& sound,
                        const std::optional<std::string>& text, bool sounds_enabled, bool text_enabled);
  /// Events with start <= time < end.
  std::vector<const TimelineEvent*> events_in_range(float start, float end) const;
};

using Handle = std::shared_ptr<void>;

class AwakeningCoordinator {
 public:
  AwakeningCoordinator(Handle handle, AwakeningConfig config);
  const AwakeningTimeline& timeline() const { return timeline_; }
  const AwakeningConfig& config() const { return config_; }
  const Handle& handle() const { return handle_; }
  // The caller gets a share of the cell, which stays valid after the coordinator is gone.
  std::shared_ptr<core::AsyncRwLock<float>> elapsed() const { return elapsed_; }
  std::shared_ptr<core::AsyncRwLock<std::uint8_t>> stage() const { return stage_; }

 private:
  // Members are initialized in this order, so timeline_ comes before config_ and must be built
  // from the constructor's argument, not from config_.
  AwakeningTimeline timeline_;
  AwakeningConfig config_;
  Handle handle_;
  std::shared_ptr<core::AsyncRwLock<float>> elapsed_;
  std::shared_ptr<core::AsyncRwLock<std::uint8_t>> stage_;
};

class AwakeningExperience {
 public:
  explicit AwakeningExperience(Handle handle) : AwakeningExperience(std::move(handle), AwakeningConfig{}) {}
  static AwakeningExperience with_config(Handle handle, AwakeningConfig config) {
    return AwakeningExperience(std::move(handle), config);
  }
  const AwakeningConfig& config() const { return config_; }
  std::shared_ptr<core::AsyncRwLock<std::uint8_t>> stage() const { return stage_; }

 private:
  // Both public ways of making an experience end here, so the stage always begins at 0.
  AwakeningExperience(Handle handle, AwakeningConfig config)
      : handle_(std::move(handle)), config_(config), stage_(std::make_shared<core::AsyncRwLock<std::uint8_t>>(0)) {}
  Handle handle_;
  AwakeningConfig config_;
  std::shared_ptr<core::AsyncRwLock<std::uint8_t>> stage_;
};

}  // namespace orvane::interaction::awakening
