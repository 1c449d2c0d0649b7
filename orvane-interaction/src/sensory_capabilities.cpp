/*
 * Derives a UI level and a short description from lists of input and output devices.
 * determine_ui_complexity runs a chain of tests in which the first match decides; is_precise
 * judges the pointers for it, and is_small_screen judges the screens from their diagonal. An empty
 * list means that the device type is absent. discover fills the lists with fixed values.
 */
#include "orvane/interaction/sensory_capabilities.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace orvane::interaction::sensory {

// Yields a value only for a TwoD output with a known physical size, so callers must handle the
// empty case.
std::optional<float> VisualOutputCapability::diagonal_mm() const {
  if (kind != Kind::TwoD || !physical_size_mm) return std::nullopt;
  const double w = physical_size_mm->width;
  const double h = physical_size_mm->height;
  return static_cast<float>(std::sqrt(w * w + h * h));
}

// An unknown diagonal counts as not small. The limit is strict: 120 x 90 mm gives exactly 150 and
// is not small.
bool VisualOutputCapability::is_small_screen() const {
  const auto d = diagonal_mm();
  return d && *d < 150.0f;
}

// The two scales run in opposite directions: a TwoD pointer needs a precision of at least 1.0, any
// other kind at most 5.0.
bool PointerInputCapability::is_precise() const {
  return kind == Kind::TwoD ? precision >= 1.0f : precision <= 5.0f;  // NaN compares false
}

// The enumerator's value is the index, so the names must keep the order of the enum and c must be
// one of the five levels.
std::string_view to_string(UIComplexity c) noexcept {
  static constexpr std::string_view kNames[] = {"Minimal", "Simple", "Standard", "Rich", "Immersive"};
  return kNames[static_cast<std::size_t>(c)];
}

std::string CapabilityError::message() const {
  switch (kind) {
    case Kind::NoOutputCapabilities: return "No output capabilities detected (need visual or audio)";
    case Kind::NoInputCapabilities: return "No input capabilities detected";
    case Kind::PlatformDetectionFailed: return fmt::format("Platform detection failed: {}", detail);
    case Kind::UnsupportedPlatform: return fmt::format("Unsupported platform: {}", detail);
  }
  return {};
}

// These values lead determine_ui_complexity to Rich: 1920 x 1080 just meets the resolution limit,
// a precision of 1.5 passes either branch of is_precise, and a keyboard is present.
SensoryCapabilities SensoryCapabilities::discover() {
  SensoryCapabilities c;
  VisualOutputCapability screen;
  screen.resolution = {1920, 1080};
  c.visual_outputs.push_back(screen);
  c.audio_outputs.push_back({AudioOutputCapability::Kind::Stereo, 48000, 16});
  PointerInputCapability mouse;
  mouse.buttons = 3;
  mouse.has_wheel = true;
  mouse.precision = 1.5f;
  c.pointer_inputs.push_back(mouse);
  c.keyboard_inputs.push_back({KeyboardInputCapability::Kind::Physical, "QWERTY", 4, true});
  c.audio_inputs.push_back({48000, 1, false});
  return c;
}

UIComplexity SensoryCapabilities::determine_ui_complexity() const {
  const auto any = [](const auto& list, auto pred) { return std::any_of(list.begin(), list.end(), pred); };
  const bool three_d = any(visual_outputs, [](const auto& v) { return v.kind == VisualOutputCapability::Kind::ThreeD; });
  const bool spatial = any(audio_outputs, [](const auto& a) { return a.kind == AudioOutputCapability::Kind::Spatial; });
  if (three_d && spatial && !haptic_outputs.empty()) return UIComplexity::Immersive;
  // One output must meet both limits by itself, so a 1080 x 1920 portrait screen does not count as
  // high resolution.
  const bool high_res =
      any(visual_outputs, [](const auto& v) { return v.resolution.width >= 1920 && v.resolution.height >= 1080; });
  const bool precise = !keyboard_inputs.empty() && any(pointer_inputs, [](const auto& p) { return p.is_precise(); });
  if (high_res) return precise ? UIComplexity::Rich : UIComplexity::Standard;
  // Because this comes before the small-screen test, a small screen with a keyboard and a precise
  // pointer gets Standard, not Simple.
  if (precise) return UIComplexity::Standard;
  const bool touch_only = !touch_inputs.empty() && keyboard_inputs.empty();
  if (!visual_outputs.empty()) {
    if (any(visual_outputs, [](const auto& v) { return v.is_small_screen(); }) || touch_only) return UIComplexity::Simple;
    return UIComplexity::Standard;
  }
  // Tested before audio, so a touch device without screen or keyboard gets Simple even if it has
  // audio. Minimal is left for audio output without a screen, when neither precise nor touch_only
  // holds.
  if (touch_only) return UIComplexity::Simple;
  return audio_outputs.empty() ? UIComplexity::Standard : UIComplexity::Minimal;
}

// Names the device types in a fixed order, joined by " + ", as in "2D visual + audio + touch". One
// ThreeD or Spatial device is enough to change the word for its whole list, and audio_inputs are
// not mentioned.
std::string SensoryCapabilities::describe() const {
  std::string out;
  const auto word = [&](std::string_view w) {
    if (!out.empty()) out += " + ";
    out += w;
  };
  if (!visual_outputs.empty()) {
    const bool three_d = std::any_of(visual_outputs.begin(), visual_outputs.end(),
                                     [](const auto& v) { return v.kind == VisualOutputCapability::Kind::ThreeD; });
    word(three_d ? "3D visual" : "2D visual");
  }
  if (!audio_outputs.empty()) {
    const bool spatial = std::any_of(audio_outputs.begin(), audio_outputs.end(),
                                     [](const auto& a) { return a.kind == AudioOutputCapability::Kind::Spatial; });
    word(spatial ? "spatial audio" : "audio");
  }
  if (!pointer_inputs.empty()) word("pointer");
  if (!keyboard_inputs.empty()) word("keyboard");
  if (!touch_inputs.empty()) word("touch");
  if (!gesture_inputs.empty()) word("gesture");
  if (!haptic_outputs.empty()) word("haptics");
  return out.empty() ? "no capabilities detected" : out;
}

}  // namespace orvane::interaction::sensory
