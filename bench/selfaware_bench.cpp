// The desktop interface's per-frame look at itself (frame and input recording, the screen's
// confirmation, the sensor feed, the display check and assessment every 300 frames) beside the
// kit's empty headless frame (both less the cost of reading the clock around them), with the
// resident memory after 1,000 and 216,000 frames; and a scenario of 10,000 services read and
// converted beside nlohmann::json::parse of the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "beside_parse.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/scenario/convert.hpp"
#include "orvane/scenario/scenario.hpp"
#include "orvane/selfaware/frame_step.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

double rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

struct StepRig {
  interaction::Instant now = interaction::Instant{} + std::chrono::hours(1);
  std::unique_ptr<ui::selfaware::SelfAwarenessStep> step;
  desktop::HeadlessFrames frames{{1400, 900}};
  double step_seconds = 0;
  double timer_seconds = 0;  // the clock's own cost, one reading pair per frame
  std::uint64_t frame = 0;

  StepRig() {
    ui::selfaware::SelfAwarenessStep::Options o;
    o.clock = [this] { return now; };
    o.wall = [] { return std::uint64_t{1'800'000'000'000}; };
    o.probes.window_shown = [](std::string_view) { return true; };
    o.probes.window_manager_present = [] { return true; };
    step = std::make_unique<ui::selfaware::SelfAwarenessStep>(std::move(o));
    frames.set_journal(false);
  }
  // One frame of a user moving the pointer, with a key now and then.
  void run() {
    ++frame;
    now += std::chrono::microseconds(16'667);  // 60 frames a second: a check every 300 frames
    frames.move_to({static_cast<float>(100 + frame % 500), 300.0f});
    if (frame % 30 == 0) frames.press_key(desktop::key::A);
    frames.run([&](desktop::Ui& ui) {
      const auto t0 = Clock::now();
      const auto& events = step->run(ui);
      benchmark::DoNotOptimize(events);
      const auto t1 = Clock::now();
      // Reading the clock costs about as much as the step on some machines: an empty reading
      // pair, taken at the same place, is subtracted from both sides.
      const auto t2 = Clock::now();
      timer_seconds += std::chrono::duration<double>(Clock::now() - t2).count();
      step_seconds += std::chrono::duration<double>(t1 - t0).count();
    });
  }
};

void BM_SelfAwarenessStep(benchmark::State& state) {
  StepRig rig;
  desktop::HeadlessFrames empty({1400, 900});
  empty.set_journal(false);
  double empty_seconds = 0;
  for (int i = 0; i < 10; ++i) rig.run();
  rig.step_seconds = rig.timer_seconds = 0;
  for (auto _ : state) {
    rig.run();
    const auto t0 = Clock::now();
    empty.run([](desktop::Ui&) {});
    empty_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["step_vs_empty_frame"] = (rig.step_seconds - rig.timer_seconds) / (empty_seconds - rig.timer_seconds);
  state.counters["step_ns"] = (rig.step_seconds - rig.timer_seconds) / static_cast<double>(state.iterations()) * 1e9;
  state.counters["clock_pair_ns"] = rig.timer_seconds / static_cast<double>(state.iterations()) * 1e9;
  state.counters["assessments"] = static_cast<double>(rig.step->assessments());
}
BENCHMARK(BM_SelfAwarenessStep);

// An hour of frames at 60 a second: nothing the step keeps may grow with the frames.
void BM_SelfAwarenessMemory(benchmark::State& state) {
  for (auto _ : state) {
    StepRig rig;
    for (int i = 0; i < 1000; ++i) rig.run();
    const double after_1000 = rss_kib();
    for (int i = 1000; i < 216'000; ++i) rig.run();
    state.counters["rss_growth_kib"] = rss_kib() - after_1000;
    state.counters["assessments"] = static_cast<double>(rig.step->assessments());
  }
}
BENCHMARK(BM_SelfAwarenessMemory)->Iterations(1)->Unit(benchmark::kSecond);

std::string scenario_text(std::size_t n) {
  std::string s = R"({"name": "bench", "description": "10k", "version": "1.0", "mode": "live-ecosystem", "ecosystem": {"veltans": [)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += R"({"id": "svc-)" + std::to_string(i) + R"(", "name": "Service )" + std::to_string(i) +
         R"(", "type": "compute", "family": "kez0", "status": "healthy", "health": 90, "confidence": 80, "position": [)" +
         std::to_string(i % 100) + ", " + std::to_string(i / 100) + R"(], "capabilities": ["compute", "storage"]})";
  }
  s += R"(]}, "edges": [)";
  for (std::size_t i = 1; i < n; ++i) {
    if (i > 1) s += ", ";
    s += R"({"from": "svc-)" + std::to_string(i - 1) + R"(", "to": "svc-)" + std::to_string(i) + R"("})";
  }
  return s + "]}";
}

void BM_ScenarioLoadAndConvert(benchmark::State& state) {
  const std::string text = scenario_text(10'000);
  const auto [ours, parse] = orvane_bench::time_beside_parse(state, text, [](const std::string& t) {
    auto sc = ui::scenario::Scenario::from_json(t);
    return ui::scenario::to_veltan_infos(sc);
  });
  state.counters["vs_nlohmann_parse"] = ours / parse;
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ScenarioLoadAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
