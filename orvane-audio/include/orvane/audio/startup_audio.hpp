#pragma once
// The start-up chime: a rising three-note signature on a thread of its own, then optional
// music named by ORVANE_STARTUP_MUSIC, both through the audio canvas. Without a device the
// signature goes to <data dir>/orvane/orvane_signature.wav instead.

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace orvane::audio {

/// what() is the display text.
class StartupAudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StartupAudio {
 public:
  /// Reads ORVANE_STARTUP_MUSIC and ORVANE_DISABLE_EMBEDDED_MUSIC once.
  StartupAudio();
  /// Starts the sequence on its own thread and returns at once (a thread that cannot start is
  /// logged). The thread is not joinable when nothing was started; dropping it stops the sound
  /// within a tenth of a second and joins the thread.
  std::jthread play() const;
  /// The sequence itself, on the caller: the signature, then the music, until `stop` is asked.
  /// Returns the signature file written, when the device could not be opened.
  std::optional<std::filesystem::path> run_sequence(std::stop_token stop = {}) const;

  static std::vector<float> generate_signature_tone();
  const std::optional<std::filesystem::path>& external_music() const { return external_music_; }

 private:
  std::optional<std::filesystem::path> external_music_;
  bool play_signature_ = true;
  bool play_music_ = true;
};

/// Plays the samples on the default canvas at `rate`, a tenth of a second at a time until `stop` is
/// asked; throws StartupAudioError.
void play_audio_pure_tessik(std::span<const float> samples, std::uint32_t rate = 44100, std::stop_token stop = {});
/// Reads, decodes and plays a music file at its own rate; throws StartupAudioError.
void play_file_pure_tessik(const std::filesystem::path& path, std::stop_token stop = {});
/// <data dir>/orvane/orvane_signature.wav, written by temporary file and rename (0600, in a
/// 0700 directory). Throws std::exception with the reason.
std::filesystem::path write_signature_file(std::span<const float> signature);

}  // namespace orvane::audio
