// Headless frames of the topology view (N services, 2N edges, 200 of them animated, at zoom 1.0
// and 0.4) beside the same shapes put straight into the toolkit's draw list; frames of 10^5 and
// 10^6 services on a grid at the least zoom beside one walk over every node's position, which is
// what each frame cost before it looked only at what is near the area (and the making of the
// view's index at 10^6); at 10^6 the menu's reset camera and a click beside frames under a
// moving pointer; and the 3 s soundscape export of one sine voice beside sox writing the same
// WAV (sox's run is skipped where sox is missing).
//
// The view and its draw list paint their frames in turn within one benchmark (see
// frames_in_turn.hpp); the other pairs run interleaved (repetitions in random order). Each ratio
// is printed beside its aim.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include <imgui.h>

#include "frames_in_turn.hpp"
#include "interleaved.hpp"

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/sonification.hpp"
#include "orvane/paint/topology.hpp"

namespace {

using namespace orvane;

struct Scene {
  paint::SharedGraph graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  paint::SharedAnimation engine = std::make_shared<core::Guarded<paint::AnimationEngine>>();
  std::vector<std::pair<std::size_t, std::size_t>> edges;
  std::vector<desktop::Vec2> world;
};

Scene make_scene(std::size_t n) {
  Scene s;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-900, 900);
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  auto g = s.graph->write();
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = "svc-" + std::to_string(i);
    g->add_node(core::VeltanInfo(id, "Service " + std::to_string(i), "compute", "e", {"compute", "storage"},
                                 core::VeltanHealthStatus::Healthy, 0));
    desktop::Vec2 w{pos(rng), pos(rng)};
    g->get_node_mut(id)->position = core::Position{w.x, w.y, std::nullopt};
    s.world.push_back(w);
  }
  auto engine = s.engine->write();
  for (std::size_t e = 0; e < 2 * n; ++e) {
    std::size_t a = pick(rng), b = pick(rng);
    core::TopologyEdge edge;
    edge.from = "svc-" + std::to_string(a);
    edge.to = "svc-" + std::to_string(b);
    g->add_edge(edge);
    s.edges.push_back({a, b});
    if (e < 200) engine->set_edge_animation(std::string(edge.from.str()), std::string(edge.to.str()), 1.0f);
  }
  auto t = paint::Clock::now();
  engine->update(t);
  for (int i = 1; i <= 8; ++i) engine->update(t + std::chrono::milliseconds(500 * i));
  return s;
}

// One frame of the view in a window of 1400 x 900 per iteration, after a first one.
void frames_of(paint::Visual2DRenderer& view, benchmark::State& state) {
  desktop::HeadlessFrames h({1400, 900});
  h.set_journal(false);
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { view.render(ui); }); };
  h.run(body);
  for (auto _ : state) h.run(body);
  state.counters["vertices"] = h.draw_data()->TotalVtxCount;
}

// The topology view over the scene, in a window of 1400 x 900 of its own.
struct ViewFrames {
  paint::Visual2DRenderer view;
  desktop::HeadlessFrames h{{1400, 900}};
  ViewFrames(const Scene& s, float zoom) : view(s.graph) {
    view.zoom = zoom;
    view.show_animation = true;
    view.set_animation_engine(s.engine);
    h.set_journal(false);
  }
  void operator()() {
    h.run([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { view.render(ui); }); });
  }
};

