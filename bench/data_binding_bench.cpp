// Reading a one-million-point time-series channel from JSON text, beside nlohmann::json::parse
// of the same text in the same run. Counters: "ratio" (our time / parse time) and the peak
// heap growth during one read as a multiple of the text's size ("peak_x_text").

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "orvane/types/data_binding.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void counted_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using orvane::types::DataBinding;
using Clock = std::chrono::steady_clock;

const std::string& series_text() {
  static const std::string text = [] {
    DataBinding::TimeSeries ts{"cpu", "CPU load", "time", "load", "%", {}, {}};
    constexpr std::size_t kPoints = 1'000'000;
    ts.x_values.reserve(kPoints);
    ts.y_values.reserve(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
      ts.x_values.push_back(1.7e9 + 0.25 * static_cast<double>(i));  // timestamps
      ts.y_values.push_back(50.0 + 40.0 * std::sin(static_cast<double>(i) * 1e-3) + static_cast<double>(i % 7) / 3.0);
    }
    return orvane::types::write_json(DataBinding(std::move(ts)));
  }();
  return text;
}

template <class F> double peak_growth(F&& f) {
  const std::size_t base = g_live.load();
  g_peak.store(base);
  f();
  return static_cast<double>(g_peak.load() - base);
}

void BM_TimeSeries1M_ReadText(benchmark::State& state) {
  const std::string& text = series_text();
  double ours = 0, parse = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    DataBinding b = orvane::types::read_data_binding_json(text);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(b);
    state.PauseTiming();
    b = DataBinding{};
    const auto t2 = Clock::now();
    nlohmann::json j = nlohmann::json::parse(text);
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(j);
    j = nullptr;
    state.ResumeTiming();
    ours += std::chrono::duration<double>(t1 - t0).count();
    parse += std::chrono::duration<double>(t3 - t2).count();
  }
  const double size = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["text_MB"] = size / 1e6;
  state.counters["ratio"] = ours / parse;
  state.counters["peak_x_text"] = peak_growth([&] { benchmark::DoNotOptimize(orvane::types::read_data_binding_json(text)); }) / size;
  state.counters["parse_peak_x_text"] = peak_growth([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); }) / size;
}
BENCHMARK(BM_TimeSeries1M_ReadText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimeSeries1M_Write(benchmark::State& state) {
  const DataBinding b = orvane::types::read_data_binding_json(series_text());
  for (auto _ : state) benchmark::DoNotOptimize(orvane::types::write_json(b));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(series_text().size()));
}
BENCHMARK(BM_TimeSeries1M_Write)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
