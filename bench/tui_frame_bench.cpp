// Terminal interface frames on a 200 x 60 test backend: the Topology view with its box order
// kept per change of the lists, beside the same frame with the layout computed every frame; and
// a full-screen change through the frame writer beside a plain fmt loop writing the same text
// and colour codes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "orvane/tui/backend.hpp"
#include "orvane/tui/layout.hpp"
#include "orvane/tui/views.hpp"
#include "orvane/tui/writer.hpp"

namespace {

using namespace orvane;

tui::TUIState topology_state(int n) {
  tui::TUIState s;
  std::vector<core::VeltanInfo> v;
  std::vector<core::TopologyEdge> e;
  for (int i = 0; i < n; ++i)
    v.emplace_back("v" + std::to_string(i), "veltan-" + std::to_string(i), "compute", "", std::vector<std::string>{},
                   core::VeltanHealthStatus::Healthy, 0);
  for (int i = 0; i < 2 * n; ++i) {
    core::TopologyEdge edge;
    edge.from = "v" + std::to_string(i % n);
    edge.to = "v" + std::to_string((i * 7 + 1) % n);
    edge.edge_type = i % 3 ? "data" : "control";
    e.push_back(std::move(edge));
  }
  s.update_veltans(std::move(v));
  s.update_topology(std::move(e));
  s.set_view(tui::View::Topology);
  return s;
}

void BM_TopologyFrame(benchmark::State& st) {
  tui::TUIState s = topology_state(static_cast<int>(st.range(0)));
  tui::Buffer frame(tui::Rect{0, 0, 200, 60});
  // The order is computed on the first frame after a change and kept for the next ones.
  tui::views::render_current_view(frame, s, tui::View::Topology);
  for (auto _ : st) {
    frame.reset();
    tui::views::render_current_view(frame, s, tui::View::Topology);
    benchmark::DoNotOptimize(frame.cells().data());
  }
}
BENCHMARK(BM_TopologyFrame)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Baseline: the layout is run for every frame, as drawing it without a kept order does.
void BM_TopologyFrameLayoutEachFrame(benchmark::State& st) {
  tui::TUIState s = topology_state(static_cast<int>(st.range(0)));
  const auto veltans = s.get_veltans();
  const auto edges = s.get_topology();
  tui::Buffer frame(tui::Rect{0, 0, 200, 60});
  for (auto _ : st) {
    frame.reset();
    const auto order = tui::views::topology::node_order(*veltans, *edges);
    benchmark::DoNotOptimize(order.data());
    tui::views::render_current_view(frame, s, tui::View::Topology);
    benchmark::DoNotOptimize(frame.cells().data());
  }
}
BENCHMARK(BM_TopologyFrameLayoutEachFrame)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

tui::Buffer styled_screen(char letter, tui::Color color) {
  tui::Buffer b(tui::Rect{0, 0, 200, 60});
  std::string row(200, letter);
  for (std::uint16_t y = 0; y < 60; ++y)
    for (std::uint16_t x = 0; x < 200; x += 20)
      b.set_string(x, y, std::string_view(row).substr(0, 20), 20,
                   tui::fg(static_cast<tui::Color>((static_cast<int>(color) + x / 20) % 16)));
  return b;
}

void BM_WriterFullChange(benchmark::State& st) {
  const tui::Buffer a = styled_screen('a', tui::Color::Red), b = styled_screen('b', tui::Color::Green);
  tui::Writer w;
  std::string out;
  bool flip = false;
  for (auto _ : st) {
    out.clear();
    w.diff_into(out, flip ? b : a, flip ? a : b, false);
    flip = !flip;
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WriterFullChange)->Unit(benchmark::kMicrosecond);

// Floor: the same screen written with fmt, one cursor move per row and one colour code per run.
void BM_FmtFloor(benchmark::State& st) {
  const tui::Buffer a = styled_screen('a', tui::Color::Red), b = styled_screen('b', tui::Color::Green);
  fmt::memory_buffer out;
  bool flip = false;
  for (auto _ : st) {
    out.clear();
    const tui::Buffer& next = flip ? a : b;
    for (std::uint16_t y = 0; y < 60; ++y) {
      fmt::format_to(std::back_inserter(out), "\x1b[{};1H", y + 1);
      int last = -1;
      for (std::uint16_t x = 0; x < 200; ++x) {
        const tui::Cell& c = next.at(x, y);
        const int color = c.fg ? static_cast<int>(*c.fg) : -1;
        if (color != last) {
          fmt::format_to(std::back_inserter(out), "\x1b[0;{}m", color < 8 ? 30 + color : 90 + color - 8);
          last = color;
        }
        out.append(c.symbol);
      }
    }
    flip = !flip;
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FmtFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
