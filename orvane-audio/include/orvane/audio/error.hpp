#pragma once
// The errors of desktop audio are the desktop's one error type: an audio kind of the kit's table,
// an I/O error, a decoding error or a text. `UiError` is the form the audio library throws it
// in: it holds that error, and what() is its display text, shown in log lines.

#include <stdexcept>
#include <string>

#include "orvane/desktop/error.hpp"

namespace orvane::audio {

using AudioError = desktop::AudioError::Kind;

/// The display text of an audio kind; `detail` fills the kinds that carry a text.
std::string audio_error_text(AudioError error, const std::string& detail = {});

class UiError : public std::runtime_error {
 public:
  explicit UiError(desktop::UiError error) : std::runtime_error(error.display()), error_(std::move(error)) {}

  static UiError audio(AudioError error, const std::string& detail = {});
  /// A failed read or write of a file or device, by its text.
  static UiError io(const std::string& text);
  /// "Audio decode error: {}"
  static UiError decode(const std::string& text) { return UiError(desktop::UiError::halbrune(text)); }
  static UiError generic(const std::string& text) { return UiError(desktop::UiError::generic(text)); }

  const desktop::UiError& error() const noexcept { return error_; }

 private:
  desktop::UiError error_;
};

}  // namespace orvane::audio
