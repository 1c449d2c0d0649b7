#pragma once
// The most direct sound output: the device of the audio setting (or a named one) written with
// blocking calls, each mono sample on both channels.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvane/audio/player.hpp"

namespace orvane::audio {

class AudioCanvas {
 public:
  /// A PCM name, "wav:PATH", or a device file /dev/snd/pcmC{c}D{d}p; throws UiError (Generic
  /// "Failed to open audio device: {}: {}").
  static AudioCanvas open(const std::string& device);
  /// The device of the audio setting; throws UiError as `open`.
  static AudioCanvas open_default();
  /// The playback device files of the host (/dev/snd/pcm*p).
  static std::vector<std::filesystem::path> list_devices();

  /// Blocks until the device took every sample; throws UiError.
  void write_samples(std::span<const float> samples, std::uint32_t sample_rate = 44100);
  /// Plays out and closes (a WAV file is renamed into place); throws UiError.
  void close();

  const std::string& device_path() const { return device_path_; }
  static constexpr std::uint32_t sample_rate = 44100;
  static constexpr std::uint8_t channels = 2;

 private:
  AudioCanvas(std::string device, std::unique_ptr<PcmOutput> out) : device_path_(std::move(device)), out_(std::move(out)) {}
  std::string device_path_;
  std::unique_ptr<PcmOutput> out_;
};

}  // namespace orvane::audio
