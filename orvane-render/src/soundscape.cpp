/*
 * Reads a soundscape from JSON and mixes its layers into two channels of float samples. The text
 * goes first into a reading form that can tell an absent field from a zero, then into the public
 * type. Synthesis turns the layers' times into plans in whole frames, then works through the
 * output in short chunks, where each plan that overlaps the chunk adds its waveform to shared
 * sums. It cuts length and layer count to the limits silently; a caller who wants a message runs
 * the limit check beforehand.
 */
#include "orvane/render/soundscape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "codec.hpp"
#include "text_out.hpp"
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
  // The tag's place in the list becomes the enum value, so the names must keep the enum's order.
  v = static_cast<Waveform>(
      detail::read_unit_tag(s, "enum Waveform", {"sine", "square", "sawtooth", "triangle", "white_noise"}));
}
void read_value(serial::Source& s, SoundLayer& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Soundscape& v) {
  SoundscapeWire w;
  serial::read_record(s, w);
  // The values are given by position and have to follow the field order of Soundscape. Only an
  // absent field takes the default: a master amplitude of 0 in the text stays 0.
  v = {std::move(w.name), w.duration_secs, std::move(w.layers), w.master_amplitude.value_or(0.8),
       w.sample_rate.value_or(44100)};
}
Soundscape read_soundscape_json(std::string_view text) { return serial::read_json<Soundscape>(text); }

// Whole frames in a time span, the fraction dropped: 0.5 s at 44100 gives 22050, and 0.00001 s
// gives 0. NaN and negative times give 0, and times too long for the type give its maximum,
// because casting such a double would be undefined.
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

