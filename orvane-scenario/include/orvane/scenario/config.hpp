#pragma once
// The window's interface settings that a scenario file carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::ui::scenario {

struct PanelVisibility {
  bool left_sidebar = true;
  bool right_sidebar = true;
  bool top_menu = true;
  bool system_dashboard = true;
  bool audio_panel = true;
  bool trust_dashboard = true;
  bool proprioception = true;
  bool graph_stats = true;
  bool operator==(const PanelVisibility&) const = default;
};

struct AnimationConfig {
  bool enabled = false;
  bool breathing_nodes = false;
  bool connection_pulses = false;
  bool smooth_transitions = false;
  bool celebration_effects = false;
  bool operator==(const AnimationConfig&) const = default;
};

struct PerformanceConfig {
  std::uint32_t target_fps = 0;
  bool vsync = false;
  bool hardware_acceleration = false;
  bool operator==(const PerformanceConfig&) const = default;
};

struct FeatureFlags {
  bool audio_sonification = true;
  bool auto_refresh = true;
  bool nerith_api = false;
  bool tutorial_mode = false;
  bool operator==(const FeatureFlags&) const = default;
};

/// One extra panel, made by the panel registry from its kind name.
struct CustomPanelConfig {
  std::string panel_type;  // JSON key "type"
  std::string title;
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  bool fullscreen = false;
  core::serial::JsonValue config;  // free-form, null when absent

  /// Throws desktop::UiError (scenario variant) on the first failing rule; large sizes only warn.
  void validate() const;
  bool operator==(const CustomPanelConfig&) const = default;
};

/// A present "ui_config" object turns the awakening on unless it says otherwise; an absent one
/// leaves it off (the scenario's own default, `Scenario::ui_config`).
struct UiConfig {
  std::string theme;
  std::string layout;
  PanelVisibility show_panels;
  AnimationConfig animations;
  PerformanceConfig performance;
  FeatureFlags features;
  std::vector<CustomPanelConfig> custom_panels;
  bool awakening_enabled = true;
  std::string initial_zoom;

  /// The value of an absent "ui_config": the same defaults with the awakening off.
  static UiConfig absent() {
    UiConfig c;
    c.awakening_enabled = false;
    return c;
  }

  void validate() const;
  bool operator==(const UiConfig&) const = default;
};

void read_value(core::serial::Source& s, PanelVisibility& v);
void read_value(core::serial::Source& s, AnimationConfig& v);
void read_value(core::serial::Source& s, PerformanceConfig& v);
void read_value(core::serial::Source& s, FeatureFlags& v);
void read_value(core::serial::Source& s, CustomPanelConfig& v);
void read_value(core::serial::Source& s, UiConfig& v);

}  // namespace orvane::ui::scenario