// The same shapes, painted into the draw list directly: edges with arrow heads, discs with their
// outline and name, particles.
struct RawFrames {
  const Scene& s;
  float zoom;
  desktop::HeadlessFrames h{{1400, 900}};
  std::vector<std::string> names;
  RawFrames(const Scene& scene, float z) : s(scene), zoom(z) {
    h.set_journal(false);
    for (std::size_t i = 0; i < s.world.size(); ++i) names.push_back("Service " + std::to_string(i));
  }
  void operator()() {
    h.run([&](desktop::Ui& ui) {
      ui.central_panel([&](desktop::Ui&) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 c(700, 450);
        auto sp = [&](desktop::Vec2 w) { return ImVec2(c.x + w.x * zoom, c.y + w.y * zoom); };
        const ImU32 grey = IM_COL32(160, 160, 160, 255);
        for (auto [a, b] : s.edges) {
          ImVec2 pa = sp(s.world[a]), pb = sp(s.world[b]);
          dl->AddLine(pa, pb, grey, 2 * zoom);
          float dx = pb.x - pa.x, dy = pb.y - pa.y, len = std::hypot(dx, dy);
          float ux = len > 0 ? dx / len : dx, uy = len > 0 ? dy / len : dy, size = 10 * zoom;
          ImVec2 tip(pb.x - 20 * zoom * ux, pb.y - 20 * zoom * uy), base(tip.x - size * ux, tip.y - size * uy);
          dl->AddTriangleFilled(tip, ImVec2(base.x - uy * size / 2, base.y + ux * size / 2),
                                ImVec2(base.x + uy * size / 2, base.y - ux * size / 2), grey);
        }
        for (std::size_t i = 0; i < s.world.size(); ++i) {
          ImVec2 p = sp(s.world[i]);
          if (p.x < -100 || p.x > 1500 || p.y < -100 || p.y > 1000) continue;
          dl->AddCircleFilled(p, 20 * zoom, IM_COL32(40, 180, 40, 255));
          dl->AddCircle(p, 20 * zoom, IM_COL32(20, 120, 20, 255), 0, 2.0f);
          if (zoom > 0.5f) dl->AddText(ui.fonts().regular, 12, ImVec2(p.x - 20, p.y + 30 * zoom), IM_COL32_WHITE, names[i].c_str());
          if (zoom > 0.9f)
            for (int k = 0; k < 2; ++k) {
              ImVec2 q(p.x + (k ? -1.0f : 1.0f) * 35 * zoom, p.y);
              dl->AddCircleFilled(q, 8 * zoom, IM_COL32(45, 60, 30, 77));
              dl->AddCircle(q, 8 * zoom, IM_COL32(150, 200, 100, 255), 0, 1.5f);
              dl->AddText(ui.fonts().regular, 10, q, IM_COL32_WHITE, "*");
            }
        }
        auto eng = s.engine->read();
        for (const auto& ea : eng->edge_animations())
          for (const auto& q : ea.particles) {
            (void)q;
            dl->AddCircleFilled(sp(s.world[0]), 4 * zoom, IM_COL32(100, 200, 255, 255));
          }
      });
    });
  }
};
// Frames of the view and of the raw draw list in turn (see frames_in_turn.hpp); `ratio` is
// the view's median frame over the draw list's.
void BM_TopologyViewBesideRawDrawList(benchmark::State& state) {
  const Scene s = make_scene(static_cast<std::size_t>(state.range(0)));
  const float zoom = static_cast<float>(state.range(1)) / 10.0f;
  ViewFrames view(s, zoom);
  RawFrames raw(s, zoom);
  orvane_bench::frames_in_turn(state, view, raw);
  state.counters["vertices"] = view.h.draw_data()->TotalVtxCount;
  state.counters["raw_vertices"] = raw.h.draw_data()->TotalVtxCount;
}
void args(benchmark::internal::Benchmark* b) {
  for (int n : {100, 1000, 5000})
    for (int z : {10, 4}) b->Args({n, z});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_TopologyViewBesideRawDrawList)->Apply(args);

// "s" and the number, appended: "s" + to_string(i) draws a wrong -Wrestrict from g++ 12.
std::string grid_id(std::size_t i) {
  std::string id = "s";
  id += std::to_string(i);
  return id;
}

// Services on a square grid 40 units apart, edges between neighbours (one per ten services), as
// a large scenario lays them out; the view at its least zoom.
paint::SharedGraph grid_graph(std::size_t n, float spacing = 40) {
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  auto g = graph->write();
  const auto side = static_cast<std::size_t>(std::sqrt(double(n))) + 1;
  g->reserve(n, n / 10);
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = grid_id(i);
    g->add_node(core::VeltanInfo(id, id, "t", "f", {}, core::VeltanHealthStatus::Healthy, 0));
    g->get_node_mut(id)->position = core::Position{float(i % side) * spacing, float(i / side) * spacing, std::nullopt};
  }
  for (std::size_t i = 0; i + 1 < n; i += 10) {
    core::TopologyEdge edge;
    edge.from = grid_id(i);
    edge.to = grid_id(i + 1);
    g->add_edge(std::move(edge));
  }
  return graph;
}

void BM_LargeTopologyView(benchmark::State& state) {
  paint::Visual2DRenderer view(grid_graph(static_cast<std::size_t>(state.range(0))));
  view.set_zoom(0.1f);
  frames_of(view, state);
}