namespace {

// Frames mixed at a time: the mixing sums of one chunk stay in cache, and each sample still
// sums its layers in list order, as one pass over whole-length buffers would.
constexpr std::size_t kChunk = 1024;
constexpr double kTwoPi = 6.283185307179586;

struct LayerPlan {
  // Borrowed from the soundscape being mixed, whose layer list must not change while plans exist.
  const SoundLayer* layer;
  std::uint64_t start, stop;  // frames of the soundscape
  // Length after the cut at the soundscape's end, so a fade-out finishes at the cut.
  std::uint64_t n;
  double fi, fo, gl, gr;
  std::uint64_t plain_from, plain_to;  // layer frames without fade
};

void advise_huge_pages(const std::vector<float>& v) {
  // Capacity, not size: callers pass vectors with reserved room and nothing in them yet.
  detail::advise_huge_pages(v.data(), v.capacity() * sizeof(float));
}

// Phase in cycles, not radians: frame 11025 at 44100 and 2 Hz is 0.25 * 2 = 0.5. The rate cannot
// be 0 here, as that leaves no frames to mix.
double phase_of(double i, double rate, double frequency) { return i / rate * frequency; }

// Waveform values of layer frames [i0, i0 + count) into w.
void waveform_values(const LayerPlan& p, double rate, std::uint64_t i0, std::size_t count, double* w) {
  const SoundLayer& layer = *p.layer;
  const double f = layer.frequency;
  const double base = static_cast<double>(i0);  // exact: frames stay far below 2^53
  switch (layer.waveform) {
    case Waveform::Sine:
      // sin(2 pi phase) itself for every sample: the samples are the formula's, bit for bit.
      for (std::size_t k = 0; k < count; ++k) w[k] = std::sin(kTwoPi * phase_of(base + static_cast<double>(k), rate, f));
      break;
    case Waveform::Square:
      for (std::size_t k = 0; k < count; ++k) {
        const double phase = phase_of(base + static_cast<double>(k), rate, f);
        w[k] = phase - std::trunc(phase) < 0.5 ? 1.0 : -1.0;
      }
      break;
    case Waveform::Sawtooth:
      for (std::size_t k = 0; k < count; ++k) {
        const double phase = phase_of(base + static_cast<double>(k), rate, f);
        w[k] = 2.0 * (phase - std::trunc(phase)) - 1.0;
      }
      break;
    case Waveform::Triangle:
      for (std::size_t k = 0; k < count; ++k) {
        const double phase = phase_of(base + static_cast<double>(k), rate, f);
        const double frac = phase - std::trunc(phase);
        // Up in the first half, down in the second: fractions 0, 0.25, 0.5 and 0.75 give -1, 0, 1
        // and 0.
        w[k] = frac < 0.5 ? 4.0 * frac - 1.0 : 3.0 - 4.0 * frac;
      }
      break;
    case Waveform::WhiteNoise:
      // A function of the soundscape frame, not of the layer.
      for (std::size_t k = 0; k < count; ++k) {
        // Wraps modulo 2^64, which unsigned arithmetic defines. The result, read as a fraction of
        // 2^64, is stretched to the range -1 to 1, and two noise layers sounding at the same frame
        // get the same value.
        const std::uint64_t h = (p.start + i0 + k) * 4212743347555845937ull + 1442695040888963407ull;
        w[k] = std::fma(2.0, static_cast<double>(h) * 0x1p-64, -1.0);
      }
      break;
  }
}

// Adds layer frames [i0, i0 + count) times their envelope and gains to the chunk sums.
void mix(const LayerPlan& p, std::uint64_t i0, std::size_t count, const double* w, double* L, double* R) {
  const double amp = p.layer->amplitude, gl = p.gl, gr = p.gr;
  // Fade-in climbs from 0: over 4 frames the factors are 0, 0.25, 0.5 and 0.75, then 1. Fade-out
  // counts the frames left, so with fo at 4 the last three frames get 0.75, 0.5 and 0.25. Where
  // both apply they multiply, and a fade of 0 frames never reaches its division.
  const auto faded = [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      const double di = static_cast<double>(i0 + k);
      double e = di < p.fi ? (di / p.fi) * amp : amp;
      const double r = static_cast<double>(p.n - (i0 + k));
      if (r < p.fo) e *= r / p.fo;
      const double s = e * w[k];
      L[k] += gl * s;
      R[k] += gr * s;
    }
  };
  const std::uint64_t i1 = i0 + count;
  const std::uint64_t a = std::clamp(p.plain_from, i0, i1);
  // The lower bound is a, not i0: when the fades overlap, the plain range is empty and the two
  // faded calls still meet without a gap or a repeat.
  const std::uint64_t b = std::clamp(p.plain_to, a, i1);
  faded(0, static_cast<std::size_t>(a - i0));
  for (std::size_t k = static_cast<std::size_t>(a - i0); k < static_cast<std::size_t>(b - i0); ++k) {
    const double s = amp * w[k];
    L[k] += gl * s;
    R[k] += gr * s;
  }
  faded(static_cast<std::size_t>(b - i0), count);
}

}  // namespace

