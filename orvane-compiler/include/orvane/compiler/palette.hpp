#pragma once
// The seven static colour sets, one per science domain.

#include <array>
#include <cstddef>
#include <string_view>

#include "orvane/scene/color.hpp"

namespace orvane::compiler {

struct DomainPalette {
  std::string_view name;
  std::array<scene::Color, 6> categorical;
  scene::Color primary;
  scene::Color secondary;
  scene::Color accent;
  scene::Color warning;
  scene::Color critical;
  scene::Color normal;
  scene::Color background;

  /// Entry i modulo six.
  const scene::Color& categorical_color(std::size_t i) const { return categorical[i % categorical.size()]; }
};

/// WCAG 2 contrast of two opaque colours (alpha ignored): 1 to 21.
double contrast(const scene::Color& a, const scene::Color& b);
/// Text and axis ink for `background`: black, or white where black falls short of 4.5:1.
scene::Color ink_for(const scene::Color& background);
/// `top` painted with its alpha over the opaque `under`.
scene::Color blend(const scene::Color& top, const scene::Color& under);

/// Alpha of the shades a number is given on a ramp.
inline constexpr float kRampAlpha = 0.9f;
/// The low end of the palette's numeric ramp (the high end is its primary colour): the lightest
/// tint of the primary that, painted at `kRampAlpha`, stands 1.55:1 from every ground a chart is
/// drawn on (white and light grey pages, black and dark grey ones, the palette's own ground and
/// a dashboard card over it), so that the lowest value is seen wherever it is shown.
const scene::Color& ramp_low(const DomainPalette& palette);
/// The colour of t (0 to 1) along the palette's ramp, at `kRampAlpha`.
scene::Color ramp_shade(const DomainPalette& palette, float t);

/// Exact, case-sensitive match of the domain name or its alias; "measurement" otherwise.
const DomainPalette& palette_for_domain(std::string_view domain);

}  // namespace orvane::compiler
