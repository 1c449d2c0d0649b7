// Scene graph: flattening one million primitives in 10,000 nodes, and writing and reading the
// scene's JSON beside nlohmann::json dump and parse of the same document in the same run.
// Counters: MB/s of JSON text (or million entries/s for flattening) and, for the scene codecs,
// the ratio to the nlohmann baseline measured just before ("x_nlohmann", above 1 is faster).

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "orvane/scene/scene_json.hpp"

namespace {

using namespace orvane::scene;

constexpr int kGroups = 100;
constexpr int kNodesPerGroup = 100;
constexpr int kPrimitivesPerNode = 100;

// root -> 100 groups -> 100 nodes each -> 100 primitives each, mixed kinds as charts make them.
const SceneGraph& scene() {
  static const SceneGraph g = [] {
    SceneGraph graph;
    const StrokeStyle stroke{Color{0.2f, 0.2f, 0.2f, 1.0f}, 1.0f, LineCap::Butt, LineJoin::Miter};
    for (int gi = 0; gi < kGroups; ++gi) {
      const std::string group = "group-" + std::to_string(gi);
      SceneNode gnode(group);
      gnode.transform = Transform2D::translation(10.0 * gi, 0.5 * gi);
      graph.add_to_root(std::move(gnode));
      for (int ni = 0; ni < kNodesPerGroup; ++ni) {
        SceneNode node(group + "/series-" + std::to_string(ni));
        node.transform = Transform2D::scaling(1.0 + ni * 0.01, 1.0 - ni * 0.001);
        node.opacity = 0.9f;
        node.label = "series " + std::to_string(ni);
        node.primitives.reserve(kPrimitivesPerNode);
        for (int pi = 0; pi < kPrimitivesPerNode; ++pi) {
          const double x = 60.0 + pi * 3.4, y = 360.0 - (pi * 7 % 300) * 1.0137;
          const std::string data_id = "pt-" + std::to_string(pi);
          switch (pi % 4) {
            case 0:
            case 1:
              node.primitives.push_back(Primitive::Point{x, y, 3.5, Color{0.12f, 0.47f, 0.71f, 0.8f}, std::nullopt, data_id});
              break;
            case 2:
              node.primitives.push_back(
                  Primitive::Rect{x, y, 3.0, 360.0 - y, Color{1.0f, 0.5f, 0.05f, 1.0f}, std::nullopt, 0.0, data_id});
              break;
            default:
              node.primitives.push_back(Primitive::Line{{{x, y}, {x + 3.4, y - 1.5}}, stroke, false, std::nullopt});
          }
        }
        graph.add_node(std::move(node), group);
      }
    }
    return graph;
  }();
  return g;
}

const std::string& scene_text() {
  static const std::string text = write_scene_json(scene());
  return text;
}

const nlohmann::json& scene_value() {
  static const nlohmann::json value = nlohmann::json::parse(scene_text());
  return value;
}

double g_dump_rate = 0;   // nlohmann dump, MB/s
double g_parse_rate = 0;  // nlohmann parse, MB/s

// Runs the loop and reports the MB/s of `bytes` per iteration; returns the rate.
template <class F> double measure(benchmark::State& state, std::size_t bytes, F&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / seconds / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["MB/s"] = rate;
  return rate;
}

void ratio(benchmark::State& state, double rate, double baseline) {
  if (baseline > 0) state.counters["x_nlohmann"] = rate / baseline;
}

void BM_Flatten(benchmark::State& state) {
  const SceneGraph& g = scene();
  std::size_t entries = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto flat = g.flatten();
    entries = flat.size();
    benchmark::DoNotOptimize(flat.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(static_cast<std::int64_t>(entries) * state.iterations());
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["Mentries/s"] = static_cast<double>(entries) * static_cast<double>(state.iterations()) / seconds / 1e6;
}

void BM_Flatten3d(benchmark::State& state) {
  const SceneGraph& g = scene();
  for (auto _ : state) {
    auto flat = g.flatten_3d();
    benchmark::DoNotOptimize(flat.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(g.total_primitives()) * state.iterations());
}

void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::json& value = scene_value();
  static const std::size_t dump_size = value.dump().size();
  g_dump_rate = measure(state, dump_size, [&] {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_WriteSceneJson(benchmark::State& state) {
  const SceneGraph& g = scene();
  ratio(state,
        measure(state, scene_text().size(),
                [&] {
                  std::string out = write_scene_json(g);
                  benchmark::DoNotOptimize(out.data());
                }),
        g_dump_rate);
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = scene_text();
  g_parse_rate = measure(state, text.size(), [&] {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&value);
  });
}

// Text straight to the scene, with the structure check.
void BM_ReadSceneJson(benchmark::State& state) {
  const std::string& text = scene_text();
  ratio(state,
        measure(state, text.size(),
                [&] {
                  SceneGraph g = read_scene_json(text);
                  benchmark::DoNotOptimize(&g);
                }),
        g_parse_rate);
}

// The request path: parse into a generic value, then read the scene from it.
void BM_ParseThenReadScene(benchmark::State& state) {
  const std::string& text = scene_text();
  ratio(state,
        measure(state, text.size(),
                [&] {
                  SceneGraph g = read_scene(nlohmann::json::parse(text));
                  benchmark::DoNotOptimize(&g);
                }),
        g_parse_rate);
}

// Baselines are registered first so that each ratio compares with a rate from this run.
BENCHMARK(BM_Flatten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flatten3d)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSceneJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSceneJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseThenReadScene)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
