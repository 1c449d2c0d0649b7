#pragma once
// The awakening flower: painted (stem, leaves, eight petals opening over three seconds, centre,
// stamens, glow) and as timed frames of text art.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/desktop/painter.hpp"

namespace orvane::paint {

struct FlowerState {
  enum class Kind : std::uint8_t { Closed, Opening, Open, Glowing, Reaching };
  Kind kind = Kind::Closed;
  std::uint8_t percent = 0;  // Opening
  bool operator==(const FlowerState&) const = default;
};

struct FlowerFrame {
  std::string art;
  std::chrono::duration<float> duration;
  FlowerState state;
};

struct FlowerAnimation {
  std::uint64_t current_frame = 0;
  std::uint64_t total_frames = 90;
  std::uint32_t fps = 30;
  std::optional<FlowerFrame> next_frame();
};

/// The whole text sequence: opening, then 3 s glowing, then 4 s reaching. `fps` is positive.
std::vector<FlowerFrame> generate_awakening_sequence(std::uint32_t fps);

struct VisualFlowerRenderer {
  FlowerAnimation animation;
  float elapsed = 0.0f;
  float hue = 330.0f;
  FlowerState current_state() const;
  /// 0 closed, percent / 100 while opening, 1 open.
  float openness() const;
  void render(desktop::Painter& painter, desktop::Vec2 center, float size) const;
};

}  // namespace orvane::paint
