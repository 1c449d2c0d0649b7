#pragma once
// Accessibility model: colour schemes with their nine-colour palettes, text sizes, the user's
// settings, and the freshness stamp of live data.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/desktop/geometry.hpp"

namespace orvane::desktop {

enum class ColorScheme : std::uint8_t { Default, HighContrast, Deuteranopia, Protanopia, Tritanopia, Dark, Light };

std::string_view label(ColorScheme s);
/// The seven schemes in declaration order.
const std::array<ColorScheme, 7>& all_color_schemes();

struct ColorPalette {
  Color32 healthy, warning, error, background, surface, text, text_dim, accent, border;
  static ColorPalette from_scheme(ColorScheme s);
  bool operator==(const ColorPalette&) const = default;
};

/// The contrast ratio of two opaque colours, 1 to 21 (relative luminance of sRGB).
float contrast_ratio(Color32 a, Color32 b);
/// The least readable contrast of text on its surface.
inline constexpr float kReadableContrast = 4.5f;
/// `fg` when it reaches `kReadableContrast` on `bg`; else `fg` moved towards black or white
/// (whichever is farther from `bg`) just far enough. Alpha is kept.
Color32 readable_on(Color32 fg, Color32 bg);

enum class FontSize : std::uint8_t { Small, Medium, Large, ExtraLarge };
std::string_view label(FontSize s);
float multiplier(FontSize s);

struct AccessibilitySettings {
  float audio_volume = 0.8f;
  ColorScheme color_scheme = ColorScheme::Default;
  FontSize font_size = FontSize::Medium;
  bool audio_enabled = true;
  bool text_to_speech = false;
  bool keyboard_only = false;
  bool screen_reader = false;
  bool high_contrast = false;
  bool reduced_motion = false;
  bool operator==(const AccessibilitySettings&) const = default;
};

/// Seconds since the Unix epoch by the wall clock; 0.0 for a clock set before the epoch.
double wall_clock_seconds();

/// How old one live data source's last update is.
struct LiveIndicator {
  std::string source;
  double last_update = 0.0;
  double update_interval = 0.0;
  bool has_data = false;

  double age_seconds(double now = wall_clock_seconds()) const { return now - last_update; }
  /// "Just now", "12.5s ago", "1.0m ago", "2.3h ago".
  std::string age_string(double now = wall_clock_seconds()) const;
  void mark_updated(double now = wall_clock_seconds()) {
    has_data = true;
    last_update = now;
  }
  bool is_stale(double now = wall_clock_seconds()) const { return age_seconds(now) > update_interval * 2; }
};

}  // namespace orvane::desktop
