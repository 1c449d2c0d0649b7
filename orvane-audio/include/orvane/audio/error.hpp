#pragma once
// The errors of desktop audio: one exception type whose kind says where it came from and whose
// what() is the text shown in log lines.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::audio {

enum class AudioError : std::uint8_t {
  NoBackendsAvailable,
  NoBackendInitialized,
  NoActiveBackend,
  NoFallbackBackend,
  BeepTaskPanicked,
  OstrunRuntimeCreation,
  AudioManagerInitFailed,
  NoAudioTrack,
  NoAudioDevices,
  SocketBackendUnavailable,
  SocketBackendNotInitialized,
  SocketConnectionFailed,
  DirectDeviceUnavailable,
  SocketTaskFailed,
};

/// The display text of an audio error; `detail` fills the variants that carry a text.
std::string audio_error_text(AudioError error, const std::string& detail = {});

class UiError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Audio, Io, AudioDecode, Generic };

  static UiError audio(AudioError error, const std::string& detail = {}) {
    return UiError(Kind::Audio, error, audio_error_text(error, detail));
  }
  static UiError io(const std::string& text) { return UiError(Kind::Io, AudioError::NoAudioDevices, text); }
  static UiError decode(const std::string& text) {
    return UiError(Kind::AudioDecode, AudioError::NoAudioDevices, "Audio decode error: " + text);
  }
  static UiError generic(const std::string& text) { return UiError(Kind::Generic, AudioError::NoAudioDevices, text); }

  Kind kind() const noexcept { return kind_; }
  /// Meaningful for Kind::Audio only.
  AudioError audio_error() const noexcept { return audio_; }

 private:
  UiError(Kind kind, AudioError audio, const std::string& text) : std::runtime_error(text), kind_(kind), audio_(audio) {}
  Kind kind_;
  AudioError audio_;
};

}  // namespace orvane::audio
