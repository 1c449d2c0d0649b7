#pragma once
// One service of the topology, painted at its screen position: disc by health,
// selection and family rings, name, trust badge and capability badges as zoom allows.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/model/veltan_info.hpp"
#include "orvane/desktop/painter.hpp"

namespace orvane::paint {

using desktop::Color32;
using desktop::Vec2;

/// Disc radius in world units (also the hit radius).
constexpr float kNodeRadius = 20.0f;

struct NodeColors {
  Color32 fill, outline;
};
/// The health palette.
NodeColors node_colors(const core::VeltanInfo& node);
/// The badge of trust levels 0 to 3; none for a level outside them.
std::optional<std::string_view> trust_badge(std::uint8_t level);

struct CapabilityCategory {
  Color32 color;
  std::string_view symbol;
};
/// The first category whose keyword the lower-cased capability contains; grey "•" otherwise.
CapabilityCategory capability_category(std::string_view capability);

/// HSV (hue in degrees) to RGB bytes, channels truncated after clamping; alpha 255.
Color32 hsv_to_rgb(float hue, float saturation, float value);
/// The ring colour of a family id: hue from the byte sum modulo 360, saturation 0.7, value 0.9.
Color32 family_color(std::string_view family_id);

/// What `draw_node` paints of a service that changes only with its record: a view paints from it
/// frame after frame, and works it out again when the graph changes.
struct NodeLook {
  NodeColors colors;
  std::optional<Color32> family;           // the family ring
  std::optional<std::string_view> trust;   // the trust badge
  std::string name;                        // the short label
  std::array<CapabilityCategory, 6> capabilities{};  // of the first ones, one badge each
  std::uint8_t badges = 0;
  std::string more;                        // "+N" past six capabilities, else empty
};
NodeLook node_look(const core::VeltanInfo& node);

/// `surface`: what the name and trust badge lie on; white is made darker where it would not read there.
void draw_node(desktop::Painter& painter, const core::VeltanInfo& node, Vec2 pos, bool selected, float zoom,
               std::optional<Color32> surface = std::nullopt);
void draw_node(desktop::Painter& painter, const NodeLook& look, Vec2 pos, bool selected, float zoom,
               std::optional<Color32> surface = std::nullopt);

}  // namespace orvane::paint
