// One 60 s sine layer at 44.1 kHz rendered to stereo, beside the floor: the same samples computed
// in a plain loop into one interleaved float buffer, in process (a `sox` beside it would time its
// own start and file writing). The two run interleaved; the ratio is printed at the end.
#include <cmath>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved.hpp"
#include "orvane/render/soundscape.hpp"

namespace {

constexpr double kRate = 44100;
constexpr double kSeconds = 60;

void BM_SoundscapeSine60s(benchmark::State& state) {
  orvane::render::Soundscape sc;
  sc.name = "sine";
  sc.duration_secs = kSeconds;
  sc.master_amplitude = 1;
  sc.layers.push_back({"a", orvane::render::Waveform::Sine, 440, 0.8, kSeconds});
  for (auto _ : state) {
    auto out = orvane::render::synthesize_soundscape(sc);
    benchmark::DoNotOptimize(out.interleaved());
  }
}
BENCHMARK(BM_SoundscapeSine60s)->Unit(benchmark::kMillisecond);

void BM_PlainSineFloor(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(kRate * kSeconds);
  for (auto _ : state) {
    std::vector<float> out(2 * frames);
    const double step = 2 * std::numbers::pi * 440 / kRate;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto v = static_cast<float>(0.8 * std::sin(step * static_cast<double>(i)));
      out[2 * i] = v;
      out[2 * i + 1] = v;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainSineFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane_bench::run_interleaved(argc, argv,
                                       {{"soundscape 60 s sine / plain sine loop", "BM_SoundscapeSine60s", "BM_PlainSineFloor"}});
}
