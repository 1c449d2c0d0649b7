// Interface tones: lengths, envelope, waveforms and the named sounds.
#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "orvane/render/tones.hpp"

namespace orvane::render {
namespace {

TEST(Tones, LengthsEnvelopeAndWaveforms) {
  // Length is duration times 44100 samples per second: 0.15 s gives 6615. Zero, negative and NaN
  // durations give an empty tone.
  const std::pair<float, std::size_t> lengths[] = {{0.15f, 6615}, {0.03f, 1323}, {0.0f, 0}, {-1.0f, 0}, {NAN, 0}};
  for (auto [d, n] : lengths) EXPECT_EQ(generate_tone(440, d, ToneWaveform::Sine, 1).size(), n) << d;
  const auto sine = generate_tone(440, 0.1f, ToneWaveform::Sine, 0.5f);
  EXPECT_EQ(sine.front(), 0.0f);
  const float n = static_cast<float>(sine.size());
  EXPECT_FLOAT_EQ(sine[1000], std::sin((1000 / 44100.0f) * (6.2831855f * 440.0f)) * 0.5f);
  EXPECT_NEAR(std::fabs(sine.back()), 0.0f, 10.0f / n);
  // Square at 0 Hz: +volume under the envelope.
  const auto square = generate_tone(0, 0.01f, ToneWaveform::Square, 0.4f);
  // The tone has 441 samples; the first 45 and last 44 are left out because the envelope may still
  // be ramping there.
  for (std::size_t i = 45; i < 397; ++i) ASSERT_EQ(square[i], 0.4f) << i;
  // Saw and triangle stay in -1..1.
  for (auto w : {ToneWaveform::Sawtooth, ToneWaveform::Triangle}) {
    for (float x : generate_tone(330, 0.05f, w, 1)) ASSERT_LE(std::fabs(x), 1.0f);
  }
}

TEST(Tones, NoiseIsUniformAndDiffersBetweenTones) {
  const auto a = generate_tone(0, 1.0f, ToneWaveform::Noise, 1);
  const auto b = generate_tone(0, 1.0f, ToneWaveform::Noise, 1);
  // Equal arguments must still give different noise, so the generator cannot restart from one
  // fixed seed on each call.
  EXPECT_NE(a, b);
  // The middle of the tone (envelope 1): uniform in -1..1, mean near 0, variance near 1/3.
  std::vector<float> mid(a.begin() + 4410, a.end() - 4410);
  double sum = 0, sq = 0;
  float lo = 1, hi = -1;
  // Squares are summed in double, so rounding does not build up over 35,280 samples. A uniform
  // spread of width 2 has variance 4 / 12 = 1/3.
  for (float x : mid) sum += x, sq += double{x} * x, lo = std::min(lo, x), hi = std::max(hi, x);
  const double mean = sum / mid.size();
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(sq / mid.size() - mean * mean, 1.0 / 3, 0.02);
  EXPECT_LT(lo, -0.99f);
  EXPECT_GT(hi, 0.99f);
  std::size_t repeats = 0;
  // Counts equal neighbours, which would reveal a generator that holds its value; a few chance
  // matches are tolerated.
  for (std::size_t i = 1; i < mid.size(); ++i) repeats += mid[i] == mid[i - 1];
  EXPECT_LT(repeats, 10u);
}

TEST(Tones, NamedSounds) {
  const std::pair<const char*, std::size_t> sizes[] = {
      {"data_refresh", 1323}, {"notification", 13230}, {"veltan_discovered", 11025}, {"click", 2205},
      {"error", 11025},       {"startup", 41895},      {"success", 26460},           {"warning", 21168},
      {"connected", 14112}};
  for (auto [name, n] : sizes) {
    const auto s = UISounds::by_name(name);
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->size(), n) << name;
  }
  EXPECT_EQ(UISounds::names().size(), 9u);
  EXPECT_FALSE(UISounds::by_name("beep"));
  const auto startup = UISounds::startup();
  // The first note is 6615 samples (0.15 s) long, and the next 2205 (50 ms) are exact silence.
  for (std::size_t i = 6615; i <= 8819; ++i) ASSERT_EQ(startup[i], 0.0f) << i;
  const auto warning = UISounds::warning();
  const auto first = generate_tone(400, 0.08f, ToneWaveform::Square, 0.3f);
  // This form of std::equal does not check the second range's length; it relies on the warning,
  // 21168 samples, being longer than one 3528-sample beep.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), warning.begin()));
  EXPECT_EQ(export_wav(std::vector<float>{}).size(), 44u);
  // Each mono sample takes two bytes after the 44-byte header: 44 + 4410 = 4454.
  EXPECT_EQ(export_wav(UISounds::click()).size(), 44u + 2 * 2205);
}

}  // namespace
}  // namespace orvane::render
