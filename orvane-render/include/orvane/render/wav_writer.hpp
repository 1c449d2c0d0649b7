#pragma once
// 16-bit PCM WAV output, written as it comes: the header first, then samples in chunks, the two
// size fields set when the writer finishes. Files go to a temporary file beside the target and
// are renamed into place only when whole.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::render {

/// The longest WAV written: its Base64 image still fits a 16 MiB answer line.
inline constexpr std::uint64_t kMaxWavFrames = 2'880'000;
inline constexpr std::uint32_t kMaxWavSampleRate = 384'000;

struct WavFormat {
  std::uint32_t sample_rate = 44100;
  std::uint16_t channels = 1;  // 1 or 2
};

class WavError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Why a WAV of this format and frame count is refused: a rate outside 1..kMaxWavSampleRate,
/// channels other than 1 and 2, more than kMaxWavFrames frames. Nothing when it can be written.
std::optional<std::string> check_wav(WavFormat format, std::uint64_t frames = 0);

/// The 44-byte header of 16-bit PCM with `frames` frames; the caller keeps the data size within
/// 32 bits.
std::array<std::uint8_t, 44> wav_header(WavFormat format, std::uint64_t frames);

/// Clamped to -1..1, times 32767, truncated toward zero; NaN gives 0 (so -32768 never occurs).
std::int16_t wav_sample(float x);

class WavWriter {
 public:
  /// Into memory. Throws WavError for a format `check_wav` refuses.
  explicit WavWriter(WavFormat format);
  /// Into a unique temporary file (0600) beside `path`, renamed to `path` by `finish`. Throws
  /// WavError for a refused format or a file that cannot be created; nothing is created then.
  WavWriter(const std::filesystem::path& path, WavFormat format);
  /// An unfinished file is removed.
  ~WavWriter();
  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) noexcept;

  /// Interleaved samples, a whole number of frames. Throws WavError, writing nothing of the
  /// chunk, when it is not whole frames, when it would pass kMaxWavFrames or the file fails.
  void write(std::span<const float> interleaved);
  std::uint64_t frames() const;
  WavFormat format() const;
  /// Sets the sizes. Memory: returns the whole image. File: flushes, syncs, renames into place
  /// (throws WavError on failure, the temporary file removed) and returns nothing.
  std::vector<std::uint8_t> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// One image at once; throws WavError as the writer does.
std::vector<std::uint8_t> encode_wav(std::span<const float> interleaved, WavFormat format);
/// One file at once, by temporary file and rename; throws WavError.
void write_wav_file(const std::filesystem::path& path, std::span<const float> interleaved, WavFormat format);

}  // namespace orvane::render
