// BLAKE3 hashing throughput beside a memcpy of the same buffer (the floor: no hash can read its
// input faster than memory is copied), ratios from the same run. The comparison with `b3sum` on
// a file, both sides reading it the same way, is blake3_b3sum_bench. The hasher takes its default
// kernel: AVX2 under ORVANE_NO_AVX512 (as the bench suite sets it), else the best one the CPU has.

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

#include "interleaved.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<orvane_bench::Ratio> ratios;
  for (long size : {64L, 1024L, 64L << 10, 1L << 20, 16L << 20}) {
    // Appended, not "/" + ...: GCC 12 warns falsely (-Wrestrict) on a literal before a temporary.
    std::string arg = "/";
    arg += std::to_string(size);
    ratios.push_back({"blake3 / memcpy of " + std::to_string(size) + " bytes", "BM_Blake3" + arg, "BM_Memcpy" + arg});
  }
  return orvane_bench::run_interleaved(argc, argv, ratios);
}
