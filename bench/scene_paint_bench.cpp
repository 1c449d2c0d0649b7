// Painting scenes and the graphs the desktop edits, each beside a floor from the same run.
//
// Graph statistics: the editor's `Graph::stats` (counts, largest depth, cycle flag) of a
// 1,000-node diamond lattice (a 25 × 40 grid, each node joined to its right and lower
// neighbours, so the number of paths explodes), beside a plain memoised longest-path loop over
// string-keyed maps computing the depth alone. The `ratio` counter is stats' time over the
// loop's.
//
// The scene painter: BM_ScenePainterBesideRawDrawList/N paints a scene of N mixed primitives
// (rectangles, points, lines, texts, polygons) with its hit map (kept from frame to frame, as the
// scene widget keeps it) in one headless frame, and puts the same shapes straight into the draw
// list in another, the two in turn (see frames_in_turn.hpp). The draw list gets what the painter
// draws: past 4,096 shapes the painter's small dots are squares, and so are the baseline's; before
// any timing the two frames are checked to hold the same vertices and indices, byte for byte.
//
// A gallery card: BM_GalleryCardFrame/N is one frame of the gallery holding one card over a
// scatter of N points (10^3 to 10^6), once its reduction is made and its entrance done, beside the
// same card over 1,000 points (`ratio`).
//
// Renders beside a viewer: BM_RenderBesideViewer renders one session into a state of 30 bindings
// while another thread draws the viewer's gallery at the window's 60 frames a second;
// BM_RenderAlone does the same renders with nobody drawing.
//
// The other pairs run interleaved (repetitions in random order); each ratio is printed beside
// its aim.
#include <benchmark/benchmark.h>

#include "frames_in_turn.hpp"
#include "interleaved.hpp"

// Primitives are built from braces with their trailing optional fields left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/scene_painter.hpp"
#include "orvane/parked/editor/graph.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"

namespace {

using orvane::ui::editor::Graph;
using orvane::ui::editor::GraphEdge;
using orvane::ui::editor::GraphNode;

std::string lattice_id(int i) {
  std::string id = "n";
  id += std::to_string(i);
  return id;
}

Graph diamond_lattice(int rows, int cols) {
  Graph g("lattice", "lattice");
  for (int i = 0; i < rows * cols; ++i) g.nodes.emplace(lattice_id(i), GraphNode(lattice_id(i), "step"));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int i = r * cols + c;
      if (c + 1 < cols) g.edges.emplace_back(lattice_id(i) + "r", lattice_id(i), lattice_id(i + 1));
      if (r + 1 < rows) g.edges.emplace_back(lattice_id(i) + "d", lattice_id(i), lattice_id(i + cols));
    }
  return g;
}

// The floor: the textbook memoised recursion over maps keyed by the ids.
std::uint64_t memoised_longest_path(const Graph& g) {
  std::unordered_map<std::string, std::vector<std::string>> adj;
  for (const GraphEdge& e : g.edges) adj[e.from].push_back(e.to);
  std::unordered_map<std::string, std::uint64_t> memo;
  std::function<std::uint64_t(const std::string&)> depth = [&](const std::string& id) -> std::uint64_t {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    std::uint64_t d = 1;
    if (auto it = adj.find(id); it != adj.end())
      for (const std::string& t : it->second) d = std::max(d, 1 + depth(t));
    memo.emplace(id, d);
    return d;
  };
  std::uint64_t best = 0;
  for (const auto& [id, n] : g.nodes) best = std::max(best, depth(id));
  return best;
}

