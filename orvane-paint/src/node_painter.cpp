#include "orvane/paint/node_painter.hpp"

#include "orvane/desktop/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>
#include <string>
#include <unordered_map>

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

namespace {
// Whether a circle comes within `gap` of a rectangle.
bool touches(Vec2 c, float radius, const desktop::Rect& r, float gap) {
  const float dx = std::max({r.min.x - c.x, 0.0f, c.x - r.max.x}), dy = std::max({r.min.y - c.y, 0.0f, c.y - r.max.y});
  return dx * dx + dy * dy < (radius + gap) * (radius + gap);
}

// The centres of `n` capability badges of radius `radius` around the disc at `pos`: on the ring
// at the evenly spread angles while none of them covers what `keep_clear` holds (the name, the
// trust badge, the overflow badge), else at the first free angles going round from the right,
// each clear of the one before it, on a wider ring where one is full.
constexpr std::size_t kMostBadges = 6;
// The places of a node's badges, without an allocation per node.
struct BadgePlaces {
  std::array<Vec2, kMostBadges> at{};
  std::size_t size = 0;
  const Vec2* begin() const { return at.data(); }
  const Vec2* end() const { return at.data() + size; }
  void push(Vec2 v) { at[size++] = v; }
};
// The direction of badge `i` of `n` spread evenly, worked out once rather than per node.
Vec2 spread(std::size_t i, std::size_t n) {
  static const auto table = [] {
    std::array<std::array<Vec2, kMostBadges>, kMostBadges + 1> t{};
    for (std::size_t m = 1; m <= kMostBadges; ++m)
      for (std::size_t k = 0; k < m; ++k) {
        const float theta = static_cast<float>(k) * 2 * std::numbers::pi_v<float> / static_cast<float>(m);
        t[m][k] = Vec2(std::cos(theta), std::sin(theta));
      }
    return t;
  }();
  return table[n][i];
}
BadgePlaces badge_places(Vec2 pos, float ring, float radius, std::size_t n, std::span<const desktop::Rect> keep_clear) {
  constexpr float kGap = 1.0f;
  n = std::min(n, kMostBadges);
  const auto clear = [&](Vec2 q) {
    return std::none_of(keep_clear.begin(), keep_clear.end(), [&](const desktop::Rect& r) { return touches(q, radius, r, kGap); });
  };
  const auto at = [&](float distance, float theta) { return pos + Vec2(std::cos(theta), std::sin(theta)) * distance; };
  BadgePlaces out;
  for (std::size_t i = 0; i < n; ++i) out.push(pos + spread(i, n) * ring);
  if (std::all_of(out.begin(), out.end(), clear)) return out;
  out.size = 0;
  constexpr int kSteps = 72;
  for (float distance = ring; out.size < n && distance < ring + 8 * (2 * radius + kGap); distance += 2 * radius + kGap)
    for (int k = 0; k < kSteps && out.size < n; ++k) {
      const Vec2 q = at(distance, static_cast<float>(k) * 2 * std::numbers::pi_v<float> / kSteps);
      const bool apart = std::none_of(out.begin(), out.end(), [&](Vec2 o) {
        const Vec2 d = q - o;
        return d.x * d.x + d.y * d.y < (2 * radius + kGap) * (2 * radius + kGap);
      });
      if (apart && clear(q)) out.push(q);
    }
  return out;
}
// What a frame asks for every node again: the ink that reads on a surface (one surface, a few
// badge fills a frame) and a capability's category (services share a handful of capabilities).
Color32 readable(Color32 fg, Color32 bg) {
  struct Answer {
    Color32 fg, bg, ink;
  };
  thread_local std::array<Answer, 16> answers{};
  thread_local std::size_t kept = 0, next = 0;
  for (std::size_t i = 0; i < kept; ++i)
    if (answers[i].fg == fg && answers[i].bg == bg) return answers[i].ink;
  const Color32 ink = desktop::readable_on(fg, bg);
  answers[next] = {fg, bg, ink};
  next = (next + 1) % answers.size();
  kept = std::min(kept + 1, answers.size());
  return ink;
}
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
CapabilityCategory category_of(std::string_view capability) {
  thread_local std::unordered_map<std::string, CapabilityCategory, TextHash, std::equal_to<>> known;
  if (auto it = known.find(capability); it != known.end()) return it->second;
  if (known.size() >= 1024) known.clear();  // services of ever new capabilities
  const CapabilityCategory c = capability_category(capability);
  known.emplace(capability, c);
  return c;
}
// A name as `peer_text` cuts it at 32 characters, left as it is when it is printable ASCII
// within them (as most are).
std::string short_name(const std::string& name) {
  if (name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return name;
  std::string out = desktop::peer_text(name, 32);
  if (name.size() > 32 && out != desktop::peer_text(name, 33)) out += "…";
  return out;
}

// `top` (straight alpha) as it shows over the opaque `under`.
Color32 seen_over(Color32 top, Color32 under) {
  const float a = static_cast<float>(top.a) / 255.0f;
  auto mix = [a](std::uint8_t t, std::uint8_t u) {
    return static_cast<std::uint8_t>(static_cast<float>(t) * a + static_cast<float>(u) * (1 - a) + 0.5f);
  };
  return Color32::rgb(mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b));
}
}  // namespace

