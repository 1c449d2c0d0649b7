/*
 * Plays mono float sounds to an ALSA device or into a WAV file, both behind PcmOutput. A device
 * string is parsed into a DeviceSpec, PcmOutput::open makes the output, and Player queues sounds
 * that a single thread writes one after another, without holding the queue's lock. The first sound
 * fixes an output's rate; later ones at another rate are resampled, and mono is doubled to 16-bit
 * stereo. WAV outputs on the same path share one recording, which is put in place when the last of
 * them closes.
 */
#include "orvane/audio/player.hpp"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <system_error>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/audio/error.hpp"
#include "orvane/core/base/fd_write.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/config/config_types.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/render/wav_writer.hpp"

namespace orvane::audio {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane::audio::player";

// alsa-lib speaks on standard error unless told otherwise; its words go to the log instead.
void alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  log::debug("orvane::audio::alsa", "{}:{} {}: {}{}", file ? file : "", line, function ? function : "", text,
             err ? std::string(" (") + snd_strerror(err) + ")" : std::string());
}

// The handler is set for the whole process, so once is enough. It is set before the first open
// here so that the messages of a failed open reach the log as well.
void route_alsa_messages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&alsa_message); });
}

// Interleaves each sample with itself: a, b becomes a, a, b, b.
std::vector<std::int16_t> stereo_frames(std::span<const float> mono) {
  std::vector<std::int16_t> out(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = render::wav_sample(mono[i]);
  return out;
}

// Owns one ALSA playback handle. A null handle means closed; a rate of zero means the hardware
// parameters are not set yet.
class AlsaOutput final : public PcmOutput {
 public:
  explicit AlsaOutput(std::string name) : name_(std::move(name)) {
    route_alsa_messages();
    const int rc = snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
      pcm_ = nullptr;
      throw UiError::audio(AudioError::DirectDeviceUnavailable, name_ + ": " + snd_strerror(rc));
    }
  }
  // Closes without draining, so sound still in the device's buffer may be cut off unless close ran
  // first.
  ~AlsaOutput() override {
    if (pcm_) snd_pcm_close(pcm_);
  }
  void write(std::span<const float> mono, std::uint32_t rate) override {
    if (!pcm_) throw UiError::audio(AudioError::DirectDeviceUnavailable, name_ + ": closed");
    if (rate_ == 0) {
      // Two channels at the first sound's rate, with ALSA's own resampling allowed and a latency
      // of 200000 microseconds, or 0.2 s.
      const int rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, 200000);
      if (rc < 0) throw UiError::audio(AudioError::DirectDeviceUnavailable, name_ + ": " + snd_strerror(rc));
      // Stored only after the setup succeeded, so a failed one is tried again by the next write.
      rate_ = rate;
    }
    // Declared outside the branch because mono points into it until the frames are made.
    std::vector<float> resampled;
    if (rate != rate_) {
      resampled = resample_linear(mono, rate, rate_);
      mono = resampled;
    }
    const auto frames = stereo_frames(mono);
    std::size_t done = 0;
    const std::size_t total = frames.size() / 2;
    while (done < total) {
      // ALSA counts frames while the vector holds two values per frame, hence the doubled offset.
      // If 300 of 480 frames are taken, the next call starts at element 600 with 180 frames left.
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames.data() + 2 * done, total - done);
      if (n < 0) {
        // An underrun or a suspend is recovered once; anything else fails the write.
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0)
          throw UiError::io(fmt::format("{}: {}", name_, snd_strerror(static_cast<int>(n))));
        // done has not moved, so the same frames are offered again after the recovery.
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  void close() override {
    if (!pcm_) return;
    // Waits until the buffered sound has played. Without parameters nothing was written, so there
    // is nothing to drain.
    if (rate_ != 0) snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

 private:
  std::string name_;
  snd_pcm_t* pcm_ = nullptr;
  std::uint32_t rate_ = 0;
};

// Must be called before anything else can change errno, which is why callers keep its text before
// they close or unlink.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

using core::write_all;

// Everything this process plays to one WAV path, in the order it was played: the canvas of the
// start-up chime and the player after it append to the same recording. It streams to a temporary
// file beside the path and is placed whole when its last opener closes; an opener after that
// takes the placed file back under a temporary name and goes on where it ended.
class WavRecording {
 public:
  static constexpr std::size_t kFrameBytes = 4;  // 16-bit stereo
  // The RIFF sizes are 32 bits: the only bound besides the disk.
  static constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 36) / kFrameBytes;

  // Returns the one recording for this path and counts the caller as an opener; each attach needs
  // one detach. The registry keeps its own reference, so the rate, length and file identity
  // outlast the last opener and a later one can continue the file.
  static std::shared_ptr<WavRecording> attach(const std::filesystem::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<WavRecording>> registry;
    std::error_code ec;
    // Different spellings share a key: /tmp/a/../x.wav and /tmp/x.wav are one recording. Symlinks
    // are not resolved. If the absolute path cannot be had, the path is used as given.
    auto key = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) key = path;
    std::lock_guard lock(registry_mutex);
    auto& r = registry[key.string()];
    if (!r) r = std::shared_ptr<WavRecording>(new WavRecording(path));
    // The recording's lock is taken inside the registry's. write and detach take only the
    // recording's own, so the two are never taken in the opposite order.
    std::lock_guard own(r->mutex_);
    ++r->openers_;
    return r;
  }

  void write(std::span<const float> mono, std::uint32_t rate) {
    std::lock_guard lock(mutex_);
    // The first accepted rate stays for the life of the recording, even when a new file is started
    // later.
    if (rate_ == 0) {
      if (auto why = render::check_wav({rate, 2})) throw fail(*why);
      rate_ = rate;
    }
    std::vector<float> resampled;
    if (rate != rate_) {
      resampled = resample_linear(mono, rate, rate_);
      mono = resampled;
    }
    // Resampling can leave nothing: one sample from 48000 to 8000 Hz gives 0.17, cut to 0. No file
    // is created for it.
    if (mono.empty()) return;
    // A sound that does not fit is refused whole. The limit works out at 1073741814 frames, about
    // 6.2 hours at 48000 Hz.
    if (frames_ + mono.size() > kMaxFrames)
      throw fail(fmt::format("recording full: a WAV file holds at most {} frames", kMaxFrames));
    // The file is made only now, so an opener that never plays anything leaves an existing file
    // alone.
    open_for_writing();
    const auto frames = stereo_frames(mono);
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    if (!write_all(fd_, frames.data(), frames.size() * sizeof(std::int16_t))) {
      // Saved first, because the calls that cut the file back can change errno.
      const std::string why = errno_text();
      // Cut back to the last whole sound, so that what was recorded stays readable.
      if (::ftruncate(fd_, static_cast<off_t>(44 + frames_ * kFrameBytes)) != 0 ||
          ::lseek(fd_, 0, SEEK_END) < 0)
        drop();
      throw fail("cannot write: " + why);
    }
    // Counts only sounds written whole; the cut after a failed write and the final header both
    // rely on it.
    frames_ += mono.size();
  }

  /// One opener is done; the last one places the file.
  void detach() {
    std::lock_guard lock(mutex_);
    if (openers_ > 0) --openers_;
    // With no descriptor open, nothing was written since the last placing and the placed file
    // stays as it is. A failure in place is thrown to the closing output.
    if (openers_ == 0 && fd_ >= 0) place();
  }

 private:
  explicit WavRecording(std::filesystem::path target) : target_(std::move(target)) {}

  UiError fail(const std::string& why) const { return UiError::io("wav:" + target_.string() + ": " + why); }

  // Makes sure a temporary file is open and positioned at its end. It carries on with the placed
  // file if that is possible and otherwise starts a new one.
  void open_for_writing() {
    if (fd_ >= 0) return;
    if (placed_ && resume()) return;
    // The temporary file sits beside the target so that the later rename stays within one
    // filesystem and replaces the target in a single step.
    std::string tmpl = target_.string() + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // 0600
    if (fd < 0) throw fail("cannot create a file beside it: " + errno_text());
    // A header for zero frames holds the first 44 bytes; place overwrites it once the length is
    // known.
    const auto h = render::wav_header({rate_, 2}, 0);
    if (!write_all(fd, h.data(), h.size())) {
      const std::string why = errno_text();
      ::close(fd);
      ::unlink(tmpl.c_str());
      throw fail("cannot write: " + why);
    }
    // The members change only after the header is written, so a failure above leaves no file half
    // registered.
    fd_ = fd;
    temp_ = std::move(tmpl);
    frames_ = 0;
    placed_ = false;
  }

  // The placed file, if it is still the one written here, goes back under a temporary name.
  bool resume() {
    // Cleared before trying, so a failed attempt is not repeated and the next file starts from
    // zero frames.
    placed_ = false;
    const int fd = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    std::string tmpl = target_.string() + ".XXXXXX";
    // Device, inode and exact size must match what was placed: 1000 frames mean 44 + 4000 = 4044
    // bytes. Only then is an empty temporary file made, to reserve a unique name.
    const int slot = ::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_ &&
                             static_cast<std::uint64_t>(st.st_size) == 44 + frames_ * kFrameBytes
                         ? ::mkostemp(tmpl.data(), O_CLOEXEC)
                         : -1;
    // The rename puts the placed file over the reserved name, so the target path is absent until
    // the recording is placed again. Seeking to the end makes new sound follow the old.
    if (slot < 0 || ::rename(target_.c_str(), tmpl.c_str()) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
      if (slot >= 0) {
        ::close(slot);
        ::unlink(tmpl.c_str());
      }
      ::close(fd);
      log::info(kTarget, "wav:{}: the file was replaced since it was placed; a new recording starts", target_.string());
      return false;
    }
    ::close(slot);
    // The descriptor follows the file through the rename, so writing continues on it under the
    // temporary name.
    fd_ = fd;
    temp_ = std::move(tmpl);
    return true;
  }

  // Completes the header, flushes the file and renames it to the target. Needs an open descriptor
  // and the lock held.
  void place() {
    const auto h = render::wav_header({rate_, 2}, frames_);
    struct stat st {};
    // pwrite fills in the header at offset 0. The flush comes before the rename, so that the
    // target name does not appear ahead of the data on disk.
    const bool ok = ::pwrite(fd_, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size()) && ::fsync(fd_) == 0 &&
                    ::fstat(fd_, &st) == 0;
    const std::string why = errno_text();
    // close stands first in the condition so that it runs even when an earlier step failed.
    if (::close(fd_) != 0 || !ok) {
      fd_ = -1;
      ::unlink(temp_.c_str());
      throw fail("cannot write: " + why);
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      // Taken before the unlink can change errno.
      const std::string rename_why = errno_text();
      ::unlink(temp_.c_str());
      throw fail("cannot rename into place: " + rename_why);
    }
    // Remembered so that resume can tell this very file from one put there by someone else.
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    placed_ = true;
    std::filesystem::path dir = target_.parent_path();
    // A bare file name has no parent path, so the current directory is the one to flush. Flushing
    // the directory makes the rename itself last; if it cannot be opened, the recording still
    // counts as placed.
    if (dir.empty()) dir = ".";
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }

  // Gives up the temporary file when it could not be cut back after a failed write. The next write
  // then starts a new file with no frames.
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    frames_ = 0;
  }

  std::mutex mutex_;
  std::filesystem::path target_;
  std::string temp_;
  // Negative while no temporary file is open.
  int fd_ = -1;
  int openers_ = 0;
  std::uint32_t rate_ = 0;
  // The length of the open temporary file or, once placed, of the placed one, which resume
  // compares with the size on disk.
  std::uint64_t frames_ = 0;
  // True from a successful placing until the next attempt to resume.
  bool placed_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// One opener of a shared recording. Holding the pointer means being counted, and giving it up goes
