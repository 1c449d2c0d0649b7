#pragma once
// The audio facade for threads that never wait: every call queues its sound and returns at
// once; one worker thread owns the manager and plays the queue in order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/audio/backends.hpp"
#include "orvane/render/tones.hpp"

namespace orvane::audio {

struct Tone {
  double frequency = 0;
  float amplitude = 0;
  render::ToneWaveform waveform = render::ToneWaveform::Sine;
  bool operator==(const Tone&) const = default;
};

class AudioSystemV2 {
 public:
  /// Sounds waiting beyond this many are dropped, oldest first.
  static constexpr std::size_t kMaxQueuedSounds = 64;

  /// Discovers the backends (bounded); never fails: without any it plays nothing.
  explicit AudioSystemV2(AudioManager::Options options = {});
  /// Finishes the queued sounds, then stops.
  ~AudioSystemV2();
  AudioSystemV2(const AudioSystemV2&) = delete;
  AudioSystemV2& operator=(const AudioSystemV2&) = delete;

  /// The interface sound of that name; any other name plays the beep (440 Hz sine, 0.1 s).
  void play(std::string_view name);
  /// A tone (or mix) longer than a synthesized soundscape may be is refused with an error line.
  /// Where nothing is heard (only the silent backend, or none) or the master is off, no tone
  /// or mix is made: the silent backend takes the sound by its length alone.
  void play_tone(render::ToneWaveform waveform, float frequency, float duration);
  void play_samples(std::span<const float> samples, std::uint32_t sample_rate);
  /// All tones mixed at their amplitudes, scaled down when the amplitudes sum above 1. The same
  /// tones for as long as the last mix are played from that mix, not made again.
  void play_polyphonic(std::span<const Tone> tones, double duration);
  /// Decodes on the caller (throws UiError: Io, AudioDecode), then queues at the file's rate.
  void play_file(const std::filesystem::path& path);
  /// Scales every later sound by `volume` (0..1); disabled plays nothing.
  void set_master(bool enabled, float volume);

  /// "<name> (<type>)" per backend.
  std::vector<std::string> available_backends() const;
  std::optional<std::string> active_backend() const;
  /// The backends found, in priority order, and the one the last sound went through (none
  /// before any sound was played).
  std::vector<BackendMetadata> backend_metadata() const;
  std::optional<BackendMetadata> active_backend_metadata() const;
  /// Waits (at most `limit`) until the queue is played out; false when the limit passed.
  bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(30));
  /// The backend that played the last sound ("" before any).
  std::string last_backend() const;
  /// Tones and mixes synthesized so far.
  std::uint64_t tones_made() const;

 private:
  struct Sound {
    std::vector<float> samples;
    std::uint32_t rate;
    bool tone;  // names the failure "tone" rather than "samples"
    std::size_t unmade;  // the length of a tone not made, since nothing would hear it
  };
  void enqueue(std::vector<float> samples, std::uint32_t rate, bool tone = false, std::size_t unmade = 0);
  /// Nothing made now would be heard: the backends are silent or the master is off.
  bool unheard() const;
  void run();

  bool silent_ = true;  // no backend but the silent one (or no manager)
  mutable std::mutex mix_mutex_;
  std::vector<Tone> mix_tones_;  // what `mix_` sounds, and for how long
  double mix_duration_ = 0;
  std::vector<float> mix_;
  std::uint64_t tones_made_ = 0;

  std::optional<AudioManager> manager_;  // touched by the worker only, after construction
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Sound> queue_;
  bool busy_ = false;
  bool stop_ = false;
  bool enabled_ = true;
  float volume_ = 1.0f;
  std::vector<std::string> backends_text_;
  std::vector<BackendMetadata> backends_;
  std::optional<BackendMetadata> active_;
  std::string last_backend_;
  std::shared_ptr<Player> player_;  // the software backend's, once the worker opened it
  std::thread worker_;
};

}  // namespace orvane::audio