NodeLook node_look(const core::VeltanInfo& node) {
  NodeLook look;
  look.colors = node_colors(node);
  if (auto fam = node.family_id()) look.family = family_color(*fam);
  if (const auto trust = node.trust_level()) look.trust = trust_badge(*trust);
  look.name = short_name(node.name);
  look.badges = static_cast<std::uint8_t>(std::min<std::size_t>(node.capabilities.size(), kMostBadges));
  for (std::size_t i = 0; i < look.badges; ++i) look.capabilities[i] = category_of(node.capabilities[i]);
  if (node.capabilities.size() > kMostBadges) look.more = fmt::format("+{}", node.capabilities.size() - kMostBadges);
  return look;
}

void draw_node(desktop::Painter& p, const core::VeltanInfo& node, Vec2 pos, bool selected, float z,
               std::optional<Color32> surface) {
  draw_node(p, node_look(node), pos, selected, z, surface);
}

void draw_node(desktop::Painter& p, const NodeLook& look, Vec2 pos, bool selected, float z,
               std::optional<Color32> surface) {
  const float r = kNodeRadius * z;
  const Color32 white{255, 255, 255, 255};
  const Color32 ink = surface ? readable(white, *surface) : white;
  // Yellow marks the selection on dark surfaces; on a light one it would all but vanish (1.1:1 on white).
  const Color32 yellow{255, 255, 0, 255};
  if (selected) p.circle_stroke(pos, r + 5, 3.0f, surface ? readable(yellow, *surface) : yellow);
  if (look.family) p.circle_stroke(pos, r + 3, 2.5f, *look.family);
  p.circle_filled(pos, r, look.colors.fill);
  p.circle_stroke(pos, r, 2.0f, look.colors.outline);
  // What the capability badges must leave uncovered.
  desktop::Rect taken[3];
  std::size_t kept = 0;
  // A name of any length stays a short label under its disc: the details panel shows it whole.
  if (z > 0.5f) taken[kept++] = p.text({pos.x, pos.y + r + 10}, Anchor::CenterTop, look.name, 12, ink);
  if (z > 0.7f && look.trust) taken[kept++] = p.text({pos.x + r, pos.y - r}, Anchor::LeftBottom, *look.trust, 14, ink);
  if (z > 0.9f && look.badges > 0) {
    const float radius = 8 * z;
    const Vec2 overflow{pos.x, pos.y - (r + 15)};
    const bool more = !look.more.empty();
    if (more) taken[kept++] = {overflow - Vec2(radius, radius), overflow + Vec2(radius, radius)};
    const BadgePlaces places = badge_places(pos, r + 15, radius, look.badges, std::span(taken, kept));
    for (std::size_t i = 0; i < places.size; ++i) {
      const Vec2 q = places.at[i];
      const CapabilityCategory& cat = look.capabilities[i];
      const Color32 fill = cat.color.scaled(0.3f);
      p.circle_filled(q, radius, fill);
      p.circle_stroke(q, radius, 1.5f, cat.color);
      // The disc is see-through: on a light surface it comes out light, and white would fade.
      p.text(q, Anchor::Center, cat.symbol, 10, surface ? readable(white, seen_over(fill, *surface)) : white);
    }
    if (more) {
      p.circle_filled(overflow, radius, {96, 96, 96, 255});
      p.circle_stroke(overflow, radius, 1.5f, {160, 160, 160, 255});
      p.text(overflow, Anchor::Center, look.more, 8, white);
    }
  }
}

}  // namespace orvane::paint
