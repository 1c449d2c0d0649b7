/*
 * Turns the bytes of a sound file into mono float samples and their sample rate. decode_audio
 * checks the size and then chooses by the leading bytes: a RIFF WAVE file is walked chunk by chunk
 * here, MPEG audio goes through libmpg123. Both ways keep the first channel only and apply the
 * same length limit. Bad content is thrown as DecodeError, while a file that cannot be opened
 * gives a std::system_error.
 */
#include "orvane/audio/decoder.hpp"

#include <mpg123.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

namespace orvane::audio {

namespace {

// Little-endian read. The top byte is widened before its shift, because a byte of 128 or more
// shifted by 24 would not fit a signed int.
std::uint32_t u32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void check_length(std::size_t frames, std::uint32_t rate) {
  // The zero test comes first because the next check divides by the rate.
  if (rate == 0) throw DecodeError("No sample rate", "missing sample rate in codec params");
  if (static_cast<double>(frames) / rate > kMaxSoundFileSeconds)
    throw DecodeError("File too long", fmt::format("over {} s", kMaxSoundFileSeconds));
}

DecodedSound decode_wave(std::span<const std::uint8_t> b) {
  // The caller has checked the 12-byte RIFF header, so the first chunk starts right after it.
  std::size_t at = 12;
  bool have_fmt = false;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  // A chunk needs its full 8-byte header; a shorter tail ends the walk and leads to the throw at
  // the end.
  while (at + 8 <= b.size()) {
    const std::uint8_t* c = b.data() + at;
    const std::uint32_t size = u32(c + 4);
    const std::size_t body = at + 8;
    const std::size_t avail = b.size() - body;
    if (std::memcmp(c, "fmt ", 4) == 0) {
      // The bit depth ends at byte 16 of the body, so a shorter chunk cannot be read, nor one that
      // runs past the buffer.
      if (size < 16 || size > avail) throw DecodeError("Probe failed", "broken fmt chunk");
      format = u16(c + 8);
      channels = u16(c + 10);
      rate = u32(c + 12);
      bits = u16(c + 22);
      // The real format code is the first two bytes of the sub-format field, 24 bytes into the
      // body.
      if (format == 0xFFFE && size >= 40) format = u16(c + 8 + 24);  // the extensible form's sub-format
      have_fmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      if (!have_fmt) throw DecodeError("Probe failed", "data before fmt chunk");
      if ((format != 1 && format != 3) || channels == 0 || (format == 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
          (format == 3 && bits != 32))
        throw DecodeError("Decoder creation failed", fmt::format("unsupported WAVE format {} with {} bits", format, bits));
      const std::size_t len = std::min<std::size_t>(size, avail);  // a stream cut short plays what is there
      // The checks above leave neither factor zero. 16-bit stereo gives 2 * 2 = 4 bytes, so 4003
      // bytes of data make 1000 frames and the odd 3 bytes are dropped.
      const std::size_t frame = std::size_t{channels} * (bits / 8);
      const std::size_t frames = len / frame;
      check_length(frames, rate);
      DecodedSound out;
      out.sample_rate = rate;
      out.samples.resize(frames);
      const std::uint8_t* p = b.data() + body;
      // p moves by a whole frame while one sample is read, which is what keeps the first channel
      // only. For 24 bits the bytes go to the top of a 32-bit word and are shifted back down to
      // spread the sign: FF FF FF becomes -256, then -1.
      for (std::size_t i = 0; i < frames; ++i, p += frame) {
        float x = 0;
        if (format == 3) std::memcpy(&x, p, 4);
        else if (bits == 8) x = (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        else if (bits == 16) x = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
        else if (bits == 24) x = static_cast<float>(static_cast<std::int32_t>(std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 24) >> 8) / 8388608.0f;
        else x = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
        out.samples[i] = x;
      }
      return out;
    }
    // Chunks are padded to an even length: a 5-byte body at offset 20 puts the next chunk at 26,
    // not 25.
    at = body + size + (size & 1);
  }
  throw DecodeError("No default track", "missing default track in media");
}

// Accepts an ID3 tag or an MPEG frame sync, which is eleven set bits: FF FB passes because FB & E0
// is E0.
bool looks_mpeg(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && std::memcmp(b.data(), "ID3", 3) == 0) return true;
  return b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
}

// Owns the handle, so each throw in decode_mpeg still releases it.
struct Mpg {
  mpg123_handle* h = nullptr;
  ~Mpg() {
    if (h) mpg123_delete(h);
  }
};

DecodedSound decode_mpeg(std::span<const std::uint8_t> b) {
  static std::once_flag init;
  std::call_once(init, [] { mpg123_init(); });
  Mpg m;
  int err = MPG123_OK;
  m.h = mpg123_new(nullptr, &err);
  if (!m.h) throw DecodeError("Decoder creation failed", mpg123_plain_strerror(err));
  mpg123_param(m.h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // All output formats are cleared and then only signed 16-bit is allowed, at each rate the
  // library supports; the cast to int16_t below depends on that.
  mpg123_format_none(m.h);
  const long* rates = nullptr;
  std::size_t nrates = 0;
  mpg123_rates(&rates, &nrates);
  for (std::size_t i = 0; i < nrates; ++i) mpg123_format(m.h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(m.h) != MPG123_OK) throw DecodeError("Decoder creation failed", mpg123_strerror(m.h));
  DecodedSound out;
  int channels = 1;
  std::vector<unsigned char> buf(1 << 16);
  std::size_t got = 0;
  // The whole input is fed in this one call; the later calls pass none and only fetch more output,
  // up to 64 KiB at a time.
  int rc = mpg123_decode(m.h, b.data(), b.size(), buf.data(), buf.size(), &got);
  for (;;) {
    // The format is reported before its samples arrive, so channels is right by the time frames
    // are counted with it.
    if (rc == MPG123_NEW_FORMAT) {
      long rate;
      int enc;
      mpg123_getformat(m.h, &rate, &channels, &enc);
      out.sample_rate = static_cast<std::uint32_t>(rate);
    } else if (rc == MPG123_ERR) {
      throw DecodeError("Decode failed", mpg123_strerror(m.h));
    }
    const auto* s = reinterpret_cast<const std::int16_t*>(buf.data());
    // A full buffer of 65536 bytes in stereo is 65536 / 4 = 16384 frames.
    const std::size_t frames = got / (2 * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) out.samples.push_back(static_cast<float>(s[i * channels]) / 32768.0f);
    // Checked in each round, so an overlong stream stops early instead of filling memory first.
    if (out.sample_rate) check_length(out.samples.size(), out.sample_rate);
    // Nothing more will be fed, so a request for more input means the end, and a file cut short
    // keeps what was decoded.
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
    rc = mpg123_decode(m.h, nullptr, 0, buf.data(), buf.size(), &got);
  }
  if (out.sample_rate == 0) throw DecodeError("Probe failed", "no MPEG audio frames");
  return out;
}

}  // namespace

DecodedSound decode_audio(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxSoundFileBytes) throw DecodeError("File too large", fmt::format("over {} bytes", kMaxSoundFileBytes));
  // The length test covers both tags, which end at byte 12.
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0)
    return decode_wave(bytes);
  if (looks_mpeg(bytes)) return decode_mpeg(bytes);
  throw DecodeError("Probe failed", "neither MPEG audio nor RIFF WAVE");
}

std::vector<std::uint8_t> read_sound_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Opening a directory as a stream can succeed, so it is tested separately. Where the library
  // left errno at zero, the error falls back to ENOENT.
  if (!in || std::filesystem::is_directory(path)) {
    throw std::system_error(std::filesystem::is_directory(path) ? std::make_error_code(std::errc::is_a_directory)
                                                                : std::error_code(errno ? errno : ENOENT, std::generic_category()),
                            path.string());
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A size that cannot be told is no error here; the check inside the read loop still holds the
  // limit.
  if (!ec && size > kMaxSoundFileBytes) throw DecodeError("File too large", fmt::format("over {} bytes", kMaxSoundFileBytes));
  std::vector<std::uint8_t> bytes;
  char buf[1 << 16];
  // The last, short block makes read fail, but gcount still tells its length: 150000 bytes arrive
  // as 65536, 65536 and 18928.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buf, buf + in.gcount());
    if (bytes.size() > kMaxSoundFileBytes) throw DecodeError("File too large", fmt::format("over {} bytes", kMaxSoundFileBytes));
  }
  return bytes;
}

DecodedSound decode_audio_file(const std::filesystem::path& path) { return decode_audio(read_sound_file(path)); }

}  // namespace orvane::audio
