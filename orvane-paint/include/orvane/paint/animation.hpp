#pragma once
// Flow particles along edges and pulses on nodes, advanced by the time between updates. Ends are
// service ids; the topology view paints those it finds in its graph.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::paint {

using Clock = std::chrono::steady_clock;

/// Particles kept per edge: the oldest goes when a new one spawns on a full edge.
constexpr std::size_t kMaxParticlesPerEdge = 16;

struct FlowParticle {
  std::string from, to;
  Clock::time_point created;
  float progress = 0.0f;
  float size = 3.0f;
  float speed = 1.0f;
  std::uint8_t color[3] = {100, 200, 255};
  FlowParticle(std::string from_, std::string to_, Clock::time_point now = Clock::now())
      : from(std::move(from_)), to(std::move(to_)), created(now) {}
};

struct EdgeAnimation {
  std::string from, to;
  std::vector<FlowParticle> particles;
  float flow_rate = 0.0f;
  float width = 1.0f;
  void spawn_particle(Clock::time_point now = Clock::now());
};

struct NodePulse {
  std::string node_id;
  Clock::time_point started;
  float phase = 0.0f;
  float frequency = 0.0f;
  float intensity = 1.0f;
  NodePulse(std::string id, float freq, Clock::time_point now = Clock::now())
      : node_id(std::move(id)), started(now), frequency(freq) {}
};

class AnimationEngine {
 public:
  explicit AnimationEngine(Clock::time_point now = Clock::now()) : last_update_(now) {}

  void set_node_pulse(const std::string& node_id, float frequency, Clock::time_point now = Clock::now());
  void remove_node_pulse(const std::string& node_id);
  /// Ends are matched by their joined text "from->to".
  void set_edge_animation(const std::string& from, const std::string& to, float flow_rate);
  void remove_edge_animation(const std::string& from, const std::string& to);
  void clear();
  /// Advances by the time since the last update.
  void update(Clock::time_point now = Clock::now());

  const std::vector<NodePulse>& node_pulses() const { return node_pulses_; }
  const std::vector<EdgeAnimation>& edge_animations() const { return edge_animations_; }
  float spawn_rate = 2.0f;
  float spawn_accumulator = 0.0f;

 private:
  std::vector<NodePulse> node_pulses_;
  std::vector<EdgeAnimation> edge_animations_;
  Clock::time_point last_update_;
};

}  // namespace orvane::paint
