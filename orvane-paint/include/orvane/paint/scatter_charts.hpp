#pragma once
// Scatter charts in a plane (a third coordinate shown by colour strength and marker size), the
// per-domain colour palettes they draw with, and colour interpolation through HSV.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::paint {

/// Nine colours per domain: 3 the invalid-data message, 5 the data points, 7 titles and hints.
using DomainTheme = std::array<desktop::Color32, 9>;

namespace domain_theme {
extern const DomainTheme HEALTH, PHYSICS, ECOLOGY, ATMOSPHERIC, MEASUREMENT, NERITH, DEFAULT;
/// The palette of a domain, matched after lower-casing; unknown domains get DEFAULT.
const DomainTheme& palette_for_domain(std::string_view domain);
}  // namespace domain_theme

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
/// From a to b by t (clamped to 0..1), hue along the shorter arc.
Rgb lerp_hsv(Rgb a, Rgb b, float t);

/// The hover text for the pointer at (px, py): the nearest point's label when the labels match
/// the points, then the position (and the nearest point's z when given).
std::string scatter_hover_text(std::span<const double> x, std::span<const double> y,
                               std::optional<std::span<const double>> z, std::span<const std::string> labels,
                               double px, double py);

struct DepthBuckets {
  double zmin = 0, zmax = 0;
  std::array<std::vector<desktop::Vec2>, 8> points;
};
/// Points by depth into eight buckets, low z first; points without a depth are dropped.
DepthBuckets depth_buckets(std::span<const double> x, std::span<const double> y, std::span<const double> z);

void draw_scatter(desktop::Ui& ui, std::string_view label, std::span<const double> x, std::span<const double> y,
                  std::span<const std::string> point_labels, std::string_view x_label, std::string_view y_label,
                  std::string_view unit, std::optional<std::string_view> domain, std::size_t index = 0);
void draw_scatter3d(desktop::Ui& ui, std::string_view label, std::span<const double> x, std::span<const double> y,
                    std::span<const double> z, std::span<const std::string> point_labels, std::string_view unit,
                    std::optional<std::string_view> domain, std::size_t index = 0);

}  // namespace orvane::paint
