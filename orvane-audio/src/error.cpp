/*
 * Builds the error values that the audio code throws or shows. The display text and the UiError of
 * an audio error both come from audio_kind, so they agree on when the detail is included.
 */
#include "orvane/audio/error.hpp"

namespace orvane::audio {

namespace {

// Only the kinds listed here carry the detail; for the others it is dropped.
desktop::AudioError audio_kind(AudioError error, const std::string& detail) {
  switch (error) {
    case AudioError::BeepTaskPanicked:
    case AudioError::OstrunRuntimeCreation:
    case AudioError::AudioManagerInitFailed:
    case AudioError::SocketConnectionFailed:
    case AudioError::DirectDeviceUnavailable:
    case AudioError::SocketTaskFailed: return desktop::AudioError(error, {detail});
    default: return desktop::AudioError(error);
  }
}

}  // namespace

std::string audio_error_text(AudioError error, const std::string& detail) { return audio_kind(error, detail).display(); }

UiError UiError::audio(AudioError error, const std::string& detail) { return UiError(audio_kind(error, detail)); }

UiError UiError::io(const std::string& text) {
  return UiError(desktop::IoError{std::make_error_code(std::errc::io_error), text});
}

}  // namespace orvane::audio
