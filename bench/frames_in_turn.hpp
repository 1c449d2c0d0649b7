#pragma once
// A frame of ours beside a frame of the baseline, timed in turn within one benchmark: each
// iteration paints one frame of each side (which goes first alternates), after frames of both
// that fill their caches and grow their buffers. The medians of the frames' times are the
// counters `ours_us` and `baseline_us`, their quotient the counter `ratio`.
//
// Timed apart, each side in a repetition of its own half a second long, the two saw different
// loads on a shared machine and different heaps (every repetition builds its window anew), so
// that one run said 1.3 and the next 1.8; frame by frame, a load that comes and goes falls on
// both alike, and the median leaves out the frames a burst of it slowed.

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace orvane_bench {

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

/// `ours()` and `baseline()` each paint one frame.
template <class Ours, class Baseline>
void frames_in_turn(benchmark::State& state, Ours&& ours, Baseline&& baseline, int warm_up = 20) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < warm_up; ++i) ours(), baseline();
  std::vector<double> ours_s, baseline_s;
  ours_s.reserve(static_cast<std::size_t>(state.max_iterations));
  baseline_s.reserve(static_cast<std::size_t>(state.max_iterations));
  const auto timed = [](auto& frame, std::vector<double>& into) {
    const auto start = Clock::now();
    frame();
    into.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) timed(ours, ours_s), timed(baseline, baseline_s);
    else timed(baseline, baseline_s), timed(ours, ours_s);
    ours_first = !ours_first;
  }
  const double a = median_of(std::move(ours_s)), b = median_of(std::move(baseline_s));
  state.counters["ours_us"] = a * 1e6;
  state.counters["baseline_us"] = b * 1e6;
  if (b > 0) state.counters["ratio"] = a / b;
}

}  // namespace orvane_bench
