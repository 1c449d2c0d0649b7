/*
 * Moves the pulses and edge particles of an animated graph forward in time. The setters add an
 * entry or retune the one already there; update then advances phases and particles by the time
 * since its last call and spawns particles where there is flow. A particle that passes its end
 * starts over, so the cap is what bounds an edge's list.
 */
#include "orvane/paint/animation.hpp"

#include <algorithm>

namespace orvane::paint {

void EdgeAnimation::spawn_particle(Clock::time_point now) {
  // A busy edge would otherwise gain particles for ever.
  if (particles.size() >= kMaxParticlesPerEdge) particles.erase(particles.begin());
  particles.emplace_back(from, to, now);
}

void AnimationEngine::set_node_pulse(const std::string& node_id, float frequency, Clock::time_point now) {
  for (auto& p : node_pulses_)
    if (p.node_id == node_id) {
      // The phase is left alone, so a retuned pulse carries on without a jump.
      p.frequency = frequency;
      return;
    }
  node_pulses_.emplace_back(node_id, frequency, now);
}

void AnimationEngine::remove_node_pulse(const std::string& node_id) {
  std::erase_if(node_pulses_, [&](const NodePulse& p) { return p.node_id == node_id; });
}

void AnimationEngine::set_edge_animation(const std::string& from, const std::string& to, float flow_rate) {
  std::string key = from + "->" + to;
  for (auto& e : edge_animations_)
    if (e.from + "->" + e.to == key) {
      e.flow_rate = flow_rate;
      return;
    }
  edge_animations_.push_back(EdgeAnimation{from, to, {}, flow_rate, 1.0f});
}

void AnimationEngine::remove_edge_animation(const std::string& from, const std::string& to) {
  std::erase_if(edge_animations_, [&](const EdgeAnimation& e) { return e.from == from && e.to == to; });
}

void AnimationEngine::clear() {
  node_pulses_.clear();
  edge_animations_.clear();
}

void AnimationEngine::update(Clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_update_).count();
  float dt = static_cast<float>(static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9);
  for (auto& p : node_pulses_) {
    p.phase += p.frequency * dt;
    if (p.phase > 1.0f) p.phase -= 1.0f;
  }
  for (auto& e : edge_animations_) {
    for (auto& q : e.particles) {
      q.progress += q.speed * dt * 0.5f;
      if (q.progress > 1.0f) q.progress = 0.0f;
    }
    // A flow rate of 0.5 gives width 2; no flow still leaves 1.
    e.width = e.flow_rate * 2 + 1;
  }
  spawn_accumulator += dt * spawn_rate;
  // From zero, a rate of 2 and a step of 0.75 s add up to 1.5: each flowing edge gains one
  // particle and 0.5 waits for the next update.
  while (spawn_accumulator >= 1.0f) {
    for (auto& e : edge_animations_)
      if (e.flow_rate > 0.1f) e.spawn_particle(now);
    spawn_accumulator -= 1.0f;
  }
  last_update_ = now;
}

}  // namespace orvane::paint
