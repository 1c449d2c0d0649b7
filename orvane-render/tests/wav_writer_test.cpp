// The WAV writer: exact bytes, limits that write nothing, streamed files that appear only whole.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "orvane/render/wav_writer.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::render {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WavWriter, SampleConversionTruncatesTowardZero) {
  const auto wav = encode_wav(std::vector<float>{1.0f, -1.0f, 2.0f, 0.5f}, {100, 2});
  ASSERT_EQ(wav.size(), 52u);
  // Samples are little-endian 16-bit: 1.0 is 0x7FFF and -1.0 is 0x8001. 2.0 clamps to full scale,
  // and 0.5 * 32767 = 16383.5 drops its fraction to 0x3FFF.
  EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), (Bytes{0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x7F, 0xFF, 0x3F}));
  // The scale is 32767 on both sides, so -32768 is not produced even for input far below -1. NaN
  // becomes silence.
  const std::pair<float, int> cases[] = {{1.0f, 32767},    {-1.0f, -32767}, {2.5f, 32767},
                                         {-7.0f, -32767},  {0.99999f, 32766}, {-0.00001f, 0},
                                         {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (auto [x, want] : cases) EXPECT_EQ(wav_sample(x), want) << x;
}

TEST(WavWriter, HeaderOfMonoAndStereo) {
  const Bytes mono = encode_wav(std::vector<float>{}, {44100, 1});
  // The RIFF size counts everything after its own field, so it is 36 with no data. 0xAC44 is
  // 44100, and the byte rate is 44100 * 2 = 88200.
  const Bytes want_mono = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                           0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(mono, want_mono);
  // Streamed in chunks equals written at once.
  WavWriter w(WavFormat{48000, 2});
  w.write(std::vector<float>{0.5f, -0.5f});
  // An empty chunk is allowed and adds no frames; the six samples around it make three stereo
  // frames.
  w.write(std::vector<float>{});
  w.write(std::vector<float>{0.25f, 0.0f, 1.0f, -1.0f});
  EXPECT_EQ(w.frames(), 3u);
  const Bytes streamed = w.finish();
  EXPECT_EQ(streamed, encode_wav(std::vector<float>{0.5f, -0.5f, 0.25f, 0.0f, 1.0f, -1.0f}, {48000, 2}));
  EXPECT_EQ(Bytes(streamed.begin() + 4, streamed.begin() + 8), (Bytes{48, 0, 0, 0}));
  // Channels, 48000 Hz, 192000 bytes per second, 4 bytes per frame and 16 bits per sample. Sizes
  // are known only at the end, so finish must give the header the final totals: 12 data bytes and
  // 36 + 12 = 48.
  EXPECT_EQ(Bytes(streamed.begin() + 22, streamed.begin() + 36),
            (Bytes{2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0}));
  EXPECT_EQ(Bytes(streamed.begin() + 40, streamed.begin() + 44), (Bytes{12, 0, 0, 0}));
}

TEST(WavWriter, RefusesWithNothingWritten) {
  struct Case {
    WavFormat format;
    std::size_t samples;
    const char* why;
  };
  // The cap counts frames, not samples, so stereo needs two samples more than twice the cap to
  // exceed it by one.
  const Case cases[] = {
      {{0, 1}, 0, "sample rate 0 outside 1..384000 Hz"},
      {{384001, 2}, 0, "sample rate 384001 outside 1..384000 Hz"},
      {{44100, 0}, 0, "0 channels (1 or 2 are written)"},
      {{44100, 3}, 3, "3 channels (1 or 2 are written)"},
      {{44100, 1}, kMaxWavFrames + 1, "2880001 frames exceed 2880000"},
      {{44100, 2}, 2 * kMaxWavFrames + 2, "2880001 frames exceed 2880000"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::vector<float> samples(c.samples, 0.1f);
    try {
      encode_wav(samples, c.format);
      ADD_FAILURE() << c.why;
    } catch (const WavError& e) {
      EXPECT_STREQ(e.what(), c.why);
    }
    EXPECT_THROW(write_wav_file(dir.file("x.wav"), samples, c.format), WavError) << c.why;
    // The directory is shared by all cases, so even a leftover temporary file from a refused write
    // fails the test.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.why;
  }
  // Both limits are inclusive: the highest rate and exactly the maximum number of frames pass.
  EXPECT_EQ(check_wav({384000, 2}, kMaxWavFrames), std::nullopt);
  // A chunk past the cap or of broken frames is refused whole; what came before stays.
  WavWriter w(WavFormat{8000, 2});
  // Leaves room for one frame. Four samples would be two frames, and one sample is half a frame;
  // both are refused without using up the room, so the last two samples still fit.
  w.write(std::vector<float>(2 * (kMaxWavFrames - 1), 0.0f));
  EXPECT_THROW(w.write(std::vector<float>(4, 0.0f)), WavError);
  EXPECT_THROW(w.write(std::vector<float>(1, 0.0f)), WavError);
  w.write(std::vector<float>(2, 0.0f));
  EXPECT_EQ(w.finish().size(), 44 + 4 * kMaxWavFrames);
}

TEST(WavWriter, FileAppearsWholeOnFinish) {
  testing::TempDir dir;
  const auto path = dir.file("out.wav");
  {
    WavWriter w(path, {22050, 1});
    w.write(std::vector<float>(100, 0.5f));
    EXPECT_FALSE(std::filesystem::exists(path));
    // Dropped unfinished: no file, no temporary left behind.
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // An existing file shows that the target is replaced only by finish: its old content must
  // survive all three writes.
  testing::spit(path, "old");
  {
    WavWriter w(path, {22050, 1});
    for (int i = 0; i < 3; ++i) w.write(std::vector<float>(1000, 0.5f));
    EXPECT_EQ(testing::slurp(path), "old");
    // A writer that streams to a file returns no bytes; only the in-memory one hands them back.
    EXPECT_TRUE(w.finish().empty());
  }
  const std::string got = testing::slurp(path);
  const Bytes want = encode_wav(std::vector<float>(3000, 0.5f), {22050, 1});
  EXPECT_EQ(got, std::string(want.begin(), want.end()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The finished file is readable and writable by its owner alone, whatever mode the replaced file
  // had.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // A missing directory is reported on construction, before any samples are accepted.
  EXPECT_THROW(WavWriter(dir.file("missing/x.wav"), {22050, 1}), WavError);
  // Python's own reader agrees on the streamed file.
  if (std::system("/usr/bin/python3 -c 'import wave' 2> /dev/null") == 0) {
    // The script exits with 0 only if channels, rate and frame count all match, which std::system
    // passes back as 0.
    const std::string cmd = "/usr/bin/python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                            "sys.exit(0 if (w.getnchannels(),w.getframerate(),w.getnframes())==(1,22050,3000) else 1)\" ";
    EXPECT_EQ(std::system((cmd + path.string()).c_str()), 0);
  }
}

}  // namespace
}  // namespace orvane::render
