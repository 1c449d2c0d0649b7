#pragma once
// Reads measured beside nlohmann::json::parse of the same text in the same run: the time of
// both and the peak heap growth of a read. Replaces the global operator new and delete, so it
// is included in exactly one file of a program.

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace orvane_bench {

inline std::atomic<std::size_t> g_live{0};
inline std::atomic<std::size_t> g_peak{0};

inline void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const std::size_t size = malloc_usable_size(p);
  const std::size_t live = g_live.fetch_add(size) + size;
  for (std::size_t peak = g_peak.load(); live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return p;
}

inline void counted_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

/// Bytes the heap grew by at its highest while `f` ran.
template <class F> double peak_growth(F&& f) {
  const std::size_t base = g_live.load();
  g_peak.store(base);
  f();
  return static_cast<double>(g_peak.load() - base);
}

/// Seconds spent in `read(text)` and in nlohmann::json::parse(text) over the state's
/// iterations; only the first is timed by the benchmark itself.
template <class Read> std::pair<double, double> time_beside_parse(benchmark::State& state, const std::string& text,
                                                                  Read&& read) {
  using Clock = std::chrono::steady_clock;
  double ours = 0, parse = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto value = read(text);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(value);
    state.PauseTiming();
    value = decltype(value){};
    const auto t2 = Clock::now();
    nlohmann::json j = nlohmann::json::parse(text);
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(j);
    j = nullptr;
    state.ResumeTiming();
    ours += std::chrono::duration<double>(t1 - t0).count();
    parse += std::chrono::duration<double>(t3 - t2).count();
  }
  return {ours, parse};
}

}  // namespace orvane_bench

void* operator new(std::size_t n) { return orvane_bench::counted_alloc(n); }
void* operator new[](std::size_t n) { return orvane_bench::counted_alloc(n); }
void operator delete(void* p) noexcept { orvane_bench::counted_free(p); }
void operator delete[](void* p) noexcept { orvane_bench::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { orvane_bench::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { orvane_bench::counted_free(p); }