// with exactly one detach.
class WavOutput final : public PcmOutput {
 public:
  explicit WavOutput(std::filesystem::path path) : path_(std::move(path)) {
    // The directory must exist; the file appears whole on close.
    std::error_code ec;
    const auto dir = path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
    if (!std::filesystem::is_directory(dir, ec))
      throw UiError::audio(AudioError::DirectDeviceUnavailable, "wav:" + path_.string() + ": no such directory");
    // Attached last, so a constructor that throws over a missing directory has not been counted as
    // an opener.
    recording_ = WavRecording::attach(path_);
  }
  ~WavOutput() override {
    // A destructor must not throw, but closing the last opener places the file and can fail, so
    // the error is only logged.
    try {
      close();
    } catch (const UiError& e) {
      log::warn(kTarget, "⚠️ Audio device did not close cleanly: {}", e.what());
    }
  }
  void write(std::span<const float> mono, std::uint32_t rate) override {
    if (!recording_) throw UiError::io("wav:" + path_.string() + ": closed");
    recording_->write(mono, rate);
  }
  void close() override {
    // The pointer is emptied before detach, so a second close, or the destructor after a close,
    // does not count down twice.
    if (auto r = std::move(recording_)) r->detach();
  }

 private:
  std::filesystem::path path_;
  std::shared_ptr<WavRecording> recording_;
};

}  // namespace