void BM_EditorGraphStatsBesideMemoisedLoop(benchmark::State& state) {
  const Graph g = diamond_lattice(25, 40);
  using Clock = std::chrono::steady_clock;
  double stats_s = 0, loop_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto st = g.stats();
    benchmark::DoNotOptimize(st);
    const auto t1 = Clock::now();
    auto d = memoised_longest_path(g);
    benchmark::DoNotOptimize(d);
    const auto t2 = Clock::now();
    if (st.max_depth != d) state.SkipWithError("the two depths differ");
    stats_s += std::chrono::duration<double>(t1 - t0).count();
    loop_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["stats_us"] = 1e6 * stats_s / n;
  state.counters["loop_us"] = 1e6 * loop_s / n;
  state.counters["ratio"] = stats_s / loop_s;
}
BENCHMARK(BM_EditorGraphStatsBesideMemoisedLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

using namespace orvane;
namespace prim = scene::prim;
using scene::Color;

struct Shape {
  int kind;  // 0 rect, 1 point, 2 line, 3 text, 4 polygon
  float x, y;
};

std::vector<Shape> shapes(std::size_t n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> x(0, 1300), y(0, 800);
  std::vector<Shape> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<int>(i % 5), x(rng), y(rng)});
  return out;
}

scene::SceneGraph scene_of(const std::vector<Shape>& shapes) {
  std::vector<scene::Primitive> prims;
  const Color fill = Color::rgba(0.2f, 0.6f, 0.9f, 1), ink = Color::rgba(1, 1, 1, 1);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    const std::string id = "d" + std::to_string(i);
    switch (s.kind) {
      case 0: prims.push_back(prim::Rect{s.x, s.y, 12, 8, fill, {}, 0, id}); break;
      case 1: prims.push_back(prim::Point{s.x, s.y, 4, fill, {}, id}); break;
      case 2: {
        prim::Line l;
        l.points = {{s.x, s.y}, {s.x + 10, s.y + 6}, {s.x + 20, s.y}};
        l.stroke = {ink, 1};
        l.data_id = id;
        prims.push_back(l);
        break;
      }
      case 3: {
        prim::Text t;
        t.x = s.x, t.y = s.y, t.content = "label", t.font_size = 11, t.color = ink, t.data_id = id;
        prims.push_back(t);
        break;
      }
      default: {
        prim::Polygon p;
        p.points = {{s.x, s.y}, {s.x + 10, s.y}, {s.x + 5, s.y + 9}};
        p.fill = fill;
        p.data_id = id;
        prims.push_back(p);
      }
    }
  }
  scene::SceneGraph g;
  g.add_to_root(scene::SceneNode("shapes").with_primitives(std::move(prims)));
  return g;
}

// The scene painter with its hit map (kept from frame to frame, as the scene widget keeps it),
// in a window of its own.
struct PainterFrames {
  const scene::SceneGraph g;
  desktop::HeadlessFrames h{{1400, 900}};
  paint::FrameHitMap hits;  // refilled each frame, as the scene widget does
  explicit PainterFrames(const std::vector<Shape>& s) : g(scene_of(s)) { h.set_journal(false); }
  void operator()() {
    h.run([&](desktop::Ui& ui) {
      ui.central_panel([&](desktop::Ui& ui) {
        desktop::Painter p = ui.painter();
        paint::paint_scene_tracked(p, g, {8, 8}, {}, hits);
      });
    });
  }
};

// The same shapes straight into the draw list. A scene of more than 4,096 shapes has the
// painter draw its small dots as squares of their area (a circle's edge would cost five times the
// vertices in such a crowd), so past that the dots here are those squares too.
struct RawFrames {
  static constexpr std::size_t kDenseScene = 4096;
  const std::vector<Shape>& s;
  const bool squares = s.size() > kDenseScene;
  desktop::HeadlessFrames h{{1400, 900}};
  explicit RawFrames(const std::vector<Shape>& shapes) : s(shapes) { h.set_journal(false); }
  void operator()() {
    const ImU32 fill = IM_COL32(51, 153, 229, 255), ink = IM_COL32_WHITE;
    const float radius = 4, half = radius * std::sqrt(std::numbers::pi_v<float>) / 2;
    h.run([&](desktop::Ui& ui) {
      ui.central_panel([&](desktop::Ui&) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The face the painter draws 11-pixel text from.
        ImFont* const font = ui.fonts().get(desktop::TextStyle::Regular, 11);
        for (const Shape& v : s) {
          // The scene's coordinates as the painter maps them: each corner made in scene units,
          // then the origin added.
          const auto at = [](double x, double y) { return ImVec2(static_cast<float>(x) + 8, static_cast<float>(y) + 8); };
          const ImVec2 o = at(v.x, v.y);
          switch (v.kind) {
            case 0: dl->AddRectFilled(o, at(double{v.x} + 12, double{v.y} + 8), fill); break;
            case 1:
              if (squares) dl->AddRectFilled(ImVec2(o.x - half, o.y - half), ImVec2(o.x + half, o.y + half), fill);
              else dl->AddCircleFilled(o, radius, fill);
              break;
            case 2: {
              const ImVec2 pts[] = {o, at(v.x + 10, v.y + 6), at(v.x + 20, v.y)};
              dl->AddPolyline(pts, 3, ink, 0, 1);
              break;
            }
            case 3: dl->AddText(font, 11, o, ink, "label"); break;
            default: dl->AddTriangleFilled(o, at(v.x + 10, v.y), at(v.x + 5, v.y + 9), fill);
          }
        }
      });
    });
  }
};

