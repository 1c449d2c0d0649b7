// The CommonMark example set (the 652 examples of the npm package commonmark-spec, installed under
// bench/commonmark by scripts/setup) joined and repeated into one page of about 1 MiB, rendered as
// HTML by the content pipeline beside the cmark-gfm command with the same four extensions on the
// same file, and beside the same library in process (libcmark-gfm's parse and HTML render with the
// same options and extensions), in one run. Each iteration runs the three, one after the other,
// the two in process swapping places every iteration (ours first, then last), after one warm-up
// round of each; counters: "cli_ms" (the command's time, its process start
// included), "ratio" (ours / the command's), "library_ms", "ratio_library" (ours / the library's
// in process, aimed at 1.2 or below) and "examples". The repetitions (5 unless given) run in random
// order, and the median of "ratio_library" is printed after the table beside its aim.
//
// Beside it, pages built to cost most per byte (20,000 footnotes, deep lists, 20,000 reference
// links, a table of 20,000 rows, a paragraph of 20,000 emphases, a list of 20,000 items),
// rendered as HTML by the pipeline and by the library in process, the two in turn first.
// Counters: "ms" and "library_ms", "ratio" (ours / the library's), and the growth of the peak
// resident set of one render read from /proc: "peak_MB", "library_peak_MB", "peak_ratio" (ours /
// the library's) and "x_page" (ours / the page's size, aimed at 10 or below).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include "interleaved.hpp"
#include "orvane/content/content_direct.hpp"

namespace {

namespace fs = std::filesystem;

// The source directory comes from the build: a compiler cache may hand `__FILE__` over relative.
const fs::path kExampleFile = fs::path(ORVANE_BENCH_SOURCE_DIR) / "commonmark/node_modules/commonmark-spec/spec.txt";

// The Markdown of every example: the lines between a fence of 32 backticks followed by " example" and
// the line ".", with the file's tab sign turned back into a tab.
std::vector<std::string> examples() {
  std::ifstream in(kExampleFile, std::ios::binary);
  const std::string fence(32, '`');
  std::vector<std::string> out;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == fence + " example") {
      inside = true;
      out.emplace_back();
    } else if (inside && line == ".") {
      inside = false;
    } else if (inside) {
      for (std::size_t at; (at = line.find("\u2192")) != std::string::npos;) line.replace(at, 3, "\t");
      out.back() += line + "\n";
    }
  }
  return out;
}

struct Corpus {
  std::size_t examples = 0;
  std::string page;
  fs::path file;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    const auto parts = examples();
    c.examples = parts.size();
    if (parts.empty()) return c;
    std::string joined;
    for (const auto& p : parts) joined += p + "\n";
    while (c.page.size() < (std::size_t{1} << 20)) c.page += joined;
    c.file = fs::temp_directory_path() / "orvane-content-render-bench.md";
    std::ofstream(c.file, std::ios::binary) << c.page;
    return c;
  }();
  return c;
}

const orvane::content::ContentDirectState& state() {
  static const auto s = [] {
    auto dir = fs::temp_directory_path() / "orvane-content-render-bench-site/content";
    fs::create_directories(dir);
    return orvane::content::ContentDirectState::create(dir);
  }();
  return s;
}

// The library alone: what the pipeline would cost if it did nothing but call it.
std::size_t cmark_library_html(const std::string& page) {
  static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)registered;
  constexpr int options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (auto* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  }
  cmark_parser_feed(parser, page.data(), page.size());
  cmark_node* root = cmark_parser_finish(parser);
  char* html = cmark_render_html(root, options, cmark_parser_get_syntax_extensions(parser));
  const std::size_t n = std::strlen(html);
  std::free(html);
  cmark_node_free(root);
  cmark_parser_free(parser);
  return n;
}

void ContentPipelineBesideCmarkGfm(benchmark::State& st) {
  const auto& c = corpus();
  if (c.page.empty()) {
    st.SkipWithError(("no CommonMark examples at " + kExampleFile.string() + " (run scripts/setup)").c_str());
    return;
  }
  if (std::system("command -v cmark-gfm > /dev/null 2>&1") != 0) {
    st.SkipWithError("cmark-gfm is not installed");
    return;
  }
  const std::string cmd =
      "cmark-gfm --unsafe -e table -e strikethrough -e tasklist -e footnotes '" + c.file.string() + "' > /dev/null";
  using Clock = std::chrono::steady_clock;
  // Warm both in-process sides: the first round pays for the heap's growth and cold caches.
  benchmark::DoNotOptimize(orvane::content::render_content_with_modality(c.page, "/bench", "text/html", "", state(), 0));
  benchmark::DoNotOptimize(cmark_library_html(c.page));
  double ours = 0, cli = 0, library = 0;
  // The two in-process sides swap places every iteration (ours, the command, the library; then
  // the library, the command, ours), so that neither always runs on what the other left warm.
  std::size_t round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    unsigned status = 200;
    const auto run_ours = [&] {
      st.ResumeTiming();
      const auto t0 = Clock::now();
      auto r = orvane::content::render_content_with_modality(c.page, "/bench", "text/html", "", state(), 0);
      benchmark::DoNotOptimize(r.body.data());
      ours += std::chrono::duration<double>(Clock::now() - t0).count();
      st.PauseTiming();
      status = r.status;
    };
    const auto run_library = [&] {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(cmark_library_html(c.page));
      library += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const bool ours_first = round++ % 2 == 0;
    ours_first ? run_ours() : run_library();
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    cli += std::chrono::duration<double>(Clock::now() - t0).count();
    ours_first ? run_library() : run_ours();
    if (status != 200) {
      st.SkipWithError(("the page answered " + std::to_string(status)).c_str());
      break;
    }
    if (rc != 0) {
      st.SkipWithError("cmark-gfm failed");
      break;
    }
    st.ResumeTiming();
  }
  if (st.iterations() > 0 && cli > 0) {
    st.counters["cli_ms"] = 1e3 * cli / static_cast<double>(st.iterations());
    st.counters["ratio"] = ours / cli;
    st.counters["library_ms"] = 1e3 * library / static_cast<double>(st.iterations());
    st.counters["ratio_library"] = ours / library;
  }
  st.counters["examples"] = static_cast<double>(c.examples);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * c.page.size()));
}

