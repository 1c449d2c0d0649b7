#pragma once
// Sound output: the device setting, one device written as 16-bit stereo (each mono sample on
// both channels), and the player thread that owns a device and plays queued sounds in order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::audio {

/// Where sound goes: an ALSA PCM by name, a WAV file of everything played, or nowhere.
struct DeviceSpec {
  enum class Kind : std::uint8_t { Alsa, Wav, None };
  Kind kind = Kind::Alsa;
  std::string name = "default";  // the PCM name or the WAV path
  bool operator==(const DeviceSpec&) const = default;
};

/// "none", "wav:PATH", a device file /dev/snd/pcmC{c}D{d}p (as "plughw:c,d"), else a PCM name
/// ("" is "default").
DeviceSpec parse_device(std::string_view text);
/// ORVANE_AUDIO_DEVICE, else `audio.device` of the configuration, else "default".
std::string device_setting();
/// "plughw:c,d" for /dev/snd/pcmC{c}D{d}p; nothing for any other path.
std::optional<std::string> alsa_name_for_path(std::string_view path);
/// Linear interpolation from one rate to another (the same list when they are equal).
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from, std::uint32_t to);

/// One open device, written by one thread at a time. The first write fixes its rate; later
/// sounds at another rate are resampled to it.
class PcmOutput {
 public:
  /// Throws UiError (DirectDeviceUnavailable) when the device cannot be opened ("none" never is).
  static std::unique_ptr<PcmOutput> open(const DeviceSpec& spec);
  virtual ~PcmOutput() = default;
  /// Blocks until the device took every sample; throws UiError on failure.
  virtual void write(std::span<const float> mono, std::uint32_t rate) = 0;
  /// Plays out what is buffered and closes (a WAV file is renamed into place). Throws UiError.
  virtual void close() = 0;
};

/// The player thread and its queue of at most `kMaxQueuedSeconds` of sound.
class Player {
 public:
  static constexpr double kMaxQueuedSeconds = 5.0;

  /// Opens the device on the caller (throws UiError as PcmOutput::open), then starts the thread.
  explicit Player(const DeviceSpec& spec);
  /// Over an output already open.
  explicit Player(std::unique_ptr<PcmOutput> out);
  /// Plays what is queued, closes the device and ends the thread.
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  /// Queues a sound and returns at once; false when it does not fit beside what is queued (one
  /// WARN per streak of such drops). A sound longer than the queue is fed in pieces, the caller
  /// waiting for room.
  bool submit(std::vector<float> mono, std::uint32_t rate);
  /// Waits (at most `limit`) until everything queued was written; false when the limit passed.
  bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::uint64_t dropped() const;
  std::uint64_t played() const;

 private:
  struct Sound {
    std::vector<float> samples;
    std::uint32_t rate;
  };
  void run();
  double queued_seconds() const;  // under mutex_

  std::unique_ptr<PcmOutput> out_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Sound> queue_;
  bool writing_ = false;
  bool stop_ = false;
  bool drop_streak_ = false;
  bool write_failing_ = false;  // worker only
  std::uint64_t dropped_ = 0;
  std::uint64_t played_ = 0;
  std::thread thread_;
};

}  // namespace orvane::audio
