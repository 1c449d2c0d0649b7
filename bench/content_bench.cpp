// The generic buffered value read from JSON text, beside nlohmann::json::parse of the same text
// in the same run: 16 MiB of an array of small numbers. Counters: "ratio" (our time / parse
// time) and "heap_ratio" (our peak heap growth / parse's), both aimed at 1.0 or below.

#include <string>

#include "beside_parse.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"

namespace {

using orvane::core::serial::Content;
using orvane::core::serial::JsonTextSource;

const std::string& small_numbers_text() {
  static const std::string text = [] {
    constexpr std::size_t kSize = std::size_t{16} << 20;
    std::string t = "[";
    for (std::size_t i = 0; t.size() + 3 < kSize; ++i) {
      if (i) t += ',';
      t += static_cast<char>('0' + i % 10);
    }
    return t + "]";
  }();
  return text;
}

Content read_content(const std::string& text) {
  JsonTextSource source(text);
  return source.buffer();
}

using orvane_bench::peak_growth;

void BM_Content16MiBSmallNumbers(benchmark::State& state) {
  const std::string& text = small_numbers_text();
  const auto [ours, parse] = orvane_bench::time_beside_parse(state, text, read_content);
  const double ours_peak = peak_growth([&] { benchmark::DoNotOptimize(read_content(text)); });
  const double parse_peak = peak_growth([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["ratio"] = ours / parse;
  state.counters["peak_MB"] = ours_peak / 1e6;
  state.counters["parse_peak_MB"] = parse_peak / 1e6;
  state.counters["heap_ratio"] = ours_peak / parse_peak;
}
BENCHMARK(BM_Content16MiBSmallNumbers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
