// The decoder: PCM WAVE forms by our reader, MPEG by libmpg123 checked against the mpg123 tool
// on files made by lame, and the size and length limits.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "orvane/audio/decoder.hpp"
#include "orvane/render/wav_writer.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as WAVE stores its numbers: 16 becomes 10 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A WAVE with an extra chunk before fmt, to show chunks are walked.
Bytes wave(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data) {
  Bytes b = {'R', 'I', 'F', 'F'};
  // The RIFF size is left at 0, so the accepted cases also show that the decoder does not depend
  // on it.
  put32(b, 0);
  // The LIST chunk has the odd length 3 and so needs a pad byte, the final 0. A reader that
  // skipped 3 bytes instead of 4 would miss the fmt chunk.
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0});
  b.insert(b.end(), {'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, format);
  put16(b, channels);
  put32(b, rate);
  // Bytes per second: 48 kHz stereo at 16 bits gives 48000 * 2 * 16 / 8 = 192000, with a frame
  // size of 4 in the next field.
  put32(b, rate * channels * bits / 8);
  put16(b, static_cast<std::uint16_t>(channels * bits / 8));
  put16(b, bits);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(Decoder, PcmWaveFormsKeepTheFirstChannelAndRate) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<float> want;
    std::uint32_t rate;
  };
  float half = 0.5f;
  Bytes f32(4);
  std::memcpy(f32.data(), &half, 4);
  // In the stereo case 0x4000 is 16384 / 32768 = 0.5, 0x7FFF belongs to the second channel and is
  // dropped, and 0x8000 is -1. Eight-bit samples are unsigned around 0x80, so 0xC0 is 64 / 128 =
  // 0.5. In the last case the third byte is half a sample and is ignored.
  const Case cases[] = {
      {"16-bit stereo 48 kHz", wave(1, 2, 48000, 16, {0x00, 0x40, 0xFF, 0x7F, 0x00, 0x80, 0, 0}), {0.5f, -1.0f}, 48000},
      {"8-bit mono", wave(1, 1, 8000, 8, {0x80, 0xC0, 0x00}), {0.0f, 0.5f, -1.0f}, 8000},
      {"24-bit mono", wave(1, 1, 22050, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0x80}), {0.5f, -1.0f}, 22050},
      {"float mono", wave(3, 1, 44100, 32, f32), {0.5f}, 44100},
      {"cut short", wave(1, 1, 44100, 16, {0x00, 0x40, 0x00}), {0.5f}, 44100},
  };
  for (const auto& c : cases) {
    const auto got = decode_audio(c.file);
    // Exact comparison works because these values have exact float forms.
    EXPECT_EQ(got.samples, c.want) << c.name;
    EXPECT_EQ(got.sample_rate, c.rate) << c.name;
  }
}

TEST(Decoder, RefusalsNameTheirStep) {
  // Each file gets one step further or fails for a different reason, and the context must name
  // that step. The last one is small in bytes but lasts 601000 / 1000 = 601 seconds.
  const std::pair<Bytes, const char*> cases[] = {
      {wave(2, 1, 8000, 4, {1, 2}), "Decoder creation failed"},
      {wave(1, 1, 0, 16, {1, 2}), "No sample rate"},
      {Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "No default track"},
      {Bytes{'h', 'e', 'l', 'l', 'o'}, "Probe failed"},
      {Bytes{}, "Probe failed"},
      {wave(1, 1, 1000, 8, Bytes(601000, 0x80)), "File too long"},
  };
  for (const auto& [file, context] : cases) {
    try {
      decode_audio(file);
      ADD_FAILURE() << context;
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.context(), context) << e.what();
    }
  }
  orvane::testing::TempDir dir;
  // A missing file and a directory are system errors, kept apart from DecodeError, which is about
  // the contents.
  EXPECT_THROW(decode_audio_file(dir.file("missing.mp3")), std::system_error);
  EXPECT_THROW(decode_audio_file(dir.path()), std::system_error);
  const auto big = dir.file("big.wav");
  // Grows an empty file to one byte over the limit without writing the data. The zeros are no
  // sound either, so the "File too large" context shows that size is judged before the contents.
  std::filesystem::resize_file(dir.write("big.wav", ""), kMaxSoundFileBytes + 1);
  try {
    decode_audio_file(big);
    ADD_FAILURE();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.context(), "File too large");
  }
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

TEST(Decoder, Mp3MatchesTheMpg123Tool) {
  if (!have("lame") || !have("mpg123")) GTEST_SKIP() << "lame and mpg123 (scripts/setup installs them)";
  orvane::testing::TempDir dir;
  for (const auto& [channels, rate] : {std::pair{1, 44100u}, std::pair{2, 48000u}}) {
    std::vector<float> pcm;
    // Half a second, with 440 Hz in the first channel and 660 Hz in the second, so taking the
    // wrong channel or mixing them would show up in the comparison.
    for (std::uint32_t i = 0; i < rate / 2; ++i)
      for (int c = 0; c < channels; ++c) pcm.push_back(0.5f * std::sin(2 * M_PI * (440.0 + 220 * c) * i / rate));
    const auto wav = dir.file("in.wav"), mp3 = dir.file("in.mp3"), raw = dir.file("out.raw");
    render::write_wav_file(wav, pcm, {rate, static_cast<std::uint16_t>(channels)});
    ASSERT_EQ(std::system(("lame --quiet -b 128 " + wav.string() + " " + mp3.string()).c_str()), 0);
    // With -s the tool writes headerless 16-bit samples, channels interleaved, to standard output.
    ASSERT_EQ(std::system(("mpg123 -q -s " + mp3.string() + " > " + raw.string()).c_str()), 0);
    const std::string ref = orvane::testing::slurp(raw);
    const auto got = decode_audio_file(mp3);
    EXPECT_EQ(got.sample_rate, rate);
    const std::size_t frames = ref.size() / (2 * channels);
    // Equal counts mean that both trim the encoder's padding alike; otherwise the sample-by-sample
    // comparison would be shifted.
    ASSERT_EQ(got.samples.size(), frames) << channels;
    double worst = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      std::int16_t s;
      std::memcpy(&s, ref.data() + 2 * channels * i, 2);
      worst = std::max(worst, std::fabs(got.samples[i] - s / 32768.0));
    }
    // About three steps of a 16-bit sample (1 / 32768 is 3.05e-5), which leaves room for the
    // tool's rounding.
    EXPECT_LE(worst, 1e-4) << channels;
  }
}

}  // namespace
}  // namespace orvane::audio