BENCHMARK(ContentPipelineBesideCmarkGfm)->Unit(benchmark::kMillisecond)->Iterations(10);

std::string hostile_page(int kind) {
  constexpr int kCount = 20000;
  const auto repeat = [](const std::function<std::string(std::string)>& line) {
    std::string page;
    for (int i = 0; i < kCount; ++i) page += line(std::to_string(i));
    return page;
  };
  switch (kind) {
    case 0:
      return repeat([](std::string i) { return "See[^n" + i + "].\n\n"; }) +
             repeat([](std::string i) { return "[^n" + i + "]: note " + i + "\n\n"; });
    case 1: return repeat([](std::string i) { return std::string(2 * (std::stoi(i) % 100), ' ') + "- item " + i + "\n"; });
    case 2:
      return repeat([](std::string i) { return "[" + i + "][r" + i + "] "; }) + "\n\n" +
             repeat([](std::string i) { return "[r" + i + "]: /u" + i + " \"t\"\n"; });
    case 3: return "| a | b | c |\n|---|---|---|\n" + repeat([](std::string i) { return "| " + i + " | x | *y* |\n"; });
    case 4: return repeat([](std::string i) { return "*e" + i + "* "; }) + "\n";
    default: return repeat([](std::string i) { return "- item " + i + "\n"; });
  }
}

// Every thread on the main heap, which malloc_trim gives back whole: a thread's heap of its own
// keeps its free top resident, and the next thread's render would grow into it unseen.
const int kOneHeap = mallopt(M_ARENA_MAX, 1);

// Growth of the peak resident set while `f` runs on a thread of its own, so that memory a
// thread keeps for its next parse is counted and then goes.
double peak_rss_growth(const std::function<void()>& f) {
  const auto bytes = [](const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(field)) return std::stod(line.substr(std::strlen(field))) * 1024;
    }
    return 0.0;
  };
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = bytes("VmRSS:");
  std::thread(f).join();
  return bytes("VmHWM:") - before;
}

void HostilePagesBesideCmarkGfm(benchmark::State& st) {
  const std::string page = hostile_page(static_cast<int>(st.range(0)));
  const auto ours = [&] {
    auto r = orvane::content::render_content_with_modality(page, "/bench", "text/html", "", state(), 0);
    benchmark::DoNotOptimize(r.body.data());
    return r.status;
  };
  // Measured first, each from a trimmed heap.
  const double peak = peak_rss_growth([&] { ours(); });
  const double library_peak = peak_rss_growth([&] { benchmark::DoNotOptimize(cmark_library_html(page)); });
  using Clock = std::chrono::steady_clock;
  double ours_s = 0, library_s = 0;
  std::size_t round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    unsigned status = 200;
    const auto run_ours = [&] {
      st.ResumeTiming();
      const auto t0 = Clock::now();
      status = ours();
      ours_s += std::chrono::duration<double>(Clock::now() - t0).count();
      st.PauseTiming();
    };
    const auto run_library = [&] {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(cmark_library_html(page));
      library_s += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    // The two sides swap places every iteration.
    if (round++ % 2 == 0) {
      run_ours();
      run_library();
    } else {
      run_library();
      run_ours();
    }
    if (status != 200) {
      st.SkipWithError(("the page answered " + std::to_string(status)).c_str());
      break;
    }
    st.ResumeTiming();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["ms"] = 1e3 * ours_s / n;
  st.counters["library_ms"] = 1e3 * library_s / n;
  st.counters["ratio"] = ours_s / library_s;
  st.counters["peak_MB"] = peak / 1e6;
  st.counters["library_peak_MB"] = library_peak / 1e6;
  st.counters["peak_ratio"] = peak / library_peak;
  st.counters["x_page"] = peak / static_cast<double>(page.size());
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * page.size()));
}

BENCHMARK(HostilePagesBesideCmarkGfm)
    ->ArgName("page")  // 0 footnotes, 1 deep lists, 2 reference links, 3 long table, 4 a paragraph of emphasis, 5 long list
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  return orvane_bench::run_interleaved(
      argc, argv, {},
      {{"content pipeline beside the library", "ContentPipelineBesideCmarkGfm/iterations:10", "ratio_library", 1.2}});
}
