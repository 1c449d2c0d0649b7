#pragma once
// The accessibility settings window: colour scheme with a preview, high contrast, text size,
// audio feedback and volume, input methods and reduced motion. Every control writes straight
// into the settings; Apply keeps them in <config dir>/orvane/accessibility.toml, read at start.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::dashboards {

/// "<config dir>/orvane/accessibility.toml"; throws core::DirError without a config dir.
std::filesystem::path accessibility_settings_path();

std::string settings_to_toml(const desktop::AccessibilitySettings& s);
struct SettingsRead {
  desktop::AccessibilitySettings settings;
  std::vector<std::string> problems;  // one per field that fell back to its default
};
/// Fields that are missing keep their default silently; fields of the wrong kind or out of range
/// take their default and are named in `problems`; text that is not TOML gives all defaults.
SettingsRead settings_from_toml(std::string_view text);

class AccessibilityPanel {
 public:
  /// Receives (audio_enabled, audio_volume) whenever they differ from what it last received.
  using AudioMaster = std::function<void(bool enabled, float volume)>;

  AccessibilityPanel() = default;
  /// Reads the file when it exists (bad values: their defaults and one WARN) and hands the
  /// audio settings to `master` at once.
  static AccessibilityPanel load(std::filesystem::path path, AudioMaster master = {});

  /// Draws the window while `visible`.
  void show(desktop::Ui& ui);
  desktop::ColorPalette get_palette() const { return desktop::ColorPalette::from_scheme(settings.color_scheme); }
  static void color_square(desktop::Ui& ui, desktop::Color32 color, std::string_view hover, desktop::Vec2 size);
  /// Writes the settings file by temp + rename; the error text when it failed.
  std::optional<std::string> save() const;

  desktop::AccessibilitySettings settings;
  bool visible = false;
  std::filesystem::path settings_path;  // empty: nothing is kept
  AudioMaster audio_master;

 private:
  void push_audio();
  std::optional<std::pair<bool, float>> pushed_;
};

}  // namespace orvane::ui::dashboards
