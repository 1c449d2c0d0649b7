#pragma once
// A fixed-step clock: frame times accumulate and are released in whole steps that advance the
// physics world and the animation player.

#include <cstdint>
#include <functional>

#include "orvane/render/animation.hpp"
#include "orvane/render/physics.hpp"

namespace orvane::render {

struct TickConfig {
  std::uint64_t tick_duration_ns = 16'667'000;
  std::uint64_t max_accumulated_ns = 250'000'000;
  bool physics_enabled = true;
  bool animations_enabled = true;
};

/// Nanoseconds on a monotonic clock.
using MonotonicClock = std::function<std::uint64_t()>;
MonotonicClock steady_clock_ns();

class TickClock {
 public:
  explicit TickClock(TickConfig config, MonotonicClock clock = steady_clock_ns());
  /// Adds the time measured since the previous frame.
  void begin_frame();
  /// Adds `dt` seconds (to the nearest nanosecond); a negative or non-finite dt counts as 0.
  void begin_frame_with_dt(float dt);
  /// Takes one step; the caller makes sure one is due. Returns its length in seconds.
  double consume_tick();

  const TickConfig& config() const { return config_; }
  void set_physics_enabled(bool on) { config_.physics_enabled = on; }
  void set_animations_enabled(bool on) { config_.animations_enabled = on; }
  std::uint64_t accumulator_ns() const { return accumulator_; }
  std::uint64_t frame_count() const { return frame_count_; }
  std::uint32_t steps_this_frame() const { return steps_this_frame_; }

 private:
  friend struct TickOutcome tick_frame(TickClock&, PhysicsWorld*, AnimationPlayer*, scene::SceneGraph*);
  void add(std::uint64_t ns);
  TickConfig config_;
  MonotonicClock clock_;
  std::uint64_t last_instant_;
  std::uint64_t accumulator_ = 0;
  std::uint64_t frame_count_ = 0;
  std::uint32_t steps_this_frame_ = 0;
};

struct TickOutcome {
  bool physics_stepped = false;
  bool animations_stepped = false;
  bool needs_repaint = false;
  bool operator==(const TickOutcome&) const = default;
};

/// Runs every due step; null arguments take no part.
TickOutcome tick_frame(TickClock& clock, PhysicsWorld* world, AnimationPlayer* player, scene::SceneGraph* scene);

}  // namespace orvane::render