// Whether two frames drew the same: every list's vertices and indices, byte for byte.
bool same_drawing(const ImDrawData& a, const ImDrawData& b) {
  if (a.CmdListsCount != b.CmdListsCount) return false;
  for (int i = 0; i < a.CmdListsCount; ++i) {
    const ImDrawList& x = *a.CmdLists[i];
    const ImDrawList& y = *b.CmdLists[i];
    if (x.VtxBuffer.Size != y.VtxBuffer.Size || x.IdxBuffer.Size != y.IdxBuffer.Size ||
        std::memcmp(x.VtxBuffer.Data, y.VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(x.VtxBuffer.Size)) != 0 ||
        std::memcmp(x.IdxBuffer.Data, y.IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(x.IdxBuffer.Size)) != 0)
      return false;
  }
  return true;
}

// Frames of the painter and of the raw draw list in turn (see frames_in_turn.hpp); `ratio` is
// the painter's median frame over the draw list's. Before any timing the two frames are checked
// to hold the same vertices: a baseline that drew other shapes would stop the benchmark.
void BM_ScenePainterBesideRawDrawList(benchmark::State& state) {
  const std::vector<Shape> s = shapes(static_cast<std::size_t>(state.range(0)));
  PainterFrames painter(s);
  RawFrames raw(s);
  painter();
  raw();
  if (!same_drawing(*painter.h.draw_data(), *raw.h.draw_data())) {
    state.SkipWithError("the painter and the raw draw list drew different vertices");
    return;
  }
  orvane_bench::frames_in_turn(state, painter, raw);
  state.counters["entries"] = static_cast<double>(painter.hits.entries().size());
  state.counters["vertices"] = painter.h.draw_data()->TotalVtxCount;
  state.counters["raw_vertices"] = raw.h.draw_data()->TotalVtxCount;
}
BENCHMARK(BM_ScenePainterBesideRawDrawList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

types::DataBinding series(const std::string& id, int points) {
  types::DataBinding::TimeSeries t{id, "L", "t", "v", "u", {}, {}};
  for (int i = 0; i < points; ++i) {
    t.x_values.push_back(i);
    t.y_values.push_back((i * 37) % 101);
  }
  return t;
}

viz::SharedVisualizationState gallery_state() {
  auto state = viz::make_shared_state();
  for (int s = 0; s < 10; ++s) {
    viz::VisualizationRenderRequest r;
    r.session_id = "s" + std::to_string(s);
    r.title = "Session " + std::to_string(s);
    for (int b = 0; b < 3; ++b) r.bindings.push_back(series("c" + std::to_string(b), 60));
    viz::render(*state, std::move(r));
  }
  return state;
}

void render_loop(benchmark::State& state, viz::GuardedState& shared) {
  int i = 0;
  for (auto _ : state) {
    viz::VisualizationRenderRequest r;
    r.session_id = "s" + std::to_string(i++ % 10);
    r.title = "Session";
    for (int b = 0; b < 3; ++b) r.bindings.push_back(series("c" + std::to_string(b), 60));
    benchmark::DoNotOptimize(viz::render(shared, std::move(r)));
  }
}

void BM_RenderBesideViewer(benchmark::State& state) {
  auto shared = gallery_state();
  std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> frames = 0;
  std::thread viewer([&] {
    desktop::HeadlessFrames h({1400, 900});
    h.set_journal(false);
    auto body = [&](desktop::Ui& ui) {
      ui.central_panel([&](desktop::Ui& ui) { ui::viewer::render(ui, shared, std::nullopt); });
    };
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      h.run(body);
      ++frames;
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
  });
  while (frames == 0) std::this_thread::yield();
  render_loop(state, *shared);
  stop = true;
  viewer.join();
  state.counters["viewer_frames"] = static_cast<double>(frames);
}

void BM_RenderAlone(benchmark::State& state) {
  auto shared = gallery_state();
  render_loop(state, *shared);
}

// One gallery card over a scatter of N points, its entrance done and its reduction made: a
// frame's cost. Past the view budget the card paints its reduction, so the cost stops growing
// with N. `ratio` is the frame's time over that of the same card holding 1,000 points, measured
// in the same run.
scene::SceneGraph scatter(std::size_t n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(20, 420), y(20, 320);
  std::vector<scene::Primitive> dots;
  dots.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    dots.push_back(prim::Point{x(rng), y(rng), 1.5, Color::rgba(0.2f, 0.6f, 0.9f, 1), {}, "p" + std::to_string(i)});
  scene::SceneGraph g;
  g.add_to_root(scene::SceneNode("dots").with_primitives(std::move(dots)));
  return g;
}

// The gallery holding the one card, settled: the card whole and its reduction ready.
struct CardGallery {
  viz::SharedVisualizationState shared = viz::make_shared_state();
  desktop::HeadlessFrames h{{1400, 900}};
  std::function<void(desktop::Ui&)> body = [this](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& ui) { ui::viewer::render(ui, shared, std::nullopt); });
  };
  explicit CardGallery(std::size_t points) {
    shared->write().into_inner()->store_scene("cloud",
                                              viz::CompiledBinding{scatter(points), std::nullopt, {}, std::nullopt});
    h.set_journal(false);
    // Until then the gallery asks for frames.
    while (h.run_until_idle(body, 1.0 / 60, 1000) >= 1000) {
    }
  }
  double seconds_per_frame(int frames) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) h.run(body);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
  }
};