// Translates a playback node's path into an ALSA name: /dev/snd/pcmC0D3p becomes plughw:0,3. Other
// forms give nullopt.
std::optional<std::string> alsa_name_for_path(std::string_view path) {
  constexpr std::string_view prefix = "/dev/snd/pcmC";
  if (path.substr(0, prefix.size()) != prefix || path.empty() || path.back() != 'p') return std::nullopt;
  // The prefix ends in C and the path in p, so the path is at least one character longer and the
  // length cannot wrap.
  const std::string_view rest = path.substr(prefix.size(), path.size() - prefix.size() - 1);
  const auto d = rest.find('D');
  // Both numbers must be present; the digit test below would let an empty one through.
  if (d == std::string_view::npos || d == 0 || d + 1 == rest.size()) return std::nullopt;
  const auto digits = [](std::string_view s) {
    return s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(rest.substr(0, d)) || !digits(rest.substr(d + 1))) return std::nullopt;
  return fmt::format("plughw:{},{}", rest.substr(0, d), rest.substr(d + 1));
}

// The two special forms are taken first, then device node paths; other text is passed on as an
// ALSA name.
DeviceSpec parse_device(std::string_view text) {
  if (text == "none") return {DeviceSpec::Kind::None, ""};
  if (text.substr(0, 4) == "wav:") return {DeviceSpec::Kind::Wav, std::string(text.substr(4))};
  if (text.empty()) return {};
  if (auto name = alsa_name_for_path(text)) return {DeviceSpec::Kind::Alsa, *name};
  return {DeviceSpec::Kind::Alsa, std::string(text)};
}

