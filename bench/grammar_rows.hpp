#pragma once
// The grammar requests the benches send, the floor's SVG of their rows written with fmt, and the
// timing of a leg beside its baseline.

#include <chrono>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

const char* kGeometry[] = {"Point", "Bar", "Line"};

// A grammar render's body: the grammar and n rows of x and y, both doubles of full length: x
// rises by 1 a row from a random place in [0, 1), y lies anywhere in [0, 1000).
std::string request_text(int geometry, std::int64_t n) {
  std::string text = fmt::format(
      R"({{"grammar":{{"data_source":"bench","variables":[{{"name":"x","field":"x","role":"X"}},)"
      R"({{"name":"y","field":"y","role":"Y"}}],"geometry":"{}","scales":[],"coordinate":"Cartesian",)"
      R"("aesthetics":[],"title":"bench"}},"data":[)",
      kGeometry[geometry]);
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> d(0.0, 1000.0), within(0.0, 1.0);
  for (std::int64_t i = 0; i < n; ++i) {
    if (i) text += ',';
    const double x = static_cast<double>(i) + within(rng);
    fmt::format_to(std::back_inserter(text), R"({{"x":{},"y":{}}})", x, d(rng));
  }
  return text + "]}";
}

// The floor: the same rows written straight to SVG elements with fmt; `rows` iterates objects
// whose "x" and "y" `number` reads as a double.
/// The marks of the first `limit` rows (all of them by default), appended to `svg`; with
/// `in_json`, written as the text of a JSON string (each quote escaped as it is written).
template <class Rows, class Number>
void fmt_svg_into(std::string& svg, const Rows& rows, int geometry, Number number, std::size_t limit = SIZE_MAX,
                  bool in_json = false) {
  if (geometry == 2) svg += in_json ? "<polyline points=\\\"" : "<polyline points=\"";
  std::size_t i = 0;
  for (const auto& row : rows) {
    if (i == limit) break;
    const double x = number(row, "x") * 0.34 + 60.0, y = 360.0 - number(row, "y") * 0.3;
    if (geometry == 0) {
      if (in_json) fmt::format_to(std::back_inserter(svg), R"(<circle cx=\"{}\" cy=\"{}\" r=\"4\" data-id=\"pt-{}\"/>)", x, y, i);
      else fmt::format_to(std::back_inserter(svg), R"(<circle cx="{}" cy="{}" r="4" data-id="pt-{}"/>)", x, y, i);
    } else if (geometry == 1) {
      if (in_json) {
        fmt::format_to(std::back_inserter(svg), R"(<rect x=\"{}\" y=\"{}\" width=\"2\" height=\"{}\" data-id=\"bar-{}\"/>)", x, y,
                       360.0 - y, i);
      } else {
        fmt::format_to(std::back_inserter(svg), R"(<rect x="{}" y="{}" width="2" height="{}" data-id="bar-{}"/>)", x, y, 360.0 - y, i);
      }
    } else {
      fmt::format_to(std::back_inserter(svg), "{},{} ", x, y);
    }
    ++i;
  }
  if (geometry == 2) svg += in_json ? "\\\"/>" : "\"/>";
}

template <class Rows, class Number>
std::string fmt_svg_of(const Rows& rows, int geometry, Number number, std::size_t limit = SIZE_MAX) {
  std::string svg;
  fmt_svg_into(svg, rows, geometry, number, limit);
  return svg;
}

inline std::string fmt_svg(const nlohmann::json& data, int geometry) {
  return fmt_svg_of(data, geometry, [](const nlohmann::json& row, const char* k) { return row[k].get<double>(); });
}

/// Times `ours` and `base` alternately in every iteration (each result dropped untimed) and
/// sets "ratio"; the benchmark's own time is that of `ours`. One untimed round of each comes
/// first: `ours` runs first in every round, and would otherwise alone pay for growing the heap
/// after the previous benchmark gave it back.
template <class Ours, class Base> void run_beside(benchmark::State& state, Ours&& ours, Base&& base) {
  using Clock = std::chrono::steady_clock;
  double t_ours = 0, t_base = 0;
  const auto timed = [](auto& f, double& total) {
    const auto t0 = Clock::now();
    auto value = f();
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(value);
  };
  double warm_up = 0;
  timed(ours, warm_up);
  timed(base, warm_up);
  for (auto _ : state) {
    timed(ours, t_ours);
    state.PauseTiming();
    timed(base, t_base);
    state.ResumeTiming();
  }
  state.counters["ratio"] = t_ours / t_base;
}

}  // namespace
