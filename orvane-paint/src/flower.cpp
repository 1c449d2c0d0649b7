/*
 * Shows a flower opening, either painted as shapes or written out as frames of text art. Both
 * forms take their state from state_at, which maps progress from 0 to 1 onto closed, opening with
 * a percentage, or open. The painted flower gets its progress from elapsed, which the caller
 * advances, while the text one counts frames. generate_awakening_sequence runs the text form to
 * its end and adds two held poses.
 */
#include "orvane/paint/flower.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvane/paint/node_painter.hpp"

namespace orvane::paint {

namespace {
using K = FlowerState::Kind;
std::uint8_t percent_of(float x) {
  // Stretches the opening part, 0.1 to 0.9, over 0 to 100: progress 0.5 gives 50.
  float p = (x - 0.1f) / 0.8f * 100.0f;
  return static_cast<std::uint8_t>(std::clamp(p, 0.0f, 255.0f));
}
FlowerState state_at(float x) {
  if (x < 0.1f) return {K::Closed, 0};
  if (x >= 0.9f) return {K::Open, 0};
  return {K::Opening, percent_of(x)};
}
// Every line gets a newline before it and the last one after it too, followed by `trailing`
// spaces: lines "a" and "b" with 2 give "\na\nb\n" and two spaces.
std::string art(std::initializer_list<const char*> lines, int trailing) {
  std::string out;
  for (const char* l : lines) out += std::string("\n") + l;
  return out + "\n" + std::string(static_cast<std::size_t>(trailing), ' ');
}
}  // namespace

// Full progress takes 3 seconds, so the flower stays closed for the first 0.3 s and is open from
// 2.7 s on.
FlowerState VisualFlowerRenderer::current_state() const { return state_at(std::clamp(elapsed / 3.0f, 0.0f, 1.0f)); }

float VisualFlowerRenderer::openness() const {
  FlowerState s = current_state();
  if (s.kind == K::Closed) return 0.0f;
  if (s.kind == K::Opening) return static_cast<float>(s.percent) / 100.0f;
  return 1.0f;
}

void VisualFlowerRenderer::render(desktop::Painter& p, desktop::Vec2 c, float s) const {
  using desktop::Vec2;
  const float o = openness();
  p.line_segment({c.x, c.y + 0.3f * s}, {c.x, c.y + 0.8f * s}, 0.04f * s, {60, 120, 60, 255});
  // The leaves reach full size when the flower is two thirds open, ahead of the petals.
  float leaf = std::min(1.5f * o, 1.0f) * 0.15f * s;
  p.circle_filled({c.x - 0.1f * s - 0.18f * leaf, c.y + 0.5f * s}, 0.4f * leaf, {70, 140, 70, 255});
  p.circle_filled({c.x + 0.1f * s + 0.18f * leaf, c.y + 0.5f * s}, 0.4f * leaf, {70, 140, 70, 255});
  desktop::Color32 petal = hsv_to_rgb(hue, 0.8f, 0.5f + 0.5f * o);
  desktop::Color32 light = hsv_to_rgb(hue, 0.7f, 0.7f + 0.3f * o);
  for (int i = 0; i < 8; ++i) {
    // Petals sit 45 degrees apart, plus a twist that grows with opening and with distance from
    // petal 4: fully open, petal 0 is turned back by 0.32 radians and petal 4 not at all.
    float theta = static_cast<float>(i) * std::numbers::pi_v<float> / 4 + 0.08f * o * static_cast<float>(i - 4);
    float r = 0.25f * s * o;
    p.circle_filled({c.x + 0.6f * r * std::cos(theta), c.y + 0.6f * r * std::sin(theta)}, 0.072f * s * o, petal);
    p.circle_filled({c.x + 0.85f * r * std::cos(theta), c.y + 0.85f * r * std::sin(theta)}, 0.036f * s * o, light);
  }
  float k = 0.08f * s * o;
  p.circle_filled(c, k, {255, 220, 100, 255});
  if (o > 0.5f)
    for (int d = 0; d < 360; d += 30) {
      float phi = static_cast<float>(d) * std::numbers::pi_v<float> / 180;
      p.circle_filled({c.x + 0.6f * k * std::cos(phi), c.y + 0.6f * k * std::sin(phi)}, 0.01f * s, {200, 150, 50, 255});
    }
  if (o > 0.9f) {
    // Straight alpha: the same bytes premultiplied would whiten most of the flower.
    const std::pair<float, std::uint8_t> glow[] = {{0.35f, 30}, {0.43f, 25}, {0.51f, 20}, {0.59f, 15}, {0.67f, 10}};
    for (auto [radius, alpha] : glow) p.circle_filled(c, radius * s, {255, 200, 220, alpha});
  }
}

std::optional<FlowerFrame> FlowerAnimation::next_frame() {
  // This test also keeps a total of zero frames from reaching the division below.
  if (current_frame >= total_frames) return std::nullopt;
  float f = static_cast<float>(current_frame) / static_cast<float>(total_frames);
  FlowerState st = state_at(f);
  std::string a;
  if (st.kind == K::Closed) a = art({"    ___", "   /   \\", "  |  •  |", "   \\___/"}, 8);
  else if (st.kind == K::Open) a = art({"  🌸🌸🌸", " /  |  \\", "| ••••• |", " \\_____|"}, 8);
  else if (st.percent < 33) a = art({"    ___", "   /   \\", "  | ••• |", "   \\___/"}, 12);
  else if (st.percent < 66) a = art({"    _🌸_", "   /   \\", "  | ••• |", "   \\____/"}, 12);
  else a = art({"   _🌸🌸_", "  /     \\", " | ••••• |", "  \\_____/"}, 12);
  ++current_frame;
  return FlowerFrame{a, std::chrono::duration<float>(1.0f / static_cast<float>(fps)), st};
}

// The opening is 90 frames at any rate, while the two poses last 3 and 4 seconds: at 30 fps that
// makes 90 + 90 + 120 = 300 frames, or 10 seconds.
std::vector<FlowerFrame> generate_awakening_sequence(std::uint32_t fps) {
  std::vector<FlowerFrame> out;
  FlowerAnimation a{0, 90, fps};
  while (auto f = a.next_frame()) out.push_back(std::move(*f));
  std::chrono::duration<float> d(1.0f / static_cast<float>(fps));
  std::string glowing = art({"  ✨🌸✨", " /  |  \\", "| ••••• |", " \\_____|", "  ✨ ✨"}, 8);
  std::string reaching = art({"  🌸🌸🌸", " /~~|~~\\", "| ••••• |", " \\_____|", "  ~   ~"}, 8);
  for (std::uint32_t i = 0; i < 3 * fps; ++i) out.push_back({glowing, d, {K::Glowing, 0}});
  for (std::uint32_t i = 0; i < 4 * fps; ++i) out.push_back({reaching, d, {K::Reaching, 0}});
  return out;
}

}  // namespace orvane::paint
