#include "orvane/paint/node_painter.hpp"

#include "orvane/desktop/palette.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

namespace orvane::paint {

using desktop::Anchor;

NodeColors node_colors(const core::VeltanInfo& node) {
  // Health alone colours the disc: a trust level is a different question and has its badge, and
  // usual 0-100 confidence scores read as trust levels would paint every service grey.
  auto c = Color32::rgb;
  switch (node.health) {
    case core::VeltanHealthStatus::Healthy: return {c(40, 180, 40), c(20, 120, 20)};
    case core::VeltanHealthStatus::Warning: return {c(200, 180, 40), c(140, 120, 20)};
    case core::VeltanHealthStatus::Critical: return {c(200, 40, 40), c(140, 20, 20)};
    default: return {c(120, 120, 120), c(80, 80, 80)};
  }
}

std::optional<std::string_view> trust_badge(std::uint8_t level) {
  static constexpr std::string_view badges[] = {"⚫", "🟡", "🟠", "🟢"};
  if (level >= std::size(badges)) return std::nullopt;
  return badges[level];
}

CapabilityCategory capability_category(std::string_view capability) {
  struct Row {
    std::initializer_list<std::string_view> keywords;
    Color32 color;
    std::string_view symbol;
  };
  static const Row rows[] = {
      {{"security", "trust", "auth"}, {255, 100, 100, 255}, "🔒"},
      {{"storage", "persist", "data"}, {100, 150, 255, 255}, "💾"},
      {{"compute", "container", "workload", "execution"}, {150, 200, 100, 255}, "⚙️"},
      {{"discovery", "orchestr", "federation"}, {200, 150, 255, 255}, "🔍"},
      {{"identity", "lineage", "genetic"}, {255, 200, 100, 255}, "🆔"},
      {{"encrypt", "crypto", "sign"}, {255, 150, 200, 255}, "🔐"},
      {{"ai", "inference", "intent", "planning"}, {200, 100, 255, 255}, "🧠"},
      {{"network", "tcp", "http", "grpc"}, {100, 200, 255, 255}, "🌐"},
      {{"attribution", "provenance", "audit"}, {255, 200, 150, 255}, "📋"},
      {{"visual", "ui", "display"}, {150, 255, 200, 255}, "👁️"},
      {{"audio", "sound", "sonification"}, {255, 150, 100, 255}, "🔊"},
  };
  // Case-blind search in place, ASCII as in the C locale: run for every badge of every node each
  // frame, so no lower-cased copy.
  auto has = [&](std::string_view k) {
    return std::search(capability.begin(), capability.end(), k.begin(), k.end(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           }) != capability.end();
  };
  for (const Row& r : rows)
    for (std::string_view k : r.keywords)
      if (has(k)) return {r.color, r.symbol};
  return {{160, 160, 160, 255}, "•"};
}

Color32 hsv_to_rgb(float hue, float saturation, float value) {
  float c = value * saturation;
  float hp = hue / 60.0f;
  float x = c * (1 - std::abs(std::fmod(hp, 2.0f) - 1));
  float m = value - c;
  float r, g, b;
  if (hp < 1) r = c, g = x, b = 0;
  else if (hp < 2) r = x, g = c, b = 0;
  else if (hp < 3) r = 0, g = c, b = x;
  else if (hp < 4) r = 0, g = x, b = c;
  else if (hp < 5) r = x, g = 0, b = c;
  else r = c, g = 0, b = x;
  auto ch = [m](float v) { return static_cast<std::uint8_t>(std::clamp((v + m) * 255.0f, 0.0f, 255.0f)); };
  return {ch(r), ch(g), ch(b), 255};
}

Color32 family_color(std::string_view family_id) {
  unsigned sum = 0;
  for (unsigned char ch : family_id) sum += ch;
  return hsv_to_rgb(static_cast<float>(sum % 360), 0.7f, 0.9f);
}

void draw_node(desktop::Painter& p, const core::VeltanInfo& node, Vec2 pos, bool selected, float z,
               std::optional<Color32> surface) {
  const float r = kNodeRadius * z;
  const Color32 white{255, 255, 255, 255};
  const Color32 ink = surface ? desktop::readable_on(white, *surface) : white;
  if (selected) p.circle_stroke(pos, r + 5, 3.0f, {255, 255, 0, 255});
  if (auto fam = node.family_id()) p.circle_stroke(pos, r + 3, 2.5f, family_color(*fam));
  NodeColors colors = node_colors(node);
  p.circle_filled(pos, r, colors.fill);
  p.circle_stroke(pos, r, 2.0f, colors.outline);
  // A name of any length stays a short label under its disc: the details panel shows it whole.
  if (z > 0.5f) {
    std::string name = desktop::peer_text(node.name, 32);
    if (node.name.size() > 32 && name != desktop::peer_text(node.name, 33)) name += "…";
    p.text({pos.x, pos.y + r + 10}, Anchor::CenterTop, name, 12, ink);
  }
  const auto trust = node.trust_level();
  const auto badge = trust ? trust_badge(*trust) : std::nullopt;
  if (z > 0.7f && badge) p.text({pos.x + r, pos.y - r}, Anchor::LeftBottom, *badge, 14, ink);
  if (z > 0.9f && !node.capabilities.empty()) {
    std::size_t n = std::min<std::size_t>(node.capabilities.size(), 6);
    for (std::size_t i = 0; i < n; ++i) {
      float theta = static_cast<float>(i) * 2 * std::numbers::pi_v<float> / static_cast<float>(n);
      Vec2 q = pos + Vec2(std::cos(theta), std::sin(theta)) * (r + 15);
      CapabilityCategory cat = capability_category(node.capabilities[i]);
      p.circle_filled(q, 8 * z, cat.color.scaled(0.3f));
      p.circle_stroke(q, 8 * z, 1.5f, cat.color);
      p.text(q, Anchor::Center, cat.symbol, 10, white);
    }
    if (node.capabilities.size() > 6) {
      Vec2 q{pos.x, pos.y - (r + 15)};
      p.circle_filled(q, 8 * z, {96, 96, 96, 255});
      p.circle_stroke(q, 8 * z, 1.5f, {160, 160, 160, 255});
      p.text(q, Anchor::Center, fmt::format("+{}", node.capabilities.size() - 6), 8, white);
    }
  }
}

}  // namespace orvane::paint
