// The hand-written BLAKE3 beside `b3sum --num-threads 1` on the same 100 MiB file: both read the
// file and hash it; the digests must agree. b3sum's start (the command on an empty file, timed in
// the same iterations) is subtracted, so that both sides count reading and hashing alone. The
// closing line gives the ratio of the times, with and without b3sum's start.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvane/core/base/blake3.hpp"

namespace {

constexpr std::size_t file_len = 100u * 1024 * 1024;

const std::filesystem::path& data_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "orvane-blake3-bench.bin";
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + i / 251) % 256);
    std::ofstream out(p, std::ios::binary);
    for (std::size_t n = 0; n < file_len; n += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return p;
  }();
  return path;
}

std::string orvane_digest() {
  std::ifstream in(data_file(), std::ios::binary);
  std::vector<char> buf(1 << 20);
  orvane::core::Blake3 h;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  const auto d = h.finalize();
  return orvane::core::Blake3::hex(d);
}

const std::filesystem::path& empty_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "orvane-blake3-bench-empty.bin";
    std::ofstream out(p, std::ios::binary);
    return p;
  }();
  return path;
}

std::string b3sum_digest(const std::filesystem::path& file = data_file()) {
  const std::string cmd = "b3sum --num-threads 1 --no-names '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char line[128] = {};
  const bool ok = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  std::string s = ok ? line : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}


void BM_B3sumSingleThread(benchmark::State& state) {
  if (b3sum_digest().empty()) {
    state.SkipWithError("b3sum is not available");
    return;
  }
  // Alternating with the empty file, so that the start is measured under the same load.
  double whole = 0, start = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b3sum_digest());
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b3sum_digest(empty_file()));
    auto t2 = std::chrono::steady_clock::now();
    whole += std::chrono::duration<double>(t1 - t0).count();
    start += std::chrono::duration<double>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["whole_ms"] = 1e3 * whole / n;
  state.counters["start_ms"] = 1e3 * start / n;
  state.counters["hash_ms"] = 1e3 * (whole - start) / n;
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(file_len) * static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_OrvaneBlake3(benchmark::State& state) {
  const std::string expected = b3sum_digest();
  std::string got;
  for (auto _ : state) {
    got = orvane_digest();
    benchmark::DoNotOptimize(got);
  }
  if (!expected.empty() && got != expected) state.SkipWithError("the digest differs from b3sum's");
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(file_len) * static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_B3sumSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OrvaneBlake3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Prints the ratio of the two times from this run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.benchmark_name().find("B3sum") != std::string::npos) {
        b3sum_ = r.counters.at("whole_ms");
        b3sum_hash_ = r.counters.at("hash_ms");
      }
      if (r.benchmark_name().find("Orvane") != std::string::npos) orvane_ = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (b3sum_hash_ > 0 && orvane_ > 0) {
      std::printf("blake3: orvane %.0f ms, b3sum --num-threads 1 %.0f ms less its start, time ratio %.2f"
                  " (%.2f with its start)\n",
                  orvane_, b3sum_hash_, orvane_ / b3sum_hash_, orvane_ / b3sum_);
    }
    std::error_code ec;
    std::filesystem::remove(data_file(), ec);
    std::filesystem::remove(empty_file(), ec);
  }

 private:
  double b3sum_ = 0;
  double b3sum_hash_ = 0;
  double orvane_ = 0;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
