// A stream update appending 10 points to a time series of 10^3, 10^4 and 10^5 points (the
// channel is recompiled into its scene), beside nlohmann::json parse plus dump of that
// channel's text in the same run. Counter "ratio": update time / parse-and-dump time.

#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "orvane/viz/state.hpp"

namespace {

using orvane::types::DataBinding;
using Clock = std::chrono::steady_clock;

DataBinding series(std::size_t points) {
  DataBinding::TimeSeries ts{"cpu", "CPU load", "time", "load", "%", {}, {}};
  for (std::size_t i = 0; i < points; ++i) {
    ts.x_values.push_back(1.7e9 + 0.25 * static_cast<double>(i));
    ts.y_values.push_back(50.0 + 40.0 * std::sin(static_cast<double>(i) * 1e-3));
  }
  return DataBinding(std::move(ts));
}

void BM_StreamAppend10(benchmark::State& state) {
  const auto points = static_cast<std::size_t>(state.range(0));
  orvane::viz::VisualizationRenderRequest render{"s", "bench", {series(points)}, {}, std::nullopt, std::nullopt};
  const std::string text = orvane::types::write_json(render.bindings[0]);
  orvane::viz::StreamOperation::Append append;
  for (int i = 0; i < 10; ++i) {
    append.x_values.push_back(2e9 + i);
    append.y_values.push_back(i);
  }
  orvane::viz::VisualizationState viz;
  double ours = 0, baseline = 0;
  for (auto _ : state) {
    viz.handle_render(render);  // back to the same length each time, untimed
    const auto t0 = Clock::now();
    auto r = viz.handle_stream_update({"s", "cpu", {append}});
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(r);
    std::string again = nlohmann::json::parse(text).dump();
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(again);
    const double d = std::chrono::duration<double>(t1 - t0).count();
    ours += d;
    baseline += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(d);
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["parse_dump_us"] = baseline / static_cast<double>(state.iterations()) * 1e6;
  state.counters["ratio"] = ours / baseline;
}
BENCHMARK(BM_StreamAppend10)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
