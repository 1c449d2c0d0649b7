// The hand-written BLAKE3 beside `b3sum --num-threads 1 --no-mmap` on the same 100 MiB file, both
// reading the file through read(2) and hashing it; the digests must agree. Each round times orvane,
// b3sum, and b3sum on an empty file (its start, subtracted), in an order that turns from round to
// round, so that both sides meet the same load and neither always follows the other; the closing
// line gives the ratio of the medians beside its aim.
//
// b3sum takes AVX-512 where the processor has it and cannot be told otherwise, so our side takes
// it too here, also under ORVANE_NO_AVX512 (which the bench suite sets for every program).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// Read(2) into a buffer of 256 KiB, which stays in the cache while it is hashed (b3sum --no-mmap
// reads 64 KiB at a time into one of its own). The buffer is made once and aligned to the page, so
// that no read pays for fresh pages. Larger reads would cost less here, but they would time our
// side reading the file more cheaply than b3sum does.
std::string orvane_digest() {
  constexpr std::size_t buf_len = 256 << 10;
  alignas(4096) static std::uint8_t buf[buf_len];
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

extern "C" char** environ;

// b3sum started straight from here (no shell in between, whose start would be timed too), its
// output read from a pipe.
std::string b3sum_digest(const std::filesystem::path& file = data_file()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string path = file.string();
  std::array<char*, 7> argv = {const_cast<char*>("b3sum"), const_cast<char*>("--num-threads"), const_cast<char*>("1"),
                               const_cast<char*>("--no-mmap"), const_cast<char*>("--no-names"), path.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "b3sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string s;
  char chunk[128];
  for (ssize_t got; rc == 0 && (got = ::read(fds[0], chunk, sizeof chunk)) > 0;) s.append(chunk, std::size_t(got));
  ::close(fds[0]);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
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
  // Our side on the kernel b3sum takes (the best the processor has), whatever the environment says.
  const auto kernels = orvane::core::detail::blake3_kernels();
  orvane::core::detail::use_blake3_kernel(kernels.back());
  std::string got;
  std::size_t round = 0;
  for (auto _ : state) {
    // The six orders of the three, one per round in turn.
    static constexpr std::array<std::array<int, 3>, 6> orders = {
        {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}}};
    for (int side : orders[round++ % orders.size()]) {
      const auto t0 = std::chrono::steady_clock::now();
      if (side == 0) {
        got = orvane_digest();
        g_times.orvane.push_back(seconds(t0));
      } else if (side == 1) {
        benchmark::DoNotOptimize(b3sum_digest());
        g_times.b3sum.push_back(seconds(t0));
      } else {
        benchmark::DoNotOptimize(b3sum_digest(empty_file()));
        g_times.start.push_back(seconds(t0));
      }
    }
  }
  if (got != expected) state.SkipWithError("the digest differs from b3sum's");
  state.counters["orvane_ms"] = 1e3 * median(g_times.orvane);
  state.counters["b3sum_ms"] = 1e3 * (median(g_times.b3sum) - median(g_times.start));
}

}  // namespace

BENCHMARK(BM_Blake3FileBesideB3sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(48);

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
