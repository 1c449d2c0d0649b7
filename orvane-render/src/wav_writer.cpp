/*
 * Encodes float samples as 16-bit PCM WAV, in memory or into a file. A WavWriter starts with a
 * header for zero frames, write converts and appends samples, and finish puts a header with the
 * real frame count over the first 44 bytes. In file mode the data goes to a temporary file beside
 * the target, which is renamed to the target near the end of finish. An I/O failure before that
 * removes the temporary file, and later writes throw.
 */
#include "orvane/render/wav_writer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include "orvane/core/base/fd_write.hpp"

namespace orvane::render {

namespace {

constexpr std::size_t kHead = 44;

void set_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void set_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

using core::write_all;

}  // namespace

std::array<std::uint8_t, 44> wav_header(WavFormat f, std::uint64_t frames) {
  // Within kMaxWavFrames every size fits its 32 bits.
  const auto data = static_cast<std::uint32_t>(frames * f.channels * 2);
  std::array<std::uint8_t, kHead> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 plus the samples. Three stereo frames
  // have 12 data bytes and give 48.
  set_u32(p + 4, 36 + data);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  set_u32(p + 16, 16);
  set_u16(p + 20, 1);  // PCM
  set_u16(p + 22, f.channels);
  set_u32(p + 24, f.sample_rate);
  set_u32(p + 28, f.sample_rate * f.channels * 2);
  set_u16(p + 32, static_cast<std::uint16_t>(f.channels * 2));
  set_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  set_u32(p + 40, data);
  return h;
}

std::optional<std::string> check_wav(WavFormat f, std::uint64_t frames) {
  if (f.sample_rate < 1 || f.sample_rate > kMaxWavSampleRate)
    return fmt::format("sample rate {} outside 1..{} Hz", f.sample_rate, kMaxWavSampleRate);
  if (f.channels != 1 && f.channels != 2) return fmt::format("{} channels (1 or 2 are written)", f.channels);
  if (frames > kMaxWavFrames) return fmt::format("{} frames exceed {}", frames, kMaxWavFrames);
  return std::nullopt;
}

// Scaling by 32767 on both sides keeps the range symmetric: -1 gives -32767, and 0.5 gives 16383,
// cut from 16383.5. NaN is handled first because clamp would pass it on to the cast.
std::int16_t wav_sample(float x) {
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(std::trunc(std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0));
}

struct WavWriter::Impl {
  WavFormat format;
  std::uint64_t frames = 0;
  std::vector<std::uint8_t> bytes;  // the image in memory, or the chunk being written to the file
  bool to_file = false;
  bool finished = false;
  std::filesystem::path target;
  std::string temp;
  int fd = -1;

  // Closes and deletes the unfinished file. Both members are reset, so a second call, such as the
  // destructor's, does nothing; after a successful finish they are already empty.
  void drop_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty()) ::unlink(temp.c_str());
    temp.clear();
  }
  ~Impl() { drop_file(); }
};

WavWriter::WavWriter(WavFormat format) : impl_(std::make_unique<Impl>()) {
  if (auto why = check_wav(format)) throw WavError(*why);
  impl_->format = format;
  const auto h = wav_header(format, 0);
  impl_->bytes.assign(h.begin(), h.end());
}

WavWriter::WavWriter(const std::filesystem::path& path, WavFormat format) : impl_(std::make_unique<Impl>()) {
  if (auto why = check_wav(format)) throw WavError(*why);
  impl_->format = format;
  impl_->to_file = true;
  impl_->target = path;
  std::string tmpl = path.string() + ".XXXXXX";
  // The X's are replaced in place by a unique suffix. A name in the target's directory keeps the
  // later rename within one file system.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // 0600
  if (fd < 0) throw WavError(fmt::format("cannot create a file beside {}: {}", path.string(), errno_text()));
  impl_->fd = fd;
  impl_->temp = tmpl;
  const auto h = wav_header(format, 0);
  if (!write_all(fd, h.data(), h.size())) {
    // Read before drop_file, whose close and unlink may change errno.
    const std::string why = errno_text();
    impl_->drop_file();
    throw WavError(fmt::format("cannot write {}: {}", path.string(), why));
  }
}