void BM_WalkEveryPosition(benchmark::State& state) {
  const paint::SharedGraph graph = grid_graph(static_cast<std::size_t>(state.range(0)));
  auto g = graph->read();
  for (auto _ : state) {
    float sum = 0;
    for (const core::Node& n : g->nodes()) sum += n.position.x * 0.1f + n.position.y;
    benchmark::DoNotOptimize(sum);
  }
}
// Past `kIndexInFrame` nodes the index is made aside, so the frames are measured below it and
// the making of the index itself at 10^6.
void BM_SpatialIndexMade(benchmark::State& state) {
  const paint::SharedGraph graph = grid_graph(static_cast<std::size_t>(state.range(0)));
  auto g = graph->read();
  for (auto _ : state) benchmark::DoNotOptimize(core::SpatialIndex(*g));
}
// A view of 10^6 services whose index has landed: the frames after a fit wait for it.
struct LandedView {
  paint::Visual2DRenderer view;
  desktop::HeadlessFrames h{{1400, 900}};
  desktop::Rect area;
  explicit LandedView(std::size_t n, float spacing = 40) : view(grid_graph(n, spacing)) {
    h.set_journal(false);
    view.fit_to_view();
    while (view.zoom == 1.0f) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void frame() {
    h.run([&](desktop::Ui& ui) {
      ui.central_panel([&](desktop::Ui& ui) {
        area = ui.available_rect();
        view.render(ui);
      });
    });
  }
  void settle() {
    h.run_until_idle([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { view.render(ui); }); });
  }
};
// The reset camera of the menu: at 10^6 on the grid the nodes do not fit at zoom 1, so it fits
// them; packed 0.3 apart they are all in view at zoom 1, which it keeps.
void BM_ResetCameraLarge(benchmark::State& state) {
  LandedView v(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) v.view.reset_view();
}
void BM_ResetCameraAllInViewLarge(benchmark::State& state) {
  LandedView v(static_cast<std::size_t>(state.range(0)), 0.3f);
  for (auto _ : state) v.view.reset_view();
}
// A click on the view (its press, its release and the frame after), beside the same frames
// under a pointer that only moves.
void large_pointer_frames(benchmark::State& state, bool click) {
  LandedView v(static_cast<std::size_t>(state.range(0)));
  const desktop::Vec2 at = v.area.center() + desktop::Vec2{1, 1};
  for (auto _ : state) {
    if (click) v.h.click(at);
    else {
      v.h.move_to(at + desktop::Vec2{1, 0});
      v.h.move_to(at);
    }
    v.settle();
  }
}
void BM_ClickLarge(benchmark::State& state) { large_pointer_frames(state, true); }
void BM_PointerMovesLarge(benchmark::State& state) { large_pointer_frames(state, false); }
BENCHMARK(BM_LargeTopologyView)->Arg(100'000)->Arg(paint::Visual2DRenderer::kIndexInFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResetCameraLarge)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResetCameraAllInViewLarge)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickLarge)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointerMovesLarge)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpatialIndexMade)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEveryPosition)->Arg(100'000)->Arg(paint::Visual2DRenderer::kIndexInFrame)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_WavExport3s(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(::getpid()) + ".wav");
  paint::AudioFileGenerator gen;
  std::vector<std::pair<std::string, paint::AudioAttributes>> voice{{"a", {0.75f, 1.0f, 0, paint::Instrument::DeepBass}}};
  for (auto _ : state) {
    auto err = gen.export_soundscape(path, voice, 3.0f);
    if (err) state.SkipWithError(err->display().c_str());
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_WavExport3s)->Unit(benchmark::kMillisecond);

extern "C" char** environ;

// The same 3 s WAV written by sox, its start included (a caller of sox pays it too).
void BM_SoxWav3s(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / ("orvane-bench-sox-" + std::to_string(::getpid()) + ".wav");
  const std::string out = path.string();
  std::vector<std::string> words{"sox", "-n", "-r", "48000", "-b", "16", "-c", "2", out, "synth", "3", "sine", "625", "vol", "0.3"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sox did not run");
      break;
    }
  }
  std::filesystem::remove(path);
}
// Timed by the clock on the wall: the work is in the child, so this process's own time is nothing.
BENCHMARK(BM_SoxWav3s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<orvane_bench::Ratio> ratios;
  std::vector<orvane_bench::CounterRatio> counter_ratios;
  for (int n : {100, 1000, 5000})
    for (int z : {10, 4})
      counter_ratios.push_back({"topology view / raw draw list, " + std::to_string(n) + " services at zoom " + (z == 10 ? "1.0" : "0.4"),
                                "BM_TopologyViewBesideRawDrawList/" + std::to_string(n) + "/" + std::to_string(z), "ratio",
                                n == 1000 && z == 10 ? 1.5 : 0.0});
  for (const std::string& n : std::vector<std::string>{"100000", std::to_string(paint::Visual2DRenderer::kIndexInFrame)})
    ratios.push_back({"large topology frame / walk over every position, " + n + " services", "BM_LargeTopologyView/" + n,
                      "BM_WalkEveryPosition/" + n});
  ratios.push_back({"spatial index made / walk over every position, 1000000 services", "BM_SpatialIndexMade/1000000",
                    "BM_WalkEveryPosition/1000000"});
  ratios.push_back({"reset camera / frames under a moving pointer, 1000000 services", "BM_ResetCameraLarge/1000000",
                    "BM_PointerMovesLarge/1000000"});
  ratios.push_back({"click / frames under a moving pointer, 1000000 services", "BM_ClickLarge/1000000",
                    "BM_PointerMovesLarge/1000000"});
  ratios.push_back({"3 s WAV export / sox", "BM_WavExport3s", "BM_SoxWav3s/real_time"});
  return orvane_bench::run_interleaved(argc, argv, ratios, counter_ratios);
}