StereoSamples synthesize_soundscape(const Soundscape& sc) {
  const std::uint64_t total = std::min(frames_of(sc.duration_secs, sc.sample_rate), kMaxSoundscapeFrames);
  const auto N = static_cast<std::size_t>(total);
  const double rate = static_cast<double>(sc.sample_rate);
  const std::size_t layers = std::min(sc.layers.size(), kMaxSoundscapeLayers);
  std::vector<LayerPlan> plans;
  plans.reserve(layers);
  for (std::size_t li = 0; li < layers; ++li) {
    const SoundLayer& layer = sc.layers[li];
    const std::uint64_t start = frames_of(layer.offset_secs, sc.sample_rate);
    const std::uint64_t len = frames_of(layer.duration_secs, sc.sample_rate);
    // Saturating: a start near the top must not wrap below the end.
    const std::uint64_t stop = len > std::numeric_limits<std::uint64_t>::max() - start ? total : std::min(total, start + len);
    // Drops a layer that is empty or starts at or after the end, so each plan has at least one
    // frame.
    if (stop <= start) continue;
    const std::uint64_t n = stop - start;
    const std::uint64_t fi = frames_of(layer.fade_in_secs, sc.sample_rate);
    const std::uint64_t fo = frames_of(layer.fade_out_secs, sc.sample_rate);
    LayerPlan& p = plans.emplace_back();
    p.layer = &layer;
    p.start = start;
    p.stop = stop;
    p.n = n;
    p.fi = static_cast<double>(fi);
    p.fo = static_cast<double>(fo);
    // A linear pan: 0 gives each side 0.5, 0.5 gives 0.25 left and 0.75 right, and values beyond
    // -1 and 1 are held at one side.
    p.gl = std::clamp((1.0 - layer.pan) * 0.5, 0.0, 1.0);
    p.gr = std::clamp((1.0 + layer.pan) * 0.5, 0.0, 1.0);
    // Frame i is faded in while i < fi and out while n - i < fo.
    p.plain_from = fi;
    // With n 10 and fo 4 this is 7: frame 6 has 4 frames left and is plain, frame 7 has 3 and
    // fades. A fade longer than the layer leaves no plain frame.
    p.plain_to = fo == 0 ? n : (fo > n ? 0 : n - fo + 1);
  }

  StereoSamples out;
  out.sample_rate = sc.sample_rate;
  // Filled chunk by chunk from the end: resizing first would write every sample twice.
  out.left.reserve(N);
  out.right.reserve(N);
  advise_huge_pages(out.left);
  advise_huge_pages(out.right);
  std::vector<double> buffers(3 * kChunk);
  double* L = buffers.data();
  double* R = L + kChunk;
  double* w = R + kChunk;
  float left[kChunk], right[kChunk];
  const double master = sc.master_amplitude;
  for (std::size_t c0 = 0; c0 < N; c0 += kChunk) {
    const std::size_t len = std::min(kChunk, N - c0);
    std::fill(L, L + len, 0.0);
    std::fill(R, R + len, 0.0);
    for (const LayerPlan& p : plans) {
      // The part of the layer inside this chunk. A layer starting at frame 1500 meets the chunk at
      // 1024 with its own frame 0, written 476 places into the sums.
      const std::uint64_t j0 = std::max<std::uint64_t>(c0, p.start), j1 = std::min<std::uint64_t>(c0 + len, p.stop);
      if (j1 <= j0) continue;
      const auto count = static_cast<std::size_t>(j1 - j0);
      waveform_values(p, rate, j0 - p.start, count, w);
      mix(p, j0 - p.start, count, w, L + (j0 - c0), R + (j0 - c0));
    }
    // NaN (from a NaN amplitude or gain) is written as silence, so every sample stays in range.
    for (std::size_t k = 0; k < len; ++k) {
      // Clamped only after all layers are summed and scaled, so loud layers can still cancel each
      // other out first.
      const double x = L[k] * master, y = R[k] * master;
      left[k] = static_cast<float>(x != x ? 0.0 : std::clamp(x, -1.0, 1.0));
      right[k] = static_cast<float>(y != y ? 0.0 : std::clamp(y, -1.0, 1.0));
    }
    out.left.insert(out.left.end(), left, left + len);
    out.right.insert(out.right.end(), right, right + len);
  }
  return out;
}

std::vector<float> StereoSamples::interleaved() const {
  const std::size_t n = std::min(left.size(), right.size());
  std::vector<float> out;
  out.reserve(2 * n);
  advise_huge_pages(out);
  // Through a small buffer: a sized vector would be zeroed and then written again.
  constexpr std::size_t kRun = 2048;
  float run[2 * kRun];
  for (std::size_t k0 = 0; k0 < n; k0 += kRun) {
    const std::size_t len = std::min(kRun, n - k0);
    const float* l = left.data() + k0;
    const float* r = right.data() + k0;
    for (std::size_t k = 0; k < len; ++k) {
      run[2 * k] = l[k];
      run[2 * k + 1] = r[k];
    }
    out.insert(out.end(), run, run + 2 * len);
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
