// Desktop services without a window, each beside a floor measured in the same run (ratios as
// counters: time_vs_<baseline>, aim <= 2).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "orvane/livelink/sse_reader.hpp"

namespace {

// ---- the event-stream reader: 10 MB of event blocks fed in pieces of 1 B, 1 KiB and 64 KiB,
// beside a memchr line splitter over the same pieces (it keeps a partial line the same way) ----

const std::string& sse_stream() {
  static const std::string s = [] {
    const std::string block =
        "data: {\"type\":\"HealthChanged\",\"veltan_id\":\"veltan-0042\",\"previous\":\"healthy\","
        "\"current\":\"degraded\"}\n\n";
    std::string out;
    out.reserve(10'000'000 + block.size());
    while (out.size() < 10'000'000) out += block;
    return out;
  }();
  return s;
}

double g_memchr_seconds[3] = {};

int piece_index(std::size_t piece) { return piece == 1 ? 0 : piece == 1024 ? 1 : 2; }

void BM_MemchrLineSplitter(benchmark::State& state) {
  const std::string& s = sse_stream();
  const auto piece = static_cast<std::size_t>(state.range(0));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string partial;
    std::size_t lines = 0, bytes = 0;
    for (std::size_t at = 0; at < s.size(); at += piece) {
      std::string_view chunk(s.data() + at, std::min(piece, s.size() - at));
      while (!chunk.empty()) {
        const void* p = std::memchr(chunk.data(), '\n', chunk.size());
        if (!p) {
          partial.append(chunk);
          break;
        }
        const auto n = static_cast<std::size_t>(static_cast<const char*>(p) - chunk.data());
        if (partial.empty()) {
          bytes += n;
        } else {
          partial.append(chunk.substr(0, n));
          bytes += partial.size();
          partial.clear();
        }
        ++lines;
        chunk.remove_prefix(n + 1);
      }
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(bytes);
  }
  g_memchr_seconds[piece_index(piece)] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(s.size()) * state.iterations());
}

void BM_SseBlockReader(benchmark::State& state) {
  const std::string& s = sse_stream();
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::size_t payloads = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    orvane::livelink::SseBlockReader reader([&](std::string_view p) {
      ++payloads;
      benchmark::DoNotOptimize(p.data());
    });
    for (std::size_t at = 0; at < s.size(); at += piece)
      reader.feed(std::string_view(s.data() + at, std::min(piece, s.size() - at)));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(s.size()) * state.iterations());
  state.counters["payloads"] = static_cast<double>(payloads) / static_cast<double>(state.iterations());
  if (const double floor = g_memchr_seconds[piece_index(piece)]; floor > 0) state.counters["time_vs_memchr"] = seconds / floor;
}

// The baseline first, so that the ratio compares with a time from this run.
BENCHMARK(BM_MemchrLineSplitter)->Arg(1)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseBlockReader)->Arg(1)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
