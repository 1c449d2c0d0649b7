// Reading a one-million-point time-series channel from JSON text, beside nlohmann::json::parse
// of the same text in the same run. Counters: "ratio" (our time / parse time) and the peak
// heap growth during one read as a multiple of the text's size ("peak_x_text").

#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "beside_parse.hpp"
#include "orvane/types/data_binding.hpp"

namespace {

using orvane::types::DataBinding;

// Built on the first call and kept for the whole run, so both benchmarks share one text, and the
// returned reference stays valid. The first caller pays for building it, so call this before a
// timed loop starts.
const std::string& series_text() {
  static const std::string text = [] {
    DataBinding::TimeSeries ts{"cpu", "CPU load", "time", "load", "%", {}, {}};
    constexpr std::size_t kPoints = 1'000'000;
    ts.x_values.reserve(kPoints);
    ts.y_values.reserve(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
      // Quarter-second steps are exact in a double: point 3 is 1700000000.75.
      ts.x_values.push_back(1.7e9 + 0.25 * static_cast<double>(i));  // timestamps
      // Values stay between 10 and 92. Dividing by 3 gives most of them long fractions, so the
      // text holds many digits per number.
      ts.y_values.push_back(50.0 + 40.0 * std::sin(static_cast<double>(i) * 1e-3) + static_cast<double>(i % 7) / 3.0);
    }
    return orvane::types::write_json(DataBinding(std::move(ts)));
  }();
  return text;
}

using orvane_bench::peak_growth;

void BM_TimeSeries1M_ReadText(benchmark::State& state) {
  const std::string& text = series_text();
  const auto [ours, parse] =
      orvane_bench::time_beside_parse(state, text, [](const std::string& t) { return orvane::types::read_data_binding_json(t); });
  const double size = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["text_MB"] = size / 1e6;
  state.counters["ratio"] = ours / parse;
  // Measured by one extra read outside the timing above; a growth of 50 MB over a 25 MB text would
  // give 2.0.
  state.counters["peak_x_text"] = peak_growth([&] { benchmark::DoNotOptimize(orvane::types::read_data_binding_json(text)); }) / size;
  state.counters["parse_peak_x_text"] = peak_growth([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); }) / size;
}
BENCHMARK(BM_TimeSeries1M_ReadText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimeSeries1M_Write(benchmark::State& state) {
  // Read once before the loop, so that only writing is timed.
  const DataBinding b = orvane::types::read_data_binding_json(series_text());
  for (auto _ : state) benchmark::DoNotOptimize(orvane::types::write_json(b));
  // Throughput counts the length of the source text for each iteration, not that of the string
  // just written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(series_text().size()));
}
BENCHMARK(BM_TimeSeries1M_Write)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
