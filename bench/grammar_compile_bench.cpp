// Grammar compiles of Point, Bar and Line charts at 1k to 1M rows, each leg timed beside its
// baseline in the same iterations (counter "ratio", ours / baseline): JSON text to scene beside
// nlohmann::json::parse of the same text; compile alone beside a plain fmt loop writing the same
// marks as SVG elements; text to SVG beside the parse plus that loop; a 1M-point scatter channel
// and a 1024 x 1024 heat map, text to scene, beside parse; the two pairwise design rules beside
// their all-pairs loops. Counters "peak_MB" and "parse_peak_MB": the heap's highest growth during
// one text-to-scene run and during one parse.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../orvane-compiler/src/pairwise.hpp"
#include "beside_parse.hpp"
#include "grammar_rows.hpp"
#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/types/data_binding.hpp"

namespace {

using namespace orvane;
using nlohmann::json;

// The road of a request: the rows are moved out of the parsed document, not copied.
scene::SceneGraph text_to_scene(const std::string& text) {
  core::serial::JsonValue doc = core::serial::read_json<core::serial::JsonValue>(text);
  const compiler::GrammarExpr e = compiler::read_grammar(doc.get().at("grammar"));
  const compiler::Rows rows = std::move(doc.get().at("data").get_ref<json::array_t&>());
  return compiler::GrammarCompiler::compile(e, rows);
}

void args(benchmark::internal::Benchmark* b) {
  for (int g = 0; g < 3; ++g) {
    for (std::int64_t n : {1'000, 10'000, 100'000, 1'000'000}) b->Args({g, n});
  }
}

void BM_TextToScene(benchmark::State& state) {
  const std::string text = request_text(static_cast<int>(state.range(0)), state.range(1));
  run_beside(state, [&] { return text_to_scene(text); }, [&] { return json::parse(text); });
  state.counters["peak_MB"] = orvane_bench::peak_growth([&] { benchmark::DoNotOptimize(text_to_scene(text)); }) / 1e6;
  state.counters["parse_peak_MB"] = orvane_bench::peak_growth([&] { benchmark::DoNotOptimize(json::parse(text)); }) / 1e6;
  state.SetLabel(kGeometry[state.range(0)]);
}

void BM_CompileOnly(benchmark::State& state) {
  const int geometry = static_cast<int>(state.range(0));
  const json doc = json::parse(request_text(geometry, state.range(1)));
  const compiler::GrammarExpr e = compiler::read_grammar(doc["grammar"]);
  const compiler::Rows rows(doc["data"].begin(), doc["data"].end());
  run_beside(state, [&] { return compiler::GrammarCompiler::compile(e, rows); },
             [&] { return fmt_svg(doc["data"], geometry); });
  state.SetLabel(kGeometry[geometry]);
}

void BM_TextToSvg(benchmark::State& state) {
  const int geometry = static_cast<int>(state.range(0));
  const std::string text = request_text(geometry, state.range(1));
  const render::SvgCompiler svg;
  run_beside(
      state,
      [&] {
        std::string out;
        svg.write(text_to_scene(text), out);
        return out;
      },
      [&] { return fmt_svg(json::parse(text)["data"], geometry); });
  state.SetLabel(kGeometry[geometry]);
}

std::string channel_text(bool heat) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  types::DataBinding b;
  if (heat) {
    types::DataBinding::Heatmap h{"h", "H", {}, {}, {}, ""};
    for (int i = 0; i < 1024; ++i) h.x_labels.push_back(std::to_string(i)), h.y_labels.push_back(std::to_string(i));
    for (int i = 0; i < 1024 * 1024; ++i) h.values.push_back(d(rng));
    b = h;
  } else {
    types::DataBinding::Scatter s{"s", "S", {}, {}, {}, "", "", ""};
    for (int i = 0; i < 1'000'000; ++i) s.x.push_back(d(rng)), s.y.push_back(d(rng));
    b = s;
  }
  return types::write_json(b);
}

void BM_ChannelTextToScene(benchmark::State& state) {
  const std::string text = channel_text(state.range(0) == 1);
  run_beside(
      state,
      [&] { return compiler::DataBindingCompiler::compile_scene(types::read_data_binding_json(text), std::nullopt).scene; },
      [&] { return json::parse(text); });
  state.SetLabel(state.range(0) == 1 ? "heatmap 1024x1024" : "scatter 1M");
}

std::vector<compiler::Position> marks(std::int64_t n) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> d(0.0, 400.0);
  std::vector<compiler::Position> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back({d(rng) * 10, d(rng) * 10});
  return out;
}
void BM_PairStats(benchmark::State& state) {
  const auto pos = marks(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compiler::pair_stats(pos, compiler::kOverlapDistance));
}
void BM_PairStatsAllPairs(benchmark::State& state) {
  const auto pos = marks(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compiler::pair_stats_all_pairs(pos, compiler::kOverlapDistance));
}
std::vector<double> luminances(std::int64_t n) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<float> c(0.0f, 1.0f);
  std::vector<double> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back(compiler::relative_luminance({c(rng), c(rng), c(rng), 1.0f}));
  return out;
}
void BM_PairContrast(benchmark::State& state) {
  const auto lum = luminances(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compiler::min_pair_contrast(lum));
}
void BM_PairContrastAllPairs(benchmark::State& state) {
  const auto lum = luminances(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compiler::min_pair_contrast_all_pairs(lum));
}

}  // namespace

BENCHMARK(BM_TextToScene)->Apply(args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileOnly)->Apply(args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextToSvg)->Apply(args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelTextToScene)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairStatsAllPairs)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PairStats)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairContrastAllPairs)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PairContrast)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
