#pragma once
// A coarse classification of the host: device type, screen size, performance tier, interface
// complexity and modalities, from the display variables and the terminal size.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/core/state/device_state.hpp"

namespace orvane::interaction::adaptive {

using core::DeviceType;

enum class UIComplexity : std::uint8_t { Full, Simplified, Minimal, Essential };
std::string_view to_string(UIComplexity c) noexcept;

enum class PerformanceTier : std::uint8_t { Low = 0, Medium = 1, High = 2 };
enum class InputMethod : std::uint8_t { Pointer, Touch, Keyboard, Voice, Gamepad };

struct RenderingModality {
  enum class Kind : std::uint8_t { Visual2D, Visual3D, Audio, Haptic, CLI };
  Kind kind = Kind::Visual2D;
  bool hardware_accelerated = false;  // Visual2D
  std::pair<float, float> screen_size{0.0f, 0.0f};  // Visual2D
};

/// What `detect` reads, so that tests can give it.
struct HostFacts {
  std::optional<std::string> display;          // DISPLAY (valid text only)
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::pair<unsigned, unsigned>> terminal;  // columns, rows
};

/// The controlling terminal's size (TIOCGWINSZ on /dev/tty); none without one, or at 0 × 0.
std::optional<std::pair<unsigned, unsigned>> terminal_size();
HostFacts read_host_facts();

struct RenderingCapabilities {
  std::vector<RenderingModality> modalities;
  std::vector<InputMethod> input_methods;
  std::optional<std::pair<float, float>> screen_size;
  PerformanceTier performance_tier = PerformanceTier::Medium;
  UIComplexity ui_complexity = UIComplexity::Minimal;
  DeviceType device_type = DeviceType::Unknown;

  static RenderingCapabilities detect();
  static RenderingCapabilities detect_from(const HostFacts& facts);
  bool has_visual() const;
  bool has_audio() const;
  bool has_haptic() const;
};

}  // namespace orvane::interaction::adaptive