WavWriter::~WavWriter() = default;
WavWriter::WavWriter(WavWriter&&) noexcept = default;
WavWriter& WavWriter::operator=(WavWriter&&) noexcept = default;

std::uint64_t WavWriter::frames() const { return impl_->frames; }
WavFormat WavWriter::format() const { return impl_->format; }

void WavWriter::write(std::span<const float> interleaved) {
  Impl& w = *impl_;
  if (w.finished) throw WavError("WAV already finished");
  if (w.to_file && w.fd < 0) throw WavError("WAV file failed earlier");
  if (interleaved.size() % w.format.channels != 0)
    throw WavError(fmt::format("{} samples are not whole frames of {} channels", interleaved.size(), w.format.channels));
  const std::uint64_t add = interleaved.size() / w.format.channels;
  // The new total is checked before anything changes, so a refused call leaves the earlier samples
  // and the count as they were.
  if (auto why = check_wav(w.format, w.frames + add)) throw WavError(*why);
  // In memory the samples go after what is there, header included; for a file the buffer holds one
  // chunk and is refilled at each call.
  const std::size_t start = w.to_file ? 0 : w.bytes.size();
  if (w.to_file) w.bytes.clear();
  w.bytes.resize(start + interleaved.size() * 2);
  std::uint8_t* p = w.bytes.data() + start;
  for (float x : interleaved) {
    set_u16(p, static_cast<std::uint16_t>(wav_sample(x)));
    p += 2;
  }
  if (w.to_file && !write_all(w.fd, w.bytes.data(), w.bytes.size())) {
    const std::string why = errno_text();
    w.drop_file();
    throw WavError(fmt::format("cannot write {}: {}", w.target.string(), why));
  }
  w.frames += add;
}

std::vector<std::uint8_t> WavWriter::finish() {
  Impl& w = *impl_;
  if (w.finished) throw WavError("WAV already finished");
  const auto h = wav_header(w.format, w.frames);
  if (!w.to_file) {
    w.finished = true;
    std::copy(h.begin(), h.end(), w.bytes.begin());
    return std::move(w.bytes);
  }
  if (w.fd < 0) throw WavError("WAV file failed earlier");
  const auto fail = [&](const char* what) {
    const std::string why = errno_text();
    w.drop_file();
    return WavError(fmt::format("cannot {} {}: {}", what, w.target.string(), why));
  };
  // The sync comes before the rename, so that after a crash the target name does not stand for
  // data that never reached the disk.
  if (::pwrite(w.fd, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size()) || ::fsync(w.fd) != 0) throw fail("write");
  if (::close(w.fd) != 0) {
    // The descriptor is given up even when close fails; closing it again in drop_file could hit a
    // number already reused.
    w.fd = -1;
    throw fail("write");
  }
  w.fd = -1;
  if (::rename(w.temp.c_str(), w.target.c_str()) != 0) throw fail("rename into");
  w.temp.clear();
  w.finished = true;
  std::filesystem::path dir = w.target.parent_path();
  // A bare file name has an empty parent path and lies in the current directory.
  if (dir.empty()) dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // the rename is done; a failed directory sync cannot undo it
    ::close(dfd);
  }
  return {};
}

std::vector<std::uint8_t> encode_wav(std::span<const float> interleaved, WavFormat format) {
  WavWriter w(format);
  w.write(interleaved);
  return w.finish();
}

// The max avoids dividing by zero channels, which check_wav then reports. If writing throws, the
// writer's destructor removes the temporary file.
void write_wav_file(const std::filesystem::path& path, std::span<const float> interleaved, WavFormat format) {
  // Refused before any file exists.
  if (auto why = check_wav(format, interleaved.size() / std::max<std::uint16_t>(format.channels, 1))) throw WavError(*why);
  WavWriter w(path, format);
  w.write(interleaved);
  w.finish();
}

}  // namespace orvane::render
