// The hand-written BLAKE3 beside `b3sum --num-threads 1 --no-mmap` on the same 100 MiB file, both
// reading the file through read(2) and hashing it; the digests must agree. Each iteration runs
// orvane, b3sum, and b3sum on an empty file (its start, subtracted) one after the other, so that
// both sides meet the same load; the closing line gives the median ratio beside its aim.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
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

// Read(2) into a buffer of 256 KiB, which stays in the cache while it is hashed, as b3sum
// --no-mmap reads into one of its own. The buffer is made once and aligned to the cache line, so
// that no vector load of a chunk straddles two lines, and no read pays for fresh pages.
std::string orvane_digest() {
  constexpr std::size_t buf_len = 256 << 10;
  alignas(64) static std::uint8_t buf[buf_len];
  const int fd = ::open(data_file().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  orvane::core::Blake3 h;
  for (;;) {
    const ssize_t got = ::read(fd, buf, buf_len);
    if (got <= 0) break;
    h.update(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return orvane::core::Blake3::hex(h.finalize());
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
  const std::string cmd = "b3sum --num-threads 1 --no-mmap --no-names '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char line[128] = {};
  const bool ok = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  std::string s = ok ? line : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}


double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Times {
  std::vector<double> orvane, b3sum, start;
};
Times g_times;

void BM_Blake3FileBesideB3sum(benchmark::State& state) {
  const std::string expected = b3sum_digest();
  if (expected.empty()) {
    state.SkipWithError("b3sum is not available");
    return;
  }
  std::string got;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    got = orvane_digest();
    g_times.orvane.push_back(seconds(t0));
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b3sum_digest());
    g_times.b3sum.push_back(seconds(t0));
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b3sum_digest(empty_file()));
    g_times.start.push_back(seconds(t0));
  }
  if (got != expected) state.SkipWithError("the digest differs from b3sum's");
  state.counters["orvane_ms"] = 1e3 * median(g_times.orvane);
  state.counters["b3sum_ms"] = 1e3 * (median(g_times.b3sum) - median(g_times.start));
}

}  // namespace

BENCHMARK(BM_Blake3FileBesideB3sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double ours = median(g_times.orvane);
  const double theirs = median(g_times.b3sum) - median(g_times.start);
  if (ours > 0 && theirs > 0) {
    std::printf("blake3 100 MiB file: orvane %.0f ms, b3sum --num-threads 1 --no-mmap %.0f ms less its start "
                "(%.0f ms), ratio %.2f (aim <= 1.00)\n",
                1e3 * ours, 1e3 * theirs, 1e3 * median(g_times.start), ours / theirs);
  }
  std::error_code ec;
  std::filesystem::remove(data_file(), ec);
  std::filesystem::remove(empty_file(), ec);
  return 0;
}
