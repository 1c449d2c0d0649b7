#pragma once
// Generated sound as layers of oscillators and noise, rendered deterministically to stereo.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::render {

/// Bounds of one rendering: the buffers of a soundscape are held at once.
inline constexpr std::uint32_t kMaxSampleRate = 192'000;
inline constexpr std::uint64_t kMaxSoundscapeFrames = 8'388'608;
inline constexpr std::size_t kMaxSoundscapeLayers = 64;

enum class Waveform : std::uint8_t { Sine, Square, Sawtooth, Triangle, WhiteNoise };

struct SoundLayer {
  std::string id;
  Waveform waveform = Waveform::Sine;
  double frequency = 0.0;
  double amplitude = 0.0;
  double duration_secs = 0.0;
  double pan = 0.0;
  double fade_in_secs = 0.0;
  double fade_out_secs = 0.0;
  double offset_secs = 0.0;
  bool operator==(const SoundLayer&) const = default;
};

struct Soundscape {
  std::string name;
  double duration_secs = 0.0;
  std::vector<SoundLayer> layers;
  double master_amplitude = 0.8;
  std::uint32_t sample_rate = 44100;
  bool operator==(const Soundscape&) const = default;
};

struct StereoSamples {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t sample_rate = 0;
  /// L0, R0, L1, R1, ... over the shorter channel.
  std::vector<float> interleaved() const;
  /// (left + right) x 0.5 per frame, over the shorter channel.
  std::vector<float> mono() const;
};

void read_value(core::serial::Source& s, Waveform& v);
void read_value(core::serial::Source& s, SoundLayer& v);
void read_value(core::serial::Source& s, Soundscape& v);
/// Throws core::serial::ReadError.
Soundscape read_soundscape_json(std::string_view text);

/// Seconds x rate as a frame count: truncated, negative or NaN 0, saturating at the top.
std::uint64_t frames_of(double seconds, std::uint32_t sample_rate);

/// Why a soundscape cannot be rendered whole: its rate, frame count or layer count beyond the
/// bounds above, named in the text. Nothing when it is within them.
std::optional<std::string> check_soundscape_limits(const Soundscape& soundscape);

/// Renders at most `kMaxSoundscapeFrames` frames of at most `kMaxSoundscapeLayers` layers:
/// callers refuse what `check_soundscape_limits` reports before relying on the whole.
StereoSamples synthesize_soundscape(const Soundscape& soundscape);

}  // namespace orvane::render
