// Core records: reading one JSON document holding 10,000 service descriptions and 20,000
// topology edges with the strict typed reader, beside the floor: simdjson's on-demand parse of the
// same text with a typed copy into plain structs of the same members. The two run interleaved;
// the closing line gives the ratio of median times beside its aim.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "interleaved.hpp"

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

// The strings are the JSON keys of the top-level object. BM_SimdjsonTypedCopy compares against the
// same two by hand, so a renamed key has to change in both places, or the floor would skip that
// array and do less work.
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
  // Built on the first call and kept for the life of the process, so both benchmarks work on the
  // same text and later calls only return a reference.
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
      // Three to five capabilities. The step of 3 shares no factor with the 8 names, so one
      // service never gets the same name twice: i = 2 takes entries 2, 5, 0, 3 and 6.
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
      // 7 shares no factor with 10,000, so each service is the target of exactly two edges, and
      // edge i + 10,000 joins the same pair as edge i. No edge joins a service to itself, since 6i
      // + 1 is odd and so no multiple of 10,000. The largest value before the modulo, 139,994,
      // fits an int.
      e.to = VeltanId("veltan-" + std::to_string((i * 7 + 1) % kVeltans));
      e.edge_type = i % 3 ? "connection" : "capability";
      if (i % 3 == 0) e.capability = kCaps[i % 8];
      if (i % 5 == 0) e.label = "link " + std::to_string(i);
      e.weight = 1.0 + (i % 10) * 0.5;
      // Half the edges carry metrics, so the optional member is met both set and unset; edge 8
      // gets 24 requests and a latency of 1.75.
      if (i % 2 == 0) e.metrics = ConnectionMetrics{static_cast<std::uint64_t>(i * 3), 1.5 + (i % 7) * 0.25, 0};
      snap.edges.push_back(std::move(e));
    }
    return serial::write_json(snap);
  }();
  return text;
}

// The floor's plain structs: the same members, with no checks beyond simdjson's own.
struct PlainMetrics {
  std::optional<std::uint64_t> request_count, error_count;
  std::optional<double> avg_latency_ms;
};
struct PlainEdge {
  std::string from, to, edge_type;
  std::optional<std::string> label, capability;
  std::optional<double> weight;
  std::optional<PlainMetrics> metrics;
};
struct PlainVeltan {
  std::string id, name, veltan_type, endpoint, health;
  std::vector<std::string> capabilities;
  std::uint64_t last_seen = 0;
  // Keyed by whatever names the JSON object holds, with an empty inner optional for a JSON null;
  // the outer optional stays empty when the block is absent.
  std::optional<std::map<std::string, std::optional<std::string>>> endpoints, metadata;
  std::map<std::string, std::variant<double, std::string, bool>> properties;
};
struct PlainSnapshot {
  std::vector<PlainVeltan> veltans;
  std::vector<PlainEdge> edges;
};

using simdjson::ondemand::value;

// The view from get_string points into the parser's own buffer, which the next iterate() reuses,
// so the text is copied out. A value that is not a string throws, and an on-demand value may be
// read only once.
std::string text_of(value v) { return std::string(std::string_view(v.get_string())); }
std::optional<std::string> optional_text(value v) {
  // This test has to come first, since get_string on a null would throw. It leaves a non-null
  // value unread, so text_of can still take it.
  if (v.is_null()) return std::nullopt;
  return text_of(v);
}
std::map<std::string, std::optional<std::string>> text_map(value v) {
  std::map<std::string, std::optional<std::string>> out;
  for (auto field : v.get_object()) out.emplace(std::string(std::string_view(field.unescaped_key())), optional_text(field.value()));
  return out;
}

