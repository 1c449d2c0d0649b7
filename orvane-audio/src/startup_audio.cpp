/*
 * Plays a three-note tone and then, if ORVANE_STARTUP_MUSIC names an existing path, that sound, on
 * a background thread that can be stopped. The constructor settles the external path; play copies
 * the object into a thread, and the copy's run_sequence does the work. Read, decode and canvas
 * errors become StartupAudioError, which run_sequence logs so that a failed tone does not cancel
 * the music. A tone that cannot be played is written as a WAV file instead, whose path is the
 * sequence's result. The stop token is checked between steps and between pieces of sound.
 */
#include "orvane/audio/startup_audio.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <thread>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/audio/canvas.hpp"
#include "orvane/audio/decoder.hpp"
#include "orvane/audio/error.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/render/tones.hpp"
#include "orvane/render/wav_writer.hpp"

namespace orvane::audio {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane::audio::startup";

// Unset counts as false, and so does other text such as "yes"; "1" and "true" in any letter case
// count as true.
bool disable_embedded(const std::optional<std::string>& v) {
  if (!v) return false;
  std::string lower = *v;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return *v == "1" || lower == "true";
}
}  // namespace

StartupAudio::StartupAudio() {
  if (auto v = core::env::var("ORVANE_STARTUP_MUSIC")) {
    std::error_code ec;
    // The error_code overload keeps a path that cannot be examined from throwing out of the
    // constructor; it is treated as not found.
    if (std::filesystem::exists(*v, ec) && !ec) {
      log::info(kTarget, "🎵 Found external startup music override: {}", *v);
      external_music_ = std::filesystem::path(*v);
    } else {
      log::warn(kTarget, "🎵 ORVANE_STARTUP_MUSIC set but file not found: {}", *v);
    }
  }
  const bool disabled = disable_embedded(core::env::var("ORVANE_DISABLE_EMBEDDED_MUSIC"));
  if (!disabled) log::info(kTarget, "🎵 Using embedded startup music (self-contained)");
  else if (external_music_) log::info(kTarget, "🎵 Using external startup music (environment override)");
}

std::vector<float> StartupAudio::generate_signature_tone() {
  log::info(kTarget, "🎵 Generating Orvane signature tone (bloom)...");
  std::vector<float> tone;
  for (float f : {523.25f, 659.25f, 784.0f}) {
    const auto part = render::generate_tone(f, 0.08f, render::ToneWaveform::Sine, 0.35f);
    tone.insert(tone.end(), part.begin(), part.end());
  }
  // Scales to a peak of 0.7 whatever level the notes were made at: with a peak of 0.35, a sample
  // of 0.35 becomes 0.7. A peak of 0 skips the division.
  float peak = 0.0f;
  for (float s : tone)
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  if (peak > 0.0f)
    for (float& s : tone) s = (s / peak) * 0.7f;
  log::info(kTarget, "✨ Signature tone generated: {} samples (~250ms bloom)", tone.size());
  return tone;
}

void play_audio_pure_tessik(std::span<const float> samples, std::uint32_t rate, std::stop_token stop) {
  if (stop.stop_requested()) return;
  std::optional<AudioCanvas> canvas;
  try {
    canvas.emplace(AudioCanvas::open_default());
  } catch (const UiError& e) {
    throw StartupAudioError(std::string("Failed to open audio canvas: ") + e.what());
  }
  try {
    // In pieces, so that a window closing during the music is not held until its end.
    const std::size_t piece = std::max<std::size_t>(rate / 10, 1);
    // At 44100 a piece is 4410 samples, so the 10584-sample tone goes out as 4410, 4410 and 1764.
    // The minimum of 1 keeps the loop advancing when the rate is below 10.
    for (std::size_t at = 0; at < samples.size() && !stop.stop_requested(); at += piece)
      canvas->write_samples(samples.subspan(at, std::min(piece, samples.size() - at)), rate);
    // Reached after a stop as well, so the canvas is closed on both ways out of the loop.
    canvas->close();
  } catch (const UiError& e) {
    throw StartupAudioError(std::string("Failed to write to audio canvas: ") + e.what());
  }
}

void play_file_pure_tessik(const std::filesystem::path& path, std::stop_token stop) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_sound_file(path);
  } catch (const std::system_error& e) {
    throw StartupAudioError("Failed to read audio file: " + e.code().message());
  } catch (const DecodeError& e) {
    throw StartupAudioError(e.what());
  }
  DecodedSound sound;
  try {
    sound = decode_audio(bytes);
  } catch (const DecodeError& e) {
    throw StartupAudioError(e.what());
  }
  play_audio_pure_tessik(sound.samples, sound.sample_rate, std::move(stop));
}

std::filesystem::path write_signature_file(std::span<const float> signature) {
  const auto dir = core::platform_dirs::data_dir() / "orvane";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A directory that already exists sets no error here.
  if (ec) throw std::system_error(ec, dir.string());
  ::chmod(dir.c_str(), 0700);
  const auto path = dir / "orvane_signature.wav";
  render::write_wav_file(path, signature, {render::kToneRate, 1});
  return path;
}

// Gives a path only when the tone could not be played and its file was written; a tone cut short
// by a stop throws nothing and so leaves no file.
std::optional<std::filesystem::path> StartupAudio::run_sequence(std::stop_token stop) const {
  std::optional<std::filesystem::path> written;
  if (play_signature_ && !stop.stop_requested()) {
    const auto tone = generate_signature_tone();
    try {
      play_audio_pure_tessik(tone, 44100, stop);
    } catch (const StartupAudioError& e) {
      log::warn(kTarget, "⚠️ Pure Tessik audio failed: {}, writing to disk as fallback", e.what());
      try {
        written = write_signature_file(tone);
        log::info(kTarget, "🎵 Signature tone exported to \"{}\"", written->string());
      } catch (const std::exception& w) {
        log::warn(kTarget, "Failed to write signature tone: {}", w.what());
      }
    }
  }
  if (play_music_ && !stop.stop_requested()) {
    if (external_music_) {
      log::info(kTarget, "🎵 Playing external startup music: {}", external_music_->string());
      try {
        play_file_pure_tessik(*external_music_, stop);
        log::info(kTarget, "External startup music played successfully");
      } catch (const StartupAudioError& e) {
        log::warn(kTarget, "⚠️ Failed to play external music: {}", e.what());
      }
    } else {
      log::info(kTarget, "🎵 No startup music available (signature tone only)");
    }
  }
  log::info(kTarget, "✨ Startup audio sequence complete");
  return written;
}

// The caller must keep the returned thread: destroying a jthread requests a stop and joins it.
// With both parts switched off the result owns no thread.
std::jthread StartupAudio::play() const {
  if (!play_signature_ && !play_music_) return {};
  log::info(kTarget, "🎵 Starting Orvane startup audio...");
  try {
    // The thread works on its own copy, so this object may be destroyed while the sound is still
    // playing.
    return std::jthread([copy = *this](std::stop_token stop) {
      core::name_this_thread("orvane-chime");
      copy.run_sequence(std::move(stop));
    });
  } catch (const std::system_error& e) {
    log::error(kTarget, "Startup audio thread did not start: {}", e.what());
    return {};
  }
}

}  // namespace orvane::audio
