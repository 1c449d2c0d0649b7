// The embedded runtime's JSON-RPC service and C interface, each beside a floor from the same
// run. Counters: "vs_floor" is the processor time per call over the floor's; the thread
// case gives "scaling" (8-thread throughput over 1-thread throughput) and "scaling_aim"
// (0.7 x min(8, processors)).

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "orvane.h"
#include "orvane/core/base/platform_metrics.hpp"
#include "orvane/embed/embedded_runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using orvane::embed::EmbeddedRuntime;

constexpr const char* kHealth = R"({"jsonrpc":"2.0","method":"health.check","id":1})";
constexpr const char* kScenarios = R"({"jsonrpc":"2.0","method":"ov.scenarios","id":1})";
constexpr const char* kRenderSvg =
    R"({"jsonrpc":"2.0","method":"ov.render_svg","id":1,"params":{"builder_id":"welmoor.et0","scene_name":"daily_et0"}})";

// Built on the first call and kept for the whole process, so every benchmark that asks gets the
// same started runtime. The object is never deleted, so no destructor runs at exit. Callers fetch
// it before their timed loop, which keeps construction and start out of the figures.
EmbeddedRuntime& runtime() {
  static EmbeddedRuntime* rt = [] {
    auto* r = new EmbeddedRuntime(orvane::embed::EmbedConfig(orvane::embed::Platform::Desktop));
    r->start();
    return r;
  }();
  return *rt;
}

// A second runtime, made through the C interface and separate from the one in runtime(). It too is
// started once and never released.
OvRuntime* handle() {
  static OvRuntime* h = [] {
    OvRuntime* r = ov_create(nullptr);
    ov_start(r);
    return r;
  }();
  return h;
}

// Counts only the calling thread's processor time: time spent waiting, or work handed to another
// thread, does not show in it.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// `work` and `floor` alternate call by call, each timed in the thread's processor time, so
// that a loaded machine slows both alike. Reports both per call and their ratio.
template <class W, class F> void beside_floor(benchmark::State& state, W&& work, F&& floor) {
  double measured = 0, base = 0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    work();
    const double t1 = thread_seconds();
    floor();
    // t1 both ends the work and starts the floor, so nothing between the two goes untimed.
    base += thread_seconds() - t1;
    measured += t1 - t0;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["us_per_call"] = measured / n * 1e6;
  state.counters["floor_us"] = base / n * 1e6;
  // A ratio of sums, not a mean of ratios: 30 us of work over 20 us of floor in total gives 1.5
  // whatever single calls took. The library's own time column covers work and floor together, so
  // read the counters instead.
  state.counters["vs_floor"] = measured / base;
}

void BM_IpcHealthCheck(benchmark::State& state) {
  auto& rt = runtime();
  beside_floor(
      state, [&] { benchmark::DoNotOptimize(rt.ipc_request(kHealth)); },
      [&] {
        const json request = json::parse(kHealth);
        const json answer = {
            {"id", request["id"]}, {"jsonrpc", "2.0"}, {"result", {{"state", "Running"}, {"status", "ok"}}}};
        benchmark::DoNotOptimize(answer.dump());
      });
}
BENCHMARK(BM_IpcHealthCheck);

void BM_IpcScenarios(benchmark::State& state) {
  auto& rt = runtime();
  // Fetched once outside the loop, so the floor pays for parsing, building and dumping JSON but
  // not for listing the scenarios.
  const auto infos = rt.list_scenarios();
  beside_floor(
      state, [&] { benchmark::DoNotOptimize(rt.ipc_request(kScenarios)); },
      [&] {
        const json request = json::parse(kScenarios);
        json list = json::array();
        for (const auto& s : infos)
          list.push_back({{"domain", s.domain}, {"id", s.id}, {"name", s.name}, {"scenes", s.scenes}});
        const json answer = {{"id", request["id"]}, {"jsonrpc", "2.0"}, {"result", {{"scenarios", std::move(list)}}}};
        benchmark::DoNotOptimize(answer.dump());
      });
}
BENCHMARK(BM_IpcScenarios);

void BM_OvIpcRenderSvg(benchmark::State& state) {
  OvRuntime* h = handle();
  auto& rt = runtime();
  beside_floor(
      state,
      [&] {
        char* s = ov_ipc_request(h, kRenderSvg);
        benchmark::DoNotOptimize(s);
        // The returned string must be given back on each call; freeing it inside the work counts
        // it as part of the interface's cost.
        ov_free_string(s);
      },
      [&] { benchmark::DoNotOptimize(rt.render_svg("welmoor.et0", "daily_et0")); });
}
BENCHMARK(BM_OvIpcRenderSvg)->Unit(benchmark::kMicrosecond);

// The same request from 8 threads on one handle beside 1 thread, over the same wall time each.
void BM_OvIpcRenderSvgThreads(benchmark::State& state) {
  OvRuntime* h = handle();
  const auto call = [h] {
    char* s = ov_ipc_request(h, kRenderSvg);
    benchmark::DoNotOptimize(s);
    ov_free_string(s);
  };
  const auto throughput = [&](int threads, std::chrono::milliseconds span) {
    // Sized before any thread starts, so the slots never move. Each thread writes only its own
    // slot, which needs no lock, and the sum is read after the joins.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> pool;
    const auto end = Clock::now() + span;
    const auto t0 = Clock::now();
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        // The deadline is checked before a call, so the last one may run past it. The rate
        // therefore divides by the time measured after the joins, not by the span asked for.
        while (Clock::now() < end) {
          call();
          ++counts[static_cast<std::size_t>(t)];
        }
      });
    for (auto& th : pool) th.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::int64_t total = 0;
    for (auto c : counts) total += c;
    return static_cast<double>(total) / secs;
  };
  double one = 0, eight = 0;
  for (auto _ : state) {
    one = throughput(1, std::chrono::milliseconds(1000));
    eight = throughput(8, std::chrono::milliseconds(1000));
  }
  const double cores = static_cast<double>(std::min<std::size_t>(8, orvane::core::platform_metrics::available_cpu_count()));
  state.counters["calls_per_s_1"] = one;
  state.counters["calls_per_s_8"] = eight;
  state.counters["scaling"] = eight / one;
  // With 4 processors the aim is 2.8; with 8 or more it stays at 5.6.
  state.counters["scaling_aim"] = 0.7 * cores;
}
// One iteration already runs for about two seconds, and a further one would overwrite both rates.
BENCHMARK(BM_OvIpcRenderSvgThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
