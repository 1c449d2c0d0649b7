// A refresh of the data service from a fake coordination service serving 10,000 services and
// 20,000 edges: the time of a whole refresh, and how long readers of the graph wait meanwhile
// (a reader thread takes the read lock in a loop; its longest wait is the write lock's hold time,
// plus scheduling noise). Beside them, the floors: parsing the two answers with nlohmann::json,
// and building the same graph, which is what a refresh that rebuilt the graph in place would do
// under the write lock.
//
// Counters: reader_max_wait_us, reader_p99_wait_us (per run of the refresh benchmark).
//
// Then a "veltan.list" answer of 1,000,000 services (15 MB of text) read into the data
// service, beside nlohmann::json::parse of the same text alone: time and peak heap (counted by the
// replaced operator new below). The service's figures hold more than the baseline's: the fake
// peer building and sending its answer (its copy is counted, though freed before the peak), the
// socket read into a buffer of its own (16.8 MB at the peak), the second call for the topology
// and the teardown of the service; the baseline's text is made before its clock starts. Both
// sides run with malloc's huge-page advice (main).

#include <utility>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <malloc.h>

#include <cstdlib>
#include <unistd.h>
#include <new>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "data_service/data_service.hpp"
#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

using orvane::testing::FakePeer;
using orvane::testing::Script;
using Clock = std::chrono::steady_clock;

// Heap in use and its peak, for the peak-heap counters.
namespace heap {
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
void note(std::size_t n) {
  const std::size_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t p = peak.load(std::memory_order_relaxed);
  while (now > p && !peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
  }
}
/// Starts a measurement: the peak from here on, above what is live now.
std::size_t start() {
  const std::size_t now = live.load();
  peak.store(now);
  return now;
}
}  // namespace heap

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  heap::note(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  heap::live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kServices = 10000;
constexpr int kEdges = 20000;

std::string service_id(int i) { return "svc-" + std::to_string(i); }

std::string veltan_result() {
  std::string out = "[";
  for (int i = 0; i < kServices; ++i) {
    if (i) out += ',';
    const std::string id = service_id(i);
    out += R"({"id":")" + id + R"(","name":"Service )" + std::to_string(i) +
           R"(","veltan_type":"compute","endpoint":"unix:/run/)" + id +
           R"(.sock","capabilities":["compute.run","health.check"],"health":"Healthy","last_seen":0,"properties":{}})";
  }
  return out + "]";
}

std::string topology_result() {
  std::string out = R"({"connections":[)";
  for (int i = 0; i < kEdges; ++i) {
    if (i) out += ',';
    out += R"({"from":")" + service_id(i % kServices) + R"(","to":")" + service_id((i * 7 + 1) % kServices) +
           R"(","connection_type":"rpc","weight":0.5})";
  }
  return out + "]}";
}

struct Coordination {
  orvane::testing::TempDir dir;
  std::string veltans = veltan_result();
  std::string topology = topology_result();
  FakePeer peer = FakePeer::unix_socket(
      dir.file("nerith.sock"), {Script::respond([this](const std::string& request) -> std::optional<std::string> {
        const std::string id = orvane::testing::request_id_json(request);
        const std::string& result =
            request.find("\"veltan.list\"") != std::string::npos ? veltans : topology;
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}\n";
      })});
};

Coordination& coordination() {
  static Coordination c;
  return c;
}

void BM_Refresh(benchmark::State& state) {
  auto& c = coordination();
  orvane::DataService service(orvane::discovery::NerithApiProvider::at(c.peer.socket_path()));
  auto graph = service.graph();
  std::atomic<bool> stop{false};
  std::vector<double> waits;
  waits.reserve(1 << 20);
  std::thread reader([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const auto t0 = Clock::now();
      { auto lock = graph->read(); benchmark::DoNotOptimize(lock->nodes().size()); }
      waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      std::this_thread::yield();
    }
  });
  for (auto _ : state) orvane::testing::run_async(service.refresh());
  stop = true;
  reader.join();
  std::sort(waits.begin(), waits.end());
  state.counters["reader_max_wait_us"] = waits.empty() ? 0.0 : waits.back();
  state.counters["reader_p99_wait_us"] = waits.empty() ? 0.0 : waits[waits.size() * 99 / 100];
  state.counters["nodes"] = static_cast<double>(service.snapshot().veltans.size());
  state.counters["edges"] = static_cast<double>(service.snapshot().edges.size());
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->Iterations(10);