// The environment variable wins, and the configuration is then not read at all. A configuration
// that cannot be read costs only a warning.
std::string device_setting() {
  if (auto v = core::env::var("ORVANE_AUDIO_DEVICE")) return *v;
  try {
    return core::Config::from_env().audio.device;
  } catch (const std::exception& e) {
    log::warn(kTarget, "⚠️ Configuration not read, audio device \"default\": {}", e.what());
    return "default";
  }
}

// Linear interpolation between neighbouring samples. Four samples from 8000 to 16000 Hz give 8
// with a step of 0.5: output 3 sits at 1.5, halfway between samples 1 and 2.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from, std::uint32_t to) {
  // Equal rates need no work, and a zero rate would be a division by zero; both return a plain
  // copy.
  if (from == to || from == 0 || to == 0 || samples.empty()) return {samples.begin(), samples.end()};
  const auto n = static_cast<std::size_t>(static_cast<double>(samples.size()) * to / from);
  std::vector<float> out(n);
  const double step = static_cast<double>(from) / to;
  for (std::size_t i = 0; i < n; ++i) {
    const double at = static_cast<double>(i) * step;
    const auto k = static_cast<std::size_t>(at);
    const double f = at - static_cast<double>(k);
    const float a = samples[std::min(k, samples.size() - 1)];
    // Past the last sample the neighbour is the last one itself: in the same example output 7 sits
    // at 3.5 and repeats sample 3.
    const float b = samples[std::min(k + 1, samples.size() - 1)];
    out[i] = static_cast<float>(a + (b - a) * f);
  }
  return out;
}

