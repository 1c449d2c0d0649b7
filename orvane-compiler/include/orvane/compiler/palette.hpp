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

/// Exact, case-sensitive match of the domain name or its alias; "measurement" otherwise.
const DomainPalette& palette_for_domain(std::string_view domain);

}  // namespace orvane::compiler
