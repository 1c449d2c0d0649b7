#pragma once
// The topology as sound: one voice per service (instrument by type, pitch by health, loudness by
// capability count, stereo place by x), descriptions in words, and the soundscape as a WAV file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/paint/topology.hpp"

namespace orvane::paint {

enum class Instrument : std::uint8_t { DeepBass, RhythmicDrums, LightChimes, SustainedStrings, HighSynth, DefaultTone };
std::string_view description(Instrument i);  // "deep bass"
std::string_view short_name(Instrument i);   // "bass"

struct AudioAttributes {
  float pitch = 0.5f;
  float volume = 0.0f;
  float pan = 0.0f;
  Instrument instrument = Instrument::DefaultTone;
};

class AudioSonificationRenderer {
 public:
  explicit AudioSonificationRenderer(SharedGraph graph) : graph_(std::move(graph)) {}

  void set_master_volume(float v);
  float master_volume() const { return master_volume_; }
  bool enabled = true;

  static Instrument map_veltan_to_instrument(std::string_view veltan_type);
  AudioAttributes node_to_audio(const core::Node& node) const;
  std::vector<std::pair<std::string, AudioAttributes>> generate_audio_attributes() const;
  std::optional<std::string> describe_node_audio(std::string_view id) const;
  std::string describe_soundscape() const;
  /// The text of `describe_soundscape` for a panel drawn every frame. A graph of up to
  /// `kSoundscapeSlice` nodes is counted whole at each call; a larger one a slice per call, and
  /// the text of its last complete count stays until the next count completes (a change of the
  /// graph's structure starts the count again). A count that saw the graph unchanged from its
  /// first slice to its last stands until the graph's `change_stamp` moves: no walk meanwhile.
  const std::string& soundscape_for_frame();
  static constexpr std::size_t kSoundscapeSlice = 65536;

  /// What the soundscape's text is made of: the nodes by health and by instrument.
  struct SoundscapeCounts {
    std::size_t nodes = 0, healthy = 0, warning = 0, critical = 0;
    std::array<std::size_t, 6> per_instrument{};
    void add(const core::Node& node);
  };
  static std::string soundscape_text(const SoundscapeCounts& counts);

 private:
  struct Tally {
    std::uint64_t stamp = 0;
    std::size_t size = 0, next = 0;
    SoundscapeCounts counts;
    std::uint64_t began = 0;  // the graph's change stamp at the first slice
  };
  SharedGraph graph_;
  float master_volume_ = 0.7f;
  Tally tally_;
  std::optional<std::uint64_t> counted_;  // the change stamp the text is true of
  std::string soundscape_;
};

/// A failed export: "Failed to create WAV file: {path} - {error}" or "WAV file I/O error: {error}".
struct AudioExportError {
  enum class Kind : std::uint8_t { FileCreate, Io };
  Kind kind;
  std::string path, error;
  std::string display() const;
};

class AudioFileGenerator {
 public:
  AudioFileGenerator(std::uint32_t sample_rate = 48000, std::uint16_t bits_per_sample = 16, std::uint16_t channels = 2,
                     float volume = 0.3f)
      : sample_rate(sample_rate), bits_per_sample(bits_per_sample), channels(channels), volume(volume) {}
  AudioFileGenerator with_volume(float v) const;

  /// Writes the voices summed for `seconds` to `path` (by a temporary file renamed into place).
  /// A format or length the writer refuses is an error and nothing is written.
  std::optional<AudioExportError> export_soundscape(const std::filesystem::path& path,
                                                    const std::vector<std::pair<std::string, AudioAttributes>>& voices,
                                                    float seconds) const;

  std::uint32_t sample_rate;
  std::uint16_t bits_per_sample;
  std::uint16_t channels;
  float volume;
};

/// The value of one voice at time t (before its amplitude); `noise` is the frame's shared noise.
float voice_value(Instrument instrument, float pitch, float t, float noise);

}  // namespace orvane::paint
