/*
 * Turns uneven frame times into whole simulation steps of fixed length. A frame first calls
 * begin_frame or begin_frame_with_dt, which bank the elapsed time, and then tick_frame, which
 * spends it tick by tick on physics and animation. Time short of a full tick stays banked for the
 * next frame, and the cap on the bank limits how many steps a slow frame can run.
 */
#include "orvane/render/game_loop.hpp"

#include <chrono>
#include <cmath>

namespace orvane::render {

MonotonicClock steady_clock_ns() {
  return [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
}

TickClock::TickClock(TickConfig config, MonotonicClock clock)
    : config_(config), clock_(std::move(clock)), last_instant_(clock_()) {}

// With a cap of 100 and 70 banked, adding 40 gives 100, and the excess 10 is dropped.
void TickClock::add(std::uint64_t ns) {
  // Capped before adding, so the sum cannot wrap.
  accumulator_ = ns >= config_.max_accumulated_ns - std::min(accumulator_, config_.max_accumulated_ns)
                     ? config_.max_accumulated_ns
                     : accumulator_ + ns;
  ++frame_count_;
  steps_this_frame_ = 0;
}

void TickClock::begin_frame() {
  const std::uint64_t now = clock_();
  // A clock that stands still or steps back counts as zero, because the unsigned difference would
  // wrap to a huge value.
  const std::uint64_t d = now > last_instant_ ? now - last_instant_ : 0;
  last_instant_ = now;
  add(d);
}

void TickClock::begin_frame_with_dt(float dt) {
  const double ns = std::nearbyint(static_cast<double>(dt) * 1e9);
  // Stays zero for a negative or NaN dt. Comparing with the cap as doubles keeps the cast in
  // range.
  std::uint64_t d = 0;
  if (ns > 0.0) d = ns >= static_cast<double>(config_.max_accumulated_ns) ? config_.max_accumulated_ns
                                                                          : static_cast<std::uint64_t>(ns);
  add(d);
}

double TickClock::consume_tick() {
  accumulator_ -= std::min(accumulator_, config_.tick_duration_ns);
  ++steps_this_frame_;
  return static_cast<double>(config_.tick_duration_ns % 1'000'000'000) / 1e9 +
         static_cast<double>(config_.tick_duration_ns / 1'000'000'000);
}

TickOutcome tick_frame(TickClock& clock, PhysicsWorld* world, AnimationPlayer* player, scene::SceneGraph* scene) {
  TickOutcome out;
  const std::uint64_t T = clock.config_.tick_duration_ns;
  // A tick length of zero would never drain the accumulator, and the loop below would not end.
  if (T == 0 || clock.accumulator_ < T) return out;
  const bool physics = world && clock.config_.physics_enabled;
  const bool animations = clock.config_.animations_enabled && player && scene;
  while (clock.accumulator_ >= T) {
    const double step_secs = clock.consume_tick();
    if (physics) world->step();
    if (animations) player->tick(step_secs, *scene);
  }
  out.physics_stepped = physics;
  out.animations_stepped = animations;
  out.needs_repaint = physics || animations;
  return out;
}

}  // namespace orvane::render
