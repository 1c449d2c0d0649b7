/*
 * Holds the desktop's colours, text-size factors and two time helpers. Contrast between colours
 * rests on one luminance measure, which also decides how far an ink has to move towards black or
 * white before it reads on its surface. That search is costly enough to be cached for each thread,
 * so callers can ask on every frame. Schemes and sizes map through plain switches, and a value
 * outside the enum gets a neutral answer instead of an error.
 */
#include "orvane/desktop/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <chrono>

#include <fmt/format.h>

namespace orvane::desktop {

std::string_view label(ColorScheme s) {
  switch (s) {
    case ColorScheme::Default: return "Default";
    case ColorScheme::HighContrast: return "High Contrast";
    case ColorScheme::Deuteranopia: return "Deuteranopia (Red-Green)";
    case ColorScheme::Protanopia: return "Protanopia (Red-Blind)";
    case ColorScheme::Tritanopia: return "Tritanopia (Blue-Yellow)";
    case ColorScheme::Dark: return "Dark Mode";
    case ColorScheme::Light: return "Light Mode";
  }
  return "";
}

// The list is written by hand: a new scheme needs an entry here and a larger array size, besides
// its cases in the switches.
const std::array<ColorScheme, 7>& all_color_schemes() {
  static const std::array<ColorScheme, 7> all{ColorScheme::Default,    ColorScheme::HighContrast, ColorScheme::Deuteranopia,
                                              ColorScheme::Protanopia, ColorScheme::Tritanopia,   ColorScheme::Dark,
                                              ColorScheme::Light};
  return all;
}

namespace {
double luminance(Color32 c) {
  // Every label on a surface asks for its contrast each frame: the 256 linear values once, not
  // three powers a label.
  static const std::array<double, 256> lin = [] {
    std::array<double, 256> t{};
    for (int v = 0; v < 256; ++v) {
      const double s = v / 255.0;
      // The sRGB curve is linear near black and a power above it: 10 / 255 = 0.039 takes the first
      // branch, 11 / 255 = 0.043 the second.
      t[v] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return 0.2126 * lin[c.r] + 0.7152 * lin[c.g] + 0.0722 * lin[c.b];
}
}  // namespace

// The order of the arguments does not matter, and alpha is ignored. Equal colours give 1, black on
// white gives 1.05 / 0.05 = 21.
float contrast_ratio(Color32 a, Color32 b) {
  const double la = luminance(a), lb = luminance(b);
  return static_cast<float>((std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05));
}

namespace {
Color32 made_readable_on(Color32 fg, Color32 bg) {
  if (contrast_ratio(fg, bg) >= kReadableContrast) return fg;
  // The end with more contrast is the goal, and a tie goes to white. On a grey of 128 (luminance
  // about 0.216) black gives 5.3 and white 3.9, so the ink darkens.
  const Color32 to = contrast_ratio(Color32::rgb(0, 0, 0), bg) > contrast_ratio(Color32::rgb(255, 255, 255), bg)
                         ? Color32::rgb(0, 0, 0)
                         : Color32::rgb(255, 255, 255);
  // Adding 16 before the division rounds to the nearest: 100 towards 255 at step 8 is 4456 / 32,
  // so 139. Step 32 gives the goal exactly.
  auto mix = [](std::uint8_t a, std::uint8_t b, int t) { return static_cast<std::uint8_t>((a * (32 - t) + b * t + 16) / 32); };
  // The first step that is readable wins, which keeps the ink as near to its own colour as the 32
  // steps allow.
  for (int t = 1; t <= 32; ++t) {
    const Color32 c{mix(fg.r, to.r, t), mix(fg.g, to.g, t), mix(fg.b, to.b, t), fg.a};
    if (contrast_ratio(c, bg) >= kReadableContrast) return c;
  }
  return to.with_alpha(fg.a);
}
}  // namespace

Color32 readable_on(Color32 fg, Color32 bg) {
  // Every label on a surface asks for its colour each frame, and a window has few pairs of ink
  // and surface: the answers are kept, each pair in its slot of a small table.
  struct Seen {
    std::uint64_t pair = 0;
    Color32 readable;
    // Tells an unused slot from one whose key happens to be 0.
    bool known = false;
  };
  // One table a thread, so no lock is needed.
  thread_local std::array<Seen, 64> seen{};
  const std::uint64_t pair = std::uint64_t{fg.packed()} << 32 | bg.packed();
  // The shift leaves the top 6 bits, an index from 0 to 63; another table size needs another
  // shift.
  Seen& slot = seen[(pair * 0x9E3779B97F4A7C15ull) >> 58];
  // Two pairs may share a slot. The whole key is compared, so a clash costs a new search, not a
  // wrong colour.
  if (!slot.known || slot.pair != pair) slot = {pair, made_readable_on(fg, bg), true};
  return slot.readable;
}

ColorPalette ColorPalette::from_scheme(ColorScheme s) {
  auto c = Color32::rgb;
  // The default column; the colour-vision schemes change only the four signal colours.
  ColorPalette p{c(50, 200, 100), c(255, 180, 50), c(220, 50, 50),   c(25, 25, 30), c(35, 35, 40),
                 c(240, 240, 245), c(160, 160, 170), c(100, 150, 255), c(60, 60, 70)};
  switch (s) {
    case ColorScheme::Default:
    case ColorScheme::Dark: break;
    case ColorScheme::HighContrast:
      // Replaced by position: the nine values must keep the order used for the default column.
      p = {c(0, 255, 100),   c(255, 200, 0),   c(255, 0, 50),    c(0, 0, 0), c(20, 20, 20),
           c(255, 255, 255), c(200, 200, 200), c(100, 200, 255), c(100, 100, 100)};
      break;
    case ColorScheme::Deuteranopia:
      p.healthy = c(50, 150, 255), p.warning = c(255, 200, 50), p.error = c(255, 100, 200), p.accent = c(100, 200, 255);
      break;
    case ColorScheme::Protanopia:
      p.healthy = c(50, 180, 255), p.warning = c(255, 220, 100), p.error = c(200, 100, 255), p.accent = c(80, 200, 255);
      break;
    case ColorScheme::Tritanopia:
      p.healthy = c(50, 255, 150), p.warning = c(255, 150, 150), p.error = c(255, 50, 100), p.accent = c(100, 255, 200);
      break;
    case ColorScheme::Light:
      p = {c(0, 150, 50),  c(200, 140, 0),   c(180, 0, 30),   c(245, 245, 250), c(235, 235, 240),
           c(20, 20, 25),  c(100, 100, 110), c(50, 100, 200), c(200, 200, 210)};
      break;
  }
  return p;
}

std::string_view label(FontSize s) {
  switch (s) {
    case FontSize::Small: return "Small";
    case FontSize::Medium: return "Medium";
    case FontSize::Large: return "Large";
    case FontSize::ExtraLarge: return "X-Large";
  }
  return "";
}

float multiplier(FontSize s) {
  switch (s) {
    case FontSize::Small: return 0.85f;
    case FontSize::Medium: return 1.0f;
    case FontSize::Large: return 1.3f;
    case FontSize::ExtraLarge: return 1.6f;
  }
  return 1.0f;
}

double wall_clock_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return 0.0;
  // Whole seconds and remainder are converted apart, because today's nanosecond count is beyond
  // the integers a double holds exactly. 1,500,000,000 ns becomes 1 + 0.5.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

std::string LiveIndicator::age_string(double now) const {
  double age = age_seconds(now);
  // A negative age, from a time ahead of `now`, also ends here. Further down, 90 s reads "1.5m
  // ago" and 5400 s "1.5h ago".
  if (age < 1.0) return "Just now";
  if (age < 60.0) return fmt::format("{:.1f}s ago", age);
  if (age < 3600.0) return fmt::format("{:.1f}m ago", age / 60.0);
  return fmt::format("{:.1f}h ago", age / 3600.0);
}

}  // namespace orvane::desktop
