#pragma once
// What the machine can show (outputs) and sense (inputs), one list per channel, graded into an
// interface complexity level and described in one line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::interaction::sensory {

struct Size2 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct VisualOutputCapability {
  enum class Kind : std::uint8_t { TwoD, ThreeD } kind = Kind::TwoD;
  std::optional<Size2> physical_size_mm;  // TwoD
  Size2 resolution;
  std::uint32_t refresh_rate_hz = 60;
  std::uint8_t color_depth = 8;
  float field_of_view_deg = 0.0f;  // ThreeD
  bool stereoscopic = false;       // ThreeD

  /// sqrt(w² + h²) in double, as a float; only for a TwoD display of known size.
  std::optional<float> diagonal_mm() const;
  bool is_small_screen() const;
};

struct AudioOutputCapability {
  enum class Kind : std::uint8_t { Mono, Stereo, Spatial } kind = Kind::Stereo;
  std::uint32_t sample_rate_hz = 48000;
  std::uint8_t bit_depth = 16;
};

struct HapticOutputCapability {
  enum class Kind : std::uint8_t { SimpleVibration, ForceFeedback, Advanced } kind = Kind::SimpleVibration;
  std::uint8_t intensity_levels = 0;
  std::uint8_t actuators = 0;
};

struct SmellOutputCapability { std::uint8_t scents = 0; };
struct TasteOutputCapability { std::uint8_t flavours = 0; };
struct NerithOutputCapability { std::uint16_t channels = 0; };

struct PointerInputCapability {
  enum class Kind : std::uint8_t { TwoD, ThreeD } kind = Kind::TwoD;
  std::uint8_t buttons = 0;      // TwoD
  bool has_wheel = false;        // TwoD
  bool has_pressure = false;     // TwoD
  std::uint8_t degrees_of_freedom = 0;  // ThreeD
  float precision = 1.0f;

  bool is_precise() const;
};

struct KeyboardInputCapability {
  enum class Kind : std::uint8_t { Physical, Virtual, Chorded } kind = Kind::Physical;
  std::string layout;  // Physical, Virtual
  std::uint8_t modifier_keys = 0;
  bool has_function_keys = false;
};

struct TouchInputCapability {
  std::uint8_t max_touch_points = 0;
  bool pressure = false;
};

struct AudioInputCapability {
  std::uint32_t sample_rate_hz = 48000;
  std::uint16_t channels = 1;
  bool noise_cancelling = false;
};

struct GestureInputCapability {
  enum class Kind : std::uint8_t { Hand, FullBody, Eyes } kind = Kind::Hand;  // Eyes: gaze tracking
};

struct NerithInputCapability { std::uint16_t channels = 0; };

/// Five levels; text form the level's name.
enum class UIComplexity : std::uint8_t { Minimal, Simple, Standard, Rich, Immersive };
std::string_view to_string(UIComplexity c) noexcept;

struct CapabilityError {
  enum class Kind : std::uint8_t { NoOutputCapabilities, NoInputCapabilities, PlatformDetectionFailed, UnsupportedPlatform };
  Kind kind = Kind::NoOutputCapabilities;
  std::string detail;
  std::string message() const;
};

struct SensoryCapabilities {
  std::vector<VisualOutputCapability> visual_outputs;
  std::vector<AudioOutputCapability> audio_outputs;
  std::vector<HapticOutputCapability> haptic_outputs;
  std::vector<SmellOutputCapability> smell_outputs;
  std::vector<TasteOutputCapability> taste_outputs;
  std::vector<NerithOutputCapability> nerith_outputs;
  std::vector<PointerInputCapability> pointer_inputs;
  std::vector<KeyboardInputCapability> keyboard_inputs;
  std::vector<TouchInputCapability> touch_inputs;
  std::vector<AudioInputCapability> audio_inputs;
  std::vector<GestureInputCapability> gesture_inputs;
  std::vector<NerithInputCapability> nerith_inputs;

  /// The fixed desktop profile; it probes nothing. The error form is kept for callers, which
  /// must handle it.
  static SensoryCapabilities discover();
  UIComplexity determine_ui_complexity() const;
  std::string describe() const;
};

}  // namespace orvane::interaction::sensory
