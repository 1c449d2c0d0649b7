// Core records: reading one JSON document holding 10,000 service descriptions and 20,000
// topology edges with the strict typed reader, beside nlohmann::json::parse of the same text in
// the same run. Counters: MB/s of JSON text and, for the typed read, "time_vs_nlohmann" (typed
// read time over parse time; at most 1.0 means the typed read is no slower) and "x_nlohmann"
// (the rate ratio, above 1 is faster).

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"

namespace {

using namespace orvane::core;

constexpr int kVeltans = 10000;
constexpr int kEdges = 20000;

struct Snapshot {
  std::vector<VeltanInfo> veltans;
  std::vector<TopologyEdge> edges;
};

}  // namespace

template <> struct orvane::core::serial::Record<Snapshot> {
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields =
      std::make_tuple(field("veltans", &Snapshot::veltans), field("edges", &Snapshot::edges));
};

namespace {

void read_value(serial::Source& s, Snapshot& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Snapshot& v) { serial::write_record(s, v); }

// Descriptions as discovery answers carry them: a few capabilities and properties each, and every
// fourth one in the older shape with metadata and endpoint blocks.
const std::string& document() {
  static const std::string text = [] {
    static const char* kTypes[] = {"compute", "storage", "visualization", "security", "audio"};
    static const char* kCaps[] = {"render.svg", "compute.gpu", "storage.kv", "crypto.sign",
                                  "audio.synth", "ipc.jsonrpc", "discovery", "telemetry"};
    const VeltanHealthStatus kHealth[] = {VeltanHealthStatus::Healthy, VeltanHealthStatus::Warning,
                                          VeltanHealthStatus::Critical, VeltanHealthStatus::Unknown};
    Snapshot snap;
    snap.veltans.reserve(kVeltans);
    for (int i = 0; i < kVeltans; ++i) {
      std::vector<std::string> caps;
      for (int c = 0; c < 3 + i % 3; ++c) caps.emplace_back(kCaps[(i + c * 3) % 8]);
      VeltanInfo v("veltan-" + std::to_string(i), "Service " + std::to_string(i), kTypes[i % 5],
                   "unix:///run/user/1000/veltan-" + std::to_string(i) + ".sock", std::move(caps), kHealth[i % 4],
                   1700000000u + static_cast<unsigned>(i));
      v.set_trust_level(static_cast<std::uint8_t>(i % 4));
      v.set_family_id("family-" + std::to_string(i % 7));
      v.properties.emplace("load", PropertyValue(0.25 + (i % 50) / 100.0));
      v.properties.emplace("region", PropertyValue(i % 2 ? "eu-west" : "us-east"));
      if (i % 4 == 0) {
        v.metadata = VeltanMetadata{"1." + std::to_string(i % 10) + ".0", std::nullopt, "node-" + std::to_string(i)};
        v.endpoints = VeltanEndpoints{"/run/user/1000/veltan-" + std::to_string(i) + ".sock", std::nullopt};
      }
      snap.veltans.push_back(std::move(v));
    }
    snap.edges.reserve(kEdges);
    for (int i = 0; i < kEdges; ++i) {
      TopologyEdge e;
      e.from = VeltanId("veltan-" + std::to_string(i % kVeltans));
      e.to = VeltanId("veltan-" + std::to_string((i * 7 + 1) % kVeltans));
      e.edge_type = i % 3 ? "connection" : "capability";
      if (i % 3 == 0) e.capability = kCaps[i % 8];
      if (i % 5 == 0) e.label = "link " + std::to_string(i);
      e.weight = 1.0 + (i % 10) * 0.5;
      if (i % 2 == 0) e.metrics = ConnectionMetrics{static_cast<std::uint64_t>(i * 3), 1.5 + (i % 7) * 0.25, 0};
      snap.edges.push_back(std::move(e));
    }
    return serial::write_json(snap);
  }();
  return text;
}

double g_parse_seconds = 0;  // nlohmann parse, seconds per iteration
double g_read_seconds = 0;   // typed read, seconds per iteration

template <class F> double measure(benchmark::State& state, F&& body) {
  const std::size_t bytes = document().size();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double per_iteration = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["MB/s"] = static_cast<double>(bytes) / per_iteration / 1e6;
  return per_iteration;
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  g_parse_seconds = measure(state, [&] {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&value);
  });
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = document();
  std::size_t count = 0;
  const double seconds = measure(state, [&] {
    Snapshot snap = serial::read_json<Snapshot>(text);
    count = snap.veltans.size() + snap.edges.size();
    benchmark::DoNotOptimize(&snap);
  });
  state.counters["records"] = static_cast<double>(count);
  g_read_seconds = seconds;
  if (g_parse_seconds > 0) {
    state.counters["time_vs_nlohmann"] = seconds / g_parse_seconds;
    state.counters["x_nlohmann"] = g_parse_seconds / seconds;
  }
}

// The baseline first, so that the ratio compares with a time from this run.
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_parse_seconds > 0 && g_read_seconds > 0) {
    std::printf("records: typed read %.2f ms, nlohmann parse %.2f ms, time ratio %.3f (aim <= 1.0)\n",
                g_read_seconds * 1e3, g_parse_seconds * 1e3, g_read_seconds / g_parse_seconds);
  }
  return 0;
}
