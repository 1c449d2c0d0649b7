#pragma once
// Interface tones: one tone as mono samples at 44,100 Hz with a 10 % fade at both ends, the
// named interface sounds built from them, and their 16-bit mono WAV image.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::render {

inline constexpr std::uint32_t kToneRate = 44100;

enum class ToneWaveform : std::uint8_t { Sine, Square, Sawtooth, Triangle, Noise };

/// The samples a tone of `duration` seconds has: duration x 44100, truncated; negative or NaN
/// gives none.
std::size_t tone_length(float duration);
/// `tone_length(duration)` samples. Noise is uniform in -1..1, from a generator seeded anew for
/// every tone. The volume is not clamped.
std::vector<float> generate_tone(float frequency, float duration, ToneWaveform waveform, float volume);

/// The named interface sounds, built anew on every call.
struct UISounds {
  static std::vector<float> data_refresh();
  static std::vector<float> notification();
  static std::vector<float> veltan_discovered();
  static std::vector<float> click();
  static std::vector<float> error();
  static std::vector<float> startup();
  static std::vector<float> success();
  static std::vector<float> warning();
  static std::vector<float> connected();
  /// The sound of that name ("click", "error", ...), nothing for any other name.
  static std::optional<std::vector<float>> by_name(std::string_view name);
  /// The names `by_name` knows, in the order above.
  static std::span<const std::string_view> names();
};

/// The WAV image of mono samples at 44,100 Hz; throws WavError past the writer's frame limit.
std::vector<std::uint8_t> export_wav(std::span<const float> samples);

}  // namespace orvane::render