// Floor: the JSON parse of the two answers alone.
void BM_ParseAnswersFloor(benchmark::State& state) {
  auto& c = coordination();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nlohmann::json::parse(c.veltans));
    benchmark::DoNotOptimize(nlohmann::json::parse(c.topology));
  }
}
BENCHMARK(BM_ParseAnswersFloor)->Unit(benchmark::kMillisecond);

// What an in-place rebuild would hold the write lock for: building the graph from the records.
void BM_GraphBuildUnderLockAlternative(benchmark::State& state) {
  std::vector<orvane::core::VeltanInfo> veltans(kServices);
  for (int i = 0; i < kServices; ++i) veltans[i].id = service_id(i);
  std::vector<orvane::core::TopologyEdge> edges(kEdges);
  for (int i = 0; i < kEdges; ++i) {
    edges[i].from = service_id(i % kServices);
    edges[i].to = service_id((i * 7 + 1) % kServices);
  }
  for (auto _ : state) {
    orvane::core::GraphEngine g;
    for (const auto& v : veltans) g.add_node(v);
    for (const auto& e : edges) g.add_edge(e);
    benchmark::DoNotOptimize(g.edges().size());
  }
}
BENCHMARK(BM_GraphBuildUnderLockAlternative)->Unit(benchmark::kMillisecond);

// ---- 1,000,000 services from "veltan.list" ----

constexpr int kManyServices = 1000000;

struct LargeCoordination {
  orvane::testing::TempDir dir;
  std::string veltans = [] {
    std::string out = "[";
    for (int i = 0; i < kManyServices; ++i) {
      if (i) out += ',';
      // Hexadecimal ids keep the answer (15.0 MB) under the 16 MiB cap on a peer's answer; with
      // decimal ids it was 16.9 MB, and the refresh failed as an I/O error of the capped read.
      char id[8];
      const auto end = std::to_chars(id, id + sizeof id, i, 16).ptr;
      out += R"({"id":")";
      out.append(id, end);
      out += R"("})";
    }
    return out + "]";
  }();
  FakePeer peer = FakePeer::unix_socket(
      dir.file("nerith.sock"), {Script::respond([this](const std::string& request) -> std::optional<std::string> {
        const std::string id = orvane::testing::request_id_json(request);
        if (request.find("\"veltan.list\"") == std::string::npos)
          return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"connections":[]}})" + "\n";
        // Built in one allocation of its exact size: a chain of `+` would end in a buffer twice
        // the answer's size, which the peer (another process in real use) would add to our figure.
        std::string answer;
        const std::string_view head = R"({"jsonrpc":"2.0","id":)", mid = R"(,"result":)", tail = "}\n";
        answer.reserve(head.size() + id.size() + mid.size() + veltans.size() + tail.size());
        answer.append(head).append(id).append(mid).append(veltans).append(tail);
        return answer;
      })});
};

LargeCoordination& large() {
  static LargeCoordination c;
  return c;
}

void BM_MillionServicesIntoDataService(benchmark::State& state) {
  auto& c = large();
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = heap::start();
    {
      orvane::DataService service(orvane::discovery::NerithApiProvider::at(c.peer.socket_path()));
      orvane::testing::run_async(service.refresh());
      benchmark::DoNotOptimize(service.snapshot().veltans.size());
    }
    peak = std::max(peak, heap::peak.load() - base);
  }
  state.counters["peak_heap_mb"] = static_cast<double>(peak) / 1e6;
  state.counters["answer_mb"] = static_cast<double>(c.veltans.size()) / 1e6;
}
BENCHMARK(BM_MillionServicesIntoDataService)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: nlohmann::json::parse of the same answer alone.
void BM_MillionServicesNlohmannParse(benchmark::State& state) {
  auto& c = large();
  const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":)" + c.veltans + "}";
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = heap::start();
    {
      auto v = nlohmann::json::parse(answer);
      benchmark::DoNotOptimize(v.size());
    }
    peak = std::max(peak, heap::peak.load() - base);
  }
  state.counters["peak_heap_mb"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_MillionServicesNlohmannParse)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The service asks for huge pages over its large blocks; so that the baseline's heap has the same
// advice, the program runs with malloc's transparent-huge-page tunable, for both sides alike.
int main(int argc, char** argv) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (!tunables || std::string_view(tunables).find("glibc.malloc.hugetlb") == std::string_view::npos) {
    std::string value = "glibc.malloc.hugetlb=1";
    if (tunables && *tunables) value = std::string(tunables) + ":" + value;
    ::setenv("GLIBC_TUNABLES", value.c_str(), 1);
    ::execv("/proc/self/exe", argv);  // on failure, run without the advice
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
