// Desktop services without a window, each beside a floor measured in the same run (ratios as
// counters: time_vs_<baseline>, aim <= 2).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/livelink/sse_reader.hpp"
#include "orvane/pixel/gl_reference.hpp"
#include "orvane/pixel/interface_scene.hpp"
#include "orvane/render/pixel_renderer.hpp"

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

// ---- the pixel renderer: 1400 x 900 interface frames of 5,000 and 20,000 triangles beside the
// same draw data through OpenGL 3.3 on Mesa's llvmpipe (the frame read back with glReadPixels),
// under the X server DISPLAY names or an Xvfb started here. Each iteration draws the frame on
// both sides in turn; counter time_vs_llvmpipe ----
constexpr std::uint32_t kWidth = 1400, kHeight = 900;

struct GlSide {
  orvane::pixel::VirtualDisplay display;
  std::unique_ptr<orvane::pixel::GlReference> gl;
  std::string error;
};

GlSide& gl_side() {
  // Destroyed at exit, which stops an Xvfb started here.
  static GlSide side = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    return GlSide{};
  }();
  static const bool made = [] {
    if (!side.display.ok()) {
      side.error = side.display.error();
      return false;
    }
    try {
      side.gl = std::make_unique<orvane::pixel::GlReference>(kWidth, kHeight);
    } catch (const std::exception& e) {
      side.error = e.what();
    }
    return true;
  }();
  (void)made;
  return side;
}

void BM_PixelRenderer(benchmark::State& state) {
  auto scene = orvane::pixel::interface_scene(kWidth, kHeight, static_cast<std::size_t>(state.range(0)), 7);
  orvane::render::PlendraPixelRenderer soft(kWidth, kHeight);
  soft.update_textures(orvane::pixel::scene_textures());
  GlSide& side = gl_side();
  if (!side.gl) {
    state.SkipWithError(("no OpenGL reference: " + side.error).c_str());
    return;
  }
  for (std::uint64_t id : {orvane::pixel::kFontTexture, orvane::pixel::kImageTexture}) {
    const orvane::render::Pixmap* t = soft.texture(id);
    side.gl->set_texture(id, t->width, t->height, t->pixels);
  }
  benchmark::DoNotOptimize(soft.render(scene));
  benchmark::DoNotOptimize(side.gl->render(scene));
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto image = soft.render(scene);
    benchmark::DoNotOptimize(image->data());
    auto t1 = std::chrono::steady_clock::now();
    auto read_back = side.gl->render(scene);
    benchmark::DoNotOptimize(read_back.data());
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["triangles"] = static_cast<double>(orvane::pixel::triangle_count(scene));
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["llvmpipe_ms"] = 1e3 * theirs / n;
  state.counters["time_vs_llvmpipe"] = ours / theirs;
}
BENCHMARK(BM_PixelRenderer)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