void BM_GalleryCardFrame(benchmark::State& state) {
  CardGallery card(static_cast<std::size_t>(state.range(0)));
  double total = 0;
  for (auto _ : state) total += card.seconds_per_frame(1);
  const double frame = total / static_cast<double>(state.iterations());
  const double small = CardGallery(1000).seconds_per_frame(200);
  state.counters["frame_us"] = frame * 1e6;
  state.counters["baseline_1k_us"] = small * 1e6;
  state.counters["ratio"] = frame / small;
}
BENCHMARK(BM_GalleryCardFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RenderBesideViewer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RenderAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<orvane_bench::Ratio> ratios;
  ratios.push_back({"renders beside a viewer / renders alone", "BM_RenderBesideViewer/real_time", "BM_RenderAlone/real_time"});
  std::vector<orvane_bench::CounterRatio> counters{
      {"editor graph stats / memoised longest path", "BM_EditorGraphStatsBesideMemoisedLoop", "ratio"}};
  for (const char* n : {"1000", "10000", "100000"})
    counters.push_back({std::string("scene painter / raw draw list, ") + n + " shapes",
                        std::string("BM_ScenePainterBesideRawDrawList/") + n, "ratio", 1.5});
  for (const char* n : {"10000", "100000", "1000000"})
    counters.push_back({std::string("gallery card of ") + n + " points / of 1000", std::string("BM_GalleryCardFrame/") + n, "ratio"});
  return orvane_bench::run_interleaved(argc, argv, ratios, counters);
}
