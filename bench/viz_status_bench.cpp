// The 99th percentile of a session status query from a second thread while a 10^5-row grammar
// render runs, beside the same percentile with no render running, in the same run. Renders
// compile outside the state's lock, so the status query should not wait for them.
// Counters: "p99_us", "idle_p99_us" and "ratio" (busy / idle).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "orvane/viz/shared_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

orvane::viz::GrammarRenderRequest big_render() {
  orvane::viz::GrammarRenderRequest r;
  r.session_id = "big";
  r.grammar = orvane::compiler::read_grammar_json(
      R"({"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],)"
      R"("geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[]})");
  for (int i = 0; i < 100000; ++i) r.data.push_back(nlohmann::json{{"x", i}, {"y", (i * 37) % 101}});
  return r;
}

double p99_us(const orvane::viz::GuardedState& state, std::size_t samples) {
  std::vector<double> t;
  t.reserve(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(orvane::viz::session_status(state, "s"));
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() * 99 / 100];
}

void BM_SessionStatusP99DuringRender(benchmark::State& state) {
  const auto shared = orvane::viz::make_shared_state();
  orvane::viz::VisualizationRenderRequest session{"s", "t", {}, {}, std::nullopt, std::nullopt};
  orvane::viz::render(*shared, session);
  const auto request = big_render();
  constexpr std::size_t kSamples = 20000;
  double busy = 0, idle = 0;
  for (auto _ : state) {
    idle = p99_us(*shared, kSamples);
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::thread renderer([&] {
      while (!stop) {
        started = true;
        orvane::viz::render_grammar(*shared, request);  // renders back to back while sampling
      }
    });
    while (!started) std::this_thread::yield();
    busy = p99_us(*shared, kSamples);
    stop = true;
    renderer.join();
  }
  state.counters["idle_p99_us"] = idle;
  state.counters["p99_us"] = busy;
  state.counters["ratio"] = busy / idle;
}
BENCHMARK(BM_SessionStatusP99DuringRender)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
