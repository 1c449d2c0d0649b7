/*
 * Makes or decodes sounds on the caller's thread and hands them through a bounded queue to one
 * worker thread, which plays them in order on an AudioManager. The manager takes one caller at a
 * time, so once the worker runs it alone touches it; after each sound it copies the backend state
 * out for the getters. mutex_ guards the queue, the master setting and those copies, while
 * mix_mutex_ guards the kept mix and the count of tones made. The two are not held together, which
 * leaves no lock order to keep.
 */
#include "orvane/audio/audio_system.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/audio/decoder.hpp"
#include "orvane/audio/error.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/render/wav_writer.hpp"

namespace orvane::audio {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane::audio::system";
constexpr float kToneVolume = 0.3f;

// A tone or mix is refused before its samples are made, at the bound of a synthesized soundscape.
std::optional<std::string> over_length(double duration) {
  const double frames = std::floor(duration * render::kToneRate);
  if (frames > static_cast<double>(render::kMaxWavFrames))
    return fmt::format("{} s is {:.0f} frames, more than {}", duration, frames, render::kMaxWavFrames);
  return std::nullopt;
}
}  // namespace

AudioSystemV2::AudioSystemV2(AudioManager::Options options) {
  log::info(kTarget, "🎵 Initializing AudioSystemV2 (substrate-agnostic)...");
  try {
    manager_.emplace(AudioManager::init(std::move(options)));
    silent_ = manager_->silent();
    backends_ = manager_->available_backends();
    for (const auto& md : backends_)
      backends_text_.push_back(md.name + " (" + std::string(debug_name(md.backend_type)) + ")");
    log::info(kTarget, "✅ AudioSystemV2 initialized");
  } catch (const std::exception& e) {
    // No manager: silent mode, the program goes on.
    log::warn(kTarget, "⚠️ {}", audio_error_text(AudioError::AudioManagerInitFailed, e.what()));
    manager_.reset();
  }
  // Started last, so the worker sees a finished manager_. It runs without a manager too: sounds
  // are then taken and discarded, and wait_idle() still comes to an end.
  worker_ = std::thread([this] {
    core::name_this_thread("orvane-audio");
    run();
  });
}

AudioSystemV2::~AudioSystemV2() {
  {
    std::lock_guard lock(mutex_);
    // run() leaves its loop once the queue is empty, so sounds still waiting go to the manager
    // before join() returns.
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

bool AudioSystemV2::unheard() const {
  if (silent_) return true;
  std::lock_guard lock(mutex_);
  return !enabled_;
}

// The volume is applied to the samples here, so a later set_master() does not change sounds
// already waiting. While the master is off the sound is discarded, not held back.
void AudioSystemV2::enqueue(std::vector<float> samples, std::uint32_t rate, bool tone, std::size_t unmade) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  if (volume_ != 1.0f)
    for (float& s : samples) s *= volume_;
  if (queue_.size() >= kMaxQueuedSounds) {
    queue_.pop_front();
    log::warn(kTarget, "⚠️ Audio requests pile up: the oldest waiting sound is dropped");
  }
  queue_.push_back({std::move(samples), rate, tone, unmade});
  changed_.notify_all();
}

void AudioSystemV2::play(std::string_view name) {
  if (auto sound = render::UISounds::by_name(name)) enqueue(std::move(*sound), render::kToneRate, true);
  else play_tone(render::ToneWaveform::Sine, 440.0f, 0.1f);
}

void AudioSystemV2::play_tone(render::ToneWaveform waveform, float frequency, float duration) {
  if (auto why = over_length(duration)) {
    log::error(kTarget, "Failed to play tone: {}", *why);
    return;
  }
  // Nobody would hear it, so just its length is queued. If set_master() turns sound on before
  // enqueue() takes the lock, the entry is queued and play_unmade() gives a real backend that many
  // zeros.
  if (unheard()) return enqueue({}, render::kToneRate, true, render::tone_length(duration));
  {
    std::lock_guard lock(mix_mutex_);
    ++tones_made_;
  }
  enqueue(render::generate_tone(frequency, duration, waveform, kToneVolume), render::kToneRate, true);
}

void AudioSystemV2::play_samples(std::span<const float> samples, std::uint32_t sample_rate) {
  enqueue({samples.begin(), samples.end()}, sample_rate);
}

void AudioSystemV2::play_polyphonic(std::span<const Tone> tones, double duration) {
  if (tones.empty()) return;
  if (auto why = over_length(duration)) {
    log::error(kTarget, "Failed to play tone: {}", *why);
    return;
  }
  if (unheard()) return enqueue({}, render::kToneRate, true, render::tone_length(static_cast<float>(duration)));
  // Held through the synthesis, so a second caller with the same chord waits and then finds it
  // kept.
  std::unique_lock lock(mix_mutex_);
  // The four-iterator form compares lengths too. An empty mix_tones_ therefore matches nothing
  // here, since tones is not empty.
  if (duration == mix_duration_ && std::equal(tones.begin(), tones.end(), mix_tones_.begin(), mix_tones_.end())) {
    // A copy, because enqueue() scales its samples in place and the kept mix must stay at full
    // volume.
    std::vector<float> again = mix_;
    lock.unlock();
    return enqueue(std::move(again), render::kToneRate, true);
  }
  double sum = 0;
  for (const auto& t : tones) sum += std::fabs(static_cast<double>(t.amplitude));
  // Keeps the sum of the parts within ±1. Amplitudes 0.8, 0.6 and 0.6 add up to 2.0, so scale is
  // 0.5 and the parts become 0.4, 0.3 and 0.3; a sum of 1.0 or less is left as it is.
  const float scale = sum > 1.0 ? static_cast<float>(1.0 / sum) : 1.0f;
  std::vector<float> mix;
  for (const auto& t : tones) {
    const auto part = render::generate_tone(static_cast<float>(t.frequency), static_cast<float>(duration), t.waveform,
                                            t.amplitude * scale);
    if (mix.size() < part.size()) mix.resize(part.size(), 0.0f);
    for (std::size_t i = 0; i < part.size(); ++i) mix[i] += part[i];
  }
  ++tones_made_;
  // Noise differs at each making: such a mix is not kept.
  const bool noisy = std::any_of(tones.begin(), tones.end(), [](const Tone& t) { return t.waveform == render::ToneWaveform::Noise; });
  if (noisy) {
    // Clearing the tones is enough to retire the mix kept before.
    mix_tones_.clear();
  } else {
    mix_tones_.assign(tones.begin(), tones.end());
    mix_duration_ = duration;
    mix_ = mix;
  }
  lock.unlock();
  enqueue(std::move(mix), render::kToneRate, true);
}

// Reads and decodes on the caller, so a bad file reaches it as a UiError, whereas playback
// failures later are just logged by the worker.
void AudioSystemV2::play_file(const std::filesystem::path& path) {
  log::info(kTarget, "🎵 Playing file: {}", path.string());
  DecodedSound sound;
  try {
    sound = decode_audio_file(path);
  } catch (const std::system_error& e) {
    throw UiError::io(e.code().message() + ": " + path.string());
  } catch (const DecodeError& e) {
    throw UiError::decode(e.what());
  }
  enqueue(std::move(sound.samples), sound.sample_rate);
}

void AudioSystemV2::set_master(bool enabled, float volume) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  // NaN is replaced first because std::clamp would hand it back unchanged, and it would then spoil
  // each sample it multiplies.
  volume_ = std::clamp(std::isnan(volume) ? 0.0f : volume, 0.0f, 1.0f);
}

