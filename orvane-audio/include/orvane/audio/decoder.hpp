#pragma once
// One decoder for sound files: MPEG audio through libmpg123, PCM WAVE through our own RIFF
// reader. The first channel is kept, at the file's own rate.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::audio {

inline constexpr std::uintmax_t kMaxSoundFileBytes = 64u * 1024 * 1024;
inline constexpr double kMaxSoundFileSeconds = 600.0;

/// what() is "<context>: <message>" ("Probe failed: ...", "Decoder creation failed: ...").
class DecodeError : public std::runtime_error {
 public:
  DecodeError(std::string context, std::string message)
      : std::runtime_error(context + ": " + message), context_(std::move(context)) {}
  const std::string& context() const noexcept { return context_; }

 private:
  std::string context_;
};

struct DecodedSound {
  std::vector<float> samples;  // the first channel
  std::uint32_t sample_rate = 0;
};

/// Throws DecodeError: an unknown container, a WAVE that is not PCM, a broken stream, more than
/// kMaxSoundFileBytes or kMaxSoundFileSeconds.
DecodedSound decode_audio(std::span<const std::uint8_t> bytes);
/// Reads the file (at most kMaxSoundFileBytes; std::system_error when it cannot be read) and
/// decodes it.
DecodedSound decode_audio_file(const std::filesystem::path& path);
/// The whole file, refused (DecodeError "File too large") past kMaxSoundFileBytes; throws
/// std::system_error when it cannot be read.
std::vector<std::uint8_t> read_sound_file(const std::filesystem::path& path);

}  // namespace orvane::audio
