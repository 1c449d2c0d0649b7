// One 60 s sine layer at 44.1 kHz rendered to stereo; soundscape_bench.sh sets it beside sox.
#include <benchmark/benchmark.h>

#include "orvane/render/soundscape.hpp"

namespace {

void BM_SoundscapeSine60s(benchmark::State& state) {
  orvane::render::Soundscape sc;
  sc.name = "sine";
  sc.duration_secs = 60;
  sc.master_amplitude = 1;
  sc.layers.push_back({"a", orvane::render::Waveform::Sine, 440, 0.8, 60});
  for (auto _ : state) {
    auto out = orvane::render::synthesize_soundscape(sc);
    benchmark::DoNotOptimize(out.interleaved());
  }
}
BENCHMARK(BM_SoundscapeSine60s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