std::vector<std::string> AudioSystemV2::available_backends() const {
  std::lock_guard lock(mutex_);
  return backends_text_;
}

std::optional<std::string> AudioSystemV2::active_backend() const {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  return active_->name;
}

std::vector<BackendMetadata> AudioSystemV2::backend_metadata() const {
  std::lock_guard lock(mutex_);
  return backends_;
}

std::optional<BackendMetadata> AudioSystemV2::active_backend_metadata() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::uint64_t AudioSystemV2::tones_made() const {
  std::lock_guard lock(mix_mutex_);
  return tones_made_;
}

// Unlike active_, this keeps the last known name when a later sound leaves no backend active.
std::string AudioSystemV2::last_backend() const {
  std::lock_guard lock(mutex_);
  return last_backend_;
}

bool AudioSystemV2::wait_idle(std::chrono::milliseconds limit) {
  // One deadline covers both waits: with a limit of 500 ms, a queue that takes 200 ms to empty
  // leaves the player about 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::shared_ptr<Player> player;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return queue_.empty() && !busy_; })) return false;
    player = player_;
  }
  // The worker is idle; what the player still holds plays out.
  if (!player) return true;
  return player->wait_idle(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

void AudioSystemV2::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Reached with an empty queue only when stop_ is set.
    if (queue_.empty()) return;
    Sound sound = std::move(queue_.front());
    queue_.pop_front();
    // Set before the lock is released; otherwise wait_idle() could see an empty queue while this
    // sound is still being played.
    busy_ = true;
    lock.unlock();
    std::optional<BackendMetadata> active;
    std::shared_ptr<Player> player;
    if (manager_) {
      try {
        if (sound.unmade > 0) manager_->play_unmade(sound.unmade, sound.rate);
        else manager_->play_samples(sound.samples, sound.rate);
      } catch (const UiError& e) {
        if (sound.tone) log::error(kTarget, "Failed to play tone: {}", e.what());
        else log::error(kTarget, "Failed to play samples: {}", e.what());
      }
      active = manager_->active_backend_metadata();
      // Looked up after each sound, since the software backend opens its player when it is first
      // selected.
      for (auto& b : manager_->backends())
        if (auto* sw = std::get_if<SoftwareBackend>(&b)) player = sw->shared_player();
    }
    lock.lock();
    player_ = std::move(player);
    active_ = active;
    if (active) last_backend_ = active->name;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace orvane::audio
