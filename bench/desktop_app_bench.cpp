// The desktop application's frame, each beside its baseline from the same run, headless over
// a graph of 1,000 nodes:
//
// - Main window: a whole frame of the application with its default panels beside the topology
//   view alone painting the same graph, over the whole window and over the central area the
//   default panels leave it (the side panels' places kept empty); aim ≤ 2×.
// - At 10^6 services: a frame, a frame with a service selected, and the frames and the look after
//   the graph gained a service, each beside the plain frame.
// - Metrics window: a frame with the metrics window open while the coordination service accepts
//   and never answers, beside the same frame with no service; aim ≤ 1.1×.
//
// Both sides of each pair run interleaved (repetitions in random order) and each ratio is
// printed beside its aim.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "interleaved.hpp"

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/paint/topology.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace {

using orvane::ui::app::AppOptions;
using orvane::ui::app::OrvaneApp;

// Appended rather than "n" + to_string(i), which g++ 12 warns of wrongly (-Wrestrict).
std::string node_id(int i) {
  std::string id = "n";
  id += std::to_string(i);
  return id;
}

void fill(const orvane::paint::SharedGraph& graph, int nodes) {
  auto g = graph->write();
  g.value()->clear();
  for (int i = 0; i < nodes; ++i) {
    orvane::core::VeltanInfo v;
    v.id = node_id(i);
    v.name = v.id.as_string();
    g.value()->add_node(v);
    g.value()->get_node_mut(v.id.str())->position = {static_cast<float>(i % 40) * 30.0f, static_cast<float>(i / 40) * 30.0f,
                                                     std::nullopt};
  }
  for (int i = 1; i < nodes; ++i) {
    orvane::core::TopologyEdge e;
    e.from = node_id(i - 1);
    e.to = node_id(i);
    g.value()->add_edge(e);
  }
}

std::unique_ptr<OrvaneApp> bench_app() {
  ::setenv("ORVANE_NO_FALLBACK", "true", 1);
  auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
  app->set_auto_refresh(false);
  fill(app->graph(), 1000);
  return app;
}

void BM_AppFrameDefaultPanels(benchmark::State& state) {
  auto app = bench_app();
  orvane::desktop::HeadlessFrames frames({1400, 900});
  frames.set_journal(false);
  for (auto _ : state) frames.run([&](orvane::desktop::Ui& ui) { app->update_headless(ui); });
}
BENCHMARK(BM_AppFrameDefaultPanels)->Unit(benchmark::kMicrosecond);

void BM_TopologyViewAlone(benchmark::State& state) {
  auto app = bench_app();
  orvane::desktop::HeadlessFrames frames({1400, 900});
  frames.set_journal(false);
  for (auto _ : state)
    frames.run([&](orvane::desktop::Ui& ui) { ui.central_panel([&](orvane::desktop::Ui& in) { app->topology_renderer().render(in); }); });
}
BENCHMARK(BM_TopologyViewAlone)->Unit(benchmark::kMicrosecond);

void BM_TopologyViewInTheCentralArea(benchmark::State& state) {
  auto app = bench_app();
  orvane::desktop::HeadlessFrames frames({1400, 900});
  frames.set_journal(false);
  using orvane::desktop::Side;
  const auto empty = [](orvane::desktop::Ui&) {};
  for (auto _ : state)
    frames.run([&](orvane::desktop::Ui& ui) {
      // The default panels' places: top menu, controls, audio, system and trust dashboards.
      ui.top_panel("top_menu_bar", 44, empty);
      ui.side_panel("controls_panel", Side::Left, 280, empty);
      ui.side_panel("audio_panel", Side::Right, 380, empty);
      ui.side_panel("system_dashboard", Side::Right, 220, empty);
      ui.side_panel("trust_dashboard", Side::Right, 280, empty);
      ui.central_panel([&](orvane::desktop::Ui& in) { app->topology_renderer().render(in); });
    });
}
BENCHMARK(BM_TopologyViewInTheCentralArea)->Unit(benchmark::kMicrosecond);

// At 10^6 services, the default panels open, the refresh on: a frame with no service selected,
// one with a service selected (its details panel drawn), and the frames and the look after the
// graph gained a service (as after each new graph: the view, the trust tally, the refresh's look
// at what the view draws).
std::unique_ptr<OrvaneApp> large_app(int nodes) {
  ::setenv("ORVANE_NO_FALLBACK", "true", 1);
  auto app = OrvaneApp::new_headless(AppOptions{nullptr, true});
  fill(app->graph(), nodes);
  return app;
}
void settled(OrvaneApp& app, orvane::desktop::HeadlessFrames& frames) {
  frames.run_until_idle([&](orvane::desktop::Ui& ui) { app.update_headless(ui); });
  frames.look();
}
void large_frames(benchmark::State& state, bool selected) {
  auto app = large_app(static_cast<int>(state.range(0)));
  orvane::desktop::HeadlessFrames frames({1400, 900});
  frames.set_journal(false);
  if (selected) app->topology_renderer().set_selected_node(node_id(static_cast<int>(state.range(0)) - 1));
  settled(*app, frames);
  for (auto _ : state) frames.run([&](orvane::desktop::Ui& ui) { app->update_headless(ui); });
}
void BM_AppFrameLarge(benchmark::State& state) { large_frames(state, false); }
void BM_AppFrameSelectedLarge(benchmark::State& state) { large_frames(state, true); }
void BM_AppFramesAfterANewServiceLarge(benchmark::State& state) {
  auto app = large_app(static_cast<int>(state.range(0)));
  orvane::desktop::HeadlessFrames frames({1400, 900});
  frames.set_journal(false);
  settled(*app, frames);
  int added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = app->graph()->write();
      orvane::core::VeltanInfo v;
      v.id = "added-" + std::to_string(added++);
      v.name = v.id.as_string();
      g.value()->add_node(v);
    }
    state.ResumeTiming();
    settled(*app, frames);
  }
}
BENCHMARK(BM_AppFrameLarge)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppFrameSelectedLarge)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppFramesAfterANewServiceLarge)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

