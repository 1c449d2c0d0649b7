/*
 * Synthesises short interface sounds as mono float samples at 44100 per second. generate_tone
 * turns a frequency, a length, a waveform and a volume into samples faded at both ends, and the
 * UISounds methods join such tones, some with silence between them. by_name finds a sound through
 * two tables matched by index, and export_wav hands samples to the WAV encoder. Only noise tones
 * touch shared state, an atomic counter that helps seed them.
 */
#include "orvane/render/tones.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>

#include "orvane/render/wav_writer.hpp"

namespace orvane::render {

// The product is cut to whole samples: 0.1 s gives 4410. The negated test sends NaN to 0 along
// with zero and negative lengths, and the upper bound keeps the cast in range.
std::size_t tone_length(float duration) {
  const float n = duration * 44100.0f;
  if (!(n > 0.0f)) return 0;
  if (n >= 4294967295.0f) return 4294967295u;
  return static_cast<std::size_t>(n);
}

namespace {

// xorshift64*, seeded per tone from the clock and a counter, so that two tones differ.
std::uint64_t noise_seed() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // Each call mixes in a different multiple, so two tones made in the same clock tick still get
  // different seeds.
  std::uint64_t s = now ^ (0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1));
  // Xorshift cannot leave the all-zero state, so a zero seed is replaced.
  return s == 0 ? 0x2545F4914F6CDD1Dull : s;
}

float next_noise(std::uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  const std::uint64_t r = s * 0x2545F4914F6CDD1Dull;
  // 24 random bits onto -1..1.
  return static_cast<float>(r >> 40) / 8388608.0f - 1.0f;
}

void append(std::vector<float>& out, const std::vector<float>& part) { out.insert(out.end(), part.begin(), part.end()); }
// 2205 zeros are 0.05 s at 44100 samples per second.
void gap(std::vector<float>& out) { out.insert(out.end(), 2205, 0.0f); }

}  // namespace

std::vector<float> generate_tone(float frequency, float duration, ToneWaveform waveform, float volume) {
  const std::size_t n = tone_length(duration);
  std::vector<float> out;
  out.reserve(n);
  const float omega = 6.2831855f * frequency;
  std::uint64_t seed = waveform == ToneWaveform::Noise ? noise_seed() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / 44100.0f;
    const float q = static_cast<float>(i) / static_cast<float>(n);
    float w = 0.0f;
    switch (waveform) {
      case ToneWaveform::Sine: w = std::sin(t * omega); break;
      // A NaN sine, as an infinite frequency gives, counts as the low half; the comparison alone
      // would put it in the high one.
      case ToneWaveform::Square: w = std::sin(t * omega) < 0.0f || std::isnan(std::sin(t * omega)) ? -1.0f : 1.0f; break;
      case ToneWaveform::Sawtooth:
      case ToneWaveform::Triangle: {
        // y is the signed distance from the nearest whole cycle, within -0.5..0.5. At 0.75 cycles
        // the floor is 1 and y is -0.25, so the sawtooth gives -0.5 and the triangle 0.
        const float y = std::fma(frequency, t, -std::floor(std::fma(frequency, t, 0.5f)));
        w = waveform == ToneWaveform::Sawtooth ? 2.0f * y : std::fma(4.0f, std::fabs(y), -1.0f);
        break;
      }
      case ToneWaveform::Noise: w = next_noise(seed); break;
    }
    float e = 1.0f;
    // The first and last tenth ramp linearly, 441 samples each for a 0.1 s tone. Starting at 0 and
    // ending near it, tones can be joined without a jump that would be heard as a click.
    if (q < 0.1f) e = q / 0.1f;
    else if (q > 0.9f) e = (1.0f - q) / 0.1f;
    out.push_back((w * volume) * e);
  }
  return out;
}

std::vector<float> UISounds::data_refresh() { return generate_tone(1000.0f, 0.03f, ToneWaveform::Triangle, 0.15f); }

std::vector<float> UISounds::notification() {
  auto out = generate_tone(880.0f, 0.1f, ToneWaveform::Sine, 0.3f);
  append(out, generate_tone(1108.73f, 0.2f, ToneWaveform::Sine, 0.25f));
  return out;
}

std::vector<float> UISounds::veltan_discovered() {
  auto out = generate_tone(440.0f, 0.1f, ToneWaveform::Sine, 0.3f);
  append(out, generate_tone(554.37f, 0.15f, ToneWaveform::Sine, 0.35f));
  return out;
}

std::vector<float> UISounds::click() { return generate_tone(800.0f, 0.05f, ToneWaveform::Sine, 0.2f); }

std::vector<float> UISounds::error() {
  auto out = generate_tone(200.0f, 0.1f, ToneWaveform::Square, 0.4f);
  gap(out);
  append(out, generate_tone(200.0f, 0.1f, ToneWaveform::Square, 0.4f));
  return out;
}

std::vector<float> UISounds::startup() {
  auto out = generate_tone(440.0f, 0.15f, ToneWaveform::Sine, 0.25f);
  gap(out);
  append(out, generate_tone(554.37f, 0.15f, ToneWaveform::Sine, 0.3f));
  gap(out);
  append(out, generate_tone(659.25f, 0.2f, ToneWaveform::Sine, 0.35f));
  gap(out);
  append(out, generate_tone(880.0f, 0.3f, ToneWaveform::Sine, 0.4f));
  return out;
}

std::vector<float> UISounds::success() {
  auto out = generate_tone(261.63f, 0.15f, ToneWaveform::Sine, 0.3f);
  append(out, generate_tone(329.63f, 0.15f, ToneWaveform::Sine, 0.3f));
  append(out, generate_tone(392.0f, 0.3f, ToneWaveform::Sine, 0.4f));
  return out;
}

std::vector<float> UISounds::warning() {
  std::vector<float> out;
  for (int i = 0; i < 6; ++i) append(out, generate_tone(i % 2 == 0 ? 400.0f : 300.0f, 0.08f, ToneWaveform::Square, 0.3f));
  return out;
}

std::vector<float> UISounds::connected() {
  std::vector<float> out;
  for (float f : {261.63f, 293.66f, 329.63f, 349.23f}) append(out, generate_tone(f, 0.08f, ToneWaveform::Sine, 0.25f));
  return out;
}

namespace {
constexpr std::array<std::string_view, 9> kNames = {"data_refresh", "notification", "veltan_discovered",
                                                    "click",        "error",        "startup",
                                                    "success",      "warning",      "connected"};
using Maker = std::vector<float> (*)();
// Entry i makes the sound named by entry i of kNames, so the two lists must change together.
constexpr std::array<Maker, 9> kMakers = {&UISounds::data_refresh, &UISounds::notification, &UISounds::veltan_discovered,
                                          &UISounds::click,        &UISounds::error,        &UISounds::startup,
                                          &UISounds::success,      &UISounds::warning,      &UISounds::connected};
}  // namespace

std::optional<std::vector<float>> UISounds::by_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return kMakers[i]();
  return std::nullopt;
}

std::span<const std::string_view> UISounds::names() { return kNames; }

std::vector<std::uint8_t> export_wav(std::span<const float> samples) { return encode_wav(samples, {kToneRate, 1}); }

}  // namespace orvane::render
