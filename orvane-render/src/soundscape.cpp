#include "orvane/render/soundscape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "codec.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::render {
namespace {
// The reading form: fields whose default is not zero are optional here.
struct SoundscapeWire {
  std::string name;
  double duration_secs = 0.0;
  std::vector<SoundLayer> layers;
  std::optional<double> master_amplitude;
  std::optional<std::uint32_t> sample_rate;
};
}  // namespace
}  // namespace orvane::render

namespace orvane::core::serial {
using orvane::render::SoundLayer;
using orvane::render::SoundscapeWire;
template <> struct Record<SoundLayer> {
  static constexpr std::string_view name = "SoundLayer";
  static constexpr auto fields = std::make_tuple(
      field("id", &SoundLayer::id), field("waveform", &SoundLayer::waveform), field("frequency", &SoundLayer::frequency),
      field("amplitude", &SoundLayer::amplitude), field("duration_secs", &SoundLayer::duration_secs),
      field("pan", &SoundLayer::pan, kDefault), field("fade_in_secs", &SoundLayer::fade_in_secs, kDefault),
      field("fade_out_secs", &SoundLayer::fade_out_secs, kDefault),
      field("offset_secs", &SoundLayer::offset_secs, kDefault));
};
template <> struct Record<SoundscapeWire> {
  static constexpr std::string_view name = "Soundscape";
  static constexpr auto fields = std::make_tuple(
      field("name", &SoundscapeWire::name), field("duration_secs", &SoundscapeWire::duration_secs),
      field("layers", &SoundscapeWire::layers), field("master_amplitude", &SoundscapeWire::master_amplitude, kDefault),
      field("sample_rate", &SoundscapeWire::sample_rate, kDefault));
};
}  // namespace orvane::core::serial

namespace orvane::render {

namespace serial = core::serial;

void read_value(serial::Source& s, Waveform& v) {
  v = static_cast<Waveform>(
      detail::read_unit_tag(s, "enum Waveform", {"sine", "square", "sawtooth", "triangle", "white_noise"}));
}
void read_value(serial::Source& s, SoundLayer& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Soundscape& v) {
  SoundscapeWire w;
  serial::read_record(s, w);
  v = {std::move(w.name), w.duration_secs, std::move(w.layers), w.master_amplitude.value_or(0.8),
       w.sample_rate.value_or(44100)};
}
Soundscape read_soundscape_json(std::string_view text) { return serial::read_json<Soundscape>(text); }

std::uint64_t frames_of(double seconds, std::uint32_t sample_rate) {
  const double product = seconds * static_cast<double>(sample_rate);
  if (!(product > 0.0)) return 0;
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

std::optional<std::string> check_soundscape_limits(const Soundscape& sc) {
  if (sc.sample_rate > kMaxSampleRate)
    return fmt::format("sample rate {} exceeds the limit of {} samples per second", sc.sample_rate, kMaxSampleRate);
  if (sc.layers.size() > kMaxSoundscapeLayers)
    return fmt::format("{} layers exceed the limit of {} layers", sc.layers.size(), kMaxSoundscapeLayers);
  const std::uint64_t n = frames_of(sc.duration_secs, sc.sample_rate);
  if (n > kMaxSoundscapeFrames)
    return fmt::format("{} frames exceed the limit of {} frames per soundscape", n, kMaxSoundscapeFrames);
  return std::nullopt;
}

StereoSamples synthesize_soundscape(const Soundscape& sc) {
  const std::uint64_t total = std::min(frames_of(sc.duration_secs, sc.sample_rate), kMaxSoundscapeFrames);
  const auto N = static_cast<std::size_t>(total);
  std::vector<double> L(N, 0.0), R(N, 0.0);
  const double rate = static_cast<double>(sc.sample_rate);
  const std::size_t layers = std::min(sc.layers.size(), kMaxSoundscapeLayers);
  for (std::size_t li = 0; li < layers; ++li) {
    const SoundLayer& layer = sc.layers[li];
    const std::uint64_t start = frames_of(layer.offset_secs, sc.sample_rate);
    const std::uint64_t len = frames_of(layer.duration_secs, sc.sample_rate);
    // Saturating: a start near the top must not wrap below the end.
    const std::uint64_t stop = len > std::numeric_limits<std::uint64_t>::max() - start ? total : std::min(total, start + len);
    if (stop <= start) continue;
    const std::uint64_t n = stop - start;
    const double fi = static_cast<double>(frames_of(layer.fade_in_secs, sc.sample_rate));
    const double fo = static_cast<double>(frames_of(layer.fade_out_secs, sc.sample_rate));
    const double gl = std::clamp((1.0 - layer.pan) * 0.5, 0.0, 1.0);
    const double gr = std::clamp((1.0 + layer.pan) * 0.5, 0.0, 1.0);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t j = start + i;
      const double phase = static_cast<double>(i) / rate * layer.frequency;
      const double frac = phase - std::trunc(phase);
      double w = 0.0;
      switch (layer.waveform) {
        case Waveform::Sine: w = std::sin(6.283185307179586 * phase); break;
        case Waveform::Square: w = frac < 0.5 ? 1.0 : -1.0; break;
        case Waveform::Sawtooth: w = 2.0 * frac - 1.0; break;
        case Waveform::Triangle: w = frac < 0.5 ? 4.0 * frac - 1.0 : 3.0 - 4.0 * frac; break;
        case Waveform::WhiteNoise: {
          const std::uint64_t h = j * 4212743347555845937ull + 1442695040888963407ull;
          w = std::fma(2.0, static_cast<double>(h) * 0x1p-64, -1.0);
          break;
        }
      }
      const double di = static_cast<double>(i);
      double e = di < fi ? (di / fi) * layer.amplitude : layer.amplitude;
      const double r = static_cast<double>(n - i);
      if (r < fo) e *= r / fo;
      const double s = e * w;
      L[j] += gl * s;
      R[j] += gr * s;
    }
  }
  StereoSamples out;
  out.sample_rate = sc.sample_rate;
  out.left.resize(N);
  out.right.resize(N);
  // NaN (from a NaN amplitude or gain) is written as silence, so every sample stays in range.
  const auto level = [&](double v) {
    const double x = v * sc.master_amplitude;
    return static_cast<float>(x != x ? 0.0 : std::clamp(x, -1.0, 1.0));
  };
  for (std::size_t k = 0; k < N; ++k) {
    out.left[k] = level(L[k]);
    out.right[k] = level(R[k]);
  }
  return out;
}

std::vector<float> StereoSamples::interleaved() const {
  const std::size_t n = std::min(left.size(), right.size());
  std::vector<float> out;
  out.reserve(2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    out.push_back(left[k]);
    out.push_back(right[k]);
  }
  return out;
}

std::vector<float> StereoSamples::mono() const {
  const std::size_t n = std::min(left.size(), right.size());
  std::vector<float> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = (left[k] + right[k]) * 0.5f;
  return out;
}

}  // namespace orvane::render
