// BLAKE3 hashing throughput beside a memcpy of the same buffer (the floor: no hash can read its
// input faster than memory is copied), and, when `b3sum` is installed, beside `b3sum
// --num-threads 1` on the same 100 MiB as a file. Ratios come from the same run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "orvane/core/base/blake3.hpp"

namespace {

std::vector<std::uint8_t> make_input(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 31 + (i >> 9));
  return v;
}

void BM_Blake3(benchmark::State& state) {
  const auto input = make_input(std::size_t(state.range(0)));
  for (auto _ : state) {
    auto d = orvane::core::blake3(input);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  const auto input = make_input(std::size_t(state.range(0)));
  std::vector<std::uint8_t> out(input.size());
  for (auto _ : state) {
    std::memcpy(out.data(), input.data(), input.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Blake3)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_Memcpy)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

// Keeps each run's throughput for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of three, in MB/s.
void compare_with_b3sum() {
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) {
    std::printf("b3sum not installed: no comparison with it\n");
    return;
  }
  constexpr std::size_t n = 100u << 20;
  const auto input = make_input(n);
  const auto path = std::filesystem::temp_directory_path() /
                    ("orvane-b3-bench-" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), std::streamsize(n));

  double ours = 1e9, theirs = 1e9;
  std::string our_hex, their_hex;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    our_hex = orvane::core::Blake3::hex(orvane::core::blake3(input));
    ours = std::min(ours, seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    FILE* p = popen(("b3sum --num-threads 1 --no-names " + path.string()).c_str(), "r");
    char line[128] = {};
    if (p && std::fgets(line, sizeof line, p)) their_hex.assign(line, 64);
    if (p) pclose(p);
    theirs = std::min(theirs, seconds_since(t0));
  }
  std::filesystem::remove(path);
  const double mb = double(n) / 1e6;
  std::printf("100 MiB: orvane %.0f MB/s, b3sum --num-threads 1 %.0f MB/s (file, process start "
              "included), ratio %.2f%s\n",
              mb / ours, mb / theirs, theirs / ours,
              our_hex == their_hex ? "" : "  DIGESTS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\nBLAKE3 beside memcpy of the same buffer (same run):\n");
  for (long size : {64L, 1024L, 64L << 10, 1L << 20, 16L << 20}) {
    auto h = collector.rates.find("BM_Blake3/" + std::to_string(size));
    auto m = collector.rates.find("BM_Memcpy/" + std::to_string(size));
    if (h == collector.rates.end() || m == collector.rates.end()) continue;
    std::printf("  %9ld bytes: blake3 %8.0f MB/s, memcpy %8.0f MB/s, blake3/memcpy %.3f\n", size,
                h->second / 1e6, m->second / 1e6, h->second / m->second);
  }
  compare_with_b3sum();
  return 0;
}