struct HungSocket {
  std::filesystem::path path;
  int fd = -1;
  HungSocket() {
    path = std::filesystem::temp_directory_path() / ("orvane-bench-hung-" + std::to_string(::getpid()) + ".sock");
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);  // accepts into the backlog, never answers
  }
  ~HungSocket() {
    ::close(fd);
    std::filesystem::remove(path);
  }
};

void metrics_frames(benchmark::State& state, bool hung) {
  auto app = bench_app();
  std::unique_ptr<HungSocket> socket;
  if (hung) {
    socket = std::make_unique<HungSocket>();
    app->set_nerith_provider(std::make_shared<orvane::discovery::NerithApiProvider>(
        orvane::discovery::NerithApiProvider::at(socket->path)));
  }
  app->set_panel_open(orvane::interaction::frame::PanelKind::Kind::Metrics, true);
  orvane::desktop::HeadlessFrames frames({1400, 900});
  frames.set_journal(false);
  for (auto _ : state) frames.run([&](orvane::desktop::Ui& ui) { app->update_headless(ui); });
}
void BM_MetricsWindowHungService(benchmark::State& state) { metrics_frames(state, true); }
void BM_MetricsWindowNoService(benchmark::State& state) { metrics_frames(state, false); }
BENCHMARK(BM_MetricsWindowHungService)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MetricsWindowNoService)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane_bench::run_interleaved(
      argc, argv,
      {{"app frame, default panels / topology view alone", "BM_AppFrameDefaultPanels", "BM_TopologyViewAlone", 2.0},
       {"app frame, default panels / topology view in the central area", "BM_AppFrameDefaultPanels",
        "BM_TopologyViewInTheCentralArea", 2.0},
       {"app frame with a service selected / app frame, 1000000 services", "BM_AppFrameSelectedLarge/1000000",
        "BM_AppFrameLarge/1000000"},
       {"frames after a new service / app frame, 1000000 services", "BM_AppFramesAfterANewServiceLarge/1000000",
        "BM_AppFrameLarge/1000000"},
       {"metrics window, hung service / no service", "BM_MetricsWindowHungService", "BM_MetricsWindowNoService", 1.1}});
}