// Goes through the members in the order they stand in the text, so key order doesn't matter, and a
// key outside the chain is skipped when the loop moves on. Each value must be taken before the
// next member is reached, because the on-demand parser only moves forward.
PlainVeltan plain_veltan(value v) {
  PlainVeltan p;
  for (auto field : v.get_object()) {
    const std::string_view key = field.unescaped_key();
    value x = field.value();
    if (key == "id") p.id = text_of(x);
    else if (key == "name") p.name = text_of(x);
    else if (key == "veltan_type") p.veltan_type = text_of(x);
    else if (key == "endpoint") p.endpoint = text_of(x);
    else if (key == "health") p.health = text_of(x);
    else if (key == "last_seen") p.last_seen = x.get_uint64();
    else if (key == "capabilities") {
      for (auto c : x.get_array()) p.capabilities.emplace_back(std::string_view(c.get_string()));
    } else if (key == "endpoints") p.endpoints = text_map(x);
    else if (key == "metadata") p.metadata = text_map(x);
    else if (key == "properties") {
      for (auto prop : x.get_object()) {
        std::string name(std::string_view(prop.unescaped_key()));
        value pv = prop.value();
        // type() looks at the value without consuming it. Whole numbers become double too, so 3 is
        // stored as 3.0; a null, an array or an object lands in the default case, where text_of
        // throws.
        switch (pv.type()) {
          case simdjson::ondemand::json_type::number: p.properties.emplace(std::move(name), double(pv.get_double())); break;
          case simdjson::ondemand::json_type::boolean: p.properties.emplace(std::move(name), bool(pv.get_bool())); break;
          default: p.properties.emplace(std::move(name), text_of(pv)); break;
        }
      }
    }
  }
  return p;
}

PlainEdge plain_edge(value v) {
  PlainEdge e;
  for (auto field : v.get_object()) {
    const std::string_view key = field.unescaped_key();
    value x = field.value();
    if (key == "from") e.from = text_of(x);
    else if (key == "to") e.to = text_of(x);
    else if (key == "edge_type") e.edge_type = text_of(x);
    else if (key == "label") e.label = optional_text(x);
    else if (key == "capability") e.capability = optional_text(x);
    else if (key == "weight") e.weight = double(x.get_double());
    else if (key == "metrics") {
      PlainMetrics m;
      for (auto mf : x.get_object()) {
        const std::string_view mk = mf.unescaped_key();
        if (mk == "request_count") m.request_count = std::uint64_t(mf.value().get_uint64());
        else if (mk == "error_count") m.error_count = std::uint64_t(mf.value().get_uint64());
        else if (mk == "avg_latency_ms") m.avg_latency_ms = double(mf.value().get_double());
      }
      // Set even when the object held none of the three keys, so an empty object still differs
      // from no metrics at all.
      e.metrics = m;
    }
  }
  return e;
}

void BM_SimdjsonTypedCopy(benchmark::State& state) {
  // simdjson may read past the end of its input, so it needs a padded copy. The copy is made
  // before the loop and stays out of the figure.
  const simdjson::padded_string text(document());
  // One parser serves all iterations, so its buffers are allocated once and then reused.
  simdjson::ondemand::parser parser;
  std::size_t count = 0;
  for (auto _ : state) {
    // Built and destroyed inside the loop, so freeing the records counts here as it does in
    // BM_ReadRecords.
    PlainSnapshot snap;
    // Indexes the structure of the whole text; values are parsed only as the loops below reach
    // them.
    auto doc = parser.iterate(text);
    for (auto field : doc.get_object()) {
      const std::string_view key = field.unescaped_key();
      if (key == "veltans") {
        for (auto v : field.value().get_array()) snap.veltans.push_back(plain_veltan(v.value()));
      } else if (key == "edges") {
        for (auto e : field.value().get_array()) snap.edges.push_back(plain_edge(e.value()));
      }
    }
    count = snap.veltans.size() + snap.edges.size();
    benchmark::DoNotOptimize(&snap);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(document().size()) * state.iterations());
  state.counters["records"] = static_cast<double>(count);
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = document();
  std::size_t count = 0;
  for (auto _ : state) {
    Snapshot snap = serial::read_json<Snapshot>(text);
    count = snap.veltans.size() + snap.edges.size();
    benchmark::DoNotOptimize(&snap);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.counters["records"] = static_cast<double>(count);
}

BENCHMARK(BM_SimdjsonTypedCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  document();  // built before either side runs, so that neither's first run (or profile) holds it
  // The first name is divided by the second: 30 ms against 20 ms would just meet the aim of 1.5.
  // Both strings must match the registered function names.
  return orvane_bench::run_interleaved(
      argc, argv, {{"records typed read / simdjson with a typed copy", "BM_ReadRecords", "BM_SimdjsonTypedCopy", 1.5}});
}
