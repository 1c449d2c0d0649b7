#pragma once
// RGBA colour of the scene model: four singles, nominally 0 to 1, stored without clamping.

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::scene {

struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;

  static constexpr Color rgba(float r, float g, float b, float a = 1.0f) { return {r, g, b, a}; }

  bool operator==(const Color&) const = default;
};

void read_value(core::serial::Source& s, Color& v);
void write_value(core::serial::Sink& s, const Color& v);

}  // namespace orvane::scene