std::unique_ptr<PcmOutput> PcmOutput::open(const DeviceSpec& spec) {
  switch (spec.kind) {
    case DeviceSpec::Kind::None: throw UiError::audio(AudioError::DirectDeviceUnavailable, "audio device is \"none\"");
    case DeviceSpec::Kind::Wav: return std::make_unique<WavOutput>(spec.name);
    case DeviceSpec::Kind::Alsa: break;
  }
  return std::make_unique<AlsaOutput>(spec.name);
}

Player::Player(const DeviceSpec& spec) : Player(PcmOutput::open(spec)) {}

Player::Player(std::unique_ptr<PcmOutput> out) : out_(std::move(out)) {
  // Started in the body, when all members are initialised, because run uses the queue, the lock
  // and the output at once.
  thread_ = std::thread([this] {
    core::name_this_thread("orvane-player");
    run();
  });
}

Player::~Player() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the thread cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  changed_.notify_all();
  // The thread plays out the queue before it ends, so this can take as long as the queued sound.
  // The output is closed only afterwards, when no other thread uses it.
  thread_.join();
  try {
    out_->close();
  } catch (const UiError& e) {
    log::warn(kTarget, "⚠️ Audio device did not close cleanly: {}", e.what());
  }
}

// The caller must hold the lock. Rates are never zero here because submit does not queue such
// sounds, and the sound being written no longer counts.
double Player::queued_seconds() const {
  double s = 0;
  for (const auto& sound : queue_) s += static_cast<double>(sound.samples.size()) / sound.rate;
  return s;
}

bool Player::submit(std::vector<float> mono, std::uint32_t rate) {
  // With nothing to play the call succeeds and is not counted as a drop.
  if (rate == 0 || mono.empty()) return true;
  const double seconds = static_cast<double>(mono.size()) / rate;
  std::unique_lock lock(mutex_);
  if (seconds > kMaxQueuedSeconds) {
    // Longer than the queue: in one-second pieces, each waiting for room.
    const std::size_t piece = rate;
    for (std::size_t at = 0; at < mono.size(); at += piece) {
      // Each piece waits for a full second of room, even a shorter last one. The wait releases the
      // lock, so sounds from other threads can land between the pieces.
      changed_.wait(lock, [&] { return stop_ || queued_seconds() + 1.0 <= kMaxQueuedSeconds; });
      // Pieces queued before the stop are still played.
      if (stop_) return false;
      queue_.push_back({std::vector<float>(mono.begin() + static_cast<std::ptrdiff_t>(at),
                                           mono.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, mono.size()))),
                        rate});
      changed_.notify_all();
    }
    drop_streak_ = false;
    return true;
  }
  // A sound short enough for the queue never waits: if there is no room now, it is dropped whole
  // and counted.
  if (queued_seconds() + seconds > kMaxQueuedSeconds) {
    ++dropped_;
    if (!drop_streak_) {
      drop_streak_ = true;
      log::warn(kTarget, "⚠️ Audio queue full ({} s): dropping sounds until it has room", kMaxQueuedSeconds);
    }
    return false;
  }
  drop_streak_ = false;
  queue_.push_back({std::move(mono), rate});
  changed_.notify_all();
  return true;
}

// An empty queue is not enough, since the last sound may still be on its way to the device.
// Returns false if the limit passes first. A device may still hold buffered sound after this
// returns true.
bool Player::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return queue_.empty() && !writing_; });
}

std::uint64_t Player::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// Counts sounds taken from the queue and finished, including those whose write failed.
std::uint64_t Player::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

void Player::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A stop alone does not end the loop while sounds remain; they are played first.
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, everything played
    Sound sound = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the removal, so wait_idle cannot see an empty queue while this
    // sound is still to be written.
    writing_ = true;
    // Writing can block for as long as the device needs, so the lock is released and submit can go
    // on queueing.
    lock.unlock();
    try {
      out_->write(sound.samples, sound.rate);
      write_failing_ = false;
    } catch (const UiError& e) {
      // One line per streak: a full WAV refuses every later sound alike.
      if (!write_failing_) log::warn(kTarget, "⚠️ Audio device write failed: {}", e.what());
      write_failing_ = true;
    }
    lock.lock();
    writing_ = false;
    ++played_;
    // Wakes both a submit waiting for room and a wait_idle waiting for the end.
    changed_.notify_all();
  }
}

}  // namespace orvane::audio
